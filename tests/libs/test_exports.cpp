// The shared library exports the GF_ functions defined so far and nothing else.
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "LibsTestSupport.h"

using namespace libstest;

namespace {

std::set<std::string> DeclaredExports() {
    std::ifstream in(std::string(GAFREN_TEST_SOURCE_DIR) + "/include/gafren.h");
    std::stringstream text;
    text << in.rdbuf();
    std::set<std::string> names;
    const std::string strHeader = text.str();
    std::regex declaration(R"(GF_API[^;(]*\b(GF_[A-Za-z0-9_]+)\s*\()");
    for (auto it = std::sregex_iterator(strHeader.begin(), strHeader.end(), declaration); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

}  // namespace

TEST(Exports, OnlyDeclaredGfFunctions) {
    const std::string strCommand = "nm -D --defined-only '" + BuildDir() + "/libgafren.so.1'";
    std::FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::set<std::string> exported;
    char szLine[512];
    while (std::fgets(szLine, sizeof(szLine), pPipe)) {
        std::istringstream line(szLine);
        std::string strAddress, strType, strName;
        line >> strAddress >> strType >> strName;
        if (strType == "A")
            continue;  // the version node
        exported.insert(strName);
    }
    ASSERT_EQ(pclose(pPipe), 0);
    const std::set<std::string> declared = DeclaredExports();
    ASSERT_GT(declared.size(), 100u);
    for (const std::string& strName : exported) {
        EXPECT_EQ(strName.compare(0, 3, "GF_"), 0) << strName;
        EXPECT_TRUE(declared.count(strName)) << strName;
    }
    for (const char* pszMine : {"GF_InitLib", "GF_FiniLib", "GF_SetDecodeOrDisplayMode", "GF_SetDecodeEngine",
                                "GF_SetDisplayBuf", "GF_SetSecretKey", "GF_Data_Free"})
        EXPECT_TRUE(exported.count(pszMine)) << pszMine;
}
