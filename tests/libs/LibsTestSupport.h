// Test support: stand-in folders, the stand-ins' call log and failure injection.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gafren.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"

namespace libstest {

namespace fs = std::filesystem;

using gftest::BuildDir;
using gftest::StandinDir;
inline std::string VariantFile(const std::string& strVariant, const std::string& strFile) {
    return gftest::StandinVariantDir(strVariant) + "/" + strFile;
}

// A folder of links to the stand-ins, with some left out or replaced.
class CLibFolder {
public:
    CLibFolder(const std::set<std::string>& omit = {},
               const std::vector<std::pair<std::string, std::string>>& replace = {}) {
        for (const auto& entry : fs::directory_iterator(StandinDir())) {
            std::string strName = entry.path().filename().string();
            if (omit.count(strName)) continue;
            LinkOrCopy(entry.path(), fs::path(m_dir.Path()) / strName);
        }
        for (const auto& item : replace) {
            fs::remove_all(fs::path(m_dir.Path()) / item.first);
            LinkOrCopy(item.second, fs::path(m_dir.Path()) / item.first);
        }
    }
    // The library goes before its folder: Windows cannot delete a loaded DLL,
    // so the copies would outlive the test.
    ~CLibFolder() { GF_FiniLib(); }
    std::string Path() const { return m_dir.Path(); }

private:
    // A link where the platform's library makes one (not on Windows), else a
    // copy; a folder (a key's library and plug-in) is copied whole.
    static void LinkOrCopy(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::create_symlink(from, to, ec);
        if (ec) fs::copy(from, to, fs::copy_options::recursive);
    }
    gftest::CTempDir m_dir{"libs-dir"};
};

// The stand-ins' call log for one test.
class CCallLog {
public:
    CCallLog() : m_path(m_dir.File("calls.log")) { testenv::SetEnv("GAFREN_STANDIN_LOG", m_path.string().c_str()); }
    ~CCallLog() { testenv::UnsetEnv("GAFREN_STANDIN_LOG"); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(m_path);
        std::string strLine;
        while (std::getline(in, strLine))
            lines.push_back(strLine);
        return lines;
    }
    bool Has(const std::string& strLine) const {
        for (const std::string& s : Lines())
            if (s == strLine) return true;
        return false;
    }
    size_t CountPrefix(const std::string& strPrefix) const {
        size_t n = 0;
        for (const std::string& s : Lines())
            n += s.compare(0, strPrefix.size(), strPrefix) == 0 ? 1 : 0;
        return n;
    }
    void Clear() const { std::ofstream(m_path, std::ios::trunc); }

private:
    gftest::CTempDir m_dir{"libs-log"};
    fs::path m_path;
};

// Failure injection for the stand-ins, undone at scope end.
class CInject {
public:
    explicit CInject(const std::string& strList) { testenv::SetEnv("GAFREN_STANDIN_FAIL", strList.c_str()); }
    ~CInject() { testenv::UnsetEnv("GAFREN_STANDIN_FAIL"); }
};

// Every test leaves the library stopped.
class LibsTest : public ::testing::Test {
protected:
    void TearDown() override {
        testenv::UnsetEnv("GAFREN_STANDIN_FAIL");
        GF_FiniLib();
    }
};

}  // namespace libstest
