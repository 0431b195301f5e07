/*
 * Exercises the locking primitives: condition variables, read-write locks, semaphores, scoped lock
 * holders and atomic operations. Blocking behaviour is observed from helper threads that report
 * through atomics, while the main thread polls for what must happen and watches for a while for
 * what must not. Mutexes here are re-entrant for their owner, so whether one is held can only be
 * probed from a different thread. Several tests read plain variables after destroying their thread
 * objects and so rely on that destruction joining the threads.
 */
#include <atomic>
#include <vector>

#include "tests/runtime_families/FamilyTestUtil.h"

using famtest::CTestThread;
using gftest::WaitUntil;

namespace {

// Gives each test a fresh mutex and condition variable, and destroys the condition variable first.
// StartWaiters hands back threads that block without limit, so a test has to wake all of them
// before the returned vector goes out of scope.
class CondTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MOX_OK, MOX_MutexCreate(&m_mutex));
        ASSERT_EQ(MOX_OK, MOX_CondCreate(&m_cond));
    }
    void TearDown() override {
        EXPECT_EQ(MOX_OK, MOX_CondDestroy(m_cond));
        MOX_MutexDestroy(&m_mutex);
    }
    // Starts `n` waiters that each wait once without limit.
    std::vector<std::unique_ptr<CTestThread>> StartWaiters(int n) {
        std::vector<std::unique_ptr<CTestThread>> threads;
        for (int i = 0; i < n; ++i) {
            threads.push_back(std::make_unique<CTestThread>([this] {
                MOX_MutexLock(&m_mutex);
                ++m_ready;
                // Only a successful wait counts as woken. The mutex is held again at this point,
                // which is why the unlock follows in either case.
                if (MOX_CondWait(m_cond, &m_mutex, MOX_INFINITE) == MOX_OK) ++m_woken;
                MOX_MutexUnlock(&m_mutex);
            }));
        }
        // A waiter counts itself under the mutex it then waits with, so once
        // all have counted and the mutex is free again, all are waiting.
        EXPECT_TRUE(WaitUntil([&] { return m_ready.load() == n; }));
        MOX_MutexLock(&m_mutex);
        MOX_MutexUnlock(&m_mutex);
        return threads;
    }
    MOX_MUTEX_T m_mutex;
    MOX_COND_T m_cond = nullptr;
    // Counts up and is never reset, so StartWaiters can be used once per test: a second call would
    // compare the running total with its own `n`.
    std::atomic<int> m_ready{0};
    std::atomic<int> m_woken{0};
};

TEST_F(CondTest, TimedWaitWithoutSignalFailsOnTimeAndHoldsTheMutexAgain) {
    MOX_MutexLock(&m_mutex);
    const uint64_t start = MOX_GetTickMs();
    EXPECT_EQ(MOX_ERROR, MOX_CondWait(m_cond, &m_mutex, 50));
    EXPECT_PRED_FORMAT2(gftest::WaitedAbout, MOX_GetTickMs() - start, 50);
    std::atomic<int> other{0};
    // A try-lock from this thread would succeed even while it owns the mutex, so another thread
    // has to find it busy.
    CTestThread t([&] { other = MOX_MutexTryLock(&m_mutex); });
    t.Join();
    EXPECT_EQ(MOX_ERROR, other.load());
    MOX_MutexUnlock(&m_mutex);
}

TEST_F(CondTest, ZeroWaitTriesOnce) {
    MOX_MutexLock(&m_mutex);
    const uint64_t start = MOX_GetTickMs();
    EXPECT_EQ(MOX_ERROR, MOX_CondWait(m_cond, &m_mutex, 0));
    EXPECT_PRED_FORMAT1(gftest::Promptly, MOX_GetTickMs() - start);
    MOX_MutexUnlock(&m_mutex);
}

TEST_F(CondTest, SignalReleasesExactlyOneOfThreeWaiters) {
    auto threads = StartWaiters(3);
    MOX_MutexLock(&m_mutex);
    EXPECT_EQ(MOX_OK, MOX_CondSignal(m_cond));
    MOX_MutexUnlock(&m_mutex);
    EXPECT_TRUE(WaitUntil([&] { return m_woken.load() == 1; }));
    // One waiter is out by now. Watching a while longer catches a signal that released a second
    // one late.
    EXPECT_TRUE(gftest::StaysFalse([&] { return m_woken.load() > 1; }, 200));
    MOX_MutexLock(&m_mutex);
    // Frees the remaining two waiters, without which their threads could not end.
    MOX_CondBroadcast(m_cond);
    MOX_MutexUnlock(&m_mutex);
    EXPECT_TRUE(WaitUntil([&] { return m_woken.load() == 3; }));
}

