// Numbers and times read from device texts, and small text helpers.
#pragma once

#include <cstdint>

namespace gafren {

// Dotted IPv4 text to the address with its first number in the lowest byte;
// 0 for anything but four numbers 0-255 separated by '.'.
uint32_t ParseIPv4Address(const char* szText);

// "YYYY-MM-DDThh:mm:ssZ" (UTC) to seconds since 1970; -1 for a text that
// does not have that form or names no valid time.
int64_t ParseIsoTime(const char* szText);

// Lower-cases the ASCII letters of a text in place.
void StrToLowerInPlace(char* szText);

}  // namespace gafren
