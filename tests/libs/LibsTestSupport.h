// Test support: stand-in folders, the stand-ins' call log and failure injection.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gafren.h"

namespace libstest {

namespace fs = std::filesystem;

inline std::string BuildDir() {
    const char* psz = std::getenv("GAFREN_BUILD_DIR");
    return psz ? psz : ".";
}
inline std::string StandinDir() { return BuildDir() + "/standins"; }
inline std::string VariantFile(const std::string& strVariant, const std::string& strFile) {
    return BuildDir() + "/standins-" + strVariant + "/" + strFile;
}

inline fs::path UniqueTempDir(const std::string& strTag) {
    std::random_device random;
    for (;;) {
        fs::path dir = fs::temp_directory_path() / ("gafren-libs-" + strTag + "-" + std::to_string(random()));
        if (fs::create_directories(dir))
            return dir;
    }
}

// A folder of links to the stand-ins, with some left out or replaced.
class CLibFolder {
public:
    CLibFolder(const std::set<std::string>& omit = {}, const std::vector<std::pair<std::string, std::string>>& replace = {}) {
        m_dir = UniqueTempDir("dir");
        for (const auto& entry : fs::directory_iterator(StandinDir())) {
            std::string strName = entry.path().filename().string();
            if (omit.count(strName))
                continue;
            fs::create_symlink(entry.path(), m_dir / strName);
        }
        for (const auto& item : replace) {
            fs::remove(m_dir / item.first);
            fs::create_symlink(item.second, m_dir / item.first);
        }
    }
    ~CLibFolder() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Path() const { return m_dir.string(); }

private:
    fs::path m_dir;
};

// The stand-ins' call log for one test.
class CCallLog {
public:
    CCallLog() {
        m_path = UniqueTempDir("log") / "calls.log";
        setenv("GAFREN_STANDIN_LOG", m_path.c_str(), 1);
    }
    ~CCallLog() {
        unsetenv("GAFREN_STANDIN_LOG");
        std::error_code ec;
        fs::remove_all(m_path.parent_path(), ec);
    }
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
            if (s == strLine)
                return true;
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
    fs::path m_path;
};

// Failure injection for the stand-ins, undone at scope end.
class CInject {
public:
    explicit CInject(const std::string& strList) { setenv("GAFREN_STANDIN_FAIL", strList.c_str(), 1); }
    ~CInject() { unsetenv("GAFREN_STANDIN_FAIL"); }
};

// Every test leaves the library stopped.
class LibsTest : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("GAFREN_STANDIN_FAIL");
        GF_FiniLib();
    }
};

}  // namespace libstest
