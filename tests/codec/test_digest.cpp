/*
 * Checks MD5, HMAC-MD5, SHA-224 and SHA-256 against published vectors, then the plain digests
 * against OpenSSL on random input. Small helpers turn a string into a hex digest, so a case reads
 * as one comparison. The SHA-2 checks run twice, through a bool parameter that switches the block
 * function. The forced software path and the HMAC pads are settings that outlast a test, so a test
 * that changes one has to put it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/codec/Md5.h"
#include "core/codec/Sha2.h"
#include "tests/codec/CodecOracle.h"

using namespace gafren;

using codectest::Bytes;
using codectest::ToHex;

namespace {

std::string Md5HexOf(const std::string& s) {
    char out[MD5_HEX_SIZE + 8];
    // The fill leaves no zero byte in the buffer, so the check of out[32] passes only when MD5Hex
    // has written the terminator right after the 32 digits.
    std::memset(out, 'X', sizeof out);
    MD5Hex(s.data(), s.size(), out);
    EXPECT_EQ(out[32], '\0');
    return out;
}

std::string Sha256HexOf(const std::string& s) {
    char out[SHA256_HEX_SIZE + 8];
    std::memset(out, 'X', sizeof out);
    Sha256Hex(s.data(), s.size(), out);
    EXPECT_EQ(out[64], '\0');
    return out;
}

std::string Sha224HexOf(const std::string& s) {
    SSha2Context ctx;
    uint8_t d[SHA224_DIGEST_SIZE];
    EXPECT_EQ(Sha224Init(&ctx), 1);
    EXPECT_EQ(Sha2Update(&ctx, s.data(), s.size()), 1);
    EXPECT_EQ(Sha2Final(&ctx, d), 1);
    return ToHex(d, sizeof d);
}

// Runs each SHA-2 check on the portable block function and, where the processor has them,
// on the SHA extensions.
class Sha2Paths : public ::testing::TestWithParam<bool> {
protected:
    // The parameter is true for the portable path. TearDown goes back to false, or the tests that
    // run afterwards would stay on the portable function.
    void SetUp() override { Sha2ForceSoftware(GetParam()); }
    void TearDown() override { Sha2ForceSoftware(false); }
};

// 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding and the length field fall into a
// block of their own.
const std::string kMillionA(1000000, 'a');

}  // namespace

TEST(Md5, Rfc1321Suite) {
    struct {
        std::string in;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The inputs of 62 and 80 bytes both need a second block: 62 + 1 + 8 = 71 bytes with the
    // padding byte and the length field, more than 64.
    for (const auto& c : cases)
        EXPECT_EQ(Md5HexOf(c.in), c.hex) << c.in;
}

TEST(Md5, HmacRfc2202) {
    struct {
        Bytes key;
        std::string data;
        const char* hex;
    } cases[] = {
        {Bytes(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {Bytes(16, 0xaa), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {[] {
             Bytes k;
             for (int i = 1; i <= 25; ++i)
                 k.push_back(static_cast<uint8_t>(i));
             return k;
         }(),
         std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {Bytes(16, 0x0c), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Bytes(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    // The two 80-byte keys are longer than the 64-byte block, so HMAC uses their 16-byte MD5
    // digest as the key; the shorter keys are filled with zeros to 64.
    for (const auto& c : cases) {
        uint8_t mac[MD5_DIGEST_SIZE];
        HmacMd5(c.data.data(), c.data.size(), c.key.data(), c.key.size(), mac);
        EXPECT_EQ(ToHex(mac, sizeof mac), c.hex) << c.data;
    }
}

TEST(Md5, HmacPadsAreASetting) {
    const std::string key = "key", data = "data";
    uint8_t def[16], other[16], manual[16];
    HmacMd5(data.data(), data.size(), key.data(), key.size(), def);
    HmacSetPads(0x11, 0x22);
    HmacMd5(data.data(), data.size(), key.data(), key.size(), other);
    // The default pads go back before the first check, so that a failure here cannot change the
    // HMACs of later tests.
    HmacSetPads(HMAC_IPAD_DEFAULT, HMAC_OPAD_DEFAULT);
    EXPECT_NE(std::memcmp(def, other, 16), 0);
    // H((K ^ outer) || H((K ^ inner) || data)) with the pads that were set.
    uint8_t k[64] = {'k', 'e', 'y'}, pad[64], inner[16];
    SMd5Context ctx;
    // k already holds the key filled with zeros to 64 bytes: pad[0] is 'k' ^ 0x11 = 0x6b ^ 0x11 =
    // 0x7a, and from pad[3] on the bytes are 0x11 itself.
    for (int i = 0; i < 64; ++i)
        pad[i] = static_cast<uint8_t>(k[i] ^ 0x11);
    MD5Init(&ctx);
    MD5Update(&ctx, pad, 64);
    MD5Update(&ctx, data.data(), data.size());
    MD5Final(&ctx, inner);
    for (int i = 0; i < 64; ++i)
        pad[i] = static_cast<uint8_t>(k[i] ^ 0x22);
    MD5Init(&ctx);
    MD5Update(&ctx, pad, 64);
    MD5Update(&ctx, inner, 16);
    MD5Final(&ctx, manual);
    EXPECT_EQ(std::memcmp(other, manual, 16), 0);
}

TEST_P(Sha2Paths, Fips180Examples) {
    EXPECT_EQ(Sha256HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long: 56 + 1 + 8 = 65, one more than a block holds, so the length
    // field moves to a second block.
    EXPECT_EQ(Sha256HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(Sha256HexOf(kMillionA), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(Sha224HexOf(""), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
    EXPECT_EQ(Sha224HexOf("abc"), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
    EXPECT_EQ(Sha224HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525");
    EXPECT_EQ(Sha224HexOf(kMillionA), "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67");
}

// Every length up to a few blocks (55, 56, 63, 64 and 65 among them), in one piece and in
// random pieces, against OpenSSL.
TEST_P(Sha2Paths, RandomInputsMatchOpenSslInAnySplit) {
    CODEC_REQUIRE_OPENSSL();
    std::mt19937 rng(GetParam() ? 5 : 6);
    for (size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        Bytes b = codectest::RandomBytes(rng, n);
        std::string s(b.begin(), b.end());
        ASSERT_EQ(Sha256HexOf(s), ToHex(codectest::OsslDigest(codectest::OSSL_SHA256, b).data(), 32));
        ASSERT_EQ(Sha224HexOf(s), ToHex(codectest::OsslDigest(codectest::OSSL_SHA224, b).data(), 28));
        ASSERT_EQ(Md5HexOf(s), ToHex(codectest::OsslDigest(codectest::OSSL_MD5, b).data(), 16));

        SSha2Context sha;
        SMd5Context md5;
        Sha256Init(&sha);
        MD5Init(&md5);
        for (size_t off = 0; off < n;) {
            // A piece has 0 to 69 bytes, cut to what is left. An empty piece is an update without
            // data and leaves off where it was; a piece of 65 or more is longer than a whole
            // block.
            size_t len = std::min<size_t>(n - off, rng() % 70);
            Sha2Update(&sha, b.data() + off, len);
            MD5Update(&md5, b.data() + off, len);
            off += len;
        }
        uint8_t d1[32], d2[16];
        Sha2Final(&sha, d1);
        MD5Final(&md5, d2);
        ASSERT_EQ(ToHex(d1, 32), ToHex(codectest::OsslDigest(codectest::OSSL_SHA256, b).data(), 32));
        ASSERT_EQ(ToHex(d2, 16), ToHex(codectest::OsslDigest(codectest::OSSL_MD5, b).data(), 16));
    }
}

TEST_P(Sha2Paths, FinalFollowsTheContextDigestLength) {
    const std::string s = "abc";
    SSha2Context ctx;
    uint8_t full[32], part[32];
    Sha256Init(&ctx);
    Sha2Update(&ctx, s.data(), s.size());
    Sha2Final(&ctx, full);

    // Another length of at most 32 bytes gives that many whole words of the chaining value.
    std::memset(part, 0xEE, sizeof part);
    Sha256Init(&ctx);
    // The length is changed after Sha256Init, so the hash is still SHA-256 and just the output is
    // cut: 22 / 4 = 5 whole words, so 20 bytes are written and part[20] keeps its fill.
    ctx.nDigestLength = 22;
    Sha2Update(&ctx, s.data(), s.size());
    EXPECT_EQ(Sha2Final(&ctx, part), 1);
    EXPECT_EQ(std::memcmp(part, full, 20), 0);
    EXPECT_EQ(part[20], 0xEE);

    Sha256Init(&ctx);
    // 33 is more than the 32 bytes of the chaining value, so Sha2Final has to return 0 and leave
    // the fill in place.
    ctx.nDigestLength = 33;
    std::memset(part, 0xEE, sizeof part);
    EXPECT_EQ(Sha2Final(&ctx, part), 0);
    EXPECT_EQ(part[0], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Codec, Sha2Paths, ::testing::Values(false, true), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "Portable" : "Default");
});

// With software forced the answer is false on any machine. Without it the answer depends on the
// processor, so it is printed and not checked.
TEST(Sha2, ReportsWhetherTheSha2ExtensionsAreUsed) {
    Sha2ForceSoftware(true);
    EXPECT_FALSE(Sha2HardwareActive());
    Sha2ForceSoftware(false);
    // Informational: which path the Default cases above ran on.
    std::printf("SHA-2 extensions %s\n", Sha2HardwareActive() ? "in use" : "not available");
}
