#include <cstring>

#include "siblings/velquist/VelquistParts.h"

namespace velqstandin {

namespace {

void PutU32(std::vector<uint8_t>* pOut, uint32_t uValue) {
    const size_t nAt = pOut->size();
    pOut->resize(nAt + sizeof(uValue));
    std::memcpy(pOut->data() + nAt, &uValue, sizeof(uValue));
}

}  // namespace

int32_t CMux::Take(int32_t nType, const uint8_t* pData, uint32_t nLen, std::vector<uint8_t>* pRecord) {
    pRecord->clear();
    if (!pData || !nLen) return VELQ_BAD_PARAM;
    switch (nType) {
    case VELQ_DATA_VIDEO_INFO:
    case VELQ_DATA_AUDIO_INFO: {
        const bool bVideo = nType == VELQ_DATA_VIDEO_INFO;
        if (nLen != (bVideo ? VELQ_VIDEO_INFO_SIZE : VELQ_AUDIO_INFO_SIZE)) return VELQ_BAD_PARAM;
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
        bInfo = false;
        pRecord->reserve(VELQ_MIX_RECORD_HEAD + nLen);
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
