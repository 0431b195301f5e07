// The reference implementations on OpenSSL.
#include <openssl/evp.h>

#include "tests/codec/CodecOracle.h"

namespace codectest {

bool HaveOpenSsl() { return true; }

std::string OsslBase64(const Bytes& b) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte: 4 input bytes need 4 *
    // 2 + 1 = 9, and the returned 8 trims it off again.
    std::string s(4 * ((b.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&s[0]), b.data(), static_cast<int>(b.size()));
    s.resize(static_cast<size_t>(n));
    return s;
}

Bytes OsslDigest(EOsslDigest md, const Bytes& b) {
    const EVP_MD* type = md == OSSL_MD5 ? EVP_md5() : md == OSSL_SHA224 ? EVP_sha224() : EVP_sha256();
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(b.data(), b.size(), out.data(), &n, type, nullptr);
    out.resize(n);
    return out;
}

Bytes OsslEcb(EOsslCipher cipher, const uint8_t* key, const Bytes& in, bool bEncrypt) {
    const EVP_CIPHER* type = cipher == OSSL_AES_128_ECB ? EVP_aes_128_ecb() : EVP_des_ede3_ecb();
    Bytes out(in.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_CipherInit_ex(ctx, type, nullptr, key, nullptr, bEncrypt ? 1 : 0);
    // OpenSSL pads by default, so this must come before the update: encryption would otherwise
    // append a block, and decryption would hold back the last one and reject it unless it ended in
    // valid padding.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    // With padding off and whole blocks nothing is left over, so n2 stays 0.
    EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

}  // namespace codectest
