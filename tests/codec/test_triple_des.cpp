/*
 * Tests the DES block, the 16-byte cipher made from it and the buffer functions on top. The block
 * is checked against published answers, the 16-byte cipher against a reference built from
 * OpenSSL's DES and then by decrypting back. The buffer tests pin down lengths, zero padding,
 * refused arguments and untouched bytes past the result. The key the buffer functions use is a
 * setting that outlasts a test, so the test that changes it restores the built-in one on the way
 * out.
 */
#include "core/codec/CTripleDes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/codec/Base64.h"
#include "tests/codec/CodecOracle.h"

using namespace gafren;

using codectest::Bytes;
using codectest::FromHex;
using codectest::ToHex;

namespace {

// Works on raw bytes. The block is packed big-endian into two words, DesBlock changes them in
// place, and they are unpacked the same way: 4e 6f 77 20 becomes 0x4e6f7720. The direction lies in
// the schedule that DesKey fills, since DesBlock takes no mode.
Bytes DesBlockHex(const Bytes& key, const Bytes& block, int iMode) {
    uint32_t sched[TDES_SCHEDULE_WORDS];
    CTripleDes::DesKey(key.data(), iMode, sched);
    uint32_t w[2] = {(uint32_t(block[0]) << 24) | (uint32_t(block[1]) << 16) | (uint32_t(block[2]) << 8) | block[3],
                     (uint32_t(block[4]) << 24) | (uint32_t(block[5]) << 16) | (uint32_t(block[6]) << 8) | block[7]};
    CTripleDes::DesBlock(w, sched);
    Bytes out(8);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(w[0] >> (24 - 8 * i));
        out[4 + i] = static_cast<uint8_t>(w[1] >> (24 - 8 * i));
    }
    return out;
}

// Single DES through OpenSSL: three-key EDE with one key three times is DES itself.
Bytes OsslDes(const uint8_t* key8, const Bytes& in, bool bEncrypt) {
    uint8_t k[24];
    for (int i = 0; i < 3; ++i)
        std::memcpy(k + 8 * i, key8, 8);
    // ECB treats every 8 bytes on their own, so a 16-byte input gives two halves that do not
    // affect each other; the exchanges in ReferenceCrypt16 tie them together.
    return codectest::OsslEcb(codectest::OSSL_DES_EDE3_ECB, k, in, bEncrypt);
}

// The 16-byte block cipher composed from OpenSSL's DES: encrypt both halves with K1, exchange
// the middle words, decrypt with K2, exchange again, encrypt with K1.
Bytes ReferenceCrypt16(const uint8_t* key16, const Bytes& in) {
    Bytes s = OsslDes(key16, in, true);
    // Swaps bytes 4-7 with 8-11: words 0 1 2 3 become 0 2 1 3. Doing it twice gives back the
    // start, so decryption can use the same exchange.
    auto exchange = [](Bytes& b) {
        for (int i = 0; i < 4; ++i)
            std::swap(b[4 + i], b[8 + i]);
    };
    exchange(s);
    s = OsslDes(key16 + 8, s, false);
    exchange(s);
    return OsslDes(key16, s, true);
}

// A destructor does the reset so that it also happens when a failed ASSERT leaves the test early.
struct SKeyRestore {
    ~SKeyRestore() { TripleDesSetKey(nullptr); }
};

}  // namespace

TEST(TripleDes, DesKnownAnswers) {
    struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // "Now is t"
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // SP 800-17 variable plaintext
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},  // SP 800-17 variable key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = FromHex(c.key), p = FromHex(c.plain), ct = FromHex(c.cipher);
        EXPECT_EQ(ToHex(DesBlockHex(key, p, TDES_ENCRYPT).data(), 8), c.cipher);
        EXPECT_EQ(ToHex(DesBlockHex(key, ct, TDES_DECRYPT).data(), 8), c.plain);
    }
}

