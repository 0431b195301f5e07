/*
 * Checks mox::CAlarmClock by queueing alarms whose static routines receive a helper object through
 * the void* argument and write down what happened there. The test body then polls that helper with
 * WaitUntil and checks order, timing and counts. Routines run while the test thread goes on, so
 * the helpers share their state through a mutex or atomics. A helper must stay alive until the
 * clock has run its alarms or has stopped, which is why the tests wait for the expected runs
 * before they return.
 */
#include <atomic>
#include <mutex>
#include <vector>

#include "tests/runtime_families/FamilyTestUtil.h"

using gftest::WaitUntil;

namespace {

struct SRecorder {
    std::mutex m_lock;
    std::vector<std::pair<uint32_t, uint64_t>> m_runs;  // id, tick
    // Taken when the recorder is built, before an alarm is added, so a measured wait includes the
    // time spent adding and should not come out shorter than the delay.
    uint64_t m_nStart = MOX_GetTickMs();
    // Takes m_lock, which is not recursive, so it must not be called by a thread that already
    // holds the lock. The tests lock m_lock themselves only after their last Count().
    size_t Count() {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_runs.size();
    }
    static void Routine(uint32_t id, void* self) {
        SRecorder* r = static_cast<SRecorder*>(self);
        std::lock_guard<std::mutex> lk(r->m_lock);
        r->m_runs.emplace_back(id, MOX_GetTickMs());
    }
};

TEST(AlarmClock, RunsAlarmsInDueOrderOnTime) {
    mox::CAlarmClock clock;
    ASSERT_TRUE(clock.Start());
    SRecorder rec;
    // The alarms are added as 300, 100, 200, so a clock that ran them in insertion order would
    // fail. Each id equals its delay in milliseconds, which lets one expected array serve both the
    // order check and the timing check.
    ASSERT_TRUE(clock.Add(300, &SRecorder::Routine, &rec, 300));
    ASSERT_TRUE(clock.Add(100, &SRecorder::Routine, &rec, 100));
    ASSERT_TRUE(clock.Add(200, &SRecorder::Routine, &rec, 200));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 3; }));
    std::lock_guard<std::mutex> lk(rec.m_lock);
    const uint32_t expected[] = {100, 200, 300};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i], rec.m_runs[i].first);
        EXPECT_PRED_FORMAT2(gftest::WaitedAbout, rec.m_runs[i].second - rec.m_nStart, expected[i]);
    }
}

TEST(AlarmClock, EqualDueTimesKeepTheirOrderAndNegativeDelayIsNow) {
    mox::CAlarmClock clock;
    ASSERT_TRUE(clock.Start());
    SRecorder rec;
    for (uint32_t id = 1; id <= 5; ++id)
        ASSERT_TRUE(clock.Add(id, &SRecorder::Routine, &rec, id == 5 ? -100 : 50));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 5; }));
    std::lock_guard<std::mutex> lk(rec.m_lock);
    // Alarm 5 is added last but with a delay of -100, so it is due at once and overtakes the four
    // that wait 50 ms. Those four must come out in the order they were added.
    const uint32_t expected[] = {5, 1, 2, 3, 4};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(expected[i], rec.m_runs[i].first);
}

TEST(AlarmClock, DuplicateIdIsRefusedAndRemoveDropsIt) {
    mox::CAlarmClock clock;
    ASSERT_TRUE(clock.Start());
    SRecorder rec;
    SRecorder other;
    ASSERT_TRUE(clock.Add(7, &SRecorder::Routine, &rec, 100));
    // The refused alarm has another recorder and a shorter delay. Had it replaced the first one,
    // it would show up in other after about 10 ms.
    EXPECT_FALSE(clock.Add(7, &SRecorder::Routine, &other, 10));
    ASSERT_TRUE(clock.Add(8, &SRecorder::Routine, &rec, 150));
    EXPECT_EQ(1, clock.Remove(8));
    EXPECT_EQ(0, clock.Remove(8));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 1; }));
    // Alarm 7 ran at about 100 ms, so watching for another 200 ms goes well past the 150 ms at
    // which the removed alarm 8 would have run.
    EXPECT_TRUE(gftest::StaysFalse([&] { return rec.Count() > 1 || other.Count() > 0; }, 200));
    // The 2 ms allowance absorbs tick rounding: a measured wait of 98 ms still passes, while the
    // 10 ms of the refused duplicate would give 12 and fail.
    EXPECT_GE(rec.m_runs[0].second - rec.m_nStart + 2, 100u) << "the queued alarm kept its own time";
}

