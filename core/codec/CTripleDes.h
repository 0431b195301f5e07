#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

// Two-key triple DES over 16-byte blocks: each 8-byte half goes through
// DES-EDE with K1, K2, K1, and the halves exchange a word between the stages,
// which makes it one 128-bit block cipher. The key is a process-wide setting
// whose default is the library's built-in key.

enum ETripleDesConst {
    TDES_KEY_SIZE = 16,  // K1 then K2
    TDES_BLOCK_SIZE = 16,
    TDES_MAX_DATA = 160,         // largest buffer the buffer operations take
    TDES_SECRET_KEY_SIZE = 128,  // bytes of a decrypted stream secret key
    TDES_SCHEDULE_WORDS = 32,
};

enum ETripleDesMode {
    TDES_ENCRYPT = 0,
    TDES_DECRYPT = 1,
};

enum ETripleDesResult {
    TDES_OK = 0,
    TDES_ERROR = -1,
};

// Replaces the key used by every later SetKey2 (16 bytes; null restores the
// built-in default). Copies that already set their key are unaffected.
void TripleDesSetKey(const unsigned char* pKey);
// Copies the key in force into pKey (16 bytes).
void TripleDesGetKey(unsigned char* pKey);

class CTripleDes {
public:
    CTripleDes();
    ~CTripleDes();
    CTripleDes(const CTripleDes&) = delete;
    CTripleDes& operator=(const CTripleDes&) = delete;

    // Schedules from the configured key (TripleDesSetKey); mode TDES_ENCRYPT
    // or TDES_DECRYPT. Returns false for another mode.
    bool SetKey2(int iMode);
    // Schedules from an explicit 16-byte key.
    bool SetKey2(const unsigned char* pKey, int iMode);
    // One 16-byte block in the direction of the last SetKey2; in and out may alias.
    void Crypt16(const unsigned char* pIn, unsigned char* pOut) const;

    // The DES block function on one 64-bit block (two big-endian words) with
    // a schedule built by DesKey.
    static void DesBlock(uint32_t block[2], const uint32_t* pSchedule);
    // The DES key schedule of an 8-byte key, in the combined-table form.
    static void DesKey(const unsigned char* pKey8, int iMode, uint32_t* pSchedule);

private:
    uint32_t m_KnL[TDES_SCHEDULE_WORDS];
    uint32_t m_KnR[TDES_SCHEDULE_WORDS];
    uint32_t m_Kn3[TDES_SCHEDULE_WORDS];
};

// Pads nLength bytes with zeros to whole blocks (at least one) and encrypts
// them into pOut. Returns TDES_OK with *pOutLength the padded size, or
// TDES_ERROR (nothing written) for a null pointer, a negative length or a
// padded size above TDES_MAX_DATA. pOut must hold the padded size; a buffer of
// TDES_MAX_DATA bytes always suffices.
int TripleDesEncrypt(const unsigned char* pIn, int nLength, unsigned char* pOut, unsigned int* pOutLength);

// Decrypts the whole blocks of nLength bytes into pOut. *pOutLength is the
// number of bytes decrypted (a tail shorter than a block is not handed out).
// TDES_ERROR for a null pointer, a negative length or one above TDES_MAX_DATA.
int TripleDesDecrypt(const unsigned char* pIn, int nLength, unsigned char* pOut, unsigned int* pOutLength);

// The stream secret key form: Base64 text decoded into 160 zeroed bytes, all
// ten blocks decrypted, the first 128 bytes given to pOut (128 bytes).
// TDES_ERROR for a null pointer or a text that decodes to more than 160 bytes.
int TripleDesDecryptSecretKey(const char* pszBase64Key, unsigned char* pOut);

}  // namespace gafren
