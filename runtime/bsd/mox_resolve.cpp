// Name resolution into a list the caller owns.
#include <cstdlib>
#include <cstring>

#include "runtime/bsd/mox_bsd.h"
#include "runtime/src/mox_resolvecommon.h"

int32_t MOX_GetAddressInfo(const char* host, const char* /*service*/, const void* /*hints*/,
                           MOX_ADDRESSINFO_T** outList) {
    if (outList == nullptr) return MOX_ERROR;
    *outList = nullptr;
    if (host == nullptr) return MOX_ERROR;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    char plain[MOX_ADDR_TEXT_MAX];
    // With AI_NUMERICHOST set, getaddrinfo only parses the text and makes no name lookup.
    if (mox_plain_host_text(host, plain, sizeof(plain))) {
        host = plain;
        hints.ai_flags = AI_NUMERICHOST;
    }
    struct addrinfo* result = nullptr;
    // The zeroed hints leave family and socket type open, so both IPv4 and IPv6 results may come,
    // and one address may appear once for each socket type.
    const int rc = ::getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0) {
        MOX_SetLastSocketError(mox_resolve_error(rc));
        return MOX_ERROR;
    }
    MOX_ADDRESSINFO_T* head = nullptr;
    // The tail points at the link to fill next, which keeps the resolver's order and needs no
    // special case for the first node. calloc leaves each new node's next null, so the list is
    // ended at every step.
    MOX_ADDRESSINFO_T** tail = &head;
    for (const struct addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        MOX_ADDRESSINFO_T* node = static_cast<MOX_ADDRESSINFO_T*>(std::calloc(1, sizeof(MOX_ADDRESSINFO_T)));
        if (node == nullptr) {
            MOX_FreeAddressInfo(head);
            ::freeaddrinfo(result);
            return MOX_ERROR;
        }
        node->flags = ai->ai_flags;
        node->family = mox_family_to_contract(ai->ai_family);
        node->socktype = ai->ai_socktype;
        node->protocol = ai->ai_protocol;
        if (ai->ai_canonname != nullptr) {
            node->canonName = MOX_Strdup(ai->ai_canonname);
            if (node->canonName == nullptr) {
                // The node is not linked yet, so freeing the list from head would miss it.
                std::free(node);
                MOX_FreeAddressInfo(head);
                ::freeaddrinfo(result);
                return MOX_ERROR;
            }
        }
        mox_sockaddr_to_addr(ai->ai_addr, static_cast<mox_socklen_t>(ai->ai_addrlen), &node->addr);
        *tail = node;
        tail = &node->next;
    }
    ::freeaddrinfo(result);
    *outList = head;
    return MOX_OK;
}
