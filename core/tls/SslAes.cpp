#include "core/tls/SslAes.h"

#include <cstring>

#include "core/tls/OpenSslBinding.h"

namespace {

int32_t Aes128Cbc(const uint8_t (&abKey)[AES128_KEY_BYTES], uint8_t (&abIv)[AES_BLOCK_BYTES],
                  const uint8_t* pIn, uint8_t* pOut, size_t nLength, bool bEncrypt) {
    if (nLength % AES_BLOCK_BYTES != 0 || (nLength != 0 && (pIn == nullptr || pOut == nullptr))) {
        return -1;
    }
    AesKey key;
    const int32_t iSet = bEncrypt ? COpenSslBinding::AESSetEncryptKey(abKey, &key)
                                  : COpenSslBinding::AESSetDecryptKey(abKey, &key);
    if (iSet != 0) {
        return -1;
    }
    const bool bDone = nLength == 0 || COpenSslBinding::AESCbcEncrypt(pIn, pOut, nLength, &key, abIv, bEncrypt);
    // The expanded key is as secret as the key itself.
    volatile uint8_t* pWipe = reinterpret_cast<volatile uint8_t*>(&key);
    for (size_t i = 0; i < sizeof(key); ++i) {
        pWipe[i] = 0;
    }
    return bDone ? 0 : -1;
}

}  // namespace

int32_t Aes128CbcEncrypt(const uint8_t (&abKey)[AES128_KEY_BYTES], uint8_t (&abIv)[AES_BLOCK_BYTES],
                         const uint8_t* pIn, uint8_t* pOut, size_t nLength) {
    return Aes128Cbc(abKey, abIv, pIn, pOut, nLength, true);
}

int32_t Aes128CbcDecrypt(const uint8_t (&abKey)[AES128_KEY_BYTES], uint8_t (&abIv)[AES_BLOCK_BYTES],
                         const uint8_t* pIn, uint8_t* pOut, size_t nLength) {
    return Aes128Cbc(abKey, abIv, pIn, pOut, nLength, false);
}
