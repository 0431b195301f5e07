/*
 * Decodes the login credential and picks the mode from markers in its plain text. Basic is assumed
 * first, so a credential that does not decode still goes out as Basic with its original text.
 * Digest markers are looked for before session words, and the colon prefixes come last.
 */
#include "core/http/AuthMode.h"

#include <cstring>
#include <vector>

#include "core/codec/Base64.h"

namespace gafren {

namespace {

const char kDigestMarker[] = ":digest";

// The session value serves both as the credential text and as the cookie.
void SetSession(HttpAuthChoice& c, const std::string& strValue) {
    c.uMode = HTTP_AUTH_SESSION;
    c.strAuth = strValue;
    c.strCookie = strValue;
}

}  // namespace

HttpAuthChoice ChooseHttpAuth(const char* szCredential) {
    HttpAuthChoice c;
    if (szCredential == nullptr || szCredential[0] == '\0') {
        return c;
    }
    c.uMode = HTTP_AUTH_BASIC;
    c.strAuth = szCredential;
    const std::string strCredential = szCredential;

    size_t len = std::strlen(szCredential);
    // One zero byte stays beyond the size given to the decoder.
    std::vector<unsigned char> decoded(Base64DecodedMaxSize(len) + 1, 0);
    int n = Base64Decode(decoded.data(), decoded.size() - 1, szCredential, len);
    if (n > 0) {
        // Only the text up to a NUL byte counts, as for any C text.
        std::string d(reinterpret_cast<const char*>(decoded.data()),
                      strnlen(reinterpret_cast<const char*>(decoded.data()), static_cast<size_t>(n)));
        bool explicitDigest = false;
        size_t marker = d.find(kDigestMarker);
        // "user:pw:digest" becomes "user:pw" in Digest mode.
        if (marker != std::string::npos) {
            d.erase(marker);
            c.uMode = HTTP_AUTH_DIGEST;
            c.strAuth = d;
            explicitDigest = true;
        }
        // A single leading colon also means Digest: ":user:pw" gives "user:pw". Two colons are
        // left for the prefix branches below.
        if (d.size() >= 2 && d[0] == ':' && d[1] != ':') {
            c.uMode = HTTP_AUTH_DIGEST;
            c.strAuth = d.substr(1);
            explicitDigest = true;
        }
        if (d.empty()) {
            // nothing further to read
        } else if (!explicitDigest && d.find("session") != std::string::npos) {
            // A Digest password may contain the word; only other credentials
            // are session logins.
            size_t colon = d.find(':');
            // The cookie is the text before the first colon, the tag the field before the last
            // one. "S1:T1:sessionTag" gives cookie "S1" and tag "T1".
            SetSession(c, colon == std::string::npos ? d : d.substr(0, colon));
            size_t tag = d.rfind("sessionTag");
            if (d.size() >= 10 && tag != std::string::npos) {
                size_t last = d.rfind(':');
                std::string before = last == std::string::npos ? std::string() : d.substr(0, last);
                size_t prev = before.rfind(':');
                c.uMode = HTTP_AUTH_TOKEN;
                c.strAuth = prev == std::string::npos ? before : before.substr(prev + 1);
                c.strSessionTag = c.strAuth;
            }
        } else if (d.size() >= 3 && d.compare(0, 3, ":::") == 0) {
            // The digit after ":::" is the mode number and the text starts at index 5, so
            // ":::3:abc" is a session with the value "abc".
            char digit = d.size() > 3 ? d[3] : '\0';
            c.uMode = (digit >= '0' && digit <= '9') ? static_cast<uint32_t>(digit - '0') : HTTP_AUTH_NONE;
            c.strAuth = d.size() > 5 ? d.substr(5) : std::string();
            if (c.uMode == HTTP_AUTH_SESSION) {
                c.strCookie = c.strAuth;
            } else if (c.uMode == HTTP_AUTH_TOKEN) {
                c.bTokenInUri = true;
            } else if (c.uMode != HTTP_AUTH_DIGEST) {
                // For the remaining numbers the text is dropped; with ":::1:x" the mode is Basic
                // and Open sends the original credential.
                c.strAuth.clear();
            }
        } else if (d.size() >= 2 && d.compare(0, 2, "::") == 0) {
            SetSession(c, d.substr(2));
        }
    }
    return c;
}

}  // namespace gafren
