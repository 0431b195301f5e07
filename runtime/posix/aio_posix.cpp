// Asynchronous I/O on completion queues, on epoll readiness: a poller thread
// per queue turns readiness into ready records, and the queue's workers
// perform each operation (files by pread/pwrite) and run its callback.
#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "runtime/mox_families.h"
#include "runtime/bsd/mox_bsd.h"
#include "runtime/src/mox_aiocommon.h"
#include "runtime/src/mox_hooks.h"

namespace {

// One epoll_wait call returns at most this many events. Further ready descriptors come with the
// next call, so the value bounds the poller's batch and the time it holds m_lock, not the number
// of sockets.
enum : int { POLL_EVENTS = 64 };

// One pending operation. Submit hands it to a queue, a worker takes it, and Complete runs the
// callback and frees it. Buffers and result pointers are the caller's own, not copies, so they
// must stay valid until the callback runs. The quit records inside SWorker are the exception: they
// never go through the pool.
struct SRecord {
    uint32_t m_nOp = 0;
    void* m_pContext = nullptr;
    int m_iFd = -1;
    int m_iTarget = -1;            // accept: the caller's socket, or -1 for a new one
    const void* m_pOut = nullptr;  // send buffers
    void* m_pIn = nullptr;         // receive buffers
    uint32_t m_nLength = 0;
    uint64_t m_nOffset = 0;
    struct sockaddr_storage m_to;
    socklen_t m_nToLength = 0;
    MOX_ADDR_T* m_pFrom = nullptr;
    // The posted value for a post; for a quit record, the index of the worker slot to acknowledge.
    int32_t m_iValue = 0;
    uintptr_t m_nBytes = 0;
    MOX_AIO_CALLBACK m_pCallback = nullptr;
    bool m_bFromPool = false;
    // Set before the record enters m_queue, so the worker that pops it under m_lock sees it and
    // reports MOX_AIO_E_CANCELLED without touching the socket.
    bool m_bCancelled = false;
    bool m_bConnected = false;  // connect that finished at submission

    // Assigning a fresh record clears m_bFromPool as well, so code that needs that flag must read
    // it first.
    void Reset() { *this = SRecord(); }
};

CMoxAioRecordPool<SRecord> g_records;

SRecord* NewRecord(const char* name) { return g_records.New(name); }

void FreeRecord(SRecord* r) { g_records.Free(r); }

int32_t ErrorOf(int err) { return mox_sock_error_number(err); }

}  // namespace

// ---------------------------------------------------------------------------
// Queues

struct MOX_AIOQ_S {
    // Waiting records of one descriptor, one list per direction, oldest first. A busy flag means a
    // worker holds a record of that direction, which keeps the next one back: two receives on one
    // socket cannot run at once and take the stream's bytes in the wrong order. Reads and writes
    // do not hold each other back.
    struct SFd {
        std::deque<SRecord*> m_readers;
        std::deque<SRecord*> m_writers;
        bool m_bReadBusy = false;
        bool m_bWriteBusy = false;
        // Tells that the fd was put into the epoll set, not that it is armed now: a one-shot event
        // disarms the fd but leaves it registered.
        bool m_bRegistered = false;
    };
    // The vector of these gets its final size before the first thread starts and is cleared after
    // the threads are joined. Threads index it without m_lock, and m_queue holds pointers to the
    // quit records inside, so it must not be resized in between.
    struct SWorker {
        MOX_HANDLE m_hThread = nullptr;
        MOX_SEM_T m_hAck = nullptr;
        // Made with the queue, so ending the workers never waits on an
        // allocation: a quit that could not be queued would leave its worker
        // waiting and the join hanging.
        SRecord m_quit;
    };

    int m_iEpoll = -1;
    // An eventfd whose one use is to get the poller out of its endless epoll_wait at shutdown.
    int m_iWake = -1;
    MOX_HANDLE m_hPoller = nullptr;
    std::vector<SWorker> m_workers;

    // Guards m_queue, m_fds and m_bClosing. Socket and file operations and callbacks run outside
    // it; epoll_ctl on a waiting fd runs inside it, so that the armed events match the lists.
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<SRecord*> m_queue;
    std::unordered_map<int, SFd> m_fds;
    // Once set it stays set: Submit then refuses records and HandleSocket no longer puts
    // unfinished ones back.
    bool m_bClosing = false;

    // Under m_lock: queues worker i's quit record behind everything queued.
    void QueueQuit(size_t i) {
        SRecord& quit = m_workers[i].m_quit;
        quit.m_nOp = MOX_AIO_OP_QUIT;
        quit.m_iValue = static_cast<int32_t>(i);
        m_queue.push_back(&quit);
    }

