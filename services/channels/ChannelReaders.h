// The stream readers of the fisheye-information listener and the
// real-time data session. Every device length is bounded before a buffer
// grows; a head that announces less than its own size, or a read that
// stops part-way, breaks the stream.
#pragma once

#include <cstdint>
#include <vector>

#include "services/alarm/ChannelIo.h"

namespace gafren {

enum : uint32_t {
    FISH_FRAME_HEAD_SIZE = 8,
    FISH_BUFFER_INITIAL = 2048,
    FISH_BUFFER_STEP = 2048,
    FISH_FRAME_MAX = 1u << 20,
    FISH_FRAME_HEARTBEAT = 0,
    FISH_FRAME_INFO = 2,
    FISH_INFO_HEAD_SIZE = 88,
    FISH_RECORD_SIZE = 88,
    FISH_SUBTYPE_STATE = 1,
    FISH_SUBTYPE_POINT = 2,
    FISH_SUBTYPE_VALUE = 3,
    FISH_STATE_DATA_SIZE = 68,
    FISH_POINT_DATA_SIZE = 4,
    FISH_VALUE_DATA_SIZE = 4,
    FISH_POINT_DECODED_SIZE = 8,
    FISH_RECORD_DATA_PTR = 16,

    REALTIME_HEAD_SIZE = 16,
    REALTIME_DELIVER_MAX = 10240,      // longer messages are skipped, not delivered
    REALTIME_MESSAGE_MAX = 16u << 20,  // the longest message a device may announce
};

enum : int32_t {
    CHANNEL_FRAME_OK = 1,
    CHANNEL_FRAME_IDLE = 0,
    CHANNEL_FRAME_LOST = -1,
    CHANNEL_FRAME_NOMEM = -2,
};

class CFishFrameReader {
public:
    CFishFrameReader();
    int32_t ReadFrame(IChannelByteSource& source, uint32_t uTimeoutMs);
    uint32_t Type() const { return m_uType; }
    const uint8_t* Body() const { return m_buffer.data() + 4; }
    uint32_t BodyLength() const { return m_uBody; }
    uint32_t BufferSize() const { return static_cast<uint32_t>(m_buffer.size()); }

private:
    std::vector<uint8_t> m_buffer;
    uint32_t m_uType = 0;
    uint32_t m_uBody = 0;
};

// An information body as the page's 88-byte record with its decoded data:
// true with *pRecord (88 bytes; its data pointer points into *pData, which
// must stay unchanged while the record is read).
bool ParseFishInfo(const uint8_t* pBody, uint32_t uLength, std::vector<uint8_t>* pRecord, std::vector<uint8_t>* pData);

enum : int32_t {
    REALTIME_READ_MESSAGE = 1,     // a whole message of at most REALTIME_DELIVER_MAX bytes
    REALTIME_READ_EMPTY = 2,       // a head without a body
    REALTIME_READ_SKIPPED = 3,     // a longer message, drained
    REALTIME_READ_IDLE = 0,        // no head started within the time
    REALTIME_READ_HEAD_LOST = -1,  // the head broke, or announces less than itself or too much
    REALTIME_READ_BODY_LOST = -2,  // the body broke part-way
    REALTIME_READ_NOMEM = -3,
};

class CRealTimeReader {
public:
    int32_t ReadMessage(IChannelByteSource& source, uint32_t uTimeoutMs);
    const std::vector<uint8_t>& Message() const { return m_message; }
    uint32_t HeadLength() const { return m_uLength; }

private:
    std::vector<uint8_t> m_message;
    uint32_t m_uLength = 0;
};

}  // namespace gafren
