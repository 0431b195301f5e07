// The POSIX side of the shared socket code (runtime/bsd): the descriptor and
// length types, and the few points where the platform's socket calls differ.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "runtime/bsd/mox_bsdwait.h"
#include "runtime/mox.h"

typedef int MOX_NATIVE_SOCKET;
typedef socklen_t mox_socklen_t;
constexpr MOX_NATIVE_SOCKET kMoxNoSocket = -1;
enum : int { MOX_SHUT_BOTH = SHUT_RDWR };

// A connect that goes on in the background: non-blocking, or a blocking
// one that a signal interrupted.
inline bool mox_sock_connect_pending(int32_t err) { return err == MOX_WSAEINPROGRESS || err == MOX_WSAEINTR; }

// The error of an accept whose connection went between the wait and the call.
constexpr int32_t kMoxAcceptGone = MOX_WSAECONNABORTED;

// The system already says "address not available" for a group the socket is
// not a member of.
inline int32_t mox_sock_leave_error(int32_t err) { return err; }

// The sockets of one select call, waited on with poll(); a socket in both
// sets is polled once.
class CMoxSelectSet {
public:
    void Add(int set, MOX_NATIVE_SOCKET fd);
    bool Empty() const { return m_nCount == 0; }
    // One wait of at most leftUs microseconds (below 0: no limit).
    EMoxWaitOnce Wait(int64_t leftUs);
    // The contract error for a socket the wait found unusable, else 0.
    int32_t Invalid() const;
    bool Ready(int set, MOX_NATIVE_SOCKET fd) const;

private:
    struct pollfd m_fds[2 * MOX_FD_SETSIZE];
    nfds_t m_nCount = 0;
};
