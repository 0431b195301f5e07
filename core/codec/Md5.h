#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

// MD5 (RFC 1321), its lower-case hexadecimal text, and HMAC-MD5 (RFC 2104).

enum EMd5Const {
    MD5_DIGEST_SIZE = 16,
    MD5_BLOCK_SIZE = 64,
    MD5_HEX_SIZE = 33,  // 32 hex characters and a NUL
    HMAC_IPAD_DEFAULT = 0x36,
    HMAC_OPAD_DEFAULT = 0x5c,
};

struct SMd5Context {
    uint32_t state[4];  // A, B, C, D
    uint32_t count[2];  // bit count, low word first
    uint8_t buffer[MD5_BLOCK_SIZE];
    uint8_t digest[MD5_DIGEST_SIZE];
};

void MD5Init(SMd5Context* pCtx);
void MD5Update(SMd5Context* pCtx, const void* pData, size_t nLength);
// Writes the 16-byte digest to pDigest (and the context's digest field).
void MD5Final(SMd5Context* pCtx, uint8_t* pDigest);

// The digest of nLength bytes as 32 lower-case hex characters and a NUL in
// pszOut (at least MD5_HEX_SIZE bytes).
void MD5Hex(const void* pData, size_t nLength, char* pszOut);

// HMAC-MD5 of the data under the key into pOut (16 bytes); a key longer than
// one block is replaced by its digest.
void HmacMd5(const void* pData, size_t nDataLength, const void* pKey, size_t nKeyLength, uint8_t* pOut);
// Sets the process-wide inner and outer pad bytes of HmacMd5.
void HmacSetPads(uint8_t uInner, uint8_t uOuter);

// Lower-case hex text of nLength bytes (2 * nLength characters and a NUL).
void DigestToHex(const uint8_t* pDigest, size_t nLength, char* pszOut);

}  // namespace gafren
