// The Windows Sockets side of the runtime's sockets. The runtime keeps
// every socket it makes non-blocking and waits with select() against one
// deadline fixed at the start of each call, so no send or receive can
// outlast its time-out; the blocking mode a caller asks for
// (MOX_SetNonBlocking) and the send and receive time-outs it sets are kept
// per socket and honoured by the calls that wait without a deadline of
// their own. The calls themselves are the shared ones (runtime/bsd).
#include <mutex>
#include <unordered_map>

#include "runtime/bsd/mox_bsd.h"

namespace {

struct SSocketMode {
    bool m_bCallerNonBlocking = false;
    uint32_t m_uReceiveMs = MOX_INFINITE;
    uint32_t m_uSendMs = MOX_INFINITE;
};

std::mutex g_modeLock;
std::unordered_map<SOCKET, SSocketMode>* g_pModes = nullptr;

SSocketMode mode_of(SOCKET s) {
    std::lock_guard<std::mutex> lock(g_modeLock);
    if (g_pModes == nullptr) return SSocketMode();
    auto it = g_pModes->find(s);
    return it == g_pModes->end() ? SSocketMode() : it->second;
}

template <typename Fn>
void change_mode(SOCKET s, Fn fn) {
    std::lock_guard<std::mutex> lock(g_modeLock);
    if (g_pModes == nullptr) g_pModes = new std::unordered_map<SOCKET, SSocketMode>();
    fn((*g_pModes)[s]);
}

// A call that blocks in the caller's mode waits for the socket first, up
// to the time-out the caller set for that direction.
bool wait_in_callers_mode(SOCKET fd, EMoxWaitFor what) {
    const SSocketMode mode = mode_of(fd);
    if (mode.m_bCallerNonBlocking) return true;
    const uint32_t ms = what == MOX_WAIT_READ ? mode.m_uReceiveMs : mode.m_uSendMs;
    const bool forever = ms == MOX_INFINITE;
    return mox_sock_wait_or_fail(fd, what, forever, MOX_GetTickMs() + ms) == MOX_SOCK_READY;
}

void set_timeval(int64_t us, struct timeval* tv) {
    enum : int64_t { kUsPerSec = 1000000 };
    tv->tv_sec = static_cast<long>(us / kUsPerSec);
    tv->tv_usec = static_cast<long>(us % kUsPerSec);
}

}  // namespace

bool mox_win32_adopt_socket(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

void mox_win32_forget_socket(SOCKET s) {
    std::lock_guard<std::mutex> lock(g_modeLock);
    if (g_pModes != nullptr) g_pModes->erase(s);
}

// The socket errors are the contract's numbers themselves.
int32_t mox_sock_error_number(int platformError) { return platformError; }

int32_t mox_sock_last_error() { return WSAGetLastError(); }

MOX_NATIVE_SOCKET mox_sock_native(MOX_SOCKET s) {
    return s == MOX_INVALID_SOCKET ? INVALID_SOCKET : static_cast<SOCKET>(s);
}

EMoxWaitOnce mox_sock_wait_once(MOX_NATIVE_SOCKET s, EMoxWaitFor what, int timeoutMs) {
    enum : int64_t { kUsPerMs = 1000 };
    struct timeval tv;
    struct timeval* ptv = nullptr;
    if (timeoutMs >= 0) {
        set_timeval(static_cast<int64_t>(timeoutMs) * kUsPerMs, &tv);
        ptv = &tv;
    }
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (what == MOX_WAIT_READ) FD_SET(s, &readSet);
    if (what != MOX_WAIT_READ) FD_SET(s, &writeSet);
    if (what == MOX_WAIT_CONNECT) FD_SET(s, &exceptSet);
    const int rc = ::select(0, &readSet, &writeSet, &exceptSet, ptv);
    if (rc > 0) return MOX_WAIT_ONCE_READY;
    if (rc == SOCKET_ERROR) return MOX_WAIT_ONCE_FAILED;
    return MOX_WAIT_ONCE_IDLE;
}

// The socket is non-blocking already; a connect without a limit waits
// without one.
int32_t mox_sock_connect_prepare(MOX_NATIVE_SOCKET, bool, int* saved) {
    *saved = 0;
    return 0;
}

void mox_sock_connect_finish(MOX_NATIVE_SOCKET, bool, int) {}

int mox_sock_close(MOX_NATIVE_SOCKET s) {
    mox_win32_forget_socket(s);
    return ::closesocket(s);
}

MOX_NATIVE_SOCKET mox_sock_accept(MOX_NATIVE_SOCKET s, struct sockaddr_storage* from, mox_socklen_t* fromLength) {
    const SOCKET c = ::accept(s, reinterpret_cast<struct sockaddr*>(from), fromLength);
    if (c == INVALID_SOCKET) return INVALID_SOCKET;
    SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
    mox_win32_adopt_socket(c);
    return c;
}

int32_t mox_sock_send(MOX_NATIVE_SOCKET s, const char* buffer, int32_t length) { return ::send(s, buffer, length, 0); }

int32_t mox_sock_recv(MOX_NATIVE_SOCKET s, char* buffer, int32_t length) { return ::recv(s, buffer, length, 0); }

int32_t mox_sock_sendto(MOX_NATIVE_SOCKET s, const char* buffer, int32_t length, const struct sockaddr* to,
                        mox_socklen_t toLength) {
    for (;;) {
        if (!wait_in_callers_mode(s, MOX_WAIT_WRITE)) return MOX_ERROR;
        const int r = ::sendto(s, buffer, length, 0, to, toLength);
        if (r != SOCKET_ERROR) return r;
        const int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK || mode_of(s).m_bCallerNonBlocking) return mox_sock_fail(err);
    }
}

