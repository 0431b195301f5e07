// The debug channel's Windows sinks: stderr and the debugger.
#include "runtime/win32/mox_win32.h"

#include "runtime/src/mox_debugsink.h"

// Writes to stderr in chunks of up to 64 KiB, advancing by the count actually written and giving
// up silently on failure; debugger lines are passed straight through.
void mox_debug_write_stderr(const char* p, size_t n) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    while (n > 0) {
        DWORD w = 0;
        const DWORD chunk = n > 0x10000u ? 0x10000u : static_cast<DWORD>(n);
        if (!WriteFile(h, p, chunk, &w, nullptr) || w == 0) return;
        p += w;
        n -= w;
    }
}

void mox_debug_to_debugger(const char* line) { OutputDebugStringA(line); }
