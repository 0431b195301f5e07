/*
 * Encrypts and decrypts short buffers in 16-byte blocks with two-key triple DES, under a key
 * setting shared by the whole process. An operation copies that setting under its lock, expands
 * both 8-byte halves into round-key schedules, then runs each block through three DES stages.
 * Halves of the two 8-byte lanes are exchanged between stages, so the output differs from ordinary
 * triple DES on separate 8-byte blocks. Blocks are not chained, and the direction lives entirely
 * in the schedules, so a cipher object must be keyed before it processes data. Temporary copies of
 * keys and padded input are wiped after use.
 */
#include "core/codec/CTripleDes.h"

#include <array>
#include <cstring>
#include <mutex>

#include "core/codec/Base64.h"

namespace gafren {

namespace {

// The library's built-in key, the default of the key setting.
using TKey = std::array<unsigned char, TDES_KEY_SIZE>;
constexpr TKey kBuiltInKey = {0x5A, 0x3C, 0x91, 0x0E, 0x7B, 0xD2, 0x46, 0xA8,
                              0xC3, 0x1F, 0x68, 0xB5, 0x2D, 0x97, 0xE0, 0x4B};

// Guards g_Key: a 16-byte copy is not atomic, so without the lock a reader could see half of an
// old key and half of a new one.
std::mutex g_KeyLock;
TKey g_Key = kBuiltInKey;

// Key material must not linger in freed stack or heap memory.
void Wipe(void* p, size_t n) {
    // Writing through volatile keeps the compiler from dropping these stores as dead, which it may
    // do with a plain memset on a buffer about to go out of scope.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--)
        *v++ = 0;
}

// FIPS 46-3 tables, zero-based.
constexpr unsigned char kPC1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42,
                                    34, 26, 18, 10, 2,  59, 51, 43, 35, 62, 54, 46, 38, 30, 22, 14, 6,  61, 53,
                                    45, 37, 29, 21, 13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};
constexpr unsigned char kPC2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                                    25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                                    50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};
// Cumulative left rotations of the key halves per round (1,1,2,2,2,2,2,2,1,2,2,2,2,2,2,1).
constexpr unsigned char kTotalRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};
constexpr unsigned char kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2,  8, 4, 6, 15, 11, 1, 10, 9, 3,  14, 5,  0, 12, 7, 1, 15, 13, 8, 10, 3,  7, 4,  12, 5,  6, 11, 0, 14, 9, 2,
     7,  11, 4, 1, 9, 12, 14, 2, 0,  6, 10, 13, 15, 3, 5,  8, 2, 1,  14, 7, 4,  10, 8, 13, 15, 12, 9, 0,  3, 5,  6, 11},
};
// The P permutation, one-based bit numbers as FIPS 46-3 prints them.
constexpr unsigned char kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Combined S-box and P tables: entry j of table k is P applied to S-box k's
// output for the six expanded bits j (first bit most significant), rotated
// left by one bit to match the rotated halves the rounds work on.
struct SSpTables {
    // The four output bits of each S-box land on positions no other S-box uses, so a round can
    // merge its eight lookups with OR.
    uint32_t sp[8][64];
    constexpr SSpTables() : sp() {
        for (int k = 0; k < 8; ++k) {
            for (int j = 0; j < 64; ++j) {
                // The outer two of the six bits choose the row and the middle four the column. For
                // j = 27 (011011) that is row 1, column 13, and in the first S-box the value 5,
                // which the shift by 28 turns into 0x50000000.
                int iRow = ((j >> 4) & 2) | (j & 1);
                int iCol = (j >> 1) & 15;
                uint32_t s = static_cast<uint32_t>(kSBox[k][iRow * 16 + iCol]) << (28 - 4 * k);
                uint32_t p = 0;
                for (int i = 0; i < 32; ++i)
                    if (s & (0x80000000u >> (kP[i] - 1))) p |= 0x80000000u >> i;
                sp[k][j] = (p << 1) | (p >> 31);
            }
        }
    }
};
constexpr SSpTables kSp;

