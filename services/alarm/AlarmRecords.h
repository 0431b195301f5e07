// The alarm commands a device pushes on the alarm channel and the blocks the
// page reads for them. The device sends big-endian records; the page reads
// host-order records at fixed offsets, with pointers to the pictures and
// extra data that follow each record inside the same block. Both layouts are
// binary interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gafren {

enum AlarmCommand : uint32_t {
    ALARM_CMD_EXCHANGE = 2,
    ALARM_CMD_BEHAVIOR = 102,
    ALARM_CMD_FACE_SNAP = 125,
    ALARM_CMD_TRAFFIC_EVENT = 126,
    ALARM_CMD_FACE_MATCH = 127,
    ALARM_CMD_TRAFFIC_EVIDENCE = 128,
    ALARM_CMD_ALARM_RESULT = 153,
    ALARM_CMD_ALARM_INFO = 170,
    ALARM_CMD_TRAFFIC_COLLECT = 171,
    ALARM_CMD_VEHICLE_CONTROL = 176,
    ALARM_CMD_TRAFFIC_FLOW = 183,
    ALARM_CMD_SHIP_DETECT = 247,
    ALARM_CMD_LANE_LIGHT = 990,
    ALARM_CMD_DIRECTION_LIGHT = 991,
};

// Sizes of the records: on the wire and as delivered.
enum : uint32_t {
    ALARM_REC176_SIZE = 152,
    ALARM_REC183_SIZE = 528,
    ALARM_REC126_WIRE = 376,
    ALARM_REC126_SIZE = 400,
    ALARM_REC128_WIRE = 1328,
    ALARM_REC128_SIZE = 1488,
    ALARM_REC170_WIRE = 832,
    ALARM_REC170_SIZE = 952,
    ALARM_REC171_SIZE = 368,
    ALARM_PIC_ENTRY_WIRE = 88,
    ALARM_PIC_ENTRY_SIZE = 104,
    ALARM_REC128_PICTURES = 8,
    ALARM_REC170_PICTURES = 6,
    ALARM_REC170_BLOCK_SIZE = 320,
    ALARM_LIGHT_RECORD_SIZE = 24,
};

// The block delivered for one frame's payload, or false when the command
// delivers nothing (unknown, exchange, a size field that does not match,
// lengths that run past the payload, a picture count above the entries,
// a traffic-flow record without a flagged picture, no memory). Pointer
// fields point into *pBlock's own storage, which must not be resized.
bool BuildAlarmBlock(uint32_t uCommand, const uint8_t* pPayload, uint32_t uLength, std::vector<uint8_t>* pBlock);

// The reverse rectangle conversion the device side uses: each value times
// 1000, truncated, plus 1 when the next decimal digit is 5 or more, as a
// big-endian u16.
uint16_t AlarmThousandthsFromFloat(float fValue);

}  // namespace gafren
