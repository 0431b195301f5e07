// Start/stop counting, mutex, semaphore, threads and the tick.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/runtime/RuntimePlatform.h"
#include "runtime/mox.h"
#include "tests/common/Timing.h"
#include "tests/common/Wait.h"

namespace {

constexpr uint32_t kLongWaitMs = 5000;  // a deadline for things that must happen

// Setting the process slot serves as the probe for whether the runtime is up, as it fails before
// the first start and after the last stop.
TEST(MoxInit, StartsAreCountedAndTheLastStopTakesModulesDown) {
    // The process-wide thread-local slot exists exactly while started.
    EXPECT_EQ(MOX_ProcessTls_SetValue(7), MOX_ERROR);
    ASSERT_EQ(MOX_Init(), MOX_OK);
    ASSERT_EQ(MOX_Init(), MOX_OK);
    MOX_Fini();
    // Two starts and one stop leave a count of one, so the slot still works.
    EXPECT_EQ(MOX_ProcessTls_SetValue(7), MOX_OK);
    EXPECT_EQ(MOX_ProcessTls_GetValue(), 7u);
    MOX_Fini();
    EXPECT_EQ(MOX_ProcessTls_SetValue(7), MOX_ERROR);
    // If this stop took the count to minus one, the next start would only bring it back to zero
    // and set nothing up; the start below would then fail its check.
    MOX_Fini();  // a stop without a start does nothing
    EXPECT_EQ(MOX_ProcessTls_SetValue(7), MOX_ERROR);
    ASSERT_EQ(MOX_Init(), MOX_OK);  // a later start sets up again
    EXPECT_EQ(MOX_ProcessTls_SetValue(9), MOX_OK);
    MOX_Fini();
    EXPECT_EQ(MOX_GetVersion(), 0x0101000Cu);
}

// Mixes the two pairs on purpose: a stop of one kind takes back a start of the other, so separate
// counts would already fail the check after the first stop.
TEST(MoxInit, TheSecondPairSharesTheCount) {
    ASSERT_EQ(MOX_InitEx(), MOX_OK);
    ASSERT_EQ(MOX_Init(), MOX_OK);
    MOX_FiniEx();
    EXPECT_EQ(MOX_ProcessTls_SetValue(3), MOX_OK);  // one start left
    MOX_Fini();
    EXPECT_EQ(MOX_ProcessTls_SetValue(3), MOX_ERROR);
    MOX_FiniEx();  // nothing left to stop
    EXPECT_EQ(MOX_ProcessTls_SetValue(3), MOX_ERROR);
}

// Carries the mutex to the helper thread and the answer back. The result is read only after the
// thread has been waited for, so it needs no lock of its own.
struct TryLockArg {
    MOX_MUTEX_T* m;
    int32_t result;
};

uint32_t try_lock_from_other_thread(void* p) {
    TryLockArg* a = static_cast<TryLockArg*>(p);
    a->result = MOX_MutexTryLock(a->m);
    // The thread that took the mutex has to give it back; left held, it would stay busy for the
    // test's own thread.
    if (a->result == MOX_OK) MOX_MutexUnlock(a->m);
    return 0;
}

// Asks from a second thread whether the mutex is free. The owner cannot find out by trying, since
// its own try succeeds while it holds the mutex. The wait also keeps the argument on this stack
// alive until the thread is done, and 99 remains as the result if the routine did not run.
int32_t try_lock_elsewhere(MOX_MUTEX_T* m) {
    TryLockArg a{m, 99};
    MOX_HANDLE h = nullptr;
    EXPECT_EQ(MOX_Thread_Create(&h, try_lock_from_other_thread, &a, 0, 0), MOX_OK);
    EXPECT_EQ(MOX_Thread_Wait(h), MOX_OK);
    return a.result;
}

// Two takes need two releases: after the first release the mutex is still busy for others, and
// only after the second can the helper thread take it.
TEST(MoxMutex, ReentrantForItsOwnerAndBusyForOthers) {
    MOX_MUTEX_T m;
    ASSERT_EQ(MOX_MutexCreate(&m), MOX_OK);
    ASSERT_EQ(MOX_MutexLock(&m), MOX_OK);
    ASSERT_EQ(MOX_MutexTryLock(&m), MOX_OK);  // held by this thread: taken again
    EXPECT_EQ(try_lock_elsewhere(&m), MOX_ERROR);
    ASSERT_EQ(MOX_MutexUnlock(&m), MOX_OK);
    EXPECT_EQ(try_lock_elsewhere(&m), MOX_ERROR);  // one take still held
    ASSERT_EQ(MOX_MutexUnlock(&m), MOX_OK);
    EXPECT_EQ(try_lock_elsewhere(&m), MOX_OK);
    EXPECT_EQ(MOX_MutexDestroy(&m), MOX_OK);

    EXPECT_EQ(MOX_MutexCreate(nullptr), MOX_ERROR);
    EXPECT_EQ(MOX_MutexLock(nullptr), MOX_ERROR);
    EXPECT_EQ(MOX_MutexTryLock(nullptr), MOX_ERROR);
    EXPECT_EQ(MOX_MutexUnlock(nullptr), MOX_ERROR);
    EXPECT_EQ(MOX_MutexDestroy(nullptr), MOX_ERROR);
}

TEST(MoxSem, TimedWaitTimesOutOnTheTickAndAPostIsTakenOnce) {
    MOX_SEM_T s = nullptr;
    ASSERT_EQ(MOX_SemCreate(&s, 0), MOX_OK);
    gftest::CStopwatch watch;
    EXPECT_EQ(MOX_SemTimedWait(&s, 100), MOX_ERROR);
    EXPECT_PRED_FORMAT2(gftest::WaitedAbout, watch.ElapsedMs(), 100u);

    ASSERT_EQ(MOX_SemPost(&s), MOX_OK);
    // Restarted so that the 100 ms of the first wait do not count against this one, which must
    // return at once because the unit is already there.
    watch.Restart();
    EXPECT_EQ(MOX_SemTimedWait(&s, gftest::LONG_TIMEOUT_MS), MOX_OK);
    EXPECT_PRED_FORMAT1(gftest::Promptly, watch.ElapsedMs());
    EXPECT_EQ(MOX_SemTimedWait(&s, 30), MOX_ERROR);  // the one unit is gone
    EXPECT_EQ(MOX_SemDestroy(&s), MOX_OK);
}

TEST(MoxSem, PostsStopAtTheMaximum) {
    MOX_SEM_T s = nullptr;
    ASSERT_EQ(MOX_SemCreate(&s, 0), MOX_OK);
    // Fills the semaphore from 0 to its limit of 65535, the largest count that plain creation
    // allows.
    for (uint32_t i = 0; i < 65535u; ++i)
        ASSERT_EQ(MOX_SemPost(&s), MOX_OK) << i;
    EXPECT_EQ(MOX_SemPost(&s), MOX_ERROR);
    // Takes one unit, leaving 65534, so exactly one more post fits.
    EXPECT_EQ(MOX_SemWait(&s), MOX_OK);
    EXPECT_EQ(MOX_SemPost(&s), MOX_OK);  // room for one again
    EXPECT_EQ(MOX_SemDestroy(&s), MOX_OK);

    MOX_SEM_T small = nullptr;
    // Starts at 1 with a maximum of 2: the first post reaches the maximum and the second is
    // refused.
    ASSERT_EQ(MOX_SemCreateEx(&small, 1, 2), MOX_OK);
    EXPECT_EQ(MOX_SemPost(&small), MOX_OK);
    EXPECT_EQ(MOX_SemPost(&small), MOX_ERROR);
    EXPECT_EQ(MOX_SemDestroy(&small), MOX_OK);
}

TEST(MoxSem, BadArgumentsFailAndLeaveTheHandleUntouched) {
    // A made-up handle value that only serves for comparison; it must still be there after the
    // failed creation, which asks for one unit more than the maximum of 65535.
    MOX_SEM_T s = reinterpret_cast<MOX_SEM_T>(0x1234);
    EXPECT_EQ(MOX_SemCreate(&s, 65536), MOX_ERROR);
    EXPECT_EQ(s, reinterpret_cast<MOX_SEM_T>(0x1234));
    EXPECT_EQ(MOX_SemCreate(nullptr, 0), MOX_ERROR);
    EXPECT_EQ(MOX_SemPost(nullptr), MOX_ERROR);
    EXPECT_EQ(MOX_SemWait(nullptr), MOX_ERROR);
    EXPECT_EQ(MOX_SemTimedWait(nullptr, 10), MOX_ERROR);
    EXPECT_EQ(MOX_SemDestroy(nullptr), MOX_ERROR);
}

// Shared by all waiting threads, hence the atomic counter; the semaphore stays the test's own and
// must outlive them.
struct WakeArg {
    MOX_SEM_T* sem;
    std::atomic<int> woke{0};
};

uint32_t wait_then_count(void* p) {
    WakeArg* a = static_cast<WakeArg*>(p);
    if (MOX_SemWait(a->sem) == MOX_OK) a->woke.fetch_add(1);
    return 0;
}

// The posts need not wait until the threads are blocked: a unit posted early stays in the count
// for whichever thread comes next. Four units for four threads let each wait return once; with a
// post lost, one of the thread waits below would not come back.
TEST(MoxSem, EachPostWakesOneWaiter) {
    MOX_SEM_T s = nullptr;
    ASSERT_EQ(MOX_SemCreate(&s, 0), MOX_OK);
    WakeArg a;
    a.sem = &s;
    MOX_HANDLE th[4];
    for (MOX_HANDLE& h : th)
        ASSERT_EQ(MOX_Thread_Create(&h, wait_then_count, &a, 0, 0), MOX_OK);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(MOX_SemPost(&s), MOX_OK);
    for (MOX_HANDLE h : th)
        EXPECT_EQ(MOX_Thread_Wait(h), MOX_OK);
    EXPECT_EQ(a.woke.load(), 4);
    EXPECT_EQ(MOX_SemDestroy(&s), MOX_OK);
}

// Outlives the threads that use it, as the test waits for each one. The atomic and the plain field
// are both read only after such a wait.
struct ThreadArg {
    MOX_SEM_T ran = nullptr;
    std::atomic<int> afterExit{0};
    uint32_t seen = 0;
};

uint32_t deep_stack_routine(void* p) {
    ThreadArg* a = static_cast<ThreadArg*>(p);
    volatile char big[1024 * 1024];  // fits only in a reserved 2 MiB stack
    std::memset(const_cast<char*>(big), 1, sizeof(big));
    // Reads back the last byte of the filled array, so the test sees 1 only if the routine got
    // through the whole megabyte.
    a->seen = static_cast<uint32_t>(big[sizeof(big) - 1]);
    MOX_SemPost(&a->ran);
    return 0;
}

uint32_t exiting_routine(void* p) {
    ThreadArg* a = static_cast<ThreadArg*>(p);
    // Posted before the exit, since nothing after the exit may run. The post proves that the
    // routine was entered, and afterExit staying 0 that the exit did not return.
    MOX_SemPost(&a->ran);
    MOX_Thread_Exit();
    a->afterExit = 1;
    return 0;
}

TEST(MoxThread, StackReservationSuspendedStartAndExit) {
    ThreadArg a;
    ASSERT_EQ(MOX_SemCreate(&a.ran, 0), MOX_OK);

    MOX_HANDLE h = nullptr;
    ASSERT_EQ(MOX_Thread_Create(&h, deep_stack_routine, &a, MOX_STACK_WORKER, 0), MOX_OK);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MOX_Thread_Wait(h), MOX_OK);
    EXPECT_EQ(a.seen, 1u);
    // The thread has already ended, so its unit must be there without waiting. Taking it also
    // empties the semaphore for the suspended start below, which relies on finding no unit.
    EXPECT_EQ(MOX_SemTimedWait(&a.ran, 0), MOX_OK);

