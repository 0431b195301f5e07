// Counting semaphore on a kernel semaphore: the kernel refuses a post past
// the maximum, so surplus posts fail instead of growing.
#include "runtime/win32/mox_win32.h"

#include <climits>

namespace {
HANDLE handle_of(MOX_SEM_T* sem) { return sem == nullptr ? nullptr : static_cast<HANDLE>(*sem); }
}  // namespace

int32_t MOX_SemCreateEx(MOX_SEM_T* sem, uint32_t initialCount, uint32_t maxCount) {
    if (sem == nullptr || maxCount == 0 || initialCount > maxCount || maxCount > static_cast<uint32_t>(LONG_MAX))
        return MOX_ERROR;
    HANDLE h = CreateSemaphoreA(nullptr, static_cast<LONG>(initialCount), static_cast<LONG>(maxCount), nullptr);
    if (h == nullptr) return MOX_ERROR;
    *sem = h;
    return MOX_OK;
}

int32_t MOX_SemCreate(MOX_SEM_T* sem, uint32_t initialCount) {
    return MOX_SemCreateEx(sem, initialCount, MOX_SEM_MAX_COUNT);
}

int32_t MOX_SemDestroy(MOX_SEM_T* sem) {
    HANDLE h = handle_of(sem);
    if (h == nullptr) return MOX_ERROR;
    if (!CloseHandle(h)) return MOX_ERROR;
    *sem = nullptr;
    return MOX_OK;
}

int32_t MOX_SemTimedWait(MOX_SEM_T* sem, uint32_t ms) {
    HANDLE h = handle_of(sem);
    if (h == nullptr) return MOX_ERROR;
    // MOX_INFINITE is the kernel's INFINITE; the kernel's wait is measured
    // on the interrupt-time clock, which the wall clock does not move.
    return WaitForSingleObject(h, ms == MOX_INFINITE ? INFINITE : ms) == WAIT_OBJECT_0 ? MOX_OK : MOX_ERROR;
}

int32_t MOX_SemWait(MOX_SEM_T* sem) { return MOX_SemTimedWait(sem, MOX_INFINITE); }

int32_t MOX_SemPost(MOX_SEM_T* sem) {
    HANDLE h = handle_of(sem);
    if (h == nullptr) return MOX_ERROR;
    return ReleaseSemaphore(h, 1, nullptr) ? MOX_OK : MOX_ERROR;
}
