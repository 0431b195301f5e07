// The binary commands of the private stream protocol: the open commands that
// form the request body, the heartbeats and the playback controls that go up
// the same connection, and the page's time texts they carry. Every integer
// on the wire is big-endian.
#pragma once

#include <cstdint>
#include <vector>

namespace gafren {

// Stream kinds, chosen from the URL at open.
enum : uint32_t {
    SHTTP_KIND_LIVE = 1000,
    SHTTP_KIND_PLAYBACK = 1001,
    SHTTP_KIND_ZERO_CHANNEL = 1002,
    SHTTP_KIND_REVERSE = 1003,
    SHTTP_KIND_AUDIO = 1004,
};

// Command codes.
enum : uint32_t {
    SHTTP_CMD_LIVE_OPEN = 0x30000,
    SHTTP_CMD_ZERO_CHANNEL_OPEN = 0x130000,
    SHTTP_CMD_PLAYBACK_OPEN = 0x30102,
    SHTTP_CMD_REVERSE_OPEN = 0x30124,
    SHTTP_CMD_LIVE_HEARTBEAT = 0x30006,
    SHTTP_CMD_PLAYBACK_HEARTBEAT = 0x30109,
    DEF_DVR_STARTPLAY = 0x30103,
    SHTTP_CMD_PAUSE = 0x30107,
    SHTTP_CMD_RESUME = 0x30108,
    SHTTP_CMD_SEEK = 0x30120,
    SHTTP_CMD_TRANSCODING = 0x30127,
};

// Command lengths, head included.
enum : uint32_t {
    SHTTP_CMD_HEAD_LEN = 32,
    SHTTP_LIVE_OPEN_LEN = 44,
    SHTTP_PLAYBACK_OPEN_LEN = 96,
    SHTTP_LIVE_HEARTBEAT_LEN = 32,
    SHTTP_PLAYBACK_HEARTBEAT_LEN = 36,
    SHTTP_CONTROL_LEN = 36,
    SHTTP_SEEK_LEN = 56,
    SHTTP_TRANSCODING_LEN = 60,
    SHTTP_TRANSCODE_PARAM_LEN = 28,
    SHTTP_TIME_FIELDS = 6,
};

// Replies to commands.
enum : uint32_t {
    DEF_DVR_NEEDRECVHEADER = 19,
    DEF_RET_CONVERT_PLAYBACK_CFG = 95,
    SHTTP_TRANSCODE_REPLY_OK = 1,
};

// Year, month, day, hour, minute, second.
struct SHttpTime {
    int32_t aiField[SHTTP_TIME_FIELDS] = {};
};

struct SHttpLiveFields {
    uint32_t uChannel = 0;
    uint32_t uStream = 0;
    uint8_t abyFlag[3] = {};
};

struct SHttpPlaybackFields {
    uint32_t uChannel = 0;
    SHttpTime struStart;
    SHttpTime struEnd;
    uint8_t byStreamDigit = 0;
};

void SHttpPutU32(uint8_t* p, uint32_t v);
uint32_t SHttpGetU32(const uint8_t* p);

std::vector<uint8_t> BuildSHttpLiveOpen(uint32_t uCode, const SHttpLiveFields& fields);
std::vector<uint8_t> BuildSHttpPlaybackOpen(uint32_t uCode, const SHttpPlaybackFields& fields);
// 32 bytes for the live heartbeat code, 36 for the playback one.
std::vector<uint8_t> BuildSHttpHeartbeat(uint32_t uCode);
// Start-play, pause and resume: head and 4 zero bytes.
std::vector<uint8_t> BuildSHttpControl(uint32_t uCode);
std::vector<uint8_t> BuildSHttpSeek(const SHttpTime& start);
// The record's second and third u32 are host order and go out big-endian.
std::vector<uint8_t> BuildSHttpTranscoding(const uint8_t* pRecord);

// Reads "%4d%2d%2dT%2d%2d%2dZ"; fields the text lacks stay 0. False for null.
bool ParseSHttpTimeText(const char* szText, SHttpTime* pOut);

}  // namespace gafren
