#include "core/codec/Base64.h"

#include "core/codec/CodecCpu.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef GAFREN_CODEC_X86
#include <immintrin.h>

namespace gafren {

#endif

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

enum : uint32_t {
    kNotFast = 0x01000000u,  // marks a character the fast decode path must not take
    kNoValue = 0xFFu,
};

constexpr int ValueOf(unsigned char c) {
    return (c >= 'A' && c <= 'Z')   ? c - 'A'
           : (c >= 'a' && c <= 'z') ? c - 'a' + 26
           : (c >= '0' && c <= '9') ? c - '0' + 52
           : c == '+'               ? 62
           : c == '/'               ? 63
                                    : -1;
}

struct SEncodeTable {
    uint16_t pair[4096];  // two characters for a 12-bit value, in memory order
    constexpr SEncodeTable() : pair() {
        for (int v = 0; v < 4096; ++v) {
            unsigned char hi = static_cast<unsigned char>(kAlphabet[v >> 6]);
            unsigned char lo = static_cast<unsigned char>(kAlphabet[v & 63]);
            // Stored so that a memcpy of the word writes hi then lo on either byte order.
            pair[v] = static_cast<uint16_t>(hi | (lo << 8));
        }
    }
};

// Four shifted tables, so that a group of four characters decodes with three ORs.
struct SDecodeTable {
    uint32_t shifted[4][256];
    constexpr SDecodeTable() : shifted() {
        for (int c = 0; c < 256; ++c) {
            int v = ValueOf(static_cast<unsigned char>(c));
            for (int k = 0; k < 4; ++k)
                shifted[k][c] = v < 0 ? kNotFast : static_cast<uint32_t>(v) << (6 * (3 - k));
        }
    }
};

constexpr SEncodeTable kEncode;
constexpr SDecodeTable kDecode;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define GAFREN_BASE64_LE_FAST 1

constexpr uint16_t kPairInvalid = 0x8000;

// Two characters, as a little-endian 16-bit load gives them, to their 12 bits of value.
const uint16_t* DecodePairs() {
    static const std::vector<uint16_t> s_pairs = [] {
        std::vector<uint16_t> t(65536);
        for (int i = 0; i < 65536; ++i) {
            int v0 = ValueOf(static_cast<unsigned char>(i & 0xFF)), v1 = ValueOf(static_cast<unsigned char>(i >> 8));
            t[static_cast<size_t>(i)] = (v0 < 0 || v1 < 0) ? kPairInvalid : static_cast<uint16_t>((v0 << 6) | v1);
        }
        return t;
    }();
    return s_pairs.data();
}
#endif

inline bool LittleEndianHost() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Characters of one pair in memory order, whatever the host byte order.
inline void PutPair(char* p, uint32_t v12) {
    uint16_t w = kEncode.pair[v12];
    p[0] = static_cast<char>(w & 0xFF);
    p[1] = static_cast<char>(w >> 8);
}

#ifdef GAFREN_CODEC_X86
// Four groups (12 bytes in, 16 characters out) at a time: a byte shuffle puts each group's
// bits in place, two multiplies cut out the 6-bit values, and a nibble table adds the offset
// of each value's alphabet range. Reads 16 bytes, so the caller leaves 4 more behind.
__attribute__((target("ssse3,sse4.1"))) size_t EncodeBlocksSse(const unsigned char* pIn, size_t nGroups, char* pOut) {
    const __m128i kSpread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i kShiftLut = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                            '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    size_t nDone = 0;
    for (; nGroups - nDone >= 6; nDone += 4) {
        __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + nDone * 3));
        in = _mm_shuffle_epi8(in, kSpread);
        __m128i t0 = _mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00));
        __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
        __m128i t2 = _mm_and_si128(in, _mm_set1_epi32(0x003f03f0));
        __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
        __m128i idx = _mm_or_si128(t1, t3);
        __m128i sel = _mm_subs_epu8(idx, _mm_set1_epi8(51));
        __m128i less = _mm_cmpgt_epi8(_mm_set1_epi8(26), idx);
        sel = _mm_or_si128(sel, _mm_and_si128(less, _mm_set1_epi8(13)));
        __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(kShiftLut, sel), idx);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + nDone * 4), chars);
    }
    return nDone;
}
#endif

