// The plugged-in key's own cryptography: its SM2 key pair and certificate,
// random numbers, SM3 digests and SM2 signatures. One form signs through
// OpenSSL; where OpenSSL is not built (the Windows stand-ins) the key holds a
// fixed certificate, draws random numbers, and has no digest and no
// signature, so a login that needs them fails there as with a key that
// refuses.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

namespace tuvrelkey {

enum : uint32_t { FIELD_BYTES = 32, DIGEST_BYTES = 32 };

// Makes the key pair and its certificate once; false when they cannot be
// made. The calls below need a made key; the caller serialises them.
bool Make();
const std::vector<uint8_t>& Certificate();
// The public point's coordinates, FIELD_BYTES each.
const uint8_t* PublicX();
const uint8_t* PublicY();

bool Random(uint8_t* pOut, uint32_t nLength);

// An SM3 digest in progress.
class CDigest {
public:
    virtual ~CDigest() = default;
    virtual void Update(const void* pData, size_t nLength) = 0;
    // DIGEST_BYTES into pOut; the digest is finished afterwards.
    virtual bool Final(uint8_t* pOut) = 0;
};
// Null where the key has no SM3.
std::unique_ptr<CDigest> NewDigest();

// The SM2 signature (r, s, FIELD_BYTES each, big-endian) of a digest as it
// is; false where the key cannot sign.
bool Sign(const uint8_t* pDigest, uint8_t* pR, uint8_t* pS);

}  // namespace tuvrelkey
