// The POSIX side of the runtime's sockets: descriptors that are blocking
// unless the caller asks otherwise, waits by poll(), sends that never raise
// SIGPIPE. The calls themselves are the shared ones (runtime/bsd).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "runtime/bsd/mox_bsd.h"

namespace {

// Backs the shared socket code with POSIX calls on plain int descriptors and turns errno into the
// contract's MOX_WSA numbers; an errno without a case becomes MOX_WSAEUNKNOWN. Stream sends and
// receives return at once, so the waiting is done separately through poll(). A connect with a
// limit is bracketed by a prepare and a finish call that share the saved descriptor flags.
// CMoxSelectSet serves one select call: sockets are added first, then waited on, then queried with
// Invalid and Ready. Helpers that return a raw result leave the cause in errno, which has to be
// read before another call changes it.
int32_t errno_to_wsa(int err) {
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
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a case of its own would not compile
    // there.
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
    // With MSG_NOSIGNAL a send on a broken connection yields EPIPE instead of a signal; callers
    // see it as a reset.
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

}  // namespace

int32_t mox_sock_error_number(int platformError) { return errno_to_wsa(platformError); }

int32_t mox_sock_last_error() { return errno_to_wsa(errno); }

MOX_NATIVE_SOCKET mox_sock_native(MOX_SOCKET s) {
    // Values above INT_MAX are no descriptor, and narrowing them could hit an unrelated one, so
    // they map to kMoxNoSocket.
    return s == MOX_INVALID_SOCKET || s > static_cast<MOX_SOCKET>(INT_MAX) ? kMoxNoSocket : static_cast<int>(s);
}

EMoxWaitOnce mox_sock_wait_once(MOX_NATIVE_SOCKET s, EMoxWaitFor what, int timeoutMs) {
    struct pollfd p;
    p.fd = s;
    p.events = what == MOX_WAIT_READ ? POLLIN : POLLOUT;
    p.revents = 0;
    const int rc = ::poll(&p, 1, timeoutMs);
    if (rc > 0) {
        // POLLERR and POLLHUP count as ready: the following socket call then reports the actual
        // error. Only POLLNVAL, a descriptor that is not open, fails here, and since poll() itself
        // succeeded errno has to be set by hand.
        if ((p.revents & POLLNVAL) != 0) {
            errno = EBADF;
            return MOX_WAIT_ONCE_FAILED;
        }
        return MOX_WAIT_ONCE_READY;
    }
    if (rc < 0) return errno == EINTR ? MOX_WAIT_ONCE_INTERRUPTED : MOX_WAIT_ONCE_FAILED;
    return MOX_WAIT_ONCE_IDLE;
}

int32_t mox_sock_connect_prepare(MOX_NATIVE_SOCKET s, bool forever, int* saved) {
    // Without a limit the connect simply blocks.
    *saved = ::fcntl(s, F_GETFL);
    if (*saved < 0) return mox_sock_last_error();
    // O_NONBLOCK is added to the flags in *saved, which keep the old state for
    // mox_sock_connect_finish.
    if (!forever && ::fcntl(s, F_SETFL, *saved | O_NONBLOCK) != 0) return mox_sock_last_error();
    return 0;
}

void mox_sock_connect_finish(MOX_NATIVE_SOCKET s, bool forever, int saved) {
    // Restoring the saved flags, rather than clearing O_NONBLOCK, keeps a socket non-blocking if
    // its owner had made it so. With forever set nothing was changed.
    if (!forever) ::fcntl(s, F_SETFL, saved);
}

int mox_sock_close(MOX_NATIVE_SOCKET s) { return ::close(s); }

MOX_NATIVE_SOCKET mox_sock_accept(MOX_NATIVE_SOCKET s, struct sockaddr_storage* from, mox_socklen_t* fromLength) {
    // Non-blocking while it is taken, so that a connection gone meanwhile
    // cannot block the accept; blocking, as every new socket, afterwards.
    const int c = ::accept4(s, reinterpret_cast<struct sockaddr*>(from), fromLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return kMoxNoSocket;
    const int flags = ::fcntl(c, F_GETFL);
    // Only O_NONBLOCK is dropped; close-on-exec is a descriptor flag, which F_SETFL does not
    // touch.
    if (flags >= 0) ::fcntl(c, F_SETFL, flags & ~O_NONBLOCK);
    return c;
}

int32_t mox_sock_send(MOX_NATIVE_SOCKET s, const char* buffer, int32_t length) {
    // MSG_DONTWAIT makes a full send buffer return -1 with EAGAIN even on a blocking socket. The
    // count may be less than length, and length must not be negative, as the cast would make it
    // huge.
    return static_cast<int32_t>(::send(s, buffer, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT));
}

int32_t mox_sock_recv(MOX_NATIVE_SOCKET s, char* buffer, int32_t length) {
    // For a stream, 0 means the peer has closed its side; -1 with EAGAIN means nothing has arrived
    // yet.
    return static_cast<int32_t>(::recv(s, buffer, static_cast<size_t>(length), MSG_DONTWAIT));
}

int32_t mox_sock_sendto(MOX_NATIVE_SOCKET s, const char* buffer, int32_t length, const struct sockaddr* to,
                        mox_socklen_t toLength) {
    // Without MSG_DONTWAIT the descriptor's own mode decides whether this blocks.
    const ssize_t r = ::sendto(s, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, to, toLength);
    if (r < 0) return mox_sock_fail_last();
    return static_cast<int32_t>(r);
}

int32_t mox_sock_recvfrom(MOX_NATIVE_SOCKET s, char* buffer, int32_t length, struct sockaddr_storage* from,
                          mox_socklen_t* fromLength) {
    ssize_t r;
    do {
        r = ::recvfrom(s, buffer, static_cast<size_t>(length), 0, reinterpret_cast<struct sockaddr*>(from), fromLength);
    } while (r < 0 && errno == EINTR);
    // A signal before any data arrived is retried above, so EINTR never reaches the caller from
    // here.
    if (r < 0) return mox_sock_fail_last();
    return static_cast<int32_t>(r);
}

bool mox_sock_set_nonblocking(MOX_NATIVE_SOCKET s, bool on) {
    const int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 && ::fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

bool mox_sock_set_timeout_option(MOX_NATIVE_SOCKET s, int name, uint32_t ms) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000u);
    // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us. A value of 0 ms
    // means no time-out to the kernel.
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000u) * 1000;
    return ::setsockopt(s, SOL_SOCKET, name, &tv, sizeof(tv)) == 0;
}

