// Joinable threads with a stack reservation (mmap'd by the C library, so
// pages are committed only when touched), created-suspended start gate,
// thread and process priorities, and thread-local slots.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "runtime/mox.h"

namespace {

struct CMoxThread {
    pthread_t m_thread;
    MOX_THREAD_ROUTINE m_pfnRoutine;
    void* m_pArgument;
    pthread_mutex_t m_gateMutex;
    pthread_cond_t m_gateCond;
    bool m_bReleased;
    // Kernel thread id, 0 until the thread runs. Once m_bEnded is set the id
    // may belong to another thread: nothing is done to it after that.
    pid_t m_iTid;
    bool m_bEnded;
};

// Marks the end under the gate lock, also when the routine leaves through
// MOX_Thread_Exit (the unwinding runs this destructor).
struct CEndMark {
    CMoxThread* m_pThread;
    ~CEndMark() {
        pthread_mutex_lock(&m_pThread->m_gateMutex);
        m_pThread->m_bEnded = true;
        pthread_mutex_unlock(&m_pThread->m_gateMutex);
    }
};

void* thread_main(void* p) {
    CMoxThread* t = static_cast<CMoxThread*>(p);
    CEndMark end{t};
    pthread_mutex_lock(&t->m_gateMutex);
    t->m_iTid = static_cast<pid_t>(syscall(SYS_gettid));
    pthread_cond_broadcast(&t->m_gateCond);
    while (!t->m_bReleased)
        pthread_cond_wait(&t->m_gateCond, &t->m_gateMutex);
    pthread_mutex_unlock(&t->m_gateMutex);
    t->m_pfnRoutine(t->m_pArgument);
    return nullptr;
}

// Nice values for the contract's thread priorities and priority classes.
struct SNiceMap {
    int32_t m_iLevel;
    int m_iNice;
};
constexpr SNiceMap kThreadNice[] = {
    {MOX_THREAD_PRIORITY_IDLE, 19},           {MOX_THREAD_PRIORITY_LOWEST, 10},
    {MOX_THREAD_PRIORITY_BELOW_NORMAL, 5},    {MOX_THREAD_PRIORITY_NORMAL, 0},
    {MOX_THREAD_PRIORITY_ABOVE_NORMAL, -5},   {MOX_THREAD_PRIORITY_HIGHEST, -10},
    {MOX_THREAD_PRIORITY_TIME_CRITICAL, -20},
};
constexpr SNiceMap kClassNice[] = {
    {static_cast<int32_t>(MOX_IDLE_PRIORITY_CLASS), 19},  {static_cast<int32_t>(MOX_BELOW_NORMAL_PRIORITY_CLASS), 10},
    {static_cast<int32_t>(MOX_NORMAL_PRIORITY_CLASS), 0}, {static_cast<int32_t>(MOX_ABOVE_NORMAL_PRIORITY_CLASS), -5},
    {static_cast<int32_t>(MOX_HIGH_PRIORITY_CLASS), -10}, {static_cast<int32_t>(MOX_REALTIME_PRIORITY_CLASS), -20},
};

template <size_t N>
bool nice_of(const SNiceMap (&map)[N], int32_t level, int* outNice) {
    for (const SNiceMap& m : map) {
        if (m.m_iLevel == level) {
            *outNice = m.m_iNice;
            return true;
        }
    }
    return false;
}

// The level whose nice value is nearest (a value set by someone else need
// not be one of ours); the higher priority wins a tie.
template <size_t N>
int32_t level_of(const SNiceMap (&map)[N], int nice) {
    int32_t best = map[0].m_iLevel;
    int bestDistance = INT_MAX;
    for (const SNiceMap& m : map) {
        const int d = std::abs(m.m_iNice - nice);
        if (d < bestDistance || (d == bestDistance && m.m_iNice < nice)) {
            best = m.m_iLevel;
            bestDistance = d;
        }
    }
    return best;
}

int32_t fail_errno() {
    const int err = errno;
    MOX_SetLastError(err == EPERM || err == EACCES ? MOX_ERROR_ACCESS_DENIED
                     : err == ESRCH                ? MOX_ERROR_INVALID_HANDLE
                                                   : MOX_ERROR_GEN_FAILURE);
    errno = err;  // the platform's number stays readable as well
    return MOX_ERROR;
}

int32_t fail_with(int32_t error, int err) {
    MOX_SetLastError(error);
    errno = err;
    return MOX_ERROR;
}

// Runs `op` on the thread's kernel id while the thread is known to be alive.
template <class Op>
int32_t with_live_tid(CMoxThread* t, Op op) {
    pthread_mutex_lock(&t->m_gateMutex);
    while (t->m_iTid == 0 && !t->m_bEnded)
        pthread_cond_wait(&t->m_gateCond, &t->m_gateMutex);
    int32_t rc;
    if (t->m_bEnded) {
        rc = fail_with(MOX_ERROR_INVALID_HANDLE, ESRCH);
    } else {
        rc = op(t->m_iTid);
    }
    pthread_mutex_unlock(&t->m_gateMutex);
    return rc;
}

void free_thread(CMoxThread* t) {
    pthread_cond_destroy(&t->m_gateCond);
    pthread_mutex_destroy(&t->m_gateMutex);
    delete t;
}

size_t round_stack(uint32_t stackSize) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096u;
    size_t size = stackSize < PTHREAD_STACK_MIN ? static_cast<size_t>(PTHREAD_STACK_MIN) : stackSize;
    return (size + pageSize - 1) / pageSize * pageSize;
}

}  // namespace

