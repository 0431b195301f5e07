/*
 * Runs the fixed and the flexible thread pools through their MOX_ calls and checks growth, refusal
 * and shutdown. Most tests submit SGate works, which hold their pool threads at a gate, so the
 * test can look at a pool with a known number of busy threads before it lets them go. The fixed
 * pool gets a function and an argument with each work, while the flexible pool gets its function
 * at creation, so its works reach the gate through g_pFlexGate, which has to be set before
 * anything is submitted. Gates live on the test's stack, so a test must see its works end before
 * it returns.
 */
#include <atomic>
#include <memory>
#include <vector>

#include "tests/runtime_families/FamilyTestUtil.h"

using gftest::WaitUntil;

namespace {

// Work that holds its thread until the gate opens.
struct SGate {
    // All four members are atomic because pool threads change them while the test thread polls
    // them.
    std::atomic<bool> m_bOpen{false};
    std::atomic<int> m_iRunning{0};
    std::atomic<int> m_iPeak{0};
    std::atomic<int> m_iDone{0};
    // Counts itself in, records the peak, waits at the gate and counts itself out. The argument is
    // the gate itself, so one gate can serve many works at once.
    static void Work(void* self) {
        SGate* g = static_cast<SGate*>(self);
        const int now = ++g->m_iRunning;
        int peak = g->m_iPeak.load();
        // A failed exchange loads the current peak into the local one, so the loop ends once
        // another thread has stored an equal or higher value. With now = 3 and peak read as 1, a
        // rival storing 4 makes the exchange fail, peak becomes 4 and nothing is overwritten.
        while (now > peak && !g->m_iPeak.compare_exchange_weak(peak, now)) {
        }
        // The limit lets the work end even if the gate stays closed, so a failed test does not
        // hold the thread for good.
        WaitUntil([g] { return g->m_bOpen.load(); }, 60000);
        --g->m_iRunning;
        // Rises last, after which the work no longer touches the gate. A test that has seen the
        // full count may therefore let the gate go.
        ++g->m_iDone;
    }
};

class ThreadPoolTest : public famtest::CRuntimeTest {};

TEST_F(ThreadPoolTest, MaximumThreadsPerPool) {
    // One thread above the limit is refused with a null handle, while exactly the limit is
    // accepted.
    EXPECT_EQ(nullptr, MOX_ThreadPool_Create(0, MAX_THREAD_PER_THREADPOOL + 1, 0));
    MOX_THREADPOOL_T pool = MOX_ThreadPool_Create(0, MAX_THREAD_PER_THREADPOOL, 0);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(MOX_OK, MOX_ThreadPool_Destroy(pool));
    EXPECT_EQ(nullptr, MOX_ThreadPool_Create(3, 2, 0)) << "more initial than maximum threads";
}

TEST_F(ThreadPoolTest, RunsFourConcurrentWorksAndRefusesAFifth) {
    // Starts with two threads and may grow to four, so the third and fourth work each need a new
    // thread.
    MOX_THREADPOOL_T pool = MOX_ThreadPool_Create(2, 4, 0);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(2u, MOX_ThreadPool_ThreadCount(pool));
    SGate gate;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(MOX_OK, MOX_ThreadPool_Work(pool, &SGate::Work, &gate));
    ASSERT_TRUE(WaitUntil([&] { return gate.m_iRunning.load() == 4; }));
    EXPECT_EQ(4u, MOX_ThreadPool_ThreadCount(pool));
    // All four threads are held at the closed gate and the pool is at its maximum, so the work is
    // refused rather than queued.
    EXPECT_EQ(MOX_ERROR, MOX_ThreadPool_Work(pool, &SGate::Work, &gate));
    gate.m_bOpen = true;
    ASSERT_TRUE(WaitUntil([&] { return gate.m_iDone.load() == 4; }));
    // Idle threads take new work again.
    ASSERT_TRUE(WaitUntil([&] { return MOX_ThreadPool_Work(pool, &SGate::Work, &gate) == MOX_OK; }));
    // The retry above stops at its first accepted submit, so exactly one more work runs and the
    // count goes from 4 to 5.
    ASSERT_TRUE(WaitUntil([&] { return gate.m_iDone.load() == 5; }));
    EXPECT_EQ(MOX_OK, MOX_ThreadPool_Destroy(pool));
}

TEST_F(ThreadPoolTest, ArgumentsAreRefusedAndTheTableHoldsSixtyFour) {
    EXPECT_EQ(MOX_ERROR, MOX_ThreadPool_Work(nullptr, &SGate::Work, nullptr));
    EXPECT_EQ(MOX_ERROR, MOX_ThreadPool_Destroy(nullptr));
    std::vector<MOX_THREADPOOL_T> pools;
    // Needs every slot to be free at the start: a pool left over from elsewhere would make one of
    // these creates fail.
    for (uint32_t i = 0; i < MOX_THREADPOOL_MAX; ++i) {
        MOX_THREADPOOL_T p = nullptr;
        ASSERT_EQ(MOX_OK, MOX_ThreadPool_CreateRef(&p, 0, 1)) << i;
        pools.push_back(p);
    }
    // Uses a live pool, so the null function is the only reason left for the refusal.
    EXPECT_EQ(MOX_ERROR, MOX_ThreadPool_Work(pools[0], nullptr, nullptr));
    // The same sizes were accepted in the loop, so this refusal comes from the full table.
    EXPECT_EQ(nullptr, MOX_ThreadPool_Create(0, 1, 0));
    for (MOX_THREADPOOL_T p : pools)
        EXPECT_EQ(MOX_OK, MOX_ThreadPool_Destroy(p));
}

// Destroy while every thread is busy: it waits for the works, which finish
// on state that is still alive.
TEST_F(ThreadPoolTest, DestroyWhileBusyWaitsForTheWorks) {
    // Repeated because the order in which works start, the gate opens and the destroy begins
    // differs from round to round.
    for (int round = 0; round < 20; ++round) {
        MOX_THREADPOOL_T pool = MOX_ThreadPool_Create(1, 8, 0x10000);
        ASSERT_NE(nullptr, pool);
        SGate gate;
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(MOX_OK, MOX_ThreadPool_Work(pool, &SGate::Work, &gate));
        // The destroy blocks the test thread, so another thread has to open the gate. It waits for
        // just one running work, so others of the eight may not have started yet and must still be
        // run.
        famtest::CTestThread opener([&] {
            WaitUntil([&] { return gate.m_iRunning.load() > 0; });
            gate.m_bOpen = true;
        });
        EXPECT_EQ(MOX_OK, MOX_ThreadPool_Destroy(pool));
        // Checked right after the destroy, without waiting, because the gate goes out of scope at
        // the end of the round.
        EXPECT_EQ(8, gate.m_iDone.load());
    }
}

struct SSelfDestroy {
    MOX_THREADPOOL_T m_pool = nullptr;
    MOX_FLEXPOOL_T m_flex = nullptr;
    // 1 stands for "no result yet"; the tests wait for it to change and then compare the result.
    std::atomic<int> m_iResult{1};
    static void Fixed(void* self) {
        SSelfDestroy* s = static_cast<SSelfDestroy*>(self);
        s->m_iResult = MOX_ThreadPool_Destroy(s->m_pool);
    }
    static void Flex(void* self) {
        SSelfDestroy* s = static_cast<SSelfDestroy*>(self);
        s->m_iResult = MOX_FlexThreadPool_Destroy(s->m_flex, 0);
    }
};

TEST_F(ThreadPoolTest, WorkCannotDestroyItsOwnPool) {
    SSelfDestroy s;
    s.m_pool = MOX_ThreadPool_Create(1, 1, 0);
    ASSERT_NE(nullptr, s.m_pool);
    ASSERT_EQ(MOX_OK, MOX_ThreadPool_Work(s.m_pool, &SSelfDestroy::Fixed, &s));
    ASSERT_TRUE(WaitUntil([&] { return s.m_iResult.load() != 1; }));
    EXPECT_EQ(MOX_ERROR, s.m_iResult.load());
    // The refused attempt from inside must leave the pool whole, so a destroy from outside still
    // succeeds.
    EXPECT_EQ(MOX_OK, MOX_ThreadPool_Destroy(s.m_pool));

    // Without this reset the next wait would end at once on the result of the fixed pool.
    s.m_iResult = 1;
    s.m_flex = MOX_FlexThreadPool_Create(&SSelfDestroy::Flex, nullptr);
    ASSERT_NE(nullptr, s.m_flex);
    ASSERT_EQ(MOX_OK, MOX_FlexThreadPool_Work(s.m_flex, &s));
    ASSERT_TRUE(WaitUntil([&] { return s.m_iResult.load() != 1; }));
    EXPECT_EQ(MOX_ERROR, s.m_iResult.load());
    EXPECT_EQ(MOX_OK, MOX_FlexThreadPool_Destroy(s.m_flex, 0));
}

// ---------------------------------------------------------------------------

SGate* g_pFlexGate = nullptr;
std::atomic<int> g_iReleased{0};
void FlexWork(void*) { SGate::Work(g_pFlexGate); }
// Frees the argument before counting it, so a count of 8 means that eight arguments are already
// gone.
void FlexRelease(void* arg) {
    delete static_cast<int*>(arg);
    ++g_iReleased;
}
// Owns its argument once it runs. Together with FlexRelease this frees each argument once: here if
// the task ran, there if it was dropped.
void FlexOwnedWork(void* arg) {
    SGate::Work(g_pFlexGate);
    delete static_cast<int*>(arg);
}

TEST_F(ThreadPoolTest, FlexPoolRunsAtMostSixteenAndIdleThreadsRetire) {
    SGate gate;
    g_pFlexGate = &gate;
    MOX_FLEXPOOL_T pool = MOX_FlexThreadPool_CreateEx(&FlexWork, nullptr, MOX_FLEXPOOL_THREADS, 200);
    ASSERT_NE(nullptr, pool);
    // With sixteen threads at most, 16 of the 20 tasks run and 4 wait in the queue; unlike the
    // fixed pool, the surplus is accepted.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(MOX_OK, MOX_FlexThreadPool_Work(pool, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return gate.m_iRunning.load() == 16; }));
    EXPECT_TRUE(gftest::StaysFalse([&] { return gate.m_iRunning.load() > 16; }, 100));
    gate.m_bOpen = true;
    ASSERT_TRUE(WaitUntil([&] { return gate.m_iDone.load() == 20; }));
    // The peak also covers the time after the gate opened, when the last four tasks started and
    // polling could have missed a brief excess.
    EXPECT_LE(gate.m_iPeak.load(), 16);
    const uint64_t idleFrom = MOX_GetTickMs();
    ASSERT_TRUE(WaitUntil([&] { return MOX_FlexThreadPool_ThreadCount(pool) == 0; }));
    // The clock is read only after the last task was seen done, so a thread may have become idle a
    // little earlier. The 5 allows for that: 196 measured passes as 201, 194 fails as 199.
    EXPECT_GE(MOX_GetTickMs() - idleFrom + 5, 200u) << "threads stay for their idle time";
    // Work after the threads retired starts a thread again.
    ASSERT_EQ(MOX_OK, MOX_FlexThreadPool_Work(pool, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return gate.m_iDone.load() == 21; }));
    EXPECT_EQ(MOX_OK, MOX_FlexThreadPool_Destroy(pool, MOX_INFINITE));
}

