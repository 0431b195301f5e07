// Sockets on POSIX descriptors. Every wait is poll() against one deadline
// fixed at the start of the call, sends never raise SIGPIPE, and failures
// leave the contract's socket error number for the calling thread.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "runtime/mox.h"
#include "runtime/posix/mox_sockaddr.h"

namespace {

thread_local int32_t t_iLastSocketError = 0;

int fd_of(MOX_SOCKET s) {
    return s == MOX_INVALID_SOCKET || s > static_cast<MOX_SOCKET>(INT_MAX) ? -1 : static_cast<int>(s);
}

void fail_errno() { t_iLastSocketError = mox_errno_to_wsa(errno); }

int32_t fail(int32_t wsa) {
    t_iLastSocketError = wsa;
    return MOX_ERROR;
}

enum EWaitResult { WAIT_READY, WAIT_TIMEOUT, WAIT_FAILED };

// Waits for `events` on fd until the deadline (forever when `forever`).
EWaitResult wait_fd(int fd, short events, bool forever, uint64_t deadline) {
    for (;;) {
        int timeout = -1;
        if (!forever) {
            const uint64_t now = MOX_GetTickMs();
            const uint64_t left = deadline > now ? deadline - now : 0;
            timeout = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        }
        struct pollfd p;
        p.fd = fd;
        p.events = events;
        p.revents = 0;
        const int rc = ::poll(&p, 1, timeout);
        if (rc > 0) {
            if ((p.revents & POLLNVAL) != 0) {
                errno = EBADF;
                return WAIT_FAILED;
            }
            return WAIT_READY;
        }
        if (rc < 0 && errno != EINTR) return WAIT_FAILED;
        if (rc == 0 && !forever && MOX_GetTickMs() >= deadline) return WAIT_TIMEOUT;
    }
}

bool time_left(bool forever, uint64_t deadline) { return forever || MOX_GetTickMs() < deadline; }

int32_t set_int_opt(MOX_SOCKET s, int level, int name, int value) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (::setsockopt(fd, level, name, &value, sizeof(value)) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return MOX_OK;
}

int32_t get_int_opt(MOX_SOCKET s, int level, int name, int32_t* out) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (out == nullptr) return fail(MOX_WSAEFAULT);
    int value = 0;
    socklen_t len = sizeof(value);
    if (::getsockopt(fd, level, name, &value, &len) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    // A few options answer in one byte on some kernels.
    *out = len == sizeof(unsigned char) ? static_cast<int32_t>(*reinterpret_cast<unsigned char*>(&value)) : value;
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
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    struct ip_mreq m;
    std::memset(&m, 0, sizeof(m));
    m.imr_multiaddr.s_addr = groupNetOrder;
    m.imr_interface.s_addr = interfaceNetOrder;
    if (::setsockopt(fd, IPPROTO_IP, name, &m, sizeof(m)) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return MOX_OK;
}

int32_t multicast_v6(MOX_SOCKET s, int name, const uint8_t* group16, uint32_t interfaceIndex) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (group16 == nullptr) return fail(MOX_WSAEFAULT);
    struct ipv6_mreq m;
    std::memset(&m, 0, sizeof(m));
    std::memcpy(&m.ipv6mr_multiaddr, group16, sizeof(m.ipv6mr_multiaddr));
    m.ipv6mr_interface = interfaceIndex;
    if (::setsockopt(fd, IPPROTO_IPV6, name, &m, sizeof(m)) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return MOX_OK;
}

}  // namespace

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
    case EINPROGRESS: return MOX_WSAEINPROGRESS;
    case EALREADY: return MOX_WSAEALREADY;
    case ENOTSOCK: return MOX_WSAENOTSOCK;
    case EMSGSIZE: return MOX_WSAEMSGSIZE;
    case EAFNOSUPPORT: return MOX_WSAEAFNOSUPPORT;
    case EADDRINUSE: return MOX_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return MOX_WSAEADDRNOTAVAIL;
    case ENETDOWN: return MOX_WSAENETDOWN;
    case ENETUNREACH: return MOX_WSAENETUNREACH;
    case ECONNABORTED: return MOX_WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return MOX_WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return MOX_WSAENOBUFS;
    case EISCONN: return MOX_WSAEISCONN;
    case ENOTCONN: return MOX_WSAENOTCONN;
    case ESHUTDOWN: return MOX_WSAESHUTDOWN;
    case ETIMEDOUT: return MOX_WSAETIMEDOUT;
    case ECONNREFUSED: return MOX_WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return MOX_WSAEHOSTUNREACH;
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
    const int fd = ::socket(pf, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        fail_errno();
        return MOX_INVALID_SOCKET;
    }
    return static_cast<MOX_SOCKET>(fd);
}

