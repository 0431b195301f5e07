// Condition variable, reader/writer lock, semaphore and mutex classes, and
// atomics.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "runtime/mox_families.h"

// The caller's MOX_MUTEX_T guards the caller's predicate; the condition's own
// small lock guards its list of waiters. A waiter joins the list before it
// releases the caller's mutex, so a signal sent once that mutex is free
// always finds it; a signal wakes the oldest waiter of that moment and no
// later one, so no wake-up is lost to a thread that arrived afterwards.
namespace {
// Builds the blocking primitives on a condition variable with an explicit queue of waiters. A
// waiting thread links a record from its own stack into the list, and a signal unlinks the oldest
// one and wakes that thread. The reader/writer lock and the semaphore keep their counts under a
// MOX_MUTEX_T, change them there, and wait on such conditions in loops that test the counts again.
// The atomics are independent of this and use sequentially consistent compiler built-ins.
struct SCondWaiter {
    // One per waiter, so a notification reaches exactly the thread that was taken off the list.
    std::condition_variable m_cv;
    // Guarded by the condition's m_lock. It tells a real signal from a spurious wake-up and from a
    // timeout.
    bool m_bWoken = false;
    SCondWaiter* m_pNext = nullptr;
};
}  // namespace

// The list does not own its records: each lives in the stack frame of a MOX_CondWait call and is
// unlinked before that call returns.
struct MOX_COND_S {
    std::mutex m_lock;
    SCondWaiter* m_pHead = nullptr;
    SCondWaiter* m_pTail = nullptr;
};

int32_t MOX_CondCreate(MOX_COND_T* outCond) {
    if (!outCond) return MOX_ERROR;
    *outCond = new (std::nothrow) MOX_COND_S();
    return *outCond ? MOX_OK : MOX_ERROR;
}

// No thread may be waiting, since a waiter goes on using the condition's lock and list.
int32_t MOX_CondDestroy(MOX_COND_T cond) {
    if (!cond) return MOX_ERROR;
    delete cond;
    return MOX_OK;
}

int32_t MOX_CondWait(MOX_COND_T cond, MOX_MUTEX_T* mutex, uint32_t ms) {
    if (!cond || !mutex) return MOX_ERROR;
    SCondWaiter self;
    // Taken before the caller's mutex is released, so a signal sent in between blocks here until
    // this thread is on the list.
    std::unique_lock<std::mutex> lk(cond->m_lock);
    // A failed unlock returns before the thread joins the list, so there is nothing to undo.
    if (MOX_MutexUnlock(mutex) != MOX_OK) return MOX_ERROR;
    if (cond->m_pTail) {
        cond->m_pTail->m_pNext = &self;
    } else {
        cond->m_pHead = &self;
    }
    cond->m_pTail = &self;
    auto woken = [&] { return self.m_bWoken; };
    if (ms == MOX_INFINITE) {
        self.m_cv.wait(lk, woken);
    } else {
        // The steady clock keeps changes to the system time from lengthening or shortening the
        // wait.
        self.m_cv.wait_until(lk, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), woken);
    }
    int32_t rc = MOX_OK;
    // Decided under the lock, so a signal that arrives together with the timeout counts as a
    // wake-up.
    if (!self.m_bWoken) {
        // Timed out: leave the list so no signal is spent on this thread.
        SCondWaiter* prev = nullptr;
        for (SCondWaiter* w = cond->m_pHead; w; prev = w, w = w->m_pNext) {
            if (w != &self) continue;
            if (prev) {
                prev->m_pNext = w->m_pNext;
            } else {
                cond->m_pHead = w->m_pNext;
            }
            // If A, B and C wait and C times out, B becomes the tail. A sole waiter leaves prev
            // null, which empties both ends of the list.
            if (cond->m_pTail == w) cond->m_pTail = prev;
            break;
        }
        rc = MOX_ERROR;
    }
    // Must come before locking the caller's mutex. Signallers may hold that mutex while they ask
    // for m_lock, so waiting for it with m_lock held could deadlock.
    lk.unlock();
    MOX_MutexLock(mutex);
    return rc;
}

