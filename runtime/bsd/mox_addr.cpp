// Socket address records: conversion to and from the platform's socket
// addresses and the small field helpers.
#include <cstring>

#include "runtime/bsd/mox_bsd.h"

// An unknown family becomes -1 instead of an error. MOX_GetAddressInfo stores that value in its
// nodes, so a reader of the list has to skip families it does not know.
int32_t mox_family_to_contract(int platformFamily) {
    switch (platformFamily) {
    case AF_INET: return MOX_AF_INET;
    case AF_INET6: return MOX_AF_INET6;
    case AF_UNSPEC: return MOX_AF_UNSPEC;
    default: return -1;
    }
}

int mox_family_to_platform(int32_t contractFamily) {
    switch (contractFamily) {
    case MOX_AF_INET: return AF_INET;
    case MOX_AF_INET6: return AF_INET6;
    case MOX_AF_UNSPEC: return AF_UNSPEC;
    default: return -1;
    }
}

// Port and IPv4 address are copied without a byte swap, so MOX_ADDR_T holds them in network order.
// The length reported is that of the family's own structure, not of the whole storage, and it is
// left unset when the result is false.
bool mox_addr_to_sockaddr(const MOX_ADDR_T* addr, struct sockaddr_storage* out, mox_socklen_t* outLength) {
    if (addr == nullptr) return false;
    std::memset(out, 0, sizeof(*out));
    if (addr->family == MOX_AF_INET) {
        struct sockaddr_in* sin = reinterpret_cast<struct sockaddr_in*>(out);
        sin->sin_family = AF_INET;
        sin->sin_port = addr->port;
        sin->sin_addr.s_addr = addr->v4;
        *outLength = sizeof(*sin);
        return true;
    }
    if (addr->family == MOX_AF_INET6) {
        struct sockaddr_in6* sin6 = reinterpret_cast<struct sockaddr_in6*>(out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = addr->port;
        // In an IPv6 record the v4 field carries the flow information; mox_sockaddr_to_addr reads
        // it back the same way, so a round trip keeps it.
        sin6->sin6_flowinfo = addr->v4;
        std::memcpy(&sin6->sin6_addr, addr->v6, sizeof(addr->v6));
        sin6->sin6_scope_id = addr->scope;
        *outLength = sizeof(*sin6);
        return true;
    }
    return false;
}

// The record is cleared before anything is checked, so a failed conversion leaves zeros and no
// stale address. The length must cover the family's full structure.
bool mox_sockaddr_to_addr(const struct sockaddr* sa, mox_socklen_t length, MOX_ADDR_T* out) {
    std::memset(out, 0, sizeof(*out));
    if (sa == nullptr) return false;
    if (sa->sa_family == AF_INET && length >= static_cast<mox_socklen_t>(sizeof(struct sockaddr_in))) {
        const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(sa);
        out->family = MOX_AF_INET;
        out->port = sin->sin_port;
        out->v4 = sin->sin_addr.s_addr;
        return true;
    }
    if (sa->sa_family == AF_INET6 && length >= static_cast<mox_socklen_t>(sizeof(struct sockaddr_in6))) {
        const struct sockaddr_in6* sin6 = reinterpret_cast<const struct sockaddr_in6*>(sa);
        out->family = MOX_AF_INET6;
        out->port = sin6->sin6_port;
        out->v4 = sin6->sin6_flowinfo;
        std::memcpy(out->v6, &sin6->sin6_addr, sizeof(out->v6));
        out->scope = sin6->sin6_scope_id;
        return true;
    }
    return false;
}

int32_t MOX_CopyPlatformAddr(const void* platformAddr, uint32_t length, MOX_ADDR_T* outAddr) {
    if (platformAddr == nullptr || outAddr == nullptr) return MOX_ERROR;
    // The family is read only from a length that holds it.
    if (length < sizeof(sockaddr::sa_family) + sizeof(sockaddr_in::sin_port)) return MOX_ERROR;
    // The bytes go through aligned, zeroed storage because the caller's pointer may have any
    // alignment.
    struct sockaddr_storage ss;
    std::memset(&ss, 0, sizeof(ss));
    std::memcpy(&ss, platformAddr, length < sizeof(ss) ? length : sizeof(ss));
    MOX_ADDR_T a;
    // The result is built in a local record, so the caller's record changes only on success.
    if (!mox_sockaddr_to_addr(reinterpret_cast<const struct sockaddr*>(&ss), static_cast<mox_socklen_t>(length), &a))
        return MOX_ERROR;
    *outAddr = a;
    return MOX_OK;
}