    // The last argument, 1, creates the thread suspended; the other calls pass 0 and the thread
    // runs at once.
    ASSERT_EQ(MOX_Thread_Create(&h, deep_stack_routine, &a, MOX_STACK_WORKER, 1), MOX_OK);
    EXPECT_EQ(MOX_SemTimedWait(&a.ran, 150), MOX_ERROR);  // held until resumed
    EXPECT_EQ(MOX_Thread_Resume(h), MOX_OK);
    EXPECT_EQ(MOX_SemTimedWait(&a.ran, kLongWaitMs), MOX_OK);
    EXPECT_EQ(MOX_Thread_Wait(h), MOX_OK);

    ASSERT_EQ(MOX_Thread_Create(&h, exiting_routine, &a, 0, 0), MOX_OK);
    EXPECT_EQ(MOX_Thread_Wait(h), MOX_OK);
    EXPECT_EQ(MOX_SemTimedWait(&a.ran, 0), MOX_OK);
    EXPECT_EQ(a.afterExit.load(), 0);

    MOX_HANDLE holder = nullptr;
    // The Ref forms take the handle variable itself instead of its address, and the wait sets it
    // to null afterwards.
    ASSERT_EQ(MOX_Thread_CreateRef(holder, exiting_routine, &a, 0, 0), MOX_OK);
    EXPECT_EQ(MOX_Thread_WaitRef(holder), MOX_OK);
    EXPECT_EQ(holder, nullptr);