TEST_F(CondTest, BroadcastReleasesAllThreeWaiters) {
    auto threads = StartWaiters(3);
    MOX_MutexLock(&m_mutex);
    EXPECT_EQ(MOX_OK, MOX_CondBroadcast(m_cond));
    MOX_MutexUnlock(&m_mutex);
    EXPECT_TRUE(WaitUntil([&] { return m_woken.load() == 3; }));
}

TEST_F(CondTest, SignalWithoutWaiterIsNotKept) {
    MOX_MutexLock(&m_mutex);
    EXPECT_EQ(MOX_OK, MOX_CondSignal(m_cond));
    // The signal was sent while nobody waited, so this wait must run into its time-out instead of
    // returning at once.
    EXPECT_EQ(MOX_ERROR, MOX_CondWait(m_cond, &m_mutex, 20));
    MOX_MutexUnlock(&m_mutex);
}

// Two threads hand a turn back and forth many times; a lost wake-up hangs
// the test (and the test's time-out reports it).
TEST_F(CondTest, PingPongLosesNoWakeUp) {
    const int rounds = 20000;
    // A plain int is enough because the players touch it only under the mutex, and the final check
    // comes after both joins.
    int turn = 0;
    auto player = [&](int me) {
        for (int i = 0; i < rounds; ++i) {
            MOX_MutexLock(&m_mutex);
            // The turn is tested before waiting because a signal sent with nobody waiting is lost,
            // and again after each wake-up because waking alone does not prove the turn has
            // changed.
            while (turn != me)
                MOX_CondWait(m_cond, &m_mutex, MOX_INFINITE);
            turn = 1 - me;
            // One signal suffices, since only the other player can be waiting.
            MOX_CondSignal(m_cond);
            MOX_MutexUnlock(&m_mutex);
        }
    };
    CTestThread a([&] { player(0); });
    CTestThread b([&] { player(1); });
    a.Join();
    b.Join();
    // Player 0 moves first, so player 1 makes the last move and sets the turn back to 0.
    EXPECT_EQ(0, turn);
}

TEST(CondArgs, NullsAreRefused) {
    EXPECT_EQ(MOX_ERROR, MOX_CondCreate(nullptr));
    EXPECT_EQ(MOX_ERROR, MOX_CondDestroy(nullptr));
    EXPECT_EQ(MOX_ERROR, MOX_CondSignal(nullptr));
    EXPECT_EQ(MOX_ERROR, MOX_CondBroadcast(nullptr));
    EXPECT_EQ(MOX_ERROR, MOX_CondWait(nullptr, nullptr, 0));
}

TEST(RWLock, WaitingWriterGoesBeforeALaterReader) {
    MOX_RWLOCK_T rw = nullptr;
    ASSERT_EQ(MOX_OK, MOX_RWLockCreate(&rw));
    // Creation demands an empty holder, so a live lock cannot be overwritten and leaked.
    EXPECT_EQ(MOX_ERROR, MOX_RWLockCreate(&rw)) << "the holder already holds a lock";
    ASSERT_EQ(MOX_OK, MOX_RWLockReadLock(rw));
    // Two read holds are taken, so the writer can get in only after both unlocks further down.
    ASSERT_EQ(MOX_OK, MOX_RWLockReadLock(rw));

    // Guards `order` separately from the lock under test, because the main thread also reads it
    // while the writer and reader are still blocked.
    std::mutex orderLock;
    std::vector<char> order;
    std::atomic<bool> writerStarted{false};
    std::atomic<bool> readerStarted{false};
    CTestThread writer([&] {
        writerStarted = true;
        MOX_RWLockWriteLock(rw);
        {
            std::lock_guard<std::mutex> lk(orderLock);
            order.push_back('W');
        }
        MOX_RWLockWriteUnlock(rw);
    });
    ASSERT_TRUE(WaitUntil([&] { return writerStarted.load(); }));
    // The writer is waiting once a try-read is refused.
    ASSERT_TRUE(WaitUntil([&] {
        // A read lock that was granted must be given back at once, or the extra hold would keep
        // the writer out for good.
        if (MOX_RWLockTryReadLock(rw) == MOX_OK) {
            MOX_RWLockReadUnlock(rw);
            return false;
        }
        return true;
    }));
    CTestThread reader([&] {
        readerStarted = true;
        MOX_RWLockReadLock(rw);
        {
            std::lock_guard<std::mutex> lk(orderLock);
            order.push_back('R');
        }
        MOX_RWLockReadUnlock(rw);
    });
    ASSERT_TRUE(WaitUntil([&] { return readerStarted.load(); }));
    // Only readers hold the lock here, yet the new reader must not join them, because a writer is
    // already queued. An empty `order` shows that neither thread got in.
    EXPECT_TRUE(gftest::StaysFalse(
        [&] {
            std::lock_guard<std::mutex> lk(orderLock);
            return !order.empty();
        },
        100));
    EXPECT_EQ(MOX_ERROR, MOX_RWLockTryWriteLock(rw));
    MOX_RWLockReadUnlock(rw);
    MOX_RWLockReadUnlock(rw);
    writer.Join();
    reader.Join();
    ASSERT_EQ(2u, order.size());
    EXPECT_EQ('W', order[0]);
    EXPECT_EQ('R', order[1]);
    // With both threads done the lock is free again, so a try-write succeeds, and that hold in
    // turn shuts out readers.
    EXPECT_EQ(MOX_OK, MOX_RWLockTryWriteLock(rw));
    EXPECT_EQ(MOX_ERROR, MOX_RWLockTryReadLock(rw));
    EXPECT_EQ(MOX_OK, MOX_RWLockWriteUnlock(rw));
    EXPECT_EQ(MOX_OK, MOX_RWLockDestroy(&rw));
    EXPECT_EQ(nullptr, rw);
    EXPECT_EQ(MOX_ERROR, MOX_RWLockReadLock(nullptr));
    // The first destroy emptied the holder, so a second one is refused.
    EXPECT_EQ(MOX_ERROR, MOX_RWLockDestroy(&rw));
}

