// The simulator's own login checks: Basic, Digest (RFC 7616: MD5, SHA-256,
// qop auth) and the session forms. Hashes and Base64 come from libcrypto.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace devsim {

std::string HexDigest(bool bSha256, const std::string& strText);
std::string Base64DecodeText(const std::string& strText);
std::string RandomHex(size_t uBytes);

// name -> value of a Digest Authorization header (the simulator's own parser).
bool ParseDigestAuthorization(const std::string& strValue, std::map<std::string, std::string>& out);

class CDigestVerifier {
public:
    // A fresh nonce for a challenge.
    std::string NewNonce();
    // Checks one Authorization value: the nonce is ours, nc goes up, the
    // response matches. Fills *pAlgorithm with the algorithm used.
    bool Verify(const std::string& strAuthorization, const std::string& strMethod, const std::string& strUri,
                const std::string& strUser, const std::string& strPassword, const std::string& strRealm,
                const std::string& strOpaque, std::string* pReason);

private:
    std::mutex m_lock;
    std::map<std::string, uint32_t> m_nonces;  // nonce -> highest nc seen
};

}  // namespace devsim
