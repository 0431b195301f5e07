// Thread pools: fixed pools in a table of MOX_THREADPOOL_MAX, each handing a
// piece of work to one idle thread, and the flexible pool with a task queue
// whose threads start on demand and retire when idle.
//
// Every thread of either kind is joinable and joined before its pool's state
// is freed, so no destroy frees what a worker still touches.
#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/mox_families.h"
#include "runtime/src/mox_hooks.h"

namespace {

// One thread's place in a fixed pool. A null m_hThread means the place is free for StartThread,
// and m_bIdle means its thread has no work and may be claimed by MOX_ThreadPool_Work. Routine,
// argument, idle and quit flags pass between pool and worker under the pool's m_lock.
struct SPoolSlot {
    struct MOX_THREADPOOL_S* m_pPool = nullptr;
    uint32_t m_nIndex = 0;
    bool m_bIdle = false;
    bool m_bQuit = false;
    MOX_HANDLE m_hThread = nullptr;
    MOX_SEM_T m_hWake = nullptr;
    MOX_POOL_ROUTINE m_pRoutine = nullptr;
    void* m_pArgument = nullptr;
};

}  // namespace

// m_nCurrent counts started threads, busy or idle, and never exceeds m_nMax. m_slots gets its full
// size before the first thread starts and must not be resized afterwards, because each worker
// keeps a pointer to its own element.
struct MOX_THREADPOOL_S {
    uint32_t m_nTableIndex = 0;
    bool m_bDestroying = false;
    uint32_t m_nMax = 0;
    uint32_t m_nInitial = 0;
    uint32_t m_nCurrent = 0;
    uint32_t m_nStackSize = 0;
    MOX_MUTEX_T m_lock;
    std::vector<SPoolSlot> m_slots;
};

namespace {

std::mutex g_tableLock;
// A null entry is a free place. The table only limits how many fixed pools exist at once; calls
// reach a pool through its pointer, not through an index here.
MOX_THREADPOOL_S* g_pools[MOX_THREADPOOL_MAX] = {};
std::atomic<bool> g_bTableReady{false};
// Both destroy functions compare this with their argument: a routine destroying its own pool would
// have to join the thread it runs on, so that call gets MOX_ERROR.
thread_local const void* t_pRunningPool = nullptr;  // the pool (of either kind) of this thread

// The worker copies its slot's fields under the lock but runs the routine with the lock released,
// so long work does not block the pool and a routine may hand out more work itself.
uint32_t FixedThread(void* arg) {
    SPoolSlot* slot = static_cast<SPoolSlot*>(arg);
    MOX_THREADPOOL_S* pool = slot->m_pPool;
    t_pRunningPool = pool;
    for (;;) {
        MOX_SemWait(&slot->m_hWake);
        MOX_MutexLock(&pool->m_lock);
        const MOX_POOL_ROUTINE routine = slot->m_pRoutine;
        void* const argument = slot->m_pArgument;
        const bool quit = slot->m_bQuit;
        MOX_MutexUnlock(&pool->m_lock);
        // Pending work is tested before quit. If a destroy arrives before the worker wakes, the
        // semaphore holds two posts: the first wake-up runs the routine and clears it, the second
        // finds no routine and m_bQuit set, and leaves.
        if (routine) {
            // Work handed out before a destroy still runs; its quit wake-up
            // comes after it.
            routine(argument);
            MOX_MutexLock(&pool->m_lock);
            slot->m_pRoutine = nullptr;
            slot->m_pArgument = nullptr;
            if (!slot->m_bQuit) slot->m_bIdle = true;
            MOX_MutexUnlock(&pool->m_lock);
        } else if (quit) {
            break;
        }
    }
    t_pRunningPool = nullptr;
    return 0;
}

// Under the pool lock. The started slot is returned busy (not idle).
SPoolSlot* StartThread(MOX_THREADPOOL_S* pool) {
    if (pool->m_nCurrent >= pool->m_nMax) return nullptr;
    for (SPoolSlot& slot : pool->m_slots) {
        if (slot.m_hThread) continue;
        slot.m_pRoutine = nullptr;
        slot.m_pArgument = nullptr;
        slot.m_bQuit = false;
        slot.m_bIdle = false;
        // The count starts at 0, so the new thread blocks until the first post. That gives the
        // caller, still holding the pool lock, time to fill in the routine or mark the slot idle.
        if (MOX_SemCreate(&slot.m_hWake, 0) != MOX_OK) {
            MOX_OutputDebug("MOX_ThreadPool StartThread MOX_SemCreate failed");
            return nullptr;
        }
        const uint32_t stack = pool->m_nStackSize ? pool->m_nStackSize : MOX_STACK_POOL;
        if (MOX_Thread_Create(&slot.m_hThread, &FixedThread, &slot, stack, 0) != MOX_OK) {
            MOX_OutputDebug("MOX_ThreadPool StartThread MOX_Thread_Create failed");
            MOX_SemDestroy(&slot.m_hWake);
            slot.m_hWake = nullptr;
            // A null handle makes the slot free again, so a later call can retry it.
            slot.m_hThread = nullptr;
            return nullptr;
        }
        ++pool->m_nCurrent;
        return &slot;
    }
    return nullptr;
}

// Stops the slots one after another: flag and post under the lock, then join. The lock must be
// released for the join, since the worker needs it to read its slot and to finish a routine. The
// wait therefore lasts as long as the work still running.
void StopThreads(MOX_THREADPOOL_S* pool) {
    for (SPoolSlot& slot : pool->m_slots) {
        MOX_MutexLock(&pool->m_lock);
        MOX_HANDLE thread = slot.m_hThread;
        if (thread) {
            slot.m_bIdle = false;
            slot.m_bQuit = true;
            MOX_SemPost(&slot.m_hWake);
        }
        MOX_MutexUnlock(&pool->m_lock);
        if (!thread) continue;
        MOX_Thread_Wait(thread);
        MOX_MutexLock(&pool->m_lock);
        MOX_SemDestroy(&slot.m_hWake);
        slot.m_hWake = nullptr;
        slot.m_hThread = nullptr;
        --pool->m_nCurrent;
        MOX_MutexUnlock(&pool->m_lock);
    }
}

// The threads must be joined before this, because they lock m_lock. The table place is cleared
// before the delete, under the table lock, so that a new pool can take it.
void FreePool(MOX_THREADPOOL_S* pool) {
    MOX_MutexDestroy(&pool->m_lock);
    std::lock_guard<std::mutex> lk(g_tableLock);
    g_pools[pool->m_nTableIndex] = nullptr;
    delete pool;
}

}  // namespace

