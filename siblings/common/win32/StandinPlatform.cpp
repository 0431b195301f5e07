// The stand-ins' operating system layer on Windows: the module loader and
// Windows Sockets.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstring>

#include "siblings/common/StandinPlatform.h"

namespace standin {
namespace {

// Finds and loads DLLs through the module loader and runs TCP connections over Windows Sockets. A
// static object starts the socket layer when the library is loaded, before any connection is made.
// ConnectTcp and WaitReadable both wait through WaitFor, which is built on select; ConnectTcp does
// so in slices of this length to notice a stop request. Connected sockets are handed out in
// blocking mode, as SendAll and Receive expect.
enum : int { POLL_SLICE_MS = 50 };

// Steady time, so deadlines do not move when the system clock is set.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool Stopped(const std::atomic<bool>* pbStop) { return pbStop && pbStop->load(); }

// The socket layer is counted per process: this library holds one start
// for as long as it is loaded.
struct CWinsock {
    CWinsock() {
        WSADATA data;
        // The result is kept because WSACleanup may only answer a WSAStartup that succeeded.
        m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~CWinsock() {
        if (m_bStarted) WSACleanup();
    }
    bool m_bStarted = false;
} g_winsock;

// 1 ready, 0 nothing within uMs, -1 failure.
int WaitFor(SOCKET s, bool bWrite, uint32_t uMs) {
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    // One socket is placed in the set for the wanted direction. Winsock's select fails when all
    // sets are empty, so this line also keeps the call valid.
    FD_SET(s, bWrite ? &writeSet : &readSet);
    // Windows reports a failed connect in the exception set, not in the write set. Without this
    // the wait would go on until the deadline.
    if (bWrite) FD_SET(s, &exceptSet);  // a failed connect
    struct timeval tv;
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us, 50
    // becomes 0 s and 50000 us.
    tv.tv_sec = static_cast<long>(uMs / 1000u);
    tv.tv_usec = static_cast<long>(uMs % 1000u) * 1000;
    // Winsock ignores the first argument, which on POSIX would be the highest descriptor plus one.
    const int r = ::select(0, &readSet, &writeSet, &exceptSet, &tv);
    return r == SOCKET_ERROR ? -1 : (r == 0 ? 0 : 1);
}

}  // namespace

std::string ModuleFolderOf(const void* pAddress) {
    HMODULE hModule = nullptr;
    // Looks the module up by an address inside it. UNCHANGED_REFCOUNT leaves the load count alone,
    // so no FreeLibrary is owed for this handle.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(pAddress), &hModule))
        return std::string();
    char szPath[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(hModule, szPath, sizeof(szPath));
    // A path that does not fit is cut off and the buffer size is returned, so n >= sizeof(szPath)
    // rejects truncated paths.
    if (n == 0 || n >= sizeof(szPath)) return std::string();
    std::string strPath(szPath, n);
    // Turns every '\\' into '/', so that the search below finds the last separator and callers get
    // the promised form.
    for (char& c : strPath) {
        if (c == '\\') c = '/';
    }
    const std::string::size_type nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
}

void* OpenLibrary(const char* pszPath) {
    // With the altered search path, DLLs that this one depends on are looked for in its own folder
    // instead of the program's. That needs pszPath to be a full path.
    return reinterpret_cast<void*>(LoadLibraryExA(pszPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void* LibrarySymbol(void* hLibrary, const char* pszName) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(hLibrary), pszName));
}

void CloseLibrary(void* hLibrary) { FreeLibrary(static_cast<HMODULE>(hLibrary)); }

SocketHandle ConnectTcp(const std::string& strHost, uint16_t uPort, uint32_t uTimeoutMs,
                        const std::atomic<bool>* pbStop) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* pList = nullptr;
    if (::getaddrinfo(strHost.c_str(), std::to_string(uPort).c_str(), &hints, &pList) != 0 || !pList) return NO_SOCKET;
    SocketHandle result = NO_SOCKET;
    for (struct addrinfo* p = pList; p && result == NO_SOCKET; p = p->ai_next) {
        // The handle is not inherited by child processes, which could otherwise keep the
        // connection open after it is closed here.
        SOCKET s = ::WSASocketW(p->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) continue;
        // Non-blocking, so that a stop ends a connect in progress.
        u_long on = 1;
        ::ioctlsocket(s, FIONBIO, &on);
        bool bConnected = ::connect(s, p->ai_addr, static_cast<int>(p->ai_addrlen)) == 0;
        // A non-blocking connect still in progress shows as WSAEWOULDBLOCK; any other error gives
        // up this address at once.
        if (!bConnected && WSAGetLastError() == WSAEWOULDBLOCK) {
            // The deadline starts anew for each address, so a host with several addresses can take
            // several times uTimeoutMs.
            const uint64_t uDeadline = NowMs() + uTimeoutMs;
            while (!Stopped(pbStop) && NowMs() < uDeadline) {
                const int r = WaitFor(s, true, POLL_SLICE_MS);
                if (r < 0) break;
                if (r == 0) continue;
                // WaitFor returns 1 for a failed connect as well as a good one; SO_ERROR tells
                // which it was.
                int err = 0;
                int len = sizeof(err);
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
                bConnected = err == 0;
                break;
            }
        }
        if (bConnected && !Stopped(pbStop)) {
            // Back to blocking mode: on a non-blocking socket, send and recv would report "would
            // block" as an error, which the functions below treat as failure.
            u_long off = 0;
            ::ioctlsocket(s, FIONBIO, &off);
            BOOL one = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
            result = static_cast<SocketHandle>(s);
        } else {
            ::closesocket(s);
        }
    }
    ::freeaddrinfo(pList);
    return result;
}

bool SendAll(SocketHandle s, const char* pData, size_t nLength) {
    size_t nSent = 0;
    while (nSent < nLength) {
        // send takes an int length, so at most 256 MiB is offered at a time. A 600 MiB buffer
        // needs at least three calls: 256, 256 and 88.
        const size_t nChunk = nLength - nSent > 0x10000000u ? 0x10000000u : nLength - nSent;
        const int n = ::send(static_cast<SOCKET>(s), pData + nSent, static_cast<int>(nChunk), 0);
        if (n <= 0) return false;
        nSent += static_cast<size_t>(n);
    }
    return true;
}

int WaitReadable(SocketHandle s, uint32_t uMs) { return WaitFor(static_cast<SOCKET>(s), false, uMs); }

long Receive(SocketHandle s, char* pBuffer, size_t nLength) {
    // Capped to fit recv's int length. A short read is normal, so the caller has to go by the
    // returned count.
    const int nChunk = nLength > 0x10000000u ? 0x10000000 : static_cast<int>(nLength);
    const int n = ::recv(static_cast<SOCKET>(s), pBuffer, nChunk, 0);
    return n < 0 ? -1 : static_cast<long>(n);
}

// Ends traffic both ways but keeps the handle valid until CloseSocket.
void ShutdownSocket(SocketHandle s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }

void CloseSocket(SocketHandle s) { ::closesocket(static_cast<SOCKET>(s)); }

}  // namespace standin
