/*
 * Builds the commands of the private stream protocol as byte vectors ready to send. Each builder
 * starts from CommandWithHead, which zero-fills the whole command and writes its length and code,
 * and then sets only its own fields at fixed offsets. Bytes that no builder sets therefore go out
 * as 0. The time parser supplies the values that the playback and seek commands carry.
 */
#include "play/transports/SHttpCommand.h"

#include <cstdio>
#include <cstring>

namespace gafren {

void SHttpPutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t SHttpGetU32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

namespace {

std::vector<uint8_t> CommandWithHead(uint32_t uLength, uint32_t uCode) {
    // The SHttpPutU32 calls below write up to offset 15, so uLength must be at least 16; the
    // lengths used here start at 32.
    std::vector<uint8_t> cmd(uLength, 0);
    SHttpPutU32(&cmd[0], uLength);
    SHttpPutU32(&cmd[12], uCode);
    return cmd;
}

void PutTime(uint8_t* p, const SHttpTime& t) {
    // Six fields of 4 bytes take 24 bytes from p, which the caller's command must have room for.
    for (uint32_t i = 0; i < SHTTP_TIME_FIELDS; ++i) {
        SHttpPutU32(p + 4 * i, static_cast<uint32_t>(t.aiField[i]));
    }
}

}  // namespace

std::vector<uint8_t> BuildSHttpLiveOpen(uint32_t uCode, const SHttpLiveFields& fields) {
    std::vector<uint8_t> cmd = CommandWithHead(SHTTP_LIVE_OPEN_LEN, uCode);
    SHttpPutU32(&cmd[32], fields.uChannel);
    SHttpPutU32(&cmd[36], fields.uStream);
    cmd[40] = fields.abyFlag[0];
    cmd[41] = fields.abyFlag[1];
    cmd[42] = fields.abyFlag[2];
    return cmd;
}

std::vector<uint8_t> BuildSHttpPlaybackOpen(uint32_t uCode, const SHttpPlaybackFields& fields) {
    std::vector<uint8_t> cmd = CommandWithHead(SHTTP_PLAYBACK_OPEN_LEN, uCode);
    SHttpPutU32(&cmd[32], fields.uChannel);
    PutTime(&cmd[36], fields.struStart);
    // The start time fills offsets 36 to 59, so the end time follows directly and runs to 83.
    PutTime(&cmd[60], fields.struEnd);
    cmd[92] = fields.byStreamDigit;
    return cmd;
}

std::vector<uint8_t> BuildSHttpHeartbeat(uint32_t uCode) {
    // Any code other than the live heartbeat gets the 36-byte playback length.
    return CommandWithHead(uCode == SHTTP_CMD_LIVE_HEARTBEAT ? SHTTP_LIVE_HEARTBEAT_LEN : SHTTP_PLAYBACK_HEARTBEAT_LEN,
                           uCode);
}

std::vector<uint8_t> BuildSHttpControl(uint32_t uCode) { return CommandWithHead(SHTTP_CONTROL_LEN, uCode); }

std::vector<uint8_t> BuildSHttpSeek(const SHttpTime& start) {
    std::vector<uint8_t> cmd = CommandWithHead(SHTTP_SEEK_LEN, SHTTP_CMD_SEEK);
    PutTime(&cmd[32], start);
    return cmd;
}

std::vector<uint8_t> BuildSHttpTranscoding(const uint8_t* pRecord) {
    std::vector<uint8_t> cmd = CommandWithHead(SHTTP_TRANSCODING_LEN, SHTTP_CMD_TRANSCODING);
    uint8_t* body = &cmd[SHTTP_CMD_HEAD_LEN];
    // pRecord must hold 28 readable bytes; they fill the command exactly from the 32-byte head to
    // its end at 60.
    std::memcpy(body, pRecord, SHTTP_TRANSCODE_PARAM_LEN);
    for (uint32_t off : {4u, 8u}) {
        uint32_t v = 0;
        // The value is copied out with memcpy because the record is a plain byte pointer and may
        // not be aligned for a 32-bit read. The rest of the record keeps its byte order.
        std::memcpy(&v, pRecord + off, sizeof(v));
        SHttpPutU32(body + off, v);
    }
    return cmd;
}

bool ParseSHttpTimeText(const char* szText, SHttpTime* pOut) {
    if (szText == nullptr || pOut == nullptr) {
        return false;
    }
    SHttpTime t;
    int32_t* f = t.aiField;
    // A partial match leaves the missing fields at 0.
    std::sscanf(szText, "%4d%2d%2dT%2d%2d%2dZ", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    *pOut = t;
    return true;
}

}  // namespace gafren
