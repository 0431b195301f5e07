// Test hook of the debug channel: receives every line exactly as it is
// sent (normal lines end with '\n'; the overlong-line replacement has none).
// Passing null removes the hook; once MOX_SetDebugHook returns, the old hook
// is no longer called. The hook must not write debug lines itself.
#pragma once

void MOX_SetDebugHook(void (*hook)(const char* line, void* ctx), void* ctx);