int mox_tpool_table_init() {
    g_bTableReady = true;
    return MOX_OK;
}

// Pools still open keep working: their state does not hang on the table.
void mox_tpool_table_fini() { g_bTableReady = false; }

// An initial count of 0 is allowed; threads then start from MOX_ThreadPool_Work. A stackSize of 0
// selects MOX_STACK_POOL in StartThread.
MOX_THREADPOOL_T MOX_ThreadPool_Create(uint32_t initial, uint32_t max, uint32_t stackSize) {
    if (max > MAX_THREAD_PER_THREADPOOL || max == 0) {
        MOX_OutputDebug("MOX_ThreadPool_Create nMaxCount(%u) exceeds MAX_THREAD_PER_THREADPOOL(%u) or is 0", max,
                        static_cast<uint32_t>(MAX_THREAD_PER_THREADPOOL));
        return nullptr;
    }
    if (initial > max) {
        MOX_OutputDebug("MOX_ThreadPool_Create nInitCount(%u) exceeds nMaxCount(%u)", initial, max);
        return nullptr;
    }
    if (!g_bTableReady.load()) {
        MOX_OutputDebug("MOX_ThreadPool_Create runtime not started");
        return nullptr;
    }
    MOX_THREADPOOL_S* pool = new (std::nothrow) MOX_THREADPOOL_S();
    if (!pool) return nullptr;
    {
        // Search and claim happen under one lock, so two creations at the same time cannot pick
        // the same index.
        std::lock_guard<std::mutex> lk(g_tableLock);
        uint32_t i = 0;
        while (i < MOX_THREADPOOL_MAX && g_pools[i])
            ++i;
        if (i == MOX_THREADPOOL_MAX) {
            delete pool;
            MOX_OutputDebug("MOX_ThreadPool_Create all %u pools in use", static_cast<uint32_t>(MOX_THREADPOOL_MAX));
            return nullptr;
        }
        g_pools[i] = pool;
        pool->m_nTableIndex = i;
    }
    pool->m_nMax = max;
    pool->m_nInitial = initial;
    pool->m_nStackSize = stackSize;
    pool->m_slots.resize(max);
    for (uint32_t i = 0; i < max; ++i) {
        pool->m_slots[i].m_pPool = pool;
        pool->m_slots[i].m_nIndex = i;
    }
    if (MOX_MutexCreate(&pool->m_lock) != MOX_OK) {
        std::lock_guard<std::mutex> lk(g_tableLock);
        g_pools[pool->m_nTableIndex] = nullptr;
        delete pool;
        return nullptr;
    }
    MOX_MutexLock(&pool->m_lock);
    bool ok = true;
    for (uint32_t i = 0; i < initial && ok; ++i) {
        SPoolSlot* slot = StartThread(pool);
        if (slot) {
            // StartThread hands the slot back busy; without this the thread would wait forever
            // unnoticed by MOX_ThreadPool_Work.
            slot->m_bIdle = true;
        } else {
            ok = false;
        }
    }
    MOX_MutexUnlock(&pool->m_lock);
    if (!ok) {
        MOX_OutputDebug("MOX_ThreadPool_Create a thread failed to start");
        // With an initial count of 4 and a failure on the third start, two threads are running
        // here. StopThreads joins those two and skips the slots without a handle.
        StopThreads(pool);
        FreePool(pool);
        return nullptr;
    }
    return pool;
}

