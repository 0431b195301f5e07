// Address texts: strict dotted IPv4 and IPv6 parsers, and the text forms.
// Parsing never asks the platform, so every platform accepts exactly the
// same texts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/mox.h"

namespace {

// Turns address texts into bytes and bytes into texts. The IPv6 parser splits at colons, collects
// 16-bit groups while noting where "::" stood, then spreads them over eight groups; it uses the
// dotted parser for an IPv4 tail. The public parse functions work on local bytes and write to the
// caller only after success. The text functions build the whole text locally, and copy_out()
// delivers it complete or returns null.
constexpr size_t kMaxV6Text = 255;
// An outer "::" adds two empty parts: "::1:2:3:4:5:6:7" splits into nine. The group count is
// checked separately later.
constexpr size_t kMaxV6Parts = 10;
constexpr size_t kGroups = 8;
constexpr size_t kMinDotted = 7;
constexpr size_t kMaxDotted = 15;

inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four decimal fields, each below 256, and nothing else. A leading zero
// does not make a field octal: "010" is ten.
bool parse_dotted(const char* p, size_t n, uint8_t out[4]) {
    enum : unsigned { kFieldMax = 255 };
    size_t i = 0;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (i >= n || p[i] != '.') return false;
            ++i;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (i < n && p[i] >= '0' && p[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(p[i] - '0');
            // For "256" the value runs 2, 25, 256 and is refused at the third digit.
            if (value > kFieldMax) return false;  // also keeps the sum from growing
            ++i;
            ++digits;
        }
        // Refuses an empty field, as in "1..2.3".
        if (digits == 0) return false;
        out[field] = static_cast<uint8_t>(value);
    }
    // Anything after the fourth field, even a space or a further dot, fails here.
    return i == n;
}

bool parse_v6(const char* text, uint8_t out[16]) {
    if (text == nullptr) return false;
    const size_t rawLength = std::strlen(text);
    if (rawLength > kMaxV6Text) return false;  // refused, never cut
    std::string s;
    // Spaces vanish wherever they stand, even inside a group: "1 2::" reads as "12::". The dotted
    // parser has no such step when called directly.
    for (size_t i = 0; i < rawLength; ++i)
        if (!is_space(text[i])) s += text[i];

    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = s.find(':', start);
        // "1::2" gives "1", "" and "2"; the empty part in the middle is what reveals the "::".
        parts.push_back(s.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
        if (parts.size() > kMaxV6Parts) return false;
    }
    if (parts.size() < 3 || parts.size() > kMaxV6Parts) return false;  // "::" is the shortest text

    uint16_t groups[kGroups];
    size_t count = 0;
    int mark = -1;  // group index where "::" stands
    const size_t last = parts.size() - 1;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty()) {
            // A leading or trailing ':' only as half of "::".
            if (i == 0) {
                // ":1:2" is refused here, while "::1" passes because its second part is empty too.
                // That second part then sets the mark.
                if (!parts[1].empty()) return false;
            } else if (i == last) {
                if (!parts[i - 1].empty()) return false;
            } else {
                // A second "::" would leave the size of each gap undecided; ":::" also ends here.
                if (mark >= 0) return false;
                mark = static_cast<int>(count);
            }
            continue;
        }
        if (part.find('.') != std::string::npos) {
            uint8_t v4[4];
            // The IPv4 tail must come last and fills two groups, so at most six may stand before
            // it.
            if (i != last || count > kGroups - 2 || part.size() < kMinDotted || part.size() > kMaxDotted ||
                !parse_dotted(part.data(), part.size(), v4))
                return false;
            groups[count++] = static_cast<uint16_t>((v4[0] << 8) | v4[1]);
            groups[count++] = static_cast<uint16_t>((v4[2] << 8) | v4[3]);
            continue;
        }
        // Four hex digits at most keep the value within 16 bits, and the count check keeps the
        // write inside groups.
        if (part.size() > 4 || count >= kGroups) return false;
        unsigned value = 0;
        for (char c : part) {
            const int h = hex_value(c);
            if (h < 0) return false;
            value = (value << 4) | static_cast<unsigned>(h);
        }
        groups[count++] = static_cast<uint16_t>(value);
    }
    if (mark < 0 && count != kGroups) return false;
    if (mark >= 0 && count >= kGroups) return false;  // "::" stands for at least one group

    uint16_t full[kGroups] = {0};
    if (mark < 0) {
        std::memcpy(full, groups, sizeof(full));
    } else {
        const size_t m = static_cast<size_t>(mark);
        for (size_t i = 0; i < m; ++i)
            full[i] = groups[i];
        // For "1::2:3", mark is 1 and count is 3, so tail is 2: group 0 becomes 1, groups 6 and 7
        // become 2 and 3, and the zeros between them come from the initializer.
        const size_t tail = count - m;
        for (size_t i = 0; i < tail; ++i)
            full[kGroups - tail + i] = groups[m + i];
    }
    for (size_t i = 0; i < kGroups; ++i) {
        out[2 * i] = static_cast<uint8_t>(full[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(full[i] & 0xFF);
    }
    return true;
}

char* copy_out(const char* text, size_t n, char* buffer, uint32_t length) {
    // The length n leaves out the closing zero, which needs one byte more and is copied along with
    // the text.
    if (n + 1 > length) return nullptr;
    std::memcpy(buffer, text, n + 1);
    return buffer;
}

}  // namespace

