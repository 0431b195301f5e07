// Escaping into one buffer that is kept and grown between calls, for callers
// that escape many short texts in a row.
#pragma once

#include <cstddef>

namespace gafren {

class XMLEscapeBuffer {
public:
    XMLEscapeBuffer() = default;
    ~XMLEscapeBuffer();
    XMLEscapeBuffer(const XMLEscapeBuffer&) = delete;
    XMLEscapeBuffer& operator=(const XMLEscapeBuffer&) = delete;

    // The text with & < > " ' replaced by their entities ("" for null),
    // valid until the next call or the buffer's end.
    const char* escape(const char* lpszText);
    size_t length() const { return m_nLen; }
    // Gives the memory back; the next escape grows it again.
    void release();

private:
    char* m_pBuf = nullptr;
    size_t m_nCap = 0;
    size_t m_nLen = 0;
};

}  // namespace gafren
