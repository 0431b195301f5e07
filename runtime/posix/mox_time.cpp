// Wall-clock time and broken-down calendar times from the C library.
// Nothing in the library measures a time-out with these; that is
// MOX_GetTickMs's job.
#include <time.h>

#include <cstring>
#include <string>

#include "runtime/mox.h"
#include "runtime/src/mox_timecalc.h"

namespace {

constexpr int64_t kUsPerSec = 1000000;

void from_tm(const struct tm& t, int64_t us, MOX_TIME_T* out) {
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
    out->gmtoff = static_cast<int32_t>(t.tm_gmtoff);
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
    r.tm_gmtoff = t.gmtoff;
    return r;
}

}  // namespace

int64_t MOX_GetTimeUs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kUsPerSec + ts.tv_nsec / 1000;
}

int32_t MOX_GetTimeOfDay(MOX_TIMEVAL_T* outTimeval) {
    if (outTimeval == nullptr) return MOX_ERROR;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    outTimeval->sec = static_cast<int32_t>(ts.tv_sec);
    outTimeval->usec = static_cast<int32_t>(ts.tv_nsec / 1000000) * 1000;
    return MOX_OK;
}

namespace {

int32_t to_broken(int64_t us, MOX_TIME_T* outTime, struct tm* (*convert)(const time_t*, struct tm*)) {
    if (outTime == nullptr) return MOX_ERROR;
    const time_t secs = static_cast<time_t>(mox_floor_div(us, kUsPerSec));
    struct tm t;
    if (convert(&secs, &t) == nullptr) return MOX_ERROR;
    from_tm(t, us, outTime);
    return MOX_OK;
}

}  // namespace

int32_t MOX_TimeToBrokenUtc(int64_t us, MOX_TIME_T* outTime) {
    // gmtime_r reports no daylight saving and an offset of 0.
    return to_broken(us, outTime, gmtime_r);
}

int32_t MOX_TimeToBrokenLocal(int64_t us, MOX_TIME_T* outTime) { return to_broken(us, outTime, localtime_r); }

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
