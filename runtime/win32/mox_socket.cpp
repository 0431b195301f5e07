// Sockets on Windows Sockets 2.2. The runtime keeps every socket it makes
// non-blocking and waits with select() against one deadline fixed at the
// start of each call, so no send or receive can outlast its time-out; the
// blocking mode a caller asks for (MOX_SetNonBlocking) and the send and
// receive time-outs it sets are kept per socket and honoured by the calls
// that wait without a deadline of their own.
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "runtime/win32/mox_sockaddr.h"

namespace {

thread_local int32_t t_iLastSocketError = 0;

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

SOCKET native(MOX_SOCKET s) { return s == MOX_INVALID_SOCKET ? INVALID_SOCKET : static_cast<SOCKET>(s); }

int32_t fail(int32_t wsa) {
    t_iLastSocketError = wsa;
    return MOX_ERROR;
}

int32_t fail_last() { return fail(WSAGetLastError()); }

enum EWaitResult { SOCK_READY, SOCK_TIMED_OUT, SOCK_FAILED };
enum EWaitFor { WAIT_READ, WAIT_WRITE, WAIT_CONNECT };

// Waits until the socket is ready or the deadline passes (forever when
// `forever`). A connect is ready when it succeeded or failed.
EWaitResult wait_socket(SOCKET s, EWaitFor what, bool forever, uint64_t deadline) {
    for (;;) {
        struct timeval tv;
        struct timeval* ptv = nullptr;
        if (!forever) {
            const uint64_t now = MOX_GetTickMs();
            const uint64_t left = deadline > now ? deadline - now : 0;
            const uint64_t capped = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : left;
            tv.tv_sec = static_cast<long>(capped / 1000u);
            tv.tv_usec = static_cast<long>(capped % 1000u) * 1000;
            ptv = &tv;
        }
        fd_set readSet, writeSet, exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        if (what == WAIT_READ) FD_SET(s, &readSet);
        if (what != WAIT_READ) FD_SET(s, &writeSet);
        if (what == WAIT_CONNECT) FD_SET(s, &exceptSet);
        const int rc = ::select(0, &readSet, &writeSet, &exceptSet, ptv);
        if (rc > 0) return SOCK_READY;
        if (rc == SOCKET_ERROR) return SOCK_FAILED;
        if (!forever && MOX_GetTickMs() >= deadline) return SOCK_TIMED_OUT;
    }
}

bool time_left(bool forever, uint64_t deadline) { return forever || MOX_GetTickMs() < deadline; }

int32_t set_opt(MOX_SOCKET s, int level, int name, const void* value, int length) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (::setsockopt(fd, level, name, static_cast<const char*>(value), length) != 0) return fail_last();
    return MOX_OK;
}

int32_t set_int_opt(MOX_SOCKET s, int level, int name, int value) {
    return set_opt(s, level, name, &value, sizeof(value));
}

// A call that blocks in the caller's mode waits for the socket first, up
// to the time-out the caller set for that direction.
bool wait_in_callers_mode(SOCKET fd, EWaitFor what) {
    const SSocketMode mode = mode_of(fd);
    if (mode.m_bCallerNonBlocking) return true;
    const uint32_t ms = what == WAIT_READ ? mode.m_uReceiveMs : mode.m_uSendMs;
    const bool forever = ms == MOX_INFINITE;
    const EWaitResult w = wait_socket(fd, what, forever, MOX_GetTickMs() + ms);
    if (w == SOCK_TIMED_OUT) {
        fail(MOX_WSAETIMEDOUT);
        return false;
    }
    if (w == SOCK_FAILED) {
        fail_last();
        return false;
    }
    return true;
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

int32_t mox_errno_to_wsa(int err) {
    switch (err) {
    case 0: return 0;
    case EINTR: return MOX_WSAEINTR;
    case EBADF: return MOX_WSAEBADF;
    case EACCES:
    case EPERM: return MOX_WSAEACCES;
    case EFAULT: return MOX_WSAEFAULT;
    case EINVAL: return MOX_WSAEINVAL;
    case EMFILE:
    case ENFILE: return MOX_WSAEMFILE;
    case EAGAIN: return MOX_WSAEWOULDBLOCK;
    case ENOMEM: return MOX_WSAENOBUFS;
    case EPIPE: return MOX_WSAECONNRESET;
    default: return MOX_WSAEUNKNOWN;
    }
}

int32_t MOX_GetLastSocketError() { return t_iLastSocketError; }

void MOX_SetLastSocketError(int32_t error) { t_iLastSocketError = error; }

MOX_SOCKET MOX_SocketCreate(int32_t family, int32_t type, int32_t protocol) {
    const int pf = mox_family_to_platform(family);
    if (pf < 0) {
        fail(MOX_WSAEAFNOSUPPORT);
        return MOX_INVALID_SOCKET;
    }
    // Overlapped-capable (the async I/O family), never inherited by child processes.
    const SOCKET s = ::WSASocketW(pf, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        fail_last();
        return MOX_INVALID_SOCKET;
    }
    if (!mox_win32_adopt_socket(s)) {
        fail_last();
        ::closesocket(s);
        return MOX_INVALID_SOCKET;
    }
    return static_cast<MOX_SOCKET>(s);
}

int32_t MOX_SocketClose(MOX_SOCKET s) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    mox_win32_forget_socket(fd);
    if (::closesocket(fd) != 0) return fail_last();
    return MOX_OK;
}

