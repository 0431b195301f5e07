// The table of open asynchronous I/O queues.
#include "runtime/src/mox_aiocommon.h"

#include <map>

namespace {

// Maps each open queue's handle to a shared pointer under one lock, so a queue that was looked up
// stays alive for its holder even after another thread takes it out. The worker mark is per thread
// and needs no lock.
std::mutex g_mapLock;
std::map<MOX_AIOQ_T, std::shared_ptr<MOX_AIOQ_S>> g_queues;
thread_local MOX_AIOQ_S* t_pWorkerQueue = nullptr;

}  // namespace

void mox_aio_add_queue(const std::shared_ptr<MOX_AIOQ_S>& q) {
    std::lock_guard<std::mutex> lk(g_mapLock);
    g_queues[q.get()] = q;
}

std::shared_ptr<MOX_AIOQ_S> mox_aio_find_queue(MOX_AIOQ_T queue) {
    std::lock_guard<std::mutex> lk(g_mapLock);
    auto it = g_queues.find(queue);
    return it == g_queues.end() ? nullptr : it->second;
}

std::shared_ptr<MOX_AIOQ_S> mox_aio_take_queue(MOX_AIOQ_T queue) {
    if (!queue || t_pWorkerQueue == queue) return nullptr;
    std::lock_guard<std::mutex> lk(g_mapLock);
    auto it = g_queues.find(queue);
    if (it == g_queues.end()) return nullptr;
    // This copy must precede the erase, which could otherwise drop the last reference and destroy
    // the queue.
    std::shared_ptr<MOX_AIOQ_S> q = it->second;
    g_queues.erase(it);
    return q;
}

void mox_aio_set_worker_queue(MOX_AIOQ_S* q) { t_pWorkerQueue = q; }

MOX_AIOQ_T MOX_AsyncIO_CreateQueueEx() { return MOX_AsyncIO_CreateQueueEx_New(2 * MOX_GetProcessorCount() + 2); }

int mox_aio_state_init() { return MOX_OK; }
