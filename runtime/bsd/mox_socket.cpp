// Sockets over the BSD socket calls. Every wait runs against one deadline
// fixed at the start of the call, and failures leave the contract's socket
// error number for the calling thread. Where the platforms part (waiting,
// blocking mode, the form of a new socket) the backend's helpers decide.
#include <climits>
#include <cstring>

#include "runtime/bsd/mox_bsd.h"

namespace {

// Each thread has its own number, so a failure in one thread cannot replace the error another is
// about to read. Several calls here do not clear it on success, so it is meaningful only after a
// call has reported a failure or a short result.
thread_local int32_t t_iLastSocketError = 0;

// Both short forms return MOX_ERROR, so a failing path can record its error and leave in one
// statement.
int32_t fail(int32_t wsa) { return mox_sock_fail(wsa); }

int32_t fail_last() { return mox_sock_fail_last(); }

// The deadline itself counts as over: with a deadline of 5000, tick 4999 still has time and tick
// 5000 has none.
bool time_left(bool forever, uint64_t deadline) { return forever || MOX_GetTickMs() < deadline; }

// The error after which a socket call is simply made again.
bool try_again(int32_t err) { return err == MOX_WSAEWOULDBLOCK || err == MOX_WSAEINTR; }

// All option setters in this file end here, so the handle check and the error recording are done
// in one place.
int32_t set_opt(MOX_SOCKET s, int level, int name, const void* value, mox_socklen_t length) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (::setsockopt(fd, level, name, static_cast<const char*>(value), length) != 0) return fail_last();
    return MOX_OK;
}

int32_t set_int_opt(MOX_SOCKET s, int level, int name, int value) {
    return set_opt(s, level, name, &value, sizeof(value));
}

// The output is written only on success. A bad handle is reported ahead of a null output.
int32_t get_int_opt(MOX_SOCKET s, int level, int name, int32_t* out) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (out == nullptr) return fail(MOX_WSAEFAULT);
    int value = 0;
    // getsockopt changes len to the number of bytes it wrote, which is how a one-byte answer is
    // recognised below. Reading that byte through the address of value works in either byte order.
    mox_socklen_t len = sizeof(value);
    if (::getsockopt(fd, level, name, reinterpret_cast<char*>(&value), &len) != 0) return fail_last();
    // A few options answer in one byte on some systems.
    *out = len == static_cast<mox_socklen_t>(sizeof(unsigned char))
               ? static_cast<int32_t>(*reinterpret_cast<unsigned char*>(&value))
               : value;
    return MOX_OK;
}

// A hop count or type-of-service byte: 0..255 (-1 for the system default
// where the option has one).
int32_t set_byte_opt(MOX_SOCKET s, int level, int name, int32_t value, bool defaultAllowed) {
    enum { kByteMax = 255 };
    // 255 passes and 256 is refused; -1 passes only with defaultAllowed, and -2 is refused either
    // way. The kernel is not asked for a value outside the range.
    if (value > kByteMax || value < (defaultAllowed ? -1 : 0)) return fail(MOX_WSAEINVAL);
    return set_int_opt(s, level, name, value);
}

// Group and interface go into the request unchanged, so both must already be in network byte
// order. An interface of 0 is INADDR_ANY and leaves the choice to the system.
int32_t multicast_v4(MOX_SOCKET s, int name, uint32_t groupNetOrder, uint32_t interfaceNetOrder) {
    struct ip_mreq m;
    std::memset(&m, 0, sizeof(m));
    m.imr_multiaddr.s_addr = groupNetOrder;
    m.imr_interface.s_addr = interfaceNetOrder;
    return set_opt(s, IPPROTO_IP, name, &m, sizeof(m));
}