int32_t MOX_SocketShutdown(MOX_SOCKET s) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (::shutdown(fd, SD_BOTH) != 0) return fail_last();
    return MOX_OK;
}

int32_t MOX_SocketBind(MOX_SOCKET s, const MOX_ADDR_T* addr) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    struct sockaddr_storage ss;
    int len = 0;
    if (!mox_addr_to_sockaddr(addr, &ss, &len)) return fail(MOX_WSAEAFNOSUPPORT);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&ss), len) != 0) return fail_last();
    return MOX_OK;
}

int32_t MOX_SocketListen(MOX_SOCKET s, int32_t backlog) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (::listen(fd, backlog) != 0) return fail_last();
    return MOX_OK;
}

MOX_SOCKET MOX_AcceptWithTimeOut(MOX_SOCKET s, MOX_ADDR_T* outAddr, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) {
        fail(MOX_WSAENOTSOCK);
        return MOX_INVALID_SOCKET;
    }
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    for (;;) {
        const EWaitResult w = wait_socket(fd, WAIT_READ, forever, deadline);
        if (w == SOCK_TIMED_OUT) {
            fail(MOX_WSAETIMEDOUT);
            return MOX_INVALID_SOCKET;
        }
        if (w == SOCK_FAILED) {
            fail_last();
            return MOX_INVALID_SOCKET;
        }
        struct sockaddr_storage ss;
        int len = sizeof(ss);
        const SOCKET c = ::accept(fd, reinterpret_cast<struct sockaddr*>(&ss), &len);
        if (c == INVALID_SOCKET) {
            // The connection may have gone between the wait and the accept.
            const int err = WSAGetLastError();
            if (err == WSAEWOULDBLOCK || err == WSAEINTR || err == WSAECONNRESET) continue;
            fail(err);
            return MOX_INVALID_SOCKET;
        }
        SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
        mox_win32_adopt_socket(c);
        if (outAddr != nullptr) mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outAddr);
        return static_cast<MOX_SOCKET>(c);
    }
}

int32_t MOX_ConnectWithTimeOut(MOX_SOCKET s, const MOX_ADDR_T* addr, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    struct sockaddr_storage ss;
    int len = 0;
    if (!mox_addr_to_sockaddr(addr, &ss, &len)) return fail(MOX_WSAEAFNOSUPPORT);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&ss), len) == 0) return MOX_OK;
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return fail(err);
    const EWaitResult w = wait_socket(fd, WAIT_CONNECT, forever, deadline);
    if (w == SOCK_TIMED_OUT) return fail(MOX_WSAETIMEDOUT);
    if (w == SOCK_FAILED) return fail_last();
    int soError = 0;
    int soLen = sizeof(soError);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLen) != 0) return fail_last();
    if (soError != 0) return fail(soError);
    return MOX_OK;
}