int32_t MOX_Thread_Create(MOX_HANDLE* outHandle, MOX_THREAD_ROUTINE startRoutine, void* argument, uint32_t stackSize,
                          int32_t suspended) {
    if (outHandle != nullptr) *outHandle = nullptr;
    if (outHandle == nullptr || startRoutine == nullptr) return MOX_ERROR;
    CMoxThread* t = new (std::nothrow) CMoxThread;
    if (t == nullptr) return MOX_ERROR;
    t->m_pfnRoutine = startRoutine;
    t->m_pArgument = argument;
    t->m_bReleased = suspended == 0;
    t->m_iTid = 0;
    t->m_bEnded = false;
    if (pthread_mutex_init(&t->m_gateMutex, nullptr) != 0) {
        delete t;
        return MOX_ERROR;
    }
    if (pthread_cond_init(&t->m_gateCond, nullptr) != 0) {
        pthread_mutex_destroy(&t->m_gateMutex);
        delete t;
        return MOX_ERROR;
    }

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        free_thread(t);
        return MOX_ERROR;
    }
    int rc = 0;
    if (stackSize != MOX_STACK_DEFAULT) rc = pthread_attr_setstacksize(&attr, round_stack(stackSize));
    if (rc == 0) rc = pthread_create(&t->m_thread, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free_thread(t);
        return MOX_ERROR;
    }
    *outHandle = t;
    return MOX_OK;
}

int32_t MOX_Thread_Resume(MOX_HANDLE handle) {
    if (handle == nullptr) return fail_with(MOX_ERROR_INVALID_HANDLE, EINVAL);
    CMoxThread* t = static_cast<CMoxThread*>(handle);
    pthread_mutex_lock(&t->m_gateMutex);
    const bool held = !t->m_bReleased;
    t->m_bReleased = true;
    pthread_cond_broadcast(&t->m_gateCond);
    pthread_mutex_unlock(&t->m_gateMutex);
    // A running thread is never suspended here, so there is nothing to resume.
    return held ? MOX_OK : fail_with(MOX_ERROR_NOT_SUPPORTED, ENOTSUP);
}

int32_t MOX_Thread_Suspend(MOX_HANDLE handle) {
    if (handle == nullptr) return fail_with(MOX_ERROR_INVALID_HANDLE, EINVAL);
    // Stopping a thread at an arbitrary point could leave it holding any
    // lock (the allocator's among them); POSIX offers no safe way to do it.
    MOX_OutputDebug("MOX_Thread_Suspend: suspending a running thread is not supported");
    return fail_with(MOX_ERROR_NOT_SUPPORTED, ENOTSUP);
}