int32_t multicast_v6(MOX_SOCKET s, int name, const uint8_t* group16, uint32_t interfaceIndex) {
    // Checked here although set_opt checks again, so that a bad handle is reported before a null
    // group.
    if (mox_sock_native(s) == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (group16 == nullptr) return fail(MOX_WSAEFAULT);
    struct ipv6_mreq m;
    std::memset(&m, 0, sizeof(m));
    std::memcpy(&m.ipv6mr_multiaddr, group16, sizeof(m.ipv6mr_multiaddr));
    m.ipv6mr_interface = interfaceIndex;
    return set_opt(s, IPPROTO_IPV6, name, &m, sizeof(m));
}

// Passes the error recorded by a failed leave through the backend's translation and hands the
// result code on unchanged. It must run directly after the failing call, while the recorded number
// is still that call's.
int32_t not_a_member(int32_t rc) {
    if (rc != MOX_OK) t_iLastSocketError = mox_sock_leave_error(t_iLastSocketError);
    return rc;
}

}  // namespace

int32_t mox_sock_fail(int32_t err) {
    t_iLastSocketError = err;
    return MOX_ERROR;
}

int32_t mox_sock_fail_last() { return mox_sock_fail(mox_sock_last_error()); }

// Loops over single waits and works out the remaining time afresh on each pass, so interruptions
// and early wake-ups do not lengthen the whole wait. It records no error; the caller decides what
// a time-out or failure means.
EMoxWaitResult mox_sock_wait(MOX_NATIVE_SOCKET s, EMoxWaitFor what, bool forever, uint64_t deadline) {
    for (;;) {
        int timeout = -1;
        if (!forever) {
            const uint64_t now = MOX_GetTickMs();
            // A passed deadline gives 0, since the unsigned subtraction would otherwise wrap to a
            // huge wait. The socket is still polled once, so a time-out of 0 ms finds a socket
            // that is already ready.
            const uint64_t left = deadline > now ? deadline - now : 0;
            // The backend takes an int, so a longer wait is cut to INT_MAX milliseconds, about
            // 24.8 days, and the loop goes on with the rest.
            timeout = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        }
        switch (mox_sock_wait_once(s, what, timeout)) {
        case MOX_WAIT_ONCE_READY: return MOX_SOCK_READY;
        case MOX_WAIT_ONCE_FAILED: return MOX_SOCK_FAILED;
        case MOX_WAIT_ONCE_INTERRUPTED: break;
        case MOX_WAIT_ONCE_IDLE:
            // An idle wait may have been only a cut slice or have ended slightly early, so the
            // clock decides whether this is a time-out.
            if (!forever && MOX_GetTickMs() >= deadline) return MOX_SOCK_TIMED_OUT;
            break;
        }
    }
}

EMoxWaitResult mox_sock_wait_or_fail(MOX_NATIVE_SOCKET s, EMoxWaitFor what, bool forever, uint64_t deadline) {
    const EMoxWaitResult w = mox_sock_wait(s, what, forever, deadline);
    if (w == MOX_SOCK_TIMED_OUT) fail(MOX_WSAETIMEDOUT);
    if (w == MOX_SOCK_FAILED) fail_last();
    return w;
}

int32_t MOX_GetLastSocketError() { return t_iLastSocketError; }

void MOX_SetLastSocketError(int32_t error) { t_iLastSocketError = error; }

int32_t MOX_SocketClose(MOX_SOCKET s) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (mox_sock_close(fd) != 0) return fail_last();
    return MOX_OK;
}

// Ends both directions but keeps the handle, which must still be closed with MOX_SocketClose.
int32_t MOX_SocketShutdown(MOX_SOCKET s) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (::shutdown(fd, MOX_SHUT_BOTH) != 0) return fail_last();
    return MOX_OK;
}

// A null address or one of an unknown family fails in the conversion and is reported as
// MOX_WSAEAFNOSUPPORT before bind is reached.
int32_t MOX_SocketBind(MOX_SOCKET s, const MOX_ADDR_T* addr) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    struct sockaddr_storage ss;
    mox_socklen_t len = 0;
    if (!mox_addr_to_sockaddr(addr, &ss, &len)) return fail(MOX_WSAEAFNOSUPPORT);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&ss), len) != 0) return fail_last();
    return MOX_OK;
}

