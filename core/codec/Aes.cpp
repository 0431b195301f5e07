/*
 * Encrypts and decrypts single AES blocks with table lookups and a round count chosen by the
 * caller. AesInitTables has to fill the tables first; AesExpandKey then derives iRounds + 1 round
 * keys, which encryption applies from first to last and decryption from last to first. Both
 * directions need the same key schedule and round count. The code keeps no state of its own, and
 * key expansion and the block functions return false before writing anything if a pointer is null
 * or the round count is out of range.
 */
#include "core/codec/Aes.h"

#include <cstring>

namespace gafren {

namespace {

// Multiplies by 2 in GF(2^8): when the top bit is shifted out, 0x1b reduces the result. 0x57
// becomes 0xae, and 0xae becomes 0x47.
uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Adds up the doublings of a that the set bits of b select. Mul(0x57, 3) is 0x57 ^ 0xae = 0xf9.
uint8_t Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

bool RoundsOk(int iRounds) { return iRounds >= 1 && iRounds <= AES_MAX_ROUNDS; }

// The copies avoid accessing byte buffers as uint32_t, which could break alignment and aliasing
// rules. XOR works bit by bit, so the machine's byte order has no effect.
void AddRoundKeyBytes(uint8_t* pState, const uint8_t* pKey) {
    uint32_t s[4], k[4];
    std::memcpy(s, pState, sizeof s);
    std::memcpy(k, pKey, sizeof k);
    AesAddRoundKey(s, k);
    std::memcpy(pState, s, sizeof s);
}

}  // namespace

void AesInitTables(SAesTables* pTables) {
    if (pTables == nullptr) return;
    // S-box from the multiplicative inverse in GF(2^8) and the affine map, walking
    // p over all non-zero elements by 3 and q = 1/p by 1/3.
    uint8_t p = 1, q = 1;
    // The first pass gives p = 3 and q = 0xf6, and stores sbox[3] = 0x7b. Since 3 generates all
    // 255 non-zero elements, p returns to 1 only after each has been visited.
    do {
        p = static_cast<uint8_t>(p ^ XTime(p));
        q ^= static_cast<uint8_t>(q << 1);
        q ^= static_cast<uint8_t>(q << 2);
        q ^= static_cast<uint8_t>(q << 4);
        if (q & 0x80) q ^= 0x09;
        uint8_t x = static_cast<uint8_t>(q ^ (q << 1 | q >> 7) ^ (q << 2 | q >> 6) ^ (q << 3 | q >> 5) ^
                                         (q << 4 | q >> 4) ^ 0x63);
        pTables->sbox[p] = x;
    } while (p != 1);
    // Zero has no inverse, so the loop never reaches it; the affine map alone gives 0x63.
    pTables->sbox[0] = 0x63;
    // Needs the complete S-box. It is a permutation, so every invSbox entry gets written.
    for (int i = 0; i < 256; ++i)
        pTables->invSbox[pTables->sbox[i]] = static_cast<uint8_t>(i);
    // mul2 and mul3 already include the S-box, so mul2[0] is 2 * 0x63 = 0xc6. The decryption
    // tables multiply the plain index, because there the inverse S-box has been applied before the
    // column mixing.
    for (int i = 0; i < 256; ++i) {
        uint8_t s = pTables->sbox[i], x = static_cast<uint8_t>(i);
        pTables->mul2[i] = Mul(s, 2);
        pTables->mul3[i] = Mul(s, 3);
        pTables->mul9[i] = Mul(x, 9);
        pTables->mul11[i] = Mul(x, 11);
        pTables->mul13[i] = Mul(x, 13);
        pTables->mul14[i] = Mul(x, 14);
    }
    uint8_t r = 1;
    pTables->rcon[0] = 0x8d;  // unused: round numbers start at 1
    // Powers of 2 in the field: 1, 2, 4 up to 0x80 at index 8, then 0x1b and 0x36.
    for (int i = 1; i < 256; ++i) {
        pTables->rcon[i] = r;
        r = XTime(r);
    }
}

void AesAddRoundKey(uint32_t* pState, const uint32_t* pRoundKey) {
    for (int i = 0; i < 4; ++i)
        pState[i] ^= pRoundKey[i];
}

// pRoundKeys must hold 16 bytes for each of iRounds + 1 keys: 176 bytes for the 10 rounds of
// standard AES-128.
bool AesExpandKey(const SAesTables* t, const uint8_t* pKey, uint8_t* pRoundKeys, int iRounds) {
    if (t == nullptr || pKey == nullptr || pRoundKeys == nullptr || !RoundsOk(iRounds)) return false;
    std::memcpy(pRoundKeys, pKey, AES_KEY_SIZE);
    const int nWords = 4 * (iRounds + 1);
    for (int i = 4; i < nWords; ++i) {
        uint8_t w[4];
        std::memcpy(w, pRoundKeys + 4 * (i - 1), 4);
        // The first word of each round key is rotated by one byte, substituted and mixed with the
        // round constant. w[0] is saved because it is overwritten before w[3] needs it.
        if (i % 4 == 0) {
            uint8_t first = w[0];
            w[0] = static_cast<uint8_t>(t->sbox[w[1]] ^ t->rcon[i / 4]);
            w[1] = t->sbox[w[2]];
            w[2] = t->sbox[w[3]];
            w[3] = t->sbox[first];
        }
        for (int j = 0; j < 4; ++j)
            pRoundKeys[4 * i + j] = static_cast<uint8_t>(pRoundKeys[4 * (i - 4) + j] ^ w[j]);
    }
    return true;
}

bool AesEncryptBlock(const SAesTables* t, uint8_t* pState, const uint8_t* pRoundKeys, int iRounds) {
    if (t == nullptr || pState == nullptr || pRoundKeys == nullptr || !RoundsOk(iRounds)) return false;
    uint8_t* s = pState;
    AddRoundKeyBytes(s, pRoundKeys);
    // Each new column reads bytes from all four old ones, so results are gathered here before the
    // state is overwritten.
    uint8_t n[AES_BLOCK_SIZE];
    for (int iRound = 1; iRound < iRounds; ++iRound) {
        // SubBytes, ShiftRows and MixColumns together: column c takes row r from column c + r.
        for (int c = 0; c < 4; ++c) {
            uint8_t a0 = s[4 * c], a1 = s[4 * ((c + 1) % 4) + 1], a2 = s[4 * ((c + 2) % 4) + 2],
                    a3 = s[4 * ((c + 3) % 4) + 3];
            n[4 * c] = static_cast<uint8_t>(t->mul2[a0] ^ t->mul3[a1] ^ t->sbox[a2] ^ t->sbox[a3]);
            n[4 * c + 1] = static_cast<uint8_t>(t->sbox[a0] ^ t->mul2[a1] ^ t->mul3[a2] ^ t->sbox[a3]);
            n[4 * c + 2] = static_cast<uint8_t>(t->sbox[a0] ^ t->sbox[a1] ^ t->mul2[a2] ^ t->mul3[a3]);
            n[4 * c + 3] = static_cast<uint8_t>(t->mul3[a0] ^ t->sbox[a1] ^ t->sbox[a2] ^ t->mul2[a3]);
        }
        std::memcpy(s, n, sizeof n);
        AddRoundKeyBytes(s, pRoundKeys + AES_BLOCK_SIZE * iRound);
    }
    // The last round has no MixColumns, so it uses the plain S-box. Row 1 of column 0, for
    // example, comes from s[5].
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            n[4 * c + r] = t->sbox[s[4 * ((c + r) % 4) + r]];
    std::memcpy(s, n, sizeof n);
    AddRoundKeyBytes(s, pRoundKeys + AES_BLOCK_SIZE * iRounds);
    return true;
}

bool AesDecryptBlock(const SAesTables* t, const uint8_t* pIn, const uint8_t* pRoundKeys, uint8_t* pOut, int iRounds) {
    if (t == nullptr || pIn == nullptr || pRoundKeys == nullptr || pOut == nullptr || !RoundsOk(iRounds)) return false;
    uint8_t s[AES_BLOCK_SIZE], n[AES_BLOCK_SIZE];
    // Working on a copy lets pIn and pOut be the same buffer.
    std::memcpy(s, pIn, sizeof s);
    // InvShiftRows and InvSubBytes: column c takes row r from column c - r.
    auto invShiftSub = [&]() {
        // Adding 4 keeps the index from going negative: for column 0 and row 1 it gives column 3,
        // s[13].
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                n[4 * c + r] = t->invSbox[s[4 * ((c - r + 4) % 4) + r]];
        std::memcpy(s, n, sizeof n);
    };
    AddRoundKeyBytes(s, pRoundKeys + AES_BLOCK_SIZE * iRounds);
    invShiftSub();
    // Undoes the middle rounds backwards. The round key has to come off before the column mixing
    // is inverted, as encryption added it after mixing. With a single round this loop does not
    // run.
    for (int iRound = iRounds - 1; iRound >= 1; --iRound) {
        AddRoundKeyBytes(s, pRoundKeys + AES_BLOCK_SIZE * iRound);
        for (int c = 0; c < 4; ++c) {
            uint8_t a0 = s[4 * c], a1 = s[4 * c + 1], a2 = s[4 * c + 2], a3 = s[4 * c + 3];
            n[4 * c] = static_cast<uint8_t>(t->mul14[a0] ^ t->mul11[a1] ^ t->mul13[a2] ^ t->mul9[a3]);
            n[4 * c + 1] = static_cast<uint8_t>(t->mul9[a0] ^ t->mul14[a1] ^ t->mul11[a2] ^ t->mul13[a3]);
            n[4 * c + 2] = static_cast<uint8_t>(t->mul13[a0] ^ t->mul9[a1] ^ t->mul14[a2] ^ t->mul11[a3]);
            n[4 * c + 3] = static_cast<uint8_t>(t->mul11[a0] ^ t->mul13[a1] ^ t->mul9[a2] ^ t->mul14[a3]);
        }
        std::memcpy(s, n, sizeof n);
        invShiftSub();
    }
    AddRoundKeyBytes(s, pRoundKeys);
    std::memcpy(pOut, s, sizeof s);
    return true;
}

}  // namespace gafren
