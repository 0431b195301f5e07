// Session logins of the device: the "WebSession=" cookie, the "SessionTag"
// header and the token in the request URI.
#pragma once

#include <string>

namespace gafren {

// "WebSession=" and the value; empty when the value cannot stand in a
// cookie header (control bytes, ';').
std::string BuildSessionCookie(const std::string& strSession);

// True when the tag can be sent as a header value.
bool IsValidSessionTag(const std::string& strTag);

// The URI with "?token=" (or "&token=" when it already has a query) and the
// token, percent-encoded so that it stays one query value.
std::string AppendTokenToUri(const std::string& strUri, const std::string& strToken);

}  // namespace gafren