inline uint32_t LoadBE(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline void StoreBE(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

}  // namespace

// A null pointer restores the built-in key. Objects already keyed keep their schedules, so a
// change reaches only later SetKey2(iMode) calls.
void TripleDesSetKey(const unsigned char* pKey) {
    std::lock_guard<std::mutex> lock(g_KeyLock);
    if (pKey != nullptr)
        std::memcpy(g_Key.data(), pKey, TDES_KEY_SIZE);
    else
        g_Key = kBuiltInKey;
}

void TripleDesGetKey(unsigned char* pKey) {
    if (pKey == nullptr) return;
    std::lock_guard<std::mutex> lock(g_KeyLock);
    std::memcpy(pKey, g_Key.data(), TDES_KEY_SIZE);
}

// Builds 16 subkeys of two words each from 8 key bytes. Decryption uses the same subkeys in
// reverse order, so only the slot m depends on iMode and DesBlock serves both directions.
void CTripleDes::DesKey(const unsigned char* pKey8, int iMode, uint32_t* pSchedule) {
    unsigned char pc1m[56], pcr[56];
    uint32_t raw[32];
    for (int j = 0; j < 56; ++j) {
        // Key bits are numbered from the top bit of byte 0: entry 56 is byte 7, mask 0x80. The
        // lowest bit of every key byte is a parity bit that kPC1 never selects, so it has no
        // effect.
        int l = kPC1[j];
        pc1m[j] = (pKey8[l >> 3] & (0x80 >> (l & 7))) ? 1 : 0;
    }
    for (int i = 0; i < 16; ++i) {
        int m = (iMode == TDES_DECRYPT ? 15 - i : i) * 2;
        raw[m] = raw[m + 1] = 0;
        for (int j = 0; j < 56; ++j) {
            // Rotations are cumulative, so each round reads the unrotated pc1m. The two 28-bit
            // halves wrap separately: in round 0, j = 27 gives l = 28 and wraps to 0, while j = 55
            // gives 56 and wraps to 28.
            int l = j + kTotalRotations[i];
            int iHalfEnd = j < 28 ? 28 : 56;
            pcr[j] = pc1m[l < iHalfEnd ? l : l - 28];
        }
        for (int j = 0; j < 24; ++j) {
            if (pcr[kPC2[j]]) raw[m] |= 0x800000u >> j;
            if (pcr[kPC2[j + 24]]) raw[m + 1] |= 0x800000u >> j;
        }
    }
    // Regroup each 48-bit subkey's 6-bit groups into the order the rounds index the tables.
    for (int i = 0; i < 16; ++i) {
        // Each raw word holds four 6-bit groups in bits 23 to 0. The first schedule word takes
        // groups 1, 3, 5 and 7, the second 2, 4, 6 and 8, each starting at bits 24, 16, 8 and 0.
        // Group 1, for example, moves from bits 23-18 to 29-24.
        uint32_t r0 = raw[2 * i], r1 = raw[2 * i + 1];
        pSchedule[2 * i] = ((r0 & 0x00fc0000u) << 6) | ((r0 & 0x00000fc0u) << 10) | ((r1 & 0x00fc0000u) >> 10) |
                           ((r1 & 0x00000fc0u) >> 6);
        pSchedule[2 * i + 1] =
            ((r0 & 0x0003f000u) << 12) | ((r0 & 0x0000003fu) << 16) | ((r1 & 0x0003f000u) >> 4) | (r1 & 0x0000003fu);
    }
    Wipe(pc1m, sizeof pc1m);
    Wipe(pcr, sizeof pcr);
    Wipe(raw, sizeof raw);
}

// Runs one 8-byte DES block in place, consuming all 32 schedule words in order.
void CTripleDes::DesBlock(uint32_t block[2], const uint32_t* pKeys) {
    uint32_t left = block[0], right = block[1], work, f;
    // Initial permutation as a sequence of bit-group exchanges.
    work = ((left >> 4) ^ right) & 0x0f0f0f0fu;
    // work holds the bits in which the two groups differ, so XORing it into both swaps them. With
    // left 0x50 and right 0x03, work is 6, giving right 0x05 and left 0x30.
    right ^= work;
    left ^= work << 4;
    work = ((left >> 16) ^ right) & 0x0000ffffu;
    right ^= work;
    left ^= work << 16;
    work = ((right >> 2) ^ left) & 0x33333333u;
    left ^= work;
    right ^= work << 2;
    work = ((right >> 8) ^ left) & 0x00ff00ffu;
    left ^= work;
    right ^= work << 8;
    // Both halves stay rotated left by one bit through the rounds. The overlapping 6-bit groups of
    // the DES expansion then sit in plain byte-aligned fields, and kSp is rotated to match.
    right = (right << 1) | (right >> 31);
    work = (left ^ right) & 0xaaaaaaaau;
    left ^= work;
    right ^= work;
    left = (left << 1) | (left >> 31);

    // Each pass does two rounds, first changing left and then right, which saves swapping the
    // halves after every round.
    for (int iRound = 0; iRound < 8; ++iRound) {
        // Rotating right by 4 bits lines up groups 1, 3, 5 and 7 with the first key word; the
        // unrotated half below already lines up groups 2, 4, 6 and 8 with the second. The table
        // indices must keep this odd and even split.
        work = ((right << 28) | (right >> 4)) ^ *pKeys++;
        f = kSp.sp[6][work & 0x3f] | kSp.sp[4][(work >> 8) & 0x3f] | kSp.sp[2][(work >> 16) & 0x3f] |
            kSp.sp[0][(work >> 24) & 0x3f];
        work = right ^ *pKeys++;
        f |= kSp.sp[7][work & 0x3f] | kSp.sp[5][(work >> 8) & 0x3f] | kSp.sp[3][(work >> 16) & 0x3f] |
             kSp.sp[1][(work >> 24) & 0x3f];
        left ^= f;
        work = ((left << 28) | (left >> 4)) ^ *pKeys++;
        f = kSp.sp[6][work & 0x3f] | kSp.sp[4][(work >> 8) & 0x3f] | kSp.sp[2][(work >> 16) & 0x3f] |
            kSp.sp[0][(work >> 24) & 0x3f];
        work = left ^ *pKeys++;
        f |= kSp.sp[7][work & 0x3f] | kSp.sp[5][(work >> 8) & 0x3f] | kSp.sp[3][(work >> 16) & 0x3f] |
             kSp.sp[1][(work >> 24) & 0x3f];
        right ^= f;
    }

    // Final permutation, the inverse exchanges.
    right = (right << 31) | (right >> 1);
    work = (left ^ right) & 0xaaaaaaaau;
    left ^= work;
    right ^= work;
    left = (left << 31) | (left >> 1);
    work = ((left >> 8) ^ right) & 0x00ff00ffu;
    right ^= work;
    left ^= work << 8;
    work = ((left >> 2) ^ right) & 0x33333333u;
    right ^= work;
    left ^= work << 2;
    work = ((right >> 16) ^ left) & 0x0000ffffu;
    left ^= work;
    right ^= work << 16;
    work = ((right >> 4) ^ left) & 0x0f0f0f0fu;
    left ^= work;
    right ^= work << 4;
    // The halves are stored crossed because DES leaves out the swap after its last round. This is
    // what lets the same routine decrypt with reversed subkeys.
    block[0] = right;
    block[1] = left;
}

CTripleDes::CTripleDes() : m_KnL(), m_KnR(), m_Kn3() {}

// The schedules reveal the key as surely as the key bytes do, so they are cleared with the object.
CTripleDes::~CTripleDes() {
    Wipe(m_KnL, sizeof m_KnL);
    Wipe(m_KnR, sizeof m_KnR);
    Wipe(m_Kn3, sizeof m_Kn3);
}

// Works on a private copy of the key setting, so the lock is not held during key expansion.
bool CTripleDes::SetKey2(int iMode) {
    unsigned char key[TDES_KEY_SIZE];
    TripleDesGetKey(key);
    bool bOk = SetKey2(key, iMode);
    Wipe(key, sizeof key);
    return bOk;
}

// Encryption runs encrypt, decrypt, encrypt with the first, second and first key half; decryption
// inverts each stage. The middle schedule therefore gets the opposite mode. Arguments are checked
// first, so a failed call leaves earlier schedules intact.
bool CTripleDes::SetKey2(const unsigned char* pKey, int iMode) {
    if (pKey == nullptr || (iMode != TDES_ENCRYPT && iMode != TDES_DECRYPT)) return false;
    DesKey(pKey + 8, iMode == TDES_ENCRYPT ? TDES_DECRYPT : TDES_ENCRYPT, m_KnR);
    DesKey(pKey, iMode, m_KnL);
    std::memcpy(m_Kn3, m_KnL, sizeof m_Kn3);
    return true;
}

// Needs a successful SetKey2 beforehand and does not check for one. All 16 input bytes are loaded
// before any are stored, so pIn and pOut may be the same buffer.
void CTripleDes::Crypt16(const unsigned char* pIn, unsigned char* pOut) const {
    uint32_t l[2] = {LoadBE(pIn), LoadBE(pIn + 4)};
    uint32_t r[2] = {LoadBE(pIn + 8), LoadBE(pIn + 12)};
    const uint32_t* stages[3] = {m_KnL, m_KnR, m_Kn3};
    for (int iStage = 0; iStage < 3; ++iStage) {
        if (iStage > 0) {
            // Turns the words (a, b)(c, d) into (a, c)(b, d), so that each output word depends on
            // both lanes. The exchange undoes itself, so decryption can apply it at the same two
            // places.
            uint32_t t = l[1];
            l[1] = r[0];
            r[0] = t;
        }
        DesBlock(l, stages[iStage]);
        DesBlock(r, stages[iStage]);
    }
    StoreBE(pOut, l[0]);
    StoreBE(pOut + 4, l[1]);
    StoreBE(pOut + 8, r[0]);
    StoreBE(pOut + 12, r[1]);
}

// Pads with zero bytes to whole blocks: 17 bytes give 32, and an empty input still gives one
// block. The original length is not recorded, so callers must keep it themselves. pOut needs room
// for the padded size.
int TripleDesEncrypt(const unsigned char* pIn, int nLength, unsigned char* pOut, unsigned int* pOutLength) {
    if (pOutLength != nullptr) *pOutLength = 0;
    if (pOut == nullptr || pOutLength == nullptr || nLength < 0 || (pIn == nullptr && nLength > 0)) return TDES_ERROR;
    if (nLength > TDES_MAX_DATA) return TDES_ERROR;
    int nBlocks = nLength == 0 ? 1 : (nLength + TDES_BLOCK_SIZE - 1) / TDES_BLOCK_SIZE;
    unsigned char padded[TDES_MAX_DATA] = {};
    if (nLength > 0) std::memcpy(padded, pIn, static_cast<size_t>(nLength));
    CTripleDes des;
    // The result can be ignored, since the mode is valid and the key copy is never null.
    des.SetKey2(TDES_ENCRYPT);
    for (int i = 0; i < nBlocks; ++i)
        des.Crypt16(padded + i * TDES_BLOCK_SIZE, pOut + i * TDES_BLOCK_SIZE);
    Wipe(padded, sizeof padded);
    *pOutLength = static_cast<unsigned int>(nBlocks * TDES_BLOCK_SIZE);
    return TDES_OK;
}

// Decrypts whole blocks only: 17 bytes yield 16 and fewer than 16 yield none. Zero padding from
// encryption stays in the output and is counted in *pOutLength.
int TripleDesDecrypt(const unsigned char* pIn, int nLength, unsigned char* pOut, unsigned int* pOutLength) {
    if (pOutLength != nullptr) *pOutLength = 0;
    if (pOut == nullptr || pOutLength == nullptr || nLength < 0 || nLength > TDES_MAX_DATA ||
        (pIn == nullptr && nLength > 0))
        return TDES_ERROR;
    int nBlocks = nLength / TDES_BLOCK_SIZE;
    CTripleDes des;
    des.SetKey2(TDES_DECRYPT);
    for (int i = 0; i < nBlocks; ++i)
        des.Crypt16(pIn + i * TDES_BLOCK_SIZE, pOut + i * TDES_BLOCK_SIZE);
    *pOutLength = static_cast<unsigned int>(nBlocks * TDES_BLOCK_SIZE);
    return TDES_OK;
}

// Decodes and decrypts a stored key under the current key setting, then hands out its first
// TDES_SECRET_KEY_SIZE bytes. pOut is left untouched on failure.
int TripleDesDecryptSecretKey(const char* pszBase64Key, unsigned char* pOut) {
    if (pszBase64Key == nullptr || pOut == nullptr) return TDES_ERROR;
    unsigned char cipher[TDES_MAX_DATA] = {};
    unsigned char plain[TDES_MAX_DATA] = {};
    int iRet = TDES_ERROR;
    // A text that decodes to more than the buffer holds fails here. A shorter one is accepted, and
    // the rest of cipher stays zero and is decrypted along with it.
    if (Base64Decode(cipher, sizeof cipher, pszBase64Key) >= 0) {
        CTripleDes des;
        des.SetKey2(TDES_DECRYPT);
        for (int i = 0; i < TDES_MAX_DATA / TDES_BLOCK_SIZE; ++i)
            des.Crypt16(cipher + i * TDES_BLOCK_SIZE, plain + i * TDES_BLOCK_SIZE);
        std::memcpy(pOut, plain, TDES_SECRET_KEY_SIZE);
        iRet = TDES_OK;
    }
    // Both outcomes pass through here, because a failed decode may already have written part of
    // the data into cipher.
    Wipe(cipher, sizeof cipher);
    Wipe(plain, sizeof plain);
    return iRet;
}

}  // namespace gafren
