// What the debug channel needs from a backend: the two places a line goes.
#pragma once

#include <cstddef>

// Writes the bytes to the process's stderr, whole as far as it can.
void mox_debug_write_stderr(const char* p, size_t n);

// Hands a zero-ended line to the platform's debugger, where there is one.
void mox_debug_to_debugger(const char* line);
