/*
 * Picks a byte order from the byte-order mark or from where the zero bytes fall, then rewrites the
 * 16-bit units as UTF-8. The conversion does not skip a mark: a caller has to pass the bytes after
 * it, or U+FEFF comes out as EF BB BF. Nothing is kept between calls.
 */
#include "core/xml/XMLUtf16.h"

namespace gafren {

namespace xmlutf16 {
namespace {

enum : unsigned {
    HIGH_SURROGATE_FIRST = 0xD800,
    LOW_SURROGATE_FIRST = 0xDC00,
    SURROGATE_END = 0xE000,
    SURROGATE_BASE = 0x10000,
};

void putUtf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

Utf16Order detect(const unsigned char* p, size_t n, size_t* pnMark) {
    *pnMark = 0;
    if (!p || n < 2) return UTF16_NONE;
    if (p[0] == 0xFF && p[1] == 0xFE) {
        *pnMark = 2;
        return UTF16_LITTLE_ENDIAN;
    }
    if (p[0] == 0xFE && p[1] == 0xFF) {
        *pnMark = 2;
        return UTF16_BIG_ENDIAN;
    }
    const size_t nSample = n < UTF16_SAMPLE_BYTES ? n : static_cast<size_t>(UTF16_SAMPLE_BYTES);
    size_t nEven = 0, nOdd = 0;  // NULs at even and odd offsets
    for (size_t i = 0; i < nSample; ++i) {
        if (p[i] == 0) ++((i & 1) ? nOdd : nEven);
    }
    if (nEven + nOdd == 0) return UTF16_NONE;
    // A "<" is 3C 00 in little-endian order, with its zero at an odd offset, and 00 3C in
    // big-endian order. A tie counts as little-endian.
    return nEven > nOdd ? UTF16_BIG_ENDIAN : UTF16_LITTLE_ENDIAN;
}

bool toUtf8(const unsigned char* p, size_t n, Utf16Order order, std::string& strOut) {
    if (n % 2 != 0 || order == UTF16_NONE) return false;
    // A unit needs at most three UTF-8 bytes, so n / 2 units fit in n + n / 2.
    strOut.reserve(strOut.size() + n + n / 2);
    const bool bBig = order == UTF16_BIG_ENDIAN;
    auto unit = [p, bBig](size_t i) -> unsigned {
        return bBig ? (static_cast<unsigned>(p[i]) << 8) | p[i + 1] : (static_cast<unsigned>(p[i + 1]) << 8) | p[i];
    };
    for (size_t i = 0; i < n; i += 2) {
        unsigned cp = unit(i);
        if (cp >= HIGH_SURROGATE_FIRST && cp < SURROGATE_END) {
            // A low surrogate may not come first, nor a high one last. On failure strOut keeps
            // what was already appended.
            if (cp >= LOW_SURROGATE_FIRST || i + 2 >= n) return false;
            const unsigned low = unit(i + 2);
            if (low < LOW_SURROGATE_FIRST || low >= SURROGATE_END) return false;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = SURROGATE_BASE + ((cp - HIGH_SURROGATE_FIRST) << 10) + (low - LOW_SURROGATE_FIRST);
            i += 2;
        }
        putUtf8(strOut, cp);
    }
    return true;
}

}  // namespace xmlutf16

}  // namespace gafren
