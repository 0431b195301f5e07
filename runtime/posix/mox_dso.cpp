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
    for (size_t i = 0; i < n; ++i) buf[i] = path[i] == '\\' ? '/' : path[i];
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