int32_t MOX_SocketListen(MOX_SOCKET s, int32_t backlog) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (::listen(fd, backlog) != 0) return fail_last();
    return MOX_OK;
}

// Waits until the listening socket is readable, then takes one connection. The new socket belongs
// to the caller; every failure gives MOX_INVALID_SOCKET with the error recorded.
MOX_SOCKET MOX_AcceptWithTimeOut(MOX_SOCKET s, MOX_ADDR_T* outAddr, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) {
        fail(MOX_WSAENOTSOCK);
        return MOX_INVALID_SOCKET;
    }
    const bool forever = ms == MOX_INFINITE;
    // For MOX_INFINITE the sum is still computed, but the wait ignores it because forever is set.
    const uint64_t deadline = MOX_GetTickMs() + ms;
    for (;;) {
        if (mox_sock_wait_or_fail(fd, MOX_WAIT_READ, forever, deadline) != MOX_SOCK_READY) return MOX_INVALID_SOCKET;
        struct sockaddr_storage ss;
        mox_socklen_t len = sizeof(ss);
        const MOX_NATIVE_SOCKET c = mox_sock_accept(fd, &ss, &len);
        if (c == kMoxNoSocket) {
            // The connection may have gone between the wait and the accept.
            const int32_t err = mox_sock_last_error();
            // Going back to the wait keeps the old deadline, so connections that vanish again and
            // again cannot extend the call.
            if (try_again(err) || err == kMoxAcceptGone) continue;
            fail(err);
            return MOX_INVALID_SOCKET;
        }
        // The conversion result is not checked: with a family it does not know, the caller gets a
        // zeroed address and still gets the connection.
        if (outAddr != nullptr) mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outAddr);
        return static_cast<MOX_SOCKET>(c);
    }
}

// Starts the connect in the mode set up by the backend, waits for its end if it is pending, then
// restores the mode. The socket is not closed on failure; it remains the caller's.
int32_t MOX_ConnectWithTimeOut(MOX_SOCKET s, const MOX_ADDR_T* addr, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    struct sockaddr_storage ss;
    mox_socklen_t len = 0;
    if (!mox_addr_to_sockaddr(addr, &ss, &len)) return fail(MOX_WSAEAFNOSUPPORT);

    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    int saved = 0;
    const int32_t prepared = mox_sock_connect_prepare(fd, forever, &saved);
    // Nothing has to be restored here. From this point on, every path must reach
    // mox_sock_connect_finish, which is why errors are gathered in a variable instead of being
    // returned at once.
    if (prepared != 0) return fail(prepared);

    int32_t error = 0;
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&ss), len) != 0) {
        error = mox_sock_last_error();
        if (mox_sock_connect_pending(error)) {
            // The plain wait is used because the error is recorded only once, after the mode has
            // been restored.
            const EMoxWaitResult w = mox_sock_wait(fd, MOX_WAIT_CONNECT, forever, deadline);
            if (w == MOX_SOCK_READY) {
                // Ready means only that the attempt has ended. SO_ERROR tells whether it
                // succeeded, and reading it also clears the pending error on the socket.
                int soError = 0;
                mox_socklen_t soLen = sizeof(soError);
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLen) != 0)
                    error = mox_sock_last_error();
                else
                    error = mox_sock_error_number(soError);
            } else if (w == MOX_SOCK_TIMED_OUT) {
                error = MOX_WSAETIMEDOUT;
            } else {
                error = mox_sock_last_error();
            }
        }
    }
    // Switching back must not hide the error found.
    mox_sock_connect_finish(fd, forever, saved);
    if (error != 0) return fail(error);
    return MOX_OK;
}

