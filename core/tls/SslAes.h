// AES-128-CBC through the OpenSSL binding, for exported configuration files
// and encrypted uploads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

enum : size_t { AES128_KEY_BYTES = 16, AES_BLOCK_BYTES = 16 };

// Encrypts or decrypts whole blocks (nLength a multiple of 16; callers pad).
// abIv is the chaining value, left at the last cipher block for a following
// call. 0, or -1: bad arguments, or a missing libcrypto entry (error 2501).
int32_t Aes128CbcEncrypt(const uint8_t (&abKey)[AES128_KEY_BYTES], uint8_t (&abIv)[AES_BLOCK_BYTES], const uint8_t* pIn,
                         uint8_t* pOut, size_t nLength);
int32_t Aes128CbcDecrypt(const uint8_t (&abKey)[AES128_KEY_BYTES], uint8_t (&abIv)[AES_BLOCK_BYTES], const uint8_t* pIn,
                         uint8_t* pOut, size_t nLength);

}  // namespace gafren