// Writes the four characters of the full groups of pIn (nGroups * 3 bytes).
inline char* EncodeGroups(const unsigned char* pIn, size_t nGroups, char* pOut) {
    static const bool s_bLittle = LittleEndianHost();
#ifdef GAFREN_CODEC_X86
    static const bool s_bSse = CodecCpuHasSse41();
    if (s_bSse) {
        size_t nDone = EncodeBlocksSse(pIn, nGroups, pOut);
        pIn += nDone * 3;
        pOut += nDone * 4;
        nGroups -= nDone;
    }
#endif
    if (s_bLittle) {
        // One 8-byte load feeds two groups; three groups left keep the load inside the input.
        for (; nGroups >= 3; nGroups -= 2, pIn += 6, pOut += 8) {
            uint64_t in;
            std::memcpy(&in, pIn, 8);
            in = __builtin_bswap64(in);
            uint32_t a = static_cast<uint32_t>(in >> 40);
            uint32_t b = static_cast<uint32_t>(in >> 16) & 0xFFFFFF;
            uint64_t w = uint64_t(kEncode.pair[a >> 12]) | (uint64_t(kEncode.pair[a & 0xFFF]) << 16) |
                         (uint64_t(kEncode.pair[b >> 12]) << 32) | (uint64_t(kEncode.pair[b & 0xFFF]) << 48);
            std::memcpy(pOut, &w, 8);
        }
    }
    for (; nGroups > 0; --nGroups, pIn += 3, pOut += 4) {
        uint32_t a = (uint32_t(pIn[0]) << 16) | (uint32_t(pIn[1]) << 8) | pIn[2];
        PutPair(pOut, a >> 12);
        PutPair(pOut + 2, a & 0xFFF);
    }
    return pOut;
}

// The 1 or 2 bytes left after the full groups, padded with '='.
inline char* EncodeTail(const unsigned char* pIn, size_t nRest, char* pOut) {
    uint32_t a = uint32_t(pIn[0]) << 16;
    if (nRest == 2) a |= uint32_t(pIn[1]) << 8;
    pOut[0] = kAlphabet[(a >> 18) & 63];
    pOut[1] = kAlphabet[(a >> 12) & 63];
    pOut[2] = nRest == 2 ? kAlphabet[(a >> 6) & 63] : '=';
    pOut[3] = '=';
    return pOut + 4;
}

#ifdef GAFREN_CODEC_X86
// Sixteen characters at a time: each byte's nibbles classify it and give the offset that turns
// it into its value; multiply-adds then pack four values into three bytes. Stops at the first
// block holding anything but the 64 alphabet characters (that block goes the scalar way).
__attribute__((target("ssse3,sse4.1"))) size_t DecodeBlocksSse(const unsigned char* p, size_t nChars,
                                                               unsigned char* pOut, size_t nRoom) {
    const __m128i kLutLo =
        _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i kLutHi =
        _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i kLutRoll = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i kMask2F = _mm_set1_epi8(0x2F);
    const __m128i kPackBytes = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    size_t nDone = 0;
    while (nChars - nDone * 4 / 3 >= 16 && nRoom - nDone >= 16) {
        const unsigned char* q = p + nDone * 4 / 3;
        __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i hiNibbles = _mm_and_si128(_mm_srli_epi32(in, 4), kMask2F);
        __m128i loNibbles = _mm_and_si128(in, kMask2F);
        __m128i lo = _mm_shuffle_epi8(kLutLo, loNibbles);
        __m128i hi = _mm_shuffle_epi8(kLutHi, hiNibbles);
        if (!_mm_testz_si128(lo, hi)) break;
        __m128i eq2F = _mm_cmpeq_epi8(in, kMask2F);
        __m128i roll = _mm_shuffle_epi8(kLutRoll, _mm_add_epi8(eq2F, hiNibbles));
        __m128i v = _mm_add_epi8(in, roll);
        __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));
        __m128i words = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        __m128i out = _mm_shuffle_epi8(words, kPackBytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + nDone), out);  // 12 bytes used, 16 of room
        nDone += 12;
    }
    return nDone;
}
#endif

inline bool IsKept(unsigned char c) { return c == '=' || ValueOf(c) >= 0; }

// Plain-decoder value: '=' counts as 63, like '/'.
inline uint32_t KeptValue(unsigned char c) { return c == '=' ? 63u : static_cast<uint32_t>(ValueOf(c)); }

}  // namespace

char* Base64Encode(unsigned int nLength, const void* pData) {
    if (pData == nullptr) return nullptr;
    size_t nLen = nLength != 0 ? nLength : std::strlen(static_cast<const char*>(pData));
    // Text length 4 * ceil(n / 3) must fit the 32-bit counts callers keep.
    if (nLen > (size_t(UINT32_MAX) / 4) * 3 - 3) return nullptr;
    size_t nAlloc = nLen * 4 / 3 + 4;
    char* pOut = static_cast<char*>(std::calloc(nAlloc, 1));
    if (pOut == nullptr) return nullptr;
    const unsigned char* pIn = static_cast<const unsigned char*>(pData);
    size_t nGroups = nLen / 3;
    char* p = EncodeGroups(pIn, nGroups, pOut);
    if (nLen % 3 != 0) EncodeTail(pIn + nGroups * 3, nLen % 3, p);
    return pOut;
}