TEST(RWLock, WritersExcludeEveryoneUnderLoad) {
    MOX_RWLOCK_T rw = nullptr;
    ASSERT_EQ(MOX_OK, MOX_RWLockCreate(&rw));
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> bad{false};
    // Deliberately not atomic: two writers inside at once could lose an increment and leave the
    // total short.
    int64_t counter = 0;
    std::vector<std::unique_ptr<CTestThread>> threads;
    for (int t = 0; t < 6; ++t) {
        threads.push_back(std::make_unique<CTestThread>([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Threads 0 and 3 write and the other four read, which gives the expected total of
                // 2 * 2000 = 4000.
                if (t % 3 == 0) {
                    MOX_RWLockWriteLock(rw);
                    // The increment also detects a second writer, since the first one in must see
                    // exactly 1.
                    if (++writers != 1 || readers.load() != 0) bad = true;
                    ++counter;
                    --writers;
                    MOX_RWLockWriteUnlock(rw);
                } else {
                    MOX_RWLockReadLock(rw);
                    ++readers;
                    if (writers.load() != 0) bad = true;
                    --readers;
                    MOX_RWLockReadUnlock(rw);
                }
            }
        }));
    }
    // The threads must have finished before the plain counter is read.
    threads.clear();
    EXPECT_FALSE(bad.load());
    EXPECT_EQ(2 * 2000, counter);
    MOX_RWLockDestroy(&rw);
}

TEST(MoxSemClass, CountsAndTimesOut) {
    mox::mox_sem sem;
    EXPECT_EQ(MOX_ERROR, sem.wait(0)) << "a wait of 0 tries once";
    const uint64_t start = MOX_GetTickMs();
    EXPECT_EQ(MOX_ERROR, sem.wait(60));
    EXPECT_PRED_FORMAT2(gftest::WaitedAbout, MOX_GetTickMs() - start, 60);
    EXPECT_EQ(MOX_OK, sem.post());
    EXPECT_EQ(MOX_OK, sem.post());
    // The two posts above were both counted, so two waits succeed, the second even though its
    // time-out is unlimited, and the third finds nothing.
    EXPECT_EQ(MOX_OK, sem.wait(0));
    EXPECT_EQ(MOX_OK, sem.wait(-1));
    EXPECT_EQ(MOX_ERROR, sem.wait(0));
    EXPECT_EQ(MOX_ERROR, sem.create(1)) << "already created";
    mox::mox_sem full(mox::mox_sem::MAX_COUNT);
    // A semaphore already at its maximum refuses the post instead of overflowing.
    EXPECT_EQ(MOX_ERROR, full.post());
}

TEST(MoxSemClass, PostFromAnotherThreadWakesAnUnlimitedWait) {
    mox::mox_sem sem(0);
    // The post may come before the wait starts. A semaphore keeps the count, so unlike a condition
    // signal it is not lost.
    CTestThread poster([&] { sem.post(); });
    EXPECT_EQ(MOX_OK, sem.wait(-1));
}

