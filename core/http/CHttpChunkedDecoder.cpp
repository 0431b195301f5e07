/*
 * Takes a chunked body apart with a state machine that handles input cut at any byte. Size lines
 * and trailer lines collect in one line buffer, and data is copied straight to the output. The
 * state runs from size line to data to line end and back, until a zero size leads to the trailers.
 * Done and error both last until Reset.
 */
#include "core/http/CHttpChunkedDecoder.h"

namespace gafren {

namespace {

// Tested after each digit, so multiplying by 16 cannot overflow 64 bits.
enum : uint64_t { CHUNK_SIZE_MAX = 1ull << 48 };

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Reads the hex digits and sets the next state: "1A;x=1" announces 26 data bytes, and "0" leads to
// the trailers.
HttpChunkedStatus CHttpChunkedDecoder::ParseSizeLine() {
    uint64_t size = 0;
    size_t i = 0;
    for (; i < m_strLine.size(); ++i) {
        int v = HexValue(m_strLine[i]);
        if (v < 0) {
            break;
        }
        size = size * 16 + static_cast<uint64_t>(v);
        if (size > CHUNK_SIZE_MAX) {
            return HTTP_CHUNKED_ERROR;
        }
    }
    // No digit at all, as on an empty line, is an error and not a zero size.
    if (i == 0) {
        return HTTP_CHUNKED_ERROR;
    }
    // Only whitespace or an extension may follow the digits.
    while (i < m_strLine.size() && (m_strLine[i] == ' ' || m_strLine[i] == '\t')) {
        ++i;
    }
    if (i < m_strLine.size() && m_strLine[i] != ';') {
        return HTTP_CHUNKED_ERROR;
    }
    m_uRemaining = size;
    m_eState = size == 0 ? TRAILER : DATA;
    return HTTP_CHUNKED_MORE;
}

HttpChunkedStatus CHttpChunkedDecoder::Feed(const void* pData, size_t uLen, std::string& strOut, size_t* pConsumed) {
    const char* p = static_cast<const char*>(pData);
    size_t i = 0;
    while (m_eStatus == HTTP_CHUNKED_MORE && i < uLen && p != nullptr) {
        switch (m_eState) {
        case SIZE_LINE:
        case TRAILER: {
            char c = p[i++];
            if (c != '\n') {
                // The line is a member, so a size line split between two calls is completed by the
                // second.
                m_strLine += c;
                if (m_strLine.size() > HTTP_CHUNK_LINE_MAX) {
                    m_eStatus = HTTP_CHUNKED_ERROR;
                }
                // Counts over all trailer lines, since m_strLine is cleared after each one.
                if (m_eState == TRAILER && ++m_uTrailerBytes > HTTP_CHUNK_TRAILERS_MAX) {
                    m_eStatus = HTTP_CHUNKED_ERROR;
                }
                break;
            }
            if (!m_strLine.empty() && m_strLine.back() == '\r') {
                m_strLine.pop_back();
            }
            if (m_eState == SIZE_LINE) {
                // An empty trailer line ends the body; other trailers are dropped.
                m_eStatus = ParseSizeLine();
            } else if (m_strLine.empty()) {
                m_eStatus = HTTP_CHUNKED_DONE;
            }
            m_strLine.clear();
            break;
        }
        case DATA: {
            size_t n = uLen - i;
            // Data is cut at the chunk's end; the rest of the input is framing.
            if (n > m_uRemaining) {
                n = static_cast<size_t>(m_uRemaining);
            }
            strOut.append(p + i, n);
            i += n;
            m_uRemaining -= n;
            if (m_uRemaining == 0) {
                m_eState = DATA_CR;
            }
            break;
        }
        case DATA_CR:
            // CR and LF may arrive in separate calls, hence two states; a bare LF is accepted as
            // well.
            if (p[i] == '\r') {
                ++i;
                m_eState = DATA_LF;
            } else if (p[i] == '\n') {
                ++i;
                m_eState = SIZE_LINE;
            } else {
                m_eStatus = HTTP_CHUNKED_ERROR;
            }
            break;
        case DATA_LF:
            if (p[i++] != '\n') {
                m_eStatus = HTTP_CHUNKED_ERROR;
            } else {
                m_eState = SIZE_LINE;
            }
            break;
        }
    }
    if (pConsumed != nullptr) {
        *pConsumed = i;
    }
    return m_eStatus;
}

}  // namespace gafren