int32_t MOX_Ipv4AddrByString(const char* text, uint8_t* outBytes4) {
    if (text == nullptr || outBytes4 == nullptr) return MOX_ERROR;
    // parse_dotted() writes each field as it goes, so a local array keeps the caller's bytes
    // unchanged when a later field fails.
    uint8_t v4[4];
    if (!parse_dotted(text, std::strlen(text), v4)) return MOX_ERROR;
    std::memcpy(outBytes4, v4, sizeof(v4));
    return MOX_OK;
}

int32_t MOX_Ipv6AddrByString(int32_t /*family*/, const char* text, uint8_t* outBytes16) {
    if (text == nullptr || outBytes16 == nullptr) return MOX_ERROR;
    uint8_t v6[16];
    if (!parse_v6(text, v6)) return MOX_ERROR;
    std::memcpy(outBytes16, v6, sizeof(v6));
    return MOX_OK;
}

int32_t MOX_IpAddrByString(const char* text, uint8_t* outBytes16, int32_t* outFamily) {
    if (text == nullptr || outBytes16 == nullptr) return MOX_ERROR;
    uint8_t bytes[16] = {0};
    int32_t family;
    // A colon alone decides the family, since no dotted IPv4 text contains one.
    if (std::strchr(text, ':') != nullptr) {
        if (!parse_v6(text, bytes)) return MOX_ERROR;
        family = MOX_AF_INET6;
    } else {
        if (!parse_dotted(text, std::strlen(text), bytes)) return MOX_ERROR;
        family = MOX_AF_INET;
    }
    // All 16 bytes are written for either family; after an IPv4 address the last 12 are zero.
    std::memcpy(outBytes16, bytes, sizeof(bytes));
    if (outFamily != nullptr) *outFamily = family;
    return MOX_OK;
}

int32_t MOX_MakeAddrByString(int32_t family, const char* text, uint16_t port, MOX_ADDR_T* addr) {
    if (addr == nullptr) return MOX_ERROR;
    MOX_ADDR_T a;
    std::memset(&a, 0, sizeof(a));
    // A null or empty text is accepted and leaves the address all zero, with family and port still
    // set.
    const bool empty = text == nullptr || *text == '\0';
    if (family == MOX_AF_INET) {
        if (!empty) {
            uint8_t v4[4];
            if (!parse_dotted(text, std::strlen(text), v4)) return MOX_ERROR;
            // The broadcast text is not a peer address.
            if (v4[0] == 0xFF && v4[1] == 0xFF && v4[2] == 0xFF && v4[3] == 0xFF) return MOX_ERROR;
            std::memcpy(&a.v4, v4, sizeof(v4));
        }
    } else if (family == MOX_AF_INET6) {
        if (!empty && !parse_v6(text, a.v6)) return MOX_ERROR;
    } else {
        return MOX_ERROR;
    }
    a.family = static_cast<uint16_t>(family);
    a.port = static_cast<uint16_t>((port >> 8) | (port << 8));  // network byte order
    *addr = a;
    return MOX_OK;
}

char* MOX_Ipv4ToString(const uint8_t* bytes4, char* buffer, uint32_t length) {
    if (bytes4 == nullptr || buffer == nullptr || length == 0) return nullptr;
    // Fits the longest case, 15 characters and the closing zero.
    char text[16];
    const int n = std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes4[0], bytes4[1], bytes4[2], bytes4[3]);
    return copy_out(text, static_cast<size_t>(n), buffer, length);
}

char* MOX_Ipv6ToString(const uint8_t* bytes16, char* buffer, uint32_t length) {
    if (bytes16 == nullptr || buffer == nullptr || length == 0) return nullptr;
    uint16_t g[kGroups];
    for (size_t i = 0; i < kGroups; ++i)
        g[i] = static_cast<uint16_t>((bytes16[2 * i] << 8) | bytes16[2 * i + 1]);

    int bestStart = -1;
    int bestLength = 0;
    for (int i = 0; i < static_cast<int>(kGroups);) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < static_cast<int>(kGroups) && g[j] == 0)
            ++j;
        // The strict comparison keeps the first of two equally long zero runs.
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    // A lone zero group is written as "0", not shortened to "::".
    if (bestLength < 2) bestStart = -1;

    // Eight groups of four digits and seven colons make 39 characters, so the unchecked copies in
    // put() stay inside.
    char text[64];
    size_t n = 0;
    auto put = [&](const char* s) {
        const size_t k = std::strlen(s);
        std::memcpy(text + n, s, k);
        n += k;
        text[n] = '\0';
    };
    if (bestStart == 0 && (bestLength == 6 || (bestLength == 5 && g[5] == 0xFFFF))) {
        char tail[32];
        std::snprintf(tail, sizeof(tail), "%s%u.%u.%u.%u", bestLength == 5 ? "::ffff:" : "::", bytes16[12], bytes16[13],
                      bytes16[14], bytes16[15]);
        put(tail);
        return copy_out(text, n, buffer, length);
    }
    text[0] = '\0';
    for (int i = 0; i < static_cast<int>(kGroups); ++i) {
        if (i == bestStart) {
            put("::");
            // The loop's own increment supplies the last step past the run.
            i += bestLength - 1;
            continue;
        }
        // No separator follows "::". Groups 1,0,0,0,0,0,2,3 thus come out as "1::2:3".
        if (n > 0 && text[n - 1] != ':') put(":");
        char hex[8];
        std::snprintf(hex, sizeof(hex), "%x", g[i]);
        put(hex);
    }
    return copy_out(text, n, buffer, length);
}