    // Under m_lock: arms the fd for the directions with waiting, idle records;
    // an fd with nothing left is taken off epoll.
    void Rearm(int fd) {
        auto it = m_fds.find(fd);
        if (it == m_fds.end()) return;
        SFd& st = it->second;
        uint32_t events = 0;
        // A direction with a record out at a worker is not armed. With one read running, a second
        // read waiting and a write waiting, only EPOLLOUT is set; the second read is armed when
        // HandleSocket clears the flag and calls this again.
        if (!st.m_readers.empty() && !st.m_bReadBusy) events |= EPOLLIN;
        if (!st.m_writers.empty() && !st.m_bWriteBusy) events |= EPOLLOUT;
        if (events == 0) {
            // An entry with empty lists but a busy direction is kept, because HandleSocket still
            // has to find it to clear the flag. After the erase the reference st is dead, hence
            // the return.
            if (st.m_readers.empty() && st.m_writers.empty() && !st.m_bReadBusy && !st.m_bWriteBusy) {
                if (st.m_bRegistered) epoll_ctl(m_iEpoll, EPOLL_CTL_DEL, fd, nullptr);
                m_fds.erase(it);
            }
            return;
        }
        struct epoll_event ev = {};
        // One-shot, because level-triggered readiness would otherwise be reported over and over
        // while a worker has yet to perform the operation. The fd stays quiet until the next
        // Rearm.
        ev.events = events | EPOLLONESHOT;
        ev.data.fd = fd;
        // The fd may have been closed and reused since it was registered.
        if (!st.m_bRegistered || epoll_ctl(m_iEpoll, EPOLL_CTL_MOD, fd, &ev) != 0) {
            // EEXIST means the epoll set already holds this fd, so its events are changed instead
            // of added.
            if (epoll_ctl(m_iEpoll, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST)
                epoll_ctl(m_iEpoll, EPOLL_CTL_MOD, fd, &ev);
        }
        st.m_bRegistered = true;
    }
};

namespace {

// The caller shares ownership, so the queue's memory outlives a destroy that runs at the same
// time; m_bClosing tells the caller that it came too late.
std::shared_ptr<MOX_AIOQ_S> Lookup(MOX_AIOQ_T q) { return mox_aio_find_queue(q); }

// A connect counts as a writer because the socket turns writable when the attempt ends. Submit
// picks the list and HandleSocket picks the busy flag by this test, so both must use the same one.
bool IsWriter(uint32_t op) { return op == MOX_AIO_OP_SEND || op == MOX_AIO_OP_SENDTO || op == MOX_AIO_OP_CONNECT; }

// Performs one socket operation; false when the socket was not ready after all.
bool Perform(SRecord* r, int32_t* outError, uintptr_t* outBytes) {
    *outError = 0;
    *outBytes = 0;
    ssize_t n = 0;
    switch (r->m_nOp) {
    // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that could end the
    // process. MSG_DONTWAIT keeps the worker from blocking even on a socket that was never made
    // non-blocking. A partial send is not continued: the callback gets the count that went out.
    case MOX_AIO_OP_SEND: n = ::send(r->m_iFd, r->m_pOut, r->m_nLength, MSG_NOSIGNAL | MSG_DONTWAIT); break;
    // On a stream socket, error 0 with 0 bytes for a non-zero length means that the peer has
    // closed its side.
    case MOX_AIO_OP_RECV: n = ::recv(r->m_iFd, r->m_pIn, r->m_nLength, MSG_DONTWAIT); break;
    case MOX_AIO_OP_SENDTO:
        n = ::sendto(r->m_iFd, r->m_pOut, r->m_nLength, MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const struct sockaddr*>(&r->m_to), r->m_nToLength);
        break;
    case MOX_AIO_OP_RECVFROM: {
        struct sockaddr_storage from = {};
        socklen_t length = sizeof(from);
        n = ::recvfrom(r->m_iFd, r->m_pIn, r->m_nLength, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&from),
                       &length);
        if (n >= 0 && r->m_pFrom) mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&from), length, r->m_pFrom);
        break;
    }
    case MOX_AIO_OP_ACCEPT: {
        struct sockaddr_storage peer = {};
        socklen_t length = sizeof(peer);
        // accept4 has no flag for a single non-blocking call, so this relies on the O_NONBLOCK
        // that the submitting function set on the listening socket.
        int s = ::accept4(r->m_iFd, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (s >= 0 && r->m_iTarget >= 0) {
            // The connection takes the caller's descriptor number; what that
            // descriptor held before is closed in the same step.
            int d;
            do {
                d = ::dup3(s, r->m_iTarget, O_CLOEXEC);
            } while (d < 0 && errno == EINTR);
            // Saved at once, because the close that follows may overwrite errno.
            const int err = errno;
            ::close(s);
            if (d < 0) {
                *outError = ErrorOf(err);
                return true;
            }
            s = d;
        }
        if (s >= 0) {
            if (r->m_pFrom) mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&peer), length, r->m_pFrom);
            *outBytes = static_cast<uintptr_t>(s);
            return true;
        }
        // Sends a failed accept through the common errno handling below, where EAGAIN means that
        // another accept took the connection.
        n = -1;
        break;
    }
    case MOX_AIO_OP_CONNECT: {
        int err = 0;
        socklen_t length = sizeof(err);
        // Reading SO_ERROR also clears it, so the outcome of a connect can be fetched only once
        // and has to be delivered from here.
        if (::getsockopt(r->m_iFd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
        if (err == EINPROGRESS || err == EALREADY) return false;
        *outError = err ? ErrorOf(err) : 0;
        return true;
    }
    default: break;
    }
    if (n < 0) {
        // These are not failures of the operation: the caller puts the record back to wait for the
        // next readiness, and no callback runs yet.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
        *outError = ErrorOf(errno);
        return true;
    }
    *outBytes = static_cast<uintptr_t>(n);
    return true;
}

