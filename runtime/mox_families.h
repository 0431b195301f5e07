// The runtime families built on the core of mox.h: synchronisation classes
// and atomics, the alarm clock, periodic timers, message queues,
// asynchronous I/O, the log service, thread pools and memory pools.
//
// Every timed wait here is measured on the monotonic tick. A wait of 0 tries
// once; only MOX_INFINITE (0xFFFFFFFF) waits without limit.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/mox.h"

// ---------------------------------------------------------------------------
// Condition variable and reader/writer lock
// ---------------------------------------------------------------------------

// A condition variable used together with a MOX_MUTEX_T that the caller
// holds around wait, signal and broadcast. The mutex is re-entrant, but a
// wait releases exactly one take: hold it once (not recursively) when
// waiting, or the other threads can never take it to signal.
typedef struct MOX_COND_S* MOX_COND_T;

int32_t MOX_CondCreate(MOX_COND_T* outCond);  // 0; -1 without memory
int32_t MOX_CondDestroy(MOX_COND_T cond);     // 0; -1 for null
// Waits at most `ms` (MOX_INFINITE: no limit): 0 when woken by a signal or a
// broadcast, -1 on time-out or failure. The mutex is held again on return.
int32_t MOX_CondWait(MOX_COND_T cond, MOX_MUTEX_T* mutex, uint32_t ms);
int32_t MOX_CondSignal(MOX_COND_T cond);     // wakes one waiter, if any
int32_t MOX_CondBroadcast(MOX_COND_T cond);  // wakes every current waiter

// Reader/writer lock with writer priority: waiting writers keep new readers
// out. Create needs a holder that is null (-1 when it already holds a lock).
typedef struct MOX_RWLOCK_S* MOX_RWLOCK_T;

int32_t MOX_RWLockCreate(MOX_RWLOCK_T* outLock);
int32_t MOX_RWLockDestroy(MOX_RWLOCK_T* lock);  // clears the holder
int32_t MOX_RWLockReadLock(MOX_RWLOCK_T lock);
int32_t MOX_RWLockWriteLock(MOX_RWLOCK_T lock);
int32_t MOX_RWLockTryReadLock(MOX_RWLOCK_T lock);   // 0 taken; -1 busy
int32_t MOX_RWLockTryWriteLock(MOX_RWLOCK_T lock);  // 0 taken; -1 busy
int32_t MOX_RWLockReadUnlock(MOX_RWLOCK_T lock);
int32_t MOX_RWLockWriteUnlock(MOX_RWLOCK_T lock);

// ---------------------------------------------------------------------------
// Atomics (sequentially consistent). Increment and decrement return the new
// value; the others return the old one.
// ---------------------------------------------------------------------------

int32_t MOX_AtomicInc32(volatile int32_t* value);
int32_t MOX_AtomicDec32(volatile int32_t* value);
int32_t MOX_AtomicFetchAdd32(volatile int32_t* value, int32_t add);
int32_t MOX_AtomicExchange32(volatile int32_t* value, int32_t newValue);
int32_t MOX_AtomicCas32(volatile int32_t* value, int32_t expected, int32_t newValue);
int64_t MOX_AtomicCas64(volatile int64_t* value, int64_t expected, int64_t newValue);

