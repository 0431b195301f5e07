// Conversions between UTF-8 and the system code page.
#pragma once

#include <string>

namespace gafren {

// New texts, released with MOX_Free; null for a null input or a failed
// conversion, and AnsiToUtf8 also for an empty input.
char* Utf8ToAnsi(const char* szText);
char* AnsiToUtf8(const char* szText);

// The same into a string: empty for a null input or a failed conversion.
std::string Utf8ToAnsiString(const char* szText);
std::string AnsiToUtf8String(const char* szText);

}  // namespace gafren
