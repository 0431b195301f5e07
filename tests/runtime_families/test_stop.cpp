/*
 * Starts one of each kind of long-lived object, stops the runtime, and then shows that each still
 * works and can be released. Callbacks report through file-wide counters, which the test polls
 * because the work happens on other threads. Releases come last, ending with the memory pool's own
 * shutdown.
 */
#include <atomic>
#include <cstring>

#include "tests/runtime_families/FamilyTestUtil.h"

using gftest::WaitUntil;

namespace {

std::atomic<int> g_iTicks{0};
std::atomic<int> g_iWorks{0};
std::atomic<int> g_iPosts{0};

void Tick(uint32_t, void*) { ++g_iTicks; }
void CountWork(void*) { ++g_iWorks; }
void CountPost(int32_t, uintptr_t, void*) { ++g_iPosts; }

// The last stop of the runtime must leave alone what is still running or
// allocated: a timer keeps its thread, pools keep their workers, a global
// allocation stays usable and can be freed afterwards.
TEST(RuntimeStop, LeavesRunningTimersPoolsQueuesAndAllocationsAlone) {
    ASSERT_EQ(MOX_OK, MOX_Init());
    uint32_t timer = MOX_TIMER_MAX;
    ASSERT_EQ(MOX_OK, MOX_SetTimer(&Tick, nullptr, 5, &timer, 0));
    MOX_THREADPOOL_T fixed = MOX_ThreadPool_Create(1, 2, 0);
    ASSERT_NE(nullptr, fixed);
    MOX_FLEXPOOL_T flex = MOX_FlexThreadPool_Create(&CountWork, nullptr);
    ASSERT_NE(nullptr, flex);
    MOX_AIOQ_T aio = MOX_AsyncIO_CreateQueueEx_New(2);
    ASSERT_NE(nullptr, aio);
    uint8_t* kept = static_cast<uint8_t*>(MOX_MemPool_GlobalAlloc(300));
    ASSERT_NE(nullptr, kept);
    std::memset(kept, 0x5A, 300);

    MOX_Fini();

    const int ticks = g_iTicks.load();
    // At least three further ticks are required, for example 13 after a snapshot of 10, so a tick
    // already under way at the stop cannot satisfy this alone.
    EXPECT_TRUE(WaitUntil([&] { return g_iTicks.load() > ticks + 2; })) << "the timer runs on";
    ASSERT_EQ(MOX_OK, MOX_ThreadPool_Work(fixed, &CountWork, nullptr));
    ASSERT_EQ(MOX_OK, MOX_FlexThreadPool_Work(flex, nullptr));
    // Both pools run the same callback, so one job from each makes 2.
    EXPECT_TRUE(WaitUntil([&] { return g_iWorks.load() == 2; }));
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_PostQueuedCompleteStatusEx(aio, 0, 0, nullptr, &CountPost));
    EXPECT_TRUE(WaitUntil([&] { return g_iPosts.load() == 1; }));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(0x5A, kept[i]) << i;
    MOX_MemPool_GlobalFree(kept);

    EXPECT_EQ(MOX_OK, MOX_KillTimer(timer));
    EXPECT_EQ(MOX_OK, MOX_ThreadPool_Destroy(fixed));
    EXPECT_EQ(MOX_OK, MOX_FlexThreadPool_Destroy(flex, MOX_INFINITE));
    EXPECT_EQ(MOX_OK, MOX_AsyncIO_DestroyQueueEx(aio));
    // Has to follow the free and the destroy calls above, since success here means no allocation
    // is left.
    EXPECT_EQ(MOX_OK, MOX_MemPool_GlobalFini()) << "nothing is live any more";
}

}  // namespace