// Runs on a worker with m_lock released, so the callback may submit to the same queue. The record
// is freed after the callback returns.
void Complete(SRecord* r, int32_t error, uintptr_t bytes) {
    if (r->m_pCallback) r->m_pCallback(error, bytes, r->m_pContext);
    FreeRecord(r);
}

// Performs the operation without the lock, then takes the lock to clear the busy flag and let the
// next record of that direction go. A record whose socket was not ready goes back to its list;
// otherwise its callback runs last, after the lock is released.
void HandleSocket(MOX_AIOQ_S* q, SRecord* r) {
    int32_t error = 0;
    uintptr_t bytes = 0;
    // A connect that succeeded at submission has no outcome to fetch, so it completes with error 0
    // and 0 bytes.
    const bool done = r->m_bConnected || Perform(r, &error, &bytes);
    std::unique_lock<std::mutex> lk(q->m_lock);
    auto it = q->m_fds.find(r->m_iFd);
    if (it != q->m_fds.end()) {
        // Must come before Rearm, which would otherwise take the direction for occupied and leave
        // its waiting records unarmed.
        if (IsWriter(r->m_nOp)) {
            it->second.m_bWriteBusy = false;
        } else {
            it->second.m_bReadBusy = false;
        }
    }
    if (!done) {
        // With the queue closing, the poller is ending and the lists may already be drained, so a
        // record put back would never complete.
        if (q->m_bClosing || it == q->m_fds.end()) {
            lk.unlock();
            Complete(r, MOX_AIO_E_CANCELLED, 0);
            return;
        }
        std::deque<SRecord*>& list = IsWriter(r->m_nOp) ? it->second.m_writers : it->second.m_readers;
        // To the front, so that the order of submission holds: if A was not ready while B waited,
        // the list is A, B again.
        list.push_front(r);
        q->Rearm(r->m_iFd);
        return;
    }
    // The next operation may start on another worker before this callback has run. Operations of
    // one direction keep their order, but their callbacks may overlap.
    if (!q->m_bClosing) q->Rearm(r->m_iFd);
    lk.unlock();
    Complete(r, error, bytes);
}

uint32_t WorkerMain(void* arg) {
    MOX_AIOQ_S* q = static_cast<MOX_AIOQ_S*>(arg);
    mox_aio_set_worker_queue(q);
    for (;;) {
        SRecord* r;
        {
            std::unique_lock<std::mutex> lk(q->m_lock);
            // The predicate covers spurious wakeups as well as records queued while no worker was
            // waiting.
            q->m_ready.wait(lk, [q] { return !q->m_queue.empty(); });
            r = q->m_queue.front();
            q->m_queue.pop_front();
        }
        // Tested first, because a quit record lives in m_workers and must not reach Complete,
        // which would give it to the record pool.
        if (r->m_nOp == MOX_AIO_OP_QUIT) {
            // This thread takes no record after this one: that is what the
            // acknowledgement tells the destroyer.
            MOX_SemPost(&q->m_workers[static_cast<size_t>(r->m_iValue)].m_hAck);
            break;
        }
        if (r->m_bCancelled) {
            Complete(r, MOX_AIO_E_CANCELLED, 0);
            continue;
        }
        switch (r->m_nOp) {
        // The posted numbers become the callback's arguments: a post of value 7 and bytes 20 calls
        // callback(7, 20, context).
        case MOX_AIO_OP_POST: Complete(r, r->m_iValue, r->m_nBytes); break;
        case MOX_AIO_OP_WRITEFILE:
        case MOX_AIO_OP_READFILE: {
            ssize_t n;
            // Positioned calls leave the file position alone, so several workers can serve one
            // file at once, in no fixed order. Only an interrupted call is repeated. A short count
            // is reported as it is, and a read at the end of the file gives error 0 with 0 bytes.
            do {
                n = r->m_nOp == MOX_AIO_OP_WRITEFILE
                        ? ::pwrite(r->m_iFd, r->m_pOut, r->m_nLength, static_cast<off_t>(r->m_nOffset))
                        : ::pread(r->m_iFd, r->m_pIn, r->m_nLength, static_cast<off_t>(r->m_nOffset));
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                Complete(r, ErrorOf(errno), 0);
            } else {
                Complete(r, 0, static_cast<uintptr_t>(n));
            }
            break;
        }
        default: HandleSocket(q, r); break;
        }
    }
    mox_aio_set_worker_queue(nullptr);
    return 0;
}