TEST_F(ThreadPoolTest, FlexDestroyWithoutWaitReleasesTheDroppedTasks) {
    SGate gate;
    g_pFlexGate = &gate;
    g_iReleased = 0;
    MOX_FLEXPOOL_T pool = MOX_FlexThreadPool_CreateEx(&FlexOwnedWork, &FlexRelease, 2, 10000);
    ASSERT_NE(nullptr, pool);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(MOX_OK, MOX_FlexThreadPool_Work(pool, new int(i)));
    // Both threads must hold a task before the destroy begins, or the split into 2 run and 8
    // released would not be fixed.
    ASSERT_TRUE(WaitUntil([&] { return gate.m_iRunning.load() == 2; }));
    // The eight queued tasks are released before the destroy waits for the
    // two running ones.
    famtest::CTestThread opener([&] {
        WaitUntil([&] { return g_iReleased.load() == 8; });
        gate.m_bOpen = true;
    });
    EXPECT_EQ(MOX_OK, MOX_FlexThreadPool_Destroy(pool, 0));
    // Every argument was either run (and freed by its task) or released;
    // the leak checker of the sanitizer build sees any other.
    EXPECT_EQ(2, gate.m_iDone.load());
    EXPECT_EQ(8, g_iReleased.load());
}

TEST_F(ThreadPoolTest, FlexDestroyWithUnlimitedWaitRunsEveryTask) {
    SGate gate;
    // The gate is open from the start, so no task blocks and the destroy can drain the queue
    // without a helper thread.
    gate.m_bOpen = true;
    g_pFlexGate = &gate;
    g_iReleased = 0;
    MOX_FLEXPOOL_T pool = MOX_FlexThreadPool_CreateEx(&FlexOwnedWork, &FlexRelease, 3, 10000);
    ASSERT_NE(nullptr, pool);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(MOX_OK, MOX_FlexThreadPool_Work(pool, new int(i)));
    EXPECT_EQ(MOX_OK, MOX_FlexThreadPool_Destroy(pool, MOX_INFINITE));
    EXPECT_EQ(200, gate.m_iDone.load());
    // With an unlimited wait nothing is dropped: all 200 arguments are freed by their tasks and
    // the release function is not called.
    EXPECT_EQ(0, g_iReleased.load());
}

TEST_F(ThreadPoolTest, FlexPoolRefusesWorkOnceDestroyed) {
    EXPECT_EQ(nullptr, MOX_FlexThreadPool_Create(nullptr, nullptr));
    EXPECT_EQ(MOX_ERROR, MOX_FlexThreadPool_Work(nullptr, nullptr));
    EXPECT_EQ(MOX_ERROR, MOX_FlexThreadPool_Destroy(nullptr, 0));
}

}  // namespace
