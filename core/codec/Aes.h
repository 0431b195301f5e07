#pragma once

#include <cstdint>

namespace gafren {

// Table-driven AES block cipher (16-byte blocks, 16-byte key). The library's
// own AES uses go through the OpenSSL binding; this one needs no library.

enum EAesConst {
    AES_BLOCK_SIZE = 16,
    AES_KEY_SIZE = 16,
    AES_ROUNDS_128 = 10,
    AES_MAX_ROUNDS = 14,
    AES_MAX_ROUND_KEY_BYTES = AES_BLOCK_SIZE * (AES_MAX_ROUNDS + 1),
};

// The tables every operation is given, filled by AesInitTables.
struct SAesTables {
    uint8_t sbox[256];
    uint8_t invSbox[256];
    uint8_t mul2[256];  // 2 * S(x)
    uint8_t mul3[256];  // 3 * S(x)
    uint8_t mul9[256];  // 9 * x, 11 * x, 13 * x, 14 * x
    uint8_t mul11[256];
    uint8_t mul13[256];
    uint8_t mul14[256];
    uint8_t rcon[256];  // round constant by round number
};

void AesInitTables(SAesTables* pTables);

// Key expansion of a 4-word key into 16 * (iRounds + 1) bytes of round keys.
// Returns false for a null pointer or iRounds outside 1..AES_MAX_ROUNDS.
bool AesExpandKey(const SAesTables* pTables, const uint8_t* pKey, uint8_t* pRoundKeys, int iRounds);
// Encrypts the 16-byte state in place.
bool AesEncryptBlock(const SAesTables* pTables, uint8_t* pState, const uint8_t* pRoundKeys, int iRounds);
// Decrypts 16 bytes from pIn into pOut (they may alias).
bool AesDecryptBlock(const SAesTables* pTables, const uint8_t* pIn, const uint8_t* pRoundKeys, uint8_t* pOut,
                     int iRounds);
// XORs one round key (four words) into the state.
void AesAddRoundKey(uint32_t* pState, const uint32_t* pRoundKey);

}  // namespace gafren
