/*
 * Escapes text in two passes, first measuring the result and then writing it into a reused buffer.
 */
#include "core/xml/XMLEscapeBuffer.h"

#include <cstdlib>
#include <new>

#include "core/xml/XMLNode.h"

namespace gafren {

XMLEscapeBuffer::~XMLEscapeBuffer() { std::free(m_pBuf); }

void XMLEscapeBuffer::release() {
    std::free(m_pBuf);
    m_pBuf = nullptr;
    m_nCap = 0;
    m_nLen = 0;
}

const char* XMLEscapeBuffer::escape(const char* lpszText) {
    const size_t nLen = XMLNode::escapedLength(lpszText);
    if (nLen + 1 > m_nCap) {
        size_t nCap = m_nCap ? m_nCap : 64;
        // Doubling from 64 keeps reallocations rare: 100 escaped characters need 101 bytes and get
        // 128. The extra byte is for the terminator.
        while (nCap < nLen + 1)
            nCap *= 2;
        char* p = static_cast<char*>(std::realloc(m_pBuf, nCap));
        if (!p) throw std::bad_alloc();
        m_pBuf = p;
        m_nCap = nCap;
    }
    m_nLen = XMLNode::escapeText(m_pBuf, m_nCap, lpszText);
    return m_pBuf;
}

}  // namespace gafren