// The kernel keeps them and honours them itself.
void mox_sock_note_timeouts(MOX_NATIVE_SOCKET, uint32_t, uint32_t) {}

MOX_SOCKET MOX_SocketCreate(int32_t family, int32_t type, int32_t protocol) {
    const int pf = mox_family_to_platform(family);
    if (pf < 0) {
        mox_sock_fail(MOX_WSAEAFNOSUPPORT);
        return MOX_INVALID_SOCKET;
    }
    // Only the family is translated; type and protocol go to the system as given. SOCK_CLOEXEC
    // keeps the descriptor out of programs started by exec.
    const int fd = ::socket(pf, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        mox_sock_fail_last();
        return MOX_INVALID_SOCKET;
    }
    return static_cast<MOX_SOCKET>(fd);
}

void CMoxSelectSet::Add(int set, MOX_NATIVE_SOCKET fd) {
    const short events = set == 0 ? POLLIN : POLLOUT;
    nfds_t j = 0;
    // A descriptor already present gets the new event merged into its entry, so m_nCount counts
    // distinct sockets. The array holds two full sets; the caller must not add more than that.
    while (j < m_nCount && m_fds[j].fd != fd)
        ++j;
    if (j == m_nCount) {
        m_fds[m_nCount].fd = fd;
        m_fds[m_nCount].events = 0;
        m_fds[m_nCount].revents = 0;
        ++m_nCount;
    }
    m_fds[j].events = static_cast<short>(m_fds[j].events | events);
}

EMoxWaitOnce CMoxSelectSet::Wait(int64_t leftUs) {
    enum : int64_t { kUsPerMs = 1000 };
    int timeout = -1;
    if (leftUs >= 0) {
        // Rounded up, so that a short rest does not turn into a zero time-out and a busy loop: 1
        // us waits 1 ms, 1500 us waits 2 ms.
        const int64_t leftMs = (leftUs + kUsPerMs - 1) / kUsPerMs;
        timeout = leftMs > INT_MAX ? INT_MAX : static_cast<int>(leftMs);
    }
    const int rc = ::poll(m_fds, m_nCount, timeout);
    if (rc > 0) return MOX_WAIT_ONCE_READY;
    if (rc < 0) return errno == EINTR ? MOX_WAIT_ONCE_INTERRUPTED : MOX_WAIT_ONCE_FAILED;
    return MOX_WAIT_ONCE_IDLE;
}

int32_t CMoxSelectSet::Invalid() const {
    for (nfds_t j = 0; j < m_nCount; ++j)
        if ((m_fds[j].revents & POLLNVAL) != 0) return MOX_WSAENOTSOCK;
    return 0;
}

bool CMoxSelectSet::Ready(int set, MOX_NATIVE_SOCKET fd) const {
    const short ready =
        set == 0 ? static_cast<short>(POLLIN | POLLHUP | POLLERR) : static_cast<short>(POLLOUT | POLLERR | POLLHUP);
    for (nfds_t j = 0; j < m_nCount; ++j)
        if (m_fds[j].fd == fd) return (m_fds[j].revents & ready) != 0;
    return false;
}
