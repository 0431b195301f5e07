// The token references on OpenSSL.
#include <openssl/evp.h>

#include "tests/roads/TokenOracle.h"

namespace tokentest {

bool HaveOpenSsl() { return true; }

Bytes OsslDes(const uint8_t* key8, const Bytes& in, bool bEncrypt) {
    uint8_t k[24];
    // The one 8-byte key fills all three key slots, so encrypt-decrypt-encrypt comes down to
    // single DES.
    for (int i = 0; i < 3; ++i)
        std::memcpy(k + 8 * i, key8, 8);
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k, nullptr, bEncrypt ? 1 : 0);
    // Reference() passes whole blocks and expects the same size back; with padding on, encrypting
    // 16 bytes would give 24.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

std::string OsslBase64(const Bytes& b) {
    // One character more for the NUL that EVP_EncodeBlock writes: 16 bytes take 4 * 6 + 1 = 25,
    // cut to 24 below.
    std::string s(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&s[0]), b.data(), static_cast<int>(b.size()));
    s.resize(static_cast<size_t>(n));
    return s;
}

}  // namespace tokentest
