// Decides from the first two data blocks whether a stream is RTP and, if so,
// strips the RTP header and padding of every data block before passing it on.
#pragma once

#include <cstdint>
#include <vector>

namespace gafren {

enum : int32_t { RTP_FILTER_DATA = 1 };  // the data type the filter works on

enum : uint32_t {
    RTP_FIXED_HEADER_SIZE = 12,
    RTP_SSRC_OFFSET = 8,
    RTP_EXTENSION_HEAD_SIZE = 4,
};

typedef int (*RtpFilterOutput)(int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser);

class RtpFilter {
public:
    void Set(RtpFilterOutput pfnOutput, void* pUser);
    void Input(int32_t nType, const uint8_t* pData, uint32_t nLength);
    void Clear();

    bool IsDecided() const { return m_uDecided != 0; }
    bool IsRtp() const { return m_uRtp != 0; }

    // The payload of an RTP packet: offset and length after its header,
    // contributing sources, extension and padding. False when the block is
    // too short for what its first byte declares; the block then stays whole.
    static bool StripRtp(const uint8_t* pData, uint32_t nLength, uint32_t* pOffset, uint32_t* pPayload);

private:
    void Deliver(const uint8_t* pData, uint32_t nLength);

    RtpFilterOutput m_pfnOutput = nullptr;
    void* m_pUser = nullptr;
    std::vector<uint8_t> m_held;
    bool m_bHeld = false;
    uint32_t m_uDecided = 0;
    uint32_t m_uRtp = 0;
};

}  // namespace gafren
