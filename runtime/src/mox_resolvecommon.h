// The resolver's platform-free steps, shared by the backends.
#pragma once

#include <cstddef>
#include <cstdint>

// True when `host` is an address text; `plain` then holds its plain form,
// the only form handed to the platform resolver.
bool mox_plain_host_text(const char* host, char* plain, size_t length);

// Copies a host name the platform gave into the caller's buffer, whole or
// not at all: MOX_OK or MOX_ERROR.
int32_t mox_copy_host_name(const char* name, char* buffer, uint32_t length);
