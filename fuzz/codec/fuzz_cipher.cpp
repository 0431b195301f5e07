// Triple DES and AES decryption of arbitrary input; encrypting the result gives the input back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/codec/Aes.h"
#include "core/codec/CTripleDes.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SAesTables s_tables = [] {
        SAesTables t;
        AesInitTables(&t);
        return t;
    }();
    if (size > 4096) return 0;

    // The buffer operations take any length and hand out only what they processed.
    unsigned char out[TDES_MAX_DATA], again[TDES_MAX_DATA];
    unsigned int n = 0, m = 0;
    int length = static_cast<int>(size);
    int r = TripleDesDecrypt(data, length, out, &n);
    if (size > TDES_MAX_DATA) {
        if (r != TDES_ERROR || n != 0) std::abort();
    } else {
        if (r != TDES_OK || n != size / TDES_BLOCK_SIZE * TDES_BLOCK_SIZE) std::abort();
        if (n > 0) {
            if (TripleDesEncrypt(out, static_cast<int>(n), again, &m) != TDES_OK || m != n) std::abort();
            if (std::memcmp(again, data, n) != 0) std::abort();
        }
    }

    // The secret key form takes the input as Base64 text.
    char text[4097];
    std::memcpy(text, data, size);
    text[size] = '\0';
    unsigned char key[TDES_SECRET_KEY_SIZE];
    TripleDesDecryptSecretKey(text, key);

    // AES: the first 16 bytes are the key, the rest are blocks.
    if (size < AES_KEY_SIZE) return 0;
    uint8_t rk[AES_MAX_ROUND_KEY_BYTES];
    if (!AesExpandKey(&s_tables, data, rk, AES_ROUNDS_128)) std::abort();
    for (size_t off = AES_KEY_SIZE; off + AES_BLOCK_SIZE <= size; off += AES_BLOCK_SIZE) {
        uint8_t plain[AES_BLOCK_SIZE];
        if (!AesDecryptBlock(&s_tables, data + off, rk, plain, AES_ROUNDS_128)) std::abort();
        if (!AesEncryptBlock(&s_tables, plain, rk, AES_ROUNDS_128)) std::abort();
        if (std::memcmp(plain, data + off, AES_BLOCK_SIZE) != 0) std::abort();
    }
    return 0;
}
