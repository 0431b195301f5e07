// XML files: reading with the encoding handling (UTF-8 mark, UTF-16 in
// either byte order), the UTF-8 guess, the loader that reports its errors as
// one message, and the writer with its mark and declaration.
#include <cstring>
#include <string>

#include "core/xml/XMLNode.h"
#include "core/xml/XMLRecord.h"
#include "core/xml/XMLUtf16.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

enum : size_t {
    FILE_IO_CHUNK = 1u << 20,
    FILE_READ_STEP = 64u << 10,
    ENCODING_SEARCH_BYTES = 200,  // where the guess looks for the declared encoding
    LOADER_SAMPLE_BYTES = 200,    // what the loader reads for the guess
    LOADER_MIN_SAMPLE = 25,       // fewer bytes than this select the single-byte table
};

const unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
enum : size_t { UTF8_MARK_BYTES = sizeof kUtf8Mark };

const char kUtf8Declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

void setResults(XMLParseResults* pResults, XMLError error) {
    if (!pResults) return;
    pResults->error = error;
    pResults->nLine = 0;
    pResults->nColumn = 0;
}

bool hasUtf8Mark(const unsigned char* p, size_t n) {
    return n >= UTF8_MARK_BYTES && std::memcmp(p, kUtf8Mark, UTF8_MARK_BYTES) == 0;
}

// The whole file; false when it cannot be opened or read.
bool readWholeFile(const char* lpszFile, std::string& strOut) {
    MOX_HANDLE h = MOX_OpenFile(lpszFile, MOX_FILE_READ, 0);
    if (h == MOX_INVALID_FILE) return false;
    // Sized by the file's length, one byte more to see its end in the same
    // read; a file that grows meanwhile is read on in steps.
    size_t nExpect = 0;
    MOX_FILESTAT_T st;
    if (MOX_FileStat(h, &st) == MOX_OK && st.size < FILE_IO_CHUNK * FILE_IO_CHUNK)
        nExpect = static_cast<size_t>(st.size);
    bool bOk = true;
    for (;;) {
        const size_t nOld = strOut.size();
        size_t nWant = nExpect > nOld ? nExpect - nOld + 1 : static_cast<size_t>(FILE_READ_STEP);
        if (nWant > FILE_IO_CHUNK) nWant = FILE_IO_CHUNK;
        strOut.resize(nOld + nWant);
        uint32_t nRead = 0;
        if (MOX_ReadFile(h, &strOut[nOld], static_cast<uint32_t>(nWant), &nRead) != MOX_OK) {
            bOk = false;
            strOut.resize(nOld);
            break;
        }
        strOut.resize(nOld + nRead);
        if (nRead == 0) break;
    }
    MOX_CloseFile(h);
    return bOk;
}

// Up to nMax bytes from the start of the file; false when it cannot be opened.
bool readHead(const char* lpszFile, unsigned char* pBuf, size_t nMax, size_t* pnRead) {
    *pnRead = 0;
    MOX_HANDLE h = MOX_OpenFile(lpszFile, MOX_FILE_READ, 0);
    if (h == MOX_INVALID_FILE) return false;
    while (*pnRead < nMax) {
        uint32_t nRead = 0;
        if (MOX_ReadFile(h, pBuf + *pnRead, static_cast<uint32_t>(nMax - *pnRead), &nRead) != MOX_OK || nRead == 0)
            break;
        *pnRead += nRead;
    }
    MOX_CloseFile(h);
    return true;
}

bool writeAll(MOX_HANDLE h, const char* p, size_t n) {
    while (n) {
        const uint32_t nPart = static_cast<uint32_t>(n < FILE_IO_CHUNK ? n : static_cast<size_t>(FILE_IO_CHUNK));
        uint32_t nWritten = 0;
        if (MOX_WriteFile(h, p, nPart, &nWritten) != MOX_OK || nWritten != nPart) return false;
        p += nPart;
        n -= nPart;
    }
    return true;
}

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An encoding name as a declaration may hold it: a letter, then letters,
// digits, '.', '_' or '-'. Anything else would change the declaration.
bool isEncodingName(const char* lpszName) {
    if (!isAsciiLetter(lpszName[0])) return false;
    for (const char* p = lpszName + 1; *p; ++p) {
        if (!isAsciiLetter(*p) && !(*p >= '0' && *p <= '9') && *p != '.' && *p != '_' && *p != '-') return false;
    }
    return true;
}