int32_t MOX_CondSignal(MOX_COND_T cond) {
    if (!cond) return MOX_ERROR;
    std::lock_guard<std::mutex> lk(cond->m_lock);
    SCondWaiter* w = cond->m_pHead;
    if (w) {
        cond->m_pHead = w->m_pNext;
        if (!cond->m_pHead) cond->m_pTail = nullptr;
        w->m_bWoken = true;
        // Notified while m_lock is held: the waiter needs that lock to return, so its record
        // cannot vanish from the stack during this call.
        w->m_cv.notify_one();
    }
    return MOX_OK;
}

int32_t MOX_CondBroadcast(MOX_COND_T cond) {
    if (!cond) return MOX_ERROR;
    std::lock_guard<std::mutex> lk(cond->m_lock);
    for (SCondWaiter* w = cond->m_pHead; w;) {
        SCondWaiter* next = w->m_pNext;
        w->m_bWoken = true;
        w->m_cv.notify_one();
        w = next;
    }
    // Threads that start waiting later join an empty list and are not covered by this broadcast.
    cond->m_pHead = cond->m_pTail = nullptr;
    return MOX_OK;
}

// ---------------------------------------------------------------------------

struct MOX_RWLOCK_S {
    MOX_MUTEX_T m_mutex;
    MOX_COND_T m_hReadersGo = nullptr;
    MOX_COND_T m_hWriterGo = nullptr;
    uint32_t m_nReaders = 0;
    bool m_bWriter = false;
    // Counts writers that found the lock taken. While it is above 0 new readers hold back, so a
    // steady flow of readers cannot starve a writer. A thread that holds a read lock must
    // therefore not ask for another: with a writer waiting in between, neither would get on.
    uint32_t m_nWaitingWriters = 0;
};

int32_t MOX_RWLockCreate(MOX_RWLOCK_T* outLock) {
    // The handle must be null on entry, which keeps an existing lock from being overwritten.
    if (!outLock || *outLock) return MOX_ERROR;
    MOX_RWLOCK_S* rw = new (std::nothrow) MOX_RWLOCK_S();
    if (!rw) return MOX_ERROR;
    if (MOX_MutexCreate(&rw->m_mutex) != MOX_OK) {
        delete rw;
        return MOX_ERROR;
    }
    if (MOX_CondCreate(&rw->m_hReadersGo) != MOX_OK || MOX_CondCreate(&rw->m_hWriterGo) != MOX_OK) {
        // At most the readers' condition exists here, and it may be null, which MOX_CondDestroy
        // accepts.
        MOX_CondDestroy(rw->m_hReadersGo);
        MOX_MutexDestroy(&rw->m_mutex);
        delete rw;
        return MOX_ERROR;
    }
    *outLock = rw;
    return MOX_OK;
}

int32_t MOX_RWLockDestroy(MOX_RWLOCK_T* lock) {
    if (!lock || !*lock) return MOX_ERROR;
    MOX_RWLOCK_S* rw = *lock;
    *lock = nullptr;
    MOX_CondDestroy(rw->m_hReadersGo);
    MOX_CondDestroy(rw->m_hWriterGo);
    MOX_MutexDestroy(&rw->m_mutex);
    delete rw;
    return MOX_OK;
}

int32_t MOX_RWLockWriteLock(MOX_RWLOCK_T rw) {
    if (!rw) return MOX_ERROR;
    MOX_MutexLock(&rw->m_mutex);
    if (rw->m_nReaders > 0 || rw->m_bWriter) {
        ++rw->m_nWaitingWriters;
        // Tested again after waking, because a try call may take the lock before this thread has
        // the mutex back.
        while (rw->m_nReaders > 0 || rw->m_bWriter)
            MOX_CondWait(rw->m_hWriterGo, &rw->m_mutex, MOX_INFINITE);
        --rw->m_nWaitingWriters;
    }
    rw->m_bWriter = true;
    MOX_MutexUnlock(&rw->m_mutex);
    return MOX_OK;
}

int32_t MOX_RWLockReadLock(MOX_RWLOCK_T rw) {
    if (!rw) return MOX_ERROR;
    MOX_MutexLock(&rw->m_mutex);
    while (rw->m_bWriter || rw->m_nWaitingWriters > 0)
        MOX_CondWait(rw->m_hReadersGo, &rw->m_mutex, MOX_INFINITE);
    ++rw->m_nReaders;
    MOX_MutexUnlock(&rw->m_mutex);
    return MOX_OK;
}

