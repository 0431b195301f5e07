// The page's tokens: short texts under the library's triple DES, as
// upper-case hexadecimal text bound to this computer's IPv4 and hardware
// addresses and a random number, or as Base64 text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/CTripleDes.h"

namespace gafren {

enum EPageCipherMode : int32_t {
    PAGE_CIPHER_BOUND_HEX = 1,  // the text bound to the address, in hexadecimal
    PAGE_CIPHER_BASE64 = 3,     // the bare text, in Base64
};

enum EPageCipherSubMode : int32_t {
    PAGE_CIPHER_RENEW = 1,  // hex mode: decrypt a token and give it a new random number
};

enum : size_t {
    PAGE_CIPHER_MAX_INPUT = TDES_MAX_DATA,
    // Hexadecimal text of the largest ciphertext and its NUL; the Base64 text
    // of 160 bytes (216 characters) fits as well.
    PAGE_CIPHER_OUTPUT_SIZE = 2 * TDES_MAX_DATA + 1,
    PAGE_CIPHER_DECRYPT_SIZE = TDES_MAX_DATA,  // every decryption writes 160 bytes
    PAGE_CIPHER_RANDOM_MASK = 0x7FFF,          // the random number is 0..32767
};

enum EPageCipherResult : int32_t {
    PAGE_CIPHER_OK = 0,
    PAGE_CIPHER_ERROR = -1,     // too long, malformed, or no random number
    PAGE_CIPHER_NULL_ARG = -2,  // a pointer the mode needs is null
};

// Another mode does nothing and gives PAGE_CIPHER_OK. pOutput receives at
// most PAGE_CIPHER_OUTPUT_SIZE bytes, NUL included; *pOutLength the
// ciphertext's length in bytes. Nothing is written on failure.
int32_t PageEncrypt(int32_t iMode, const char* pszInput, char* pOutput, uint32_t* pOutLength, int32_t iSubMode);

// Base64 mode: the text decoded into 160 zeroed bytes and all ten blocks
// decrypted into pOutput (PAGE_CIPHER_DECRYPT_SIZE bytes, no NUL added);
// *pOutLength becomes 160. Another mode does nothing.
int32_t PageDecrypt(int32_t iMode, const char* pszInput, char* pOutput, uint32_t* pOutLength);

}  // namespace gafren
