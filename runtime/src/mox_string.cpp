// 8-bit string operations of the runtime. Texts are bytes; letter case is
// folded for a-z only, so results never depend on the C library's locale.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/mox.h"

namespace {

// Compares, searches, copies and converts zero-terminated byte texts, along with a length-bounded
// search and a UUID formatter. The unbounded compares run the bounded ones with the largest size_t
// as the limit, and the case-blind search builds on the case-blind compare. Both number parsers
// share one scan for white space and sign, then accumulate digits with their own overflow rule.
// The duplicating and converting calls return malloc memory that the caller gives back through
// MOX_Free.
inline unsigned char upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

inline bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Digit value of c (0-9, then letters as 10 and up), or 99 for no digit.
inline int digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const unsigned char u = upper(c);
    if (u >= 'A' && u <= 'Z') return u - 'A' + 10;
    // 99 is above the highest base accepted here, so the caller's test against the base ends the
    // number at this byte.
    return 99;
}

// The start of a number text: leading white space and one optional sign.
const unsigned char* skip_space_and_sign(const char* text, bool* negative) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    // The terminating zero is not white space, so this loop stops at the end of the text. The
    // pointer must not be null; both parsers check that first.
    while (is_space(*p))
        ++p;
    *negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    return p;
}

enum : int32_t { kStrtolMinBase = 2, kStrtolMaxBase = 16, kItoaMaxBase = 36 };

}  // namespace

int32_t MOX_Strtol(const char* text, char** /*endPointer*/, int32_t base) {
    if (text == nullptr || base < kStrtolMinBase || base > kStrtolMaxBase) return 0;
    bool negative = false;
    const unsigned char* p = skip_space_and_sign(text, &negative);
    // The 0x prefix is skipped for base 16 only. In a lower base the 0 is read as a digit and the
    // x ends the number.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    int64_t value = 0;
    bool saturated = false;
    for (int d; (d = digit_value(*p)) < base; ++p) {
        // Once the result is pinned to a limit, the remaining digits are walked over without
        // changing it.
        if (saturated) continue;
        // Negative numbers are built downwards, so -2147483648 is reached without passing through
        // +2147483648, which would saturate. The product fits 64 bits, as value is within the
        // 32-bit range before each step.
        value = negative ? value * base - d : value * base + d;
        if (value > INT32_MAX) {
            value = INT32_MAX;
            saturated = true;
        } else if (value < INT32_MIN) {
            value = INT32_MIN;
            saturated = true;
        }
    }
    return static_cast<int32_t>(value);
}

int32_t MOX_Strcasecmp(const char* a, const char* b) { return MOX_Strncasecmp(a, b, static_cast<size_t>(-1)); }

int32_t MOX_Strncasecmp(const char* a, const char* b, size_t n) {
    // Two null texts are equal, and a null text sorts before a real one.
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i) {
        const int ca = upper(pa[i]);
        const int cb = upper(pb[i]);
        // Letters are compared in upper case, which settles their order against the signs between
        // Z and a: "a" against "_" gives 65 - 95 = -30.
        if (ca != cb) return ca - cb;
        if (ca == 0) break;
    }
    return 0;
}

const char* MOX_Strcasestr(const char* haystack, const char* needle) {
    if (haystack == nullptr || needle == nullptr) return nullptr;
    if (*needle == '\0') return haystack;
    const unsigned char first = upper(static_cast<unsigned char>(*needle));
    const size_t rest = std::strlen(needle + 1);
    for (const char* h = haystack; *h != '\0'; ++h) {
        // The first letter is a cheap filter before the full compare. Near the end of the haystack
        // its terminating zero differs from the needle's next byte, so the compare does not run
        // past it.
        if (upper(static_cast<unsigned char>(*h)) == first && MOX_Strncasecmp(h + 1, needle + 1, rest) == 0) return h;
    }
    return nullptr;
}

char* MOX_Itoa(int32_t value, char* buffer, int32_t base) {
    if (buffer == nullptr || base < kStrtolMinBase || base > kItoaMaxBase) return nullptr;
    // The longest result is 32 digits, for base 2. The caller's buffer must hold the digits, a
    // possible minus sign and the terminating zero.
    char tmp[40];
    int n = 0;
    // A sign is written in base 10 only; other bases show the 32-bit pattern, so -1 in base 16
    // becomes "ffffffff".
    const bool negative = base == 10 && value < 0;
    // Negating in unsigned arithmetic also works for INT32_MIN, whose magnitude 2147483648 does
    // not fit int32_t.
    uint32_t v = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        const uint32_t d = v % static_cast<uint32_t>(base);
        tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        v /= static_cast<uint32_t>(base);
    } while (v != 0);
    char* out = buffer;
    if (negative) *out++ = '-';
    while (n > 0)
        *out++ = tmp[--n];
    *out = '\0';
    return buffer;
}