namespace mox {

// Condition variable as an object: created by the constructor.
class mox_cond {
public:
    mox_cond();
    virtual ~mox_cond();
    mox_cond(const mox_cond&) = delete;
    mox_cond& operator=(const mox_cond&) = delete;
    bool valid() const { return m_hCond != nullptr; }
    int32_t wait(MOX_MUTEX_T* mutex, uint32_t ms) { return MOX_CondWait(m_hCond, mutex, ms); }
    int32_t signal() { return MOX_CondSignal(m_hCond); }
    int32_t broadcast() { return MOX_CondBroadcast(m_hCond); }

private:
    MOX_COND_T m_hCond;
};

// Counting semaphore with a maximum of 0x7FFFFFFF.
class mox_sem {
public:
    enum : uint32_t { MAX_COUNT = 0x7FFFFFFFu };
    mox_sem();
    explicit mox_sem(uint32_t initialCount);
    virtual ~mox_sem();
    mox_sem(const mox_sem&) = delete;
    mox_sem& operator=(const mox_sem&) = delete;
    int32_t create(uint32_t initialCount);  // 0; -1 when already created or failed
    int32_t destroy();
    int32_t post();            // 0; -1 at the maximum or not created
    int32_t wait(int32_t ms);  // negative: no limit; 0 taken, -1 otherwise

private:
    MOX_MUTEX_T m_mutex;
    MOX_COND_T m_hCond;
    uint32_t m_nCount;
    bool m_bCreated;
};

class mox_recursive_mutex {
public:
    mox_recursive_mutex();
    virtual ~mox_recursive_mutex();
    mox_recursive_mutex(const mox_recursive_mutex&) = delete;
    mox_recursive_mutex& operator=(const mox_recursive_mutex&) = delete;
    int32_t lock();
    int32_t try_lock();
    int32_t unlock();
    MOX_MUTEX_T* native() { return m_bCreated ? &m_mutex : nullptr; }

private:
    MOX_MUTEX_T m_mutex;
    bool m_bCreated;
};

// The plain mutex helpers in their second form: the same results as
// MOX_MutexLock, MOX_MutexTryLock and MOX_MutexUnlock (-1 for null).
int32_t mox_mutex_lock(MOX_MUTEX_T* m);
int32_t mox_mutex_trylock(MOX_MUTEX_T* m);
int32_t mox_mutex_unlock(MOX_MUTEX_T* m);

// Holds any object with lock()/unlock() for the scope.
template <class T>
class mox_guard {
public:
    explicit mox_guard(T* object) : m_pObject(object) {
        if (m_pObject) m_pObject->lock();
    }
    ~mox_guard() {
        if (m_pObject) m_pObject->unlock();
    }
    mox_guard(const mox_guard&) = delete;
    mox_guard& operator=(const mox_guard&) = delete;

private:
    T* m_pObject;
};

// Holds a MOX_MUTEX_T; an explicit unlock() is not repeated at destruction.
class mox_mutex_holder {
public:
    explicit mox_mutex_holder(MOX_MUTEX_T* mutex) : m_pMutex(mutex), m_bOwns(false) {
        if (m_pMutex && MOX_MutexLock(m_pMutex) == MOX_OK) m_bOwns = true;
    }
    ~mox_mutex_holder() { unlock(); }
    mox_mutex_holder(const mox_mutex_holder&) = delete;
    mox_mutex_holder& operator=(const mox_mutex_holder&) = delete;
    bool owns() const { return m_bOwns; }
    void unlock() {
        if (m_bOwns) {
            m_bOwns = false;
            MOX_MutexUnlock(m_pMutex);
        }
    }

private:
    MOX_MUTEX_T* m_pMutex;
    bool m_bOwns;
};

// ---------------------------------------------------------------------------
// Alarm clock: timed routines run one after the other on the clock's own
// thread, in the order of their due times.
// ---------------------------------------------------------------------------

typedef void (*MOX_ALARM_ROUTINE)(uint32_t id, void* user);

class CAlarmClock {
public:
    CAlarmClock();
    virtual ~CAlarmClock();  // stops the clock
    CAlarmClock(const CAlarmClock&) = delete;
    CAlarmClock& operator=(const CAlarmClock&) = delete;

    bool Start();  // true when the thread runs afterwards
    // Ends the thread and drops every alarm not yet run. Called from one of
    // the clock's own routines it cannot join itself: -1 and nothing changes.
    int32_t Stop();
    bool Add(uint32_t id, MOX_ALARM_ROUTINE routine, void* user, int64_t delayMs);
    int32_t Remove(uint32_t id);  // 1 removed; 0 none queued
    uint32_t Count();

private:
    struct SState;
    static uint32_t ThreadMain(void* self);
    void Run();
    SState* m_pState;
};

}  // namespace mox

// ---------------------------------------------------------------------------
// Periodic timers: a table of MOX_TIMER_MAX slots; each timer runs its
// callback on a thread of its own, first about 1 ms after the set, then once
// every period.
// ---------------------------------------------------------------------------

