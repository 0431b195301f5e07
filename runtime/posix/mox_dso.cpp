// Dynamic libraries. The path given is the path loaded: no second attempt
// by name search, so a library cannot be swapped in from elsewhere.
#include <dlfcn.h>

#include <cstring>

#include "runtime/mox.h"

MOX_HANDLE MOX_LoadDSo(const char* path) {
    if (path == nullptr) return nullptr;
    const size_t n = std::strlen(path);
    if (n == 0 || n >= MOX_PATH_MAX) return nullptr;  // refused, never cut
    char buf[MOX_PATH_MAX];
    for (size_t i = 0; i < n; ++i)
        buf[i] = path[i] == '\\' ? '/' : path[i];
    buf[n] = '\0';
    return ::dlopen(buf, RTLD_NOW | RTLD_LOCAL);
}

int32_t MOX_UnloadDSo(MOX_HANDLE handle) {
    if (handle == nullptr) return MOX_ERROR;
    return ::dlclose(handle) == 0 ? MOX_OK : MOX_ERROR;
}

void* MOX_GetDSoSymbol(MOX_HANDLE handle, const char* name) {
    if (handle == nullptr || name == nullptr) return nullptr;
    return ::dlsym(handle, name);
}

int32_t MOX_GetModuleFolder(const void* address, char* folder, uint32_t size) {
    if (address == nullptr || folder == nullptr || size == 0) return MOX_ERROR;
    Dl_info info;
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return MOX_ERROR;
    const char* slash = std::strrchr(info.dli_fname, '/');
    if (slash == nullptr) return MOX_ERROR;  // a bare name says nothing about the folder
    const size_t n = static_cast<size_t>(slash - info.dli_fname) + 1;
    if (n >= size) return MOX_ERROR;
    std::memcpy(folder, info.dli_fname, n);
    folder[n] = '\0';
    return MOX_OK;
}