int32_t MOX_Sendn(MOX_SOCKET s, const void* buffer, int32_t n, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) {
        fail(MOX_WSAENOTSOCK);
        return 0;
    }
    if (buffer == nullptr || n <= 0) return 0;
    const char* p = static_cast<const char*>(buffer);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    int32_t sent = 0;
    while (sent < n) {
        const EWaitResult w = wait_socket(fd, WAIT_WRITE, forever, deadline);
        if (w == SOCK_TIMED_OUT) {
            fail(MOX_WSAETIMEDOUT);
            break;
        }
        if (w == SOCK_FAILED) {
            fail_last();
            break;
        }
        const int r = ::send(fd, p + sent, n - sent, 0);
        if (r == SOCKET_ERROR) {
            const int err = WSAGetLastError();
            if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
            fail(err);
            break;
        }
        if (r == 0) break;
        sent += r;
        if (sent < n && !time_left(forever, deadline)) {
            fail(MOX_WSAETIMEDOUT);
            break;
        }
    }
    return sent;
}

int32_t MOX_RecvWithTimeOut(MOX_SOCKET s, void* buffer, int32_t length, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || length <= 0) return fail(MOX_WSAEINVAL);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    for (;;) {
        const EWaitResult w = wait_socket(fd, WAIT_READ, forever, deadline);
        if (w == SOCK_TIMED_OUT) return fail(MOX_WSAETIMEDOUT);
        if (w == SOCK_FAILED) return fail_last();
        const int r = ::recv(fd, static_cast<char*>(buffer), length, 0);
        if (r > 0) return r;
        if (r == 0) return fail(MOX_WSAEDISCON);
        const int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINTR) return fail(err);
    }
}

int32_t MOX_Recvn(MOX_SOCKET s, void* buffer, int32_t n, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || n < 0) return fail(MOX_WSAEINVAL);
    char* p = static_cast<char*>(buffer);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    int32_t got = 0;
    while (got < n) {
        const EWaitResult w = wait_socket(fd, WAIT_READ, forever, deadline);
        if (w == SOCK_TIMED_OUT) {
            fail(MOX_WSAETIMEDOUT);
            return got;
        }
        if (w == SOCK_FAILED) return fail_last();
        const int r = ::recv(fd, p + got, n - got, 0);
        if (r == 0) return fail(MOX_WSAEDISCON);
        if (r == SOCKET_ERROR) {
            const int err = WSAGetLastError();
            if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
            return fail(err);
        }
        got += r;
        if (got < n && !time_left(forever, deadline)) {
            fail(MOX_WSAETIMEDOUT);
            return got;
        }
    }
    return got;
}

int32_t MOX_SendTo(MOX_SOCKET s, const void* buffer, int32_t length, const MOX_ADDR_T* to) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || length < 0) return fail(MOX_WSAEINVAL);
    struct sockaddr_storage ss;
    int len = 0;
    if (!mox_addr_to_sockaddr(to, &ss, &len)) return fail(MOX_WSAEAFNOSUPPORT);
    for (;;) {
        if (!wait_in_callers_mode(fd, WAIT_WRITE)) return MOX_ERROR;
        const int r =
            ::sendto(fd, static_cast<const char*>(buffer), length, 0, reinterpret_cast<struct sockaddr*>(&ss), len);
        if (r != SOCKET_ERROR) return r;
        const int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK || mode_of(fd).m_bCallerNonBlocking) return fail(err);
    }
}

int32_t MOX_RecvFrom(MOX_SOCKET s, void* buffer, int32_t length, MOX_ADDR_T* outFrom) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || length < 0) return fail(MOX_WSAEINVAL);
    for (;;) {
        if (!wait_in_callers_mode(fd, WAIT_READ)) return MOX_ERROR;
        struct sockaddr_storage ss;
        int len = sizeof(ss);
        const int r =
            ::recvfrom(fd, static_cast<char*>(buffer), length, 0, reinterpret_cast<struct sockaddr*>(&ss), &len);
        if (r != SOCKET_ERROR) {
            if (outFrom != nullptr) mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outFrom);
            return r;
        }
        const int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK || mode_of(fd).m_bCallerNonBlocking) return fail(err);
    }
}

int32_t MOX_SetBuffSize(MOX_SOCKET s, int32_t receiveBytes, int32_t sendBytes) {
    int32_t rc = MOX_OK;
    if (receiveBytes != 0 && set_int_opt(s, SOL_SOCKET, SO_RCVBUF, receiveBytes) != MOX_OK) rc = MOX_ERROR;
    if (sendBytes != 0 && set_int_opt(s, SOL_SOCKET, SO_SNDBUF, sendBytes) != MOX_OK) rc = MOX_ERROR;
    return rc;
}

