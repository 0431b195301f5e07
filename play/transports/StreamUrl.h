// Host re-resolution shared by the stream transports: the device's host name
// in a stream URL (and a second host that a relay URL names after
// "/qorvantis://" or "dvrhp=") is replaced by the address it resolves to, so
// that the transport and the device agree on one address.
#pragma once

#include <cstddef>
#include <string>

namespace gafren {

enum : size_t {
    STREAM_HOST_TEXT_MAX = 511,
};

struct StreamUrlRule {
    size_t uSchemeLen = 0;  // characters of the scheme with its "://", already checked by the caller
    size_t uUrlMax = 0;     // characters the new URL may hold
};

// True with the new URL and whether its address is IPv6. False when the URL
// has no host, the host does not resolve to a usable address, a bracketed
// host is no IPv6 address, or the new URL would not fit (it is never cut).
bool ReResolveStreamHost(const std::string& strUrl, const StreamUrlRule& rule, std::string* pNewUrl, bool* pIPv6);

// The one form of a stream URL that a log line may carry: no user part (nor
// its password) in any authority of it, no query and no fragment (a token
// or a login may stand there).
std::string StreamUrlForLog(const std::string& strUrl);

}  // namespace gafren