// Sends until all n bytes are taken, the time is over or an error occurs. It returns the count
// sent and not MOX_ERROR, even for a bad handle, so the caller must compare the result with n and
// read the last socket error when it is short.
int32_t MOX_Sendn(MOX_SOCKET s, const void* buffer, int32_t n, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) {
        fail(MOX_WSAENOTSOCK);
        return 0;
    }
    // Nothing to send gives 0 with the last error still 0, which sets it apart from a failure.
    if (buffer == nullptr || n <= 0) return 0;
    const char* p = static_cast<const char*>(buffer);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    int32_t sent = 0;
    while (sent < n) {
        if (mox_sock_wait_or_fail(fd, MOX_WAIT_WRITE, forever, deadline) != MOX_SOCK_READY) break;
        const int32_t r = mox_sock_send(fd, p + sent, n - sent);
        if (r < 0) {
            const int32_t err = mox_sock_last_error();
            if (try_again(err)) continue;
            fail(err);
            break;
        }
        // Leaving here records no error, so a short count can come with a last error of 0.
        if (r == 0) break;
        sent += r;
        // An expired wait still polls once, so without this check a peer that keeps reading could
        // carry the loop past its deadline. With n = 1000 and 400 bytes sent when time runs out,
        // the result is 400 with MOX_WSAETIMEDOUT; a send completed late still counts as complete.
        if (sent < n && !time_left(forever, deadline)) {
            fail(MOX_WSAETIMEDOUT);
            break;
        }
    }
    return sent;
}

// Returns as soon as some bytes arrive, so a positive result may be less than length. Use
// MOX_Recvn for an exact count.
int32_t MOX_RecvWithTimeOut(MOX_SOCKET s, void* buffer, int32_t length, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || length <= 0) return fail(MOX_WSAEINVAL);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    for (;;) {
        if (mox_sock_wait_or_fail(fd, MOX_WAIT_READ, forever, deadline) != MOX_SOCK_READY) return MOX_ERROR;
        const int32_t r = mox_sock_recv(fd, static_cast<char*>(buffer), length);
        if (r > 0) return r;
        // A receive of 0 bytes means the peer has closed its side. It is turned into an error, so
        // this function does not return 0.
        if (r == 0) return fail(MOX_WSAEDISCON);
        const int32_t err = mox_sock_last_error();
        // A wake-up without data goes back to the wait under the same deadline.
        if (!try_again(err)) return fail(err);
    }
}

// Collects exactly n bytes unless something ends it early. A time-out returns the bytes received
// so far, while a close or failure returns MOX_ERROR and drops the count: with n = 8 and 5 bytes
// received, a time-out gives 5 but a close gives MOX_ERROR. With n = 0 it returns 0 without
// waiting.
int32_t MOX_Recvn(MOX_SOCKET s, void* buffer, int32_t n, uint32_t ms) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || n < 0) return fail(MOX_WSAEINVAL);
    char* p = static_cast<char*>(buffer);
    const bool forever = ms == MOX_INFINITE;
    const uint64_t deadline = MOX_GetTickMs() + ms;
    int32_t got = 0;
    while (got < n) {
        const EMoxWaitResult w = mox_sock_wait_or_fail(fd, MOX_WAIT_READ, forever, deadline);
        if (w == MOX_SOCK_TIMED_OUT) return got;
        if (w == MOX_SOCK_FAILED) return MOX_ERROR;
        const int32_t r = mox_sock_recv(fd, p + got, n - got);
        if (r == 0) return fail(MOX_WSAEDISCON);
        if (r < 0) {
            const int32_t err = mox_sock_last_error();
            if (try_again(err)) continue;
            return fail(err);
        }
        got += r;
        // As in MOX_Sendn, the deadline is checked after each part, so a steady trickle of data
        // cannot keep the call alive beyond its time.
        if (got < n && !time_left(forever, deadline)) {
            fail(MOX_WSAETIMEDOUT);
            return got;
        }
    }
    return got;
}

