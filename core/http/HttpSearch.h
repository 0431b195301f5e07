// Bounded searches in received HTTP bytes (which may hold NUL bytes) and the
// boundary of a multipart Content-Type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

// The value after "boundary=" up to the next CRLF or the end, as a new text
// (free with delete[]); null when absent or empty.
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

}  // namespace gafren
