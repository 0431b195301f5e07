// The parts of the asynchronous I/O family that both backends share: the
// operation numbers, the record pool and the table of open queues.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/mox_families.h"

enum EMoxAioOp : uint32_t {
    MOX_AIO_OP_SEND = 0,
    MOX_AIO_OP_RECV = 1,
    MOX_AIO_OP_SENDTO = 2,
    MOX_AIO_OP_RECVFROM = 3,
    MOX_AIO_OP_CONNECT = 4,
    MOX_AIO_OP_ACCEPT = 5,
    MOX_AIO_OP_WRITEFILE = 6,
    MOX_AIO_OP_READFILE = 7,
    MOX_AIO_OP_POST = 8,
    MOX_AIO_OP_QUIT = 9,
};

// Records come from the block MOX_AsyncIO_UsePreMem made while it has free
// ones, else from the heap; each goes back to where it came from. A record
// type R has a flag m_bFromPool and a Reset() that makes it fresh.
template <typename R>
class CMoxAioRecordPool {
public:
    R* New(const char* name) {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            if (!m_free.empty()) {
                R* r = m_free.back();
                m_free.pop_back();
                r->Reset();
                r->m_bFromPool = true;
                return r;
            }
        }
        R* r = new (std::nothrow) R();
        if (!r) {
            MOX_OutputDebug("%s no memory", name);
            return nullptr;
        }
        r->Reset();
        return r;
    }

    void Free(R* r) {
        if (r->m_bFromPool) {
            std::lock_guard<std::mutex> lk(m_lock);
            m_free.push_back(r);
        } else {
            delete r;
        }
    }

    int32_t UsePreMem(uint32_t count) {
        std::lock_guard<std::mutex> lk(m_lock);
        if (m_pBlock) return MOX_OK;
        if (count < MOX_AIO_PREMEM_MIN) {
            MOX_OutputDebug("MOX_AsyncIO_UsePreMem iIOCount< 10000, make it MALLOC_SIZE, Use Default");
            count = MOX_AIO_PREMEM_MIN;
        }
        m_pBlock = new (std::nothrow) R[count];
        if (!m_pBlock) {
            MOX_OutputDebug("MOX_AsyncIO_UsePreMem malloc Err, Use Default");
            return MOX_ERROR;
        }
        try {
            m_free.reserve(count);
        } catch (const std::bad_alloc&) {
            delete[] m_pBlock;
            m_pBlock = nullptr;
            MOX_OutputDebug("MOX_AsyncIO_UsePreMem malloc Err, Use Default");
            return MOX_ERROR;
        }
        m_nSize = count;
        for (uint32_t i = count; i > 0; --i)
            m_free.push_back(&m_pBlock[i - 1]);
        return MOX_OK;
    }

    uint32_t FreeCount() {
        std::lock_guard<std::mutex> lk(m_lock);
        return static_cast<uint32_t>(m_free.size());
    }

    // The block is freed only when every record is back in it; queues still
    // open keep running on their own state.
    void Fini() {
        std::lock_guard<std::mutex> lk(m_lock);
        if (!m_pBlock || m_free.size() != m_nSize) return;
        m_free.clear();
        m_free.shrink_to_fit();
        delete[] m_pBlock;
        m_pBlock = nullptr;
        m_nSize = 0;
    }

private:
    std::mutex m_lock;
    R* m_pBlock = nullptr;
    uint32_t m_nSize = 0;
    std::vector<R*> m_free;
};

// The open queues (MOX_AIOQ_S is each backend's own).
void mox_aio_add_queue(const std::shared_ptr<MOX_AIOQ_S>& q);
std::shared_ptr<MOX_AIOQ_S> mox_aio_find_queue(MOX_AIOQ_T queue);
// Takes a queue out of the table for its destruction: null when it is not
// open, or when the calling thread is one of its workers.
std::shared_ptr<MOX_AIOQ_S> mox_aio_take_queue(MOX_AIOQ_T queue);
// The queue whose worker the calling thread is, null on other threads.
void mox_aio_set_worker_queue(MOX_AIOQ_S* q);
