// The folders a test works with: the build and source trees named by the
// environment CTest sets, the stand-ins' folders, and a temp folder of the
// test's own. No GoogleTest needed: a missing setting throws, which the
// test reports as its failure with the reason.
#pragma once

#include <string>

namespace gftest {

// GAFREN_BUILD_DIR / GAFREN_SOURCE_DIR; throw std::runtime_error when unset.
std::string BuildDir();
std::string SourceDir();

// The stand-ins built for the tests, and a variant folder (standins-<variant>).
std::string StandinDir();
std::string StandinVariantDir(const std::string& strVariant);

// A fresh folder under the system's temp folder, removed with everything in
// it. Readable by other users too, for servers that drop to another user.
// Throws std::runtime_error when it cannot be made.
class CTempDir {
public:
    explicit CTempDir(const std::string& strTag = "test");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

}  // namespace gftest
