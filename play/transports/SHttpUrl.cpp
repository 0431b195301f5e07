/*
 * Turns a stream URL into what the private protocol needs to open it: the stream kind, the open
 * and heartbeat codes, the shortened request URL, and the channel and stream numbers. The track
 * and flags are cut from the request URL and returned as fields instead. A separate step checks
 * the http or https scheme and has the host resolved again. Both report failure through their
 * result, and the parser fills its output only on success.
 */
#include "play/transports/SHttpUrl.h"

#include <algorithm>
#include <cctype>

#include "core/state/DebugLog.h"
#include "gafren.h"
#include "play/transports/StreamUrl.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

std::string Lower(const std::string& s) {
    std::string out(s);
    // The unsigned char parameter matters, since std::tolower is undefined for negative values
    // other than EOF. The length stays the same, so a position found in the lower-case copy is
    // valid in the original too.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Decimal value of a text made only of digits; false otherwise.
bool DigitsValue(const std::string& s, uint32_t* pValue) {
    // Nine digits at most keep the value at or below 999999999, which fits 32 bits; ten digits
    // could overflow.
    if (s.empty() || s.size() > 9) {
        return false;
    }
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *pValue = v;
    return true;
}

// A character that is no digit counts as 0, so an odd flag does not make the URL fail.
uint8_t DigitOf(char c) { return c >= '0' && c <= '9' ? static_cast<uint8_t>(c - '0') : 0; }

const char kSdkPlay[] = "sdk/play";
const char kSdkPlayback[] = "sdk/playback";

}  // namespace

bool IsSHttpPlaybackKind(uint32_t uKind) { return uKind == SHTTP_KIND_PLAYBACK || uKind == SHTTP_KIND_REVERSE; }

uint32_t ParseSHttpStreamUrl(const std::string& strUrl, SHttpStreamTarget* pOut) {
    const std::string lower = Lower(strUrl);
    // The stream is named by the path's "sdk/play": a "play" in a user name
    // or a query must not move the cut point.
    const size_t at = lower.find(kSdkPlay);
    if (at == std::string::npos) {
        WriteDebugLog("URL IS INVAILD");
        return GF_ERROR_URL_ERROR;
    }
    SHttpStreamTarget t;
    size_t cut = 0;
    // "sdk/playback" begins with "sdk/play", so the longer word is tested at the same position
    // first; otherwise a playback URL would be taken for live.
    if (lower.compare(at, sizeof(kSdkPlayback) - 1, kSdkPlayback) == 0) {
        const bool reverse = lower.find("reverseplay") != std::string::npos;
        t.uKind = reverse ? SHTTP_KIND_REVERSE : SHTTP_KIND_PLAYBACK;
        t.uOpenCode = reverse ? SHTTP_CMD_REVERSE_OPEN : SHTTP_CMD_PLAYBACK_OPEN;
        t.uHeartbeatCode = SHTTP_CMD_PLAYBACK_HEARTBEAT;
        cut = at + sizeof(kSdkPlayback) - 1;
    } else {
        const bool zero = lower.find("zerostreaming") != std::string::npos;
        t.uKind = zero ? SHTTP_KIND_ZERO_CHANNEL : SHTTP_KIND_LIVE;
        t.uOpenCode = zero ? SHTTP_CMD_ZERO_CHANNEL_OPEN : SHTTP_CMD_LIVE_OPEN;
        t.uHeartbeatCode = SHTTP_CMD_LIVE_HEARTBEAT;
        cut = at + sizeof(kSdkPlay) - 1;
    }
    // A login in the query goes with the request; a '?' before the cut is
    // already part of the URL kept up to the cut and is not added again.
    std::string query;
    // This test is case-sensitive on the original text, and the query is copied from there as
    // well, because a login must keep its letter case.
    if (strUrl.find("userName") != std::string::npos) {
        size_t q = strUrl.rfind('?');
        if (q != std::string::npos && q >= cut) {
            query = strUrl.substr(q);
        }
    }
    // For "sdk/play/<track>/012?userName=x" the request URL ends in "sdk/play?userName=x".
    t.strRequestUrl = strUrl.substr(0, cut) + query;

    if (IsSHttpPlaybackKind(t.uKind)) {
        // "playback/<track>", the track ending at the next '/' or '?'.
        if (cut >= lower.size() || lower[cut] != '/') {
            return GF_ERROR_PARAMETER_ERROR;
        }
        const std::string rest = strUrl.substr(cut + 1);
        const std::string track = rest.substr(0, rest.find_first_of("/?"));
        uint32_t value = 0;
        if (!DigitsValue(track, &value)) {
            return GF_ERROR_PARAMETER_ERROR;
        }
        // A short track is the channel itself. A longer one loses its last two digits to form the
        // channel, and its very last digit names the stream: if 1203 is long enough, it gives
        // channel 12 and digit 3.
        if (track.size() < SHTTP_TRACK_MIN) {
            t.uPlaybackChannel = value;
            t.byStreamDigit = 0;
        } else {
            // The result needs no check, since the whole track has already been found to be
            // digits.
            DigitsValue(track.substr(0, track.size() - 2), &t.uPlaybackChannel);
            t.byStreamDigit = DigitOf(track.back());
        }
    } else {
        // After the 'y' of "sdk/play": '/', the track, '/', three flag digits.
        const size_t y = cut - 1;
        // cut never exceeds the length of the URL, so the subtraction cannot wrap.
        if (lower.size() - (y + 1) < SHTTP_LIVE_TAIL_MIN || lower[cut] != '/') {
            return GF_ERROR_PARAMETER_ERROR;
        }
        const size_t trackStart = cut + 1;
        const size_t slash = lower.find('/', trackStart);
        if (slash == std::string::npos) {
            return GF_ERROR_PARAMETER_ERROR;
        }
        const std::string track = lower.substr(trackStart, slash - trackStart);
        uint32_t value = 0;
        if (track.size() < SHTTP_TRACK_MIN || track.size() > SHTTP_TRACK_MAX || !DigitsValue(track, &value)) {
            return GF_ERROR_PARAMETER_ERROR;
        }
        // All three flag characters must exist before the loop below reads them.
        if (lower.size() < slash + 1 + 3) {
            return GF_ERROR_PARAMETER_ERROR;
        }
        t.struLive.uChannel = value / SHTTP_TRACK_CHANNEL_DIVISOR;
        t.struLive.uStream = value % SHTTP_TRACK_CHANNEL_DIVISOR;
        for (size_t i = 0; i < 3; ++i) {
            t.struLive.abyFlag[i] = DigitOf(lower[slash + 1 + i]);
        }
    }
    *pOut = t;
    return 0;
}

int32_t ResolveSHttpHost(const std::string& strUrl, std::string* pNewUrl, int32_t* pIPv6) {
    StreamUrlRule rule;
    // The rule tells the resolver how long the URL may be and how many characters of scheme come
    // before the host.
    rule.uUrlMax = SHTTP_URL_MAX;
    if (MOX_Strncasecmp(strUrl.c_str(), "http://", 7) == 0) {
        rule.uSchemeLen = 7;
    } else if (MOX_Strncasecmp(strUrl.c_str(), "https://", 8) == 0) {
        rule.uSchemeLen = 8;
    } else {
        // Any other scheme is refused before the resolver is called, and both outputs stay as they
        // were.
        return -1;
    }
    bool ipv6 = false;
    if (!ReResolveStreamHost(strUrl, rule, pNewUrl, &ipv6)) {
        return -1;
    }
    *pIPv6 = ipv6 ? 1 : 0;
    return 0;
}

}  // namespace gafren
