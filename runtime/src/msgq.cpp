// Message queues: a table of MOX_MSGQ_MAX queues of copied messages in
// priority order, and the pointer queue class mox_msgq.
#include <atomic>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/mox_families.h"
#include "runtime/src/mox_hooks.h"

// Passes messages between threads in two ways: fixed queue records that copy message bytes, and a
// class that passes bare pointers. A table call checks the handle, then works between Enter and
// Leave, which hold the queue's mutex and count the calls inside. Closing clears the in-use flag,
// wakes the receivers and waits for that count to reach 0 before dropping the messages. The table
// must be initialised before queues can be created. Locks are taken in the order table lock, then
// queue mutex.
struct MOX_MSGQ_S {
    // One mutex guards the list, the flags and the condition, so a receiver
    // that found the list empty is waiting before any sender can add to it.
    MOX_MUTEX_T m_mutex;
    MOX_COND_T m_hData = nullptr;
    bool m_bInUse = false;
    int32_t m_nUsers = 0;  // calls inside the queue; destroy waits for them to leave
    struct SMsg {
        int32_t m_iType;
        int32_t m_iPriority;
        std::vector<uint8_t> m_data;
    };
    // Sorted from highest to lowest priority; messages of equal priority stay in the order they
    // were sent.
    std::list<SMsg> m_msgs;
};

namespace {

std::mutex g_tableLock;  // creating and destroying queues
MOX_MSGQ_S g_queues[MOX_MSGQ_MAX];
bool g_bLocksMade = false;  // the records' locks live from the first start on
std::atomic<bool> g_bTableReady{false};

// Accepts only an address that starts a record of the table; a pointer into the middle of one
// leaves a remainder. Whether that queue is open is for Enter to decide, under the queue's mutex.
bool ValidQueue(MOX_MSGQ_T q) {
    if (!q || !g_bTableReady.load()) return false;
    const uintptr_t p = reinterpret_cast<uintptr_t>(q);
    const uintptr_t first = reinterpret_cast<uintptr_t>(&g_queues[0]);
    const uintptr_t end = reinterpret_cast<uintptr_t>(&g_queues[MOX_MSGQ_MAX]);
    return p >= first && p < end && (p - first) % sizeof(MOX_MSGQ_S) == 0;
}

// Takes the queue for one call; false when it is not open.
bool Enter(MOX_MSGQ_T q) {
    MOX_MutexLock(&q->m_mutex);
    if (!q->m_bInUse) {
        MOX_MutexUnlock(&q->m_mutex);
        return false;
    }
    // Success returns with the mutex still held, so each successful Enter must be followed by one
    // Leave, which unlocks it.
    ++q->m_nUsers;
    return true;
}

void Leave(MOX_MSGQ_T q) {
    // The last call to leave a closed queue wakes CloseQueue, which waits on this same condition.
    if (--q->m_nUsers == 0 && !q->m_bInUse) MOX_CondBroadcast(q->m_hData);
    MOX_MutexUnlock(&q->m_mutex);
}

// Under the table lock.
void CloseQueue(MOX_MSGQ_T q) {
    MOX_MutexLock(&q->m_mutex);
    if (q->m_bInUse) {
        // Cleared before the broadcast, so that woken receivers see a closed queue and leave, and
        // new calls are turned away by Enter.
        q->m_bInUse = false;
        MOX_CondBroadcast(q->m_hData);
        // The wait releases the mutex, which the receivers need in order to get out. Without it, a
        // receiver could still be using the record when it is handed out again.
        while (q->m_nUsers > 0)
            MOX_CondWait(q->m_hData, &q->m_mutex, MOX_INFINITE);
        q->m_msgs.clear();
    }
    MOX_MutexUnlock(&q->m_mutex);
}

}  // namespace

int mox_msgq_table_init() {
    std::lock_guard<std::mutex> lk(g_tableLock);
    // A later start reuses the mutexes and conditions, as mox_msgq_table_fini closes the queues
    // but does not destroy these.
    if (!g_bLocksMade) {
        for (int32_t i = 0; i < MOX_MSGQ_MAX; ++i) {
            if (MOX_MutexCreate(&g_queues[i].m_mutex) != MOX_OK) return MOX_ERROR;
            if (MOX_CondCreate(&g_queues[i].m_hData) != MOX_OK) return MOX_ERROR;
        }
        g_bLocksMade = true;
    }
    g_bTableReady = true;
    return MOX_OK;
}

