// Recognising UTF-16 file texts and converting them to UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace gafren {

namespace xmlutf16 {

enum Utf16Order {
    UTF16_NONE = 0,
    UTF16_LITTLE_ENDIAN = 1,
    UTF16_BIG_ENDIAN = 2,
};

enum : size_t {
    // Bytes looked at when a text has no byte-order mark.
    UTF16_SAMPLE_BYTES = 512,
};

// The byte order of a UTF-16 text, or UTF16_NONE. A byte-order mark decides;
// without one, a text whose first bytes hold NULs is UTF-16 (UTF-8 and
// single-byte XML texts hold none), in the order that puts most NULs in the
// high bytes. *pnMark gets the length of the mark (0 or 2).
Utf16Order detect(const unsigned char* p, size_t n, size_t* pnMark);

// Appends the UTF-8 form of n bytes of UTF-16 in the given order to strOut.
// False for an odd byte count or an unpaired surrogate.
bool toUtf8(const unsigned char* p, size_t n, Utf16Order order, std::string& strOut);

}  // namespace xmlutf16

}  // namespace gafren