// Moves records from the per-fd lists to m_queue as their sockets become ready and performs no
// socket operation itself. The wait has no timeout, so only an event, a signal or the wake eventfd
// ends it.
uint32_t PollerMain(void* arg) {
    MOX_AIOQ_S* q = static_cast<MOX_AIOQ_S*>(arg);
    struct epoll_event events[POLL_EVENTS];
    for (;;) {
        const int n = epoll_wait(q->m_iEpoll, events, POLL_EVENTS, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            MOX_OutputDebug("AysncIO_Poller epoll_wait failed, errno = %d", errno);
            return 1;
        }
        std::lock_guard<std::mutex> lk(q->m_lock);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == q->m_iWake) {
                // The eventfd is never read and so stays readable; this return keeps that from
                // turning into a busy loop. StopPoller sets m_bClosing before it writes, so the
                // flag is seen here.
                if (q->m_bClosing) return 0;
                continue;
            }
            auto it = q->m_fds.find(fd);
            if (it == q->m_fds.end()) continue;
            MOX_AIOQ_S::SFd& st = it->second;
            const uint32_t e = events[i].events;
            // epoll reports these two whether asked for or not, possibly without EPOLLIN or
            // EPOLLOUT. They release a record in both directions, so that the operation itself
            // picks up the error instead of waiting on.
            const bool failed = (e & (EPOLLERR | EPOLLHUP)) != 0;
            if ((e & EPOLLIN || failed) && !st.m_readers.empty() && !st.m_bReadBusy) {
                // The flag is set under the same lock that moves the record, so the Rearm below
                // does not arm this direction again.
                st.m_bReadBusy = true;
                q->m_queue.push_back(st.m_readers.front());
                st.m_readers.pop_front();
                q->m_ready.notify_one();
            }
            if ((e & EPOLLOUT || failed) && !st.m_writers.empty() && !st.m_bWriteBusy) {
                st.m_bWriteBusy = true;
                q->m_queue.push_back(st.m_writers.front());
                st.m_writers.pop_front();
                q->m_ready.notify_one();
            }
            // A one-shot event disarms both directions even if one fired. When EPOLLIN arrives
            // while a write also waits, this arms EPOLLOUT again.
            q->Rearm(fd);
        }
    }
}

// Under no lock: closes the queue to submissions and ends its poller.
void StopPoller(MOX_AIOQ_S* q) {
    {
        std::lock_guard<std::mutex> lk(q->m_lock);
        q->m_bClosing = true;
    }
    // Null when the poller was never started or has already been ended, so a repeated call only
    // sets the flag.
    if (!q->m_hPoller) return;
    // An eventfd takes a write of exactly eight bytes, which are added to its counter; any
    // non-zero value makes it readable.
    const uint64_t one = 1;
    if (::write(q->m_iWake, &one, sizeof(one)) < 0) MOX_OutputDebug("AysncIO wake write failed, errno = %d", errno);
    MOX_Thread_Wait(q->m_hPoller);
    q->m_hPoller = nullptr;
}

// Under no lock: ends the poller and the workers started so far.
void EndThreads(MOX_AIOQ_S* q) {
    StopPoller(q);
    {
        std::lock_guard<std::mutex> lk(q->m_lock);
        q->m_bClosing = true;
        // Only slots with a started thread get a quit record, so there is one for each running
        // worker. No acknowledgement is awaited here, as the join below is enough.
        for (size_t i = 0; i < q->m_workers.size(); ++i)
            if (q->m_workers[i].m_hThread) q->QueueQuit(i);
        q->m_ready.notify_all();
    }
    for (size_t i = 0; i < q->m_workers.size(); ++i) {
        MOX_AIOQ_S::SWorker& w = q->m_workers[i];
        if (!w.m_hThread) continue;
        MOX_Thread_Wait(w.m_hThread);
        w.m_hThread = nullptr;
    }
}