// There is no time-out here; whether the call blocks depends on the socket's own mode. A length of
// 0 is allowed, since an empty datagram is valid.
int32_t MOX_SendTo(MOX_SOCKET s, const void* buffer, int32_t length, const MOX_ADDR_T* to) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || length < 0) return fail(MOX_WSAEINVAL);
    struct sockaddr_storage ss;
    mox_socklen_t len = 0;
    if (!mox_addr_to_sockaddr(to, &ss, &len)) return fail(MOX_WSAEAFNOSUPPORT);
    return mox_sock_sendto(fd, static_cast<const char*>(buffer), length, reinterpret_cast<struct sockaddr*>(&ss), len);
}

int32_t MOX_RecvFrom(MOX_SOCKET s, void* buffer, int32_t length, MOX_ADDR_T* outFrom) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (buffer == nullptr || length < 0) return fail(MOX_WSAEINVAL);
    struct sockaddr_storage ss;
    mox_socklen_t len = sizeof(ss);
    const int32_t r = mox_sock_recvfrom(fd, static_cast<char*>(buffer), length, &ss, &len);
    // mox_sock_recvfrom has already recorded the error. A result of 0 is an empty datagram, not a
    // closed connection as in MOX_RecvWithTimeOut.
    if (r < 0) return MOX_ERROR;
    if (outFrom != nullptr) mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outFrom);
    return r;
}

// A size of 0 leaves that buffer as it is. The send size is tried even when the receive size
// failed, so MOX_ERROR does not mean that nothing changed.
int32_t MOX_SetBuffSize(MOX_SOCKET s, int32_t receiveBytes, int32_t sendBytes) {
    int32_t rc = MOX_OK;
    if (receiveBytes != 0 && set_int_opt(s, SOL_SOCKET, SO_RCVBUF, receiveBytes) != MOX_OK) rc = MOX_ERROR;
    if (sendBytes != 0 && set_int_opt(s, SOL_SOCKET, SO_SNDBUF, sendBytes) != MOX_OK) rc = MOX_ERROR;
    return rc;
}

// The send size comes first here, the reverse of MOX_SetBuffSize. The values are those the kernel
// reports, which can differ from what was set; Linux, for one, reports double the requested size.
int32_t MOX_GetBuffSize(MOX_SOCKET s, int32_t* outSendBytes, int32_t* outReceiveBytes) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    int v = 0;
    mox_socklen_t len = sizeof(v);
    if (outSendBytes != nullptr) {
        if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&v), &len) != 0) return fail_last();
        *outSendBytes = v;
    }
    if (outReceiveBytes != nullptr) {
        // getsockopt may have changed the length, so it is set again before the second query.
        len = sizeof(v);
        if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&v), &len) != 0) return fail_last();
        *outReceiveBytes = v;
    }
    return MOX_OK;
}

int32_t MOX_SetNonBlocking(MOX_SOCKET s, int32_t on) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (!mox_sock_set_nonblocking(fd, on != 0)) return fail_last();
    return MOX_OK;
}

int32_t MOX_SetReuseAddr(MOX_SOCKET s) { return set_int_opt(s, SOL_SOCKET, SO_REUSEADDR, 1); }

int32_t MOX_SetBroadcast(MOX_SOCKET s) { return set_int_opt(s, SOL_SOCKET, SO_BROADCAST, 1); }

// Turns off Nagle's algorithm, so small writes go out at once instead of being held back to be
// joined.
int32_t MOX_SetNoDelay(MOX_SOCKET s) { return set_int_opt(s, IPPROTO_TCP, TCP_NODELAY, 1); }

int32_t MOX_SetSendRecvTimeOut(MOX_SOCKET s, uint32_t receiveMs, uint32_t sendMs) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    const uint32_t values[2] = {receiveMs, sendMs};
    const int names[2] = {SO_RCVTIMEO, SO_SNDTIMEO};
    for (int i = 0; i < 2; ++i) {
        // 0 means unchanged, so this call cannot remove a time-out that was set earlier.
        if (values[i] == 0) continue;
        if (!mox_sock_set_timeout_option(fd, names[i], values[i])) return fail_last();
    }
    mox_sock_note_timeouts(fd, receiveMs, sendMs);
    return MOX_OK;
}