int32_t MOX_RWLockTryWriteLock(MOX_RWLOCK_T rw) {
    if (!rw) return MOX_ERROR;
    MOX_MutexLock(&rw->m_mutex);
    // Waiting writers are not considered, so this call may overtake one that was just signalled;
    // that writer then waits again.
    const bool free = rw->m_nReaders == 0 && !rw->m_bWriter;
    if (free) rw->m_bWriter = true;
    MOX_MutexUnlock(&rw->m_mutex);
    return free ? MOX_OK : MOX_ERROR;
}

int32_t MOX_RWLockTryReadLock(MOX_RWLOCK_T rw) {
    if (!rw) return MOX_ERROR;
    MOX_MutexLock(&rw->m_mutex);
    // Gives way to waiting writers just as the blocking read lock does.
    const bool free = !rw->m_bWriter && rw->m_nWaitingWriters == 0;
    if (free) ++rw->m_nReaders;
    MOX_MutexUnlock(&rw->m_mutex);
    return free ? MOX_OK : MOX_ERROR;
}

int32_t MOX_RWLockWriteUnlock(MOX_RWLOCK_T rw) {
    if (!rw) return MOX_ERROR;
    MOX_MutexLock(&rw->m_mutex);
    int32_t rc = MOX_ERROR;
    // Checks that a writer holds the lock, not which thread that is.
    if (rw->m_bWriter) {
        rw->m_bWriter = false;
        // Writers go first. Readers are woken once no writer waits, and then all together, since
        // they can share the lock.
        if (rw->m_nWaitingWriters > 0) {
            MOX_CondSignal(rw->m_hWriterGo);
        } else {
            MOX_CondBroadcast(rw->m_hReadersGo);
        }
        rc = MOX_OK;
    }
    MOX_MutexUnlock(&rw->m_mutex);
    return rc;
}

int32_t MOX_RWLockReadUnlock(MOX_RWLOCK_T rw) {
    if (!rw) return MOX_ERROR;
    MOX_MutexLock(&rw->m_mutex);
    int32_t rc = MOX_ERROR;
    if (rw->m_nReaders > 0) {
        --rw->m_nReaders;
        // Only the last reader out can make room for a writer. Readers do not block each other, so
        // they need no signal here.
        if (rw->m_nReaders == 0 && rw->m_nWaitingWriters > 0) MOX_CondSignal(rw->m_hWriterGo);
        rc = MOX_OK;
    }
    MOX_MutexUnlock(&rw->m_mutex);
    return rc;
}

// ---------------------------------------------------------------------------