void mox_msgq_table_fini() {
    std::lock_guard<std::mutex> lk(g_tableLock);
    if (!g_bLocksMade) return;
    for (int32_t i = 0; i < MOX_MSGQ_MAX; ++i)
        CloseQueue(&g_queues[i]);
    g_bTableReady = false;
}

int32_t MOX_MsgQCreate(MOX_MSGQ_T* outQueue) {
    if (!outQueue) return MOX_ERROR;
    std::lock_guard<std::mutex> lk(g_tableLock);
    if (!g_bTableReady.load()) return MOX_ERROR;
    for (int32_t i = 0; i < MOX_MSGQ_MAX; ++i) {
        MOX_MSGQ_T q = &g_queues[i];
        MOX_MutexLock(&q->m_mutex);
        // The flag is tested and set under one hold of the mutex, and the table lock keeps two
        // creators from claiming the same record.
        const bool free = !q->m_bInUse && q->m_nUsers == 0;
        if (free) q->m_bInUse = true;
        MOX_MutexUnlock(&q->m_mutex);
        if (free) {
            *outQueue = q;
            return MOX_OK;
        }
    }
    return MOX_ERROR;
}

int32_t MOX_MsgQDestroy(MOX_MSGQ_T queue) {
    if (!ValidQueue(queue)) return MOX_ERROR;
    // Held through the check and the close, so of two threads destroying the same queue the second
    // finds it closed and gets MOX_ERROR. Creating a queue waits meanwhile.
    std::lock_guard<std::mutex> lk(g_tableLock);
    MOX_MutexLock(&queue->m_mutex);
    const bool open = queue->m_bInUse;
    MOX_MutexUnlock(&queue->m_mutex);
    if (!open) return MOX_ERROR;
    CloseQueue(queue);
    return MOX_OK;
}

int32_t MOX_MsgQSend(MOX_MSGQ_T queue, const MOX_MSG_T* message) {
    if (!ValidQueue(queue) || !message) return MOX_ERROR;
    if (message->length < 0 || message->length > MOX_MSG_DATA_MAX) return MOX_ERROR;
    MOX_MSGQ_S::SMsg msg;
    msg.m_iType = message->type;
    msg.m_iPriority = message->priority;
    try {
        // The bytes are copied before Enter, so this allocation does not hold up other users of
        // the queue.
        msg.m_data.assign(message->data, message->data + message->length);
    } catch (const std::bad_alloc&) {
        return MOX_ERROR;
    }
    if (!Enter(queue)) return MOX_ERROR;
    int32_t rc = MOX_OK;
    auto it = queue->m_msgs.begin();
    // Passing equal priorities too keeps them first in, first out. With 5, 3, 3 queued, a new 3
    // goes last and a new 4 goes after the 5.
    while (it != queue->m_msgs.end() && it->m_iPriority >= msg.m_iPriority)
        ++it;
    try {
        queue->m_msgs.insert(it, std::move(msg));
        MOX_CondSignal(queue->m_hData);
    } catch (const std::bad_alloc&) {
        rc = MOX_ERROR;
    }
    Leave(queue);
    return rc;
}

int32_t MOX_MsgQReceive(MOX_MSGQ_T queue, MOX_MSG_T* message, uint32_t ms) {
    if (!ValidQueue(queue) || !message || message->length < 0) return MOX_ERROR;
    // On entry length is the room in the caller's buffer; on return it is the size of the message.
    const int32_t room = message->length > MOX_MSG_DATA_MAX ? MOX_MSG_DATA_MAX : message->length;
    // A fixed deadline keeps repeated wake-ups from stretching the wait. With 100 ms from tick
    // 5000, a thread woken in vain at 5040 waits 60 more. A wait of 0 only polls.
    const uint64_t deadline = MOX_GetTickMs() + (ms == MOX_INFINITE ? 0 : ms);
    if (!Enter(queue)) return MOX_ERROR;
    while (queue->m_msgs.empty() && queue->m_bInUse) {
        uint32_t wait = MOX_INFINITE;
        if (ms != MOX_INFINITE) {
            const uint64_t now = MOX_GetTickMs();
            if (now >= deadline) break;
            wait = static_cast<uint32_t>(deadline - now);
        }
        MOX_CondWait(queue->m_hData, &queue->m_mutex, wait);
    }
    int32_t rc = MOX_ERROR;
    // The queue itself decides, not the reason for waking, so a message that arrives just at the
    // deadline is still delivered.
    if (queue->m_bInUse && !queue->m_msgs.empty()) {
        MOX_MSGQ_S::SMsg& first = queue->m_msgs.front();
        const int32_t length = static_cast<int32_t>(first.m_data.size());
        message->type = first.m_iType;
        message->priority = first.m_iPriority;
        // Set even if the message does not fit: with room for 16 and a message of 40, the caller
        // gets MOX_ERROR and length 40 and can retry. After a timeout the caller's record is
        // unchanged.
        message->length = length;
        if (length <= room) {
            if (length > 0) std::memcpy(message->data, first.m_data.data(), static_cast<size_t>(length));
            queue->m_msgs.pop_front();
            rc = MOX_OK;
        } else {
            // The message stays at the head for a larger buffer: the wake-up
            // this receiver took goes on to the next waiter, which may have
            // the room.
            MOX_CondSignal(queue->m_hData);
        }
    }
    Leave(queue);
    return rc;
}

