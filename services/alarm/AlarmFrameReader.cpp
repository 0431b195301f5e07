/*
 * Reads one length-prefixed frame per call into a reusable buffer and keeps its command and
 * payload length for the caller, until a later call overwrites them.
 */
#include "services/alarm/AlarmFrameReader.h"

#include <new>

namespace gafren {

CAlarmFrameReader::CAlarmFrameReader() : m_buffer(ALARM_RECV_BUFFER_INITIAL, 0) {}

int32_t CAlarmFrameReader::ReadFrame(IChannelByteSource& source, uint32_t uTimeoutMs) {
    uint8_t head[ALARM_FRAME_LENGTH_SIZE];
    const int32_t r = source.ReadExact(head, sizeof(head), uTimeoutMs);
    if (r != static_cast<int32_t>(sizeof(head))) {
        return r == CHANNEL_READ_IDLE ? ALARM_FRAME_IDLE : ALARM_FRAME_LOST;
    }
    const uint32_t length = ChannelBe32(head);
    if (length < ALARM_FRAME_HEAD_SIZE || length > ALARM_FRAME_MAX) {
        return ALARM_FRAME_LOST;
    }
    if (length > m_buffer.size()) {
        try {
            m_buffer.assign(length + ALARM_RECV_BUFFER_STEP, 0);
        } catch (const std::bad_alloc&) {
            return ALARM_FRAME_NOMEM;
        }
    }
    // The length counts its own four bytes, already read, so the buffer starts at the command. For
    // length 20, body is 16: 4 bytes of command, then 12 of payload.
    const uint32_t body = length - ALARM_FRAME_LENGTH_SIZE;
    if (source.ReadExact(m_buffer.data(), body, uTimeoutMs) != static_cast<int32_t>(body)) {
        return ALARM_FRAME_LOST;  // a frame that stops part-way leaves the stream out of step
    }
    m_uCommand = ChannelBe32(m_buffer.data());
    m_uPayload = length - ALARM_FRAME_HEAD_SIZE;
    return ALARM_FRAME_OK;
}

}  // namespace gafren
