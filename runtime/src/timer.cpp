// Periodic timers: a table of MOX_TIMER_MAX slots, each timer served by a
// thread of its own that sleeps on the monotonic tick until the next expiry.
#include <mutex>
#include <new>

#include "runtime/mox_families.h"
#include "runtime/src/mox_hooks.h"

namespace {

enum : uint32_t { TIMER_FIRST_DELAY_MS = 1 };

struct STimer {
    uint32_t m_nId = 0;
    MOX_TIMER_CALLBACK m_pCallback = nullptr;
    void* m_pUser = nullptr;
    uint32_t m_nPeriodMs = 0;
    MOX_MUTEX_T m_mutex;
    MOX_COND_T m_hCond = nullptr;
    bool m_bQuit = false;
    MOX_HANDLE m_hThread = nullptr;
};

struct SSlot {
    bool m_bInUse = false;
    bool m_bKilling = false;
    uint32_t m_nKind = 0;  // 0 asked for the multimedia service, 1 its own thread
    STimer* m_pTimer = nullptr;
};

// Statically initialised: never created lazily, never freed under a timer.
std::mutex g_tableLock;
SSlot g_slots[MOX_TIMER_MAX];
thread_local const STimer* t_pRunningTimer = nullptr;

uint32_t TimerThread(void* arg) {
    STimer* t = static_cast<STimer*>(arg);
    t_pRunningTimer = t;
    uint64_t next = MOX_GetTickMs() + TIMER_FIRST_DELAY_MS;
    MOX_MutexLock(&t->m_mutex);
    while (!t->m_bQuit) {
        const uint64_t now = MOX_GetTickMs();
        if (now < next) {
            // A period of MOX_INFINITE must still be a limited wait.
            const uint64_t left = next - now;
            MOX_CondWait(t->m_hCond, &t->m_mutex, left < MOX_INFINITE ? static_cast<uint32_t>(left) : MOX_INFINITE - 1);
            continue;
        }
        MOX_MutexUnlock(&t->m_mutex);
        t->m_pCallback(t->m_nId, t->m_pUser);
        MOX_MutexLock(&t->m_mutex);
        // A periodic timer that fell behind fires once, not once per missed period.
        const uint64_t after = MOX_GetTickMs();
        next += t->m_nPeriodMs;
        while (next <= after)
            next += t->m_nPeriodMs;
    }
    MOX_MutexUnlock(&t->m_mutex);
    t_pRunningTimer = nullptr;
    return 0;
}

void FreeTimer(STimer* t) {
    if (t->m_hCond) MOX_CondDestroy(t->m_hCond);
    MOX_MutexDestroy(&t->m_mutex);
    delete t;
}

}  // namespace

int32_t MOX_SetTimer(MOX_TIMER_CALLBACK callback, void* user, uint32_t periodMs, uint32_t* outId, int32_t multimedia) {
    // A period of 0 would make the thread spin.
    if (!callback || !outId || periodMs == 0) return MOX_ERROR;
    std::unique_lock<std::mutex> lk(g_tableLock);
    uint32_t id = 0;
    while (id < MOX_TIMER_MAX && g_slots[id].m_bInUse)
        ++id;
    if (id == MOX_TIMER_MAX) {
        lk.unlock();
        MOX_OutputDebug("MOX_SetTimer MAX_EVENT error");
        return MOX_ERROR;
    }
    STimer* t = new (std::nothrow) STimer();
    if (!t) return MOX_ERROR;
    t->m_nId = id;
    t->m_pCallback = callback;
    t->m_pUser = user;
    t->m_nPeriodMs = periodMs;
    if (MOX_MutexCreate(&t->m_mutex) != MOX_OK) {
        delete t;
        return MOX_ERROR;
    }
    if (MOX_CondCreate(&t->m_hCond) != MOX_OK) {
        FreeTimer(t);
        return MOX_ERROR;
    }
    if (MOX_Thread_Create(&t->m_hThread, &TimerThread, t, MOX_STACK_DEFAULT, 0) != MOX_OK) {
        FreeTimer(t);
        lk.unlock();
        MOX_OutputDebug("MOX_SetTimer MOX_Thread_Create error");
        return MOX_ERROR;
    }
    SSlot& slot = g_slots[id];
    slot.m_bInUse = true;
    slot.m_bKilling = false;
    slot.m_nKind = multimedia ? 0 : 1;
    slot.m_pTimer = t;
    *outId = id;
    return MOX_OK;
}

int32_t MOX_KillTimer(uint32_t id) {
    if (id >= MOX_TIMER_MAX) return MOX_ERROR;
    STimer* t;
    {
        std::lock_guard<std::mutex> lk(g_tableLock);
        SSlot& slot = g_slots[id];
        if (!slot.m_bInUse || slot.m_bKilling) return MOX_ERROR;
        // The kill joins the timer's thread, which cannot be the caller.
        if (slot.m_pTimer == t_pRunningTimer) return MOX_ERROR;
        slot.m_bKilling = true;
        t = slot.m_pTimer;
    }
    MOX_MutexLock(&t->m_mutex);
    t->m_bQuit = true;
    MOX_CondSignal(t->m_hCond);
    MOX_MutexUnlock(&t->m_mutex);
    MOX_Thread_Wait(t->m_hThread);
    FreeTimer(t);
    std::lock_guard<std::mutex> lk(g_tableLock);
    g_slots[id] = SSlot();
    return MOX_OK;
}

// The table lock is static and outlives every timer, so a stop of the
// runtime leaves running timers and their slots alone.
void mox_timer_fini() {}
