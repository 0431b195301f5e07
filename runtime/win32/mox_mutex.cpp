// Re-entrant mutex on a critical section stored inside MOX_MUTEX_T.
#include "runtime/win32/mox_win32.h"

#include <new>

// Every call works on the critical section that MOX_MutexCreate constructs inside the caller's
// object. Creation must therefore come first and destruction last, with no thread holding or
// waiting for it, and the object must not be copied or moved in between.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(MOX_MUTEX_T::m_abStorage), "mutex storage too small");
static_assert(alignof(CRITICAL_SECTION) <= alignof(MOX_MUTEX_T), "mutex storage misaligned");

namespace {
CRITICAL_SECTION* native(MOX_MUTEX_T* m) { return reinterpret_cast<CRITICAL_SECTION*>(m->m_abStorage); }
}  // namespace

int32_t MOX_MutexCreate(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    // Cannot fail from Vista on; the spin count is the heap manager's.
    InitializeCriticalSectionAndSpinCount(new (m->m_abStorage) CRITICAL_SECTION, 4000);
    return MOX_OK;
}

int32_t MOX_MutexDestroy(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    DeleteCriticalSection(native(m));
    return MOX_OK;
}

int32_t MOX_MutexLock(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    EnterCriticalSection(native(m));
    return MOX_OK;
}

// MOX_ERROR means either a null pointer or a lock held by another thread; the owner succeeds
// again.
int32_t MOX_MutexTryLock(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    return TryEnterCriticalSection(native(m)) ? MOX_OK : MOX_ERROR;
}

// Call it from the owning thread, once for each successful lock.
int32_t MOX_MutexUnlock(MOX_MUTEX_T* m) {
    if (m == nullptr) return MOX_ERROR;
    LeaveCriticalSection(native(m));
    return MOX_OK;
}
