/*
 * Turns short page texts into triple DES tokens and back, after checking mode, pointers and length
 * in that order. PageEncrypt draws a random number and then takes one of three paths: Base64 of
 * the bare text, a new token bound to the address entry that CNetworkInfo holds, or an old token
 * given a new number. The last two compose a text with '?' between its parts and share
 * EncryptToHex. PageDecrypt reverses the Base64 form only. Ciphertext passes through local buffers
 * that are zeroed when they go out of scope.
 */
#include "core/crypt/PageCipher.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/codec/Base64.h"
#include "core/crypt/CNetworkInfo.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

// Wipes a buffer that held plain text or key material on every way out.
template <size_t N>
struct SWiped {
    unsigned char ab[N] = {};
    ~SWiped() {
        // Writing through a volatile pointer keeps the compiler from dropping these stores as
        // dead, since the buffer is not read again.
        volatile unsigned char* p = ab;
        for (size_t i = 0; i < N; ++i)
            p[i] = 0;
    }
};

// Draws two random bytes and keeps the low 15 bits: 0x9234 becomes 0x1234, which is 4660. On
// failure *piRandom is left alone.
bool DrawRandom(int32_t* piRandom) {
    uint16_t uValue = 0;
    if (MOX_RandBytes(&uValue, sizeof(uValue)) != MOX_OK) return false;
    *piRandom = static_cast<int32_t>(uValue & PAGE_CIPHER_RANDOM_MASK);
    return true;
}

// Accepts both cases, although EncryptToHex writes upper case only; -1 marks a character that is
// no hexadecimal digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encrypts the composed text and writes its upper-case hexadecimal form.
// A text longer than the cipher takes is refused, never cut: a cut token
// would lose its random number or its binding.
int32_t EncryptToHex(const std::string& strPlain, char* pOutput, uint32_t* pOutLength) {
    if (strPlain.size() > TDES_MAX_DATA) return PAGE_CIPHER_ERROR;
    SWiped<TDES_MAX_DATA> cipher;
    unsigned int uLength = 0;
    if (TripleDesEncrypt(reinterpret_cast<const unsigned char*>(strPlain.data()), static_cast<int>(strPlain.size()),
                         cipher.ab, &uLength) != TDES_OK)
        return PAGE_CIPHER_ERROR;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < uLength; ++i) {
        // High half first: the byte 0xA7 becomes 'A' and then '7'.
        pOutput[2 * i] = kHex[cipher.ab[i] >> 4];
        pOutput[2 * i + 1] = kHex[cipher.ab[i] & 0xF];
    }
    // The NUL goes behind two digits per byte, so 160 bytes of ciphertext need 321 characters, all
    // of PAGE_CIPHER_OUTPUT_SIZE. *pOutLength counts the bytes, not the digits.
    pOutput[2 * uLength] = '\0';
    *pOutLength = uLength;
    return PAGE_CIPHER_OK;
}

// Sub-mode renew: the token's text without its random number, then a new one.
int32_t RenewToken(const char* pszInput, size_t nInput, int32_t iRandom, char* pOutput, uint32_t* pOutLength) {
    // Two digits make a byte and the cipher works on whole blocks, so an empty, odd or
    // partial-block token is refused before anything is decoded. PageEncrypt lets at most 160
    // characters through, so at most 80 bytes arrive here.
    if (nInput == 0 || nInput % 2 != 0 || nInput / 2 > TDES_MAX_DATA || (nInput / 2) % TDES_BLOCK_SIZE != 0)
        return PAGE_CIPHER_ERROR;
    SWiped<TDES_MAX_DATA> cipher;
    const size_t nBytes = nInput / 2;
    for (size_t i = 0; i < nBytes; ++i) {
        const int iHigh = HexValue(pszInput[2 * i]);
        const int iLow = HexValue(pszInput[2 * i + 1]);
        if (iHigh < 0 || iLow < 0) return PAGE_CIPHER_ERROR;
        cipher.ab[i] = static_cast<unsigned char>((iHigh << 4) | iLow);
    }
    SWiped<TDES_MAX_DATA + 1> plain;  // one more byte keeps a full text terminated
    unsigned int uLength = 0;
    if (TripleDesDecrypt(cipher.ab, static_cast<int>(nBytes), plain.ab, &uLength) != TDES_OK) return PAGE_CIPHER_ERROR;
    const char* pszPlain = reinterpret_cast<const char*>(plain.ab);
    // The random number stands behind the last '?', so the search runs from the end; the page's
    // own text may contain question marks too. "text?address?mac?123" renewed with 77 becomes
    // "text?address?mac?77", and the old binding is kept as it was.
    const char* pszMark = std::strrchr(pszPlain, '?');
    if (!pszMark) return PAGE_CIPHER_ERROR;
    std::string strPlain(pszPlain, static_cast<size_t>(pszMark - pszPlain));
    strPlain += '?';
    strPlain += std::to_string(iRandom);
    const int32_t iResult = EncryptToHex(strPlain, pOutput, pOutLength);
    std::fill(strPlain.begin(), strPlain.end(), '\0');
    return iResult;
}

