/*
 * Cuts byte streams from a device into messages and decodes the fisheye items. Both readers take a
 * length first, check its range and then read the rest, so each successful call leaves the source
 * at the start of the next message. A timeout before the first byte is idle and can be retried,
 * whereas a part-way read loses the message boundary and the connection must be dropped.
 * ParseFishInfo works on a body already read and builds a record that points into a second buffer
 * owned by the caller.
 */
#include "services/channels/ChannelReaders.h"

#include <cstring>
#include <new>

namespace gafren {

CFishFrameReader::CFishFrameReader() : m_buffer(FISH_BUFFER_INITIAL, 0) {}

int32_t CFishFrameReader::ReadFrame(IChannelByteSource& source, uint32_t uTimeoutMs) {
    uint8_t head[4];
    const int32_t r = source.ReadExact(head, sizeof(head), uTimeoutMs);
    if (r != static_cast<int32_t>(sizeof(head)))
        return r == CHANNEL_READ_IDLE ? CHANNEL_FRAME_IDLE : CHANNEL_FRAME_LOST;
    const uint32_t length = ChannelBe32(head);
    // The length counts the whole frame, its own four bytes included. A smaller value would make
    // the subtractions below wrap, and a larger one would let the device choose the allocation.
    if (length < FISH_FRAME_HEAD_SIZE || length > FISH_FRAME_MAX) return CHANNEL_FRAME_LOST;
    if (length > m_buffer.size()) {
        try {
            // The extra step spares an allocation when the next frame is slightly longer. The old
            // content is not needed.
            m_buffer.assign(length + FISH_BUFFER_STEP, 0);
        } catch (const std::bad_alloc&) {
            return CHANNEL_FRAME_NOMEM;
        }
    }
    // For a length of 100, 96 bytes remain, and the first four of them are the type.
    const uint32_t rest = length - 4;
    if (source.ReadExact(m_buffer.data(), rest, uTimeoutMs) != static_cast<int32_t>(rest)) return CHANNEL_FRAME_LOST;
    m_uType = ChannelBe32(m_buffer.data());
    m_uBody = length - FISH_FRAME_HEAD_SIZE;
    return CHANNEL_FRAME_OK;
}

bool ParseFishInfo(const uint8_t* pBody, uint32_t uLength, std::vector<uint8_t>* pRecord, std::vector<uint8_t>* pData) {
    if (pBody == nullptr || uLength < FISH_INFO_HEAD_SIZE) return false;
    const uint32_t type = ChannelBe32(pBody);
    const uint32_t subtype = ChannelBe32(pBody + 4);
    const uint32_t dataLen = ChannelBe32(pBody + 8);
    // Subtracting from uLength, already known to be large enough, avoids the overflow that adding
    // to dataLen could cause.
    if (dataLen > uLength - FISH_INFO_HEAD_SIZE) return false;
    const uint8_t* data = pBody + FISH_INFO_HEAD_SIZE;
    uint32_t decodedLen = 0;
    if (subtype == FISH_SUBTYPE_STATE) {
        // State data begins with its own size, which must agree with the length in the item's
        // head.
        if (dataLen != FISH_STATE_DATA_SIZE || ChannelBe16(data) != FISH_STATE_DATA_SIZE) return false;
        pData->assign(FISH_STATE_DATA_SIZE, 0);
        const uint32_t size = FISH_STATE_DATA_SIZE;
        std::memcpy(pData->data(), &size, sizeof(size));
        (*pData)[4] = data[4];
        decodedLen = FISH_STATE_DATA_SIZE;
    } else if (subtype == FISH_SUBTYPE_POINT) {
        if (dataLen != FISH_POINT_DATA_SIZE) return false;
        // Coordinates arrive in thousandths: the bytes 01 F4 are 500 and become 0.5.
        const float values[2] = {ChannelBe16(data) / 1000.0f, ChannelBe16(data + 2) / 1000.0f};
        pData->assign(FISH_POINT_DECODED_SIZE, 0);
        std::memcpy(pData->data(), values, sizeof(values));
        decodedLen = FISH_POINT_DECODED_SIZE;
    } else if (subtype == FISH_SUBTYPE_VALUE) {
        if (dataLen != FISH_VALUE_DATA_SIZE) return false;
        const uint32_t v = ChannelBe32(data);
        pData->assign(FISH_VALUE_DATA_SIZE, 0);
        std::memcpy(pData->data(), &v, sizeof(v));
        decodedLen = FISH_VALUE_DATA_SIZE;
    } else {
        return false;
    }
    pRecord->assign(FISH_RECORD_SIZE, 0);
    uint8_t* o = pRecord->data();
    std::memcpy(o, &type, 4);
    std::memcpy(o + 4, &subtype, 4);
    // The decoded length, not the received one: a point grows when its two 16-bit values become
    // floats.
    std::memcpy(o + 8, &decodedLen, 4);
    // The address is good only until pData is assigned again or destroyed, so the caller must keep
    // it as long as the record is in use.
    const uint64_t ptr = reinterpret_cast<uintptr_t>(pData->data());
    std::memcpy(o + FISH_RECORD_DATA_PTR, &ptr, sizeof(ptr));
    return true;
}

int32_t CRealTimeReader::ReadMessage(IChannelByteSource& source, uint32_t uTimeoutMs) {
    uint8_t head[REALTIME_HEAD_SIZE];
    const int32_t r = source.ReadExact(head, sizeof(head), uTimeoutMs);
    if (r != static_cast<int32_t>(sizeof(head)))
        return r == CHANNEL_READ_IDLE ? REALTIME_READ_IDLE : REALTIME_READ_HEAD_LOST;
    std::memcpy(&m_uLength, head, sizeof(m_uLength));  // host order, as the device sends it
    if (m_uLength < REALTIME_HEAD_SIZE || m_uLength > REALTIME_MESSAGE_MAX) return REALTIME_READ_HEAD_LOST;
    // Nothing follows the head, and m_message still holds the previous message.
    if (m_uLength == REALTIME_HEAD_SIZE) return REALTIME_READ_EMPTY;
    uint32_t rest = m_uLength - REALTIME_HEAD_SIZE;
    if (m_uLength > REALTIME_DELIVER_MAX) {
        uint8_t sink[4096];
        // Too long to deliver but still read to its end, so that the next read starts at a head. A
        // rest of 10000 bytes would take reads of 4096, 4096 and 1808.
        while (rest > 0) {
            const uint32_t n = rest < sizeof(sink) ? rest : static_cast<uint32_t>(sizeof(sink));
            if (source.ReadExact(sink, n, uTimeoutMs) != static_cast<int32_t>(n)) return REALTIME_READ_BODY_LOST;
            rest -= n;
        }
        return REALTIME_READ_SKIPPED;
    }
    try {
        m_message.assign(m_uLength, 0);
    } catch (const std::bad_alloc&) {
        return REALTIME_READ_NOMEM;
    }
    // The message keeps its head, so the callback sees the length field first.
    std::memcpy(m_message.data(), head, sizeof(head));
    if (source.ReadExact(m_message.data() + REALTIME_HEAD_SIZE, rest, uTimeoutMs) != static_cast<int32_t>(rest)) {
        return REALTIME_READ_BODY_LOST;
    }
    return REALTIME_READ_MESSAGE;
}

}  // namespace gafren
