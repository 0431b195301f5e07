/*
 * Builds the request parts of a session login and refuses values that would break out of their
 * place. Cookie and tag are checked and passed on unchanged, while the token is percent-encoded
 * instead of refused.
 */
#include "core/http/AuthSession.h"

#include "core/http/CHttpMessage.h"

namespace gafren {

namespace {

bool IsHeaderSafe(const std::string& s) {
    // The NUL search comes first because c_str() would hide whatever follows a NUL from the header
    // check.
    return !s.empty() && s.find('\0') == std::string::npos && IsHttpHeaderValue(s.c_str());
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string BuildSessionCookie(const std::string& strSession) {
    // A ';' would end the cookie value and start another pair.
    if (!IsHeaderSafe(strSession) || strSession.find(';') != std::string::npos) {
        return std::string();
    }
    return "WebSession=" + strSession;
}

bool IsValidSessionTag(const std::string& strTag) { return IsHeaderSafe(strTag); }

std::string AppendTokenToUri(const std::string& strUri, const std::string& strToken) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = strUri;
    out += strUri.find('?') != std::string::npos ? "&token=" : "?token=";
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up. '+' (0x2B) becomes
    // "%2B".
    for (unsigned char c : strToken) {
        if (IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace gafren
