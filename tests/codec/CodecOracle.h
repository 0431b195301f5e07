#pragma once

// OpenSSL as the reference the codecs are compared against, and test helpers.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace codectest {

using Bytes = std::vector<uint8_t>;

inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

inline Bytes FromHex(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[p[i] >> 4];
        s += kHex[p[i] & 15];
    }
    return s;
}

// The reference implementations, by algorithm: OpenSSL where it is built
// for the platform. A comparison test starts with CODEC_REQUIRE_OPENSSL();
// without OpenSSL it is skipped, and the functions below abort if reached.
enum EOsslDigest { OSSL_MD5, OSSL_SHA224, OSSL_SHA256 };
enum EOsslCipher { OSSL_AES_128_ECB, OSSL_DES_EDE3_ECB };

bool HaveOpenSsl();
std::string OsslBase64(const Bytes& b);
Bytes OsslDigest(EOsslDigest md, const Bytes& b);
// One ECB pass of an OpenSSL cipher over whole blocks, without padding.
Bytes OsslEcb(EOsslCipher cipher, const uint8_t* key, const Bytes& in, bool bEncrypt);

}  // namespace codectest

#define CODEC_REQUIRE_OPENSSL()                                                                                        \
    if (!codectest::HaveOpenSsl())                                                                                     \
    GTEST_SKIP() << "OpenSSL, the reference of this comparison, is not built for this platform"
