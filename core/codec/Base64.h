#pragma once

#include <cstddef>

namespace gafren {

// Standard Base64 (A-Z a-z 0-9 + /, '=' padding) in two styles:
//  - plain: no line breaks; the decoder drops characters outside the
//    alphabet and '=';
//  - line-broken: CR LF after every 80 characters of full groups; the
//    decoder skips CR and LF and counts any other stray character as 0.
// Every decoder is told the size of its output and never writes past it.

enum EBase64Result {
    BASE64_ERROR = -1,  // null pointer, bad length, or the output does not fit
};

enum EBase64Const {
    BASE64_CRLF_LINE_CHARS = 80,  // characters of full groups per line
};

// Base64 text of nLength bytes of pData in a zero-filled buffer of
// nLength * 4 / 3 + 4 bytes, always terminated; free it with std::free.
// nLength 0 takes pData as a NUL-terminated text. Null input, or an input
// whose text would not fit a 32-bit count, gives null.
char* Base64Encode(unsigned int nLength, const void* pData);

// Bytes needed to decode nTextLength characters with either decoder
// (without the line-broken decoder's terminator).
size_t Base64DecodedMaxSize(size_t nTextLength);

// Decodes a plain Base64 text into pOut (nOutSize bytes). Returns the number
// of bytes written, 0 for a text without Base64 characters, BASE64_ERROR for
// a null pointer or an output too small (nothing is written past nOutSize).
// An output of Base64DecodedMaxSize(text length) bytes always suffices.
// A short last group yields only its complete bytes. Bytes of pOut past the
// returned count (and below nOutSize) may be overwritten.
int Base64Decode(unsigned char* pOut, size_t nOutSize, const char* pszText);
int Base64Decode(unsigned char* pOut, size_t nOutSize, const char* pText, size_t nTextLength);

// Characters Base64EncodeCrlf writes for nLength bytes (no terminator),
// or BASE64_ERROR when nLength is not positive or the count overflows.
int Base64EncodeCrlfLength(int nLength);

// Writes the line-broken text of nLength bytes into pOut (nOutSize bytes,
// no terminator). Returns the characters written, CR and LF included, or
// BASE64_ERROR for a null pointer, nLength <= 0 or an output too small.
int Base64EncodeCrlf(const void* pData, int nLength, char* pOut, size_t nOutSize);

// Decodes nLength characters of a line-broken text into pOut (nOutSize
// bytes) and terminates the bytes with a NUL. Returns the bytes written
// (terminator excluded); for a negative nLength only the terminator is
// written and 0 returned; BASE64_ERROR for a null pointer, nLength 0, or an
// output that cannot hold the bytes and the terminator.
int Base64DecodeCrlf(const char* pText, unsigned char* pOut, int nLength, size_t nOutSize);

// Single values of the plain alphabet: value 0-63 to its character ('\0'
// outside that range); a character to its decode value (the plain decoder's
// value, 63 for '/' and '='; -1 outside the alphabet); the alphabet test
// (true for the 64 characters and '=').
char Base64EncodeValue(int iValue);
int Base64DecodeChar(char c);
bool Base64IsChar(char c);

}  // namespace gafren