// Needs the poller and the workers to be gone, as it frees the slots and closes the descriptors
// they use. It also takes a half-built queue: null semaphores and descriptors of -1 are passed
// over.
void CloseQueue(MOX_AIOQ_S* q) {
    for (MOX_AIOQ_S::SWorker& w : q->m_workers)
        if (w.m_hAck) MOX_SemDestroy(&w.m_hAck);
    q->m_workers.clear();
    if (q->m_iWake >= 0) ::close(q->m_iWake);
    if (q->m_iEpoll >= 0) ::close(q->m_iEpoll);
    q->m_iWake = q->m_iEpoll = -1;
}

}  // namespace

MOX_AIOQ_T MOX_AsyncIO_CreateQueueEx_New(uint32_t threads) {
    if (threads == 0) return nullptr;
    std::shared_ptr<MOX_AIOQ_S> q;
    try {
        q = std::make_shared<MOX_AIOQ_S>();
    } catch (const std::bad_alloc&) {
        MOX_OutputDebug("[debug] MOX_AsyncIO_CreateQueueEx_New new (::std::nothrow) SMOX_IOCPINFO error %d", ENOMEM);
        return nullptr;
    }
    q->m_iEpoll = epoll_create1(EPOLL_CLOEXEC);
    q->m_iWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (q->m_iEpoll < 0 || q->m_iWake < 0) {
        MOX_OutputDebug("MOX_AsyncIO_CreateQueueEx_New epoll_create1 error, errno = %d", errno);
        CloseQueue(q.get());
        return nullptr;
    }
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = q->m_iWake;
    epoll_ctl(q->m_iEpoll, EPOLL_CTL_ADD, q->m_iWake, &ev);
    q->m_workers.resize(threads);
    for (MOX_AIOQ_S::SWorker& w : q->m_workers) {
        if (MOX_SemCreateEx(&w.m_hAck, 0, MOX_SEM_MAX_COUNT) != MOX_OK) {
            MOX_OutputDebug("MOX_AsyncIO_CreateQueueEx_New MOX_SEM_T create error");
            // Marks the slot as having no semaphore, so that CloseQueue destroys only those
            // created before it.
            w.m_hAck = nullptr;
            CloseQueue(q.get());
            return nullptr;
        }
    }
    // The threads get a plain pointer and own nothing, so both ways of ending a queue join them
    // before letting go of it.
    bool ok = MOX_Thread_Create(&q->m_hPoller, &PollerMain, q.get(), MOX_STACK_DEFAULT, 0) == MOX_OK;
    if (!ok) q->m_hPoller = nullptr;
    for (size_t i = 0; ok && i < q->m_workers.size(); ++i) {
        if (MOX_Thread_Create(&q->m_workers[i].m_hThread, &WorkerMain, q.get(), MOX_STACK_DEFAULT, 0) != MOX_OK) {
            q->m_workers[i].m_hThread = nullptr;
            ok = false;
        }
    }
    if (!ok) {
        MOX_OutputDebug("MOX_AsyncIO_CreateQueueEx_New MOX_Thread_Create error");
        EndThreads(q.get());
        CloseQueue(q.get());
        return nullptr;
    }
    // Comes last, when the poller and the workers run, so that no failure above has to take the
    // queue back out.
    mox_aio_add_queue(q);
    return q.get();
}

// Ends the queue in a fixed order: poller, cancelled waiters, quit records, acknowledgements,
// joins, then the descriptors. Work already in m_queue still runs. With a post and a file read
// queued, one socket record waiting and two workers, the queue becomes post, read, cancelled
// record, quit 0, quit 1.
int32_t MOX_AsyncIO_DestroyQueueEx(MOX_AIOQ_T queue) {
    const std::shared_ptr<MOX_AIOQ_S> q = mox_aio_take_queue(queue);
    if (!q) return MOX_ERROR;
    // Stop the poller, then cancel what still waits for readiness: those
    // records reach the workers ahead of the quit records.
    StopPoller(q.get());
    {
        std::lock_guard<std::mutex> lk(q->m_lock);
        for (auto& entry : q->m_fds) {
            for (SRecord* r : entry.second.m_readers) {
                r->m_bCancelled = true;
                q->m_queue.push_back(r);
            }
            for (SRecord* r : entry.second.m_writers) {
                r->m_bCancelled = true;
                q->m_queue.push_back(r);
            }
            // The pointers are in m_queue now. Clearing the lists leaves the records with one
            // holder, while the map entries stay for workers that still look up their fd.
            entry.second.m_readers.clear();
            entry.second.m_writers.clear();
            if (entry.second.m_bRegistered) epoll_ctl(q->m_iEpoll, EPOLL_CTL_DEL, entry.first, nullptr);
        }
        for (size_t i = 0; i < q->m_workers.size(); ++i)
            q->QueueQuit(i);
        q->m_ready.notify_all();
    }
    // Each worker that takes a quit record acknowledges it on the slot the
    // record names; a wait that runs out still joins, so nothing is freed
    // under a running callback.
    for (size_t i = 0; i < q->m_workers.size(); ++i) {
        if (MOX_SemTimedWait(&q->m_workers[i].m_hAck, MOX_AIO_ACK_WAIT_MS) != MOX_OK)
            MOX_OutputDebug("MOX_AsyncIO_DestroyQueueEx worker %u did not acknowledge in %u ms",
                            static_cast<uint32_t>(i), static_cast<uint32_t>(MOX_AIO_ACK_WAIT_MS));
    }
    for (MOX_AIOQ_S::SWorker& w : q->m_workers) {
        MOX_Thread_Wait(w.m_hThread);
        w.m_hThread = nullptr;
    }
    CloseQueue(q.get());
    return MOX_OK;
}

