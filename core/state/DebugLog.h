// The one debug logger of the library: every diagnostic line goes through
// WriteDebugLog, which sends "Marbolent:" + text + "\n" to the runtime's
// debug channel. Never pass outside text as the format, and never log a
// credential, key, token or session cookie.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/mox.h"

namespace gafren {

// Formatted text beyond this many characters is cut so that the text, its
// newline and the terminator fit the logger's 5120-byte buffer.
enum : size_t {
    DEBUG_LOG_BUFFER_SIZE = 5120,
    DEBUG_LOG_TEXT_MAX = DEBUG_LOG_BUFFER_SIZE - 2,
};

#define DEBUG_LOG_PREFIX "Marbolent:"

void WriteDebugLog(const char* szFormat, ...) MOX_PRINTF_FORMAT(1, 2);

// The prefixed line for an already formatted text.
std::string PrefixLogLine(const char* szText);

}  // namespace gafren
