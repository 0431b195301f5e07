// Alarm clock: one thread runs due alarms in the order of their due times.
#include <map>
#include <new>

#include "runtime/mox_families.h"

namespace mox {

namespace {
// Runs each alarm's routine once on the clock's own thread, when its delay has passed. Add, Remove
// and Count work on the queue under m_list, while Run sleeps until the earliest due time and is
// woken when that changes to an earlier one. Start and Stop may be repeated; alarms added before
// Start wait in the queue, and Stop discards whatever is left. This pointer lets Stop recognise a
// call from within a routine.
thread_local CAlarmClock* t_pRunningClock = nullptr;  // the clock whose thread this is

struct SAlarm {
    uint32_t m_nId;
    MOX_ALARM_ROUTINE m_pRoutine;
    void* m_pUser;
};
}  // namespace

struct CAlarmClock::SState {
    // Held through all of Start and Stop, the join included; where both locks are needed, it is
    // taken before m_list.
    MOX_MUTEX_T m_startStop;
    MOX_MUTEX_T m_list;
    MOX_COND_T m_hCond = nullptr;
    MOX_HANDLE m_hThread = nullptr;
    bool m_bStop = false;
    bool m_bWaiting = false;
    // multimap inserts after equal keys, so alarms due at the same time keep
    // the order they were added in.
    std::multimap<uint64_t, SAlarm> m_alarms;
    // Multimap iterators survive changes to other entries, so they can be kept here. Both
    // containers must change together under m_list.
    std::map<uint32_t, std::multimap<uint64_t, SAlarm>::iterator> m_byId;
};

CAlarmClock::CAlarmClock() : m_pState(new SState()) {
    MOX_MutexCreate(&m_pState->m_startStop);
    MOX_MutexCreate(&m_pState->m_list);
    MOX_CondCreate(&m_pState->m_hCond);
}

CAlarmClock::~CAlarmClock() {
    // Destroying a clock from its own routine is a caller error: the thread
    // still runs on this state.
    Stop();
    MOX_CondDestroy(m_pState->m_hCond);
    MOX_MutexDestroy(&m_pState->m_list);
    MOX_MutexDestroy(&m_pState->m_startStop);
    delete m_pState;
}

bool CAlarmClock::Start() {
    SState* s = m_pState;
    // The condition is null if its creation failed, and Run could not wait without it.
    if (!s->m_hCond) return false;
    MOX_MutexLock(&s->m_startStop);
    if (!s->m_hThread) {
        s->m_bStop = false;
        if (MOX_Thread_Create(&s->m_hThread, &CAlarmClock::ThreadMain, this, MOX_STACK_DEFAULT, 0) != MOX_OK)
            s->m_hThread = nullptr;
    }
    const bool running = s->m_hThread != nullptr;
    MOX_MutexUnlock(&s->m_startStop);
    return running;
}

int32_t CAlarmClock::Stop() {
    SState* s = m_pState;
    // The clock's thread would wait here for its own end.
    if (t_pRunningClock == this) return MOX_ERROR;
    MOX_MutexLock(&s->m_startStop);
    if (s->m_hThread) {
        MOX_MutexLock(&s->m_list);
        // Set under m_list, so the wake-up cannot fall between Run's test of the flag and its
        // wait.
        s->m_bStop = true;
        MOX_CondBroadcast(s->m_hCond);
        // Run needs this lock to leave its wait, so it must be free before the join.
        MOX_MutexUnlock(&s->m_list);
        MOX_Thread_Wait(s->m_hThread);
        s->m_hThread = nullptr;
    }
    MOX_MutexLock(&s->m_list);
    s->m_alarms.clear();
    s->m_byId.clear();
    s->m_bStop = false;
    MOX_MutexUnlock(&s->m_list);
    MOX_MutexUnlock(&s->m_startStop);
    return MOX_OK;
}

bool CAlarmClock::Add(uint32_t id, MOX_ALARM_ROUTINE routine, void* user, int64_t delayMs) {
    SState* s = m_pState;
    if (!routine) return false;
    const uint64_t due = MOX_GetTickMs() + static_cast<uint64_t>(delayMs < 0 ? 0 : delayMs);
    MOX_MutexLock(&s->m_list);
    bool added = false;
    // An id still queued is refused, and the earlier alarm keeps its due time.
    if (s->m_byId.find(id) == s->m_byId.end()) {
        auto it = s->m_alarms.insert({due, SAlarm{id, routine, user}});
        s->m_byId[id] = it;
        added = true;
        // Only a new earliest alarm shortens the sleep: with the head due at 5000, one due at 3000
        // wakes the thread, one at 7000 does not.
        if (it == s->m_alarms.begin()) MOX_CondSignal(s->m_hCond);
    }
    MOX_MutexUnlock(&s->m_list);
    return added;
}

int32_t CAlarmClock::Remove(uint32_t id) {
    SState* s = m_pState;
    MOX_MutexLock(&s->m_list);
    // Stays 0 for an alarm whose routine has already been taken up; its end is not awaited. No
    // signal is needed, as a wake-up for a removed alarm finds nothing due.
    int32_t removed = 0;
    auto it = s->m_byId.find(id);
    if (it != s->m_byId.end()) {
        s->m_alarms.erase(it->second);
        s->m_byId.erase(it);
        removed = 1;
    }
    MOX_MutexUnlock(&s->m_list);
    return removed;
}

uint32_t CAlarmClock::Count() {
    MOX_MutexLock(&m_pState->m_list);
    const uint32_t n = static_cast<uint32_t>(m_pState->m_alarms.size());
    MOX_MutexUnlock(&m_pState->m_list);
    return n;
}

uint32_t CAlarmClock::ThreadMain(void* self) {
    CAlarmClock* clock = static_cast<CAlarmClock*>(self);
    t_pRunningClock = clock;
    clock->Run();
    t_pRunningClock = nullptr;
    return 0;
}

void CAlarmClock::Run() {
    SState* s = m_pState;
    MOX_MutexLock(&s->m_list);
    while (!s->m_bStop) {
        if (s->m_alarms.empty()) {
            MOX_CondWait(s->m_hCond, &s->m_list, MOX_INFINITE);
            continue;
        }
        auto head = s->m_alarms.begin();
        const uint64_t now = MOX_GetTickMs();
        if (head->first > now) {
            s->m_bWaiting = true;
            const uint64_t left = head->first - now;
            // Capped below MOX_INFINITE so a very long delay stays a timed wait. The queue may
            // change during it, so the head is looked up afresh.
            MOX_CondWait(s->m_hCond, &s->m_list, left < MOX_INFINITE ? static_cast<uint32_t>(left) : MOX_INFINITE - 1);
            s->m_bWaiting = false;
            continue;
        }
        // Copied, since the entry is erased before the routine runs. That frees the id, and the
        // routine may add itself again.
        const SAlarm alarm = head->second;
        s->m_byId.erase(alarm.m_nId);
        s->m_alarms.erase(head);
        // Released so that the routine can call Add, Remove or Count on this clock.
        MOX_MutexUnlock(&s->m_list);
        alarm.m_pRoutine(alarm.m_nId, alarm.m_pUser);
        MOX_MutexLock(&s->m_list);
    }
    MOX_MutexUnlock(&s->m_list);
}

}  // namespace mox
