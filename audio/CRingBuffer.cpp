/*
 * Moves byte blocks through one heap array with a read position, a write position and a used
 * count. Write and Read change these under m_lock, wrap at the capacity, and either move the whole
 * block or change nothing. Equal positions mean empty or full, and m_uUsed tells which. Without
 * storage m_uValid stays 0 and both calls return 0.
 */
#include "audio/CRingBuffer.h"

#include <cstring>
#include <new>

namespace gafren {

CRingBuffer* CRingBuffer::Create(uint32_t uCapacity) { return new (std::nothrow) CRingBuffer(uCapacity); }

void CRingBuffer::Destroy(CRingBuffer** ppBuffer) {
    if (!ppBuffer || !*ppBuffer) return;
    delete *ppBuffer;
    *ppBuffer = nullptr;
}

CRingBuffer::CRingBuffer(uint32_t uCapacity) {
    if (uCapacity == 0) return;
    m_pStorage = new (std::nothrow) uint8_t[uCapacity];
    if (!m_pStorage) return;
    m_uCapacity = uCapacity;
    // Set last, so a valid buffer has storage and a nonzero capacity, which the modulo in Peek
    // relies on.
    m_uValid = 1;
}

CRingBuffer::~CRingBuffer() { delete[] m_pStorage; }

int32_t CRingBuffer::Write(const void* pData, uint32_t n) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_uValid || !m_pStorage || m_uCapacity == 0 || (!pData && n)) return 0;
    if (n > m_uCapacity - m_uUsed) return 0;  // more than the free bytes, whatever the positions say
    if (m_uWrite == m_uRead && m_uUsed == m_uCapacity) return 0;
    const uint8_t* pBytes = static_cast<const uint8_t*>(pData);
    if (m_uWrite >= m_uRead) {
        const uint32_t uTail = m_uCapacity - m_uWrite;
        if (n <= uTail) {
            if (n) std::memcpy(m_pStorage + m_uWrite, pBytes, n);
            // A block ending exactly at the array's end wraps the position to 0: capacity 8, write
            // 5, 3 bytes.
            m_uWrite = (m_uWrite + n) % m_uCapacity;
        } else if (m_uUsed + n < m_uCapacity) {
            // A wrapped block must leave a byte free. With capacity 8, both positions at 5 and
            // nothing used, 7 bytes go in as 3 and 4, but 8 are refused.
            std::memcpy(m_pStorage + m_uWrite, pBytes, uTail);
            std::memcpy(m_pStorage, pBytes + uTail, n - uTail);
            m_uWrite = n - uTail;
        } else {
            return 0;
        }
    } else {
        if (m_uWrite + n >= m_uRead) return 0;  // the write stays short of the read position
        std::memcpy(m_pStorage + m_uWrite, pBytes, n);
        m_uWrite += n;
    }
    m_uUsed += n;
    return 1;
}

int32_t CRingBuffer::Read(void* pOut, uint32_t n) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_uValid || !m_pStorage || (!pOut && n)) return 0;
    if (n > m_uUsed) return 0;
    if (m_uRead == m_uWrite && m_uUsed == 0) return 0;
    uint8_t* pBytes = static_cast<uint8_t*>(pOut);
    if (m_uRead >= m_uWrite) {
        const uint32_t uTail = m_uCapacity - m_uRead;
        if (n <= uTail) {
            if (n) std::memcpy(pBytes, m_pStorage + m_uRead, n);
            m_uRead = (m_uRead + n) % m_uCapacity;
        } else if ((m_uRead + n) % m_uCapacity <= m_uWrite) {
            // Capacity 8, read 6, write 3: 4 bytes come as 2 from the end and 2 from the start,
            // and the read position becomes 2.
            std::memcpy(pBytes, m_pStorage + m_uRead, uTail);
            std::memcpy(pBytes + uTail, m_pStorage, n - uTail);
            m_uRead = n - uTail;
        } else {
            return 0;
        }
    } else {
        if (m_uRead + n > m_uWrite) return 0;
        std::memcpy(pBytes, m_pStorage + m_uRead, n);
        m_uRead += n;
    }
    m_uUsed -= n;
    return 1;
}

uint8_t CRingBuffer::Peek(uint32_t uOffset) const {
    if (!m_uValid || !m_pStorage) return 0;
    // The offset is not compared with m_uUsed; the caller keeps it below Used().
    return m_pStorage[(m_uRead + uOffset) % m_uCapacity];
}

uint32_t CRingBuffer::Used() const { return m_uValid ? m_uUsed : 0; }

uint32_t CRingBuffer::Free() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_uCapacity - m_uUsed;
}

int32_t CRingBuffer::Empty() const { return m_uValid && m_uUsed == 0 ? 1 : 0; }

void CRingBuffer::Clear() {
    m_uRead = 0;
    m_uWrite = 0;
    m_uUsed = 0;
}

}  // namespace gafren
