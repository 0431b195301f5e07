// The binary frames of the alarm channel: a big-endian u32 length of the
// whole frame, a big-endian u32 command, the payload.
#pragma once

#include <cstdint>
#include <vector>

#include "services/alarm/ChannelIo.h"

namespace gafren {

enum : uint32_t {
    ALARM_FRAME_HEAD_SIZE = 8,
    ALARM_FRAME_LENGTH_SIZE = 4,
    ALARM_RECV_BUFFER_INITIAL = 10240,
    ALARM_RECV_BUFFER_STEP = 10240,       // room added when a frame outgrows the buffer
    ALARM_FRAME_MAX = 32u * 1024 * 1024,  // the largest frame a device may announce
};

enum : int32_t {
    ALARM_FRAME_OK = 1,
    ALARM_FRAME_IDLE = 0,    // no frame started within the time
    ALARM_FRAME_LOST = -1,   // broken stream: read failure, part-way read, bad length
    ALARM_FRAME_NOMEM = -2,  // the buffer could not grow
};

class CAlarmFrameReader {
public:
    CAlarmFrameReader();
    int32_t ReadFrame(IChannelByteSource& source, uint32_t uTimeoutMs);

    uint32_t Command() const { return m_uCommand; }
    const uint8_t* Payload() const { return m_buffer.data() + ALARM_FRAME_LENGTH_SIZE; }
    uint32_t PayloadLength() const { return m_uPayload; }
    uint32_t BufferSize() const { return static_cast<uint32_t>(m_buffer.size()); }

private:
    std::vector<uint8_t> m_buffer;
    uint32_t m_uCommand = 0;
    uint32_t m_uPayload = 0;
};

}  // namespace gafren