// Composes text, IPv4 address, hardware address and random number. The additions take at most 40
// characters (three marks, 15, 17 and 5), so a page text of up to 120 always passes the 160-byte
// check in EncryptToHex, and a longer one may be refused.
int32_t BindToken(const char* pszInput, int32_t iRandom, char* pOutput, uint32_t* pOutLength) {
    const NET_INFO_BINDING binding = CNetworkInfo::GetInstance().Binding();
    std::string strPlain = pszInput;
    strPlain += '?';
    strPlain += binding.szAddr;
    strPlain += '?';
    strPlain += binding.szMac;
    strPlain += '?';
    strPlain += std::to_string(iRandom);
    const int32_t iResult = EncryptToHex(strPlain, pOutput, pOutLength);
    std::fill(strPlain.begin(), strPlain.end(), '\0');
    return iResult;
}

int32_t EncryptToBase64(const char* pszInput, size_t nInput, char* pOutput, uint32_t* pOutLength) {
    SWiped<TDES_MAX_DATA> cipher;
    unsigned int uLength = 0;
    if (TripleDesEncrypt(reinterpret_cast<const unsigned char*>(pszInput), static_cast<int>(nInput), cipher.ab,
                         &uLength) != TDES_OK)
        return PAGE_CIPHER_ERROR;
    char* pszText = Base64Encode(uLength, cipher.ab);
    if (!pszText) return PAGE_CIPHER_ERROR;
    const size_t nText = std::strlen(pszText);
    // The text needs room for its NUL as well, so a length equal to the output size is already too
    // long. The encoder's buffer is freed on this way out too.
    if (nText >= PAGE_CIPHER_OUTPUT_SIZE) {
        std::free(pszText);
        return PAGE_CIPHER_ERROR;
    }
    std::memcpy(pOutput, pszText, nText + 1);
    std::free(pszText);
    *pOutLength = uLength;
    return PAGE_CIPHER_OK;
}

}  // namespace

int32_t PageEncrypt(int32_t iMode, const char* pszInput, char* pOutput, uint32_t* pOutLength, int32_t iSubMode) {
    // The mode is looked at before the pointers, so an unknown mode gives PAGE_CIPHER_OK even with
    // null arguments and leaves the output untouched.
    if (iMode != PAGE_CIPHER_BOUND_HEX && iMode != PAGE_CIPHER_BASE64) return PAGE_CIPHER_OK;
    if (!pszInput || !pOutput || !pOutLength) return PAGE_CIPHER_NULL_ARG;
    // Bounded look so an unterminated page text is never read past the limit.
    const size_t nInput = strnlen(pszInput, PAGE_CIPHER_MAX_INPUT + 1);
    if (nInput > PAGE_CIPHER_MAX_INPUT) return PAGE_CIPHER_ERROR;
    int32_t iRandom = 0;
    if (!DrawRandom(&iRandom)) return PAGE_CIPHER_ERROR;
    if (iMode == PAGE_CIPHER_BASE64) return EncryptToBase64(pszInput, nInput, pOutput, pOutLength);
    if (iSubMode == PAGE_CIPHER_RENEW) return RenewToken(pszInput, nInput, iRandom, pOutput, pOutLength);
    return BindToken(pszInput, iRandom, pOutput, pOutLength);
}

int32_t PageDecrypt(int32_t iMode, const char* pszInput, char* pOutput, uint32_t* pOutLength) {
    if (iMode != PAGE_CIPHER_BASE64) return PAGE_CIPHER_OK;
    if (!pszInput || !pOutput || !pOutLength) return PAGE_CIPHER_NULL_ARG;
    // Looks at up to 161 characters: a result of 161 means longer than the limit, with no need to
    // find the real end.
    const size_t nInput = strnlen(pszInput, PAGE_CIPHER_MAX_INPUT + 1);
    if (nInput > PAGE_CIPHER_MAX_INPUT) return PAGE_CIPHER_ERROR;
    // 160 Base64 characters decode to at most 120 bytes: always fits. The
    // decoder may scribble past its count, so the zeroed buffer gets a copy.
    SWiped<TDES_MAX_DATA> decoded, cipher;
    const int iDecoded = Base64Decode(decoded.ab, sizeof(decoded.ab), pszInput, nInput);
    if (iDecoded < 0) return PAGE_CIPHER_ERROR;
    std::memcpy(cipher.ab, decoded.ab, static_cast<size_t>(iDecoded));
    unsigned int uLength = 0;
    // Decrypts all 160 bytes however short the input was. Behind the token's own blocks pOutput
    // holds decrypted zeros, which are not zeros themselves, and *pOutLength does not tell where
    // the real text ends.
    if (TripleDesDecrypt(cipher.ab, TDES_MAX_DATA, reinterpret_cast<unsigned char*>(pOutput), &uLength) != TDES_OK)
        return PAGE_CIPHER_ERROR;
    *pOutLength = uLength;
    return PAGE_CIPHER_OK;
}

}  // namespace gafren