enum : uint32_t { MOX_TIMER_MAX = 1000 };  // MAX_EVENT

typedef void (*MOX_TIMER_CALLBACK)(uint32_t timerId, void* user);

int32_t MOX_SetTimer(MOX_TIMER_CALLBACK callback, void* user, uint32_t periodMs, uint32_t* outId, int32_t multimedia);
// Returns after the timer's thread has ended; no callback runs afterwards.
// -1 for an unknown id, a timer already being killed, or a kill from the
// timer's own callback (which cannot join its own thread).
int32_t MOX_KillTimer(uint32_t id);

// ---------------------------------------------------------------------------
// Message queues
// ---------------------------------------------------------------------------

enum : int32_t {
    MOX_MSGQ_MAX = 100,       // queues open at once
    MOX_MSG_DATA_MAX = 8096,  // bytes of one message
};

typedef struct MOX_MSG_T {
    int32_t type;
    int32_t priority;  // higher first; equal priorities in arrival order
    int32_t length;    // receive: buffer size on entry, message length on return
    uint8_t data[MOX_MSG_DATA_MAX];
} MOX_MSG_T;

typedef struct MOX_MSGQ_S* MOX_MSGQ_T;

int32_t MOX_MsgQCreate(MOX_MSGQ_T* outQueue);  // -1 when all queues are open
// Wakes every waiting receiver (they get -1) and frees the queued messages.
int32_t MOX_MsgQDestroy(MOX_MSGQ_T queue);
int32_t MOX_MsgQSend(MOX_MSGQ_T queue, const MOX_MSG_T* message);
// -1 on time-out, for a bad queue, or when the first message does not fit the
// caller's buffer: it then stays queued and `length` holds its length.
int32_t MOX_MsgQReceive(MOX_MSGQ_T queue, MOX_MSG_T* message, uint32_t ms);
int32_t MOX_MsgQCount(MOX_MSGQ_T queue);  // queued messages, -1 for a bad queue

namespace mox {

// Pointers in arrival order.
class mox_msgq {
public:
    mox_msgq();
    virtual ~mox_msgq();
    mox_msgq(const mox_msgq&) = delete;
    mox_msgq& operator=(const mox_msgq&) = delete;
    int32_t put(void* item);                  // -1 for null
    int32_t get(void** outItem, int32_t ms);  // negative: no limit; -1 on time-out
    void clear();
    size_t size();

private:
    struct SState;
    SState* m_pState;
};

}  // namespace mox

// ---------------------------------------------------------------------------
// Asynchronous I/O on completion queues. Submissions return at once; each
// operation's callback runs on one of the queue's worker threads with
// (error or value, bytes transferred or socket, context).
// ---------------------------------------------------------------------------

typedef struct MOX_AIOQ_S* MOX_AIOQ_T;
typedef void (*MOX_AIO_CALLBACK)(int32_t errorOrValue, uintptr_t bytesOrSocket, void* context);

enum : uint32_t {
    MOX_AIO_PREMEM_MIN = 100000,  // records of the record pool, at least
    MOX_AIO_ACK_WAIT_MS = 3000,   // wait for one worker's quit acknowledgement
};
// Callbacks of socket and file operations get 0 or the contract's error
// number (mox_winerr.h); an operation cancelled by its queue's destruction
// gets MOX_AIO_E_CANCELLED, the contract's "operation aborted".
enum : int32_t { MOX_AIO_E_CANCELLED = 995 };

MOX_AIOQ_T MOX_AsyncIO_CreateQueueEx_New(uint32_t threads);
MOX_AIOQ_T MOX_AsyncIO_CreateQueueEx();  // 2 x processors + 2 workers
// Cancels the operations still pending (their callbacks get the cancelled
// error), then ends and joins the workers. -1 from one of its own workers.
int32_t MOX_AsyncIO_DestroyQueueEx(MOX_AIOQ_T queue);
int32_t MOX_AsyncIO_Associate(MOX_AIOQ_T queue, MOX_SOCKET s);
// Files need no binding to be served; this checks the handle is open: 0/-1.
int32_t MOX_AsyncIO_AssociateFile(MOX_AIOQ_T queue, MOX_HANDLE file);
int32_t MOX_AsyncIO_PostQueuedCompleteStatusEx(MOX_AIOQ_T queue, int32_t value, uintptr_t bytes, void* context,
                                               MOX_AIO_CALLBACK callback);