int32_t MOX_SetLinger(MOX_SOCKET s, int32_t resetOnClose) {
    struct linger lg;
    // Linger switched on with a time of 0 makes the close drop unsent data and reset a TCP
    // connection. With resetOnClose 0 the normal close applies.
    lg.l_onoff = resetOnClose != 0 ? 1 : 0;
    lg.l_linger = 0;
    return set_opt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

// Either output may be null, but not both. The local address is written first, so it may already
// be filled in when the peer lookup fails, as it does on a socket that is not connected.
int32_t MOX_GetSocketAddrs(MOX_SOCKET s, MOX_ADDR_T* outLocal, MOX_ADDR_T* outPeer) {
    const MOX_NATIVE_SOCKET fd = mox_sock_native(s);
    if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
    if (outLocal == nullptr && outPeer == nullptr) return fail(MOX_WSAEFAULT);
    struct sockaddr_storage ss;
    mox_socklen_t len = sizeof(ss);
    if (outLocal != nullptr) {
        if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) return fail_last();
        if (!mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&ss), len, outLocal))
            return fail(MOX_WSAEAFNOSUPPORT);
    }
    if (outPeer != nullptr) {
        // getsockname has reduced the length to the size of the local address; the peer query
        // needs the full room again.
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

int32_t MOX_SetUnicastHops(MOX_SOCKET s, int32_t hops) { return set_byte_opt(s, IPPROTO_IP, IP_TTL, hops, true); }

int32_t MOX_SetUnicastHopsV6(MOX_SOCKET s, int32_t hops) {
    return set_byte_opt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, hops, true);
}

int32_t MOX_GetUnicastHops(MOX_SOCKET s, int32_t* outHops) { return get_int_opt(s, IPPROTO_IP, IP_TTL, outHops); }

int32_t MOX_GetUnicastHopsV6(MOX_SOCKET s, int32_t* outHops) {
    return get_int_opt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, outHops);
}

// Unlike the unicast setters and the IPv6 multicast one, this refuses -1: the range is 0 to 255.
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

// Group and interface should match the values used to join, since together they name the
// membership to drop.
int32_t MOX_LeaveMulticast(MOX_SOCKET s, uint32_t groupNetOrder, uint32_t interfaceNetOrder) {
    return not_a_member(multicast_v4(s, IP_DROP_MEMBERSHIP, groupNetOrder, interfaceNetOrder));
}

// group16 must point to the 16 bytes of an IPv6 address. An interface index of 0 lets the system
// choose.
int32_t MOX_JoinMulticastV6(MOX_SOCKET s, const uint8_t* group16, uint32_t interfaceIndex) {
    return multicast_v6(s, IPV6_JOIN_GROUP, group16, interfaceIndex);
}

int32_t MOX_LeaveMulticastV6(MOX_SOCKET s, const uint8_t* group16, uint32_t interfaceIndex) {
    return not_a_member(multicast_v6(s, IPV6_LEAVE_GROUP, group16, interfaceIndex));
}

