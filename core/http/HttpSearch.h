// Bounded searches in received HTTP bytes (which may hold NUL bytes) and the
// boundary of a multipart Content-Type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

// The value after "boundary=" as a new text (free with delete[]): up to the
// next ';', CRLF or the end, surrounding blanks and one pair of quotes
// removed. Null when absent, empty or unterminated quoted.
char* GetMultipartBoundary(const char* szText);

// First complete occurrence of the pattern within the first nLength bytes, or null.
const char* MemFind(const char* pBuffer, int64_t nLength, const char* szPattern);

// Offset of the first occurrence at or after nStart lying within the first
// nLength bytes, or -1.
int64_t MemFindFrom(const char* pBuffer, const char* szPattern, int64_t nStart, int64_t nLength);

// One part of a multipart buffer: "--boundary", the part head, a blank line,
// the body up to the next marker. Subtype and body are new texts (free with
// delete[]). Returns 1, or 0 when any step finds nothing.
int32_t ParseMultipartPart(const char* pBuffer, const char* szBoundary, char** ppSubtype, char** ppBody,
                           int64_t nLength, int64_t* pBodyLength, int64_t* pNextOffset);

// Text finders over NUL-terminated texts. Each stores its result in *ppOut
// and returns it; null text or out pointer gives null (nothing stored).
// The first occurrence of the pattern, or null (also for an empty pattern).
const char* FindText(const char* szText, const char* szPattern, const char** ppOut);
// The first "\r\n\r\n", or null.
const char* FindBlankLine(const char* szText, const char** ppOut);
// The first "\r\n", or null.
const char* FindLineEnd(const char* szText, const char** ppOut);
// The first character that is not a space, tab, CR or LF (the terminator
// when the text holds only those).
const char* SkipWhitespace(const char* szText, const char** ppOut);

}  // namespace gafren
