// Dynamic libraries. The path given is the path loaded, with the library's
// own folder searched first for its dependencies; there is no second
// attempt by the default search, so a library cannot be swapped in from
// elsewhere.
#include "runtime/win32/mox_win32.h"

#include <cstring>

namespace {
enum : DWORD { kAlteredSearchPath = LOAD_WITH_ALTERED_SEARCH_PATH };
}

MOX_HANDLE MOX_LoadDSo(const char* path) {
    if (path == nullptr) return nullptr;
    const size_t n = std::strlen(path);
    if (n == 0 || n >= MOX_PATH_MAX) return nullptr;  // refused, never cut
    char buf[MOX_PATH_MAX];
    for (size_t i = 0; i < n; ++i)
        buf[i] = path[i] == '/' ? '\\' : path[i];
    buf[n] = '\0';
    // No "cannot find the library" dialog box for a missing file.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = LoadLibraryExA(buf, nullptr, kAlteredSearchPath);
    SetErrorMode(oldMode);
    return h;
}

int32_t MOX_UnloadDSo(MOX_HANDLE handle) {
    if (handle == nullptr) return MOX_ERROR;
    return FreeLibrary(static_cast<HMODULE>(handle)) ? MOX_OK : MOX_ERROR;
}

void* MOX_GetDSoSymbol(MOX_HANDLE handle, const char* name) {
    if (handle == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

int32_t MOX_GetModuleFolder(const void* address, char* folder, uint32_t size) {
    if (address == nullptr || folder == nullptr || size == 0) return MOX_ERROR;
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return MOX_ERROR;
    char path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(module, path, sizeof(path));
    if (n == 0 || n >= sizeof(path)) return MOX_ERROR;  // a cut name is no name
    // The runtime's paths use '/' separators, which the system accepts too.
    const char* slash = nullptr;
    for (char* p = path; *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
        if (*p == '/') slash = p;
    }
    if (slash == nullptr) return MOX_ERROR;
    const size_t len = static_cast<size_t>(slash - path) + 1;
    if (len >= size) return MOX_ERROR;
    std::memcpy(folder, path, len);
    folder[len] = '\0';
    return MOX_OK;
}
