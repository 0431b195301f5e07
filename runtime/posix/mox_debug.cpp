// The debug channel's POSIX sinks: stderr, and no debugger channel.
#include <unistd.h>

#include "runtime/src/mox_debugsink.h"

void mox_debug_write_stderr(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void mox_debug_to_debugger(const char* /*line*/) {}
