// Base64 for binary data carried in XML texts: an optional line break after
// every 18 whole groups (72 characters), whitespace skipped on decoding, and
// the XML library's warnings and errors (XMLError 18..21).
#pragma once

#include <cstddef>

#include "core/xml/XMLNode.h"

namespace gafren {

enum {
    XML_BASE64_GROUPS_PER_LINE = 18,  // whole groups of four characters before a line break
};

class XMLBase64Coder {
public:
    XMLBase64Coder() = default;
    ~XMLBase64Coder();
    XMLBase64Coder(const XMLBase64Coder&) = delete;
    XMLBase64Coder& operator=(const XMLBase64Coder&) = delete;

    // Bytes that the text of nBytes bytes takes, terminator included (an
    // upper bound of a few bytes for tiny inputs).
    static size_t encodedSize(size_t nBytes, bool bLineBreaks);
    // The text in this coder's buffer, valid until its next call; null when
    // pData is null with nBytes > 0 or the text would not fit a 32-bit count.
    const char* encode(const void* pData, size_t nBytes, bool bLineBreaks = false);

    // Bytes the text decodes to at most. XML_ERR_BASE64_ILLEGAL_CHAR (size 0)
    // for a character outside the alphabet, '=' and whitespace;
    // XML_WARN_BASE64_LENGTH when the characters are not a whole number of
    // groups.
    static size_t decodedSize(const char* lpszText, XMLError* pError = nullptr);
    // Decodes into pOut (nOutSize bytes); '=' ends the data. Returns the bytes
    // written, or -1 with XML_ERR_BASE64_ILLEGAL_CHAR or
    // XML_ERR_BASE64_BUFFER_TOO_SMALL (nothing written past nOutSize). A text
    // that ends inside a group gives XML_WARN_BASE64_TRUNCATED.
    static long decode(const char* lpszText, unsigned char* pOut, size_t nOutSize, XMLError* pError = nullptr);
    // Same into this coder's buffer; null on an error. *pnBytes gets the
    // bytes decoded.
    const unsigned char* decode(const char* lpszText, size_t* pnBytes, XMLError* pError = nullptr);

    // Gives the buffer back.
    void release();

private:
    void* reserve(size_t nBytes);

    unsigned char* m_pBuf = nullptr;
    size_t m_nCap = 0;
};

}  // namespace gafren
