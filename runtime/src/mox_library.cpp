// The class form of a loaded library.
#include <cstring>

#include "runtime/mox.h"

namespace mox {

// Keeps a module handle together with a path whose backslashes became slashes. Constructing from a
// path opens nothing; Load() does that once, and the destructor releases whatever handle is held,
// including one passed in.
CMoxLibrary::CMoxLibrary() : m_hModule(nullptr) { m_szPath[0] = '\0'; }

CMoxLibrary::CMoxLibrary(const char* path) : m_hModule(nullptr) {
    m_szPath[0] = '\0';
    if (path == nullptr) return;
    const size_t n = std::strlen(path);
    if (n >= sizeof(m_szPath)) return;  // refused, never cut
    for (size_t i = 0; i < n; ++i)
        m_szPath[i] = path[i] == '\\' ? '/' : path[i];
    m_szPath[n] = '\0';
}

CMoxLibrary::CMoxLibrary(MOX_HANDLE module) : m_hModule(module) { m_szPath[0] = '\0'; }

CMoxLibrary::~CMoxLibrary() { Unload(); }

int32_t CMoxLibrary::Load() {
    if (m_hModule != nullptr) return MOX_OK;
    // A null or overlong path was stored as empty and fails here.
    if (m_szPath[0] == '\0') return MOX_ERROR;
    m_hModule = MOX_LoadDSo(m_szPath);
    return m_hModule != nullptr ? MOX_OK : MOX_ERROR;
}

int32_t CMoxLibrary::Unload() {
    if (m_hModule == nullptr) return MOX_ERROR;
    const int32_t rc = MOX_UnloadDSo(m_hModule);
    // Cleared whatever rc says, so the destructor won't unload it again.
    m_hModule = nullptr;
    return rc;
}

void* CMoxLibrary::Symbol(const char* name) const { return MOX_GetDSoSymbol(m_hModule, name); }

}  // namespace mox
