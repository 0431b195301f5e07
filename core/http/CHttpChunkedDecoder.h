// Incremental decoder of a chunked HTTP/1.1 body: fed the bytes as they
// arrive, it hands out the data and says when the body is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gafren {

enum HttpChunkedStatus : int32_t {
    HTTP_CHUNKED_MORE = 0,    // needs more bytes
    HTTP_CHUNKED_DONE = 1,    // last chunk and trailers read
    HTTP_CHUNKED_ERROR = -1,  // malformed size line, framing or limits
};

enum : size_t {
    HTTP_CHUNK_LINE_MAX = 4096,       // size line with extensions, or one trailer line
    HTTP_CHUNK_TRAILERS_MAX = 16384,  // all trailer lines together
};

class CHttpChunkedDecoder {
public:
    // Decodes from pData; appends data to strOut. *pConsumed (when given)
    // receives the bytes used: after DONE the rest belongs to the next message.
    HttpChunkedStatus Feed(const void* pData, size_t uLen, std::string& strOut, size_t* pConsumed = nullptr);
    HttpChunkedStatus Status() const { return m_eStatus; }
    void Reset() { *this = CHttpChunkedDecoder(); }

private:
    enum State { SIZE_LINE, DATA, DATA_CR, DATA_LF, TRAILER };
    HttpChunkedStatus ParseSizeLine();

    State m_eState = SIZE_LINE;
    HttpChunkedStatus m_eStatus = HTTP_CHUNKED_MORE;
    std::string m_strLine;
    uint64_t m_uRemaining = 0;
    size_t m_uTrailerBytes = 0;
};

}  // namespace gafren
