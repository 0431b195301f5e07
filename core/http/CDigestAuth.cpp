/*
 * Parses the server's challenges, keeps the best Digest one and computes answers from it.
 * SetChallenge has to succeed before BuildAuthorization returns anything; the realm, nonce,
 * algorithm and nonce count it stores are shared by the answers that follow. The nonce count goes
 * on while the server repeats the same nonce and starts again with a new one.
 */
#include "core/http/CDigestAuth.h"

#include <cstdio>
#include <cstring>

#include "core/codec/Md5.h"
#include "core/codec/Sha2.h"
#include "core/state/DebugLog.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

enum : size_t { DIGEST_CNONCE_BYTES = 8 };  // 16 hex digits, as before

bool IsTchar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    // Control bytes, space and non-ASCII bytes are refused here. This also keeps NUL away from
    // strchr, which would find it as the end of the separator list.
    if (u <= 0x20 || u >= 0x7F) {
        return false;
    }
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

void SkipSpaces(const char*& p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
}

std::string ReadToken(const char*& p, const char* end) {
    const char* start = p;
    while (p < end && IsTchar(*p)) {
        ++p;
    }
    return std::string(start, p);
}

// quoted-string with backslash escapes; false when it does not close.
bool ReadQuoted(const char*& p, const char* end, std::string& out) {
    ++p;  // opening quote
    while (p < end) {
        char c = *p++;
        if (c == '"') {
            return true;
        }
        // The byte after a backslash is taken literally, so an escaped quote does not end the
        // string. A backslash as the last byte leaves the string unclosed.
        if (c == '\\') {
            if (p >= end) {
                return false;
            }
            c = *p++;
        }
        out += c;
    }
    return false;
}

// Reverses the unescaping of ReadQuoted, so a realm or nonce returns to the server in equivalent
// form.
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

// Compares whole tokens: '-' belongs to a token, so "auth-int" does not match "auth", while
// "auth-int,auth" does.
bool ListHasToken(const std::string& list, const char* token) {
    const char* p = list.c_str();
    const char* end = p + list.size();
    while (p < end) {
        while (p < end && (*p == ',' || *p == ' ' || *p == '\t')) {
            ++p;
        }
        std::string t = ReadToken(p, end);
        if (!t.empty() && MOX_Strcasecmp(t.c_str(), token) == 0) {
            return true;
        }
        // Moves on to the next comma even when no token could be read, so the loop cannot stand
        // still on a separator such as '='.
        while (p < end && *p != ',') {
            ++p;
        }
    }
    return false;
}

}  // namespace

// Tells schemes from parameters by what follows a token: with '=' it is a parameter of the current
// challenge, otherwise it starts a new challenge. Commas separate both kinds, so they cannot
// decide it.
bool ParseHttpChallenges(const char* pText, size_t uLen, std::vector<HttpChallenge>& out) {
    if (pText == nullptr) {
        return false;
    }
    const char* p = pText;
    const char* end = pText + uLen;
    HttpChallenge* current = nullptr;
    while (p < end) {
        while (p < end && (*p == ',' || *p == ' ' || *p == '\t')) {
            ++p;
        }
        if (p >= end) {
            break;
        }
        std::string token = ReadToken(p, end);
        if (token.empty()) {
            return false;
        }
        const char* afterToken = p;
        SkipSpaces(p, end);
        if (p < end && *p == '=' && current != nullptr) {
            // token68 padding ("abc==") ends at a comma or the end.
            const char* q = p;
            while (q < end && *q == '=') {
                ++q;
            }
            const char* r = q;
            SkipSpaces(r, end);
            // "abc==" is token68 by its two signs. With one sign it must be the first item and be
            // followed by a comma or the end, as in "Basic abc=". It is stored with an empty name,
            // out of the way of lookups by name.
            if (q - p > 1 || (current->params.empty() && (r >= end || *r == ','))) {
                current->params.push_back(HttpAuthParam{std::string(), token + std::string(p, q)});
                p = r;
                continue;
            }
            ++p;
            SkipSpaces(p, end);
            std::string value;
            if (p < end && *p == '"') {
                if (!ReadQuoted(p, end, value)) {
                    return false;
                }
            } else {
                value = ReadToken(p, end);
            }
            current->params.push_back(HttpAuthParam{token, value});
            SkipSpaces(p, end);
            // After a value only a comma or the end may follow; two parameters without a comma
            // make the text malformed.
            if (p < end && *p != ',') {
                return false;
            }
            continue;
        }
        if (p < end && *p == '=') {
            return false;  // a parameter before any scheme
        }
        out.push_back(HttpChallenge{token, {}});
        // Taken anew after each push_back, since growth of the vector may move the earlier
        // elements.
        current = &out.back();
        p = afterToken;
    }
    return true;
}

