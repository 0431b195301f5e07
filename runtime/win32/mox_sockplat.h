// The Windows Sockets side of the shared socket code (runtime/bsd): the
// socket and length types, and the few points where the platform's socket
// calls differ.
#pragma once

#include "runtime/bsd/mox_bsdwait.h"
#include "runtime/win32/mox_win32.h"

typedef SOCKET MOX_NATIVE_SOCKET;
typedef int mox_socklen_t;
constexpr MOX_NATIVE_SOCKET kMoxNoSocket = INVALID_SOCKET;
enum : int { MOX_SHUT_BOTH = SD_BOTH };

// The runtime's sockets are non-blocking, so every connect starts pending.
inline bool mox_sock_connect_pending(int32_t err) { return err == MOX_WSAEWOULDBLOCK || err == MOX_WSAEINPROGRESS; }

// The error of an accept whose connection went between the wait and the call.
constexpr int32_t kMoxAcceptGone = MOX_WSAECONNRESET;

// Leaving a group the socket is not a member of is "address not available"
// on every platform of the runtime, also where the system says "invalid".
inline int32_t mox_sock_leave_error(int32_t err) { return err == MOX_WSAEINVAL ? MOX_WSAEADDRNOTAVAIL : err; }

// The sockets of one select call; a failed connect shows in the error set
// and counts as ready.
class CMoxSelectSet {
public:
    CMoxSelectSet();
    void Add(int set, MOX_NATIVE_SOCKET fd);
    bool Empty() const { return m_nCount == 0; }
    // One wait of at most leftUs microseconds (below 0: no limit).
    EMoxWaitOnce Wait(int64_t leftUs);
    // The contract error for a socket the wait found unusable, else 0.
    int32_t Invalid() const { return 0; }
    bool Ready(int set, MOX_NATIVE_SOCKET fd) const;

private:
    fd_set m_wait[2];
    fd_set m_error;
    fd_set m_ready[2];
    fd_set m_failed;
    uint32_t m_nCount = 0;
};
