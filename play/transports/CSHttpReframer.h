// Packet mode 4 of the private stream protocol: the stream carries
// interleaved records (u8 0x03 or '$', u8 channel 0/2/4, u16 little-endian
// length with the 4-byte head, then an RTP packet whose header bytes 8-11
// hold a fixed marker). The re-framer joins what the reads split, hands on
// each RTP packet and resynchronises on the next valid head after garbage.
#pragma once

#include <cstdint>
#include <vector>

namespace gafren {

enum : uint32_t {
    SHTTP_REFRAME_BUFFER_SIZE = 0x80000,  // 512 KB
    SHTTP_RECORD_HEAD_LEN = 4,
    SHTTP_RECORD_MIN = 16,  // record head and RTP header
};

class CSHttpReframer {
public:
    using Sink = void (*)(void* pContext, const uint8_t* pPacket, uint32_t uLen);

    // False when the buffer cannot be had.
    bool Allocate();
    void Free();
    // Forgets what the buffer holds, keeping the buffer.
    void Reset() { m_uFill = 0; }
    bool HasBuffer() const { return !m_buffer.empty(); }
    uint32_t Fill() const { return m_uFill; }

    // Appends the block and hands every complete record's packet to the sink.
    // Without a buffer, or when the block does not fit, the block is lost.
    void Feed(const uint8_t* p, uint32_t n, Sink sink, void* pContext);

    static bool IsValidHead(const uint8_t* p);

private:
    std::vector<uint8_t> m_buffer;
    uint32_t m_uFill = 0;
};

}  // namespace gafren
