// Socket address records: conversion to and from the Windows Sockets
// addresses and the small field helpers.
#include "runtime/win32/mox_sockaddr.h"

#include <cstring>

// Translates between the MOX_ADDR_T record and the Windows Sockets address layouts, and builds,
// reads and prints such records. The record keeps its port and IPv4 address in network byte order,
// so the two converters copy those fields unchanged, while functions that take or return a port
// number swap it with htons or ntohs. Its family field holds a MOX_AF_ value, not the platform's
// own number. An unknown family gives -1 from the family mappings and a failure result from the
// conversions.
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

// Both out and outLength must be valid. For a non-null record the whole storage is zeroed first,
// so no stale bytes remain in padding or unused space; outLength is set only on success, to the
// size of the structure for that family.
bool mox_addr_to_sockaddr(const MOX_ADDR_T* addr, struct sockaddr_storage* out, int* outLength) {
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
        // An IPv6 record carries its flow information in the v4 field; mox_sockaddr_to_addr puts
        // it back there, so a round trip keeps it.
        sin6->sin6_flowinfo = addr->v4;
        std::memcpy(&sin6->sin6_addr, addr->v6, sizeof(addr->v6));
        sin6->sin6_scope_id = addr->scope;
        *outLength = sizeof(*sin6);
        return true;
    }
    return false;
}

// The record is cleared before anything is checked, so a false result leaves it zeroed. The length
// must cover the full structure for the family, and a longer one is accepted.
bool mox_sockaddr_to_addr(const struct sockaddr* sa, int length, MOX_ADDR_T* out) {
    std::memset(out, 0, sizeof(*out));
    if (sa == nullptr) return false;
    if (sa->sa_family == AF_INET && length >= static_cast<int>(sizeof(struct sockaddr_in))) {
        const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(sa);
        out->family = MOX_AF_INET;
        out->port = sin->sin_port;
        out->v4 = sin->sin_addr.s_addr;
        return true;
    }
    if (sa->sa_family == AF_INET6 && length >= static_cast<int>(sizeof(struct sockaddr_in6))) {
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

// The address arrives in network order but the port in host order: port 80 (0x0050) is stored as
// the bytes 00 50.
int32_t MOX_MakeAddrV4(uint32_t addressNetOrder, uint16_t port, MOX_ADDR_T* addr) {
    if (addr == nullptr) return MOX_ERROR;
    std::memset(addr, 0, sizeof(*addr));
    addr->family = MOX_AF_INET;
    addr->port = htons(port);
    addr->v4 = addressNetOrder;
    return MOX_OK;
}

// Flow information and scope stay zero, so a link-local address made here names no interface.
int32_t MOX_MakeAddrV6(const uint8_t* bytes16, uint16_t port, MOX_ADDR_T* addr) {
    if (addr == nullptr || bytes16 == nullptr) return MOX_ERROR;
    std::memset(addr, 0, sizeof(*addr));
    addr->family = MOX_AF_INET6;
    addr->port = htons(port);
    std::memcpy(addr->v6, bytes16, sizeof(addr->v6));
    return MOX_OK;
}

int32_t MOX_SetAddrPort(MOX_ADDR_T* addr, uint16_t port) {
    if (addr == nullptr) return MOX_ERROR;
    addr->port = htons(port);
    return MOX_OK;
}

int32_t MOX_GetAddrPort(const MOX_ADDR_T* addr) {
    return addr == nullptr ? MOX_ERROR : static_cast<int32_t>(ntohs(addr->port));
}

int32_t MOX_GetAddrFamily(const MOX_ADDR_T* addr) {
    return addr == nullptr ? MOX_ERROR : static_cast<int32_t>(addr->family);
}

int32_t MOX_GetAddrV4(const MOX_ADDR_T* addr, uint32_t* outNetOrder) {
    if (addr == nullptr || outNetOrder == nullptr || addr->family != MOX_AF_INET) return MOX_ERROR;
    *outNetOrder = addr->v4;
    return MOX_OK;
}

int32_t MOX_GetAddrV6(const MOX_ADDR_T* addr, uint8_t* outBytes16) {
    if (addr == nullptr || outBytes16 == nullptr || addr->family != MOX_AF_INET6) return MOX_ERROR;
    std::memcpy(outBytes16, addr->v6, sizeof(addr->v6));
    return MOX_OK;
}

// Unlike the record, the result has its port in host order. An IPv4 address fills the first four
// bytes of addr and the rest stay zero. With an unsupported family the call fails after outInfo
// has been cleared and given that family.
int32_t MOX_GetAddrInfoRecord(const MOX_ADDR_T* addr, MOX_ADDR_INFO_T* outInfo) {
    if (addr == nullptr || outInfo == nullptr) return MOX_ERROR;
    std::memset(outInfo, 0, sizeof(*outInfo));
    outInfo->family = addr->family;
    if (addr->family == MOX_AF_INET)
        std::memcpy(outInfo->addr, &addr->v4, sizeof(addr->v4));
    else if (addr->family == MOX_AF_INET6)
        std::memcpy(outInfo->addr, addr->v6, sizeof(addr->v6));
    else
        return MOX_ERROR;
    outInfo->port = ntohs(addr->port);
    return MOX_OK;
}

int32_t MOX_CopyPlatformAddr(const void* platformAddr, uint32_t length, MOX_ADDR_T* outAddr) {
    if (platformAddr == nullptr || outAddr == nullptr) return MOX_ERROR;
    // The family is read only from a length that holds it.
    if (length < sizeof(ADDRESS_FAMILY) + sizeof(USHORT)) return MOX_ERROR;
    struct sockaddr_storage ss;
    std::memset(&ss, 0, sizeof(ss));
    // Copying into local storage gives the converter an aligned, zero-padded address. The real
    // length is still passed on, so an AF_INET address of 8 bytes gets past the 4-byte check above
    // but is refused as shorter than sockaddr_in's 16. outAddr is written only on success.
    std::memcpy(&ss, platformAddr, length < sizeof(ss) ? length : sizeof(ss));
    MOX_ADDR_T a;
    if (!mox_sockaddr_to_addr(reinterpret_cast<const struct sockaddr*>(&ss), static_cast<int>(length), &a))
        return MOX_ERROR;
    *outAddr = a;
    return MOX_OK;
}

char* MOX_AddrToString(const MOX_ADDR_T* addr, char* buffer, uint32_t length) {
    if (addr == nullptr) return nullptr;
    if (addr->family == MOX_AF_INET)
        return MOX_Ipv4ToString(reinterpret_cast<const uint8_t*>(&addr->v4), buffer, length);
    if (addr->family == MOX_AF_INET6) return MOX_Ipv6ToString(addr->v6, buffer, length);
    return nullptr;
}