// Waits on up to two sets and then cuts each down to its ready sockets, so a caller that loops
// must fill the sets again before every call. Returns the number of ready entries, 0 on a
// time-out, or MOX_ERROR. The time left is written back, so one budget can be spread over several
// calls.
int32_t MOX_SelectWithTimeLeft(MOX_FDSET_T* readSet, MOX_FDSET_T* writeSet, MOX_TIMEVAL_T* timeLeft) {
    t_iLastSocketError = 0;  // a short result is explained by this call alone
    enum : int64_t { kUsPerSec = 1000000 };
    // Index 0 is reading and index 1 is writing; the same index goes to Add and Ready.
    MOX_FDSET_T* sets[2] = {readSet, writeSet};
    CMoxSelectSet wait;
    for (int k = 0; k < 2; ++k) {
        if (sets[k] == nullptr) continue;
        // Checked before the loop, because a larger count would read past the socket array.
        if (sets[k]->count > MOX_FD_SETSIZE) return fail(MOX_WSAEINVAL);
        for (uint32_t i = 0; i < sets[k]->count; ++i) {
            const MOX_NATIVE_SOCKET fd = mox_sock_native(sets[k]->sockets[i]);
            // One bad handle fails the whole call before any wait, with both sets and the time
            // left unchanged.
            if (fd == kMoxNoSocket) return fail(MOX_WSAENOTSOCK);
            wait.Add(k, fd);
        }
    }
    if (wait.Empty()) return fail(MOX_WSAEINVAL);  // nothing to wait for

    const bool forever = timeLeft == nullptr;
    int64_t totalUs = 0;
    if (!forever) {
        if (timeLeft->sec < 0 || timeLeft->usec < 0) return fail(MOX_WSAEINVAL);
        // Computed in 64 bits: 3000 seconds are already 3000000000 microseconds, more than an
        // int32_t holds.
        totalUs = static_cast<int64_t>(timeLeft->sec) * kUsPerSec + timeLeft->usec;
    }
    const int64_t start = MOX_GetTickUs();
    EMoxWaitOnce rc;
    for (;;) {
        int64_t leftUs = -1;
        if (!forever) {
            // Taken from the fixed start each time, so an interrupted wait continues with the
            // remainder and does not begin again. An endless wait passes -1.
            leftUs = totalUs - (MOX_GetTickUs() - start);
            if (leftUs < 0) leftUs = 0;
        }
        rc = wait.Wait(leftUs);
        if (rc == MOX_WAIT_ONCE_READY || rc == MOX_WAIT_ONCE_FAILED) break;
        // An idle return before the full time has passed goes round again, and so does an
        // interruption.
        if (rc == MOX_WAIT_ONCE_IDLE && !forever && MOX_GetTickUs() - start >= totalUs) break;
    }
    if (!forever) {
        // What is left, never below zero: each field keeps its own range.
        int64_t leftUs = totalUs - (MOX_GetTickUs() - start);
        if (leftUs < 0) leftUs = 0;
        // 1250000 microseconds left become 1 second and 250000 microseconds. This is written back
        // on failure and time-out too.
        timeLeft->sec = static_cast<int32_t>(leftUs / kUsPerSec);
        timeLeft->usec = static_cast<int32_t>(leftUs % kUsPerSec);
    }
    if (rc == MOX_WAIT_ONCE_FAILED) return fail_last();
    // The wait can end because a socket in it is not valid. That is reported as an error before
    // any filtering, so the sets still hold what the caller put in.
    const int32_t invalid = wait.Invalid();
    if (invalid != 0) return fail(invalid);
    if (rc == MOX_WAIT_ONCE_IDLE) {
        fail(MOX_WSAETIMEDOUT);
        // The sets are emptied so that a caller who tests them without looking at the result finds
        // no socket ready.
        if (readSet != nullptr) readSet->count = 0;
        if (writeSet != nullptr) writeSet->count = 0;
        return 0;
    }
    // Each set keeps only its ready sockets; an error or a hang-up counts as
    // ready, so that the next call reports it.
    int32_t total = 0;
    for (int k = 0; k < 2; ++k) {
        if (sets[k] == nullptr) continue;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < sets[k]->count; ++i) {
            // Packs the ready sockets to the front in their old order. kept is at most i, so an
            // entry is not overwritten before it has been read: of three sockets with the first
            // and third ready, the third moves to index 1 and the count becomes 2.
            if (wait.Ready(k, mox_sock_native(sets[k]->sockets[i]))) sets[k]->sockets[kept++] = sets[k]->sockets[i];
        }
        sets[k]->count = kept;
        // A socket that is ready in both sets counts twice.
        total += static_cast<int32_t>(kept);
    }
    return total;
}
