// Re-entrant mutex on a recursive pthread mutex stored inside MOX_MUTEX_T.
#include <pthread.h>

#include <new>

#include "runtime/mox.h"

// Keeps a recursive pthread mutex in the caller's own MOX_MUTEX_T, so no allocation is made. These
// checks stop the build if the storage cannot hold one. MOX_MutexCreate has to succeed before the
// other calls, and the object must stay at its address until MOX_MutexDestroy.
static_assert(sizeof(pthread_mutex_t) <= sizeof(MOX_MUTEX_T::m_abStorage), "mutex storage too small");
static_assert(alignof(pthread_mutex_t) <= alignof(MOX_MUTEX_T), "mutex storage misaligned");

namespace {
pthread_mutex_t* native(MOX_MUTEX_T* m) { return reinterpret_cast<pthread_mutex_t*>(m->m_abStorage); }
}  // namespace

int32_t MOX_MutexCreate(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return MOX_ERROR;
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(new (m->m_abStorage) pthread_mutex_t, &attr);
    // The attributes are needed only during the init; destroying them does not affect the mutex
    // made from them.
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? MOX_OK : MOX_ERROR;
}

int32_t MOX_MutexDestroy(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    return pthread_mutex_destroy(native(m)) == 0 ? MOX_OK : MOX_ERROR;
}

// The owning thread may lock again without blocking, but two locks need two unlocks before another
// thread gets in.
int32_t MOX_MutexLock(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    return pthread_mutex_lock(native(m)) == 0 ? MOX_OK : MOX_ERROR;
}

int32_t MOX_MutexTryLock(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    return pthread_mutex_trylock(native(m)) == 0 ? MOX_OK : MOX_ERROR;
}

int32_t MOX_MutexUnlock(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    return pthread_mutex_unlock(native(m)) == 0 ? MOX_OK : MOX_ERROR;
}
