// Hexadecimal digits to values and back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gafren {

// 0-15 for '0'-'9', 'a'-'f', 'A'-'F'; -1 for any other character.
int32_t HexDigitValue(char c);

// Two characters per byte, high digit first; a non-digit or a missing
// character counts as 0.
void HexToBytes16(const char* szText, uint8_t (&abOut)[16]);

// The value of `iLength` hexadecimal digits starting at the 1-based
// position `iStart`; non-digits count as 0. 0 for a range outside the text.
uint32_t HexSubstrToInt(const char* szText, int32_t iStart, int32_t iLength);

// Two lower-case digits per byte and a terminator; false (nothing written
// beyond the terminator) when the output cannot hold them. *pOutSize gets the
// number of digits written.
bool BytesToHexText(const uint8_t* pBytes, size_t nCount, char* pOut, size_t nOutSize, size_t* pOutSize);

}  // namespace gafren
