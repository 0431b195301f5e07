/*
 * Pairs information blocks with frames and turns each pair into one record. A block only stores
 * its time stamp and raises a flag; the next frame of the same kind uses both. Video and audio
 * have separate stamps and flags, so they may interleave. SetHeader must run before the first
 * audio block, which is compared with the format stored there.
 */
#include <cstring>

#include "siblings/velquist/VelquistParts.h"

namespace velqstandin {

namespace {

void PutU32(std::vector<uint8_t>* pOut, uint32_t uValue) {
    const size_t nAt = pOut->size();
    pOut->resize(nAt + sizeof(uValue));
    std::memcpy(pOut->data() + nAt, &uValue, sizeof(uValue));
}

enum : uint32_t {
    HEADER_CHANNELS_AT = 14,
    HEADER_BITS_AT = 15,
    HEADER_RATE_AT = 16,
    AUDIO_FORMAT_WORDS = 3,  // at the start of an audio information block
};

}  // namespace

// Channels and bits are single bytes in the header but are widened to u32, so that Take can
// compare all three words at once.
void CMux::SetHeader(const uint8_t* pHeader) {
    m_auAudioFormat[0] = pHeader[HEADER_CHANNELS_AT];
    m_auAudioFormat[1] = pHeader[HEADER_BITS_AT];
    std::memcpy(&m_auAudioFormat[2], pHeader + HEADER_RATE_AT, sizeof(uint32_t));
}

int32_t CMux::Take(int32_t nType, const uint8_t* pData, uint32_t nLen, std::vector<uint8_t>* pRecord) {
    // Cleared first, so an empty record means that no frame was completed, also after an error.
    pRecord->clear();
    if (!pData || !nLen) return VELQ_BAD_PARAM;
    switch (nType) {
    case VELQ_DATA_VIDEO_INFO:
    case VELQ_DATA_AUDIO_INFO: {
        const bool bVideo = nType == VELQ_DATA_VIDEO_INFO;
        if (nLen != (bVideo ? VELQ_VIDEO_INFO_SIZE : VELQ_AUDIO_INFO_SIZE)) return VELQ_BAD_PARAM;
        if (!bVideo && std::memcmp(pData, m_auAudioFormat, AUDIO_FORMAT_WORDS * sizeof(uint32_t)) != 0)
            return VELQ_BAD_PARAM;
        // A second block before its frame simply replaces the stamp.
        uint32_t& uStamp = bVideo ? m_uVideoStamp : m_uAudioStamp;
        std::memcpy(&uStamp, pData + (bVideo ? VELQ_VIDEO_INFO_STAMP_AT : VELQ_AUDIO_INFO_STAMP_AT), sizeof(uStamp));
        (bVideo ? m_bVideoInfo : m_bAudioInfo) = true;
        return VELQ_OK;
    }
    case VELQ_DATA_VIDEO_FRAME:
    case VELQ_DATA_AUDIO_FRAME: {
        const bool bVideo = nType == VELQ_DATA_VIDEO_FRAME;
        bool& bInfo = bVideo ? m_bVideoInfo : m_bAudioInfo;
        if (!bInfo) return VELQ_ORDER;  // every frame follows its own information block
        // The block is used up: another frame without a new one gets VELQ_ORDER.
        bInfo = false;
        pRecord->reserve(VELQ_MIX_RECORD_HEAD + nLen);
        // A 100-byte frame gives 112 bytes: three u32 words, then the frame.
        PutU32(pRecord, static_cast<uint32_t>(nType));
        PutU32(pRecord, bVideo ? m_uVideoStamp : m_uAudioStamp);
        PutU32(pRecord, nLen);
        pRecord->insert(pRecord->end(), pData, pData + nLen);
        return VELQ_OK;
    }
    default: return VELQ_BAD_PARAM;
    }
}

}  // namespace velqstandin
