// CRingBuffer: a fixed-size circular byte buffer with its own lock. Writes
// and reads move whole blocks or nothing; Peek looks ahead of the read
// position without taking bytes.
#pragma once

#include <cstdint>
#include <mutex>

namespace gafren {

class CRingBuffer {
public:
    // A new buffer, or null when the object cannot be made; a buffer whose
    // storage could not be made is returned invalid (IsValid() false).
    static CRingBuffer* Create(uint32_t uCapacity);
    // Frees the buffer *ppBuffer points to and clears the pointer.
    static void Destroy(CRingBuffer** ppBuffer);

    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    // 1 when all n bytes were stored, 0 when nothing was (more than the
    // free bytes, or no room by the position rules).
    int32_t Write(const void* pData, uint32_t n);
    // 1 when n bytes were taken, 0 when nothing was (more than the used
    // bytes, or not readable by the position rules).
    int32_t Read(void* pOut, uint32_t n);
    // The byte at read position + offset (modulo the capacity); 0 for an
    // invalid buffer. No lock: the caller is the buffer's only reader.
    uint8_t Peek(uint32_t uOffset) const;
    uint32_t Used() const;
    uint32_t Free();
    int32_t Empty() const;
    void Clear();
    bool IsValid() const { return m_uValid != 0; }
    uint32_t Capacity() const { return m_uCapacity; }

private:
    explicit CRingBuffer(uint32_t uCapacity);
    ~CRingBuffer();

    uint8_t* m_pStorage = nullptr;
    uint32_t m_uCapacity = 0;
    uint32_t m_uUsed = 0;
    uint32_t m_uWrite = 0;
    uint32_t m_uRead = 0;
    mutable std::mutex m_lock;
    uint32_t m_uValid = 0;
};

}  // namespace gafren
