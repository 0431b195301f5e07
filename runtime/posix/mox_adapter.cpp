// The machine's network adapters from the interface enumeration, one item
// per non-loopback interface, in the order the platform lists them.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/mox.h"

namespace {

constexpr uint32_t kMaxHwAddr = 8;

MOX_ADAPTER_T* find_or_add(MOX_ADAPTER_T** head, const char* name, bool* outOfMemory) {
    MOX_ADAPTER_T** tail = head;
    for (MOX_ADAPTER_T* a = *head; a != nullptr; a = a->next) {
        if (std::strcmp(a->name, name) == 0) return a;
        tail = &a->next;
    }
    MOX_ADAPTER_T* a = static_cast<MOX_ADAPTER_T*>(std::calloc(1, sizeof(MOX_ADAPTER_T)));
    if (a == nullptr) {
        *outOfMemory = true;
        return nullptr;
    }
    std::snprintf(a->name, sizeof(a->name), "%s", name);
    std::snprintf(a->description, sizeof(a->description), "%s", name);
    a->index = if_nametoindex(name);
    *tail = a;
    return a;
}

// Appends to a list; a failed allocation leaves the item out.
MOX_ADAPTER_ADDR_T* append(MOX_ADAPTER_ADDR_T** list) {
    MOX_ADAPTER_ADDR_T* item = static_cast<MOX_ADAPTER_ADDR_T*>(std::calloc(1, sizeof(MOX_ADAPTER_ADDR_T)));
    if (item == nullptr) return nullptr;
    while (*list != nullptr) list = &(*list)->next;
    *list = item;
    return item;
}

void free_addr_list(MOX_ADAPTER_ADDR_T* l) {
    while (l != nullptr) {
        MOX_ADAPTER_ADDR_T* next = l->next;
        std::free(l);
        l = next;
    }
}

// IPv4 gateways by interface from the kernel's routing table.
void add_gateways(MOX_ADAPTER_T* list) {
    FILE* f = std::fopen("/proc/net/route", "re");
    if (f == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof(line), f) == nullptr) {  // header line
        std::fclose(f);
        return;
    }
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        char iface[IF_NAMESIZE + 1];
        unsigned dest = 0;
        unsigned gateway = 0;
        if (std::sscanf(line, "%16s %x %x", iface, &dest, &gateway) != 3 || gateway == 0) continue;
        for (MOX_ADAPTER_T* a = list; a != nullptr; a = a->next) {
            if (std::strcmp(a->name, iface) != 0) continue;
            MOX_ADAPTER_ADDR_T* item = append(&a->gatewayList);
            struct in_addr in;
            in.s_addr = gateway;
            if (item != nullptr) inet_ntop(AF_INET, &in, item->u.v4.ip, sizeof(item->u.v4.ip));
        }
    }
    std::fclose(f);
}

}  // namespace

int32_t MOX_FreeAdapterList(MOX_ADAPTER_T* list) {
    while (list != nullptr) {
        MOX_ADAPTER_T* next = list->next;
        free_addr_list(list->ipv4List);
        free_addr_list(list->gatewayList);
        free_addr_list(list->dhcpList);
        free_addr_list(list->ipv6List);
        std::free(list);
        list = next;
    }
    return MOX_OK;
}

int32_t MOX_GetAdapterList(MOX_ADAPTER_T** outList) {
    if (outList == nullptr) return MOX_ERROR;
    *outList = nullptr;
    struct ifaddrs* ifs = nullptr;
    if (::getifaddrs(&ifs) != 0) {
        MOX_OutputDebug("MOX_GetAdapterList: interface enumeration failed");
        return MOX_ERROR;
    }
    MOX_ADAPTER_T* head = nullptr;
    bool outOfMemory = false;
    for (const struct ifaddrs* ifa = ifs; ifa != nullptr && !outOfMemory; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr || (ifa->ifa_flags & IFF_LOOPBACK) != 0 || ifa->ifa_addr == nullptr) continue;
        MOX_ADAPTER_T* a = find_or_add(&head, ifa->ifa_name, &outOfMemory);
        if (a == nullptr) break;
        const int family = ifa->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const struct sockaddr_ll* ll = reinterpret_cast<const struct sockaddr_ll*>(ifa->ifa_addr);
            a->hwAddrLength = ll->sll_halen < kMaxHwAddr ? ll->sll_halen : kMaxHwAddr;
            std::memcpy(a->hwAddr, ll->sll_addr, a->hwAddrLength);
            a->type = ll->sll_hatype;
            if (ll->sll_ifindex > 0) a->index = static_cast<uint32_t>(ll->sll_ifindex);
        } else if (family == AF_INET) {
            MOX_ADAPTER_ADDR_T* item = append(&a->ipv4List);
            if (item == nullptr) continue;
            const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
            inet_ntop(AF_INET, &sin->sin_addr, item->u.v4.ip, sizeof(item->u.v4.ip));
            if (ifa->ifa_netmask != nullptr) {
                const struct sockaddr_in* m = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_netmask);
                inet_ntop(AF_INET, &m->sin_addr, item->u.v4.mask, sizeof(item->u.v4.mask));
            }
        } else if (family == AF_INET6) {
            MOX_ADAPTER_ADDR_T* item = append(&a->ipv6List);
            if (item == nullptr) continue;
            const struct sockaddr_in6* sin6 = reinterpret_cast<const struct sockaddr_in6*>(ifa->ifa_addr);
            std::memcpy(item->u.v6, &sin6->sin6_addr, sizeof(item->u.v6));
        }
    }
    ::freeifaddrs(ifs);
    if (outOfMemory) {
        MOX_FreeAdapterList(head);
        return MOX_ERROR;
    }
    add_gateways(head);
    *outList = head;
    return MOX_OK;
}

int32_t MOX_GetMacAddr(const char* ipText, uint8_t* outAddress, uint32_t* inOutLength) {
    if (ipText == nullptr || outAddress == nullptr || inOutLength == nullptr || *inOutLength == 0)
        return MOX_ERROR;
    if (*inOutLength < kMaxHwAddr) return MOX_ERROR;  // the buffer must hold 8 bytes
    MOX_ADAPTER_T* list = nullptr;
    if (MOX_GetAdapterList(&list) != MOX_OK) return MOX_ERROR;
    int32_t rc = MOX_ERROR;
    for (const MOX_ADAPTER_T* a = list; a != nullptr; a = a->next) {
        if (a->ipv4List != nullptr && std::strcmp(a->ipv4List->u.v4.ip, ipText) == 0) {
            std::memcpy(outAddress, a->hwAddr, a->hwAddrLength);
            *inOutLength = a->hwAddrLength;
            rc = MOX_OK;
            break;
        }
    }
    MOX_FreeAdapterList(list);
    return rc;
}
