#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

// SHA-224 and SHA-256 (FIPS 180-4) and the lower-case hex text of SHA-256.
// On x86-64 processors with the SHA extensions the block function uses them.

enum ESha2Const {
    SHA224_DIGEST_SIZE = 28,
    SHA256_DIGEST_SIZE = 32,
    SHA2_BLOCK_SIZE = 64,
    SHA256_HEX_SIZE = 65,  // 64 hex characters and a NUL
};

struct SSha2Context {
    uint32_t state[8];
    uint32_t count[2];  // bit count: low, high
    uint8_t buffer[SHA2_BLOCK_SIZE];
    uint32_t nBuffered;      // bytes in buffer
    uint32_t nDigestLength;  // 28 or 32
};

// Each returns 1; Sha2Final returns 0 (and writes nothing) when the
// context's digest length is above 32 bytes. Sha2Final writes 28 or 32
// bytes, and for another length that many whole words.
int Sha224Init(SSha2Context* pCtx);
int Sha256Init(SSha2Context* pCtx);
int Sha2Update(SSha2Context* pCtx, const void* pData, size_t nLength);
int Sha2Final(SSha2Context* pCtx, uint8_t* pDigest);

// The SHA-256 digest as 64 lower-case hex characters and a NUL in pszOut
// (at least SHA256_HEX_SIZE bytes).
void Sha256Hex(const void* pData, size_t nLength, char* pszOut);

// Whether the processor's SHA extensions are in use; a test can turn them
// off to check the portable block function on the same machine.
bool Sha2HardwareActive();
void Sha2ForceSoftware(bool bSoftware);

}  // namespace gafren
