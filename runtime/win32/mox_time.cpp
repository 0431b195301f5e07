// Wall-clock time from the system time and broken-down calendar times from
// the C library's 64-bit conversions. Nothing in the library measures a
// time-out with these; that is MOX_GetTickMs's job.
#include "runtime/win32/mox_win32.h"

#include <time.h>

#include <cstring>
#include <string>

#include "runtime/src/mox_timecalc.h"

namespace {

constexpr int64_t kUsPerSec = 1000000;

void from_tm(const struct tm& t, int64_t us, int32_t gmtoff, MOX_TIME_T* out) {
    out->usec = static_cast<int32_t>(us - mox_floor_div(us, kUsPerSec) * kUsPerSec);
    out->sec = t.tm_sec;
    out->min = t.tm_min;
    out->hour = t.tm_hour;
    out->mday = t.tm_mday;
    out->mon = t.tm_mon;
    out->year = t.tm_year;
    out->wday = t.tm_wday;
    out->yday = t.tm_yday;
    out->isdst = t.tm_isdst > 0 ? 1 : 0;
    out->gmtoff = gmtoff;
}

struct tm to_tm(const MOX_TIME_T& t) {
    struct tm r;
    std::memset(&r, 0, sizeof(r));
    r.tm_sec = t.sec;
    r.tm_min = t.min;
    r.tm_hour = t.hour;
    r.tm_mday = t.mday;
    r.tm_mon = t.mon;
    r.tm_year = t.year;
    r.tm_wday = t.wday;
    r.tm_yday = t.yday;
    r.tm_isdst = t.isdst;
    return r;
}

}  // namespace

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
    const __time64_t secs = mox_floor_div(us, kUsPerSec);
    struct tm t;
    if (_gmtime64_s(&t, &secs) != 0) return MOX_ERROR;
    from_tm(t, us, 0, outTime);
    return MOX_OK;
}

int32_t MOX_TimeToBrokenLocal(int64_t us, MOX_TIME_T* outTime) {
    if (outTime == nullptr) return MOX_ERROR;
    const __time64_t secs = mox_floor_div(us, kUsPerSec);
    struct tm t;
    if (_localtime64_s(&t, &secs) != 0) return MOX_ERROR;
    // The offset that applied at that instant (daylight saving included):
    // the local calendar fields read as UTC, less the time itself.
    struct tm asUtc = t;
    const __time64_t localAsUtc = _mkgmtime64(&asUtc);
    if (localAsUtc == -1) return MOX_ERROR;
    from_tm(t, us, static_cast<int32_t>(localAsUtc - secs), outTime);
    return MOX_OK;
}

int32_t MOX_StrFmtTime(char* buffer, uint32_t* outLength, uint32_t bufferLength, const char* format,
                       const MOX_TIME_T* time) {
    if (buffer == nullptr || outLength == nullptr || format == nullptr || time == nullptr || bufferLength == 0)
        return MOX_ERROR;
    const std::string fmt = mox_expand_time_format(format, time);
    *outLength = 0;
    buffer[0] = '\0';
    if (fmt.size() >= bufferLength) return MOX_OK;
    const struct tm t = to_tm(*time);
    *outLength = static_cast<uint32_t>(strftime(buffer, bufferLength, fmt.c_str(), &t));
    return MOX_OK;
}
