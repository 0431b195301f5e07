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

}  // namespace rtplatform