int32_t mox_sock_recvfrom(MOX_NATIVE_SOCKET s, char* buffer, int32_t length, struct sockaddr_storage* from,
                          mox_socklen_t* fromLength) {
    const mox_socklen_t room = *fromLength;
    for (;;) {
        if (!wait_in_callers_mode(s, MOX_WAIT_READ)) return MOX_ERROR;
        *fromLength = room;
        const int r = ::recvfrom(s, buffer, length, 0, reinterpret_cast<struct sockaddr*>(from), fromLength);
        if (r != SOCKET_ERROR) return r;
        const int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK || mode_of(s).m_bCallerNonBlocking) return mox_sock_fail(err);
    }
}

bool mox_sock_set_nonblocking(MOX_NATIVE_SOCKET s, bool on) {
    // The socket itself stays non-blocking; the caller's mode is what the
    // runtime's own blocking-style calls honour.
    if (!mox_win32_adopt_socket(s)) return false;
    change_mode(s, [on](SSocketMode& m) { m.m_bCallerNonBlocking = on; });
    return true;
}

// The kernel's own options are set too, for the overlapped operations.
bool mox_sock_set_timeout_option(MOX_NATIVE_SOCKET s, int name, uint32_t ms) {
    const DWORD v = ms;
    return ::setsockopt(s, SOL_SOCKET, name, reinterpret_cast<const char*>(&v), sizeof(v)) == 0;
}

void mox_sock_note_timeouts(MOX_NATIVE_SOCKET s, uint32_t receiveMs, uint32_t sendMs) {
    change_mode(s, [receiveMs, sendMs](SSocketMode& m) {
        if (receiveMs != 0) m.m_uReceiveMs = receiveMs;
        if (sendMs != 0) m.m_uSendMs = sendMs;
    });
}

MOX_SOCKET MOX_SocketCreate(int32_t family, int32_t type, int32_t protocol) {
    const int pf = mox_family_to_platform(family);
    if (pf < 0) {
        mox_sock_fail(MOX_WSAEAFNOSUPPORT);
        return MOX_INVALID_SOCKET;
    }
    // Overlapped-capable (the async I/O family), never inherited by child processes.
    const SOCKET s = ::WSASocketW(pf, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        mox_sock_fail_last();
        return MOX_INVALID_SOCKET;
    }
    if (!mox_win32_adopt_socket(s)) {
        mox_sock_fail_last();
        ::closesocket(s);
        return MOX_INVALID_SOCKET;
    }
    return static_cast<MOX_SOCKET>(s);
}

CMoxSelectSet::CMoxSelectSet() {
    FD_ZERO(&m_wait[0]);
    FD_ZERO(&m_wait[1]);
    FD_ZERO(&m_error);
    FD_ZERO(&m_ready[0]);
    FD_ZERO(&m_ready[1]);
    FD_ZERO(&m_failed);
}

void CMoxSelectSet::Add(int set, MOX_NATIVE_SOCKET fd) {
    FD_SET(fd, &m_wait[set]);
    FD_SET(fd, &m_error);
    ++m_nCount;
}

EMoxWaitOnce CMoxSelectSet::Wait(int64_t leftUs) {
    m_ready[0] = m_wait[0];
    m_ready[1] = m_wait[1];
    m_failed = m_error;
    struct timeval tv;
    struct timeval* ptv = nullptr;
    if (leftUs >= 0) {
        set_timeval(leftUs, &tv);
        ptv = &tv;
    }
    const int rc = ::select(0, &m_ready[0], &m_ready[1], &m_failed, ptv);
    if (rc > 0) return MOX_WAIT_ONCE_READY;
    if (rc == SOCKET_ERROR) return MOX_WAIT_ONCE_FAILED;
    return MOX_WAIT_ONCE_IDLE;
}

bool CMoxSelectSet::Ready(int set, MOX_NATIVE_SOCKET fd) const {
    return FD_ISSET(fd, const_cast<fd_set*>(&m_ready[set])) || FD_ISSET(fd, const_cast<fd_set*>(&m_failed));
}
