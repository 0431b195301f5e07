// HTTP Digest authentication (MD5 and SHA-256, with or without "-sess",
// qop auth): the challenge parser and the answer builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gafren {

struct HttpAuthParam {
    std::string strName;   // as written
    std::string strValue;  // quoted-string already unescaped
};

struct HttpChallenge {
    std::string strScheme;
    std::vector<HttpAuthParam> params;
};

// Splits a WWW-Authenticate value into its challenges: scheme, then
// auth-params (token or quoted-string values, names in any case). Appends to
// `out`; false when the text is malformed (what was read stays).
bool ParseHttpChallenges(const char* pText, size_t uLen, std::vector<HttpChallenge>& out);

// The value of the first parameter of that name (any case), or null.
const std::string* FindAuthParam(const HttpChallenge& challenge, const char* szName);

enum DigestChallengeResult : int32_t {
    DIGEST_CHALLENGE_OK = 0,
    DIGEST_CHALLENGE_NONE = 1,     // no Digest challenge this client can answer
    DIGEST_CHALLENGE_INVALID = 2,  // a Digest challenge without realm or nonce
};

class CDigestAuth {
public:
    // Picks the strongest answerable Digest challenge of the given
    // WWW-Authenticate values (SHA-256 before MD5).
    DigestChallengeResult SetChallenge(const std::vector<std::string>& values);

    // The Authorization value for one request; every call uses a new client
    // nonce and the next nonce count. Empty when no challenge is held.
    std::string BuildAuthorization(const std::string& strUser, const std::string& strPassword, const char* szMethod,
                                   const std::string& strUri);

    bool HasChallenge() const { return !m_strNonce.empty(); }
    // "MD5" until a challenge names another algorithm.
    const std::string& Algorithm() const { return m_strAlgorithm; }
    uint32_t NonceCount() const { return m_uNonceCount; }
    void Reset();

private:
    std::string m_strRealm;
    std::string m_strNonce;
    std::string m_strOpaque;
    std::string m_strQop;  // "auth" or empty
    std::string m_strAlgorithm = "MD5";
    bool m_bSha256 = false;
    bool m_bSess = false;
    bool m_bHasOpaque = false;
    uint32_t m_uNonceCount = 0;
};

// Lower-case hex digest of the text: SHA-256 or MD5.
std::string DigestHex(bool bSha256, const std::string& strText);

}  // namespace gafren
