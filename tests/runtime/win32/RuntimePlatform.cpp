/*
 * Answers the runtime tests' questions about the platform for Windows. Some answers come from
 * Win32 calls; others are constants or stubs where there is nothing to query. The functions share
 * no state and need no order.
 */
#include "tests/runtime/RuntimePlatform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace rtplatform {

bool IsLoaded(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '/') c = '\\';
    }
    // Finds a module that is already loaded and does not load it.
    return GetModuleHandleA(native.c_str()) != nullptr;
}

bool AtNormalPriority() { return GetPriorityClass(GetCurrentProcess()) == NORMAL_PRIORITY_CLASS; }

const bool kRaisingNeedsARight = false;

bool HasRaiseRight() { return true; }

bool DropRaiseRight() { return false; }

const bool kClassShowsInThreadLevels = false;

// DHCP state comes from the IP helper.
const bool kLeaseFiles = false;

void SetLeaseFolders(const char*, const char*) {}

const char* const kNullDevice = "NUL";

MOX_HANDLE OpenFolder(const std::string& path) {
    // Windows opens a folder this way only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return h == INVALID_HANDLE_VALUE ? MOX_INVALID_FILE : static_cast<MOX_HANDLE>(h);
}

}  // namespace rtplatform