int32_t MOX_GetBuffSize(MOX_SOCKET s, int32_t* outSendBytes, int32_t* outReceiveBytes) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    int v = 0;
    int len = sizeof(v);
    if (outSendBytes != nullptr) {
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&v), &len) != 0) return fail_last();
        *outSendBytes = v;
    }
    if (outReceiveBytes != nullptr) {
        len = sizeof(v);
        if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&v), &len) != 0) return fail_last();
        *outReceiveBytes = v;
    }
    return MOX_OK;
}

int32_t MOX_SetNonBlocking(MOX_SOCKET s, int32_t on) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    // The socket itself stays non-blocking; the caller's mode is what the
    // runtime's own blocking-style calls honour.
    if (!mox_win32_adopt_socket(fd)) return fail_last();
    change_mode(fd, [on](SSocketMode& m) { m.m_bCallerNonBlocking = on != 0; });
    return MOX_OK;
}

int32_t MOX_SetReuseAddr(MOX_SOCKET s) { return set_int_opt(s, SOL_SOCKET, SO_REUSEADDR, 1); }

int32_t MOX_SetBroadcast(MOX_SOCKET s) { return set_int_opt(s, SOL_SOCKET, SO_BROADCAST, 1); }

int32_t MOX_SetNoDelay(MOX_SOCKET s) { return set_int_opt(s, IPPROTO_TCP, TCP_NODELAY, 1); }

int32_t MOX_SetSendRecvTimeOut(MOX_SOCKET s, uint32_t receiveMs, uint32_t sendMs) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    // The kernel's own options are set too, for the overlapped operations.
    const uint32_t values[2] = {receiveMs, sendMs};
    const int names[2] = {SO_RCVTIMEO, SO_SNDTIMEO};
    for (int i = 0; i < 2; ++i) {
        if (values[i] == 0) continue;
        const DWORD v = values[i];
        if (set_opt(s, SOL_SOCKET, names[i], &v, sizeof(v)) != MOX_OK) return MOX_ERROR;
    }
    change_mode(fd, [receiveMs, sendMs](SSocketMode& m) {
        if (receiveMs != 0) m.m_uReceiveMs = receiveMs;
        if (sendMs != 0) m.m_uSendMs = sendMs;
    });
    return MOX_OK;
}

int32_t MOX_SetLinger(MOX_SOCKET s, int32_t resetOnClose) {
    struct linger lg;
    lg.l_onoff = resetOnClose != 0 ? 1 : 0;
    lg.l_linger = 0;
    return set_opt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

int32_t MOX_GetSocketAddrs(MOX_SOCKET s, MOX_ADDR_T* outLocal, MOX_ADDR_T* outPeer) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (outLocal == nullptr && outPeer == nullptr) return fail(MOX_WSAEFAULT);
    struct sockaddr_storage ss;
    int len = sizeof(ss);
    if (outLocal != nullptr) {
        if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) return fail_last();
        if (!mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outLocal))
            return fail(MOX_WSAEAFNOSUPPORT);
    }
    if (outPeer != nullptr) {
        len = sizeof(ss);
        if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) return fail_last();
        if (!mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outPeer))
            return fail(MOX_WSAEAFNOSUPPORT);
    }
    return MOX_OK;
}

int32_t MOX_GetLocalAddr(MOX_SOCKET s, MOX_ADDR_T* outAddr) {
    if (outAddr == nullptr) return fail(MOX_WSAEFAULT);
    return MOX_GetSocketAddrs(s, outAddr, nullptr);
}

int32_t MOX_GetPeerAddr(MOX_SOCKET s, MOX_ADDR_T* outAddr) {
    if (outAddr == nullptr) return fail(MOX_WSAEFAULT);
    return MOX_GetSocketAddrs(s, nullptr, outAddr);
}