TEST(AlarmClock, StopJoinsAndDropsAlarmsNotYetDue) {
    // Declared outside the inner scope so that it outlives the clock, which still has its thread
    // running when the scope ends.
    SRecorder rec;
    {
        mox::CAlarmClock clock;
        ASSERT_TRUE(clock.Start());
        ASSERT_TRUE(clock.Add(1, &SRecorder::Routine, &rec, 0));
        ASSERT_TRUE(clock.Add(2, &SRecorder::Routine, &rec, 10000));
        ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 1; }));
        EXPECT_EQ(MOX_OK, clock.Stop());
        EXPECT_EQ(0u, clock.Count());
        // A stopped clock starts again and runs new alarms.
        ASSERT_TRUE(clock.Start());
        ASSERT_TRUE(clock.Add(3, &SRecorder::Routine, &rec, 0));
        ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 2; }));
    }
    std::lock_guard<std::mutex> lk(rec.m_lock);
    // The second run is alarm 3, so alarm 2 with its 10 second delay was not carried over into the
    // restarted clock.
    EXPECT_EQ(3u, rec.m_runs[1].first);
}

struct SSlow {
    std::atomic<bool> m_bInside{false};
    std::atomic<bool> m_bFinished{false};
    static void Routine(uint32_t, void* self) {
        SSlow* s = static_cast<SSlow*>(self);
        s->m_bInside = true;
        // The sleep between the two flags leaves a window in which Stop() is called while the
        // routine is still inside. A Stop() that did not wait would return with m_bFinished still
        // false.
        MOX_Sleep(30);
        s->m_bFinished = true;
    }
};

TEST(AlarmClock, StopWhileARoutineRunsWaitsForIt) {
    for (int round = 0; round < 5; ++round) {
        SSlow slow;
        mox::CAlarmClock clock;
        ASSERT_TRUE(clock.Start());
        ASSERT_TRUE(clock.Add(1, &SSlow::Routine, &slow, 0));
        ASSERT_TRUE(WaitUntil([&] { return slow.m_bInside.load(); }));
        EXPECT_EQ(MOX_OK, clock.Stop());
        EXPECT_TRUE(slow.m_bFinished.load());
    }
}

struct SSelfStop {
    mox::CAlarmClock* m_pClock;
    // Starts at 1 so that a result that was never stored does not pass for the expected MOX_ERROR.
    std::atomic<int> m_iResult{1};
    std::atomic<int> m_iRuns{0};
    static void Routine(uint32_t id, void* self) {
        SSelfStop* s = static_cast<SSelfStop*>(self);
        if (id == 1) {
            s->m_iResult = s->m_pClock->Stop();
            // A routine may queue further alarms.
            s->m_pClock->Add(2, &SSelfStop::Routine, s, 0);
        }
        // Counted as the routine's last access to the object. Once the test sees two runs, the
        // result of Stop() is stored and no routine uses the object again.
        ++s->m_iRuns;
    }
};

TEST(AlarmClock, RoutineCannotStopItsOwnClockButCanAddAlarms) {
    mox::CAlarmClock clock;
    ASSERT_TRUE(clock.Start());
    SSelfStop s;
    s.m_pClock = &clock;
    ASSERT_TRUE(clock.Add(1, &SSelfStop::Routine, &s, 0));
    // The second run is alarm 2, queued from inside alarm 1 after the refused Stop(). Its running
    // shows that the refusal left the clock working.
    ASSERT_TRUE(WaitUntil([&] { return s.m_iRuns.load() == 2; }));
    EXPECT_EQ(MOX_ERROR, s.m_iResult.load());
}

TEST(AlarmClock, ManyThreadsAddAndRemoveWhileItRuns) {
    mox::CAlarmClock clock;
    ASSERT_TRUE(clock.Start());
    SRecorder rec;
    std::atomic<int> added{0};
    std::atomic<int> removed{0};
    {
        std::vector<std::unique_ptr<famtest::CTestThread>> threads;
        for (uint32_t t = 0; t < 4; ++t) {
            threads.push_back(std::make_unique<famtest::CTestThread>([&, t] {
                for (uint32_t i = 0; i < 500; ++i) {
                    // Ids never collide between threads: each thread uses 500 ids from its own
                    // block of 1000, for example 2000 to 2499 for t = 2.
                    const uint32_t id = t * 1000 + i;
                    if (clock.Add(id, &SRecorder::Routine, &rec, static_cast<int64_t>(i % 20))) ++added;
                    if (i % 3 == 0) removed += clock.Remove(id);
                }
            }));
        }
    }
    // Each of the 4 * 500 alarms must end exactly one way, run or removed. Remove() races with the
    // clock and adds 0 when the alarm has already run, so the two counts sum to 2000 however the
    // races fall.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() + static_cast<size_t>(removed.load()) == 2000u; }));
    EXPECT_EQ(2000, added.load());
}

}  // namespace
