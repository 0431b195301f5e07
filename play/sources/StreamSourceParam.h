// The parameter block of a stream source, filled by the play port from its
// StreamParam document and copied whole by the sources. Texts end with a
// NUL inside their fields; unused bytes are zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

enum EStreamSourceType : uint32_t {
    STREAM_SOURCE_SVR = 5,  // stream client
    STREAM_SOURCE_TVR = 6,  // network stream client
    STREAM_SOURCE_BLG = 7,  // gateway client
};

enum : size_t {
    STREAM_SOURCE_PARAM_SIZE = 656,
    STREAM_SOURCE_TIME_SIZE = 32,
    STREAM_SOURCE_URL_SIZE = 512,
    STREAM_SOURCE_NAME_SIZE = 32,
    STREAM_SOURCE_GATEWAY_TEXT_SIZE = 32,
};

struct STREAM_SOURCE_GATEWAY {
    char szServerIP[STREAM_SOURCE_GATEWAY_TEXT_SIZE];
    uint32_t uServerPort;
    char szServerIndex[STREAM_SOURCE_GATEWAY_TEXT_SIZE];
    char szCameraIndex[STREAM_SOURCE_GATEWAY_TEXT_SIZE];
    uint32_t uTransMethod;
    uint32_t uDecoderTag;
};

struct STREAM_SOURCE_CLIENT {
    char szUrl[STREAM_SOURCE_URL_SIZE];
    char szUserName[STREAM_SOURCE_NAME_SIZE];
    char szPassword[STREAM_SOURCE_NAME_SIZE];
};

struct StreamSourceParam {
    uint32_t uType;  // EStreamSourceType
    uint32_t uStreamMode;
    uint8_t byTimeGiven;  // 1 for playback (a start or end time), 0 for live
    char szStartTime[STREAM_SOURCE_TIME_SIZE];
    char szEndTime[STREAM_SOURCE_TIME_SIZE];
    uint8_t abReserved[7];
    union {
        STREAM_SOURCE_CLIENT client;    // types 5 and 6
        STREAM_SOURCE_GATEWAY gateway;  // type 7
    } u;
};

static_assert(sizeof(StreamSourceParam) == STREAM_SOURCE_PARAM_SIZE, "the block is 656 bytes");
static_assert(offsetof(StreamSourceParam, szStartTime) == 9, "start time at 9");
static_assert(offsetof(StreamSourceParam, szEndTime) == 41, "end time at 41");
static_assert(offsetof(StreamSourceParam, u) == 80, "source area at 80");
static_assert(offsetof(STREAM_SOURCE_CLIENT, szUserName) == 512, "user name at 592");
static_assert(offsetof(STREAM_SOURCE_GATEWAY, uServerPort) == 32, "server port at 112");
static_assert(offsetof(STREAM_SOURCE_GATEWAY, szServerIndex) == 36, "server index at 116");
static_assert(offsetof(STREAM_SOURCE_GATEWAY, szCameraIndex) == 68, "camera index at 148");
static_assert(offsetof(STREAM_SOURCE_GATEWAY, uTransMethod) == 100, "trans method at 180");
static_assert(offsetof(STREAM_SOURCE_GATEWAY, uDecoderTag) == 104, "decoder tag at 184");

}  // namespace gafren