namespace {

int32_t get_int_opt(MOX_SOCKET s, int level, int name, int32_t* out) {
    const SOCKET fd = native(s);
    if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (out == nullptr) return fail(MOX_WSAEFAULT);
    int value = 0;
    int len = sizeof(value);
    if (::getsockopt(fd, level, name, reinterpret_cast<char*>(&value), &len) != 0) return fail_last();
    // A few options answer in one byte.
    *out = len == static_cast<int>(sizeof(unsigned char))
               ? static_cast<int32_t>(*reinterpret_cast<unsigned char*>(&value))
               : value;
    return MOX_OK;
}

// A hop count or type-of-service byte: 0..255 (-1 for the system default
// where the option has one).
int32_t set_byte_opt(MOX_SOCKET s, int level, int name, int32_t value, bool defaultAllowed) {
    enum { kByteMax = 255 };
    if (value > kByteMax || value < (defaultAllowed ? -1 : 0)) return fail(MOX_WSAEINVAL);
    return set_int_opt(s, level, name, value);
}

int32_t multicast_v4(MOX_SOCKET s, int name, uint32_t groupNetOrder, uint32_t interfaceNetOrder) {
    struct ip_mreq m;
    std::memset(&m, 0, sizeof(m));
    m.imr_multiaddr.s_addr = groupNetOrder;
    m.imr_interface.s_addr = interfaceNetOrder;
    return set_opt(s, IPPROTO_IP, name, &m, sizeof(m));
}

int32_t multicast_v6(MOX_SOCKET s, int name, const uint8_t* group16, uint32_t interfaceIndex) {
    if (native(s) == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
    if (group16 == nullptr) return fail(MOX_WSAEFAULT);
    struct ipv6_mreq m;
    std::memset(&m, 0, sizeof(m));
    std::memcpy(&m.ipv6mr_multiaddr, group16, sizeof(m.ipv6mr_multiaddr));
    m.ipv6mr_interface = interfaceIndex;
    return set_opt(s, IPPROTO_IPV6, name, &m, sizeof(m));
}

}  // namespace

int32_t MOX_SetUnicastHops(MOX_SOCKET s, int32_t hops) { return set_byte_opt(s, IPPROTO_IP, IP_TTL, hops, true); }

int32_t MOX_SetUnicastHopsV6(MOX_SOCKET s, int32_t hops) {
    return set_byte_opt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, hops, true);
}

int32_t MOX_GetUnicastHops(MOX_SOCKET s, int32_t* outHops) { return get_int_opt(s, IPPROTO_IP, IP_TTL, outHops); }

int32_t MOX_GetUnicastHopsV6(MOX_SOCKET s, int32_t* outHops) {
    return get_int_opt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, outHops);
}

int32_t MOX_SetMulticastHops(MOX_SOCKET s, int32_t hops) {
    return set_byte_opt(s, IPPROTO_IP, IP_MULTICAST_TTL, hops, false);
}

int32_t MOX_SetMulticastHopsV6(MOX_SOCKET s, int32_t hops) {
    return set_byte_opt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops, true);
}

int32_t MOX_GetMulticastHops(MOX_SOCKET s, int32_t* outHops) {
    return get_int_opt(s, IPPROTO_IP, IP_MULTICAST_TTL, outHops);
}

int32_t MOX_GetMulticastHopsV6(MOX_SOCKET s, int32_t* outHops) {
    return get_int_opt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, outHops);
}

int32_t MOX_SetTos(MOX_SOCKET s, int32_t tos) { return set_byte_opt(s, IPPROTO_IP, IP_TOS, tos, false); }

int32_t MOX_GetTos(MOX_SOCKET s, int32_t* outTos) { return get_int_opt(s, IPPROTO_IP, IP_TOS, outTos); }

int32_t MOX_JoinMulticast(MOX_SOCKET s, uint32_t groupNetOrder, uint32_t interfaceNetOrder) {
    return multicast_v4(s, IP_ADD_MEMBERSHIP, groupNetOrder, interfaceNetOrder);
}

// Leaving a group the socket is not a member of is "address not available"
// on every platform of the runtime, also where the system says "invalid".
int32_t not_a_member(int32_t rc) {
    if (rc != MOX_OK && t_iLastSocketError == MOX_WSAEINVAL) t_iLastSocketError = MOX_WSAEADDRNOTAVAIL;
    return rc;
}

int32_t MOX_LeaveMulticast(MOX_SOCKET s, uint32_t groupNetOrder, uint32_t interfaceNetOrder) {
    return not_a_member(multicast_v4(s, IP_DROP_MEMBERSHIP, groupNetOrder, interfaceNetOrder));
}