namespace {

// Hands the record to the queue: a socket operation waits for readiness of
// its fd, any other goes to the workers at once. The record is freed on -1.
int32_t Submit(MOX_AIOQ_T queue, SRecord* r, bool socket) {
    std::shared_ptr<MOX_AIOQ_S> q = Lookup(queue);
    if (!q) {
        FreeRecord(r);
        return MOX_ERROR;
    }
    std::lock_guard<std::mutex> lk(q->m_lock);
    // m_bClosing is set under this lock before the lists are drained, so a record either gets in
    // early enough to be run or cancelled, or is refused here. After MOX_ERROR the callback does
    // not run.
    if (q->m_bClosing) {
        FreeRecord(r);
        return MOX_ERROR;
    }
    try {
        if (socket) {
            MOX_AIOQ_S::SFd& st = q->m_fds[r->m_iFd];
            (IsWriter(r->m_nOp) ? st.m_writers : st.m_readers).push_back(r);
        } else {
            q->m_queue.push_back(r);
        }
    } catch (const std::bad_alloc&) {
        FreeRecord(r);
        return MOX_ERROR;
    }
    if (socket) {
        // r can still be read after it was queued, because the poller needs m_lock to hand it to a
        // worker.
        q->Rearm(r->m_iFd);
    } else {
        q->m_ready.notify_one();
    }
    return MOX_OK;
}
int32_t SubmitReady(MOX_AIOQ_T queue, SRecord* r) { return Submit(queue, r, false); }
int32_t SubmitSocket(MOX_AIOQ_T queue, SRecord* r) { return Submit(queue, r, true); }

// Gives -1 for an invalid socket and for a value above INT_MAX, which the cast to int could turn
// into some other number.
int SocketFd(MOX_SOCKET s) {
    return s == MOX_INVALID_SOCKET || s > static_cast<MOX_SOCKET>(INT_MAX) ? -1 : static_cast<int>(s);
}

// The handle's pointer value is the descriptor number itself: a value of 5 is descriptor 5.
int FileFd(MOX_HANDLE h) { return h == MOX_INVALID_FILE ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(h)); }

// O_NONBLOCK belongs to the open file description, so duplicates of the descriptor change with it.
// Nothing is set when the flag is already there.
bool MakeNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ((flags & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

// Returns null for a bad socket, a missing callback or when no record is to be had. On success the
// caller must pass the record to Submit or free it.
SRecord* SocketRecord(const char* name, uint32_t op, MOX_SOCKET s, void* context, MOX_AIO_CALLBACK callback) {
    const int fd = SocketFd(s);
    if (fd < 0 || !callback) return nullptr;
    SRecord* r = NewRecord(name);
    if (!r) return nullptr;
    r->m_nOp = op;
    r->m_iFd = fd;
    r->m_pContext = context;
    r->m_pCallback = callback;
    return r;
}

}  // namespace

// Stores no tie between socket and queue; each submission names its queue anew. The lasting effect
// is the non-blocking mode.
int32_t MOX_AsyncIO_Associate(MOX_AIOQ_T queue, MOX_SOCKET s) {
    const int fd = SocketFd(s);
    if (fd < 0 || !Lookup(queue)) return MOX_ERROR;
    return MakeNonBlocking(fd) ? MOX_OK : MOX_ERROR;
}

int32_t MOX_AsyncIO_AssociateFile(MOX_AIOQ_T queue, MOX_HANDLE file) {
    // Files are served by positioned reads and writes on the workers: the
    // association checks that the handle is an open descriptor.
    const int fd = FileFd(file);
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0 || !Lookup(queue)) return MOX_ERROR;
    return MOX_OK;
}

