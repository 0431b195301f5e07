// Counting semaphore: mutex + condition variable on CLOCK_MONOTONIC, with a
// maximum count that makes surplus posts fail instead of growing.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "runtime/mox.h"

namespace {

// Implements a bounded counting semaphore whose handle points to this heap object. Waiters sleep
// on m_cond while m_uCount is 0 and take one count on success; a post adds one count and wakes one
// waiter. Both change m_uCount under m_mutex, which keeps it between 0 and m_uMax.
struct CMoxSem {
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    uint32_t m_uCount;
    uint32_t m_uMax;
};

CMoxSem* sem_of(MOX_SEM_T* sem) { return sem == nullptr ? nullptr : static_cast<CMoxSem*>(*sem); }

// Deadline `ms` from now on the monotonic clock.
struct timespec deadline_after(uint32_t ms) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(ms / 1000u);
    ts.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
    // Both parts are below one second, so one carry is enough: 1500 ms added at 700000000 ns gives
    // 1200000000 ns, which becomes 2 s more and 200000000 ns.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

}  // namespace

int32_t MOX_SemCreateEx(MOX_SEM_T* sem, uint32_t initialCount, uint32_t maxCount) {
    if (sem == nullptr || maxCount == 0 || initialCount > maxCount) return MOX_ERROR;
    CMoxSem* s = new (std::nothrow) CMoxSem;
    if (s == nullptr) return MOX_ERROR;
    pthread_condattr_t ca;
    if (pthread_condattr_init(&ca) != 0) {
        delete s;
        return MOX_ERROR;
    }
    // The condition has to use the clock deadline_after reads; timed waits would otherwise compare
    // the deadline with the realtime clock.
    bool ok = pthread_condattr_setclock(&ca, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&s->m_cond, &ca) == 0;
    pthread_condattr_destroy(&ca);
    if (!ok) {
        delete s;
        return MOX_ERROR;
    }
    if (pthread_mutex_init(&s->m_mutex, nullptr) != 0) {
        pthread_cond_destroy(&s->m_cond);
        delete s;
        return MOX_ERROR;
    }
    s->m_uCount = initialCount;
    s->m_uMax = maxCount;
    *sem = s;
    return MOX_OK;
}

int32_t MOX_SemCreate(MOX_SEM_T* sem, uint32_t initialCount) {
    return MOX_SemCreateEx(sem, initialCount, MOX_SEM_MAX_COUNT);
}

// No thread may be waiting on the semaphore or still using it, since the object is freed here.
int32_t MOX_SemDestroy(MOX_SEM_T* sem) {
    CMoxSem* s = sem_of(sem);
    if (s == nullptr) return MOX_ERROR;
    pthread_cond_destroy(&s->m_cond);
    pthread_mutex_destroy(&s->m_mutex);
    delete s;
    *sem = nullptr;
    return MOX_OK;
}

int32_t MOX_SemTimedWait(MOX_SEM_T* sem, uint32_t ms) {
    CMoxSem* s = sem_of(sem);
    if (s == nullptr) return MOX_ERROR;
    const bool forever = ms == MOX_INFINITE;
    const struct timespec until = forever ? timespec{} : deadline_after(ms);
    pthread_mutex_lock(&s->m_mutex);
    // Tested again after each wake-up, because wake-ups can be spurious and another thread may
    // take the count first.
    while (s->m_uCount == 0) {
        const int rc = forever ? pthread_cond_wait(&s->m_cond, &s->m_mutex)
                               : pthread_cond_timedwait(&s->m_cond, &s->m_mutex, &until);
        if (rc == ETIMEDOUT) break;
        if (rc != 0 && rc != EINTR) break;
    }
    int32_t result = MOX_ERROR;
    // The count decides, not the wait's result, so a post that arrives just at the timeout is
    // still taken. With ms 0 this takes an available count or fails at once.
    if (s->m_uCount > 0) {
        --s->m_uCount;
        result = MOX_OK;
    }
    pthread_mutex_unlock(&s->m_mutex);
    return result;
}

int32_t MOX_SemWait(MOX_SEM_T* sem) { return MOX_SemTimedWait(sem, MOX_INFINITE); }

int32_t MOX_SemPost(MOX_SEM_T* sem) {
    CMoxSem* s = sem_of(sem);
    if (s == nullptr) return MOX_ERROR;
    pthread_mutex_lock(&s->m_mutex);
    int32_t result = MOX_ERROR;
    // At the maximum the post fails and changes nothing: with a maximum of 1, a second post
    // without a wait between them returns MOX_ERROR.
    if (s->m_uCount < s->m_uMax) {
        ++s->m_uCount;
        result = MOX_OK;
        pthread_cond_signal(&s->m_cond);
    }
    pthread_mutex_unlock(&s->m_mutex);
    return result;
}