int32_t MOX_SocketClose(MOX_SOCKET s) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (::close(fd) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return MOX_OK;
}

int32_t MOX_SocketShutdown(MOX_SOCKET s) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (::shutdown(fd, SHUT_RDWR) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return MOX_OK;
}

int32_t MOX_SocketBind(MOX_SOCKET s, const MOX_ADDR_T* addr) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    struct sockaddr_storage ss;
    socklen_t len = 0;
    if (!mox_addr_to_sockaddr(addr, &ss, &len)) return fail(MOX_WSAEAFNOSUPPORT);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&ss), len) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return MOX_OK;
}

int32_t MOX_SocketListen(MOX_SOCKET s, int32_t backlog) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (::listen(fd, backlog) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return MOX_OK;
}

MOX_SOCKET MOX_AcceptWithTimeOut(MOX_SOCKET s, MOX_ADDR_T* outAddr, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const int fd = fd_of(s);
    if (fd < 0) {
        fail(MOX_WSAENOTSOCK);
        return MOX_INVALID_SOCKET;
    }
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    for (;;) {
        const EWaitResult w = wait_fd(fd, POLLIN, forever, deadline);
        if (w == WAIT_TIMEOUT) {
            fail(MOX_WSAETIMEDOUT);
            return MOX_INVALID_SOCKET;
        }
        if (w == WAIT_FAILED) {
            fail_errno();
            return MOX_INVALID_SOCKET;
        }
        struct sockaddr_storage ss;
        socklen_t len = sizeof(ss);
        const int c = ::accept4(fd, reinterpret_cast<struct sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) {
            // The connection may have gone between the wait and the accept.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            fail_errno();
            return MOX_INVALID_SOCKET;
        }
        const int flags = ::fcntl(c, F_GETFL);
        if (flags >= 0) ::fcntl(c, F_SETFL, flags & ~O_NONBLOCK);
        if (outAddr != nullptr) mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outAddr);
        return static_cast<MOX_SOCKET>(c);
    }
}

int32_t MOX_ConnectWithTimeOut(MOX_SOCKET s, const MOX_ADDR_T* addr, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    struct sockaddr_storage ss;
    socklen_t len = 0;
    if (!mox_addr_to_sockaddr(addr, &ss, &len)) return fail(MOX_WSAEAFNOSUPPORT);
    const struct sockaddr* sa = reinterpret_cast<const struct sockaddr*>(&ss);

    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        fail_errno();
        return MOX_ERROR;
    }
    if (!forever && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        fail_errno();
        return MOX_ERROR;
    }

    int32_t error = 0;
    if (::connect(fd, sa, len) != 0) {
        // An interrupted blocking connect goes on in the background, like a
        // non-blocking one.
        if (errno == EINPROGRESS || errno == EINTR) {
            const EWaitResult w = wait_fd(fd, POLLOUT, forever, deadline);
            if (w == WAIT_READY) {
                int soError = 0;
                socklen_t soLen = sizeof(soError);
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0)
                    error = mox_errno_to_wsa(errno);
                else
                    error = mox_errno_to_wsa(soError);
            } else if (w == WAIT_TIMEOUT) {
                error = MOX_WSAETIMEDOUT;
            } else {
                error = mox_errno_to_wsa(errno);
            }
        } else {
            error = mox_errno_to_wsa(errno);
        }
    }
    if (!forever) ::fcntl(fd, F_SETFL, flags);
    if (error != 0) return fail(error);
    return MOX_OK;
}