TEST(Holders, ExplicitUnlockIsNotRepeated) {
    mox::mox_recursive_mutex m;
    {
        mox::mox_guard<mox::mox_recursive_mutex> g(&m);
        EXPECT_EQ(MOX_OK, m.try_lock());  // re-entrant for its owner
        // Undoes only the try_lock above, so the guard still has its own hold to release at the
        // end of the scope.
        m.unlock();
    }
    MOX_MUTEX_T raw;
    ASSERT_EQ(MOX_OK, MOX_MutexCreate(&raw));
    {
        mox::mox_mutex_holder h(&raw);
        EXPECT_TRUE(h.owns());
        // After this the holder no longer owns the mutex, so its destructor must not unlock it
        // again.
        h.unlock();
        EXPECT_FALSE(h.owns());
        std::atomic<int> other{1};
        CTestThread t([&] {
            other = MOX_MutexTryLock(&raw);
            // The mutex has to be released by the thread that took it, or the later lock on the
            // main thread would block.
            if (other == MOX_OK) MOX_MutexUnlock(&raw);
        });
        t.Join();
        EXPECT_EQ(MOX_OK, other.load());
    }
    // Had the holder released twice, this lock would be out of balance.
    std::atomic<int> after{1};
    ASSERT_EQ(MOX_OK, MOX_MutexLock(&raw));
    CTestThread t([&] { after = MOX_MutexTryLock(&raw); });
    t.Join();
    EXPECT_EQ(MOX_ERROR, after.load());
    MOX_MutexUnlock(&raw);
    MOX_MutexDestroy(&raw);
}

// The owner takes the mutex twice and must release it twice. In between another thread finds it
// busy, and afterwards it can take it.
TEST(Holders, SecondMutexHelpersBehaveAsTheFirst) {
    MOX_MUTEX_T raw;
    ASSERT_EQ(MOX_OK, MOX_MutexCreate(&raw));
    ASSERT_EQ(MOX_OK, mox::mox_mutex_lock(&raw));
    EXPECT_EQ(MOX_OK, mox::mox_mutex_trylock(&raw));  // re-entrant for its owner
    std::atomic<int> other{1};
    {
        CTestThread t([&] { other = mox::mox_mutex_trylock(&raw); });
        t.Join();
    }
    EXPECT_EQ(MOX_ERROR, other.load());  // busy for everyone else
    EXPECT_EQ(MOX_OK, mox::mox_mutex_unlock(&raw));
    EXPECT_EQ(MOX_OK, mox::mox_mutex_unlock(&raw));
    {
        CTestThread t([&] {
            other = mox::mox_mutex_trylock(&raw);
            if (other == MOX_OK) mox::mox_mutex_unlock(&raw);
        });
        t.Join();
    }
    EXPECT_EQ(MOX_OK, other.load());  // both takes were released
    EXPECT_EQ(MOX_ERROR, mox::mox_mutex_lock(nullptr));
    EXPECT_EQ(MOX_ERROR, mox::mox_mutex_trylock(nullptr));
    EXPECT_EQ(MOX_ERROR, mox::mox_mutex_unlock(nullptr));
    MOX_MutexDestroy(&raw);
}

TEST(Atomics, ResultsAndConcurrentCounts) {
    volatile int32_t v = 5;
    // Increment and decrement return the new value, while fetch-add, exchange and compare-and-swap
    // return the old one. The value goes 5, 6, 5, 15, 1, 7, and stays 7 when the last swap expects
    // 1.
    EXPECT_EQ(6, MOX_AtomicInc32(&v));
    EXPECT_EQ(5, MOX_AtomicDec32(&v));
    EXPECT_EQ(5, MOX_AtomicFetchAdd32(&v, 10));
    EXPECT_EQ(15, MOX_AtomicExchange32(&v, 1));
    EXPECT_EQ(1, MOX_AtomicCas32(&v, 1, 7));
    EXPECT_EQ(7, v);
    EXPECT_EQ(7, MOX_AtomicCas32(&v, 1, 9)) << "a failed swap returns the current value";
    EXPECT_EQ(7, v);
    // The old and new values differ in both 32-bit halves, so a swap that handled only one half
    // would be noticed.
    volatile int64_t w = 0x100000000ll;
    EXPECT_EQ(0x100000000ll, MOX_AtomicCas64(&w, 0x100000000ll, 0x200000001ll));
    EXPECT_EQ(0x200000001ll, w);

    volatile int32_t count = 0;
    {
        std::vector<std::unique_ptr<CTestThread>> threads;
        for (int t = 0; t < 4; ++t)
            threads.push_back(std::make_unique<CTestThread>([&] {
                for (int i = 0; i < 10000; ++i)
                    MOX_AtomicInc32(&count);
            }));
    }
    // Four threads of 10,000 increments each: a non-atomic update would be likely to lose some and
    // fall short.
    EXPECT_EQ(40000, count);
}

}  // namespace