    EXPECT_EQ(MOX_Thread_Wait(nullptr), MOX_ERROR);
    // Starts non-null so that the null afterwards shows that a failed creation clears the handle,
    // unlike a failed semaphore creation, which leaves it alone.
    MOX_HANDLE bad = reinterpret_cast<MOX_HANDLE>(0x1);
    EXPECT_EQ(MOX_Thread_Create(&bad, nullptr, nullptr, 0, 0), MOX_ERROR);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(MOX_SemDestroy(&a.ran), MOX_OK);
}

TEST(MoxThread, LocalSlotsAreSeparatePerThread) {
    const int32_t slot = MOX_ThreadTls_Alloc();
    ASSERT_GE(slot, 0);
    int mine = 1;
    ASSERT_EQ(MOX_ThreadTls_SetValue(slot, &mine), MOX_OK);
    struct Arg {
        int32_t slot;
        // Preset to the address of this thread's value, so that a null afterwards can only come
        // from the new thread's own read of the slot.
        void* seen;
    } a{slot, &mine};
    MOX_HANDLE h = nullptr;
    ASSERT_EQ(MOX_Thread_Create(
                  &h,
                  [](void* p) -> uint32_t {
                      Arg* x = static_cast<Arg*>(p);
                      x->seen = MOX_ThreadTls_GetValue(x->slot);
                      return 0;
                  },
                  &a, 0, 0),
              MOX_OK);
    ASSERT_EQ(MOX_Thread_Wait(h), MOX_OK);
    EXPECT_EQ(a.seen, nullptr);
    // The other thread's use of the slot has not disturbed the value set here.
    EXPECT_EQ(MOX_ThreadTls_GetValue(slot), &mine);
    EXPECT_EQ(MOX_ThreadTls_Free(slot), MOX_OK);
    EXPECT_NE(MOX_Thread_GetSelfId(), 0u);
}

