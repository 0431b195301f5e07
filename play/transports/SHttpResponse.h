// The device's binary replies on the private stream protocol: the response
// head (plain and extended), the live response body with the play head, the
// playback play-head preambles, command status and transcoding replies. Pure
// functions over bytes, so that every length a device sends is checked here.
#pragma once

#include <cstdint>

namespace gafren {

enum : uint32_t {
    SHTTP_RET_HEAD_LEN = 16,
    SHTTP_RET_HEAD_V60_EXTRA = 12,    // stRetHeadV60 is 28 bytes
    SHTTP_PLAYBACK_HEAD_REST = 28,    // bytes after a playback stRetHead, dropped
    SHTTP_PLAYBACK_REPLY_TOTAL = 44,  // total length of a playback stRetHead part
    SHTTP_PREAMBLE_WITH_HEADS = 16,   // play-head length at bytes 12-15
    SHTTP_PREAMBLE_NO_HEADS = 8,      // play-head length at bytes 4-7
    SHTTP_COMMAND_STATUS_LEN = 8,
    SHTTP_TRANSCODE_REPLY_LEN = 12,
    SHTTP_AUDIO_HEAD_LEN = 44,
    SHTTP_PLAY_HEAD_MAX = 0x40000,  // 256 KB
    SHTTP_LIVE_BODY_FIXED = 5,      // u32 head length and the packet mode byte
    SHTTP_LIVE_TOTAL_MIN = SHTTP_RET_HEAD_LEN + SHTTP_LIVE_BODY_FIXED,
    SHTTP_LIVE_TOTAL_MAX = SHTTP_LIVE_TOTAL_MIN + SHTTP_PLAY_HEAD_MAX,
    SHTTP_PACKET_MODE_MAX = 4,
    SHTTP_PACKET_MODE_DEFAULT = 2,
    SHTTP_PACKET_MODE_INTERLEAVED = 4,
};

// iStatus values.
enum : int32_t {
    SHTTP_STATUS_OK = 1,
    SHTTP_STATUS_NO_V60 = -1,
    SHTTP_STATUS_FORBIDDEN = 4,
    SHTTP_STATUS_PLAYBACK_3 = 3,
};

struct SHttpRetHead {
    uint32_t uTotal = 0;
    uint32_t uWord1 = 0;
    int32_t iStatus = 0;
    uint8_t byEnable = 0;
};

SHttpRetHead ParseSHttpRetHead(const uint8_t* p16);
// A negative status other than -1 announces the 12 extra bytes of stRetHeadV60.
bool SHttpRetHeadIsV60(const SHttpRetHead& head);
// A playback reply that is no response head: the device sends none.
bool SHttpReplyMeansNoHeads(const uint8_t* p16);
// uiMErrDevSelfEx, else uiErrCode, else 0, from the 12 extra bytes.
uint32_t SHttpV60Error(const uint8_t* p12);
// The error number for a failure status.
uint32_t SHttpStatusError(int32_t iStatus, bool bPlayback);

// The live body of `uLen` bytes (total - 16): checks the play-head length
// against the body and the buffer. True with the head's offset and length
// and the packet mode byte.
bool ParseSHttpLiveBody(const uint8_t* p, uint32_t uLen, uint32_t* pHeadOff, uint32_t* pHeadLen, uint8_t* pPacketMode);
// Live total length that can carry a body: 21 to 16 + 5 + 256 KB.
bool SHttpLiveTotalValid(uint32_t uTotal);

// Play-head length from a preamble; 0 when out of range (1 to 256 KB).
uint32_t SHttpPreambleHeadLen(const uint8_t* p, bool bWithHeads);

}  // namespace gafren