int32_t MOX_AsyncIO_SendEx(MOX_AIOQ_T queue, MOX_SOCKET s, const void* buffer, uint32_t length, void* context,
                           MOX_AIO_CALLBACK callback);
int32_t MOX_AsyncIO_RecvEx(MOX_AIOQ_T queue, MOX_SOCKET s, void* buffer, uint32_t length, void* context,
                           MOX_AIO_CALLBACK callback);
int32_t MOX_AsyncIO_SendToEx(MOX_AIOQ_T queue, MOX_SOCKET s, const void* buffer, uint32_t length, const MOX_ADDR_T* to,
                             void* context, MOX_AIO_CALLBACK callback);
// `outFrom` must stay valid until the callback ran.
int32_t MOX_AsyncIO_RecvFromEx(MOX_AIOQ_T queue, MOX_SOCKET s, void* buffer, uint32_t length, MOX_ADDR_T* outFrom,
                               void* context, MOX_AIO_CALLBACK callback);
// The callback gets (0, accepted socket, context); `outPeer` may be null.
// Accept into a socket the caller made (a stream socket, not listening): the
// connection takes over its descriptor (whatever it held is closed) and the
// callback gets (0, acceptSocket, context). On a failure the caller's socket
// is left as it was; it stays the caller's to close.
int32_t MOX_AsyncIO_Accept(MOX_AIOQ_T queue, MOX_SOCKET listening, MOX_SOCKET acceptSocket, MOX_ADDR_T* outPeer,
                           void* context, MOX_AIO_CALLBACK callback);
int32_t MOX_AsyncIO_AcceptEx(MOX_AIOQ_T queue, MOX_SOCKET listening, MOX_ADDR_T* outPeer, void* context,
                             MOX_AIO_CALLBACK callback);
int32_t MOX_AsyncIO_ConnectEx(MOX_AIOQ_T queue, MOX_SOCKET s, const MOX_ADDR_T* to, void* context,
                              MOX_AIO_CALLBACK callback);
int32_t MOX_AsyncIO_WriteFileEx(MOX_AIOQ_T queue, MOX_HANDLE file, const void* buffer, uint32_t length, uint64_t offset,
                                void* context, MOX_AIO_CALLBACK callback);
int32_t MOX_AsyncIO_ReadFileEx(MOX_AIOQ_T queue, MOX_HANDLE file, void* buffer, uint32_t length, uint64_t offset,
                               void* context, MOX_AIO_CALLBACK callback);
// Operation records from a preallocated block of max(count, 100000) records
// instead of the heap (the heap serves once the block is exhausted).
int32_t MOX_AsyncIO_UsePreMem(uint32_t count);
uint32_t MOX_AsyncIO_PreMemFree();  // records free in the block (0 when off)

// ---------------------------------------------------------------------------
// Log service
// ---------------------------------------------------------------------------

enum : uint32_t {
    MOX_LOG_DISABLE = 0,
    MOX_LOG_ERR = 1,
    MOX_LOG_DBG = 2,
    MOX_LOG_INF = 3,
};
enum : int32_t {
    MOX_LOG_TARGET_CONSOLE = 0,
    MOX_LOG_TARGET_DEBUGGER = 1,
    MOX_LOG_TARGET_FILE = 2,
};
// Results of the log operations besides 0.
enum : int32_t {
    MOX_LOG_E_START = -1,     // the writer could not start
    MOX_LOG_E_STOPPED = -2,   // service disabled, or the writer not running
    MOX_LOG_E_LEVEL = -3,     // level above the service's level
    MOX_LOG_E_FULL = -4,      // the queue lacks room
    MOX_LOG_E_NOTARGET = -5,  // no target on
    MOX_LOG_E_PARAM = -6,     // null file or format, unknown target
    MOX_LOG_E_FORMAT = -7,    // formatting failed or the line is too long
};
enum : uint32_t {
    MOX_LOG_QUEUE_BYTES = 0x200000u,  // bytes of pending lines
    MOX_LOG_FILE_MAX = 0x200000u,     // bytes of one log file
    MOX_LOG_LINE_MAX = 2048,          // bytes of one line with CR LF and zero
    MOX_LOG_CYCLE_FILES = 100,
};