int32_t MOX_JoinMulticastV6(MOX_SOCKET s, const uint8_t* group16, uint32_t interfaceIndex) {
    return multicast_v6(s, IPV6_JOIN_GROUP, group16, interfaceIndex);
}

int32_t MOX_LeaveMulticastV6(MOX_SOCKET s, const uint8_t* group16, uint32_t interfaceIndex) {
    return not_a_member(multicast_v6(s, IPV6_LEAVE_GROUP, group16, interfaceIndex));
}

int32_t MOX_SelectWithTimeLeft(MOX_FDSET_T* readSet, MOX_FDSET_T* writeSet, MOX_TIMEVAL_T* timeLeft) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    enum : int64_t { kUsPerSec = 1000000 };
    MOX_FDSET_T* sets[2] = {readSet, writeSet};
    fd_set waitSets[2];
    fd_set errorSet;  // a failed connect shows here, and counts as ready
    FD_ZERO(&waitSets[0]);
    FD_ZERO(&waitSets[1]);
    FD_ZERO(&errorSet);
    uint32_t count = 0;
    for (int k = 0; k < 2; ++k) {
        if (sets[k] == nullptr) continue;
        if (sets[k]->count > MOX_FD_SETSIZE) return fail(MOX_WSAEINVAL);
        for (uint32_t i = 0; i < sets[k]->count; ++i) {
            const SOCKET fd = native(sets[k]->sockets[i]);
            if (fd == INVALID_SOCKET) return fail(MOX_WSAENOTSOCK);
            FD_SET(fd, &waitSets[k]);
            FD_SET(fd, &errorSet);
            ++count;
        }
    }
    if (count == 0) return fail(MOX_WSAEINVAL);  // nothing to wait for

    const bool forever = timeLeft == nullptr;
    int64_t totalUs = 0;
    if (!forever) {
        if (timeLeft->sec < 0 || timeLeft->usec < 0) return fail(MOX_WSAEINVAL);
        totalUs = static_cast<int64_t>(timeLeft->sec) * kUsPerSec + timeLeft->usec;
    }
    const int64_t start = MOX_GetTickUs();
    fd_set ready[2];
    fd_set failed;
    int rc;
    for (;;) {
        ready[0] = waitSets[0];
        ready[1] = waitSets[1];
        failed = errorSet;
        struct timeval tv;
        struct timeval* ptv = nullptr;
        if (!forever) {
            int64_t leftUs = totalUs - (MOX_GetTickUs() - start);
            if (leftUs < 0) leftUs = 0;
            tv.tv_sec = static_cast<long>(leftUs / kUsPerSec);
            tv.tv_usec = static_cast<long>(leftUs % kUsPerSec);
            ptv = &tv;
        }
        rc = ::select(0, &ready[0], &ready[1], &failed, ptv);
        if (rc != 0) break;
        if (!forever && MOX_GetTickUs() - start >= totalUs) break;
    }
    if (!forever) {
        // What is left, never below zero: each field keeps its own range.
        int64_t leftUs = totalUs - (MOX_GetTickUs() - start);
        if (leftUs < 0) leftUs = 0;
        timeLeft->sec = static_cast<int32_t>(leftUs / kUsPerSec);
        timeLeft->usec = static_cast<int32_t>(leftUs % kUsPerSec);
    }
    if (rc == SOCKET_ERROR) return fail_last();
    if (rc == 0) {
        fail(MOX_WSAETIMEDOUT);
        if (readSet != nullptr) readSet->count = 0;
        if (writeSet != nullptr) writeSet->count = 0;
        return 0;
    }
    // Each set keeps only its ready sockets; an error counts as ready, so
    // that the next call reports it.
    int32_t total = 0;
    for (int k = 0; k < 2; ++k) {
        if (sets[k] == nullptr) continue;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < sets[k]->count; ++i) {
            const SOCKET fd = native(sets[k]->sockets[i]);
            if (FD_ISSET(fd, &ready[k]) || FD_ISSET(fd, &failed)) sets[k]->sockets[kept++] = sets[k]->sockets[i];
        }
        sets[k]->count = kept;
        total += static_cast<int32_t>(kept);
    }
    return total;
}