int32_t MOX_AsyncIO_PostQueuedCompleteStatusEx(MOX_AIOQ_T queue, int32_t value, uintptr_t bytes, void* context,
                                               MOX_AIO_CALLBACK callback) {
    if (!callback) return MOX_ERROR;
    SRecord* r = NewRecord("MOX_AsyncIO_PostQueuedCompleteStatusEx");
    if (!r) return MOX_ERROR;
    r->m_nOp = MOX_AIO_OP_POST;
    r->m_iValue = value;
    r->m_nBytes = bytes;
    r->m_pContext = context;
    r->m_pCallback = callback;
    return SubmitReady(queue, r);
}

int32_t MOX_AsyncIO_SendEx(MOX_AIOQ_T queue, MOX_SOCKET s, const void* buffer, uint32_t length, void* context,
                           MOX_AIO_CALLBACK callback) {
    // A null buffer is accepted only with length 0.
    if (!buffer && length) return MOX_ERROR;
    SRecord* r = SocketRecord("MOX_AsyncIO_SendEx", MOX_AIO_OP_SEND, s, context, callback);
    if (!r) return MOX_ERROR;
    r->m_pOut = buffer;
    r->m_nLength = length;
    return SubmitSocket(queue, r);
}

int32_t MOX_AsyncIO_RecvEx(MOX_AIOQ_T queue, MOX_SOCKET s, void* buffer, uint32_t length, void* context,
                           MOX_AIO_CALLBACK callback) {
    if (!buffer && length) return MOX_ERROR;
    SRecord* r = SocketRecord("MOX_AsyncIO_RecvEx", MOX_AIO_OP_RECV, s, context, callback);
    if (!r) return MOX_ERROR;
    r->m_pIn = buffer;
    r->m_nLength = length;
    return SubmitSocket(queue, r);
}

int32_t MOX_AsyncIO_SendToEx(MOX_AIOQ_T queue, MOX_SOCKET s, const void* buffer, uint32_t length, const MOX_ADDR_T* to,
                             void* context, MOX_AIO_CALLBACK callback) {
    if ((!buffer && length) || !to) return MOX_ERROR;
    SRecord* r = SocketRecord("MOX_AsyncIO_SendToEx", MOX_AIO_OP_SENDTO, s, context, callback);
    if (!r) return MOX_ERROR;
    // The address is converted into the record, so the caller's copy may go once this returns,
    // unlike the buffer.
    if (!mox_addr_to_sockaddr(to, &r->m_to, &r->m_nToLength)) {
        FreeRecord(r);
        return MOX_ERROR;
    }
    r->m_pOut = buffer;
    r->m_nLength = length;
    return SubmitSocket(queue, r);
}

int32_t MOX_AsyncIO_RecvFromEx(MOX_AIOQ_T queue, MOX_SOCKET s, void* buffer, uint32_t length, MOX_ADDR_T* outFrom,
                               void* context, MOX_AIO_CALLBACK callback) {
    if (!buffer && length) return MOX_ERROR;
    SRecord* r = SocketRecord("MOX_AsyncIO_RecvFromEx", MOX_AIO_OP_RECVFROM, s, context, callback);
    if (!r) return MOX_ERROR;
    r->m_pIn = buffer;
    r->m_nLength = length;
    // Written by the worker before the callback, so it must stay valid until then; null leaves the
    // sender unreported.
    r->m_pFrom = outFrom;
    return SubmitSocket(queue, r);
}

int32_t MOX_AsyncIO_AcceptEx(MOX_AIOQ_T queue, MOX_SOCKET listening, MOX_ADDR_T* outPeer, void* context,
                             MOX_AIO_CALLBACK callback) {
    // Another accept may take the connection first; the socket must not block.
    if (SocketFd(listening) < 0 || !MakeNonBlocking(SocketFd(listening))) return MOX_ERROR;
    SRecord* r = SocketRecord("MOX_AsyncIO_AcceptEx", MOX_AIO_OP_ACCEPT, listening, context, callback);
    if (!r) return MOX_ERROR;
    r->m_pFrom = outPeer;
    return SubmitSocket(queue, r);
}

