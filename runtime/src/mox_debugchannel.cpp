// The one debug channel: every debug line of the library passes through
// send_line(), to the capture hook, the platform's debugger and, when
// GAFREN_DEBUG=1, to stderr.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/mox.h"
#include "runtime/mox_debughook.h"
#include "runtime/src/mox_debugsink.h"

namespace {

const char kOverlongLine[] = "MOX_OutputDebug error,input parameter is too long!!!";
constexpr int kMaxFormatted = MOX_DEBUG_LINE_MAX - 2;  // room for '\n' and the zero

std::mutex g_hookLock;
void (*g_pfnHook)(const char*, void*) = nullptr;
void* g_pHookCtx = nullptr;

bool stderr_enabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("GAFREN_DEBUG");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return enabled;
}

void send_line(const char* line, size_t length) {
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        if (g_pfnHook != nullptr) g_pfnHook(line, g_pHookCtx);
    }
    mox_debug_to_debugger(line);
    if (!stderr_enabled()) return;
    if (length > 0 && line[length - 1] == '\n') {
        mox_debug_write_stderr(line, length);
    } else if (length < MOX_DEBUG_LINE_MAX) {
        // stderr is line-oriented: one write with its own terminator.
        char buf[MOX_DEBUG_LINE_MAX];
        std::memcpy(buf, line, length);
        buf[length] = '\n';
        mox_debug_write_stderr(buf, length + 1);
    } else {
        // A plain text longer than a line buffer goes out whole, never cut.
        mox_debug_write_stderr(line, length);
        mox_debug_write_stderr("\n", 1);
    }
}

}  // namespace

void MOX_SetDebugHook(void (*hook)(const char* line, void* ctx), void* ctx) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_pfnHook = hook;
    g_pHookCtx = ctx;
}

void MOX_OutputDebug(const char* format, ...) {
    if (format == nullptr) return;
    char line[MOX_DEBUG_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    if (n < 0 || n > kMaxFormatted) {
        send_line(kOverlongLine, sizeof(kOverlongLine) - 1);
        return;
    }
    line[n] = '\n';
    line[n + 1] = '\0';
    send_line(line, static_cast<size_t>(n) + 1);
}

void MOX_OutputDebugString(const char* text) {
    if (text == nullptr) return;
    send_line(text, std::strlen(text));
}

void MOX_OutputDebugNull(const char* /*format*/, ...) {}