// Bytes that follow the UTF-8 rules; a sequence cut by the end passes.
bool followsUtf8Rules(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t nLen;
        if (c >= 0xC2 && c <= 0xDF)
            nLen = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            nLen = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            nLen = 4;
        else
            return false;  // a continuation byte without its lead, or no UTF-8 lead at all
        for (size_t k = 1; k < nLen && i + k < n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += nLen;
    }
    return true;
}

bool startsNoCase(const unsigned char* p, const unsigned char* pEnd, const char* lpszPrefix) {
    for (; *lpszPrefix; ++p, ++lpszPrefix) {
        if (p == pEnd || xmlrec::asciiLower(static_cast<char>(*p)) != *lpszPrefix) return false;
    }
    return true;
}

// The encoding declared in the first bytes: 1 for UTF-8, 0 for another,
// -1 when none is declared.
int declaredUtf8(const unsigned char* p, size_t n) {
    static const char kKey[] = "encoding";
    const size_t nKey = sizeof kKey - 1;
    const unsigned char* pEnd = p + n;
    const size_t nSearch = n < ENCODING_SEARCH_BYTES ? n : static_cast<size_t>(ENCODING_SEARCH_BYTES);
    for (size_t i = 0; i + nKey <= nSearch; ++i) {
        if (std::memcmp(p + i, kKey, nKey) != 0) continue;
        const unsigned char* q = p + i + nKey;
        while (q < pEnd && isSpace(*q))
            ++q;
        if (q == pEnd || *q != '=') continue;
        ++q;
        while (q < pEnd && isSpace(*q))
            ++q;
        if (q == pEnd || (*q != '"' && *q != '\'')) continue;
        ++q;
        while (q < pEnd && isSpace(*q))
            ++q;
        return startsNoCase(q, pEnd, "utf-8") || startsNoCase(q, pEnd, "utf8") ? 1 : 0;
    }
    return -1;
}

}  // namespace

XMLNode XMLNode::parseFileData(const void* pData, size_t nLen, const char* lpszTag, XMLParseResults* pResults) {
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    if (!p || nLen == 0) {
        setResults(pResults, XML_ERR_NO_XML_DATA);
        return XMLNode();
    }
    size_t nMark = 0;
    const xmlutf16::Utf16Order order = guessesUtf16() ? xmlutf16::detect(p, nLen, &nMark) : xmlutf16::UTF16_NONE;
    if (order != xmlutf16::UTF16_NONE) {
        std::string strText;
        if (!xmlutf16::toUtf8(p + nMark, nLen - nMark, order, strText)) {
            setResults(pResults, XML_ERR_CHAR_CONVERSION);
            return XMLNode();
        }
        if (strText.empty()) {
            setResults(pResults, XML_ERR_NO_XML_DATA);
            return XMLNode();
        }
        return parseBuffer(strText.data(), strText.size(), lpszTag, pResults);
    }
    // A mark in front would otherwise read as a text before the first element.
    if (hasUtf8Mark(p, nLen)) {
        p += UTF8_MARK_BYTES;
        nLen -= UTF8_MARK_BYTES;
        if (nLen == 0) {
            setResults(pResults, XML_ERR_NO_XML_DATA);
            return XMLNode();
        }
    }
    return parseBuffer(reinterpret_cast<const char*>(p), nLen, lpszTag, pResults);
}

