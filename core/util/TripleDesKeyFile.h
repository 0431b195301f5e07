// The triple-DES key as a setting: read at library start from a key file in
// the library folder. The key is never logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/codec/CTripleDes.h"

namespace gafren {

#define TDES_KEY_FILE_NAME "gafren-tdes.key"

enum : size_t {
    TDES_KEY_HEX_DIGITS = 2 * TDES_KEY_SIZE,
    TDES_KEY_FILE_MAX = 256,  // a longer file cannot hold only the key and blanks
};

// 32 hexadecimal digits (either case), blanks and line ends around them
// allowed, into the 16-byte key. False for anything else; *pKey is written
// only on success.
bool ParseTripleDesKeyText(const char* pText, size_t nLength, unsigned char* pKey);

// Reads TDES_KEY_FILE_NAME in szDir and puts its key in force; without the
// file the built-in key is in force. GF_ERROR_NONE, or the error number
// (the key in force is then left as it was): GF_ERROR_PATH_TOO_LONG_ERROR,
// GF_ERROR_FILE_READ_ERROR (present but unreadable), GF_ERROR_PARAMETER_ERROR
// (not a key).
int32_t LoadTripleDesKeyFile(const char* szDir);

}  // namespace gafren
