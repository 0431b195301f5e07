// The typed frames of a playback stream on the private stream protocol:
// an 8-byte head (u32 length with the head, u32 type, both big-endian) and a
// body. The reader is fed what the current head or body still lacks and
// tells the receive loop what each piece means.
#pragma once

#include <cstdint>
#include <vector>

namespace gafren {

enum : uint32_t {
    SHTTP_FRAME_HEAD_LEN = 8,
    SHTTP_FRAME_DEVICE_ERROR = 14,
    SHTTP_FRAME_PLAY_HEAD = 19,
    SHTTP_FRAME_STREAM = 20,
    SHTTP_FRAME_END = 21,
    SHTTP_READ_PIECE_MAX = 0x40000,  // one read of the receive loops
    SHTTP_FRAME_HEAD_BODY_MAX = 4 + 0x40000,
    // A stream body of this size is handed on whole however the reads split
    // it: it may be the end-of-playback block, which the owner only knows whole.
    SHTTP_FRAME_GATHERED_BODY = 8,
};

enum SHttpFrameEventCode : int32_t {
    SHTTP_FRAME_EV_NONE = 0,      // bytes taken, nothing to hand on
    SHTTP_FRAME_EV_STREAM_DATA,   // body bytes of a stream frame
    SHTTP_FRAME_EV_PLAY_HEAD,     // a complete play head
    SHTTP_FRAME_EV_END,           // playback finished
    SHTTP_FRAME_EV_DEVICE_ERROR,  // the device reported an error
    SHTTP_FRAME_EV_EMPTY_HEAD,    // a play head of length 0
    SHTTP_FRAME_EV_BAD_LENGTH,    // a length that cannot be right
};

struct SHttpFrameEvent {
    SHttpFrameEventCode eCode = SHTTP_FRAME_EV_NONE;
    const uint8_t* pData = nullptr;  // into the fed bytes or the reader's head store
    uint32_t uLen = 0;
    uint32_t uConsumed = 0;
};

class CSHttpFrameReader {
public:
    CSHttpFrameReader();
    void Reset();

    // Bytes the current frame head or body still lacks, at most one read piece.
    uint32_t Want() const;
    // Takes at most Want() of the n bytes. After END, DEVICE_ERROR,
    // EMPTY_HEAD or BAD_LENGTH the stream is over and nothing more is taken.
    SHttpFrameEvent Feed(const uint8_t* p, uint32_t n);

    // Type of the frame being read; 0 before the first head.
    uint32_t FrameType() const { return m_uType; }
    bool Finished() const { return m_bFinished; }

private:
    uint8_t m_abyHead[SHTTP_FRAME_HEAD_LEN] = {};
    uint32_t m_uHeadFill = 0;
    uint32_t m_uType = 0;
    uint32_t m_uBodyLeft = 0;
    bool m_bInBody = false;
    bool m_bFinished = false;
    bool m_bGather = false;
    uint8_t m_abyGathered[SHTTP_FRAME_GATHERED_BODY] = {};
    uint32_t m_uGathered = 0;
    std::vector<uint8_t> m_playHead;  // body of a play-head frame
};

}  // namespace gafren
