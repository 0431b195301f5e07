/*
 * Checks the AES-128 block functions against fixed vectors and, where available, against OpenSSL.
 * The fixture builds the lookup tables, a key is expanded into round keys with them, and both
 * encryption and decryption then take those tables and round keys. Encryption overwrites its
 * block, while decryption writes to a separate buffer, so the tests copy any input they still
 * need.
 */
#include "core/codec/Aes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/codec/CodecOracle.h"

using namespace gafren;

using codectest::Bytes;
using codectest::FromHex;
using codectest::ToHex;

namespace {

class AesTest : public ::testing::Test {
protected:
    void SetUp() override { AesInitTables(&m_tables); }
    SAesTables m_tables;
};

}  // namespace

TEST_F(AesTest, TablesHoldTheStandardSBox) {
    EXPECT_EQ(m_tables.sbox[0x00], 0x63);
    EXPECT_EQ(m_tables.sbox[0x53], 0xed);
    EXPECT_EQ(m_tables.sbox[0xff], 0x16);
    EXPECT_EQ(m_tables.invSbox[0x63], 0x00);
    EXPECT_EQ(m_tables.rcon[1], 0x01);
    EXPECT_EQ(m_tables.rcon[10], 0x36);
    // Marking all 256 outputs proves the S-box is a permutation: one duplicate would leave some
    // value unseen, and the table could not be inverted.
    bool seen[256] = {};
    for (int i = 0; i < 256; ++i)
        seen[m_tables.sbox[i]] = true;
    for (bool b : seen)
        EXPECT_TRUE(b);
}

TEST_F(AesTest, Fips197Examples) {
    struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = FromHex(c.key), block = FromHex(c.plain);
        uint8_t rk[AES_MAX_ROUND_KEY_BYTES];
        ASSERT_TRUE(AesExpandKey(&m_tables, key.data(), rk, AES_ROUNDS_128));
        // The block is replaced by its ciphertext here, so the decryption below starts from our
        // own output and must return to the plain text.
        ASSERT_TRUE(AesEncryptBlock(&m_tables, block.data(), rk, AES_ROUNDS_128));
        EXPECT_EQ(ToHex(block.data(), 16), c.cipher);
        uint8_t back[16];
        ASSERT_TRUE(AesDecryptBlock(&m_tables, block.data(), rk, back, AES_ROUNDS_128));
        EXPECT_EQ(ToHex(back, 16), c.plain);
    }
}

TEST_F(AesTest, KeyExpansionLastRoundKey) {
    Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    uint8_t rk[AES_MAX_ROUND_KEY_BYTES];
    ASSERT_TRUE(AesExpandKey(&m_tables, key.data(), rk, AES_ROUNDS_128));
    // Round keys lie 16 bytes apart behind the original key, so offset 16 is the first derived one
    // and 160 = 10 * 16 the last that AES-128 uses.
    EXPECT_EQ(ToHex(rk + 16, 16), "a0fafe1788542cb123a339392a6c7605");
    EXPECT_EQ(ToHex(rk + 160, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
}

TEST_F(AesTest, RandomBlocksMatchOpenSsl) {
    CODEC_REQUIRE_OPENSSL();
    // The fixed seed repeats the same keys and blocks on every run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(42);
    for (int iter = 0; iter < 300; ++iter) {
        Bytes key = codectest::RandomBytes(rng, 16), in = codectest::RandomBytes(rng, 16);
        uint8_t rk[AES_MAX_ROUND_KEY_BYTES];
        ASSERT_TRUE(AesExpandKey(&m_tables, key.data(), rk, AES_ROUNDS_128));
        Bytes out = in;
        ASSERT_TRUE(AesEncryptBlock(&m_tables, out.data(), rk, AES_ROUNDS_128));
        ASSERT_EQ(out, codectest::OsslEcb(codectest::OSSL_AES_128_ECB, key.data(), in, true));
        Bytes back(16);
        ASSERT_TRUE(AesDecryptBlock(&m_tables, out.data(), rk, back.data(), AES_ROUNDS_128));
        ASSERT_EQ(back, in);
        // Decrypting a random block that our encryption did not produce compares the inverse
        // cipher on its own; a round trip alone would also pass if both directions shared a
        // matching error.
        ASSERT_EQ(codectest::OsslEcb(codectest::OSSL_AES_128_ECB, key.data(), in, false), [&] {
            Bytes d(16);
            AesDecryptBlock(&m_tables, in.data(), rk, d.data(), AES_ROUNDS_128);
            return d;
        }());
    }
}

TEST_F(AesTest, RefusesBadArguments) {
    uint8_t key[16] = {}, rk[AES_MAX_ROUND_KEY_BYTES], block[16] = {};
    // Round counts just outside the range, 0 and one above the maximum, must be refused.
    EXPECT_FALSE(AesExpandKey(&m_tables, key, rk, 0));
    EXPECT_FALSE(AesExpandKey(&m_tables, key, rk, AES_MAX_ROUNDS + 1));
    EXPECT_FALSE(AesExpandKey(nullptr, key, rk, AES_ROUNDS_128));
    EXPECT_FALSE(AesEncryptBlock(&m_tables, block, rk, -1));
    EXPECT_FALSE(AesDecryptBlock(&m_tables, block, rk, nullptr, AES_ROUNDS_128));
}

TEST_F(AesTest, AddRoundKeyIsXor) {
    // The four words cover inversion, a zero key word, a zero state word and equal words, which
    // cancel to 0; the result replaces s.
    uint32_t s[4] = {0x01234567, 0x89abcdef, 0, 0xffffffff}, k[4] = {0xffffffff, 0, 0x13572468, 0xffffffff};
    AesAddRoundKey(s, k);
    EXPECT_EQ(s[0], 0xfedcba98u);
    EXPECT_EQ(s[1], 0x89abcdefu);
    EXPECT_EQ(s[2], 0x13572468u);
    EXPECT_EQ(s[3], 0u);
}
