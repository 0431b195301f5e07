/*
 * Holds back a copy of the first data block until the second arrives, compares the two, and
 * settles once whether the stream is RTP. Both blocks then go out in order, and later ones pass
 * straight through Deliver, which strips them if the answer was RTP. Set must come before Input,
 * since without an output callback all input is dropped.
 */
#include "play/transports/RtpFilter.h"

namespace gafren {

namespace {

enum : uint8_t {
    RTP_VERSION_MASK = 0xC0,
    RTP_VERSION_2 = 0x80,
    RTP_PADDING_BIT = 0x20,
    RTP_EXTENSION_BIT = 0x10,
    RTP_CSRC_MASK = 0x0F,
    RTP_PAYLOAD_MASK = 0x7F,
};

uint32_t ReadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

void RtpFilter::Set(RtpFilterOutput pfnOutput, void* pUser) {
    Clear();
    m_uRtp = 0;
    m_pfnOutput = pfnOutput;
    m_pUser = pUser;
}

void RtpFilter::Clear() {
    m_held.clear();
    m_held.shrink_to_fit();
    m_bHeld = false;
    m_uDecided = 0;
}

bool RtpFilter::StripRtp(const uint8_t* pData, uint32_t nLength, uint32_t* pOffset, uint32_t* pPayload) {
    if (nLength <= RTP_FIXED_HEADER_SIZE) return false;
    const uint8_t b0 = pData[0];
    // Each contributing source adds 4 bytes, and the 64-bit sum cannot wrap. With two sources and
    // an extension of 3 words the header is 12 + 8 + 4 + 12 = 36 bytes; a 100-byte block with 4
    // bytes of padding then leaves a payload of 60.
    uint64_t nHeader = RTP_FIXED_HEADER_SIZE + 4u * (b0 & RTP_CSRC_MASK);
    if (b0 & RTP_EXTENSION_BIT) {
        // The extension length sits inside the block only when the block is long enough.
        if (nHeader + RTP_EXTENSION_HEAD_SIZE > nLength) return false;
        const uint32_t nWords = static_cast<uint32_t>((pData[nHeader + 2] << 8) | pData[nHeader + 3]);
        nHeader += RTP_EXTENSION_HEAD_SIZE + 4u * nWords;
    }
    const uint64_t nPadding = (b0 & RTP_PADDING_BIT) ? pData[nLength - 1] : 0;
    // At least one payload byte must remain, otherwise the block counts as malformed.
    if (nHeader + nPadding >= nLength) return false;
    *pOffset = static_cast<uint32_t>(nHeader);
    *pPayload = static_cast<uint32_t>(nLength - nHeader - nPadding);
    return true;
}

void RtpFilter::Deliver(const uint8_t* pData, uint32_t nLength) {
    uint32_t nOffset = 0;
    uint32_t nPayload = nLength;
    if (m_uRtp && !StripRtp(pData, nLength, &nOffset, &nPayload)) {
        nOffset = 0;
        nPayload = nLength;
    }
    m_pfnOutput(RTP_FILTER_DATA, pData + nOffset, nPayload, m_pUser);
}

void RtpFilter::Input(int32_t nType, const uint8_t* pData, uint32_t nLength) {
    if (!m_pfnOutput) return;
    // Other types are forwarded at once, so they can overtake a data block that is still held.
    if (nType != RTP_FILTER_DATA) {
        m_pfnOutput(nType, pData, nLength, m_pUser);
        return;
    }
    if (!pData) nLength = 0;
    if (m_uDecided) {
        Deliver(pData, nLength);
        return;
    }
    if (!m_bHeld) {
        m_held.assign(pData, pData + nLength);
        m_bHeld = true;
        return;
    }
    // Both blocks must be long enough to hold the compared fields.
    const bool bLong = nLength >= RTP_FIXED_HEADER_SIZE && m_held.size() >= RTP_FIXED_HEADER_SIZE;
    // RTP needs version 2 in the new block, and the same payload type and SSRC in both; the marker
    // bit is masked out because it may differ between packets.
    m_uRtp = bLong && (pData[0] & RTP_VERSION_MASK) == RTP_VERSION_2 &&
                     (pData[1] & RTP_PAYLOAD_MASK) == (m_held[1] & RTP_PAYLOAD_MASK) &&
                     ReadBe32(pData + RTP_SSRC_OFFSET) == ReadBe32(m_held.data() + RTP_SSRC_OFFSET)
                 ? 1
                 : 0;
    m_uDecided = 1;
    // The held block moves to a local and the state is settled before any output, so a callback
    // that calls Clear does not free the bytes being delivered.
    std::vector<uint8_t> held;
    held.swap(m_held);
    m_bHeld = false;
    Deliver(held.data(), static_cast<uint32_t>(held.size()));
    Deliver(pData, nLength);
}

}  // namespace gafren