int32_t MOX_LogWrite(uint32_t level, const char* file, int32_t line, const char* format, ...) MOX_PRINTF_FORMAT(4, 5);
int32_t MOX_LogTargetOn(int32_t target);
int32_t MOX_LogTargetOff(int32_t target);
int32_t MOX_LogStop();
// The log-service part of MOX_Fini alone: debugger target off, file target
// off, writer stopped (the service stays usable, unlike MOX_LogStop): 0.
int32_t MOX_LogServiceStop();
int32_t MOX_LogResetLevel();
int32_t MOX_LogSetLevel(uint32_t level);
int32_t MOX_LogEnable();
// Waits until every queued line has been written (or `ms` passed): 0 / -1.
int32_t MOX_LogFlush(uint32_t ms);
// Log folder of the file target ("./moxlog/" when it is switched on); '\'
// become '/', a missing '/' is appended, the folder is created. -6 for null
// or an over-long path.
int32_t MOX_LogSetFolder(const char* folder);
// Size at which the file target starts its next file (MOX_LOG_FILE_MAX when
// switched on), and whether file numbers wrap after MOX_LOG_CYCLE_FILES.
int32_t MOX_LogSetMaxFileSize(uint32_t bytes);  // -6 for 0
int32_t MOX_LogSetCycle(int32_t on);
// The file-name part of a path (after the last '/' or '\').
const char* MOX_LogFileName(const char* path);
// The name of the file being written ("_w" form) or of its finished form.
int32_t MOX_LogCurrentFile(char* buffer, uint32_t length, int32_t finished);

// ---------------------------------------------------------------------------
// Thread pools
// ---------------------------------------------------------------------------

enum : uint32_t {
    MOX_THREADPOOL_MAX = 64,
    MAX_THREAD_PER_THREADPOOL = 512,
    MOX_FLEXPOOL_THREADS = 16,
    MOX_FLEXPOOL_IDLE_MS = 10000,
    MOX_FLEXPOOL_TASKS = 65534,
};

typedef void (*MOX_POOL_ROUTINE)(void* argument);
typedef struct MOX_THREADPOOL_S* MOX_THREADPOOL_T;
typedef struct MOX_FLEXPOOL_S* MOX_FLEXPOOL_T;

// Fixed pools: work goes to one idle thread; a new thread starts while fewer
// than max exist.
MOX_THREADPOOL_T MOX_ThreadPool_Create(uint32_t initial, uint32_t max, uint32_t stackSize);
int32_t MOX_ThreadPool_CreateRef(MOX_THREADPOOL_T* outPool, uint32_t initial, uint32_t max);
int32_t MOX_ThreadPool_Work(MOX_THREADPOOL_T pool, MOX_POOL_ROUTINE routine, void* argument);
// Work already handed out runs to its end; then every thread is joined.
// -1 for null, or from one of the pool's own routines.
int32_t MOX_ThreadPool_Destroy(MOX_THREADPOOL_T pool);
uint32_t MOX_ThreadPool_ThreadCount(MOX_THREADPOOL_T pool);

// Flexible pool: one routine for every task; `release` (may be null) is
// called for the argument of each task dropped without running.
MOX_FLEXPOOL_T MOX_FlexThreadPool_Create(MOX_POOL_ROUTINE routine, MOX_POOL_ROUTINE release);
MOX_FLEXPOOL_T MOX_FlexThreadPool_CreateEx(MOX_POOL_ROUTINE routine, MOX_POOL_ROUTINE release, uint32_t maxThreads,
                                           uint32_t idleMs);
