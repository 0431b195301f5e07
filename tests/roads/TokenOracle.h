// A reference DES composed into the library's 16-byte block cipher: what
// the page tokens are checked against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/CTripleDes.h"
#include "tests/codec/CodecOracle.h"

using namespace gafren;

namespace tokentest {

using Bytes = std::vector<uint8_t>;

// The reference DES (three equal keys) and Base64: the codec tests'
// references, on OpenSSL where it is built for the platform. A test that
// uses them starts with ROADS_REQUIRE_OPENSSL(); without OpenSSL it is
// skipped, and they abort if reached.
inline bool HaveOpenSsl() { return codectest::HaveOpenSsl(); }
inline Bytes OsslDes(const uint8_t* key8, const Bytes& in, bool bEncrypt) {
    uint8_t k[24];
    for (int i = 0; i < 3; ++i)
        std::memcpy(k + 8 * i, key8, 8);
    return codectest::OsslEcb(codectest::OSSL_DES_EDE3_ECB, k, in, bEncrypt);
}
inline std::string OsslBase64(const Bytes& b) { return codectest::OsslBase64(b); }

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

inline std::string Base64(const Bytes& b) { return OsslBase64(b); }

// The plain text of a bound hexadecimal token, up to its zero padding.
inline std::string OpenToken(const std::string& strHex) {
    const Bytes plain = Reference(FromHex(strHex), false);
    return std::string(plain.begin(), std::find(plain.begin(), plain.end(), 0));
}

}  // namespace tokentest

#define ROADS_REQUIRE_OPENSSL()                                                                                        \
    if (!tokentest::HaveOpenSsl())                                                                                     \
    GTEST_SKIP() << "OpenSSL, the reference the tokens are checked against, is not built for this platform"
