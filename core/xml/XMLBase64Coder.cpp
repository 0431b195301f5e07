/*
 * Encodes and decodes Base64 for XML, adding line breaks, size calculation and error reporting
 * around the plain codec. Encoding and the buffered decode share one buffer that grows through
 * reserve, so each result is overwritten or moved by the next call. The buffered decode sizes the
 * buffer with decodedSize and then runs the static decode into it.
 */
#include "core/xml/XMLBase64Coder.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/codec/Base64.h"

namespace gafren {

namespace {

enum : size_t {
    BASE64_GROUP_CHARS = 4,
    BASE64_GROUP_BYTES = 3,
    LINE_CHARS = XML_BASE64_GROUPS_PER_LINE * BASE64_GROUP_CHARS,
};

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline void setError(XMLError* pError, XMLError error) {
    if (pError) *pError = error;
}

}  // namespace

XMLBase64Coder::~XMLBase64Coder() { std::free(m_pBuf); }

void XMLBase64Coder::release() {
    std::free(m_pBuf);
    m_pBuf = nullptr;
    // The capacity must drop to 0 together with the pointer, or the next reserve would return null
    // as if it had room.
    m_nCap = 0;
}

void* XMLBase64Coder::reserve(size_t nBytes) {
    if (nBytes > m_nCap) {
        // The result goes to a local first: if realloc fails, the old block is still valid and
        // m_pBuf must keep owning it.
        void* p = std::realloc(m_pBuf, nBytes);
        if (!p) throw std::bad_alloc();
        m_pBuf = static_cast<unsigned char*>(p);
        m_nCap = nBytes;
    }
    return m_pBuf;
}

size_t XMLBase64Coder::encodedSize(size_t nBytes, bool bLineBreaks) {
    if (nBytes == 0) return 5;  // as (n - 1) / 3 * 4 + 5 gives it in signed arithmetic
    // The 5 covers the last group and the terminator. For 54 bytes this is 17 * 4 + 5 = 73, plus
    // one break: 72 characters, a line feed and the terminator.
    size_t n = (nBytes - 1) / BASE64_GROUP_BYTES * BASE64_GROUP_CHARS + 5;
    if (bLineBreaks) n += nBytes / BASE64_GROUP_BYTES / XML_BASE64_GROUPS_PER_LINE;
    return n;
}

const char* XMLBase64Coder::encode(const void* pData, size_t nBytes, bool bLineBreaks) {
    if (nBytes == 0) {
        char* pOut = static_cast<char*>(reserve(1));
        pOut[0] = '\0';
        return pOut;
    }
    if (!pData || nBytes > UINT_MAX) return nullptr;
    // The codec's plain text, then the line breaks put in while copying.
    char* pPlain = Base64Encode(static_cast<unsigned int>(nBytes), pData);
    if (!pPlain) return nullptr;
    const size_t nPlain = std::strlen(pPlain);
    char* pOut;
    try {
        pOut = static_cast<char*>(reserve(encodedSize(nBytes, bLineBreaks)));
    } catch (...) {
        // The codec's text is owned here and would leak if reserve throws.
        std::free(pPlain);
        throw;
    }
    if (!bLineBreaks) {
        std::memcpy(pOut, pPlain, nPlain + 1);
    } else {
        // A break ends every line of 18 whole groups; the announced size has
        // no room for one after a line that ends in the short last group.
        const size_t nWholeChars = nBytes / BASE64_GROUP_BYTES * BASE64_GROUP_CHARS;
        char* q = pOut;
        for (size_t i = 0; i < nPlain; i += LINE_CHARS) {
            const size_t n = nPlain - i < LINE_CHARS ? nPlain - i : static_cast<size_t>(LINE_CHARS);
            std::memcpy(q, pPlain + i, n);
            q += n;
            // 54 bytes make 72 characters in whole groups and get a break. 52 bytes also make 72,
            // but only 68 lie in whole groups, so none is written.
            if (n == LINE_CHARS && i + n <= nWholeChars) *q++ = '\n';
        }
        *q = '\0';
    }
    std::free(pPlain);
    return pOut;
}

size_t XMLBase64Coder::decodedSize(const char* lpszText, XMLError* pError) {
    setError(pError, XML_ERR_NONE);
    if (!lpszText) return 0;
    size_t nChars = 0;
    size_t nTrailingPad = 0;
    for (const char* p = lpszText; *p; ++p) {
        if (isSpace(*p)) continue;
        if (*p == '=') {
            ++nTrailingPad;
        } else if (Base64DecodeChar(*p) >= 0) {
            // A data character after '=' resets the count, so only padding at the very end is
            // subtracted from the size.
            nTrailingPad = 0;
        } else {
            setError(pError, XML_ERR_BASE64_ILLEGAL_CHAR);
            return 0;
        }
        ++nChars;
    }
    if (nChars % BASE64_GROUP_CHARS != 0) setError(pError, XML_WARN_BASE64_LENGTH);
    // "QUI=" has 4 characters and 1 pad, so 3 * 3 / 4 gives 2 bytes.
    return (nChars - nTrailingPad) * BASE64_GROUP_BYTES / BASE64_GROUP_CHARS;
}

long XMLBase64Coder::decode(const char* lpszText, unsigned char* pOut, size_t nOutSize, XMLError* pError) {
    setError(pError, XML_ERR_NONE);
    if (!lpszText) return 0;
    // The data runs up to the first '='; every character before it is
    // checked here, so the codec sees only the alphabet and whitespace.
    size_t nData = 0;
    const char* p = lpszText;
    for (; *p && *p != '='; ++p) {
        if (isSpace(*p)) continue;
        if (Base64DecodeChar(*p) < 0) {
            setError(pError, XML_ERR_BASE64_ILLEGAL_CHAR);
            return -1;
        }
        ++nData;
    }
    const bool bPadded = *p == '=';
    // Only the text before the first '=' is passed on, so anything behind the padding is neither
    // checked nor decoded here.
    const int n = Base64Decode(pOut, nOutSize, lpszText, static_cast<size_t>(p - lpszText));
    if (n < 0) {
        setError(pError, XML_ERR_BASE64_BUFFER_TOO_SMALL);
        return -1;
    }
    // A lone character carries no byte, padded or not.
    const size_t nRest = nData % BASE64_GROUP_CHARS;
    // "QUI" warns because its group is incomplete and unpadded, "QUI=" does not, and "Q===" warns
    // despite its padding.
    if ((nRest != 0 && !bPadded) || nRest == 1) setError(pError, XML_WARN_BASE64_TRUNCATED);
    return n;
}

const unsigned char* XMLBase64Coder::decode(const char* lpszText, size_t* pnBytes, XMLError* pError) {
    if (pnBytes) *pnBytes = 0;
    XMLError sizeError;
    const size_t nSize = decodedSize(lpszText, &sizeError);
    setError(pError, sizeError);
    if (sizeError == XML_ERR_BASE64_ILLEGAL_CHAR) return nullptr;
    // Reserving at least one byte gives empty or null text a non-null result with 0 bytes, so that
    // null is left to mean an error.
    unsigned char* pOut = static_cast<unsigned char*>(reserve(nSize ? nSize : 1));
    XMLError decodeError;
    const long n = decode(lpszText, pOut, nSize, &decodeError);
    // A decode that reports nothing must not erase the length warning already stored from
    // decodedSize.
    if (decodeError != XML_ERR_NONE) setError(pError, decodeError);
    if (n < 0) return nullptr;
    if (pnBytes) *pnBytes = static_cast<size_t>(n);
    return pOut;
}

}  // namespace gafren
