/*
 * Reads the device's big-endian replies out of raw bytes and turns failure statuses into error
 * numbers. The caller must have received the full fixed size of each part before passing it in,
 * because only the live body parser is given a length.
 */
#include "play/transports/SHttpResponse.h"

#include "gafren.h"
#include "play/transports/SHttpCommand.h"

namespace gafren {

SHttpRetHead ParseSHttpRetHead(const uint8_t* p16) {
    SHttpRetHead h;
    h.uTotal = SHttpGetU32(p16);
    h.uWord1 = SHttpGetU32(p16 + 4);
    h.iStatus = static_cast<int32_t>(SHttpGetU32(p16 + 8));
    h.byEnable = p16[12];
    return h;
}

bool SHttpRetHeadIsV60(const SHttpRetHead& head) { return head.iStatus < 0 && head.iStatus != SHTTP_STATUS_NO_V60; }

bool SHttpReplyMeansNoHeads(const uint8_t* p16) {
    // Both conditions are needed: a total of 44 marks a real response head, even if its second
    // word happens to be 19.
    return SHttpGetU32(p16) != SHTTP_PLAYBACK_REPLY_TOTAL && SHttpGetU32(p16 + 4) == DEF_DVR_NEEDRECVHEADER;
}

uint32_t SHttpV60Error(const uint8_t* p12) {
    const uint32_t errCode = SHttpGetU32(p12 + 4);
    const uint32_t devSelfEx = SHttpGetU32(p12 + 8);
    // The more specific device code wins, and the general one is used only when that is 0.
    return devSelfEx != 0 ? devSelfEx : errCode;
}

uint32_t SHttpStatusError(int32_t iStatus, bool bPlayback) {
    if (iStatus == SHTTP_STATUS_FORBIDDEN) {
        return GF_ERROR_DEVICE_FORBIDDEN;
    }
    // Status 3 has its own error only for playback; on a live stream it is returned as the plain
    // number.
    if (bPlayback && iStatus == SHTTP_STATUS_PLAYBACK_3) {
        return GF_ERROR_STREAM_STATUS3_ERROR;
    }
    return static_cast<uint32_t>(iStatus);
}

bool SHttpLiveTotalValid(uint32_t uTotal) { return uTotal >= SHTTP_LIVE_TOTAL_MIN && uTotal <= SHTTP_LIVE_TOTAL_MAX; }

bool ParseSHttpLiveBody(const uint8_t* p, uint32_t uLen, uint32_t* pHeadOff, uint32_t* pHeadLen, uint8_t* pPacketMode) {
    if (p == nullptr || uLen < SHTTP_LIVE_BODY_FIXED) {
        return false;
    }
    const uint32_t headLen = SHttpGetU32(p);
    // uLen is at least 5 here, so the subtraction cannot wrap. A 45-byte body allows a head of up
    // to 40 bytes, whose packet mode byte is then p[44], the last one.
    if (headLen == 0 || headLen > SHTTP_PLAY_HEAD_MAX || headLen > uLen - SHTTP_LIVE_BODY_FIXED) {
        return false;
    }
    *pHeadOff = 4;
    *pHeadLen = headLen;
    *pPacketMode = p[4 + headLen];
    return true;
}

uint32_t SHttpPreambleHeadLen(const uint8_t* p, bool bWithHeads) {
    const uint32_t len = SHttpGetU32(p + (bWithHeads ? 12 : 4));
    return len == 0 || len > SHTTP_PLAY_HEAD_MAX ? 0 : len;
}

}  // namespace gafren