int32_t MOX_AtomicInc32(volatile int32_t* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
// Returns the new value, so 0 tells the caller that it took the last count. MOX_AtomicFetchAdd32
// returns the value from before the addition.
int32_t MOX_AtomicDec32(volatile int32_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
int32_t MOX_AtomicFetchAdd32(volatile int32_t* value, int32_t add) {
    return __atomic_fetch_add(value, add, __ATOMIC_SEQ_CST);
}
int32_t MOX_AtomicExchange32(volatile int32_t* value, int32_t newValue) {
    return __atomic_exchange_n(value, newValue, __ATOMIC_SEQ_CST);
}
int32_t MOX_AtomicCas32(volatile int32_t* value, int32_t expected, int32_t newValue) {
    // On failure the built-in stores the current value in expected, so the old value is returned
    // either way. With 5 stored, expecting 3 returns 5 and changes nothing; expecting 5 returns 5
    // and stores newValue. The exchange happened if the result equals what was expected.
    __atomic_compare_exchange_n(value, &expected, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}
int64_t MOX_AtomicCas64(volatile int64_t* value, int64_t expected, int64_t newValue) {
    __atomic_compare_exchange_n(value, &expected, newValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

// ---------------------------------------------------------------------------

namespace mox {

mox_cond::mox_cond() : m_hCond(nullptr) { MOX_CondCreate(&m_hCond); }
mox_cond::~mox_cond() { MOX_CondDestroy(m_hCond); }

// A constructor cannot report failure, so m_bCreated stays false and the later calls return
// MOX_ERROR.
mox_sem::mox_sem() : m_hCond(nullptr), m_nCount(0), m_bCreated(false) { create(0); }
mox_sem::mox_sem(uint32_t initialCount) : m_hCond(nullptr), m_nCount(0), m_bCreated(false) { create(initialCount); }
mox_sem::~mox_sem() { destroy(); }

int32_t mox_sem::create(uint32_t initialCount) {
    // A semaphore that exists must be destroyed before it can be created again, or its mutex and
    // condition would be replaced while in use.
    if (m_bCreated || initialCount > MAX_COUNT) return MOX_ERROR;
    if (MOX_MutexCreate(&m_mutex) != MOX_OK) return MOX_ERROR;
    if (MOX_CondCreate(&m_hCond) != MOX_OK) {
        MOX_MutexDestroy(&m_mutex);
        return MOX_ERROR;
    }
    m_nCount = initialCount;
    m_bCreated = true;
    return MOX_OK;
}

// No thread may be in post or wait, as both use the mutex and condition destroyed here.
int32_t mox_sem::destroy() {
    if (!m_bCreated) return MOX_ERROR;
    m_bCreated = false;
    MOX_CondDestroy(m_hCond);
    m_hCond = nullptr;
    MOX_MutexDestroy(&m_mutex);
    return MOX_OK;
}

int32_t mox_sem::post() {
    if (!m_bCreated) return MOX_ERROR;
    MOX_MutexLock(&m_mutex);
    int32_t rc = MOX_ERROR;
    // At the maximum the post is refused and nobody is woken.
    if (m_nCount < MAX_COUNT) {
        ++m_nCount;
        MOX_CondSignal(m_hCond);
        rc = MOX_OK;
    }
    MOX_MutexUnlock(&m_mutex);
    return rc;
}

int32_t mox_sem::wait(int32_t ms) {
    if (!m_bCreated) return MOX_ERROR;
    const uint64_t deadline = MOX_GetTickMs() + (ms < 0 ? 0 : static_cast<uint64_t>(ms));
    MOX_MutexLock(&m_mutex);
    // A woken thread may find the count back at 0, because another caller can take it first; it
    // then waits for the rest of the time. With ms = 0 the call only tries, and a negative ms
    // waits without limit.
    while (m_nCount == 0) {
        uint32_t wait = MOX_INFINITE;
        if (ms >= 0) {
            const uint64_t now = MOX_GetTickMs();
            if (now >= deadline) break;
            wait = static_cast<uint32_t>(deadline - now);
        }
        MOX_CondWait(m_hCond, &m_mutex, wait);
    }
    int32_t rc = MOX_ERROR;
    // Tests the count and not the wait's result, so a post that lands right at the deadline is
    // still used.
    if (m_nCount > 0) {
        --m_nCount;
        rc = MOX_OK;
    }
    MOX_MutexUnlock(&m_mutex);
    return rc;
}

mox_recursive_mutex::mox_recursive_mutex() : m_bCreated(MOX_MutexCreate(&m_mutex) == MOX_OK) {}
mox_recursive_mutex::~mox_recursive_mutex() {
    if (m_bCreated) MOX_MutexDestroy(&m_mutex);
}
// A mutex that could not be created gives MOX_ERROR here, so callers must check the result before
// relying on exclusion.
int32_t mox_recursive_mutex::lock() { return m_bCreated ? MOX_MutexLock(&m_mutex) : MOX_ERROR; }
int32_t mox_recursive_mutex::try_lock() { return m_bCreated ? MOX_MutexTryLock(&m_mutex) : MOX_ERROR; }
int32_t mox_recursive_mutex::unlock() { return m_bCreated ? MOX_MutexUnlock(&m_mutex) : MOX_ERROR; }

int32_t mox_mutex_lock(MOX_MUTEX_T* m) { return MOX_MutexLock(m); }
int32_t mox_mutex_trylock(MOX_MUTEX_T* m) { return MOX_MutexTryLock(m); }
int32_t mox_mutex_unlock(MOX_MUTEX_T* m) { return MOX_MutexUnlock(m); }

}  // namespace mox
