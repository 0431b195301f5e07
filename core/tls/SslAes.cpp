/*
 * Runs AES-128 in CBC mode over whole blocks through libcrypto's table entries. Both public
 * functions go through one shared routine, which expands the user key for the wanted direction,
 * processes the data and then overwrites the expanded key. The binding methods below check their
 * table entry and pointers before calling the library. The caller's chaining value is passed by
 * reference through the whole path, so successive calls can continue one stream.
 */
#include "core/tls/SslAes.h"

#include <cstring>

#include "core/tls/OpenSslApi.h"

namespace gafren {

namespace {

int32_t Aes128Cbc(const uint8_t (&abKey)[AES128_KEY_BYTES], uint8_t (&abIv)[AES_BLOCK_BYTES], const uint8_t* pIn,
                  uint8_t* pOut, size_t nLength, bool bEncrypt) {
    // A length of 20 leaves 4 over and is refused, while 32 passes as two blocks. Null buffers are
    // accepted only with length 0.
    if (nLength % AES_BLOCK_BYTES != 0 || (nLength != 0 && (pIn == nullptr || pOut == nullptr))) {
        return -1;
    }
    AesKey key;
    // Encryption and decryption need different key schedules, so this choice must agree with the
    // bEncrypt passed on below.
    const int32_t iSet =
        bEncrypt ? COpenSslBinding::AESSetEncryptKey(abKey, &key) : COpenSslBinding::AESSetDecryptKey(abKey, &key);
    if (iSet != 0) {
        return -1;
    }
    // With length 0 the cipher is not called: the result is success and abIv stays as it was.
    const bool bDone = nLength == 0 || COpenSslBinding::AESCbcEncrypt(pIn, pOut, nLength, &key, abIv, bEncrypt);
    // The expanded key is as secret as the key itself.
    volatile uint8_t* pWipe = reinterpret_cast<volatile uint8_t*>(&key);
    // The volatile writes keep the compiler from dropping the loop as dead stores to a local about
    // to go out of scope.
    for (size_t i = 0; i < sizeof(key); ++i) {
        pWipe[i] = 0;
    }
    return bDone ? 0 : -1;
}

}  // namespace

int32_t Aes128CbcEncrypt(const uint8_t (&abKey)[AES128_KEY_BYTES], uint8_t (&abIv)[AES_BLOCK_BYTES], const uint8_t* pIn,
                         uint8_t* pOut, size_t nLength) {
    return Aes128Cbc(abKey, abIv, pIn, pOut, nLength, true);
}

int32_t Aes128CbcDecrypt(const uint8_t (&abKey)[AES128_KEY_BYTES], uint8_t (&abIv)[AES_BLOCK_BYTES], const uint8_t* pIn,
                         uint8_t* pOut, size_t nLength) {
    return Aes128Cbc(abKey, abIv, pIn, pOut, nLength, false);
}

// The binding's AES entries with 128 key bits.
int32_t COpenSslBinding::AESSetEncryptKey(const uint8_t* pUserKey, void* pKey) {
    // Reach stands first in the condition, so the entry is looked at even when a pointer is null.
    if (!CryptoUnit().Reach(&LIBCRYPTO_API::pAES_set_encrypt_key, "AESSetEncryptKey") || pUserKey == nullptr ||
        pKey == nullptr) {
        return -1;
    }
    return CryptoUnit().Call(&LIBCRYPTO_API::pAES_set_encrypt_key, "AESSetEncryptKey", ZeroIsSuccess<>(), pUserKey,
                             static_cast<int>(OSSL_AES_KEY_BITS), pKey);
}

int32_t COpenSslBinding::AESSetDecryptKey(const uint8_t* pUserKey, void* pKey) {
    if (!CryptoUnit().Reach(&LIBCRYPTO_API::pAES_set_decrypt_key, "AESSetDecryptKey") || pUserKey == nullptr ||
        pKey == nullptr) {
        return -1;
    }
    return CryptoUnit().Call(&LIBCRYPTO_API::pAES_set_decrypt_key, "AESSetDecryptKey", ZeroIsSuccess<>(), pUserKey,
                             static_cast<int>(OSSL_AES_KEY_BITS), pKey);
}

bool COpenSslBinding::AESCbcEncrypt(const uint8_t* pIn, uint8_t* pOut, size_t nLength, const void* pKey, uint8_t* pIv,
                                    bool bEncrypt) {
    if (!CryptoUnit().Reach(&LIBCRYPTO_API::pAES_cbc_encrypt, "AESCbcEncrypt") || pKey == nullptr || pIv == nullptr ||
        (nLength != 0 && (pIn == nullptr || pOut == nullptr))) {
        return false;
    }
    // A false answer here means the library went away between the two looks.
    struct Done {
        // AES_cbc_encrypt returns nothing, so this type supplies the answer: true once the call
        // was made, false when the entry is missing.
        bool Missing() const { return false; }
        bool operator()() const { return true; }
    };
    return CryptoUnit().Call(&LIBCRYPTO_API::pAES_cbc_encrypt, "AESCbcEncrypt", Done(), pIn, pOut, nLength, pKey, pIv,
                             static_cast<int>(bEncrypt ? OSSL_AES_ENCRYPT : OSSL_AES_DECRYPT));
}

}  // namespace gafren