size_t Base64DecodedMaxSize(size_t nTextLength) { return nTextLength / 4 * 3 + (nTextLength % 4) * 3 / 4; }

int Base64Decode(unsigned char* pOut, size_t nOutSize, const char* pszText) {
    if (pszText == nullptr) return BASE64_ERROR;
    return Base64Decode(pOut, nOutSize, pszText, std::strlen(pszText));
}

int Base64Decode(unsigned char* pOut, size_t nOutSize, const char* pText, size_t nTextLength) {
    // A null output is an empty one: fine for a text that yields no byte.
    if (pText == nullptr || (pOut == nullptr && nOutSize != 0)) return BASE64_ERROR;
    if (nTextLength > size_t(INT_MAX)) return BASE64_ERROR;  // the count must fit the result
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pText);
    const unsigned char* pEnd = p + nTextLength;
#ifdef GAFREN_CODEC_X86
    static const bool s_bSse = CodecCpuHasSse41();
#endif
    size_t nOut = 0;
    unsigned char group[4];
    int nGroup = 0;

    while (p < pEnd) {
        if (nGroup == 0) {
#ifdef GAFREN_BASE64_LE_FAST
#ifdef GAFREN_CODEC_X86
            if (s_bSse) {
                size_t nDone = DecodeBlocksSse(p, static_cast<size_t>(pEnd - p), pOut + nOut, nOutSize - nOut);
                p += nDone / 3 * 4;
                nOut += nDone;
            }
#endif
            // Fastest path: two clean groups at a time through the pair table, six bytes stored at once.
            const uint16_t* pairs = DecodePairs();
            while (pEnd - p >= 8 && nOutSize - nOut >= 6) {
                uint16_t c[4];
                std::memcpy(c, p, 8);
                uint32_t a0 = pairs[c[0]], a1 = pairs[c[1]], b0 = pairs[c[2]], b1 = pairs[c[3]];
                if ((a0 | a1 | b0 | b1) & kPairInvalid) break;
                uint64_t w = (uint64_t((a0 << 12) | a1) << 40) | (uint64_t((b0 << 12) | b1) << 16);
                w = __builtin_bswap64(w);
                std::memcpy(pOut + nOut, &w, 6);
                nOut += 6;
                p += 8;
            }
#endif
            // Fast path: runs of clean groups of four alphabet characters.
            while (pEnd - p >= 4) {
                uint32_t v = kDecode.shifted[0][p[0]] | kDecode.shifted[1][p[1]] | kDecode.shifted[2][p[2]] |
                             kDecode.shifted[3][p[3]];
                if (v & kNotFast) break;
                if (nOutSize - nOut < 3) return BASE64_ERROR;
                pOut[nOut] = static_cast<unsigned char>(v >> 16);
                pOut[nOut + 1] = static_cast<unsigned char>(v >> 8);
                pOut[nOut + 2] = static_cast<unsigned char>(v);
                nOut += 3;
                p += 4;
            }
            if (p >= pEnd) break;
        }
        unsigned char c = *p++;
        if (!IsKept(c)) continue;
        group[nGroup++] = c;
        if (nGroup < 4) continue;
        nGroup = 0;
        uint32_t v0 = KeptValue(group[0]), v1 = KeptValue(group[1]);
        uint32_t v2 = KeptValue(group[2]), v3 = KeptValue(group[3]);
        size_t nNeed = 1 + (group[2] != '=') + (group[3] != '=');
        if (nOutSize - nOut < nNeed) return BASE64_ERROR;
        pOut[nOut++] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
        if (group[2] != '=') pOut[nOut++] = static_cast<unsigned char>((v1 << 4) | (v2 >> 2));
        if (group[3] != '=') pOut[nOut++] = static_cast<unsigned char>((v2 << 6) | v3);
    }
    // A short last group: only the bytes its characters fully carry.
    if (nGroup >= 2) {
        uint32_t v0 = KeptValue(group[0]), v1 = KeptValue(group[1]);
        bool bSecond = nGroup == 3 && group[2] != '=';
        size_t nNeed = bSecond ? 2 : 1;
        if (nOutSize - nOut < nNeed) return BASE64_ERROR;
        pOut[nOut++] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
        if (bSecond) pOut[nOut++] = static_cast<unsigned char>((v1 << 4) | (KeptValue(group[2]) >> 2));
    }
    return static_cast<int>(nOut);
}

