// URL handling of the private stream protocol: the stream kind, the request
// URL and the open command's fields taken from a play URL, and the host
// re-resolution that puts the device's address into the URL.
#pragma once

#include <cstdint>
#include <string>

#include "play/transports/SHttpCommand.h"

namespace gafren {

enum : uint32_t {
    SHTTP_URL_MAX = 1023,  // characters of a re-resolved URL
    SHTTP_TRACK_MIN = 3,
    SHTTP_TRACK_MAX = 6,
    SHTTP_LIVE_TAIL_MIN = 8,  // "/ttt/fff" after the 'y' of "sdk/play"
    SHTTP_TRACK_CHANNEL_DIVISOR = 100,
};

struct SHttpStreamTarget {
    uint32_t uKind = SHTTP_KIND_LIVE;
    uint32_t uOpenCode = SHTTP_CMD_LIVE_OPEN;
    uint32_t uHeartbeatCode = SHTTP_CMD_LIVE_HEARTBEAT;
    std::string strRequestUrl;
    SHttpLiveFields struLive;
    uint32_t uPlaybackChannel = 0;
    uint8_t byStreamDigit = 0;
};

bool IsSHttpPlaybackKind(uint32_t uKind);

// 0, or the error number to store: GF_ERROR_URL_ERROR when the URL names no
// stream of this protocol, GF_ERROR_PARAMETER_ERROR for an unusable track.
uint32_t ParseSHttpStreamUrl(const std::string& strUrl, SHttpStreamTarget* pOut);

// Replaces the host (and a second host named in the URL) by its address.
// 0 with the new URL and the IPv6 flag, or -1.
int32_t ResolveSHttpHost(const std::string& strUrl, std::string* pNewUrl, int32_t* pIPv6);

}  // namespace gafren