int32_t MOX_MsgQCount(MOX_MSGQ_T queue) {
    if (!ValidQueue(queue) || !Enter(queue)) return MOX_ERROR;
    const int32_t n = static_cast<int32_t>(queue->m_msgs.size());
    Leave(queue);
    return n;
}

// ---------------------------------------------------------------------------

namespace mox {

struct mox_msgq::SState {
    MOX_MUTEX_T m_mutex;
    MOX_COND_T m_hCond = nullptr;
    // Holds bare pointers and does not own what they point to; clear drops them without freeing
    // anything.
    std::deque<void*> m_items;
};

mox_msgq::mox_msgq() : m_pState(new SState()) {
    MOX_MutexCreate(&m_pState->m_mutex);
    // If this fails, m_hCond is null, and put and get then return MOX_ERROR.
    MOX_CondCreate(&m_pState->m_hCond);
}

// Does not wait for threads inside, as CloseQueue does, so none may still be in a call on this
// object.
mox_msgq::~mox_msgq() {
    MOX_CondDestroy(m_pState->m_hCond);
    MOX_MutexDestroy(&m_pState->m_mutex);
    delete m_pState;
}

int32_t mox_msgq::put(void* item) {
    // Null is refused, so a successful get hands out a non-null pointer.
    if (!item || !m_pState->m_hCond) return MOX_ERROR;
    MOX_MutexLock(&m_pState->m_mutex);
    int32_t rc = MOX_OK;
    try {
        m_pState->m_items.push_back(item);
        MOX_CondSignal(m_pState->m_hCond);
    } catch (const std::bad_alloc&) {
        rc = MOX_ERROR;
    }
    MOX_MutexUnlock(&m_pState->m_mutex);
    return rc;
}

int32_t mox_msgq::get(void** outItem, int32_t ms) {
    if (!outItem || !m_pState->m_hCond) return MOX_ERROR;
    // A negative ms waits without limit, and the deadline is then not used.
    const uint64_t deadline = MOX_GetTickMs() + (ms < 0 ? 0 : static_cast<uint64_t>(ms));
    MOX_MutexLock(&m_pState->m_mutex);
    while (m_pState->m_items.empty()) {
        uint32_t wait = MOX_INFINITE;
        if (ms >= 0) {
            const uint64_t now = MOX_GetTickMs();
            if (now >= deadline) break;
            wait = static_cast<uint32_t>(deadline - now);
        }
        MOX_CondWait(m_pState->m_hCond, &m_pState->m_mutex, wait);
    }
    int32_t rc = MOX_ERROR;
    if (!m_pState->m_items.empty()) {
        *outItem = m_pState->m_items.front();
        m_pState->m_items.pop_front();
        rc = MOX_OK;
    }
    MOX_MutexUnlock(&m_pState->m_mutex);
    return rc;
}

void mox_msgq::clear() {
    MOX_MutexLock(&m_pState->m_mutex);
    m_pState->m_items.clear();
    MOX_MutexUnlock(&m_pState->m_mutex);
}

size_t mox_msgq::size() {
    MOX_MutexLock(&m_pState->m_mutex);
    const size_t n = m_pState->m_items.size();
    MOX_MutexUnlock(&m_pState->m_mutex);
    return n;
}

}  // namespace mox