TEST(MoxTick, NeverGoesBackAndFollowsSleeps) {
    uint64_t last = MOX_GetTickMs();
    for (int i = 0; i < 100000; ++i) {
        const uint64_t now = MOX_GetTickMs();
        // Equal readings are fine, since many of them fall within one millisecond; only a step
        // back fails.
        ASSERT_GE(now, last);
        last = now;
    }
    const uint64_t t0 = MOX_GetTickMs();
    const int64_t u0 = MOX_GetTickUs();
    MOX_Sleep(200);
    const uint64_t elapsed = MOX_GetTickMs() - t0;
    // One millisecond less than the sleep is tolerated, and the microsecond clock gets the same
    // margin: 199 ms are 199000 us. The upper bound leaves room for a late wake-up on a loaded
    // machine.
    EXPECT_GE(elapsed, 199u);
    EXPECT_LE(elapsed, 200u + gftest::LATE_SLACK_MS);
    EXPECT_GE(MOX_GetTickUs() - u0, 199000);
}

// A thread that waits until told to end, so that its priority can be changed.
struct Parked {
    MOX_SEM_T go = nullptr;
    MOX_HANDLE thread = nullptr;
    static uint32_t Main(void* p) {
        MOX_SemWait(&static_cast<Parked*>(p)->go);
        return 0;
    }
    bool Start() {
        // The semaphore comes first because the thread waits on it as soon as it runs; if it
        // cannot be made, no thread is started. The thread keeps a pointer to this object, so End
        // must be called before the object goes away.
        return MOX_SemCreate(&go, 0) == MOX_OK && MOX_Thread_Create(&thread, &Parked::Main, this, 0, 0) == MOX_OK;
    }
    bool End() {
        // The post has to come before the wait, or the thread would never return. The semaphore is
        // destroyed only once the thread no longer uses it.
        const bool ok = MOX_SemPost(&go) == MOX_OK && MOX_Thread_Wait(thread) == MOX_OK;
        MOX_SemDestroy(&go);
        return ok;
    }
};

