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

}  // namespace

void mox_tm_set_gmtoff(struct tm* t, int32_t gmtoff) { t->tm_gmtoff = gmtoff; }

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
    mox_time_from_tm(t, us, static_cast<int32_t>(t.tm_gmtoff), outTime);
    return MOX_OK;
}

}  // namespace

int32_t MOX_TimeToBrokenUtc(int64_t us, MOX_TIME_T* outTime) {
    // gmtime_r reports no daylight saving and an offset of 0.
    return to_broken(us, outTime, gmtime_r);
}

int32_t MOX_TimeToBrokenLocal(int64_t us, MOX_TIME_T* outTime) { return to_broken(us, outTime, localtime_r); }