int32_t MOX_Sendn(MOX_SOCKET s, const void* buffer, int32_t n, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const int fd = fd_of(s);
    if (fd < 0) {
        fail(MOX_WSAENOTSOCK);
        return 0;
    }
    if (buffer == nullptr || n <= 0) return 0;
    const char* p = static_cast<const char*>(buffer);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    int32_t sent = 0;
    while (sent < n) {
        const EWaitResult w = wait_fd(fd, POLLOUT, forever, deadline);
        if (w == WAIT_TIMEOUT) {
            fail(MOX_WSAETIMEDOUT);
            break;
        }
        if (w == WAIT_FAILED) {
            fail_errno();
            break;
        }
        const ssize_t r = ::send(fd, p + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            fail_errno();
            break;
        }
        if (r == 0) break;
        sent += static_cast<int32_t>(r);
        if (sent < n && !time_left(forever, deadline)) {
            fail(MOX_WSAETIMEDOUT);
            break;
        }
    }
    return sent;
}

int32_t MOX_RecvWithTimeOut(MOX_SOCKET s, void* buffer, int32_t length, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || length <= 0) return fail(MOX_WSAEINVAL);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    for (;;) {
        const EWaitResult w = wait_fd(fd, POLLIN, forever, deadline);
        if (w == WAIT_TIMEOUT) return fail(MOX_WSAETIMEDOUT);
        if (w == WAIT_FAILED) {
            fail_errno();
            return MOX_ERROR;
        }
        const ssize_t r = ::recv(fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
        if (r > 0) return static_cast<int32_t>(r);
        if (r == 0) return fail(MOX_WSAEDISCON);
        if (errno != EAGAIN && errno != EINTR) {
            fail_errno();
            return MOX_ERROR;
        }
    }
}

int32_t MOX_Recvn(MOX_SOCKET s, void* buffer, int32_t n, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || n < 0) return fail(MOX_WSAEINVAL);
    char* p = static_cast<char*>(buffer);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    int32_t got = 0;
    while (got < n) {
        const EWaitResult w = wait_fd(fd, POLLIN, forever, deadline);
        if (w == WAIT_TIMEOUT) {
            fail(MOX_WSAETIMEDOUT);
            return got;
        }
        if (w == WAIT_FAILED) {
            fail_errno();
            return MOX_ERROR;
        }
        const ssize_t r = ::recv(fd, p + got, static_cast<size_t>(n - got), MSG_DONTWAIT);
        if (r == 0) return fail(MOX_WSAEDISCON);
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            fail_errno();
            return MOX_ERROR;
        }
        got += static_cast<int32_t>(r);
        if (got < n && !time_left(forever, deadline)) {
            fail(MOX_WSAETIMEDOUT);
            return got;
        }
    }
    return got;
}

int32_t MOX_SendTo(MOX_SOCKET s, const void* buffer, int32_t length, const MOX_ADDR_T* to) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || length < 0) return fail(MOX_WSAEINVAL);
    struct sockaddr_storage ss;
    socklen_t len = 0;
    if (!mox_addr_to_sockaddr(to, &ss, &len)) return fail(MOX_WSAEAFNOSUPPORT);
    const ssize_t r =
        ::sendto(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&ss), len);
    if (r < 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return static_cast<int32_t>(r);
}

int32_t MOX_RecvFrom(MOX_SOCKET s, void* buffer, int32_t length, MOX_ADDR_T* outFrom) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || length < 0) return fail(MOX_WSAEINVAL);
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    ssize_t r;
    do {
        r = ::recvfrom(fd, buffer, static_cast<size_t>(length), 0, reinterpret_cast<struct sockaddr*>(&ss), &len);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        fail_errno();
        return MOX_ERROR;
    }
    if (outFrom != nullptr) mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outFrom);
    return static_cast<int32_t>(r);
}

