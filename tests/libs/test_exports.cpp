// The shared library exports the GF_ functions defined so far and nothing else.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "LibsTestSupport.h"

using namespace libstest;

namespace {

// The names of "GF_API <type> GF_Name(" declarations.
std::set<std::string> DeclaredExports() {
    std::ifstream in(std::string(GAFREN_TEST_SOURCE_DIR) + "/include/gafren.h");
    std::stringstream text;
    text << in.rdbuf();
    const std::string strHeader = text.str();
    std::set<std::string> names;
    // Stops at each GF_API in the header, whether it opens a declaration or not; the tests below
    // sort out the rest.
    for (size_t nAt = strHeader.find("GF_API"); nAt != std::string::npos; nAt = strHeader.find("GF_API", nAt + 1)) {
        // If a semicolon comes before the parenthesis, or neither is found, this is no function
        // declaration.
        const size_t nOpen = strHeader.find_first_of(";(", nAt);
        if (nOpen == std::string::npos || strHeader[nOpen] != '(') continue;
        size_t nEnd = nOpen;
        // Reads the name backwards from the parenthesis: blanks first, then letters, digits and
        // underscores. "GF_API int32_t GF_InitLib(" gives GF_InitLib, whatever the return type is.
        while (nEnd > nAt && std::isspace(static_cast<unsigned char>(strHeader[nEnd - 1])))
            --nEnd;
        size_t nBegin = nEnd;
        while (nBegin > nAt &&
               (std::isalnum(static_cast<unsigned char>(strHeader[nBegin - 1])) || strHeader[nBegin - 1] == '_'))
            --nBegin;
        const std::string strName = strHeader.substr(nBegin, nEnd - nBegin);
        // Drops words that merely stand before a parenthesis, the macro's own name among them.
        if (strName.compare(0, 3, "GF_") == 0 && strName != "GF_API") names.insert(strName);
    }
    return names;
}

}  // namespace

TEST(Exports, OnlyDeclaredGfFunctions) {
    if (!GAFREN_TEST_HAVE_NM)
        GTEST_SKIP() << "no nm for this platform's library; CI compares Gafren.dll's export table with "
                        "scripts/check-dll-exports.sh";
    const std::string strCommand = "nm -D --defined-only '" + BuildDir() + "/libgafren.so.1'";
    std::FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::set<std::string> exported;
    char szLine[512];
    while (std::fgets(szLine, sizeof(szLine), pPipe)) {
        std::istringstream line(szLine);
        std::string strAddress, strType, strName;
        // A defined symbol is printed as address, type and name.
        line >> strAddress >> strType >> strName;
        if (strType == "A") continue;  // the version node
        exported.insert(strName);
    }
    // If nm failed, the set could be empty and the loop below would pass without checking
    // anything.
    ASSERT_EQ(pclose(pPipe), 0);
    const std::set<std::string> declared = DeclaredExports();
    // Guards against a header scan that found too little.
    ASSERT_GT(declared.size(), 100u);
    for (const std::string& strName : exported) {
        EXPECT_EQ(strName.compare(0, 3, "GF_"), 0) << strName;
        EXPECT_TRUE(declared.count(strName)) << strName;
    }
    // The loop above only shows that nothing extra is exported; these names show that the library
    // does export its functions.
    for (const char* pszMine : {"GF_InitLib", "GF_FiniLib", "GF_SetDecodeOrDisplayMode", "GF_SetDecodeEngine",
                                "GF_SetDisplayBuf", "GF_SetSecretKey", "GF_Data_Free"})
        EXPECT_TRUE(exported.count(pszMine)) << pszMine;
}