int32_t MOX_AsyncIO_Accept(MOX_AIOQ_T queue, MOX_SOCKET listening, MOX_SOCKET acceptSocket, MOX_ADDR_T* outPeer,
                           void* context, MOX_AIO_CALLBACK callback) {
    const int target = SocketFd(acceptSocket);
    // With both the same, dup3 would replace the listening socket by the accepted connection.
    if (target < 0 || target == SocketFd(listening)) return MOX_ERROR;
    // The caller's socket must be a stream socket that is not listening itself.
    int type = 0;
    int listens = 0;
    socklen_t length = sizeof(type);
    if (::getsockopt(target, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return MOX_ERROR;
    // getsockopt overwrites length with the size it returned, so it is set again for the next
    // option.
    length = sizeof(listens);
    if (::getsockopt(target, SOL_SOCKET, SO_ACCEPTCONN, &listens, &length) != 0 || listens != 0) return MOX_ERROR;
    if (SocketFd(listening) < 0 || !MakeNonBlocking(SocketFd(listening))) return MOX_ERROR;
    SRecord* r = SocketRecord("MOX_AsyncIO_Accept", MOX_AIO_OP_ACCEPT, listening, context, callback);
    if (!r) return MOX_ERROR;
    // dup3 replaces whatever holds this number when the connection arrives, so the caller must
    // keep the descriptor open until the callback. On success the callback's bytes argument is
    // this same number.
    r->m_iTarget = target;
    r->m_pFrom = outPeer;
    return SubmitSocket(queue, r);
}

int32_t MOX_AsyncIO_ConnectEx(MOX_AIOQ_T queue, MOX_SOCKET s, const MOX_ADDR_T* to, void* context,
                              MOX_AIO_CALLBACK callback) {
    const int fd = SocketFd(s);
    // The queue is looked up before connecting, so that an unknown queue does not leave an attempt
    // under way.
    if (fd < 0 || !to || !callback || !MakeNonBlocking(fd) || !Lookup(queue)) return MOX_ERROR;
    struct sockaddr_storage ss;
    socklen_t length = 0;
    if (!mox_addr_to_sockaddr(to, &ss, &length)) return MOX_ERROR;
    // Made before connect is called, so that a lack of memory cannot leave a started attempt with
    // no record to report it.
    SRecord* r = SocketRecord("MOX_AsyncIO_ConnectEx", MOX_AIO_OP_CONNECT, s, context, callback);
    if (!r) return MOX_ERROR;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<struct sockaddr*>(&ss), length);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        // The record still goes through the queue, so the callback runs on a worker and not inside
        // this call.
        r->m_bConnected = true;
    } else if (errno != EINPROGRESS) {
        // An attempt that fails at once is reported through the return value and the last socket
        // error, without a callback.
        MOX_SetLastSocketError(ErrorOf(errno));
        FreeRecord(r);
        return MOX_ERROR;
    }
    return SubmitSocket(queue, r);
}

namespace {

// The operation decides which pointer the worker uses: a write passes out and a read passes in,
// the other being null. One test for both being null therefore catches a missing buffer in either
// case.
int32_t SubmitFile(const char* name, uint32_t op, MOX_AIOQ_T queue, MOX_HANDLE file, const void* out, void* in,
                   uint32_t length, uint64_t offset, void* context, MOX_AIO_CALLBACK callback) {
    if (FileFd(file) < 0 || (!out && !in && length) || !callback) return MOX_ERROR;
    SRecord* r = NewRecord(name);
    if (!r) return MOX_ERROR;
    r->m_nOp = op;
    r->m_iFd = FileFd(file);
    r->m_pOut = out;
    r->m_pIn = in;
    r->m_nLength = length;
    r->m_nOffset = offset;
    r->m_pContext = context;
    r->m_pCallback = callback;
    return SubmitReady(queue, r);
}

}  // namespace

int32_t MOX_AsyncIO_WriteFileEx(MOX_AIOQ_T queue, MOX_HANDLE file, const void* buffer, uint32_t length, uint64_t offset,
                                void* context, MOX_AIO_CALLBACK callback) {
    return SubmitFile("MOX_AsyncIO_WriteFileEx", MOX_AIO_OP_WRITEFILE, queue, file, buffer, nullptr, length, offset,
                      context, callback);
}

int32_t MOX_AsyncIO_ReadFileEx(MOX_AIOQ_T queue, MOX_HANDLE file, void* buffer, uint32_t length, uint64_t offset,
                               void* context, MOX_AIO_CALLBACK callback) {
    return SubmitFile("MOX_AsyncIO_ReadFileEx", MOX_AIO_OP_READFILE, queue, file, nullptr, buffer, length, offset,
                      context, callback);
}

int32_t MOX_AsyncIO_UsePreMem(uint32_t count) { return g_records.UsePreMem(count); }

uint32_t MOX_AsyncIO_PreMemFree() { return g_records.FreeCount(); }

// The queues share this one pool, and Complete and Submit return records to it, so this belongs
// after the last queue is destroyed.
void mox_aio_state_fini() { g_records.Fini(); }