int32_t MOX_SetBuffSize(MOX_SOCKET s, int32_t receiveBytes, int32_t sendBytes) {
    int32_t rc = MOX_OK;
    if (receiveBytes != 0 && set_int_opt(s, SOL_SOCKET, SO_RCVBUF, receiveBytes) != MOX_OK) rc = MOX_ERROR;
    if (sendBytes != 0 && set_int_opt(s, SOL_SOCKET, SO_SNDBUF, sendBytes) != MOX_OK) rc = MOX_ERROR;
    return rc;
}

int32_t MOX_GetBuffSize(MOX_SOCKET s, int32_t* outSendBytes, int32_t* outReceiveBytes) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    int v = 0;
    socklen_t len = sizeof(v);
    if (outSendBytes != nullptr) {
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &v, &len) != 0) {
            fail_errno();
            return MOX_ERROR;
        }
        *outSendBytes = v;
    }
    if (outReceiveBytes != nullptr) {
        len = sizeof(v);
        if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &v, &len) != 0) {
            fail_errno();
            return MOX_ERROR;
        }
        *outReceiveBytes = v;
    }
    return MOX_OK;
}

int32_t MOX_SetNonBlocking(MOX_SOCKET s, int32_t on) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, on != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return MOX_OK;
}

int32_t MOX_SetReuseAddr(MOX_SOCKET s) { return set_int_opt(s, SOL_SOCKET, SO_REUSEADDR, 1); }

int32_t MOX_SetBroadcast(MOX_SOCKET s) { return set_int_opt(s, SOL_SOCKET, SO_BROADCAST, 1); }

int32_t MOX_SetNoDelay(MOX_SOCKET s) { return set_int_opt(s, IPPROTO_TCP, TCP_NODELAY, 1); }

int32_t MOX_SetSendRecvTimeOut(MOX_SOCKET s, uint32_t receiveMs, uint32_t sendMs) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    const uint32_t values[2] = {receiveMs, sendMs};
    const int names[2] = {SO_RCVTIMEO, SO_SNDTIMEO};
    for (int i = 0; i < 2; ++i) {
        if (values[i] == 0) continue;
        struct timeval tv;
        tv.tv_sec = static_cast<time_t>(values[i] / 1000u);
        tv.tv_usec = static_cast<suseconds_t>(values[i] % 1000u) * 1000;
        if (::setsockopt(fd, SOL_SOCKET, names[i], &tv, sizeof(tv)) != 0) {
            fail_errno();
            return MOX_ERROR;
        }
    }
    return MOX_OK;
}

int32_t MOX_SetLinger(MOX_SOCKET s, int32_t resetOnClose) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    struct linger lg;
    lg.l_onoff = resetOnClose != 0 ? 1 : 0;
    lg.l_linger = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) != 0) {
        fail_errno();
        return MOX_ERROR;
    }
    return MOX_OK;
}

int32_t MOX_GetSocketAddrs(MOX_SOCKET s, MOX_ADDR_T* outLocal, MOX_ADDR_T* outPeer) {
    const int fd = fd_of(s);
    if (fd < 0) return fail(MOX_WSAENOTSOCK);
    if (outLocal == nullptr && outPeer == nullptr) return fail(MOX_WSAEFAULT);
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (outLocal != nullptr) {
        if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) {
            fail_errno();
            return MOX_ERROR;
        }
        if (!mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outLocal))
            return fail(MOX_WSAEAFNOSUPPORT);
    }
    if (outPeer != nullptr) {
        len = sizeof(ss);
        if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) {
            fail_errno();
            return MOX_ERROR;
        }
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

int32_t MOX_LeaveMulticast(MOX_SOCKET s, uint32_t groupNetOrder, uint32_t interfaceNetOrder) {
    return multicast_v4(s, IP_DROP_MEMBERSHIP, groupNetOrder, interfaceNetOrder);
}

