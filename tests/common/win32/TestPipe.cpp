#include "tests/common/TestPipe.h"

#include <windows.h>

namespace testenv {

namespace {

// No buffer room: a write waits until this end has read it.
enum : DWORD { PIPE_BUFFER_BYTES = 0, PIPE_INSTANCES = 1, PIPE_DEFAULT_WAIT = 0 };

HANDLE Native(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

CNamedPipe::~CNamedPipe() {
    if (Native(m_hPipe) != INVALID_HANDLE_VALUE) CloseHandle(Native(m_hPipe));
}

// The pipe's name carries the folder's own (unique) name, so that runs side
// by side never meet.
bool CNamedPipe::Make(const std::string& strFolder, const std::string& strName) {
    const std::string::size_type nSlash = strFolder.find_last_of("/\\");
    const std::string strBase = nSlash == std::string::npos ? strFolder : strFolder.substr(nSlash + 1);
    const std::string strPath = "\\\\.\\pipe\\" + strBase + "-" + strName;
    const HANDLE h = CreateNamedPipeA(strPath.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                      PIPE_INSTANCES, PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, PIPE_DEFAULT_WAIT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_hPipe = reinterpret_cast<intptr_t>(h);
    m_strPath = strPath;
    return true;
}

int64_t CNamedPipe::Drain() {
    const HANDLE h = Native(m_hPipe);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return -1;
    char buf[4096];
    int64_t nTotal = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof(buf), &n, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer's close ends the stream
            return -1;
        }
        if (n == 0) break;
        nTotal += n;
    }
    return nTotal;
}

const bool CUnwrittenPipe::kInFolder = false;

CUnwrittenPipe::~CUnwrittenPipe() {
    if (Native(m_hPipe) != INVALID_HANDLE_VALUE) CloseHandle(Native(m_hPipe));
}

// Named after the folder's own (unique) name, as CNamedPipe is; this end
// only writes, so a reader's open is let in.
bool CUnwrittenPipe::Make(const std::string& strFolder, const std::string& strName) {
    const std::string::size_type nSlash = strFolder.find_last_of("/\\");
    const std::string strBase = nSlash == std::string::npos ? strFolder : strFolder.substr(nSlash + 1);
    const std::string strPath = "\\\\.\\pipe\\" + strBase + "-" + strName;
    const HANDLE h = CreateNamedPipeA(strPath.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_INSTANCES,
                                      PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, PIPE_DEFAULT_WAIT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_hPipe = reinterpret_cast<intptr_t>(h);
    m_strPath = strPath;
    return true;
}

// A reader's open of a named pipe never waits for the other end.
void CUnwrittenPipe::ReleaseWaitingReader() {}

}  // namespace testenv
