/*
 * Cuts a byte stream that arrives in blocks of any size into frames and fills a detail record for
 * each. Feed appends the block to a buffer and calls TakeUnit until it returns 0; TakeUnit
 * recognises the unit at m_nAt and hands its frame to AddFrame. An incomplete tail stays buffered
 * for the next Feed. The media header is read only in the constructor, so stream kind, encryption
 * flag and base time stay fixed.
 */
#include <cstring>

#include "siblings/synthstream/SyntheticStream.h"
#include "siblings/velquist/VelquistParts.h"
#include "siblings/velquist/VelquistStandinFormat.h"

namespace velqstandin {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// The header must reach at least byte 39, where the base time ends; the pointer is not kept.
CDemux::CDemux(const uint8_t* pHeader)
    : m_uBaseMs(GetBaseMs(pHeader)), m_uCryptFlag(pHeader[HEADER_CRYPT_AT]),
      m_bAudio(Le16(pHeader + HEADER_VIDEO_FORMAT_AT) == 0 || pHeader[HEADER_KIND_AT] == HEADER_KIND_AUDIO) {}

void CDemux::Feed(const uint8_t* pData, size_t nLen, std::vector<SDemuxFrame>* pOut) {
    if (m_bCryptSent == false && m_uCryptFlag != 0 && !m_bAudio) {
        // An encrypted stream announces itself once, without a frame.
        SDemuxFrame note;
        note.info.nDetailType = VELQ_DETAIL_VIDEO_CRYPT;
        note.info.nSubType = VELQ_SUBTYPE_NO_FRAME;
        note.info.nEncryptFlag = m_uCryptFlag;
        pOut->push_back(std::move(note));
        m_bCryptSent = true;
    }
    m_buffer.insert(m_buffer.end(), pData, pData + nLen);
    for (;;) {
        const size_t nUsed = TakeUnit(pOut);
        if (nUsed == 0) break;
        m_nAt += nUsed;
    }
    // Erasing once after the loop spares a shift of the whole buffer for each skipped byte.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_nAt));
    m_nAt = 0;
}

size_t CDemux::TakeUnit(std::vector<SDemuxFrame>* pOut) {
    const uint8_t* p = m_buffer.data() + m_nAt;
    const size_t nLeft = m_buffer.size() - m_nAt;
    // With fewer than four bytes left this test fails, and the record branch then waits for more.
    if (nLeft >= 4 && std::memcmp(p, "SYNF", 4) == 0) {
        if (nLeft < synthstream::SYNTH_FRAME_HEAD) return 0;
        const uint32_t uPayload = synthstream::GetLe32(p + 12);
        // Returning 1 drops a single byte, so the search resumes at the next one instead of
        // waiting for a payload of impossible size.
        if (uPayload > synthstream::SYNTH_FRAME_MAX_PAYLOAD) return 1;
        const size_t nFrame = synthstream::SYNTH_FRAME_HEAD + static_cast<size_t>(uPayload);
        if (nLeft < nFrame) return 0;
        if (!synthstream::CheckFrame(p, nFrame, nullptr)) return 1;
        AddFrame(p, nFrame, pOut);
        return nFrame;
    }
    // A record of a target file: u32 tag, u32 length, the bytes.
    if (nLeft < VELQ_RECORD_HEAD) return 0;
    uint32_t uLen = 0;
    std::memcpy(&uLen, p + 4, sizeof(uLen));
    if (uLen > RECORD_MAX) return 1;
    if (nLeft < VELQ_RECORD_HEAD + static_cast<size_t>(uLen)) return 0;
    const uint8_t* pBody = p + VELQ_RECORD_HEAD;
    // A bare frame is tried first, then one behind an RTP header. The record is consumed whole in
    // either case.
    if (synthstream::CheckFrame(pBody, uLen, nullptr))
        AddFrame(pBody, uLen, pOut);
    else if (synthstream::CheckRtpFrame(pBody, uLen, nullptr))
        AddFrame(pBody + synthstream::SYNTH_RTP_HEADER, uLen - synthstream::SYNTH_RTP_HEADER, pOut);
    // any other record (the end-of-playback block) carries no frame
    return VELQ_RECORD_HEAD + static_cast<size_t>(uLen);
}

void CDemux::AddFrame(const uint8_t* pFrame, size_t nLen, std::vector<SDemuxFrame>* pOut) {
    synthstream::FrameInfo frame;
    // TakeUnit has already checked these bytes; this second call is there to fill in the number
    // and time.
    synthstream::CheckFrame(pFrame, nLen, &frame);
    SDemuxFrame out;
    out.data.assign(pFrame, pFrame + nLen);
    VELQ_DETAIL_INFO& info = out.info;
    info.nDataLen = static_cast<uint32_t>(nLen);
    info.nTimeStamp = frame.uTimeMs;
    info.nFrameNum = frame.uNumber;
    BreakDownMs(m_uBaseMs + frame.uTimeMs, info.anGlobalTime);
    if (m_bAudio) {
        info.nDetailType = VELQ_DETAIL_AUDIO;
    } else {
        info.nWidth = DETAIL_WIDTH;
        info.nHeight = DETAIL_HEIGHT;
        info.nFrameRate = DETAIL_FRAME_RATE;
        if (m_uCryptFlag) {
            info.nDetailType = VELQ_DETAIL_VIDEO_CRYPT;
            info.nEncryptFlag = m_uCryptFlag;
        } else {
            // Frames 0, 25 and 50 are key frames. An encrypted stream never gets here, so its key
            // frames are not marked.
            info.nDetailType = frame.uNumber % KEY_FRAME_INTERVAL == 0 ? VELQ_DETAIL_VIDEO_KEY : VELQ_DETAIL_VIDEO;
        }
    }
    pOut->push_back(std::move(out));
}

}  // namespace velqstandin
