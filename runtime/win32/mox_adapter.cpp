// The machine's network adapters from the IP helper library (loaded by
// MOX_Init, never linked), one item per non-loopback adapter, in the order
// the system lists them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/bsd/mox_bsd.h"
#include "runtime/src/mox_adaptercommon.h"

namespace {

constexpr ULONG kFirstBufferBytes = 15000;  // the size the IP helper documents as usually enough
constexpr int kMaxAttempts = 3;             // the list may grow between the size query and the read
constexpr ULONG kIfTypeLoopback = 24;       // IF_TYPE_SOFTWARE_LOOPBACK

bool v4_text(const SOCKET_ADDRESS& sa, char* text, size_t size) {
    if (sa.lpSockaddr == nullptr || sa.lpSockaddr->sa_family != AF_INET) return false;
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(sa.lpSockaddr);
    return inet_ntop(AF_INET, &sin->sin_addr, text, size) != nullptr;
}

void mask_text(uint8_t prefix, char* text, size_t size) {
    const uint32_t bits = prefix == 0 ? 0u : (prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1u));
    std::snprintf(text, size, "%u.%u.%u.%u", bits >> 24, (bits >> 16) & 0xFFu, (bits >> 8) & 0xFFu, bits & 0xFFu);
}

// One adapter of the system's list as a MOX_ADAPTER_T; false without memory.
// The IPv6 form puts the IPv6 addresses, then the IPv6 default gateways, as
// bytes into the first list.
bool fill(const IP_ADAPTER_ADDRESSES& src, bool v6Form, MOX_ADAPTER_T* a) {
    a->index = src.IfIndex;
    std::snprintf(a->name, sizeof(a->name), "%s", src.AdapterName != nullptr ? src.AdapterName : "");
    if (src.Description != nullptr && WideCharToMultiByte(CP_ACP, 0, src.Description, -1, a->description,
                                                          sizeof(a->description), nullptr, nullptr) == 0)
        a->description[0] = '\0';  // longer than the field: left empty rather than cut mid-character
    a->hwAddrLength = src.PhysicalAddressLength < kMoxMaxHwAddr ? src.PhysicalAddressLength : kMoxMaxHwAddr;
    std::memcpy(a->hwAddr, src.PhysicalAddress, a->hwAddrLength);
    a->type = src.IfType;
    a->dhcpEnabled = (src.Flags & IP_ADAPTER_DHCP_ENABLED) != 0 ? 1u : 0u;
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = src.FirstUnicastAddress; u != nullptr; u = u->Next) {
        const struct sockaddr* sa = u->Address.lpSockaddr;
        if (sa == nullptr) continue;
        if (sa->sa_family == AF_INET && !v6Form) {
            MOX_ADAPTER_ADDR_T* item = mox_adapter_append(&a->ipv4List);
            if (item == nullptr) return false;
            v4_text(u->Address, item->u.v4.ip, sizeof(item->u.v4.ip));
            mask_text(u->OnLinkPrefixLength, item->u.v4.mask, sizeof(item->u.v4.mask));
        } else if (sa->sa_family == AF_INET6) {
            MOX_ADAPTER_ADDR_T* item = mox_adapter_append(v6Form ? &a->ipv4List : &a->ipv6List);
            if (item == nullptr) return false;
            std::memcpy(item->u.v6, &reinterpret_cast<const struct sockaddr_in6*>(sa)->sin6_addr, 16);
        }
    }
    if (v6Form) {
        for (const IP_ADAPTER_GATEWAY_ADDRESS_LH* g = src.FirstGatewayAddress; g != nullptr; g = g->Next) {
            const struct sockaddr* sa = g->Address.lpSockaddr;
            if (sa == nullptr || sa->sa_family != AF_INET6) continue;
            MOX_ADAPTER_ADDR_T* item = mox_adapter_append(&a->ipv4List);
            if (item == nullptr) return false;
            std::memcpy(item->u.v6, &reinterpret_cast<const struct sockaddr_in6*>(sa)->sin6_addr, 16);
        }
        return true;  // no DHCPv6 server is known in address form
    }
    for (const IP_ADAPTER_GATEWAY_ADDRESS_LH* g = src.FirstGatewayAddress; g != nullptr; g = g->Next) {
        char text[16];
        if (!v4_text(g->Address, text, sizeof(text))) continue;
        MOX_ADAPTER_ADDR_T* item = mox_adapter_append(&a->gatewayList);
        if (item == nullptr) return false;
        std::memcpy(item->u.v4.ip, text, sizeof(text));
    }
    char text[16];
    if (a->dhcpEnabled != 0 && v4_text(src.Dhcpv4Server, text, sizeof(text))) {
        MOX_ADAPTER_ADDR_T* item = mox_adapter_append(&a->dhcpList);
        if (item == nullptr) return false;
        std::memcpy(item->u.v4.ip, text, sizeof(text));
    }
    return true;
}

bool has_v6(const IP_ADAPTER_ADDRESSES& src) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* u = src.FirstUnicastAddress; u != nullptr; u = u->Next) {
        if (u->Address.lpSockaddr != nullptr && u->Address.lpSockaddr->sa_family == AF_INET6) return true;
    }
    return false;
}

}  // namespace

int32_t mox_build_adapter_list(MOX_ADAPTER_T** outList, bool v6Form) {
    *outList = nullptr;
    const PFN_GetAdaptersAddresses pfnGet = mox_win32_adapters_entry();
    if (pfnGet == nullptr) {
        // A system without the IP helper library has no adapters to show.
        MOX_OutputDebug("MOX_GetAdapterList: the IP helper library is not loaded");
        return MOX_OK;
    }
    const ULONG flags =
        GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    std::vector<unsigned char> buffer(kFirstBufferBytes);
    ULONG size = kFirstBufferBytes;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < kMaxAttempts && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = pfnGet(AF_UNSPEC, flags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size);
    }
    if (rc == ERROR_NO_DATA) return MOX_OK;  // no adapters: an empty list
    if (rc != NO_ERROR) {
        MOX_OutputDebug("MOX_GetAdapterList: adapter enumeration failed %lu", static_cast<unsigned long>(rc));
        return MOX_ERROR;
    }
    MOX_ADAPTER_T* head = nullptr;
    MOX_ADAPTER_T** tail = &head;
    for (const IP_ADAPTER_ADDRESSES* src = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); src != nullptr;
         src = src->Next) {
        if (src->IfType == kIfTypeLoopback || (v6Form && !has_v6(*src))) continue;
        MOX_ADAPTER_T* a = static_cast<MOX_ADAPTER_T*>(std::calloc(1, sizeof(MOX_ADAPTER_T)));
        if (a != nullptr) {
            *tail = a;
            tail = &a->next;
        }
        if (a == nullptr || !fill(*src, v6Form, a)) {
            MOX_FreeAdapterList(head);
            return MOX_ERROR;
        }
    }
    *outList = head;
    return MOX_OK;
}