XMLNode XMLNode::parseFile(const char* lpszFile, const char* lpszTag, XMLParseResults* pResults) {
    std::string strData;
    if (!lpszFile || !readWholeFile(lpszFile, strData)) {
        setResults(pResults, XML_ERR_FILE_NOT_FOUND);
        return XMLNode();
    }
    return parseFileData(strData.data(), strData.size(), lpszTag, pResults);
}

bool XMLNode::guessUtf8(const void* pData, size_t nLen) {
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    if (!p || nLen == 0) return true;
    size_t nMark = 0;
    if (xmlutf16::detect(p, nLen, &nMark) != xmlutf16::UTF16_NONE) return false;
    if (hasUtf8Mark(p, nLen)) return true;
    if (!followsUtf8Rules(p, nLen)) return false;
    return declaredUtf8(p, nLen) != 0;
}

XMLNode XMLNode::loadFile(const char* lpszFile, const char* lpszTag, std::string* pstrError,
                          XMLParseResults* pResults) {
    if (pstrError) pstrError->clear();
    unsigned char head[LOADER_SAMPLE_BYTES];
    size_t nHead = 0;
    // A file that cannot be opened leaves the table as it was: there is
    // nothing to guess from.
    if (lpszFile && readHead(lpszFile, head, sizeof head, &nHead)) {
        const bool bUtf8 = nHead >= LOADER_MIN_SAMPLE && guessUtf8(head, nHead);
        setOptions(bUtf8 ? XML_CHARS_UTF8 : XML_CHARS_SINGLE_BYTE, guessesUtf16());
    }
    XMLParseResults r{XML_ERR_NONE, 0, 0};
    XMLNode doc = parseFile(lpszFile, lpszTag, &r);
    if (pResults) *pResults = r;
    if (r.error != XML_ERR_NONE && pstrError) {
        std::string& s = *pstrError;
        s = "XML Parsing error inside file '";
        s += lpszFile ? lpszFile : "";
        s += "'.\n";
        s += getErrorText(r.error);
        s += "\nAt line " + std::to_string(r.nLine) + ", column " + std::to_string(r.nColumn) + ".\n";
        if (r.error == XML_ERR_FIRST_TAG_NOT_FOUND) {
            s += "First Tag should be '";
            s += lpszTag ? lpszTag : "";
            s += "'.\n";
        }
    }
    return doc;
}

// Before the text: with the single-byte table and an encoding name, a
// declaration of that encoding; otherwise the UTF-8 mark and a UTF-8
// declaration. A tree that starts with its own declaration gets only the mark
// (under the UTF-8 table) or nothing.
XMLError XMLNode::writeFile(const char* lpszFile, const char* lpszEncoding, bool bLayout) const {
    if (!lpszFile) return XML_ERR_CANNOT_OPEN_WRITE_FILE;
    const bool bSingleByte = charTable() == XML_CHARS_SINGLE_BYTE;
    std::string strHead;
    if (!isDeclaration()) {
        if (lpszEncoding && bSingleByte) {
            if (!isEncodingName(lpszEncoding)) return XML_ERR_CANNOT_OPEN_WRITE_FILE;
            strHead = std::string("<?xml version=\"1.0\" encoding=\"") + lpszEncoding + "\"?>\n";
        } else {
            strHead.assign(reinterpret_cast<const char*>(kUtf8Mark), UTF8_MARK_BYTES);
            strHead += kUtf8Declaration;
        }
    } else if (!bSingleByte) {
        strHead.assign(reinterpret_cast<const char*>(kUtf8Mark), UTF8_MARK_BYTES);
    }
    const std::string strText = buildXMLString(bLayout);
    MOX_HANDLE h = MOX_OpenFile(lpszFile, MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    if (h == MOX_INVALID_FILE) return XML_ERR_CANNOT_OPEN_WRITE_FILE;
    bool bOk = writeAll(h, strHead.data(), strHead.size()) && writeAll(h, strText.data(), strText.size());
    if (MOX_CloseFile(h) != MOX_OK) bOk = false;
    return bOk ? XML_ERR_NONE : XML_ERR_CANNOT_WRITE_FILE;
}

}  // namespace gafren
