// Wall-clock time from the system time and broken-down calendar times from
// the C library's 64-bit conversions. Nothing in the library measures a
// time-out with these; that is MOX_GetTickMs's job.
#include "runtime/win32/mox_win32.h"

#include <time.h>

#include <climits>
#include <cstring>
#include <string>

#include "runtime/src/mox_timecalc.h"

namespace {

constexpr int64_t kUsPerSec = 1000000;

// The calendar fields of a UTC time in seconds, for any year the fields
// hold (the C library's conversions stop at 1970): days to civil date after
// the proleptic Gregorian calendar's 400-year cycle.
bool utc_fields(int64_t secs, struct tm* out) {
    enum : int64_t { kSecsPerDay = 86400, kDaysPerEra = 146097, kEpochShift = 719468 };
    static const int kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int64_t days = mox_floor_div(secs, kSecsPerDay);
    const int64_t rest = secs - days * kSecsPerDay;
    const int64_t z = days + kEpochShift;
    const int64_t era = mox_floor_div(z, kDaysPerEra);
    const int64_t doe = z - era * kDaysPerEra;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t mday = doy - (153 * mp + 2) / 5 + 1;
    const int64_t mon = mp < 10 ? mp + 3 : mp - 9;  // 1-12
    const int64_t year = yoe + era * 400 + (mon <= 2 ? 1 : 0);
    if (year - 1900 < INT32_MIN || year - 1900 > INT32_MAX) return false;
    std::memset(out, 0, sizeof(*out));
    out->tm_sec = static_cast<int>(rest % 60);
    out->tm_min = static_cast<int>(rest / 60 % 60);
    out->tm_hour = static_cast<int>(rest / 3600);
    out->tm_mday = static_cast<int>(mday);
    out->tm_mon = static_cast<int>(mon - 1);
    out->tm_year = static_cast<int>(year - 1900);
    out->tm_wday = static_cast<int>(mox_floor_div(days + 4, 7) * -7 + days + 4);  // 1970-01-01 was a Thursday
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    out->tm_yday = kCumulative[mon - 1] + static_cast<int>(mday) - 1 + (leap && mon > 2 ? 1 : 0);
    return true;
}

}  // namespace

// The C library's record keeps no offset.
void mox_tm_set_gmtoff(struct tm*, int32_t) {}

int64_t MOX_GetTimeUs() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return mox_win32_filetime_us(ft);
}

int32_t MOX_GetTimeOfDay(MOX_TIMEVAL_T* outTimeval) {
    if (outTimeval == nullptr) return MOX_ERROR;
    const int64_t us = MOX_GetTimeUs();
    outTimeval->sec = static_cast<int32_t>(us / kUsPerSec);
    outTimeval->usec = static_cast<int32_t>(us % kUsPerSec / 1000) * 1000;
    return MOX_OK;
}

int32_t MOX_TimeToBrokenUtc(int64_t us, MOX_TIME_T* outTime) {
    if (outTime == nullptr) return MOX_ERROR;
    const int64_t secs = mox_floor_div(us, kUsPerSec);
    struct tm t;
    if (!utc_fields(secs, &t)) return MOX_ERROR;
    mox_time_from_tm(t, us, 0, outTime);
    return MOX_OK;
}

int32_t MOX_TimeToBrokenLocal(int64_t us, MOX_TIME_T* outTime) {
    if (outTime == nullptr) return MOX_ERROR;
    const int64_t secs = mox_floor_div(us, kUsPerSec);
    const __time64_t t64 = secs;
    struct tm t;
    if (secs >= 0 && _localtime64_s(&t, &t64) == 0) {
        // The offset that applied at that instant (daylight saving included):
        // the local calendar fields read as UTC, less the time itself.
        struct tm asUtc = t;
        const __time64_t localAsUtc = _mkgmtime64(&asUtc);
        if (localAsUtc == -1) return MOX_ERROR;
        mox_time_from_tm(t, us, static_cast<int32_t>(localAsUtc - secs), outTime);
        return MOX_OK;
    }
    // Before 1970 the C library has no rules: the zone's standard offset.
    TIME_ZONE_INFORMATION tz;
    const DWORD zone = GetTimeZoneInformation(&tz);
    const int32_t offset = zone == TIME_ZONE_ID_INVALID ? 0 : -static_cast<int32_t>(tz.Bias + tz.StandardBias) * 60;
    if (!utc_fields(secs + offset, &t)) return MOX_ERROR;
    mox_time_from_tm(t, us, offset, outTime);
    return MOX_OK;
}