int32_t MOX_Thread_SetPriority(MOX_HANDLE handle, int32_t priority) {
    if (handle == nullptr) return fail_with(MOX_ERROR_INVALID_HANDLE, EINVAL);
    int nice = 0;
    if (!nice_of(kThreadNice, priority, &nice)) return fail_with(MOX_ERROR_INVALID_PARAMETER, EINVAL);
    return with_live_tid(static_cast<CMoxThread*>(handle), [nice](pid_t tid) -> int32_t {
        // Linux keeps a nice value per thread: PRIO_PROCESS with a thread id
        // changes that thread alone.
        return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? MOX_OK : fail_errno();
    });
}

int32_t MOX_Thread_GetPriority(MOX_HANDLE handle, int32_t* outPriority) {
    if (handle == nullptr || outPriority == nullptr) return fail_with(MOX_ERROR_INVALID_PARAMETER, EINVAL);
    return with_live_tid(static_cast<CMoxThread*>(handle), [outPriority](pid_t tid) -> int32_t {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (nice == -1 && errno != 0) return fail_errno();
        *outPriority = level_of(kThreadNice, nice);
        return MOX_OK;
    });
}

int32_t MOX_SetProcessPriority(MOX_HANDLE handle, uint32_t priorityClass) {
    if (handle == nullptr) return fail_with(MOX_ERROR_INVALID_HANDLE, EINVAL);
    int nice = 0;
    if (!nice_of(kClassNice, static_cast<int32_t>(priorityClass), &nice))
        return fail_with(MOX_ERROR_INVALID_PARAMETER, EINVAL);
    // Every thread has its own nice value, so the class is set on each of
    // them; threads started later inherit it from their creator.
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return fail_errno();
    int32_t rc = MOX_OK;
    bool any = false;
    while (struct dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || tid <= 0) continue;
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) {
            any = true;
            continue;
        }
        if (errno == ESRCH) continue;  // ended meanwhile
        rc = fail_errno();
        break;
    }
    const int err = errno;
    ::closedir(dir);
    errno = err;
    if (rc == MOX_OK && !any) return fail_with(MOX_ERROR_GEN_FAILURE, ESRCH);
    return rc;
}

int32_t MOX_GetProcessPriority(MOX_HANDLE handle, uint32_t* outClass) {
    if (handle == nullptr || outClass == nullptr) return fail_with(MOX_ERROR_INVALID_PARAMETER, EINVAL);
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));  // the main thread
    if (nice == -1 && errno != 0) return fail_errno();
    *outClass = static_cast<uint32_t>(level_of(kClassNice, nice));
    return MOX_OK;
}

int32_t MOX_Thread_Wait(MOX_HANDLE handle) {
    if (handle == nullptr) return MOX_ERROR;
    CMoxThread* t = static_cast<CMoxThread*>(handle);
    if (pthread_join(t->m_thread, nullptr) != 0) return MOX_ERROR;
    free_thread(t);
    return MOX_OK;
}

void MOX_Thread_Exit() { pthread_exit(nullptr); }

uint32_t MOX_Thread_GetSelfId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

int32_t MOX_ThreadTls_Alloc() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return MOX_ERROR;
    if (key > static_cast<pthread_key_t>(INT32_MAX)) {
        pthread_key_delete(key);
        return MOX_ERROR;
    }
    return static_cast<int32_t>(key);
}

int32_t MOX_ThreadTls_SetValue(int32_t slot, void* value) {
    if (slot < 0) return MOX_ERROR;
    return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0 ? MOX_OK : MOX_ERROR;
}

void* MOX_ThreadTls_GetValue(int32_t slot) {
    if (slot < 0) return nullptr;
    return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

int32_t MOX_ThreadTls_Free(int32_t slot) {
    if (slot < 0) return MOX_ERROR;
    return pthread_key_delete(static_cast<pthread_key_t>(slot)) == 0 ? MOX_OK : MOX_ERROR;
}
