#include "core/state/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/mox.h"

namespace gafren {

std::string PrefixLogLine(const char* szText) {
    std::string strLine(DEBUG_LOG_PREFIX);
    strLine += szText ? szText : "";
    return strLine;
}

void WriteDebugLog(const char* szFormat, ...) {
    if (!szFormat) return;
    char szBuf[DEBUG_LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, szFormat);
    int iLen = vsnprintf(szBuf, DEBUG_LOG_TEXT_MAX + 1, szFormat, args);
    va_end(args);
    if (iLen < 0) return;  // a format the C library refuses: no line rather than garbage
    size_t uLen = static_cast<size_t>(iLen);
    if (uLen > DEBUG_LOG_TEXT_MAX) uLen = DEBUG_LOG_TEXT_MAX;  // vsnprintf already cut it there
    szBuf[uLen] = '\n';
    szBuf[uLen + 1] = '\0';
    // Sent as a finished text: the formatted text must not be formatted again.
    // Out of memory the line is dropped: a failure path that logs must not
    // fail a second time in its logger.
    try {
        MOX_OutputDebugString(PrefixLogLine(szBuf).c_str());
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace gafren
