// Bounds for measured times that hold on a loaded machine and under the
// sanitizers: a wait is never early (beyond the tick's rounding) and may be
// late by up to LATE_SLACK_MS. Upper bounds only catch gross faults, so a
// test whose fault would be "waited for the time-out" makes that time-out
// far longer than the slack (LONG_TIMEOUT_MS).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace gftest {

enum : uint32_t {
    TICK_ROUNDING_MS = 2,     // two reads of the tick each round to the nearest millisecond
    LATE_SLACK_MS = 3000,     // a descheduled thread on a busy CI machine (15 test processes)
    LONG_TIMEOUT_MS = 30000,  // a time-out that a prompt answer must beat by far
};

// EXPECT_PRED_FORMAT2(gftest::WaitedAbout, elapsed, expected)
inline ::testing::AssertionResult WaitedAbout(const char* szElapsed, const char* szExpected, uint64_t uElapsedMs,
                                              uint64_t uExpectedMs) {
    if (uElapsedMs + TICK_ROUNDING_MS < uExpectedMs)
        return ::testing::AssertionFailure() << szElapsed << " = " << uElapsedMs << " ms: earlier than " << szExpected
                                             << " = " << uExpectedMs << " ms";
    if (uElapsedMs > uExpectedMs + LATE_SLACK_MS)
        return ::testing::AssertionFailure() << szElapsed << " = " << uElapsedMs << " ms: more than " << LATE_SLACK_MS
                                             << " ms later than " << szExpected << " = " << uExpectedMs << " ms";
    return ::testing::AssertionSuccess();
}

// EXPECT_PRED_FORMAT1(gftest::Promptly, elapsed): done without waiting.
inline ::testing::AssertionResult Promptly(const char* szElapsed, uint64_t uElapsedMs) {
    if (uElapsedMs > LATE_SLACK_MS)
        return ::testing::AssertionFailure()
               << szElapsed << " = " << uElapsedMs << " ms: not prompt (more than " << LATE_SLACK_MS << " ms)";
    return ::testing::AssertionSuccess();
}

}  // namespace gftest