const std::string* FindAuthParam(const HttpChallenge& challenge, const char* szName) {
    for (const HttpAuthParam& param : challenge.params) {
        if (MOX_Strcasecmp(param.strName.c_str(), szName) == 0) {
            return &param.strValue;
        }
    }
    return nullptr;
}

// Collects the challenges of all values first and ranks them afterwards, because best points into
// the vector and must not see it grow. The stored state changes only when a usable challenge was
// found.
DigestChallengeResult CDigestAuth::SetChallenge(const std::vector<std::string>& values) {
    std::vector<HttpChallenge> challenges;
    for (const std::string& v : values) {
        // The result is not checked: challenges read before a malformed spot still take part.
        ParseHttpChallenges(v.data(), v.size(), challenges);
    }
    const HttpChallenge* best = nullptr;
    int bestRank = 0;
    bool sawInvalid = false;
    for (const HttpChallenge& c : challenges) {
        if (MOX_Strcasecmp(c.strScheme.c_str(), "Digest") != 0) {
            continue;
        }
        const std::string* realm = FindAuthParam(c, "realm");
        const std::string* nonce = FindAuthParam(c, "nonce");
        // An empty nonce counts as missing, because HasChallenge reads an empty m_strNonce as no
        // challenge. An empty realm is accepted.
        if (realm == nullptr || nonce == nullptr || nonce->empty()) {
            sawInvalid = true;
            continue;
        }
        const std::string* qop = FindAuthParam(c, "qop");
        if (qop != nullptr && !ListHasToken(*qop, "auth")) {
            continue;  // auth-int only: the body would have to be hashed
        }
        const std::string* alg = FindAuthParam(c, "algorithm");
        std::string a = alg == nullptr ? "MD5" : *alg;
        int rank = 0;
        if (MOX_Strcasecmp(a.c_str(), "SHA-256") == 0 || MOX_Strcasecmp(a.c_str(), "SHA-256-sess") == 0) {
            rank = 2;
        } else if (MOX_Strcasecmp(a.c_str(), "MD5") == 0 || MOX_Strcasecmp(a.c_str(), "MD5-sess") == 0) {
            rank = 1;
        }
        // An unknown algorithm has rank 0 and cannot win. Between equal ranks the first one stays.
        if (rank > bestRank) {
            best = &c;
            bestRank = rank;
        }
    }
    if (best == nullptr) {
        return sawInvalid ? DIGEST_CHALLENGE_INVALID : DIGEST_CHALLENGE_NONE;
    }
    const std::string* alg = FindAuthParam(*best, "algorithm");
    const std::string* opaque = FindAuthParam(*best, "opaque");
    const std::string* qop = FindAuthParam(*best, "qop");
    std::string strNonce = *FindAuthParam(*best, "nonce");
    // The count belongs to one nonce. A server that repeats its nonce expects higher numbers, a
    // new nonce starts again at 1.
    if (strNonce != m_strNonce) {
        m_uNonceCount = 0;
    }
    m_strRealm = *FindAuthParam(*best, "realm");
    m_strNonce = strNonce;
    m_bHasOpaque = opaque != nullptr;
    m_strOpaque = opaque == nullptr ? std::string() : *opaque;
    // A list such as "auth,auth-int" is reduced to the one value used. Without qop the string
    // stays empty and selects the older response formula.
    m_strQop = qop == nullptr ? std::string() : "auth";
    // The server's spelling is kept, as the answer repeats it.
    m_strAlgorithm = alg == nullptr ? "MD5" : *alg;
    m_bSha256 = bestRank == 2;
    size_t n = m_strAlgorithm.size();
    // In "MD5-sess" (8 characters) the comparison starts at index 3.
    m_bSess = n > 5 && MOX_Strcasecmp(m_strAlgorithm.c_str() + n - 5, "-sess") == 0;
    WriteDebugLog("digest algorithm :%s", m_strAlgorithm.c_str());
    return DIGEST_CHALLENGE_OK;
}

