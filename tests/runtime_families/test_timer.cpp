/*
 * Checks the periodic timers set by MOX_SetTimer and ended by MOX_KillTimer: when their calls
 * come, how they stop and how their ids are handed out. Callbacks run beside the test thread and
 * report through STicks or SSelfKill, whose address is passed as the user value. Those objects are
 * on the test's stack, so each timer has to be killed before its test returns, and the tests rely
 * on the kill waiting for a callback in progress. The table tests also need that no other timer is
 * left, since they fill every slot or expect id 0.
 */
#include <atomic>
#include <mutex>
#include <vector>

#include "tests/runtime_families/FamilyTestUtil.h"

using gftest::WaitUntil;

namespace {

struct STicks {
    // Guards m_ticks, which the callback extends while the test may want to read it.
    std::mutex m_lock;
    std::vector<uint64_t> m_ticks;
    std::atomic<int> m_iCount{0};
    // Non-zero makes each call last this long, so a kill is likely to meet a callback that is
    // still running.
    uint32_t m_nBusyMs = 0;
    static void Callback(uint32_t, void* self) {
        STicks* t = static_cast<STicks*>(self);
        {
            std::lock_guard<std::mutex> lk(t->m_lock);
            t->m_ticks.push_back(MOX_GetTickMs());
        }
        if (t->m_nBusyMs) MOX_Sleep(t->m_nBusyMs);
        // Counted last, after the tick is stored and the sleep is over, so a count of 4 means at
        // least four entries in m_ticks.
        ++t->m_iCount;
    }
};

TEST(Timer, FirstCallAtOnceThenEveryPeriod) {
    STicks t;
    // Starts outside the valid range, so the check below shows that the call really stored an id.
    uint32_t id = MOX_TIMER_MAX;
    const uint64_t start = MOX_GetTickMs();
    ASSERT_EQ(MOX_OK, MOX_SetTimer(&STicks::Callback, &t, 100, &id, 0));
    EXPECT_LT(id, static_cast<uint32_t>(MOX_TIMER_MAX));
    ASSERT_TRUE(WaitUntil([&] { return t.m_iCount.load() >= 4; }));
    // Killed before the lock is taken: the callback needs the same lock, and a kill that waits for
    // it while the test holds the lock could not finish.
    EXPECT_EQ(MOX_OK, MOX_KillTimer(id));
    std::lock_guard<std::mutex> lk(t.m_lock);
    EXPECT_PRED_FORMAT1(gftest::Promptly, t.m_ticks[0] - start);
    // Calls keep to the schedule set + 1 ms + i periods: never early, however
    // late the one before ran (so two calls can lie closer than a period).
    for (size_t i = 1; i < 4; ++i) {
        const uint64_t at = t.m_ticks[i] - start;
        // For i = 2 the call is due at 201 ms after the start. The rounding allowance covers the
        // tick clock's granularity, and the upper bound is 200 plus the slack.
        EXPECT_GE(at + gftest::TICK_ROUNDING_MS, 1 + 100u * i) << i;
        EXPECT_LE(at, 100u * i + gftest::LATE_SLACK_MS) << i;
    }
}

// With a period far beyond any lateness, only a call at once can be seen
// within the wait.
TEST(Timer, FirstCallDoesNotWaitForAPeriod) {
    STicks t;
    uint32_t id = MOX_TIMER_MAX;
    ASSERT_EQ(MOX_OK, MOX_SetTimer(&STicks::Callback, &t, 10 * gftest::WAIT_DEFAULT_MS, &id, 0));
    EXPECT_TRUE(WaitUntil([&] { return t.m_iCount.load() == 1; }));
    EXPECT_EQ(MOX_OK, MOX_KillTimer(id));
}

TEST(Timer, NoCallbackAfterKillReturns) {
    STicks t;
    // Three times the period of 5, so the callback is busy most of the time when the kill arrives.
    t.m_nBusyMs = 15;
    for (int round = 0; round < 10; ++round) {
        uint32_t id = 0;
        ASSERT_EQ(MOX_OK, MOX_SetTimer(&STicks::Callback, &t, 5, &id, 1));
        ASSERT_TRUE(WaitUntil([&] { return t.m_iCount.load() > 0; }));
        ASSERT_EQ(MOX_OK, MOX_KillTimer(id));
        const int after = t.m_iCount.load();
        // Watches for 30 ms, longer than one 15 ms callback, so a call still running when the kill
        // returned would show up as a changed count.
        EXPECT_TRUE(gftest::StaysFalse([&] { return t.m_iCount.load() != after; }, 30));
        EXPECT_EQ(MOX_ERROR, MOX_KillTimer(id)) << "a second kill finds nothing";
        // Makes the next round wait for a call of its own timer rather than pass on the old count.
        t.m_iCount = 0;
    }
}

struct SSelfKill {
    uint32_t m_nId = 0;
    std::atomic<int> m_iResult{1};
    std::atomic<bool> m_bSet{false};
    static void Callback(uint32_t id, void* self) {
        SSelfKill* s = static_cast<SSelfKill*>(self);
        // A call can come before MOX_SetTimer has returned to the test. Those early calls do
        // nothing, and a later period makes the attempt.
        if (!s->m_bSet.load()) return;
        int expected = 1;
        const int rc = MOX_KillTimer(id);
        // Stores only while the result is still 1, so the first attempt is kept and later calls
        // cannot overwrite it.
        s->m_iResult.compare_exchange_strong(expected, rc);
    }
};

TEST(Timer, CallbackCannotKillItsOwnTimer) {
    SSelfKill s;
    ASSERT_EQ(MOX_OK, MOX_SetTimer(&SSelfKill::Callback, &s, 5, &s.m_nId, 0));
    s.m_bSet = true;
    ASSERT_TRUE(WaitUntil([&] { return s.m_iResult.load() != 1; }));
    EXPECT_EQ(MOX_ERROR, s.m_iResult.load());
    // The refused kill must leave the timer in place, so this one from the test thread still finds
    // it.
    EXPECT_EQ(MOX_OK, MOX_KillTimer(s.m_nId));
}

TEST(Timer, BadArgumentsAreRefused) {
    uint32_t id = 0;
    STicks t;
    EXPECT_EQ(MOX_ERROR, MOX_SetTimer(nullptr, &t, 10, &id, 0));
    EXPECT_EQ(MOX_ERROR, MOX_SetTimer(&STicks::Callback, &t, 10, nullptr, 0));
    // A period of zero is refused; the other arguments are valid, so nothing else can cause it.
    EXPECT_EQ(MOX_ERROR, MOX_SetTimer(&STicks::Callback, &t, 0, &id, 0));
    EXPECT_EQ(MOX_ERROR, MOX_KillTimer(MOX_TIMER_MAX));
    EXPECT_EQ(MOX_ERROR, MOX_KillTimer(999));
}

TEST(Timer, TableHoldsAThousandAndReusesAFreedId) {
    STicks t;
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < MOX_TIMER_MAX; ++i) {
        uint32_t id = 0;
        // The long period leaves room for only the immediate first call of each timer, so the
        // callbacks do not load the test while the table fills.
        ASSERT_EQ(MOX_OK, MOX_SetTimer(&STicks::Callback, &t, 3600000, &id, 0)) << i;
        ids.push_back(id);
    }
    uint32_t extra = 0;
    EXPECT_EQ(MOX_ERROR, MOX_SetTimer(&STicks::Callback, &t, 3600000, &extra, 0));
    ASSERT_EQ(MOX_OK, MOX_KillTimer(ids[417]));
    uint32_t again = 0;
    ASSERT_EQ(MOX_OK, MOX_SetTimer(&STicks::Callback, &t, 3600000, &again, 0));
    // Every other slot is taken, so the freed id is the only one that can be given out.
    EXPECT_EQ(ids[417], again);
    ids[417] = again;
    for (uint32_t id : ids)
        EXPECT_EQ(MOX_OK, MOX_KillTimer(id));
}

TEST(Timer, ConcurrentSetsAndKillsKeepTheTableConsistent) {
    STicks t;
    {
        // The inner block ends the threads before the table is checked, so no set or kill is still
        // under way by then.
        std::vector<std::unique_ptr<famtest::CTestThread>> threads;
        for (int n = 0; n < 4; ++n) {
            threads.push_back(std::make_unique<famtest::CTestThread>([&] {
                for (int i = 0; i < 50; ++i) {
                    uint32_t id = 0;
                    if (MOX_SetTimer(&STicks::Callback, &t, 2, &id, i % 2) != MOX_OK) {
                        ADD_FAILURE();
                        // On failure id is still 0, and going on to kill it could hit a timer of
                        // another thread.
                        return;
                    }
                    EXPECT_EQ(MOX_OK, MOX_KillTimer(id));
                }
            }));
        }
    }
    uint32_t id = MOX_TIMER_MAX;
    ASSERT_EQ(MOX_OK, MOX_SetTimer(&STicks::Callback, &t, 1000, &id, 0));
    EXPECT_EQ(0u, id) << "every slot was freed";
    EXPECT_EQ(MOX_OK, MOX_KillTimer(id));
}

}  // namespace