int Base64EncodeCrlfLength(int nLength) {
    if (nLength <= 0) return BASE64_ERROR;
    int64_t nGroups = nLength / 3;
    int64_t nChars = nGroups * 4 + (nGroups / (BASE64_CRLF_LINE_CHARS / 4)) * 2 + (nLength % 3 != 0 ? 4 : 0);
    if (nChars > INT_MAX) return BASE64_ERROR;
    return static_cast<int>(nChars);
}

int Base64EncodeCrlf(const void* pData, int nLength, char* pOut, size_t nOutSize) {
    if (pData == nullptr || pOut == nullptr) return BASE64_ERROR;
    int nChars = Base64EncodeCrlfLength(nLength);
    if (nChars < 0 || static_cast<size_t>(nChars) > nOutSize) return BASE64_ERROR;
    const unsigned char* pIn = static_cast<const unsigned char*>(pData);
    const size_t nGroupsPerLine = BASE64_CRLF_LINE_CHARS / 4;
    size_t nGroups = static_cast<size_t>(nLength) / 3;
    char* p = pOut;
    while (nGroups >= nGroupsPerLine) {
        p = EncodeGroups(pIn, nGroupsPerLine, p);
        *p++ = '\r';
        *p++ = '\n';
        pIn += nGroupsPerLine * 3;
        nGroups -= nGroupsPerLine;
    }
    p = EncodeGroups(pIn, nGroups, p);
    pIn += nGroups * 3;
    if (nLength % 3 != 0) p = EncodeTail(pIn, static_cast<size_t>(nLength % 3), p);
    return static_cast<int>(p - pOut);
}

int Base64DecodeCrlf(const char* pText, unsigned char* pOut, int nLength, size_t nOutSize) {
    if (pText == nullptr || pOut == nullptr || nLength == 0) return BASE64_ERROR;
    if (nOutSize == 0) return BASE64_ERROR;
    if (nLength < 0) {
        pOut[0] = 0;
        return 0;
    }
    // Stray characters count as 0 here, unlike the plain decoder.
    auto value = [](unsigned char c) -> uint32_t {
        int v = ValueOf(c);
        return v < 0 ? 0u : static_cast<uint32_t>(v);
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pText);
    size_t nLen = static_cast<size_t>(nLength);
    size_t i = 0, nOut = 0;
    size_t nRoom = nOutSize - 1;  // the terminator's byte is kept free
    while (i < nLen) {
        unsigned char c = p[i];
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        size_t nHave = nLen - i < 4 ? nLen - i : 4;
        if (nHave == 4) {
            uint32_t v = kDecode.shifted[0][p[i]] | kDecode.shifted[1][p[i + 1]] | kDecode.shifted[2][p[i + 2]] |
                         kDecode.shifted[3][p[i + 3]];
            if (v & kNotFast)
                v = (value(p[i]) << 18) | (value(p[i + 1]) << 12) | (value(p[i + 2]) << 6) | value(p[i + 3]);
            size_t nNeed = 1 + (p[i + 2] != '=') + (p[i + 3] != '=');
            if (nRoom - nOut < nNeed) return BASE64_ERROR;
            pOut[nOut++] = static_cast<unsigned char>(v >> 16);
            if (p[i + 2] != '=') pOut[nOut++] = static_cast<unsigned char>(v >> 8);
            if (p[i + 3] != '=') pOut[nOut++] = static_cast<unsigned char>(v);
            i += 4;
            continue;
        }
        // A short last group: only the bytes its characters fully carry.
        if (nHave >= 2) {
            uint32_t v = (value(p[i]) << 18) | (value(p[i + 1]) << 12);
            bool bSecond = nHave == 3 && p[i + 2] != '=';
            if (bSecond) v |= value(p[i + 2]) << 6;
            size_t nNeed = bSecond ? 2 : 1;
            if (nRoom - nOut < nNeed) return BASE64_ERROR;
            pOut[nOut++] = static_cast<unsigned char>(v >> 16);
            if (bSecond) pOut[nOut++] = static_cast<unsigned char>(v >> 8);
        }
        i = nLen;
    }
    pOut[nOut] = 0;
    if (nOut > size_t(INT_MAX)) return BASE64_ERROR;
    return static_cast<int>(nOut);
}

char Base64EncodeValue(int iValue) { return (iValue >= 0 && iValue < 64) ? kAlphabet[iValue] : '\0'; }

int Base64DecodeChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u == '=' ? 63 : ValueOf(u);
}

bool Base64IsChar(char c) { return IsKept(static_cast<unsigned char>(c)); }

}  // namespace gafren
