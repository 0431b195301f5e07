// The platform-free half of the time functions: calendar arithmetic,
// conversions between microsecond counts and time values, time texts and
// the two time classes. The platform backends supply the clocks and the
// broken-down conversions.
#include "runtime/src/mox_timecalc.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/mox.h"

namespace {

// Converts between microseconds since 1970, broken-down times, second and microsecond pairs, file
// times and text, without reading a clock except in the two classes. Calendar fields become a day
// count by plain arithmetic on a year that starts in March; the opposite direction goes through
// MOX_TimeToBrokenLocal. mox_time keeps a second count that is not negative and refreshes its
// local fields after each change. Text output expands some directives here and leaves the rest to
// strftime.
constexpr int64_t kUsPerSec = 1000000;
constexpr int64_t kFileTimeEpochUs = 11644473600000000LL;  // 1601-01-01 to 1970-01-01
// 1970-01-01 has year 70 and month 0, so y becomes 69: 69 * 365 + 17 leap days + 306 = 25508,
// which makes that date day 0.
constexpr int32_t kDaysTo1970 = 25508;                     // from the March-based 1900 origin
constexpr int32_t kMonths = 12;
// Days from 1 March to the first of each month, January first. February comes last in such a year,
// so a leap day falls at its end and shifts no other month.
constexpr int32_t kMarchOffset[kMonths] = {306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// C++ division truncates towards zero, so one is taken off when there is a remainder and the signs
// differ: -1 by 1000000 gives -1, not 0.
int64_t mox_floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

std::string mox_expand_time_format(const char* format, const MOX_TIME_T* time) {
    std::string fmt;
    for (const char* p = format; *p != '\0'; ++p) {
        // A lone % at the end of the format is copied as it is.
        if (*p != '%' || p[1] == '\0') {
            fmt += *p;
            continue;
        }
        const char d = *++p;
        char tmp[16];
        switch (d) {
        case 'C':
            // The year counts from 1900, so 124 gives 2024 / 100 = 20.
            std::snprintf(tmp, sizeof(tmp), "%02d", (time->year + 1900) / 100);
            fmt += tmp;
            break;
        case 'e':
            std::snprintf(tmp, sizeof(tmp), "%2d", time->mday);
            fmt += tmp;
            break;
        case 'D': fmt += "%m/%d/%y"; break;
        case 'R': fmt += "%H:%M"; break;
        case 'T': fmt += "%H:%M:%S"; break;
        case 'r': fmt += "%I:%M:%S %p"; break;
        // Copying both characters also keeps "%%" together, so the D in "%%D" is not taken for a
        // directive.
        default: fmt += '%'; fmt += d;
        }
    }
    return fmt;
}

int32_t MOX_BrokenToTime(const MOX_TIME_T* time, int64_t* outUs) {
    if (time == nullptr || outUs == nullptr || time->mon < 0 || time->mon >= kMonths) return MOX_ERROR;
    int64_t y = time->year;
    // January and February belong to the March-based year that began the year before.
    if (time->mon < 2) --y;
    // The century terms drop the leap day of 2100 but keep that of 2000. For 2000-03-01, y is 100:
    // 36500 + 25 - 1 + 1 = 36525, less 25508 gives day 11017. Day and time fields are not
    // range-checked, so 32 January counts as 1 February.
    const int64_t days =
        y * 365 + y / 4 - y / 100 + (y / 100 + 3) / 4 + kMarchOffset[time->mon] + time->mday - 1 - kDaysTo1970;
    const int64_t secs = ((days * 24 + time->hour) * 60 + time->min) * 60 + time->sec;
    int64_t us = 0;
    // A far-off year must fail, not wrap around into some other time.
    if (__builtin_mul_overflow(secs, kUsPerSec, &us) || __builtin_add_overflow(us, time->usec, &us) || us < 0)
        return MOX_ERROR;
    *outUs = us;
    return MOX_OK;
}

// Reads the fields as if they were UTC, then takes off the offset east of it: 01:00 with gmtoff
// 3600 is 00:00 UTC. The caller's result is written on success only.
int32_t MOX_BrokenLocalToTime(const MOX_TIME_T* time, int64_t* outUs) {
    int64_t us = 0;
    if (MOX_BrokenToTime(time, &us) != MOX_OK) return MOX_ERROR;
    *outUs = us - static_cast<int64_t>(time->gmtoff) * kUsPerSec;
    return MOX_OK;
}

int64_t MOX_SecToUs(int64_t sec) { return sec * kUsPerSec; }

// Rounds to the nearest second, so 1500000 gives 2 and 1499999 gives 1. mox_time::update drops the
// fraction instead.
int64_t MOX_UsToSec(int64_t us) { return (us + 500000) / kUsPerSec; }

int64_t MOX_UsToMs(int64_t us) { return (us + 500) / 1000; }

int64_t MOX_TimevalToMs(const MOX_TIMEVAL_T* tv) {
    // A -1 in either field marks the whole value as unset, and the result is -1 too.
    if (tv == nullptr || tv->sec == -1 || tv->usec == -1) return -1;
    return static_cast<int64_t>(tv->sec) * 1000 + (tv->usec + 500) / 1000;
}

int64_t MOX_TimevalToUs(const MOX_TIMEVAL_T* tv) {
    if (tv == nullptr || tv->sec == -1 || tv->usec == -1) return -1;
    return static_cast<int64_t>(tv->sec) * kUsPerSec + tv->usec;
}

int32_t MOX_MsToTimeval(int64_t ms, MOX_TIMEVAL_T* outTv) {
    if (outTv == nullptr || ms < 0) return MOX_ERROR;
    outTv->sec = static_cast<int32_t>(ms / 1000);
    // 1234 ms splits into 1 s and 234 * 1000 = 234000 us.
    outTv->usec = static_cast<int32_t>(ms % 1000) * 1000;
    return MOX_OK;
}

int32_t MOX_UsToTimeval(int64_t us, MOX_TIMEVAL_T* outTv) {
    if (outTv == nullptr || us < 0) return MOX_ERROR;
    outTv->sec = static_cast<int32_t>(us / kUsPerSec);
    outTv->usec = static_cast<int32_t>(us % kUsPerSec);
    return MOX_OK;
}

int32_t MOX_FormatCTime(char* buffer25, int64_t us) {
    enum : size_t { kCTimeBytes = 25 };
    MOX_TIME_T t;
    if (buffer25 == nullptr || MOX_TimeToBrokenLocal(us, &t) != MOX_OK) return MOX_ERROR;
    // Both fields index the name tables below, so they are checked first.
    if (t.wday < 0 || t.wday > 6 || t.mon < 0 || t.mon >= kMonths) return MOX_ERROR;
    // Larger than the result, so an overlong year shows up in n and is refused before the caller's
    // 25 bytes are touched.
    char text[64];
    const int n = std::snprintf(text, sizeof(text), "%s %s %02d %02d:%02d:%02d %04d", kWeekdays[t.wday],
                                kMonthNames[t.mon], t.mday, t.hour, t.min, t.sec, t.year + 1900);
    if (n != static_cast<int>(kCTimeBytes) - 1) return MOX_ERROR;  // a year beyond four digits
    std::memcpy(buffer25, text, kCTimeBytes);
    return MOX_OK;
}

// File times count steps of 100 ns, ten to the microsecond: 116444736000000000 gives 0. The
// division drops the last digit, so a round trip may lose up to 9 steps.
int64_t MOX_FileTimeToUs(uint64_t fileTime) { return static_cast<int64_t>(fileTime / 10u) - kFileTimeEpochUs; }

uint64_t MOX_UsToFileTime(int64_t us) { return static_cast<uint64_t>(us + kFileTimeEpochUs) * 10u; }

namespace mox {

mox_time_tick::mox_time_tick() : m_iTick(MOX_GetTickUs()) {}
mox_time_tick::mox_time_tick(int64_t tickUs) : m_iTick(tickUs) {}
mox_time_tick::~mox_time_tick() = default;

mox_time_tick& mox_time_tick::operator+=(const mox_time_tick& other) {
    m_iTick += other.m_iTick;
    return *this;
}

mox_time_tick& mox_time_tick::operator-=(const mox_time_tick& other) {
    m_iTick -= other.m_iTick;
    return *this;
}

void mox_time_tick::update() { m_iTick = MOX_GetTickUs(); }

mox_time::mox_time() : m_iSeconds(0), m_tm() { update(); }

mox_time::mox_time(int64_t seconds) : m_iSeconds(seconds < 0 ? 0 : seconds), m_tm() { recompute(); }

mox_time::mox_time(const mox_time& other) : m_iSeconds(other.m_iSeconds), m_tm(other.m_tm) {}

mox_time& mox_time::operator=(const mox_time& other) {
    m_iSeconds = other.m_iSeconds;
    // Derives the fields from the new count again, while the copy constructor takes them over as
    // they are.
    recompute();
    return *this;
}

mox_time::~mox_time() = default;

mox_time& mox_time::operator+=(int64_t seconds) {
    m_iSeconds += seconds;
    if (m_iSeconds < 0) m_iSeconds = 0;
    recompute();
    return *this;
}

mox_time& mox_time::operator-=(int64_t seconds) {
    // Stops at 0 instead of going negative: 5 minus 10 gives 0.
    m_iSeconds = m_iSeconds > seconds ? m_iSeconds - seconds : 0;
    recompute();
    return *this;
}

void mox_time::update() {
    m_iSeconds = MOX_GetTimeUs() / kUsPerSec;
    recompute();
}

void mox_time::recompute() { ToLocal(m_iSeconds, &m_tm); }

int32_t mox_time::ToLocal(int64_t seconds, MOX_TIME_T* outTime) {
    if (outTime == nullptr || seconds < 0) return MOX_ERROR;
    return MOX_TimeToBrokenLocal(seconds * kUsPerSec, outTime);
}

}  // namespace mox

void mox_time_from_tm(const struct tm& t, int64_t us, int32_t gmtoff, MOX_TIME_T* out) {
    // The floor division keeps the result within 0 to 999999 before 1970 too: for us = -1 it is -1
    // + 1000000 = 999999.
    out->usec = static_cast<int32_t>(us - mox_floor_div(us, kUsPerSec) * kUsPerSec);
    out->sec = t.tm_sec;
    out->min = t.tm_min;
    out->hour = t.tm_hour;
    out->mday = t.tm_mday;
    out->mon = t.tm_mon;
    out->year = t.tm_year;
    out->wday = t.tm_wday;
    out->yday = t.tm_yday;
    // The C library uses a negative value for unknown, which becomes 0 here.
    out->isdst = t.tm_isdst > 0 ? 1 : 0;
    out->gmtoff = gmtoff;
}

namespace {

struct tm to_tm(const MOX_TIME_T& t) {
    struct tm r;
    // Clears any extra fields the platform's struct tm has, which the assignments below do not
    // reach.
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
    mox_tm_set_gmtoff(&r, t.gmtoff);
    return r;
}

}  // namespace

int32_t MOX_StrFmtTime(char* buffer, uint32_t* outLength, uint32_t bufferLength, const char* format,
                       const MOX_TIME_T* time) {
    if (buffer == nullptr || outLength == nullptr || format == nullptr || time == nullptr || bufferLength == 0)
        return MOX_ERROR;
    // Made before the buffer is cleared, so a format stored in that same buffer is still read
    // whole.
    const std::string fmt = mox_expand_time_format(format, time);
    *outLength = 0;
    buffer[0] = '\0';
    // An expanded format that is not shorter than the buffer gives MOX_OK with empty text and
    // length 0, without calling strftime.
    if (fmt.size() >= bufferLength) return MOX_OK;
    const struct tm t = to_tm(*time);
    *outLength = static_cast<uint32_t>(strftime(buffer, bufferLength, fmt.c_str(), &t));
    return MOX_OK;
}
