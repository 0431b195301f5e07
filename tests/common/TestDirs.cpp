#include "tests/common/TestDirs.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace gftest {

namespace fs = std::filesystem;

namespace {

enum : int { TEMP_NAME_TRIES = 100 };

std::string FromEnvironment(const char* szName) {
    const char* szValue = std::getenv(szName);
    // Empty counts as unset, or BuildDir() + "/standins" would become "/standins" at the root.
    if (szValue == nullptr || *szValue == '\0')
        throw std::runtime_error(std::string(szName) +
                                 " is not set: run the tests through ctest, or set it to the folder");
    return szValue;
}

}  // namespace

std::string BuildDir() { return FromEnvironment("GAFREN_BUILD_DIR"); }

std::string SourceDir() { return FromEnvironment("GAFREN_SOURCE_DIR"); }

std::string StandinDir() { return BuildDir() + "/standins"; }

std::string StandinVariantDir(const std::string& strVariant) { return BuildDir() + "/standins-" + strVariant; }

CTempDir::CTempDir(const std::string& strTag) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error("no temp folder: " + ec.message());
    std::random_device random;
    for (int i = 0; i < TEMP_NAME_TRIES && m_strPath.empty(); ++i) {
        char szName[32];
        std::snprintf(szName, sizeof(szName), "%08x%08x", random(), random());
        const fs::path dir = base / ("gafren-" + strTag + "-" + szName);
        // A false without an error means the name is already there, so the loop tries another one;
        // a real error ends it at once.
        if (fs::create_directory(dir, ec))
            m_strPath = dir.generic_string();  // '/' separators, as the library writes its paths
        else if (ec)
            throw std::runtime_error("cannot make " + dir.string() + ": " + ec.message());
    }
    if (m_strPath.empty()) throw std::runtime_error("no free temp folder name under " + base.string());
    fs::permissions(m_strPath,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
}

CTempDir::~CTempDir() {
    std::error_code ec;
    // Windows refuses to delete a read-only file, which some tests leave.
    std::error_code ecEntry;
    // Errors of single entries go to ecEntry, because an error in ec would end the loop and leave
    // later entries read-only.
    for (fs::recursive_directory_iterator it(m_strPath, ec), end; !ec && it != end; it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ecEntry);
    fs::remove_all(m_strPath, ec);
}

}  // namespace gftest
