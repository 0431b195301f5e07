// Shared by the platform time files and the platform-free time functions.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/mox.h"

// Division rounding towards minus infinity (times before 1970).
int64_t mox_floor_div(int64_t a, int64_t b);

// The format with %C, %D, %R, %T, %e and %r expanded for `time`; every
// other directive is left for the C library's strftime.
std::string mox_expand_time_format(const char* format, const MOX_TIME_T* time);

// A broken-down time from the C library's fields, at `us` microseconds, with
// the given offset east of UTC in seconds.
void mox_time_from_tm(const struct tm& t, int64_t us, int32_t gmtoff, MOX_TIME_T* out);

// Per backend: hands the offset to a C library record that keeps one.
void mox_tm_set_gmtoff(struct tm* t, int32_t gmtoff);