int32_t MOX_ThreadPool_CreateRef(MOX_THREADPOOL_T* outPool, uint32_t initial, uint32_t max) {
    if (!outPool) return MOX_ERROR;
    *outPool = MOX_ThreadPool_Create(initial, max, 0);
    return *outPool ? MOX_OK : MOX_ERROR;
}

// There is no queue: work goes to an idle thread, else to a newly started one, else the call fails
// at once. With a maximum of 2 and both threads busy, a third call returns MOX_ERROR and its
// routine does not run.
int32_t MOX_ThreadPool_Work(MOX_THREADPOOL_T pool, MOX_POOL_ROUTINE routine, void* argument) {
    if (!pool || !routine) {
        MOX_OutputDebug("MOX_ThreadPool_Work pool or routine is null");
        return MOX_ERROR;
    }
    MOX_MutexLock(&pool->m_lock);
    if (pool->m_bDestroying) {
        MOX_MutexUnlock(&pool->m_lock);
        return MOX_ERROR;
    }
    SPoolSlot* slot = nullptr;
    for (SPoolSlot& s : pool->m_slots) {
        if (s.m_hThread && s.m_bIdle) {
            slot = &s;
            break;
        }
    }
    if (slot) {
        // Claimed under the lock before the post, so another caller cannot overwrite the routine
        // before the worker has read it.
        slot->m_bIdle = false;
    } else {
        slot = StartThread(pool);
    }
    int32_t rc = MOX_ERROR;
    if (slot) {
        slot->m_pRoutine = routine;
        slot->m_pArgument = argument;
        MOX_SemPost(&slot->m_hWake);
        rc = MOX_OK;
    }
    MOX_MutexUnlock(&pool->m_lock);
    return rc;
}

// Blocks until the work already handed out has finished. The flag set under the lock makes
// MOX_ThreadPool_Work refuse new work, and refuses a second destroy while the first is still
// joining.
int32_t MOX_ThreadPool_Destroy(MOX_THREADPOOL_T pool) {
    if (!pool || t_pRunningPool == pool) return MOX_ERROR;
    MOX_MutexLock(&pool->m_lock);
    const bool second = pool->m_bDestroying;
    pool->m_bDestroying = true;
    MOX_MutexUnlock(&pool->m_lock);
    if (second) return MOX_ERROR;
    StopThreads(pool);
    FreePool(pool);
    return MOX_OK;
}

uint32_t MOX_ThreadPool_ThreadCount(MOX_THREADPOOL_T pool) {
    if (!pool) return 0;
    MOX_MutexLock(&pool->m_lock);
    const uint32_t n = pool->m_nCurrent;
    MOX_MutexUnlock(&pool->m_lock);
    return n;
}

// ---------------------------------------------------------------------------

namespace {
// DRAINING refuses new tasks while workers go on taking queued ones; STOPPED makes workers leave
// without taking another.
enum : int32_t { FLEX_RUNNING = 0, FLEX_DRAINING = 1, FLEX_STOPPED = 2 };

// The worker's thread holds a pointer to this record, which is why the records live in a
// std::list: adding or erasing others does not move it.
struct SFlexWorker {
    struct MOX_FLEXPOOL_S* m_pPool = nullptr;
    MOX_HANDLE m_hThread = nullptr;
    bool m_bDone = false;
};
}  // namespace

