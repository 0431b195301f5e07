// The platform numbers that the library's contract names (socket errors and
// address families as callers and peers see them). Inside runtime/ the
// platform's own numbers are mapped onto these; nothing outside runtime/
// reads errno.
#pragma once

#include <cstdint>

enum : int32_t {
    MOX_WSAEINTR = 10004,
    MOX_WSAEBADF = 10009,
    MOX_WSAEACCES = 10013,
    MOX_WSAEFAULT = 10014,
    MOX_WSAEINVAL = 10022,
    MOX_WSAEMFILE = 10024,
    MOX_WSAEWOULDBLOCK = 10035,
    MOX_WSAEINPROGRESS = 10036,
    MOX_WSAEALREADY = 10037,
    MOX_WSAENOTSOCK = 10038,
    MOX_WSAEMSGSIZE = 10040,
    MOX_WSAEAFNOSUPPORT = 10047,
    MOX_WSAEADDRINUSE = 10048,
    MOX_WSAEADDRNOTAVAIL = 10049,
    MOX_WSAENETDOWN = 10050,
    MOX_WSAENETUNREACH = 10051,
    MOX_WSAECONNABORTED = 10053,
    MOX_WSAECONNRESET = 10054,
    MOX_WSAENOBUFS = 10055,
    MOX_WSAEISCONN = 10056,
    MOX_WSAENOTCONN = 10057,
    MOX_WSAESHUTDOWN = 10058,
    MOX_WSAETIMEDOUT = 10060,
    MOX_WSAECONNREFUSED = 10061,
    MOX_WSAEHOSTUNREACH = 10065,
    MOX_WSAEDISCON = 10101,  // the peer closed the connection in order
    MOX_WSAHOST_NOT_FOUND = 11001,
    MOX_WSAEUNKNOWN = 10000,  // a platform error without a contract number
};

// System error numbers of the contract for the runtime's other calls,
// readable through MOX_GetLastError() (the platform's errno is kept too).
enum : int32_t {
    MOX_ERROR_SUCCESS = 0,
    MOX_ERROR_ACCESS_DENIED = 5,
    MOX_ERROR_INVALID_HANDLE = 6,
    MOX_ERROR_NOT_ENOUGH_MEMORY = 8,
    MOX_ERROR_GEN_FAILURE = 31,
    MOX_ERROR_NOT_SUPPORTED = 50,
    MOX_ERROR_INVALID_PARAMETER = 87,
    MOX_ERROR_INSUFFICIENT_BUFFER = 122,
};

// Address family numbers of the contract (2 IPv4, 23 IPv6), used in every
// MOX_ address record and call whatever the platform numbers them.
enum : int32_t { MOX_AF_UNSPEC = 0, MOX_AF_INET = 2, MOX_AF_INET6 = 23 };

// Platform family to contract family and back (-1 for a family the
// contract does not name). The socket errors are mapped by each backend
// (runtime/bsd/mox_bsd.h).
int32_t mox_family_to_contract(int platformFamily);
int mox_family_to_platform(int32_t contractFamily);
