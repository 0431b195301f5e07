/*
 * Supplies bytes to the channel readers from an HTTP client, a socket or memory, with the same
 * results from each. Idle is returned only when no byte was consumed, so the caller may simply
 * read again; a read broken off part-way is reported as lost, because the next record could no
 * longer be found.
 */
#include "services/alarm/ChannelIo.h"

#include <algorithm>
#include <cstring>

#include "core/http/CHttpClient.h"

namespace gafren {

uint32_t CClientByteSource::Take(uint8_t* pOut, uint32_t n) {
    const uint32_t take = std::min(n, m_uLen - m_uPos);
    if (take > 0) {
        std::memcpy(pOut, m_ahead.data() + m_uPos, take);
        m_uPos += take;
    }
    return take;
}

int32_t CClientByteSource::ReadExact(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) {
    uint8_t* out = static_cast<uint8_t*>(pBuffer);
    uint32_t have = Take(out, n);
    while (have < n) {
        int32_t r = 0;
        // Large remainders go straight into the caller's buffer, smaller ones through the
        // read-ahead. Of 100000 bytes, if the first read brings 60000, the remaining 40000 are
        // below 65536 and are served from the read-ahead, which keeps the surplus for the next
        // call.
        if (n - have >= READ_AHEAD) {
            r = m_client.RecvContent(out + have, n - have, uTimeoutMs);
            if (r > 0) {
                have += static_cast<uint32_t>(r);
                continue;
            }
        } else {
            if (m_ahead.empty()) m_ahead.resize(READ_AHEAD);
            r = m_client.RecvContent(m_ahead.data(), READ_AHEAD, uTimeoutMs);
            if (r > 0) {
                // The old read-ahead may be overwritten here, as Take has already emptied it
                // whenever bytes are still wanted.
                m_uPos = 0;
                m_uLen = static_cast<uint32_t>(r);
                have += Take(out + have, n - have);
                continue;
            }
        }
        return r == 0 && have == 0 ? CHANNEL_READ_IDLE : CHANNEL_READ_LOST;
    }
    return static_cast<int32_t>(n);
}

int32_t CClientByteSource::ReadSome(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) {
    if (n == 0) return 0;
    const uint32_t took = Take(static_cast<uint8_t*>(pBuffer), n);
    if (took > 0) return static_cast<int32_t>(took);
    const int32_t r = m_client.RecvContent(pBuffer, n, uTimeoutMs);
    if (r > 0) return r;
    return r == 0 ? CHANNEL_READ_IDLE : CHANNEL_READ_LOST;
}

int32_t CSocketByteSource::ReadExact(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) {
    if (n == 0) return 0;
    const int32_t r = MOX_Recvn(m_hSocket, pBuffer, static_cast<int32_t>(n), uTimeoutMs);
    if (r == static_cast<int32_t>(n)) return r;
    return r == 0 ? CHANNEL_READ_IDLE : CHANNEL_READ_LOST;
}

int32_t CSocketByteSource::ReadSome(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) {
    const int32_t r = MOX_RecvWithTimeOut(m_hSocket, pBuffer, static_cast<int32_t>(n), uTimeoutMs);
    if (r > 0) return r;
    return MOX_GetLastSocketError() == MOX_WSAETIMEDOUT ? CHANNEL_READ_IDLE : CHANNEL_READ_LOST;
}

int32_t CMemoryByteSource::ReadExact(void* pBuffer, uint32_t n, uint32_t) {
    if (n == 0) return 0;
    if (Left() == 0) return CHANNEL_READ_IDLE;
    if (Left() < n) {
        // The rest is used up, so later reads report idle instead of handing out the tail of a cut
        // record.
        m_uPos = m_uLength;
        return CHANNEL_READ_LOST;
    }
    std::memcpy(pBuffer, m_pData + m_uPos, n);
    m_uPos += n;
    return static_cast<int32_t>(n);
}

int32_t CMemoryByteSource::ReadSome(void* pBuffer, uint32_t n, uint32_t) {
    if (Left() == 0) return CHANNEL_READ_IDLE;
    const uint32_t take = std::min(n, Left());
    std::memcpy(pBuffer, m_pData + m_uPos, take);
    m_uPos += take;
    return static_cast<int32_t>(take);
}

// Each byte is widened before the shift, since a first byte of 0x80 or more would not fit a signed
// int when shifted by 24. The bytes 00 00 01 02 give 258.
uint32_t ChannelBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t ChannelBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t ChannelLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace gafren
