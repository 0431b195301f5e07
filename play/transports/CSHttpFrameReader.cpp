/*
 * Splits a byte stream into typed frames without needing whole frames from the caller. The caller
 * asks Want for the size of the next read and gives the bytes to Feed, which completes a head,
 * then its body, and reports one event per call. Stream bodies pass straight through, while play
 * heads and 8-byte stream bodies are collected first. Once m_bFinished is set, only Reset makes
 * the reader usable again.
 */
#include "play/transports/CSHttpFrameReader.h"

#include <algorithm>
#include <cstring>

#include "play/transports/SHttpCommand.h"

namespace gafren {

CSHttpFrameReader::CSHttpFrameReader() { Reset(); }

void CSHttpFrameReader::Reset() {
    m_uHeadFill = 0;
    m_uType = 0;
    m_uBodyLeft = 0;
    m_bInBody = false;
    m_bFinished = false;
    m_bGather = false;
    m_uGathered = 0;
    m_playHead.clear();
}

// A result of 0 means the stream is finished: an empty body is never entered, and a full head is
// reset at once.
uint32_t CSHttpFrameReader::Want() const {
    if (m_bFinished) {
        return 0;
    }
    if (!m_bInBody) {
        return SHTTP_FRAME_HEAD_LEN - m_uHeadFill;
    }
    return std::min<uint32_t>(m_uBodyLeft, SHTTP_READ_PIECE_MAX);
}

SHttpFrameEvent CSHttpFrameReader::Feed(const uint8_t* p, uint32_t n) {
    SHttpFrameEvent ev;
    const uint32_t take = std::min(n, Want());
    if (p == nullptr || take == 0) {
        return ev;
    }
    ev.uConsumed = take;
    if (!m_bInBody) {
        std::memcpy(m_abyHead + m_uHeadFill, p, take);
        m_uHeadFill += take;
        if (m_uHeadFill < SHTTP_FRAME_HEAD_LEN) {
            return ev;
        }
        m_uHeadFill = 0;
        const uint32_t length = SHttpGetU32(m_abyHead);
        m_uType = SHttpGetU32(m_abyHead + 4);
        // These two types end the stream whatever length their head gives.
        if (m_uType == SHTTP_FRAME_END || m_uType == SHTTP_FRAME_DEVICE_ERROR) {
            m_bFinished = true;
            ev.eCode = m_uType == SHTTP_FRAME_END ? SHTTP_FRAME_EV_END : SHTTP_FRAME_EV_DEVICE_ERROR;
            return ev;
        }
        // The length counts the head itself, so a value below 8 would wrap the subtraction that
        // follows.
        if (length < SHTTP_FRAME_HEAD_LEN) {
            m_bFinished = true;
            ev.eCode = SHTTP_FRAME_EV_BAD_LENGTH;
            return ev;
        }
        m_uBodyLeft = length - SHTTP_FRAME_HEAD_LEN;
        if (m_uType == SHTTP_FRAME_PLAY_HEAD) {
            // u32 length and at least that many bytes, within the head store
            if (m_uBodyLeft < 4 || m_uBodyLeft > SHTTP_FRAME_HEAD_BODY_MAX) {
                m_bFinished = true;
                ev.eCode = SHTTP_FRAME_EV_BAD_LENGTH;
                return ev;
            }
            m_playHead.clear();
            m_playHead.reserve(m_uBodyLeft);
        }
        // A frame without a body leaves the reader at the next head.
        m_bInBody = m_uBodyLeft != 0;
        m_bGather = m_uType == SHTTP_FRAME_STREAM && m_uBodyLeft == SHTTP_FRAME_GATHERED_BODY;
        m_uGathered = 0;
        return ev;
    }
    m_uBodyLeft -= take;
    // An 8-byte body read as 5 and 3 bytes gives no event first, then one of 8 bytes.
    if (m_bGather) {
        std::memcpy(m_abyGathered + m_uGathered, p, take);
        m_uGathered += take;
        if (m_uBodyLeft == 0) {
            ev.eCode = SHTTP_FRAME_EV_STREAM_DATA;
            ev.pData = m_abyGathered;
            ev.uLen = m_uGathered;
        }
    } else if (m_uType == SHTTP_FRAME_STREAM) {
        ev.eCode = SHTTP_FRAME_EV_STREAM_DATA;
        ev.pData = p;
        ev.uLen = take;
    } else if (m_uType == SHTTP_FRAME_PLAY_HEAD) {
        m_playHead.insert(m_playHead.end(), p, p + take);
    }
    if (m_uBodyLeft == 0) {
        m_bInBody = false;
        if (m_uType == SHTTP_FRAME_PLAY_HEAD) {
            // The body holds at least 4 bytes, as checked at its head, so neither this read nor
            // size() - 4 can go wrong. A 44-byte body allows a head of up to 40; bytes beyond
            // headLen are ignored.
            const uint32_t headLen = SHttpGetU32(m_playHead.data());
            if (headLen == 0) {
                m_bFinished = true;
                ev.eCode = SHTTP_FRAME_EV_EMPTY_HEAD;
            } else if (headLen > m_playHead.size() - 4) {
                m_bFinished = true;
                ev.eCode = SHTTP_FRAME_EV_BAD_LENGTH;
            } else {
                ev.eCode = SHTTP_FRAME_EV_PLAY_HEAD;
                ev.pData = m_playHead.data() + 4;
                ev.uLen = headLen;
            }
        }
    }
    return ev;
}

}  // namespace gafren
