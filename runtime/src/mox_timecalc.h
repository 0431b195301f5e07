// Shared by the platform time files and the platform-free time functions.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/mox.h"

// Division rounding towards minus infinity (times before 1970).
int64_t mox_floor_div(int64_t a, int64_t b);

// The format with %C, %D, %R, %T, %e and %r expanded for `time`; every
// other directive is left for the C library's strftime.
std::string mox_expand_time_format(const char* format, const MOX_TIME_T* time);