int32_t PriorityOf(MOX_HANDLE h) {
    // A failed query reads as 99, so it shows up as a mismatch in the caller's comparison.
    int32_t p = 99;
    return MOX_Thread_GetPriority(h, &p) == MOX_OK ? p : 99;
}

// The levels map onto nice values from a process that runs at nice 0; a test
// run under `nice` starts elsewhere and would read every level shifted.
bool AtNiceZero() { return rtplatform::AtNormalPriority(); }

TEST(MoxPriority, LoweringWorksAndRaisingWorksWithTheRight) {
    if (!AtNiceZero()) GTEST_SKIP() << "the process does not run at nice 0";
    Parked t;
    ASSERT_TRUE(t.Start());
    EXPECT_EQ(PriorityOf(t.thread), MOX_THREAD_PRIORITY_NORMAL);
    // Each level lies below the one before, so every step of this loop is a lowering.
    for (int32_t p : {MOX_THREAD_PRIORITY_BELOW_NORMAL, MOX_THREAD_PRIORITY_LOWEST, MOX_THREAD_PRIORITY_IDLE}) {
        ASSERT_EQ(MOX_Thread_SetPriority(t.thread, p), MOX_OK) << p;
        EXPECT_EQ(PriorityOf(t.thread), p);
    }
    EXPECT_EQ(MOX_Thread_GetPriority(nullptr, nullptr), MOX_ERROR);
    // An unknown level must also leave the thread as it was, which the read after the error check
    // confirms.
    EXPECT_EQ(MOX_Thread_SetPriority(t.thread, 7), MOX_ERROR);  // no such level
    EXPECT_EQ(MOX_GetLastError(), MOX_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PriorityOf(t.thread), MOX_THREAD_PRIORITY_IDLE);
    // Only this thread changed: the test's own thread kept its priority.
    MOX_HANDLE holder = t.thread;
    EXPECT_EQ(MOX_Thread_SetPriorityRef(holder, MOX_THREAD_PRIORITY_LOWEST), MOX_OK);
    EXPECT_EQ(PriorityOf(t.thread), MOX_THREAD_PRIORITY_LOWEST);

    if (rtplatform::HasRaiseRight()) {
        for (int32_t p : {MOX_THREAD_PRIORITY_HIGHEST, MOX_THREAD_PRIORITY_TIME_CRITICAL, MOX_THREAD_PRIORITY_NORMAL}) {
            ASSERT_EQ(MOX_Thread_SetPriority(t.thread, p), MOX_OK) << p;
            EXPECT_EQ(PriorityOf(t.thread), p);
        }
    } else {
        std::fprintf(stderr, "not root: raising with the right is not checked here\n");
    }
    ASSERT_TRUE(t.End());

    // A thread that has ended is no longer there to change.
    MOX_HANDLE ended = nullptr;
    MOX_SEM_T ran = nullptr;
    ASSERT_EQ(MOX_SemCreate(&ran, 0), MOX_OK);
    ASSERT_EQ(MOX_Thread_Create(
                  &ended,
                  [](void* p) -> uint32_t { return static_cast<uint32_t>(MOX_SemPost(static_cast<MOX_SEM_T*>(p))); },
                  &ran, 0, 0),
              MOX_OK);
    // Taking the unit proves that the routine got as far as its post; the loop below then polls
    // until the thread itself is gone.
    ASSERT_EQ(MOX_SemTimedWait(&ran, kLongWaitMs), MOX_OK);
    // The routine has returned; the thread ends a moment later.
    EXPECT_TRUE(
        gftest::WaitUntil([&] { return MOX_Thread_SetPriority(ended, MOX_THREAD_PRIORITY_LOWEST) == MOX_ERROR; }));
    // The polling stopped at the call that failed, so this is that call's error.
    EXPECT_EQ(MOX_GetLastError(), MOX_ERROR_INVALID_HANDLE);
    // An ended thread can no longer be changed, but its handle can still be waited for.
    EXPECT_EQ(MOX_Thread_Wait(ended), MOX_OK);
    MOX_SemDestroy(&ran);
}