// m_nThreads counts workers that have not left their loop. m_workers can be longer, since a
// retired worker's record stays until its handle is collected for the join.
struct MOX_FLEXPOOL_S {
    MOX_POOL_ROUTINE m_pRoutine = nullptr;
    MOX_POOL_ROUTINE m_pRelease = nullptr;
    uint32_t m_nMaxThreads = MOX_FLEXPOOL_THREADS;
    uint32_t m_nIdleMs = MOX_FLEXPOOL_IDLE_MS;
    int32_t m_iState = FLEX_RUNNING;
    uint32_t m_nThreads = 0;
    uint32_t m_nWaiting = 0;
    MOX_MUTEX_T m_lock;
    MOX_COND_T m_hWork = nullptr;   // tasks queued or the pool stopped
    MOX_COND_T m_hDrain = nullptr;  // the queue emptied or a worker left
    std::deque<void*> m_tasks;
    std::list<SFlexWorker> m_workers;
};

namespace {

uint32_t FlexThread(void* arg) {
    SFlexWorker* self = static_cast<SFlexWorker*>(arg);
    MOX_FLEXPOOL_S* pool = self->m_pPool;
    t_pRunningPool = pool;
    MOX_MutexLock(&pool->m_lock);
    for (;;) {
        bool idleTimeout = false;
        while (pool->m_tasks.empty() && pool->m_iState != FLEX_STOPPED) {
            ++pool->m_nWaiting;
            const int32_t rc = MOX_CondWait(pool->m_hWork, &pool->m_lock, pool->m_nIdleMs);
            --pool->m_nWaiting;
            // A timeout that coincides with a new task does not retire the worker; it leaves the
            // wait loop through the loop condition and takes the task.
            if (rc != MOX_OK && pool->m_tasks.empty()) {
                idleTimeout = true;
                break;
            }
        }
        if (idleTimeout || pool->m_iState == FLEX_STOPPED) break;
        void* task = pool->m_tasks.front();
        pool->m_tasks.pop_front();
        // Signals that the last task was taken, not that it has finished. The joins in the destroy
        // wait for the routine itself.
        if (pool->m_tasks.empty()) MOX_CondBroadcast(pool->m_hDrain);
        MOX_MutexUnlock(&pool->m_lock);
        pool->m_pRoutine(task);
        MOX_MutexLock(&pool->m_lock);
    }
    --pool->m_nThreads;
    // Once the lock is released after this, MOX_FlexThreadPool_Work may erase the record, so self
    // must not be touched again.
    self->m_bDone = true;
    MOX_CondBroadcast(pool->m_hDrain);
    MOX_MutexUnlock(&pool->m_lock);
    t_pRunningPool = nullptr;
    return 0;
}

// Under the pool lock: takes the records of retired workers off the list.
void TakeRetired(MOX_FLEXPOOL_S* pool, std::vector<MOX_HANDLE>& out) {
    // Only collects the handles; the caller joins them after unlocking, so that other users of the
    // pool are not held up.
    for (auto it = pool->m_workers.begin(); it != pool->m_workers.end();) {
        if (it->m_bDone) {
            out.push_back(it->m_hThread);
            it = pool->m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// Starts no thread; the first task does. A null release is allowed, and dropped arguments are then
// simply forgotten.
MOX_FLEXPOOL_T MOX_FlexThreadPool_CreateEx(MOX_POOL_ROUTINE routine, MOX_POOL_ROUTINE release, uint32_t maxThreads,
                                           uint32_t idleMs) {
    if (!routine || maxThreads == 0) return nullptr;
    MOX_FLEXPOOL_S* pool = new (std::nothrow) MOX_FLEXPOOL_S();
    if (!pool) return nullptr;
    pool->m_pRoutine = routine;
    pool->m_pRelease = release;
    pool->m_nMaxThreads = maxThreads;
    pool->m_nIdleMs = idleMs;
    if (MOX_MutexCreate(&pool->m_lock) != MOX_OK) {
        delete pool;
        return nullptr;
    }
    if (MOX_CondCreate(&pool->m_hWork) != MOX_OK || MOX_CondCreate(&pool->m_hDrain) != MOX_OK) {
        MOX_CondDestroy(pool->m_hWork);
        MOX_MutexDestroy(&pool->m_lock);
        delete pool;
        return nullptr;
    }
    return pool;
}

MOX_FLEXPOOL_T MOX_FlexThreadPool_Create(MOX_POOL_ROUTINE routine, MOX_POOL_ROUTINE release) {
    return MOX_FlexThreadPool_CreateEx(routine, release, MOX_FLEXPOOL_THREADS, MOX_FLEXPOOL_IDLE_MS);
}

int32_t MOX_FlexThreadPool_Work(MOX_FLEXPOOL_T pool, void* argument) {
    if (!pool) return MOX_ERROR;
    std::vector<MOX_HANDLE> retired;
    MOX_MutexLock(&pool->m_lock);
    int32_t rc = MOX_ERROR;
    // A task refused here, because the pool is closing or the queue is full, is not passed to the
    // release routine; the argument stays the caller's concern.
    if (pool->m_iState == FLEX_RUNNING && pool->m_tasks.size() < MOX_FLEXPOOL_TASKS) {
        rc = MOX_OK;
        pool->m_tasks.push_back(argument);
        MOX_CondSignal(pool->m_hWork);
        TakeRetired(pool, retired);
        // A signalled worker still counts as waiting until it gets the lock back, and its task is
        // still queued, so the two numbers match. With one waiter, a first task gives 1 < 1 and
        // starts nothing; a second one before the waiter wakes gives 1 < 2 and starts a thread.
        if (pool->m_nWaiting < pool->m_tasks.size() && pool->m_nThreads < pool->m_nMaxThreads) {
            pool->m_workers.emplace_back();
            SFlexWorker& w = pool->m_workers.back();
            w.m_pPool = pool;
            if (MOX_Thread_Create(&w.m_hThread, &FlexThread, &w, MOX_STACK_POOL, 0) == MOX_OK) {
                ++pool->m_nThreads;
            } else {
                pool->m_workers.pop_back();
                // With other workers alive a failed start does no harm, as one of them will reach
                // the task. Otherwise the task, still last in the queue because the lock was held
                // throughout, is taken back.
                if (pool->m_nThreads == 0) {
                    // Nobody could ever run it.
                    pool->m_tasks.pop_back();
                    rc = MOX_ERROR;
                }
            }
        }
    }
    MOX_MutexUnlock(&pool->m_lock);
    for (MOX_HANDLE h : retired)
        MOX_Thread_Wait(h);
    return rc;
}

int32_t MOX_FlexThreadPool_Destroy(MOX_FLEXPOOL_T pool, uint32_t timeoutMs) {
    if (!pool || t_pRunningPool == pool) return MOX_ERROR;
    MOX_MutexLock(&pool->m_lock);
    if (pool->m_iState != FLEX_RUNNING) {
        MOX_MutexUnlock(&pool->m_lock);
        return MOX_ERROR;
    }
    pool->m_iState = FLEX_DRAINING;
    const uint64_t deadline = MOX_GetTickMs() + (timeoutMs == MOX_INFINITE ? 0 : timeoutMs);
    // A timeout of 0 skips the drain and drops the queue at once; MOX_INFINITE waits without a
    // deadline. The thread count is tested too, since a queue without workers would never empty.
    while (timeoutMs != 0 && !pool->m_tasks.empty() && pool->m_nThreads > 0) {
        uint32_t wait = MOX_INFINITE;
        if (timeoutMs != MOX_INFINITE) {
            const uint64_t now = MOX_GetTickMs();
            if (now >= deadline) break;
            wait = static_cast<uint32_t>(deadline - now);
        }
        MOX_CondWait(pool->m_hDrain, &pool->m_lock, wait);
    }
    pool->m_iState = FLEX_STOPPED;
    MOX_CondBroadcast(pool->m_hWork);
    std::deque<void*> dropped;
    // Taken under the same lock that sets FLEX_STOPPED, so each task is either already with a
    // worker or dropped here, not both.
    dropped.swap(pool->m_tasks);
    std::vector<MOX_HANDLE> threads;
    for (SFlexWorker& w : pool->m_workers)
        threads.push_back(w.m_hThread);
    MOX_MutexUnlock(&pool->m_lock);
    // Dropped tasks never run; their arguments are released at once.
    if (pool->m_pRelease) {
        for (void* task : dropped)
            pool->m_pRelease(task);
    }
    // Running routines are waited for without regard to timeoutMs, which limits only the drain.
    // The pool's state is freed after the last join.
    for (MOX_HANDLE h : threads)
        MOX_Thread_Wait(h);
    MOX_CondDestroy(pool->m_hWork);
    MOX_CondDestroy(pool->m_hDrain);
    MOX_MutexDestroy(&pool->m_lock);
    delete pool;
    return MOX_OK;
}

uint32_t MOX_FlexThreadPool_ThreadCount(MOX_FLEXPOOL_T pool) {
    if (!pool) return 0;
    MOX_MutexLock(&pool->m_lock);
    const uint32_t n = pool->m_nThreads;
    MOX_MutexUnlock(&pool->m_lock);
    return n;
}