int32_t MOX_JoinMulticastV6(MOX_SOCKET s, const uint8_t* group16, uint32_t interfaceIndex) {
    return multicast_v6(s, IPV6_JOIN_GROUP, group16, interfaceIndex);
}

int32_t MOX_LeaveMulticastV6(MOX_SOCKET s, const uint8_t* group16, uint32_t interfaceIndex) {
    return multicast_v6(s, IPV6_LEAVE_GROUP, group16, interfaceIndex);
}

int32_t MOX_SelectWithTimeLeft(MOX_FDSET_T* readSet, MOX_FDSET_T* writeSet, MOX_TIMEVAL_T* timeLeft) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    enum : int64_t { kUsPerSec = 1000000, kUsPerMs = 1000 };
    MOX_FDSET_T* sets[2] = {readSet, writeSet};
    const short events[2] = {POLLIN, POLLOUT};
    struct pollfd fds[2 * MOX_FD_SETSIZE];
    nfds_t count = 0;
    for (int k = 0; k < 2; ++k) {
        if (sets[k] == nullptr) continue;
        if (sets[k]->count > MOX_FD_SETSIZE) return fail(MOX_WSAEINVAL);
        for (uint32_t i = 0; i < sets[k]->count; ++i) {
            const int fd = fd_of(sets[k]->sockets[i]);
            if (fd < 0) return fail(MOX_WSAENOTSOCK);
            nfds_t j = 0;
            while (j < count && fds[j].fd != fd)
                ++j;
            if (j == count) {
                fds[count].fd = fd;
                fds[count].events = 0;
                fds[count].revents = 0;
                ++count;
            }
            fds[j].events = static_cast<short>(fds[j].events | events[k]);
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
    int rc;
    for (;;) {
        int timeout = -1;
        if (!forever) {
            const int64_t leftUs = totalUs - (MOX_GetTickUs() - start);
            const int64_t leftMs = leftUs <= 0 ? 0 : (leftUs + kUsPerMs - 1) / kUsPerMs;
            timeout = leftMs > INT_MAX ? INT_MAX : static_cast<int>(leftMs);
        }
        rc = ::poll(fds, count, timeout);
        if (rc > 0 || (rc < 0 && errno != EINTR)) break;
        if (rc == 0 && !forever && MOX_GetTickUs() - start >= totalUs) break;
    }
    if (!forever) {
        // What is left, never below zero: each field keeps its own range.
        int64_t leftUs = totalUs - (MOX_GetTickUs() - start);
        if (leftUs < 0) leftUs = 0;
        timeLeft->sec = static_cast<int32_t>(leftUs / kUsPerSec);
        timeLeft->usec = static_cast<int32_t>(leftUs % kUsPerSec);
    }
    if (rc < 0) {
        fail_errno();
        return MOX_ERROR;
    }
    for (nfds_t j = 0; j < count; ++j)
        if ((fds[j].revents & POLLNVAL) != 0) return fail(MOX_WSAENOTSOCK);
    if (rc == 0) {
        fail(MOX_WSAETIMEDOUT);
        if (readSet != nullptr) readSet->count = 0;
        if (writeSet != nullptr) writeSet->count = 0;
        return 0;
    }
    // Each set keeps only its ready sockets; an error or a hang-up counts as
    // ready, so that the next call reports it.
    const short ready[2] = {static_cast<short>(POLLIN | POLLHUP | POLLERR),
                            static_cast<short>(POLLOUT | POLLERR | POLLHUP)};
    int32_t total = 0;
    for (int k = 0; k < 2; ++k) {
        if (sets[k] == nullptr) continue;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < sets[k]->count; ++i) {
            const int fd = fd_of(sets[k]->sockets[i]);
            nfds_t j = 0;
            while (fds[j].fd != fd)
                ++j;
            if ((fds[j].revents & ready[k]) != 0) sets[k]->sockets[kept++] = sets[k]->sockets[i];
        }
        sets[k]->count = kept;
        total += static_cast<int32_t>(kept);
    }
    return total;
}
