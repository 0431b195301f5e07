// The socket code that both backends share: it speaks the BSD socket calls
// that POSIX and Windows Sockets have in common, and reaches the platform's
// differences only through the small helpers below, which each backend
// defines (runtime/posix, runtime/win32).
#pragma once

#ifdef _WIN32
#include "runtime/win32/mox_sockplat.h"
#else
#include "runtime/posix/mox_sockplat.h"
#endif

// ---------------------------------------------------------------------------
// Shared (runtime/bsd)

// Records the contract error for the calling thread: MOX_ERROR.
int32_t mox_sock_fail(int32_t err);
// Records the platform's last socket error: MOX_ERROR.
int32_t mox_sock_fail_last();
enum EMoxWaitResult { MOX_SOCK_READY, MOX_SOCK_TIMED_OUT, MOX_SOCK_FAILED };
// Waits until the socket is ready or the deadline passes (forever when
// `forever`). A connect is ready when it succeeded or failed.
EMoxWaitResult mox_sock_wait(MOX_NATIVE_SOCKET s, EMoxWaitFor what, bool forever, uint64_t deadline);
// The same, with a time-out (MOX_WSAETIMEDOUT) or a failure recorded as
// the last socket error.
EMoxWaitResult mox_sock_wait_or_fail(MOX_NATIVE_SOCKET s, EMoxWaitFor what, bool forever, uint64_t deadline);

// MOX_ADDR_T <-> platform socket addresses (the family numbers differ).
bool mox_addr_to_sockaddr(const MOX_ADDR_T* addr, struct sockaddr_storage* out, mox_socklen_t* outLength);
bool mox_sockaddr_to_addr(const struct sockaddr* sa, mox_socklen_t length, MOX_ADDR_T* out);

// ---------------------------------------------------------------------------
// Per backend

// The native socket of a handle, kMoxNoSocket for one that cannot be.
MOX_NATIVE_SOCKET mox_sock_native(MOX_SOCKET s);
// The contract number of a platform socket error, and of the calling
// thread's last one.
int32_t mox_sock_error_number(int platformError);
int32_t mox_sock_last_error();

// One wait of at most timeoutMs (-1: no limit).
EMoxWaitOnce mox_sock_wait_once(MOX_NATIVE_SOCKET s, EMoxWaitFor what, int timeoutMs);

// Puts a socket into the mode a connect with a time-out needs (what it was
// is kept in `saved`), and back: 0 or the contract error.
int32_t mox_sock_connect_prepare(MOX_NATIVE_SOCKET s, bool forever, int* saved);
void mox_sock_connect_finish(MOX_NATIVE_SOCKET s, bool forever, int saved);

// Closes a socket: 0, or -1 with the platform's error.
int mox_sock_close(MOX_NATIVE_SOCKET s);
// Takes one connection from a listening socket in the runtime's socket form;
// kMoxNoSocket with the platform's error.
MOX_NATIVE_SOCKET mox_sock_accept(MOX_NATIVE_SOCKET s, struct sockaddr_storage* from, mox_socklen_t* fromLength);
// One send or receive that never blocks and never raises a signal: the
// count, or -1 with the platform's error.
int32_t mox_sock_send(MOX_NATIVE_SOCKET s, const char* buffer, int32_t length);
int32_t mox_sock_recv(MOX_NATIVE_SOCKET s, char* buffer, int32_t length);
// One datagram in the caller's blocking mode: the count, or MOX_ERROR with
// the last socket error set. `fromLength` holds the room on entry.
int32_t mox_sock_sendto(MOX_NATIVE_SOCKET s, const char* buffer, int32_t length, const struct sockaddr* to,
                        mox_socklen_t toLength);
int32_t mox_sock_recvfrom(MOX_NATIVE_SOCKET s, char* buffer, int32_t length, struct sockaddr_storage* from,
                          mox_socklen_t* fromLength);
// The caller's blocking mode: false with the platform's error.
bool mox_sock_set_nonblocking(MOX_NATIVE_SOCKET s, bool on);
// The kernel's receive or send time-out option: false with the platform's error.
bool mox_sock_set_timeout_option(MOX_NATIVE_SOCKET s, int name, uint32_t ms);
// Notes the time-outs a caller set (0: unchanged) once the options are set.
void mox_sock_note_timeouts(MOX_NATIVE_SOCKET s, uint32_t receiveMs, uint32_t sendMs);

// The resolver's failure as a contract error.
int32_t mox_resolve_error(int rc);