// Without the right to raise (no CAP_SYS_NICE, RLIMIT_NICE 0), raising fails
// with the error kept and changes nothing; lowering still works. Runs in a
// child process, which gives the right up for good. Exit code: the step that
// failed, 0 when all held.
int RaiseWithoutTheRight() {
    // Comes before Parked starts its thread, so that the thread runs without the right from its
    // beginning.
    if (!rtplatform::DropRaiseRight()) return 1;
    Parked t;
    if (!t.Start()) return 3;
    if (MOX_Thread_SetPriority(t.thread, MOX_THREAD_PRIORITY_BELOW_NORMAL) != MOX_OK) return 4;
    // Cleared so that the value tested two steps later was set by the refused raise; the system's
    // own error must survive next to the runtime's code.
    errno = 0;
    if (MOX_Thread_SetPriority(t.thread, MOX_THREAD_PRIORITY_HIGHEST) != MOX_ERROR) return 5;
    if (MOX_GetLastError() != MOX_ERROR_ACCESS_DENIED) return 6;
    if (errno != EACCES && errno != EPERM) return 7;
    // The level set before the refused raise must still be in force.
    if (PriorityOf(t.thread) != MOX_THREAD_PRIORITY_BELOW_NORMAL) return 8;
    if (!t.End()) return 9;

    MOX_HANDLE self = reinterpret_cast<MOX_HANDLE>(1);  // the process: any non-null handle
    uint32_t cls = 0;
    // Lowers the class first, which needs no right, so that the later change to the high class is
    // a raise and its refusal can be compared with a known class.
    if (MOX_SetProcessPriority(self, MOX_BELOW_NORMAL_PRIORITY_CLASS) != MOX_OK) return 10;
    if (MOX_GetProcessPriority(self, &cls) != MOX_OK || cls != MOX_BELOW_NORMAL_PRIORITY_CLASS) return 11;
    if (MOX_SetProcessPriority(self, MOX_HIGH_PRIORITY_CLASS) != MOX_ERROR) return 12;
    if (MOX_GetLastError() != MOX_ERROR_ACCESS_DENIED) return 13;
    if (MOX_GetProcessPriority(self, &cls) != MOX_OK || cls != MOX_BELOW_NORMAL_PRIORITY_CLASS) return 14;
    // Going to idle would be a lowering and thus allowed, so only the null handle can be the
    // reason for this failure.
    if (MOX_SetProcessPriority(nullptr, MOX_IDLE_PRIORITY_CLASS) != MOX_ERROR) return 15;
    if (MOX_SetProcessPriority(self, 0x12345) != MOX_ERROR) return 16;
    return 0;
}

