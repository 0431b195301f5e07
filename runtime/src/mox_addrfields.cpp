// Socket address records: the field helpers, the same on every platform
// because they touch only the record, never a platform socket address.
#include <cstring>

#include "runtime/mox.h"

namespace {

// Builds and reads MOX_ADDR_T records without parsing text or calling a socket API. The two Make
// functions clear the record, then set family, port and address; the getters check the family
// before handing out address bytes. The port crosses the two conversion helpers on its way in and
// out, while addresses stay in network order throughout.
constexpr uint16_t kLowByte = 0xFF;

// The port is kept in network byte order; writing the bytes in that order
// needs no knowledge of the host's own order.
uint16_t port_to_net(uint16_t port) {
    // Port 8080 is 0x1F90, so the bytes in memory are 0x1F, 0x90 on any host.
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & kLowByte)};
    uint16_t net;
    std::memcpy(&net, bytes, sizeof(net));
    return net;
}

uint16_t port_from_net(uint16_t net) {
    uint8_t bytes[2];
    std::memcpy(bytes, &net, sizeof(net));
    // The reverse step: bytes 0x1F, 0x90 give 0x1F90, which is 8080 again.
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

int32_t MOX_MakeAddrV4(uint32_t addressNetOrder, uint16_t port, MOX_ADDR_T* addr) {
    if (addr == nullptr) return MOX_ERROR;
    std::memset(addr, 0, sizeof(*addr));
    addr->family = MOX_AF_INET;
    addr->port = port_to_net(port);
    addr->v4 = addressNetOrder;
    return MOX_OK;
}

int32_t MOX_MakeAddrV6(const uint8_t* bytes16, uint16_t port, MOX_ADDR_T* addr) {
    if (addr == nullptr || bytes16 == nullptr) return MOX_ERROR;
    std::memset(addr, 0, sizeof(*addr));
    addr->family = MOX_AF_INET6;
    addr->port = port_to_net(port);
    std::memcpy(addr->v6, bytes16, sizeof(addr->v6));
    return MOX_OK;
}

int32_t MOX_SetAddrPort(MOX_ADDR_T* addr, uint16_t port) {
    if (addr == nullptr) return MOX_ERROR;
    // Family and address stay as they are, so a finished record can be given another port.
    addr->port = port_to_net(port);
    return MOX_OK;
}

int32_t MOX_GetAddrPort(const MOX_ADDR_T* addr) {
    return addr == nullptr ? MOX_ERROR : static_cast<int32_t>(port_from_net(addr->port));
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

int32_t MOX_GetAddrInfoRecord(const MOX_ADDR_T* addr, MOX_ADDR_INFO_T* outInfo) {
    if (addr == nullptr || outInfo == nullptr) return MOX_ERROR;
    std::memset(outInfo, 0, sizeof(*outInfo));
    // Set before the family is judged, so an unknown family returns MOX_ERROR with the record
    // zeroed except for this field.
    outInfo->family = addr->family;
    if (addr->family == MOX_AF_INET)
        std::memcpy(outInfo->addr, &addr->v4, sizeof(addr->v4));
    else if (addr->family == MOX_AF_INET6)
        std::memcpy(outInfo->addr, addr->v6, sizeof(addr->v6));
    else
        return MOX_ERROR;
    // Unlike the record it came from, the info form carries the port in host order.
    outInfo->port = port_from_net(addr->port);
    return MOX_OK;
}

// Buffer checks are left to the two text functions, so null means a bad argument, an unknown
// family or a buffer too short.
char* MOX_AddrToString(const MOX_ADDR_T* addr, char* buffer, uint32_t length) {
    if (addr == nullptr) return nullptr;
    if (addr->family == MOX_AF_INET)
        return MOX_Ipv4ToString(reinterpret_cast<const uint8_t*>(&addr->v4), buffer, length);
    if (addr->family == MOX_AF_INET6) return MOX_Ipv6ToString(addr->v6, buffer, length);
    return nullptr;
}