int32_t MOX_FlexThreadPool_Work(MOX_FLEXPOOL_T pool, void* argument);
// Waits up to timeoutMs (MOX_INFINITE: until the queue is empty; 0: not at
// all) for queued tasks to start, drops the rest, joins every worker.
// -1 for null or from one of the pool's own tasks.
int32_t MOX_FlexThreadPool_Destroy(MOX_FLEXPOOL_T pool, uint32_t timeoutMs);
uint32_t MOX_FlexThreadPool_ThreadCount(MOX_FLEXPOOL_T pool);

// ---------------------------------------------------------------------------
// Memory pools. Every pointer handed out is 16-byte aligned.
// ---------------------------------------------------------------------------

enum : uint32_t {
    MOX_MEM_ALIGN = 16,
    MOX_MEM_MARK = 0x16,  // boundary mark byte
    MOX_MEM_RECYCLE_MS = 60000,
};
enum : uint64_t { MOX_MEM_GLOBAL_LIMIT_MAX = 0x140000000ull };  // 5 GiB

int32_t MOX_MemPool_GlobalInit(uint64_t limit);  // 0 / -1
bool MOX_MemPool_GlobalInitB(uint64_t limit);
// Destroys the size classes; classes with live allocations are kept (-1).
int32_t MOX_MemPool_GlobalFini();
void* MOX_MemPool_GlobalAlloc(size_t size);
void MOX_MemPool_GlobalFree(void* p);
uint64_t MOX_MemPool_GlobalUsed();
uint64_t MOX_MemPool_GlobalIdle();

namespace mox {

class CRealMemoryPool {
public:
    // recycleMs < 0: idle blocks are never freed; noLock only without recycling.
    CRealMemoryPool(uint32_t blockSize, uint32_t initialBlocks, uint32_t maxBlocks, bool boundaryCheck,
                    int32_t recycleMs, bool noLock);
    virtual ~CRealMemoryPool();  // reports and frees blocks still in use
    CRealMemoryPool(const CRealMemoryPool&) = delete;
    CRealMemoryPool& operator=(const CRealMemoryPool&) = delete;
    void* Take();
    void GiveBack(void* user);
    uint32_t BlockSize() const;
    uint32_t UsedCount();
    uint32_t IdleCount();
    bool BlockText(void* user, char* buffer, size_t length);  // the block record text

private:
    struct SState;
    static void RecycleRoutine(uint32_t id, void* self);
    SState* m_pState;
};

class CRealMemoryPoolEx {
public:
    CRealMemoryPoolEx(uint32_t blockSize, uint32_t initialBlocks, uint32_t maxBlocks, int32_t recycleMs, bool noLock,
                      bool boundaryCheck);
    virtual ~CRealMemoryPoolEx();
    CRealMemoryPoolEx(const CRealMemoryPoolEx&) = delete;
    CRealMemoryPoolEx& operator=(const CRealMemoryPoolEx&) = delete;
    void* Alloc(size_t size);
    void Free(void* p);
    uint64_t UsedMemory();  // blocks in use and idle x block size
    uint64_t IdleMemory();  // idle blocks x block size, plus the free tail of the current block
    uint32_t LiveCount();
    bool TailFits(size_t size);  // the current block's free tail holds `size` bytes

private:
    struct SState;
    SState* m_pState;
};

class MOX_MemoryPoolEx {
public:
    MOX_MemoryPoolEx(uint32_t blockSize, uint32_t initialBlocks, uint32_t maxBlocks, int32_t recycleMs, bool locking,
                     bool boundaryCheck);
    virtual ~MOX_MemoryPoolEx();
    MOX_MemoryPoolEx(const MOX_MemoryPoolEx&) = delete;
    MOX_MemoryPoolEx& operator=(const MOX_MemoryPoolEx&) = delete;
    void* Alloc(size_t size) { return m_pPool->Alloc(size); }
    void Free(void* p) { m_pPool->Free(p); }
    uint64_t UsedMemory() { return m_pPool->UsedMemory(); }
    uint64_t IdleMemory() { return m_pPool->IdleMemory(); }
    uint32_t LiveCount() { return m_pPool->LiveCount(); }
    bool TailFits(size_t size) { return m_pPool->TailFits(size); }

private:
    CRealMemoryPoolEx* m_pPool;
};

}  // namespace mox
