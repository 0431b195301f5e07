/*
 * Finds pieces of HTTP text and cuts multipart bodies into parts. GetMultipartBoundary yields the
 * boundary that ParseMultipartPart takes; the latter locates markers and line ends by offset with
 * MemFindFrom, which rests on MemFind, and copies out what lies between. Those searches go by
 * length and pass over NUL bytes, whereas FindText and the helpers after it stop at the
 * terminator. No state is kept between calls.
 */
#include "core/http/HttpSearch.h"

#include <cstring>
#include <new>
#include <string>

namespace gafren {

namespace {

// Checked in ParseMultipartPart only; GetMultipartBoundary may return a longer text, which is then
// refused there.
enum : size_t { MULTIPART_BOUNDARY_MAX = 127 };

// Copies exactly n bytes, NUL bytes included, and adds a terminator. Null when memory runs out;
// the caller releases the result with delete[].
char* CopyText(const char* p, size_t n) {
    char* out = new (std::nothrow) char[n + 1];
    if (out != nullptr) {
        std::memcpy(out, p, n);
        out[n] = '\0';
    }
    return out;
}

}  // namespace

char* GetMultipartBoundary(const char* szText) {
    if (szText == nullptr) {
        return nullptr;
    }
    // The match is case-sensitive and takes the first occurrence anywhere in the text.
    const char* at = std::strstr(szText, "boundary=");
    if (at == nullptr) {
        return nullptr;
    }
    at += 9;
    while (*at == ' ' || *at == '\t') {
        ++at;
    }
    const char* end = nullptr;
    if (*at == '"') {
        // A quoted value may hold ';' and blanks; it ends at the closing quote.
        ++at;
        end = at;
        while (*end != '\0' && *end != '"' && *end != '\r' && *end != '\n') {
            ++end;
        }
        if (*end != '"') {
            return nullptr;
        }
    } else {
        // Stops at the terminator too. For "boundary=ab ; x" this spans "ab " and the loop below
        // trims it to "ab"; in a quoted value such blanks are kept.
        end = at + std::strcspn(at, ";\r\n");
        while (end > at && (end[-1] == ' ' || end[-1] == '\t')) {
            --end;
        }
    }
    size_t n = static_cast<size_t>(end - at);
    if (n == 0) {
        return nullptr;
    }
    return CopyText(at, n);
}

const char* MemFind(const char* pBuffer, int64_t nLength, const char* szPattern) {
    if (pBuffer == nullptr || szPattern == nullptr || szPattern[0] == '\0' || nLength < 1) {
        return nullptr;
    }
    int64_t n = static_cast<int64_t>(std::strlen(szPattern));
    if (n > nLength) {
        return nullptr;
    }
    // The last start tried is nLength - n, so the comparison stays inside the buffer: length 5 and
    // a pattern of 2 try offsets 0 to 3.
    for (int64_t i = 0; i + n <= nLength; ++i) {
        if (pBuffer[i] == szPattern[0] && std::memcmp(pBuffer + i, szPattern, static_cast<size_t>(n)) == 0) {
            return pBuffer + i;
        }
    }
    return nullptr;
}

// The offset counts from pBuffer, not from nStart, so it can serve as the next start. A null or
// empty pattern also gives -1, by way of MemFind.
int64_t MemFindFrom(const char* pBuffer, const char* szPattern, int64_t nStart, int64_t nLength) {
    if (pBuffer == nullptr || nLength < 1 || nStart < 0 || nStart >= nLength) {
        return -1;
    }
    const char* at = MemFind(pBuffer + nStart, nLength - nStart, szPattern);
    return at == nullptr ? -1 : at - pBuffer;
}

// Take "--b", CRLF, "Content-Type: image/jpeg", a blank line, "ABCD", CRLF, "--b". The line end is
// at 3, the slash at 24, the blank line at 29, the body at 33 and the next marker at 39, so the
// subtype is "jpeg" and the body length 39 - 33 - 2 = 4. *pNextOffset becomes 39, where the search
// for the following part can begin. Both numeric outputs are written on success only.
int32_t ParseMultipartPart(const char* pBuffer, const char* szBoundary, char** ppSubtype, char** ppBody,
                           int64_t nLength, int64_t* pBodyLength, int64_t* pNextOffset) {
    if (pBuffer == nullptr || szBoundary == nullptr || ppSubtype == nullptr || ppBody == nullptr ||
        pBodyLength == nullptr || pNextOffset == nullptr || std::strlen(szBoundary) > MULTIPART_BOUNDARY_MAX) {
        return 0;
    }
    *ppSubtype = nullptr;
    *ppBody = nullptr;
    const std::string marker = std::string("--") + szBoundary;
    int64_t start = MemFindFrom(pBuffer, marker.c_str(), 0, nLength);
    if (start < 0) {
        return 0;
    }
    int64_t lineEnd = MemFindFrom(pBuffer, "\r\n", start, nLength);
    int64_t blank = MemFindFrom(pBuffer, "\r\n\r\n", start, nLength);
    if (lineEnd < 0 || blank < 0) {
        return 0;
    }
    // Subtype: after the first '/' of the part head, to ';' or CR.
    int64_t slash = -1;
    // Starts behind the marker line, so a '/' within the boundary itself is not mistaken for the
    // one in the content type.
    for (int64_t i = lineEnd; i < blank; ++i) {
        if (pBuffer[i] == '/') {
            slash = i;
            break;
        }
    }
    if (slash < 0) {
        return 0;
    }
    int64_t subEnd = slash + 1;
    while (subEnd < blank && pBuffer[subEnd] != ';' && pBuffer[subEnd] != '\r') {
        ++subEnd;
    }
    int64_t bodyStart = blank + 4;
    while (bodyStart < nLength && (pBuffer[bodyStart] == '\r' || pBuffer[bodyStart] == '\n')) {
        ++bodyStart;
    }
    int64_t next = bodyStart < nLength ? MemFindFrom(pBuffer, marker.c_str(), bodyStart, nLength) : -1;
    // A part without a following marker is incomplete, for instance while data is still arriving,
    // and is not returned.
    if (next < 0) {
        return 0;
    }
    std::string subtype(pBuffer + slash + 1, static_cast<size_t>(subEnd - slash - 1));
    // The line end before the next marker is not part of the body (XML parts carry one byte less).
    int64_t trim = (subtype == "xml" || subtype == "XML") ? 1 : 2;
    int64_t bodyLen = next - bodyStart - trim;
    // An empty body can leave fewer bytes before the marker than are trimmed.
    if (bodyLen < 0) {
        bodyLen = 0;
    }
    *ppSubtype = CopyText(subtype.data(), subtype.size());
    *ppBody = CopyText(pBuffer + bodyStart, static_cast<size_t>(bodyLen));
    if (*ppSubtype == nullptr || *ppBody == nullptr) {
        // One of the two copies may have succeeded; delete[] on the null one does nothing.
        delete[] * ppSubtype;
        delete[] * ppBody;
        *ppSubtype = nullptr;
        *ppBody = nullptr;
        return 0;
    }
    *pBodyLength = bodyLen;
    *pNextOffset = next;
    return 1;
}

// An empty pattern is handled apart because strstr would report a match at the first character.
const char* FindText(const char* szText, const char* szPattern, const char** ppOut) {
    if (szText == nullptr || ppOut == nullptr) {
        return nullptr;
    }
    *ppOut = (szPattern == nullptr || szPattern[0] == '\0') ? nullptr : std::strstr(szText, szPattern);
    return *ppOut;
}

const char* FindBlankLine(const char* szText, const char** ppOut) { return FindText(szText, "\r\n\r\n", ppOut); }

const char* FindLineEnd(const char* szText, const char** ppOut) { return FindText(szText, "\r\n", ppOut); }

const char* SkipWhitespace(const char* szText, const char** ppOut) {
    if (szText == nullptr || ppOut == nullptr) {
        return nullptr;
    }
    // The terminator is not among the skipped characters, so the loop ends there at the latest.
    while (*szText == ' ' || *szText == '\t' || *szText == '\r' || *szText == '\n') {
        ++szText;
    }
    *ppOut = szText;
    return szText;
}

}  // namespace gafren
