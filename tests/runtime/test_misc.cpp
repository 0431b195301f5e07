// Strings, random numbers, debug lines, time texts and dynamic libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/runtime/RuntimePlatform.h"
#include "runtime/mox.h"
#include "runtime/mox_debughook.h"
#include "runtime/mox_testhook.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/TestEnv.h"

namespace {

// Checks the runtime's helpers for text, random numbers, processor and memory figures, debug
// lines, time and dynamic libraries, mostly by fixed inputs and exact results. Some tests touch
// state that belongs to the whole process: the debug hook, the switch that makes the random source
// fail, and the loaded test library. They have to restore it, since a later test starts by
// requiring that the library is not loaded. The stderr cases run in child processes, because the
// setting they depend on is read only once.
TEST(MoxString, StrtolTable) {
    // Out-of-range numbers stop at the int32 limits instead of wrapping, so 99999999999 gives
    // 2147483647. Parsing ends at the first character that is no digit of the base: "102" in base
    // 2 reads "10" and gives 2. Base 20 is refused with 0, although "12" would be 22 there. The
    // lowest value is spelled as -2147483647 - 1 because 2147483648 doesn't fit an int.
    struct Case {
        const char* text;
        int32_t base;
        int32_t value;
    } cases[] = {
        {"  -12abc", 10, -12},
        {"0x1F", 16, 31},
        {"0X1f", 16, 31},
        {"ff", 16, 255},
        {"FF", 16, 255},
        {"99999999999", 10, 2147483647},
        {"-99999999999", 10, -2147483647 - 1},
        {"2147483647", 10, 2147483647},
        {"-2147483648", 10, -2147483647 - 1},
        {"2147483648", 10, 2147483647},
        {"+42", 10, 42},
        {"101", 2, 5},
        {"102", 2, 2},
        {"z", 16, 0},
        {"", 10, 0},
        {"-", 10, 0},
        {"12", 20, 0},
        {"12", 1, 0},
        {"0x", 16, 0},
        {"\t\n 7", 10, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MOX_Strtol(c.text, nullptr, c.base), c.value) << c.text << " b" << c.base;
    EXPECT_EQ(MOX_Strtol(nullptr, nullptr, 10), 0);
}

TEST(MoxString, CaseInsensitiveCompareAndSearch) {
    EXPECT_EQ(MOX_Strcasecmp(".JPG", ".jpg"), 0);
    EXPECT_LT(MOX_Strcasecmp("abc", "abd"), 0);
    EXPECT_GT(MOX_Strcasecmp("abc", "AB"), 0);
    // The result is the difference of the first unequal characters after folding to upper case.
    // Here the shorter text has ended, so it is 0 minus 'C', or -67.
    EXPECT_EQ(MOX_Strcasecmp("ab", "abc"), -'C');
    // '[' is 91 and '{' is 123, exactly the distance between upper and lower case letters. Folding
    // by that bit alone would call them equal; the result has to be -32.
    EXPECT_EQ(MOX_Strcasecmp("a[", "A{"), '[' - '{');  // only a-z fold
    // The first seven characters, "HTTP/1.", match without regard to case. The eighth is '1'
    // against '0', so a limit of 8 finds the difference.
    EXPECT_EQ(MOX_Strncasecmp("HTTP/1.1", "http/1.0", 7), 0);
    EXPECT_NE(MOX_Strncasecmp("HTTP/1.1", "http/1.0", 8), 0);
    EXPECT_EQ(MOX_Strncasecmp("x", "y", 0), 0);

    const char* head = "Content-LENGTH: 5";
    // The result points into the searched text: "Content-" takes eight characters, so the match
    // starts at offset 8. An empty search text matches at the start.
    EXPECT_EQ(MOX_Strcasestr(head, "length"), head + 8);
    EXPECT_EQ(MOX_Strcasestr(head, ""), head);
    EXPECT_EQ(MOX_Strcasestr(head, "length: 6"), nullptr);
    EXPECT_EQ(MOX_Strcasestr("aaab", "AAB"), static_cast<const char*>("aaab") + 1);
    EXPECT_EQ(MOX_Strcasestr("ab", "abc"), nullptr);
}

TEST(MoxString, NumberTextsAndByteSearches) {
    EXPECT_EQ(MOX_Atoi64("12a"), 12);
    EXPECT_EQ(MOX_Atoi64("  -9223372036854775808"), INT64_MIN);
    EXPECT_EQ(MOX_Atoi64("9223372036854775807"), INT64_MAX);
    // Overflow gives -1 here, unlike MOX_Strtol, which stops at the limit. A caller can't tell
    // this from a text that really says -1.
    EXPECT_EQ(MOX_Atoi64("9223372036854775808"), -1);
    EXPECT_EQ(MOX_Atoi64("x"), 0);

    char buf[40];
    // A sign appears for base 10, while base 16 shows the 32-bit pattern, so -1 becomes
    // "ffffffff". Bases 2 and 36 work; 1 and 37 give null below.
    struct Case {
        int32_t value;
        int32_t base;
        const char* text;
    } cases[] = {{255, 16, "ff"},
                 {-5, 10, "-5"},
                 {-1, 16, "ffffffff"},
                 {0, 2, "0"},
                 {35, 36, "z"},
                 {5, 2, "101"},
                 {-2147483647 - 1, 10, "-2147483648"}};
    for (const Case& c : cases)
        EXPECT_STREQ(MOX_Itoa(c.value, buf, c.base), c.text);
    EXPECT_EQ(MOX_Itoa(1, buf, 1), nullptr);
    EXPECT_EQ(MOX_Itoa(1, buf, 37), nullptr);
    EXPECT_EQ(MOX_Itoa(1, nullptr, 10), nullptr);

    const char text[] = "ab\0cd\0ef";
    // Lengths rather than zeros bound the search. The bytes are a, b, 0, c, d, 0, e, f, so "d\0e"
    // is found at offset 4 across an embedded zero.
    EXPECT_EQ(MOX_Memfind(text, sizeof(text) - 1, "d\0e", 3), text + 4);
    EXPECT_EQ(MOX_Memfind(text, 2, "abc", 3), nullptr);
    // The first 'l' is at index 2. A limit of 2 looks at indexes 0 and 1 only; a limit of 3
    // reaches it.
    EXPECT_EQ(MOX_Strnchr("hello", 'l', 2), nullptr);
    EXPECT_STREQ(MOX_Strnchr("hello", 'l', 3), "llo");
    EXPECT_EQ(MOX_Strnchr("hello", 'h', 0), nullptr);
    EXPECT_EQ(MOX_StrcmpSign("b", "a"), 1);
    // 0x80 counts as 128, so the result is 128 - 97 = 31. With signed characters it would be
    // negative and the order would turn round.
    EXPECT_EQ(MOX_Strcmp("\x80", "a"), 0x80 - 'a');  // bytes compare unsigned

    char fill[6];
    // Filled with 'x' first, so the comparison shows that the rest of the buffer is padded with
    // zeros and not just ended by one.
    std::memset(fill, 'x', sizeof(fill));
    MOX_Strncpy(fill, "ab", sizeof(fill));
    EXPECT_EQ(std::memcmp(fill, "ab\0\0\0\0", 6), 0);
    char* d = MOX_Strndup("abcdef", 3);
    EXPECT_STREQ(d, "abc");
    MOX_Free(d);
    // Null input still gives an allocated, empty text, which the caller has to release with
    // MOX_Free like any other result.
    char* e = MOX_SysToUtf8(nullptr);
    EXPECT_STREQ(e, "");
    MOX_Free(e);
}

TEST(MoxRand, ValuesVaryAndUuidsHaveTheirForm) {
    std::vector<uint32_t> v;
    for (int i = 0; i < 64; ++i)
        v.push_back(MOX_Rand());
    int distinct = 0;
    for (size_t i = 1; i < v.size(); ++i)
        distinct += v[i] != v[i - 1];
    // 64 values make 63 neighbouring pairs, so at most two pairs may be equal.
    EXPECT_GT(distinct, 60);  // calls within one tick still differ
    // All 32 bits carry randomness: the C library's generator never goes above 32767.
    EXPECT_TRUE(std::any_of(v.begin(), v.end(), [](uint32_t x) { return x > 0xFFFFu; }));

    uint8_t u[16];
    ASSERT_EQ(MOX_UuidCreate(u), MOX_OK);
    char text[37];
    ASSERT_EQ(MOX_UuidToString(u, text, sizeof(text)), MOX_OK);
    EXPECT_EQ(std::strlen(text), 36u);
    EXPECT_EQ(text[8], '-');
    // Index 14 is the first digit of the third group, where a UUID carries its version; 4 is the
    // random kind.
    EXPECT_EQ(text[14], '4');
    // The text takes 36 characters plus the ending zero, so a buffer of 36 is one short and is
    // refused.
    EXPECT_EQ(MOX_UuidToString(u, text, 36), MOX_ERROR);
    EXPECT_GE(MOX_GetProcessorCount(), 1u);
}

TEST(MoxSysInfo, ProcessorTimesOnePerProcessorAndGrowing) {
    uint32_t size = 0;
    // With no buffer the call returns MOX_ERROR but still stores the size it needs, so this error
    // is the expected answer.
    EXPECT_EQ(MOX_GetProcessorTimes(nullptr, &size), MOX_ERROR);  // the size query
    ASSERT_GE(size, sizeof(MOX_CPU_TIMES_T));
    ASSERT_EQ(size % sizeof(MOX_CPU_TIMES_T), 0u);
    const size_t count = size / sizeof(MOX_CPU_TIMES_T);
    EXPECT_GE(count, static_cast<size_t>(MOX_GetProcessorCount()));
    std::vector<MOX_CPU_TIMES_T> before(count);
    // One byte short must fail and hand back the full size, so that a caller can allocate again
    // and retry.
    uint32_t small = size - 1;
    EXPECT_EQ(MOX_GetProcessorTimes(before.data(), &small), MOX_ERROR);
    EXPECT_EQ(small, size);  // the needed size comes back
    ASSERT_EQ(MOX_GetProcessorTimes(before.data(), &size), MOX_OK);
    for (const MOX_CPU_TIMES_T& t : before) {
        EXPECT_GE(t.idle, 0);
        EXPECT_GE(t.user, 0);
        EXPECT_GE(t.kernel, t.idle);  // kernel time holds the idle time
        EXPECT_GE(t.kernel, t.dpc + t.interrupt);
        EXPECT_EQ(t.reserved[0], 0);
        EXPECT_EQ(t.reserved[1], 0);
    }
    // Busy work for a while: the total over the processors moves on.
    auto total = [](const std::vector<MOX_CPU_TIMES_T>& v) {
        int64_t sum = 0;
        // Kernel time already contains idle time, so kernel plus user covers all of a processor's
        // time. Adding idle would count it twice.
        for (const MOX_CPU_TIMES_T& t : v)
            sum += t.kernel + t.user;
        return sum;
    };
    const uint64_t until = MOX_GetTickMs() + 100;
    // Volatile keeps the compiler from dropping the counting, so the loop really uses processor
    // time for the 100 ms.
    volatile uint64_t spin = 0;
    while (MOX_GetTickMs() < until)
        ++spin;
    std::vector<MOX_CPU_TIMES_T> after(count);
    ASSERT_EQ(MOX_GetProcessorTimes(after.data(), &size), MOX_OK);
    EXPECT_GT(total(after), total(before));
    for (size_t i = 0; i < count; ++i)
        EXPECT_GE(after[i].user, before[i].user);
    EXPECT_EQ(MOX_GetProcessorTimes(after.data(), nullptr), MOX_ERROR);
}

TEST(MoxSysInfo, MemoryStatusFollowsTheAddressSpace) {
    MOX_MEMSTATUS_T m;
    ASSERT_EQ(MOX_GetMemoryStatus(&m), MOX_OK);
    EXPECT_GT(m.totalPhys, 0u);
    EXPECT_LE(m.availPhys, m.totalPhys);
    EXPECT_GE(m.totalPageFile, m.totalPhys);
    EXPECT_LE(m.availPageFile, m.totalPageFile);
    EXPECT_GT(m.totalVirtual, m.availVirtual);
    // A large mapping of our own takes that much from the available space.
    constexpr size_t kBig = 256u << 20;
    void* p = std::malloc(kBig);
    ASSERT_NE(p, nullptr);
    MOX_MEMSTATUS_T with;
    ASSERT_EQ(MOX_GetMemoryStatus(&with), MOX_OK);
    // Freed only after the second status is taken: the block has to be in place while the
    // available space is measured.
    std::free(p);
    EXPECT_GE(m.availVirtual - with.availVirtual, kBig);
    // The total describes the address space itself, so an allocation changes only the available
    // part.
    EXPECT_EQ(with.totalVirtual, m.totalVirtual);
    EXPECT_EQ(MOX_GetMemoryStatus(nullptr), MOX_ERROR);
}

class MoxDebugTest : public ::testing::Test {
protected:
    // A new capture for each test, so every test counts its own lines from zero.
    gftest::CDebugCapture m_capture;
};

TEST_F(MoxDebugTest, LinesAreExactAndOverlongOnesReplaced) {
    // The limit lies between the first two lengths: 5118 characters pass whole, 5119 are replaced
    // by a fixed message. No cut text is ever put out.
    const std::string fits(5118, 'a');
    const std::string over(5119, 'b');
    const std::string huge(6000, 'c');
    MOX_OutputDebug("value=%d text=%s", 42, "ok");
    MOX_OutputDebug("%s", fits.c_str());
    MOX_OutputDebug("%s", over.c_str());
    MOX_OutputDebug("%s", huge.c_str());
    // This variant neither formats nor adds a newline: "%s" stays as it is.
    MOX_OutputDebugString("plain %s text");
    MOX_OutputDebugNull("silent %d", 1);  // the variant that writes nothing
    const std::vector<std::string> lines = m_capture.Lines();
    // Six calls, five lines: the Null variant leaves no trace.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "value=42 text=ok\n");
    EXPECT_EQ(lines[1], fits + "\n");
    EXPECT_EQ(lines[2], "MOX_OutputDebug error,input parameter is too long!!!");
    EXPECT_EQ(lines[3], "MOX_OutputDebug error,input parameter is too long!!!");
    EXPECT_EQ(lines[4], "plain %s text");

    // Taking the hook away ends the capture, so the line after it must not raise the count.
    MOX_SetDebugHook(nullptr, nullptr);
    MOX_OutputDebug("after");
    EXPECT_EQ(m_capture.Lines().size(), 5u);
}

TEST_F(MoxDebugTest, AFailingRandomSourceFailsItsCallersAndTheHostGoesOn) {
    // The switch stays on until it is set back to 0. The checks in between are EXPECTs, which go
    // on after a failure, so the reset is always reached and later tests get working random
    // numbers.
    MOX_TestSetRandFailure(1);
    uint8_t bytes[16] = {};
    EXPECT_EQ(MOX_RandBytes(bytes, sizeof(bytes)), MOX_ERROR);
    EXPECT_EQ(MOX_Rand(), MOX_RAND_FAILED);
    EXPECT_EQ(MOX_UuidCreate(bytes), MOX_ERROR);
    MOX_TestSetRandFailure(0);
    // Three calls failed but only one line is written, and it names MOX_Rand. The other two report
    // only through their result.
    EXPECT_EQ(m_capture.Lines(), std::vector<std::string>{"MOX_Rand: the kernel's random source failed\n"});
    EXPECT_EQ(MOX_RandBytes(bytes, sizeof(bytes)), MOX_OK);
    EXPECT_EQ(MOX_UuidCreate(bytes), MOX_OK);
}

// Thread entry point. The pointer leads to the caller's int, which has to stay alive until the
// thread has read it.
uint32_t log_lines(void* p) {
    const int id = *static_cast<int*>(p);
    for (int i = 0; i < 200; ++i)
        MOX_OutputDebug("thread %d line %d end", id, i);
    return 0;
}

TEST_F(MoxDebugTest, LinesFromManyThreadsStayWhole) {
    // Each thread gets its own element. A pointer to the loop counter would change under the
    // threads.
    int ids[4] = {0, 1, 2, 3};
    MOX_HANDLE th[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(MOX_Thread_Create(&th[i], log_lines, &ids[i], 0, 0), MOX_OK);
    // All writers have to be finished before the lines are taken, or the count of 4 * 200 = 800
    // would depend on timing.
    for (MOX_HANDLE h : th)
        ASSERT_EQ(MOX_Thread_Wait(h), MOX_OK);
    const std::vector<std::string> lines = m_capture.Lines();
    ASSERT_EQ(lines.size(), 800u);
    for (const std::string& l : lines) {
        int id = -1, n = -1;
        char tail[8] = {0};
        // Three conversions mean that both numbers and the closing word were found in place. A
        // line broken up by another thread would not parse this way.
        ASSERT_EQ(std::sscanf(l.c_str(), "thread %d line %d %3s", &id, &n, tail), 3) << l;
        EXPECT_STREQ(tail, "end");
        EXPECT_EQ(l.back(), '\n');
    }
}

TEST(MoxTime, CalendarConversions) {
    // The year is written in full, while month and day of year count from 0. So {2024, 2, 1, 60}
    // is 1 March 2024: 31 + 29 days lie before it, against 59 in 2023. The year 2000 is a leap
    // year too, which gives its last day the number 365.
    struct Case {
        int32_t year, mon, mday;
        int32_t yday;
    } cases[] = {{2024, 2, 1, 60}, {2023, 2, 1, 59}, {2000, 11, 31, 365}, {2000, 1, 29, 59}, {1970, 0, 1, 0}};
    for (const Case& c : cases) {
        MOX_TIME_T t;
        // The day of the year stays 0 in the input, so the value checked after the round trip is
        // worked out from the date.
        std::memset(&t, 0, sizeof(t));
        t.year = c.year - 1900;
        t.mon = c.mon;
        t.mday = c.mday;
        t.hour = 13;
        t.min = 14;
        t.sec = 15;
        t.usec = 123456;
        int64_t us = 0;
        ASSERT_EQ(MOX_BrokenToTime(&t, &us), MOX_OK);
        MOX_TIME_T back;
        ASSERT_EQ(MOX_TimeToBrokenUtc(us, &back), MOX_OK);
        EXPECT_EQ(back.yday, c.yday) << c.year;
        EXPECT_EQ(back.year, t.year);
        EXPECT_EQ(back.mon, t.mon);
        EXPECT_EQ(back.mday, t.mday);
        EXPECT_EQ(back.hour, 13);
        EXPECT_EQ(back.sec, 15);
        EXPECT_EQ(back.usec, 123456);
        EXPECT_EQ(back.gmtoff, 0);
    }
    MOX_TIME_T t1900;  // 1900-03-01: 1900 has no 29 February
    // A time before 1970 can be broken down, although the opposite conversion below refuses such
    // dates. Day 59 is 31 + 28; were 1900 taken for a leap year, this would come out as 29
    // February.
    ASSERT_EQ(MOX_TimeToBrokenUtc(-2203891200LL * 1000000, &t1900), MOX_OK);
    EXPECT_EQ(t1900.year, 0);
    EXPECT_EQ(t1900.mon, 2);
    EXPECT_EQ(t1900.mday, 1);
    EXPECT_EQ(t1900.yday, 59);

    MOX_TIME_T epoch;
    std::memset(&epoch, 0, sizeof(epoch));
    epoch.year = 70;
    epoch.mday = 1;
    int64_t us = -5;
    EXPECT_EQ(MOX_BrokenToTime(&epoch, &us), MOX_OK);
    EXPECT_EQ(us, 0);
    // One second before 1970. The result would be negative, and it is refused.
    MOX_TIME_T before = epoch;
    before.year = 69;
    before.mon = 11;
    before.mday = 31;
    before.hour = 23;
    before.min = 59;
    before.sec = 59;
    EXPECT_EQ(MOX_BrokenToTime(&before, &us), MOX_ERROR);
    // Month 12 is outside 0 to 11. Carried over, it would turn this date into 31 January 1970,
    // which is a valid time, so the refusal shows that months aren't carried.
    before.mon = 12;
    EXPECT_EQ(MOX_BrokenToTime(&before, &us), MOX_ERROR);
    MOX_TIME_T far = epoch;  // beyond what 64 bits of microseconds hold: refused, not wrapped
    far.year = INT32_MAX;
    // The marker has to survive: a refused conversion leaves the output as it was.
    us = -5;
    EXPECT_EQ(MOX_BrokenToTime(&far, &us), MOX_ERROR);
    EXPECT_EQ(us, -5);
    // File times count 100-nanosecond steps from 1601, and this is the distance from there to
    // 1970.
    EXPECT_EQ(MOX_UsToFileTime(0), 116444736000000000ull);
    EXPECT_EQ(MOX_FileTimeToUs(116444736000000000ull), 0);
}

TEST(MoxTime, TextsAndValues) {
    MOX_TIME_T local0;
    ASSERT_EQ(MOX_TimeToBrokenLocal(0, &local0), MOX_OK);
    char ct[25];
    ASSERT_EQ(MOX_FormatCTime(ct, 0), MOX_OK);
    EXPECT_EQ(std::strlen(ct), 24u);
    // The text is in local time, so the exact words hold only where the zone stood at offset 0 in
    // 1970. Elsewhere only the length is checked.
    if (local0.gmtoff == 0) {
        EXPECT_STREQ(ct, "Thu Jan 01 00:00:00 1970");
    }

    MOX_TIME_T t;
    std::memset(&t, 0, sizeof(t));
    t.year = 124;
    t.mon = 6;
    t.mday = 5;
    t.hour = 15;
    t.min = 4;
    t.sec = 9;
    t.wday = 5;
    char a[64], b[64];
    uint32_t la = 0, lb = 0;
    ASSERT_EQ(MOX_StrFmtTime(a, &la, sizeof(a), "%D %T", &t), MOX_OK);
    ASSERT_EQ(MOX_StrFmtTime(b, &lb, sizeof(b), "%m/%d/%y %H:%M:%S", &t), MOX_OK);
    EXPECT_STREQ(a, "07/05/24 15:04:09");
    EXPECT_STREQ(a, b);
    EXPECT_EQ(la, lb);
    // %e pads the day with a space, %r uses the 12-hour clock, so 15 becomes 03 PM, and %% gives a
    // plain percent sign, leaving the T after it as text.
    ASSERT_EQ(MOX_StrFmtTime(a, &la, sizeof(a), "%C|%e|%R|%r|%%T", &t), MOX_OK);
    EXPECT_STREQ(a, "20| 5|15:04|03:04:09 PM|%T");
    // The text needs 17 characters and a zero. With only 5 bytes the call still returns MOX_OK and
    // reports length 0, so a caller has to check the length as well.
    ASSERT_EQ(MOX_StrFmtTime(a, &la, 5, "%D %T", &t), MOX_OK);
    EXPECT_EQ(la, 0u);

    MOX_TIMEVAL_T tv{3, 1500};
    // 3 s and 1500 microseconds are 3001.5 ms, which rounds up to 3002.
    EXPECT_EQ(MOX_TimevalToMs(&tv), 3002);
    EXPECT_EQ(MOX_TimevalToUs(&tv), 3001500);
    tv.sec = -1;
    // A negative time gives -1 as a whole, not a converted value.
    EXPECT_EQ(MOX_TimevalToMs(&tv), -1);
    EXPECT_EQ(MOX_MsToTimeval(-1, &tv), MOX_ERROR);
    ASSERT_EQ(MOX_MsToTimeval(2500, &tv), MOX_OK);
    EXPECT_EQ(tv.sec, 2);
    EXPECT_EQ(tv.usec, 500000);
    // Conversions to a coarser unit round to the nearest: 1.5 s gives 2, while 1.499 ms gives 1.
    EXPECT_EQ(MOX_UsToSec(1500000), 2);
    EXPECT_EQ(MOX_UsToMs(1499), 1);
    ASSERT_EQ(MOX_GetTimeOfDay(&tv), MOX_OK);
    EXPECT_GT(tv.sec, 1600000000);
    // The clock value is given in whole milliseconds, so the microsecond part is a multiple of
    // 1000.
    EXPECT_EQ(tv.usec % 1000, 0);

    mox::mox_time day(86400 * 2);
    mox::mox_time later(day);
    // Two days minus five stops at 0 instead of going negative.
    later -= 86400 * 5;  // never below 0
    EXPECT_EQ(later.seconds(), 0);
    later = day;
    later += 60;
    EXPECT_EQ(later.seconds(), 86400 * 2 + 60);
    mox::mox_time_tick a1(100), a2(40);
    a1 -= a2;
    EXPECT_EQ(a1.value(), 60);
    EXPECT_TRUE(a2 < a1);
}

TEST(MoxDso, LoadsTheGivenPathOnly) {
    const std::string path = MOX_TEST_DSO_PATH;
    MOX_HANDLE h = MOX_LoadDSo(path.c_str());
    ASSERT_NE(h, nullptr);
    auto answer = reinterpret_cast<int (*)(int)>(MOX_GetDSoSymbol(h, "mox_test_dso_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(20), 41);
    EXPECT_EQ(MOX_GetDSoSymbol(h, "mox_test_dso_missing"), nullptr);

    // The same path with backslashes has to lead to the same file, so separators are evened out
    // before loading.
    std::string back = path;
    for (char& c : back)
        if (c == '/') c = '\\';
    MOX_HANDLE h2 = MOX_LoadDSo(back.c_str());
    ASSERT_EQ(h2, h);  // the same file: loaded once
    auto loads = reinterpret_cast<int* (*)()>(MOX_GetDSoSymbol(h2, "mox_test_dso_loads"));
    ASSERT_NE(loads, nullptr);
    // The library's own counter stays at 1, so the second load only took another reference.
    EXPECT_EQ(*loads(), 1);
    // Two loads need two unloads. One left out would keep the file loaded and break the test that
    // starts by requiring it isn't.
    EXPECT_EQ(MOX_UnloadDSo(h2), MOX_OK);
    EXPECT_EQ(MOX_UnloadDSo(h), MOX_OK);

    // A full path is the only file tried; a bare name goes to the system loader.
    EXPECT_EQ(MOX_LoadDSo("/nonexistent/folder/" MOX_TEST_SYSTEM_DSO), nullptr);
    MOX_HANDLE z = MOX_LoadDSo(MOX_TEST_SYSTEM_DSO);
    ASSERT_NE(z, nullptr);
    EXPECT_NE(MOX_GetDSoSymbol(z, MOX_TEST_SYSTEM_SYMBOL), nullptr);
    EXPECT_EQ(MOX_UnloadDSo(z), MOX_OK);
    // 1 + 298 + 3 makes 302 characters, too long to be accepted whether or not such a file exists.
    std::string longPath = "/" + std::string(298, 'x') + ".so";
    EXPECT_EQ(MOX_LoadDSo(longPath.c_str()), nullptr);
    std::string padded = path;  // a real file behind a 260-character path is still refused
    while (padded.size() < 260)
        padded.insert(0, "/");
    EXPECT_EQ(MOX_LoadDSo(padded.c_str()), nullptr);
    EXPECT_EQ(MOX_LoadDSo(nullptr), nullptr);
    EXPECT_EQ(MOX_LoadDSo((path + ".missing").c_str()), nullptr);
    EXPECT_EQ(MOX_UnloadDSo(nullptr), MOX_ERROR);
}

}  // namespace

namespace {

// The stderr sink reads GAFREN_DEBUG once, so each case runs in a fresh process.
TEST(MoxDebugDeathTest, StderrCarriesLinesOnlyWhenEnabled) {
    // In this style the child starts the program anew instead of continuing a copy of this
    // process, so it can't inherit a setting that was already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testenv::SetEnv("GAFREN_DEBUG", "1");
            MOX_OutputDebug("hello %d", 5);
            MOX_OutputDebug("%s", std::string(6000, 'x').c_str());
            MOX_OutputDebugString(std::string(6000, 'y').c_str());  // a plain text is never cut
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^hello 5\nMOX_OutputDebug error,input parameter is too long!!!\n" + std::string(6000, 'y') + "\n$");
    // The statement runs in the child, so unsetting the variable leaves this process alone. The
    // pattern demands that stderr stays empty.
    EXPECT_EXIT(
        {
            testenv::UnsetEnv("GAFREN_DEBUG");
            MOX_OutputDebug("hidden %d", 6);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

using rtplatform::IsLoaded;

TEST(MoxDso, TheLibraryClassKeepsItsPathAndUnloadsWhenItDies) {
    const std::string path = MOX_TEST_DSO_PATH;
    // The checks below say something about the class only if nobody else holds the library yet.
    ASSERT_FALSE(IsLoaded(path));
    std::string back = path;
    for (char& c : back)
        if (c == '/') c = '\\';
    {
        mox::CMoxLibrary lib(back.c_str());
        // The path is stored with forward slashes, whichever kind was passed in.
        EXPECT_EQ(std::string(lib.Path()), path);
        EXPECT_EQ(lib.Handle(), nullptr);  // nothing loaded until asked
        EXPECT_FALSE(IsLoaded(path));
        ASSERT_EQ(lib.Load(), MOX_OK);
        auto answer = reinterpret_cast<int (*)(int)>(lib.Symbol("mox_test_dso_answer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(1), 3);
        EXPECT_TRUE(IsLoaded(path));
    }
    // Leaving the scope ran the destructor, and that alone has to release the library.
    EXPECT_FALSE(IsLoaded(path));
    {
        mox::CMoxLibrary owner(MOX_LoadDSo(path.c_str()));  // takes the handle over
        EXPECT_NE(owner.Handle(), nullptr);
        EXPECT_TRUE(IsLoaded(path));
        EXPECT_EQ(owner.Unload(), MOX_OK);
        // The first unload gave the handle up, so there is nothing left to release and the second
        // one reports an error.
        EXPECT_EQ(owner.Unload(), MOX_ERROR);
        EXPECT_FALSE(IsLoaded(path));
    }
    mox::CMoxLibrary none;
    EXPECT_EQ(none.Load(), MOX_ERROR);
    EXPECT_EQ(none.Symbol("mox_test_dso_answer"), nullptr);
    const std::string longPath = "/" + std::string(300, 'x') + ".so";
    mox::CMoxLibrary tooLong(longPath.c_str());
    // A cut path could name a different file, so an overlong one is stored as empty and the load
    // fails.
    EXPECT_STREQ(tooLong.Path(), "");  // refused, never cut
    EXPECT_EQ(tooLong.Load(), MOX_ERROR);
    mox::CMoxLibrary missing((path + ".missing").c_str());
    EXPECT_EQ(missing.Load(), MOX_ERROR);
}

TEST(MoxDso, ModuleFolderNamesTheFolderOfTheLoadedFile) {
    const std::string path = MOX_TEST_DSO_PATH;
    // The expected folder keeps its trailing slash, as the call returns it.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    MOX_HANDLE h = MOX_LoadDSo(path.c_str());
    ASSERT_NE(h, nullptr);
    // An address inside the library, here that of a function, tells the call which module is
    // meant.
    void* sym = MOX_GetDSoSymbol(h, "mox_test_dso_answer");
    char buf[MOX_PATH_MAX];
    ASSERT_EQ(MOX_GetModuleFolder(sym, buf, sizeof(buf)), MOX_OK);
    EXPECT_EQ(std::string(buf), folder);
    // A buffer one byte short is refused, never filled with a cut folder.
    std::string small(folder.size(), '#');
    // The folder's characters alone fill this buffer, leaving no byte for the ending zero.
    EXPECT_EQ(MOX_GetModuleFolder(sym, &small[0], static_cast<uint32_t>(folder.size())), MOX_ERROR);
    EXPECT_EQ(MOX_GetModuleFolder(nullptr, buf, sizeof(buf)), MOX_ERROR);
    EXPECT_EQ(MOX_UnloadDSo(h), MOX_OK);
}

}  // namespace