TEST(TripleDes, ThreeKeyEdeFromTheDesBlockMatchesTheNistExample) {
    // SP 800-67 example: three keys, "The qufck brown fox jump".
    Bytes k1 = FromHex("0123456789abcdef"), k2 = FromHex("23456789abcdef01"), k3 = FromHex("456789abcdef0123");
    const std::string plain = "The qufck brown fox jump";
    std::string cipher;
    // The 24 characters make three blocks; a length that is no multiple of 8 would read past the
    // end. The f in "qufck" belongs to the vector: the first block is "The qufc", and another
    // letter there would change the first 8 cipher bytes.
    for (size_t off = 0; off < plain.size(); off += 8) {
        Bytes b(plain.begin() + static_cast<long>(off), plain.begin() + static_cast<long>(off) + 8);
        b = DesBlockHex(k3, DesBlockHex(k2, DesBlockHex(k1, b, TDES_ENCRYPT), TDES_DECRYPT), TDES_ENCRYPT);
        cipher += ToHex(b.data(), 8);
    }
    EXPECT_EQ(cipher, "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
}

TEST(TripleDes, Crypt16MatchesOpenSslCompositionAndInverts) {
    CODEC_REQUIRE_OPENSSL();
    std::mt19937 rng(7);
    for (int iter = 0; iter < 200; ++iter) {
        Bytes key = codectest::RandomBytes(rng, TDES_KEY_SIZE), in = codectest::RandomBytes(rng, 16);
        CTripleDes enc, dec;
        ASSERT_TRUE(enc.SetKey2(key.data(), TDES_ENCRYPT));
        ASSERT_TRUE(dec.SetKey2(key.data(), TDES_DECRYPT));
        Bytes out(16), back(16);
        enc.Crypt16(in.data(), out.data());
        ASSERT_EQ(out, ReferenceCrypt16(key.data(), in));
        dec.Crypt16(out.data(), back.data());
        ASSERT_EQ(back, in);
    }
}

TEST(TripleDes, HalvesAreTiedIntoOneBlock) {
    CTripleDes des;
    ASSERT_TRUE(des.SetKey2(TDES_ENCRYPT));
    uint8_t a[16] = {}, b[16] = {}, ca[16], cb[16];
    b[0] = 1;  // differs in the first half only
    des.Crypt16(a, ca);
    des.Crypt16(b, cb);
    EXPECT_NE(std::memcmp(ca, cb, 8), 0);
    // Without the exchanges the second half would come out the same in both, since b differs from
    // a in byte 0 alone.
    EXPECT_NE(std::memcmp(ca + 8, cb + 8, 8), 0);
    EXPECT_FALSE(des.SetKey2(2));
    EXPECT_FALSE(des.SetKey2(nullptr, TDES_ENCRYPT));
}

TEST(TripleDes, BufferLengths) {
    struct {
        int length;
        int result;
        unsigned outLength;
    } cases[] = {{0, TDES_OK, 16},    {1, TDES_OK, 16},     {16, TDES_OK, 16},   {17, TDES_OK, 32},
                 {160, TDES_OK, 160}, {161, TDES_ERROR, 0}, {-1, TDES_ERROR, 0}, {INT_MAX, TDES_ERROR, 0}};
    std::mt19937 rng(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes in = codectest::RandomBytes(rng, 200);
        Bytes copy = in;
        uint8_t out[200], back[200];
        std::memset(out, 0xEE, sizeof out);
        unsigned n = 99;
        EXPECT_EQ(TripleDesEncrypt(in.data(), c.length, out, &n), c.result);
        EXPECT_EQ(n, c.outLength);
        EXPECT_EQ(in, copy) << "the input is padded in a copy";
        for (size_t i = c.outLength; i < sizeof out; ++i)
            ASSERT_EQ(out[i], 0xEE);
        // Refused lengths stop here; -1 or INT_MAX would also be no valid offset from in.begin()
        // below.
        if (c.result != TDES_OK) continue;
        unsigned m = 0;
        ASSERT_EQ(TripleDesDecrypt(out, static_cast<int>(n), back, &m), TDES_OK);
        ASSERT_EQ(m, n);
        // Padding is not removed: 17 bytes encrypt to 32 and decrypt to the 17 bytes followed by
        // 15 zeros, so a caller has to keep the real length itself.
        Bytes expect(in.begin(), in.begin() + c.length);
        expect.resize(n, 0);
        EXPECT_EQ(Bytes(back, back + m), expect);
    }
}

TEST(TripleDes, EmptyInputIsTheEncryptionOfAZeroBlock) {
    uint8_t zero[16] = {}, a[16], b[16];
    unsigned n = 0;
    // Null input is accepted together with length 0, and the result is still one full block.
    ASSERT_EQ(TripleDesEncrypt(nullptr, 0, a, &n), TDES_OK);
    ASSERT_EQ(n, 16u);
    CTripleDes des;
    des.SetKey2(TDES_ENCRYPT);
    des.Crypt16(zero, b);
    EXPECT_EQ(std::memcmp(a, b, 16), 0);
}

TEST(TripleDes, DecryptHandsOutOnlyWholeBlocks) {
    uint8_t in[32] = {1, 2, 3}, out[32];
    std::memset(out, 0xEE, sizeof out);
    unsigned n = 0;
    // 20 bytes hold one whole block; the last 4 are dropped without an error.
    ASSERT_EQ(TripleDesDecrypt(in, 20, out, &n), TDES_OK);
    EXPECT_EQ(n, 16u);
    for (size_t i = 16; i < sizeof out; ++i)
        EXPECT_EQ(out[i], 0xEE);
    // -16 is a multiple of 16, so it is the sign that gets it refused. n held 16 from the call
    // before and must drop to 0.
    EXPECT_EQ(TripleDesDecrypt(in, -16, out, &n), TDES_ERROR);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(TripleDesDecrypt(in, 161, out, &n), TDES_ERROR);
    EXPECT_EQ(TripleDesDecrypt(in, 16, nullptr, &n), TDES_ERROR);
    EXPECT_EQ(TripleDesDecrypt(in, 16, out, nullptr), TDES_ERROR);
}

TEST(TripleDes, KeyIsASettingWithTheBuiltInDefault) {
    SKeyRestore restore;
    uint8_t builtIn[16], key[16] = {};
    TripleDesGetKey(builtIn);
    uint8_t plain[16] = {'k', 'e', 'y'}, withDefault[16], withOther[16];
    unsigned n = 0;
    ASSERT_EQ(TripleDesEncrypt(plain, 3, withDefault, &n), TDES_OK);

    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(0x10 + i);
    TripleDesSetKey(key);
    uint8_t got[16];
    TripleDesGetKey(got);
    EXPECT_EQ(std::memcmp(got, key, 16), 0);
    ASSERT_EQ(TripleDesEncrypt(plain, 3, withOther, &n), TDES_OK);
    EXPECT_NE(std::memcmp(withDefault, withOther, 16), 0);
    CTripleDes explicitKey;
    explicitKey.SetKey2(key, TDES_ENCRYPT);
    uint8_t viaExplicit[16];
    // plain is already zero after its 3 bytes, so the whole array equals the block that
    // TripleDesEncrypt pads, and both ways must agree.
    explicitKey.Crypt16(plain, viaExplicit);
    EXPECT_EQ(std::memcmp(withOther, viaExplicit, 16), 0);

    TripleDesSetKey(nullptr);
    TripleDesGetKey(got);
    EXPECT_EQ(std::memcmp(got, builtIn, 16), 0);
    EXPECT_NE(std::memcmp(builtIn, builtIn + 8, 8), 0) << "K1 and K2 differ, or this is single DES";
}

TEST(TripleDes, SecretKeyFromBase64Text) {
    std::mt19937 rng(11);
    Bytes secret = codectest::RandomBytes(rng, TDES_MAX_DATA);
    uint8_t cipher[TDES_MAX_DATA];
    unsigned n = 0;
    ASSERT_EQ(TripleDesEncrypt(secret.data(), TDES_MAX_DATA, cipher, &n), TDES_OK);
    // The text belongs to the caller, who releases it with std::free; the pointer is used again
    // for each later text.
    char* text = Base64Encode(n, cipher);
    ASSERT_NE(text, nullptr);
    uint8_t key[TDES_SECRET_KEY_SIZE];
    EXPECT_EQ(TripleDesDecryptSecretKey(text, key), TDES_OK);
    EXPECT_EQ(Bytes(key, key + sizeof key), Bytes(secret.begin(), secret.begin() + TDES_SECRET_KEY_SIZE));
    std::free(text);

    // A short text is zero-filled before the ten blocks are decrypted.
    uint8_t zeros[TDES_MAX_DATA] = {}, expect[TDES_MAX_DATA];
    // One cipher block followed by 144 zero bytes is what the 16-byte text has to be decrypted as.
    std::memcpy(zeros, cipher, 16);
    ASSERT_EQ(TripleDesDecrypt(zeros, TDES_MAX_DATA, expect, &n), TDES_OK);
    text = Base64Encode(16, cipher);
    EXPECT_EQ(TripleDesDecryptSecretKey(text, key), TDES_OK);
    EXPECT_EQ(std::memcmp(key, expect, TDES_SECRET_KEY_SIZE), 0);
    std::free(text);

    // More than 160 bytes cannot be a secret key.
    uint8_t big[TDES_MAX_DATA + 3] = {};
    text = Base64Encode(sizeof big, big);
    EXPECT_EQ(TripleDesDecryptSecretKey(text, key), TDES_ERROR);
    std::free(text);
    EXPECT_EQ(TripleDesDecryptSecretKey(nullptr, key), TDES_ERROR);
}
