// The adapter list: the IPv4 form while any adapter has an IPv4 address,
// else the IPv6 form, from the backend's enumeration.
#include <cstdlib>
#include <cstring>

#include "runtime/src/mox_adaptercommon.h"

namespace {

void free_addr_list(MOX_ADAPTER_ADDR_T* l) {
    while (l != nullptr) {
        MOX_ADAPTER_ADDR_T* next = l->next;
        std::free(l);
        l = next;
    }
}

bool any_ipv4(const MOX_ADAPTER_T* list) {
    for (const MOX_ADAPTER_T* a = list; a != nullptr; a = a->next)
        if (a->ipv4List != nullptr) return true;
    return false;
}

}  // namespace

MOX_ADAPTER_ADDR_T* mox_adapter_append(MOX_ADAPTER_ADDR_T** list) {
    MOX_ADAPTER_ADDR_T* item = static_cast<MOX_ADAPTER_ADDR_T*>(std::calloc(1, sizeof(MOX_ADAPTER_ADDR_T)));
    if (item == nullptr) return nullptr;
    while (*list != nullptr)
        list = &(*list)->next;
    *list = item;
    return item;
}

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
    MOX_ADAPTER_T* list = nullptr;
    if (mox_build_adapter_list(&list, false) != MOX_OK) return MOX_ERROR;
    if (list == nullptr || any_ipv4(list)) {
        *outList = list;
        return MOX_OK;
    }
    // No IPv4 address anywhere: the items come from the IPv6 side.
    MOX_FreeAdapterList(list);
    return mox_build_adapter_list(outList, true);
}

int32_t MOX_GetAdapterListV6(MOX_ADAPTER_T** outList) {
    if (outList == nullptr) return MOX_ERROR;
    return mox_build_adapter_list(outList, true);
}

int32_t MOX_GetMacAddr(const char* ipText, uint8_t* outAddress, uint32_t* inOutLength) {
    if (ipText == nullptr || outAddress == nullptr || inOutLength == nullptr || *inOutLength == 0) return MOX_ERROR;
    if (*inOutLength < kMoxMaxHwAddr) return MOX_ERROR;  // the buffer must hold 8 bytes
    // The IPv4 form, whose first list holds texts, whatever the machine has.
    MOX_ADAPTER_T* list = nullptr;
    if (mox_build_adapter_list(&list, false) != MOX_OK) return MOX_ERROR;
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