std::string CDigestAuth::BuildAuthorization(const std::string& strUser, const std::string& strPassword,
                                            const char* szMethod, const std::string& strUri) {
    if (!HasChallenge() || szMethod == nullptr) {
        return std::string();
    }
    uint8_t abNonce[DIGEST_CNONCE_BYTES];
    if (MOX_RandBytes(abNonce, sizeof(abNonce)) != MOX_OK) {
        // A guessable client nonce would weaken the answer: no answer at all.
        WriteDebugLog("digest: no random client nonce");
        return std::string();
    }
    char cnonce[2 * DIGEST_CNONCE_BYTES + 1];
    for (size_t i = 0; i < sizeof(abNonce); ++i) {
        // Each call writes two digits and a NUL that the next pair overwrites; the last NUL ends
        // the 17-byte text.
        std::snprintf(cnonce + 2 * i, 3, "%02x", abNonce[i]);
    }
    // Raised before use, so the first answer carries 00000001, and after the random bytes, so a
    // failed draw uses up no number.
    ++m_uNonceCount;
    char nc[9];
    std::snprintf(nc, sizeof(nc), "%08x", m_uNonceCount);

    // The hashes take user and realm unescaped; the quoting below applies to the header text
    // alone.
    std::string ha1 = DigestHex(m_bSha256, strUser + ":" + m_strRealm + ":" + strPassword);
    if (m_bSess) {
        ha1 = DigestHex(m_bSha256, ha1 + ":" + m_strNonce + ":" + cnonce);
    }
    std::string ha2 = DigestHex(m_bSha256, std::string(szMethod) + ":" + strUri);
    std::string response;
    if (!m_strQop.empty()) {
        // The nc and cnonce hashed here must be the same texts as those sent below, or the server
        // computes another response.
        response = DigestHex(m_bSha256, ha1 + ":" + m_strNonce + ":" + nc + ":" + cnonce + ":" + m_strQop + ":" + ha2);
    } else {
        response = DigestHex(m_bSha256, ha1 + ":" + m_strNonce + ":" + ha2);
    }
    std::string v = "Digest username=" + Quote(strUser) + ",realm=" + Quote(m_strRealm) +
                    ",nonce=" + Quote(m_strNonce) + ",uri=" + Quote(strUri) + ",algorithm=" + m_strAlgorithm;
    if (!m_strQop.empty()) {
        v += ",qop=" + m_strQop + ",nc=" + nc + ",cnonce=" + Quote(cnonce);
    }
    // An opaque value that was present but empty is returned too, which is why a flag is kept
    // beside the string.
    if (m_bHasOpaque) {
        v += ",opaque=" + Quote(m_strOpaque);
    }
    v += ",response=" + Quote(response);
    return v;
}

void CDigestAuth::Reset() { *this = CDigestAuth(); }

std::string DigestHex(bool bSha256, const std::string& strText) {
    // Room for the 64 digits of SHA-256 and a NUL; MD5 fills 32.
    char out[65] = {};
    if (bSha256) {
        Sha256Hex(strText.data(), strText.size(), out);
    } else {
        MD5Hex(strText.data(), strText.size(), out);
    }
    return out;
}

}  // namespace gafren