int64_t MOX_Atoi64(const char* text) {
    if (text == nullptr) return 0;
    bool negative = false;
    const unsigned char* p = skip_space_and_sign(text, &negative);
    uint64_t value = 0;
    const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1u : static_cast<uint64_t>(INT64_MAX);
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t d = *p - '0';
        // Tests for overflow before it happens. With the positive limit ending in 5807, the value
        // 922337203685477580 may take a 7 but not an 8, since (limit - 8) / 10 is one smaller.
        // Overflow returns -1, the same result as the text "-1".
        if (value > (limit - d) / 10u) return -1;
        value = value * 10u + d;
    }
    // 2^63 has no positive int64_t form, so INT64_MIN is returned directly instead of being
    // negated.
    if (negative) return value == static_cast<uint64_t>(INT64_MAX) + 1u ? INT64_MIN : -static_cast<int64_t>(value);
    return static_cast<int64_t>(value);
}

char* MOX_Strcpy(char* dest, const char* src) { return std::strcpy(dest, src); }

char* MOX_Strncpy(char* dest, const char* src, size_t n) { return std::strncpy(dest, src, n); }

char* MOX_Strdup(const char* s) {
    if (s == nullptr) return nullptr;
    return MOX_Strndup(s, std::strlen(s));
}

char* MOX_Strndup(const char* s, size_t n) {
    if (s == nullptr) return nullptr;
    // Looks for the end within n bytes, so s needs no terminating zero if it has at least n
    // readable bytes. The copy gets one either way.
    const void* end = std::memchr(s, '\0', n);
    const size_t len = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - s) : n;
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

char* MOX_Strcat(char* dest, const char* src) { return std::strcat(dest, src); }

size_t MOX_Strlen(const char* s) { return s == nullptr ? 0 : std::strlen(s); }

int32_t MOX_Strcmp(const char* a, const char* b) { return MOX_Strncmp(a, b, static_cast<size_t>(-1)); }

int32_t MOX_Strncmp(const char* a, const char* b, size_t n) {
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i) {
        if (pa[i] != pb[i]) return static_cast<int32_t>(pa[i]) - static_cast<int32_t>(pb[i]);
        if (pa[i] == 0) break;
    }
    return 0;
}

int32_t MOX_StrcmpSign(const char* a, const char* b) {
    const int32_t d = MOX_Strcmp(a, b);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

const char* MOX_Strchr(const char* s, int32_t c) { return s == nullptr ? nullptr : std::strchr(s, c); }

const char* MOX_Strnchr(const char* s, int32_t c, int32_t n) {
    if (s == nullptr || n < 1) return nullptr;
    const char ch = static_cast<char>(c);
    for (int32_t i = 0; i < n; ++i) {
        // The match is tested before the end of text, so searching for 0 finds the terminating
        // zero if it lies within n.
        if (s[i] == ch) return s + i;
        if (s[i] == '\0') break;
    }
    return nullptr;
}

const char* MOX_Memfind(const char* text, size_t textLength, const char* needle, size_t needleLength) {
    if (text == nullptr || needle == nullptr || needleLength > textLength) return nullptr;
    if (needleLength == 0) return text;
    // Bounded by lengths, not by a terminating zero, so zero bytes may occur in both. A text of 5
    // and a needle of 2 try offsets 0 to 3.
    for (size_t i = 0; i + needleLength <= textLength; ++i) {
        if (text[i] == needle[0] && std::memcmp(text + i, needle, needleLength) == 0) return text + i;
    }
    return nullptr;
}

void MOX_Free(void* p) { std::free(p); }

// The system code page is UTF-8 here, so both conversions copy.
char* MOX_SysToUtf8(const char* text) { return MOX_Strdup(text == nullptr ? "" : text); }

char* MOX_Utf8ToSys(const char* text) { return MOX_Strdup(text == nullptr ? "" : text); }

int32_t MOX_UuidToString(const uint8_t* u, char* buffer, uint32_t length) {
    // 32 hex digits, 4 hyphens and the terminating zero.
    enum : uint32_t { kUuidTextBytes = 37 };
    if (u == nullptr || buffer == nullptr || length < kUuidTextBytes) return MOX_ERROR;
    // Field order of the platform UUID record: u32, u16, u16 little-endian, then 8 bytes.
    const uint32_t d1 = u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
    const uint32_t d2 = u[4] | (u[5] << 8);
    const uint32_t d3 = u[6] | (u[7] << 8);
    std::snprintf(buffer, length, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", d1, d2, d3, u[8], u[9], u[10],
                  u[11], u[12], u[13], u[14], u[15]);
    return MOX_OK;
}
