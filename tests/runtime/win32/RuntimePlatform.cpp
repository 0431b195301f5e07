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

CPipeAtPath::CPipeAtPath(const std::string&) {
    static LONG s_lNext = 0;
    const std::string path = "\\\\.\\pipe\\gafren-runtime-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(InterlockedIncrement(&s_lNext));
    HANDLE h =
        CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    m_pServer = h;
    m_path = path;
}

CPipeAtPath::~CPipeAtPath() {
    if (m_pServer != nullptr) CloseHandle(static_cast<HANDLE>(m_pServer));
}

// A client's open of a named pipe never waits for the other end.
void CPipeAtPath::ReleaseWaitingReader() {}

const char* const kNullDevice = "NUL";

MOX_HANDLE OpenFolder(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return h == INVALID_HANDLE_VALUE ? MOX_INVALID_FILE : static_cast<MOX_HANDLE>(h);
}

}  // namespace rtplatform
