/*
 * Converts between hexadecimal text and binary values. Both readers go through DigitOrZero, so bad
 * digits become 0 instead of an error; callers that must refuse them have to test with
 * HexDigitValue first.
 */
#include "core/util/HexText.h"

#include <cstring>

namespace gafren {

int32_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

namespace {

uint32_t DigitOrZero(char c) {
    const int32_t iValue = HexDigitValue(c);
    return iValue < 0 ? 0u : static_cast<uint32_t>(iValue);
}

}  // namespace

void HexToBytes16(const char* szText, uint8_t (&abOut)[16]) {
    const size_t nLength = szText == nullptr ? 0 : std::strlen(szText);
    for (size_t i = 0; i < sizeof(abOut); ++i) {
        // Each index is compared with the length before the character is read, so short text is
        // padded with zeros: "1a2" gives 0x1A, 0x20, then zeros.
        const uint32_t uHigh = 2 * i < nLength ? DigitOrZero(szText[2 * i]) : 0u;
        const uint32_t uLow = 2 * i + 1 < nLength ? DigitOrZero(szText[2 * i + 1]) : 0u;
        abOut[i] = static_cast<uint8_t>((uHigh << 4) | uLow);
    }
}

uint32_t HexSubstrToInt(const char* szText, int32_t iStart, int32_t iLength) {
    if (szText == nullptr || iStart < 1 || iLength < 1) {
        return 0;
    }
    const size_t nLength = std::strlen(szText);
    // Turns the 1-based start into an index: for "a1b2c3" with start 3 and length 2, the loop
    // reads "b2" and returns 0xB2.
    const size_t nFirst = static_cast<size_t>(iStart) - 1;
    if (nFirst + static_cast<size_t>(iLength) > nLength) {
        return 0;
    }
    uint32_t uValue = 0;
    for (size_t i = nFirst; i < nFirst + static_cast<size_t>(iLength); ++i) {
        uValue = (uValue << 4) | DigitOrZero(szText[i]);
    }
    return uValue;
}

bool BytesToHexText(const uint8_t* pBytes, size_t nCount, char* pOut, size_t nOutSize, size_t* pOutSize) {
    static const char kDigits[] = "0123456789abcdef";
    // Dividing the room instead of doubling nCount avoids overflow, and testing nOutSize for 0
    // first keeps the subtraction from wrapping. 16 bytes need an output of 33.
    if (pOut == nullptr || nOutSize == 0 || (pBytes == nullptr && nCount != 0) || nCount > (nOutSize - 1) / 2) {
        if (pOut != nullptr && nOutSize != 0) {
            pOut[0] = '\0';
        }
        if (pOutSize != nullptr) {
            *pOutSize = 0;
        }
        return false;
    }
    for (size_t i = 0; i < nCount; ++i) {
        pOut[2 * i] = kDigits[pBytes[i] >> 4];
        pOut[2 * i + 1] = kDigits[pBytes[i] & 0x0F];
    }
    pOut[2 * nCount] = '\0';
    if (pOutSize != nullptr) {
        *pOutSize = 2 * nCount;
    }
    return true;
}

}  // namespace gafren
