// OpenSSL's DES composed into the library's 16-byte block cipher: the
// reference the page tokens are checked against.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/CTripleDes.h"

using namespace gafren;

namespace tokentest {

using Bytes = std::vector<uint8_t>;

inline Bytes OsslDes(const uint8_t* key8, const Bytes& in, bool bEncrypt) {
    uint8_t k[24];
    for (int i = 0; i < 3; ++i)
        std::memcpy(k + 8 * i, key8, 8);
    Bytes out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k, nullptr, bEncrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

inline void Exchange(Bytes& b) {
    for (size_t off = 0; off < b.size(); off += 16)
        for (int i = 0; i < 4; ++i)
            std::swap(b[off + 4 + i], b[off + 8 + i]);
}

// The page token cipher: K1 encrypt, exchange, K2 decrypt, exchange, K1
// encrypt (and the reverse), over zero-padded whole blocks.
inline Bytes Reference(const Bytes& in, bool bEncrypt) {
    uint8_t key[TDES_KEY_SIZE];
    TripleDesGetKey(key);
    Bytes s = in;
    s.resize(s.empty() ? 16 : (s.size() + 15) / 16 * 16, 0);
    s = OsslDes(key, s, bEncrypt);
    Exchange(s);
    s = OsslDes(key + 8, s, !bEncrypt);
    Exchange(s);
    return OsslDes(key, s, bEncrypt);
}

inline Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::string UpperHex(const Bytes& b) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t x : b) {
        s += kHex[x >> 4];
        s += kHex[x & 15];
    }
    return s;
}

inline Bytes FromHex(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string Base64(const Bytes& b) {
    std::string s(4 * ((b.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&s[0]), b.data(), static_cast<int>(b.size()));
    s.resize(static_cast<size_t>(n));
    return s;
}

// The plain text of a bound hexadecimal token, up to its zero padding.
inline std::string OpenToken(const std::string& strHex) {
    const Bytes plain = Reference(FromHex(strHex), false);
    return std::string(reinterpret_cast<const char*>(plain.data()),
                       strnlen(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

}  // namespace tokentest
