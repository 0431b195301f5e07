// Name resolution: the steps that never ask the platform.
#include "runtime/src/mox_resolvecommon.h"

#include <cstdlib>
#include <cstring>

#include "runtime/mox.h"

bool mox_plain_host_text(const char* host, char* plain, size_t length) {
    // An address text is read by the runtime's own parsers and handed on in
    // its plain form, so that the address connected to is the address every
    // other reader of the text (the certificate check among them) sees: the
    // platform would read "010.0.0.1" as octal.
    uint8_t bytes[16];
    int32_t family = 0;
    if (host == nullptr || plain == nullptr) return false;
    if (MOX_IpAddrByString(host, bytes, &family) != MOX_OK) return false;
    const uint32_t n = static_cast<uint32_t>(length);
    return (family == MOX_AF_INET ? MOX_Ipv4ToString(bytes, plain, n) : MOX_Ipv6ToString(bytes, plain, n)) != nullptr;
}

int32_t mox_copy_host_name(const char* name, char* buffer, uint32_t length) {
    const size_t n = std::strlen(name);
    if (n + 1 > length) return MOX_ERROR;
    std::memcpy(buffer, name, n + 1);
    return MOX_OK;
}

int32_t MOX_FreeAddressInfo(MOX_ADDRESSINFO_T* list) {
    while (list != nullptr) {
        MOX_ADDRESSINFO_T* next = list->next;
        std::free(list->canonName);
        std::free(list);
        list = next;
    }
    return MOX_OK;
}