TEST(MoxPriorityDeathTest, RaisingWithoutTheRightFailsWithTheErrorKept) {
    if (!rtplatform::kRaisingNeedsARight) GTEST_SKIP() << "raising a thread's level needs no right on this platform";
    if (!AtNiceZero()) GTEST_SKIP() << "the process does not run at nice 0";
    // This style starts the test program afresh for the child instead of going on in a bare fork,
    // which would carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(RaiseWithoutTheRight()), ::testing::ExitedWithCode(0), "");
}

// The class reaches every thread of the process, also those already running.
int ProcessClassReachesEveryThread() {
    Parked t;
    if (!t.Start()) return 1;
    MOX_HANDLE self = reinterpret_cast<MOX_HANDLE>(1);
    MOX_HANDLE holder = self;
    // The thread is already running and was given no level of its own, so the idle level read next
    // can only come from the class.
    if (MOX_SetProcessPriorityRef(holder, MOX_IDLE_PRIORITY_CLASS) != MOX_OK) return 2;
    if (PriorityOf(t.thread) != MOX_THREAD_PRIORITY_IDLE) return 3;
    uint32_t cls = 0;
    if (MOX_GetProcessPriority(self, &cls) != MOX_OK || cls != MOX_IDLE_PRIORITY_CLASS) return 4;
    if (!t.End()) return 5;
    return 0;
}

TEST(MoxPriorityDeathTest, ProcessClassReachesEveryThread) {
    if (!rtplatform::kClassShowsInThreadLevels)
        GTEST_SKIP() << "threads keep their own level within the class on this platform";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child because the idle class would otherwise stay on the test process, which may
    // lack the right to raise itself again for the tests that follow.
    EXPECT_EXIT(std::exit(ProcessClassReachesEveryThread()), ::testing::ExitedWithCode(0), "");
}

TEST(MoxThread, SuspendingARunningThreadIsRefusedClearly) {
    Parked t;
    ASSERT_TRUE(t.Start());
    // Cleared so that the code checked next must come from the refused suspend; the same is done
    // before the resume.
    MOX_SetLastError(MOX_ERROR_SUCCESS);
    EXPECT_EQ(MOX_Thread_Suspend(t.thread), MOX_ERROR);
    EXPECT_EQ(MOX_GetLastError(), MOX_ERROR_NOT_SUPPORTED);
    MOX_HANDLE holder = t.thread;
    EXPECT_EQ(MOX_Thread_SuspendRef(holder), MOX_ERROR);
    MOX_SetLastError(MOX_ERROR_SUCCESS);
    EXPECT_EQ(MOX_Thread_Resume(t.thread), MOX_ERROR);  // running, never suspended
    EXPECT_EQ(MOX_GetLastError(), MOX_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(MOX_Thread_Suspend(nullptr), MOX_ERROR);
    // A null handle is told apart from a valid one: the error is about the handle, not about an
    // unsupported request.
    EXPECT_EQ(MOX_GetLastError(), MOX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(MOX_Thread_Resume(nullptr), MOX_ERROR);
    // End waits for the thread, so it could not return if the refused calls had stopped the thread
    // after all.
    ASSERT_TRUE(t.End());  // it ran on, untouched
}

}  // namespace
