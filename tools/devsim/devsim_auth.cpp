/*
 * Checks Digest logins against the credentials the caller expects, with the hash, Base64 and
 * random-text helpers that such checks need. NewNonce enters a fresh nonce in m_nonces with count
 * 0 for a challenge; the client's answer goes to Verify, which has ParseDigestAuthorization split
 * it into names and values, compares the fields and recomputes the response with HexDigest. A
 * nonce has to be checked by the same CDigestVerifier that made it, because the table lives in
 * that object, under m_lock.
 */
#include "tools/devsim/devsim_auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace devsim {

std::string HexDigest(bool bSha256, const std::string& strText) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // len comes back as 16 for MD5 and 32 for SHA-256, so the result has 32 or 64 digits. They are
    // lower case, which matters because Verify compares the response as plain text.
    EVP_Digest(strText.data(), strText.size(), md, &len, bSha256 ? EVP_sha256() : EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

std::string Base64DecodeText(const std::string& strText) {
    if (strText.empty() || strText.size() % 4 != 0) {
        return std::string();
    }
    std::string out(strText.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(strText.data()), static_cast<int>(strText.size()));
    if (n < 0) {
        return std::string();
    }
    // EVP_DecodeBlock counts three bytes for each group of four characters, padding included, so
    // the '=' signs are taken off again: "TQ==" gives n = 3 and pad = 2, which leaves the one byte
    // "M".
    size_t pad = 0;
    for (size_t i = strText.size(); i > 0 && strText[i - 1] == '='; --i) {
        ++pad;
    }
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string RandomHex(size_t uBytes) {
    std::string raw(uBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&raw[0]), static_cast<int>(uBytes));
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

bool ParseDigestAuthorization(const std::string& strValue, std::map<std::string, std::string>& out) {
    size_t i = 0;
    const size_t n = strValue.size();
    auto skip = [&] {
        while (i < n && (strValue[i] == ' ' || strValue[i] == '\t' || strValue[i] == ','))
            ++i;
    };
    skip();
    if (strValue.compare(i, 6, "Digest") != 0) {
        return false;
    }
    i += 6;
    while (true) {
        skip();
        if (i >= n) {
            return true;
        }
        size_t eq = strValue.find('=', i);
        if (eq == std::string::npos) {
            return false;
        }
        std::string name = strValue.substr(i, eq - i);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        // Names are lowered because Verify looks them up in lower case; values keep their case.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        i = eq + 1;
        while (i < n && strValue[i] == ' ')
            ++i;
        std::string value;
        if (i < n && strValue[i] == '"') {
            ++i;
            while (i < n && strValue[i] != '"') {
                // A backslash is dropped and the character after it taken as it is, so an escaped
                // quote does not end the value.
                if (strValue[i] == '\\' && i + 1 < n) ++i;
                value += strValue[i++];
            }
            if (i >= n) {
                return false;
            }
            ++i;
        } else {
            while (i < n && strValue[i] != ',' && strValue[i] != ' ')
                value += strValue[i++];
        }
        out[name] = value;
    }
}

std::string CDigestVerifier::NewNonce() {
    std::string nonce = RandomHex(16);
    std::lock_guard<std::mutex> lock(m_lock);
    m_nonces[nonce] = 0;
    return nonce;
}

bool CDigestVerifier::Verify(const std::string& strAuthorization, const std::string& strMethod,
                             const std::string& strUri, const std::string& strUser, const std::string& strPassword,
                             const std::string& strRealm, const std::string& strOpaque, std::string* pReason) {
    std::map<std::string, std::string> p;
    auto fail = [&](const char* why) {
        if (pReason) *pReason = why;
        return false;
    };
    if (!ParseDigestAuthorization(strAuthorization, p)) return fail("malformed");
    for (const char* need : {"username", "realm", "nonce", "uri", "response"}) {
        if (p.find(need) == p.end()) return fail("missing parameter");
    }
    if (p["uri"] != strUri) return fail("uri");
    if (p["username"] != strUser || p["realm"] != strRealm) return fail("user or realm");
    // A missing opaque reads as empty here, so it fails just when the caller expects one.
    if (!strOpaque.empty() && p["opaque"] != strOpaque) return fail("opaque");
    std::string alg = p.count("algorithm") ? p["algorithm"] : "MD5";
    bool sha = alg == "SHA-256" || alg == "SHA-256-sess";
    bool sess = alg.size() > 5 && alg.compare(alg.size() - 5, 5, "-sess") == 0;
    if (!sha && alg != "MD5" && alg != "MD5-sess") return fail("algorithm");
    std::string qop = p.count("qop") ? p["qop"] : "";
    if (!qop.empty() && qop != "auth") return fail("qop");
    uint32_t nc = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_nonces.find(p["nonce"]);
        if (it == m_nonces.end()) return fail("unknown nonce");
        if (!qop.empty()) {
            if (p["nc"].size() != 8 || p["cnonce"].empty()) return fail("nc or cnonce");
            nc = static_cast<uint32_t>(std::strtoul(p["nc"].c_str(), nullptr, 16));
            // A nonce starts at 0, so its first use must carry at least 00000001; after 00000005
            // has been stored, 00000005 and anything lower is refused.
            if (nc <= it->second) return fail("replayed nc");
        }
    }
    std::string ha1 = HexDigest(sha, strUser + ":" + strRealm + ":" + strPassword);
    if (sess) ha1 = HexDigest(sha, ha1 + ":" + p["nonce"] + ":" + p["cnonce"]);
    std::string ha2 = HexDigest(sha, strMethod + ":" + p["uri"]);
    std::string expect =
        qop.empty()
            ? HexDigest(sha, ha1 + ":" + p["nonce"] + ":" + ha2)
            : HexDigest(sha, ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + qop + ":" + ha2);
    if (expect != p["response"]) return fail("response");
    // The count is stored once the response has matched, so a request with a wrong password does
    // not use up its nc.
    if (!qop.empty()) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_nonces[p["nonce"]] = nc;
    }
    // On success the reason text carries the algorithm name instead, "MD5" when the client named
    // none.
    if (pReason) *pReason = alg;
    return true;
}

}  // namespace devsim
