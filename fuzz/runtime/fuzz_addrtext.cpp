// Address texts from outside (device answers, page input): every parser
// must refuse or accept without reading past the text, and what it accepts
// must write back to the same bytes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/mox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at an inner zero when used
    uint8_t v6[16];
    if (MOX_Ipv6AddrByString(MOX_AF_INET6, text.c_str(), v6) == MOX_OK) {
        char out[MOX_ADDR_TEXT_MAX];
        if (MOX_Ipv6ToString(v6, out, sizeof(out)) == nullptr) std::abort();
        uint8_t again[16];
        if (MOX_Ipv6AddrByString(MOX_AF_INET6, out, again) != MOX_OK || std::memcmp(v6, again, 16) != 0) std::abort();
    }
    uint8_t any[16];
    int32_t family = 0;
    if (MOX_IpAddrByString(text.c_str(), any, &family) == MOX_OK && family == MOX_AF_INET) {
        // Leading zeros are allowed in, never written out: the plain text
        // reads back to the same bytes.
        char out[16];
        uint8_t again[4];
        if (MOX_Ipv4ToString(any, out, sizeof(out)) == nullptr || MOX_Ipv4AddrByString(out, again) != MOX_OK ||
            std::memcmp(any, again, 4) != 0)
            std::abort();
        for (const char* p = out; *p != '\0'; ++p)
            if (*p == '0' && (p == out || p[-1] == '.') && p[1] >= '0' && p[1] <= '9') std::abort();
    }
    MOX_ADDR_T addr;
    MOX_MakeAddrByString(MOX_AF_INET, text.c_str(), 80, &addr);
    MOX_MakeAddrByString(MOX_AF_INET6, text.c_str(), 80, &addr);
    return 0;
}
