// Asynchronous I/O on I/O completion ports: socket operations are
// overlapped kernel operations whose completions the queue's workers take
// from the port; file operations (on the runtime's synchronous file
// handles) and user posts are queued to the port and performed by the
// workers. Each completion runs its callback on a worker.
#include <mswsock.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "runtime/mox_families.h"
#include "runtime/src/mox_aiocommon.h"
#include "runtime/src/mox_hooks.h"
#include "runtime/bsd/mox_bsd.h"

namespace {

// Each address area of an accept: the largest socket address and the 16
// bytes the kernel adds.
constexpr DWORD kAcceptAddrBytes = sizeof(struct sockaddr_storage) + 16;

// State of one operation from submission to callback. It must stay at the same address for that
// whole time, because the kernel writes into m_ov, the address fields and m_acceptAddrs while the
// operation is pending.
struct SRecord {
    OVERLAPPED m_ov;  // first: the port hands back its address
    uint32_t m_nOp = 0;
    void* m_pContext = nullptr;
    SOCKET m_socket = INVALID_SOCKET;  // the operation's socket; for an accept the listening one
    SOCKET m_accepted = INVALID_SOCKET;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    WSABUF m_buf;
    uint64_t m_nOffset = 0;
    struct sockaddr_storage m_addr;  // send-to target, receive-from sender
    int m_nAddrLength = 0;
    DWORD m_dwFlags = 0;
    MOX_ADDR_T* m_pOutAddr = nullptr;  // receive-from sender, accepted peer
    // Room for the local and the remote address: sockaddr_storage has 128 bytes, so each area is
    // 144 and the buffer 288. FinishAccept must pass the same area sizes as the accept call did,
    // or the addresses are read from the wrong places.
    char m_acceptAddrs[2 * kAcceptAddrBytes];
    int32_t m_iValue = 0;
    uintptr_t m_nBytes = 0;
    MOX_AIO_CALLBACK m_pCallback = nullptr;
    bool m_bFromPool = false;
    bool m_bKernel = false;        // an overlapped kernel operation, counted as in flight
    bool m_bCallerSocket = false;  // accept: m_accepted is the caller's, never closed here

    void Reset() {
        *this = SRecord();
        std::memset(&m_ov, 0, sizeof(m_ov));
        m_buf.len = 0;
        m_buf.buf = nullptr;
    }
};

// Shared by the operations of all queues. The quit records are not taken from it; they are part of
// each queue's workers.
CMoxAioRecordPool<SRecord> g_records;

SRecord* NewRecord(const char* name) { return g_records.New(name); }

void FreeRecord(SRecord* r) { g_records.Free(r); }

}  // namespace

// ---------------------------------------------------------------------------
// Queues

struct MOX_AIOQ_S {
    struct SWorker {
        MOX_HANDLE m_hThread = nullptr;
        MOX_SEM_T m_hAck = nullptr;
        // Made with the queue, so ending the workers never waits on an
        // allocation: a quit that could not be posted would leave its worker
        // waiting and the join hanging.
        SRecord m_quit;
    };

    // Workers block on this port, so it is closed only after they have been joined.
    HANDLE m_hPort = nullptr;
    std::vector<SWorker> m_workers;

    std::mutex m_lock;
    std::condition_variable m_drained;
    // Guarded by m_lock. A record enters before its kernel call and leaves after its callback, so
    // an empty set means that no kernel operation still needs its record or a worker. File
    // operations and posts are not listed.
    std::unordered_set<SRecord*> m_inFlight;  // kernel operations not yet completed
    bool m_bClosing = false;
};

namespace {

std::shared_ptr<MOX_AIOQ_S> Find(MOX_AIOQ_T queue) { return mox_aio_find_queue(queue); }

// Binds a handle to the port (its key is the handle). The kernel keeps the
// binding for the handle's life and refuses a second one, so a handle that
// is bound already counts as bound; no table of handles is kept, since a
// closed handle's value is reused.
bool AssociateLocked(MOX_AIOQ_S* q, HANDLE h) {
    if (CreateIoCompletionPort(h, q->m_hPort, reinterpret_cast<ULONG_PTR>(h), 0) != nullptr) return true;
    return GetLastError() == ERROR_INVALID_PARAMETER;
}

// Asks the socket's own provider for an extension function such as AcceptEx. A successful call
// that yields a null pointer counts as failure too.
template <typename Guid, typename Fn>
bool SocketExtension(SOCKET s, Guid guid, Fn* pfn) {
    DWORD bytes = 0;
    return WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof(guid), pfn, sizeof(*pfn), &bytes, nullptr,
                    nullptr) == 0 &&
           *pfn != nullptr;
}

int32_t SocketError(const SRecord* r) {
    DWORD bytes = 0;
    DWORD flags = 0;
    // The operation has already completed when this runs, so the call does not wait (FALSE); it
    // only turns the stored status into a Winsock error code.
    if (WSAGetOverlappedResult(r->m_socket, const_cast<OVERLAPPED*>(&r->m_ov), &bytes, FALSE, &flags)) return 0;
    return WSAGetLastError();
}

void FinishAccept(SRecord* r, int32_t* pError) {
    // AcceptEx leaves the new socket without the listening socket's properties; until this option
    // is set, calls such as getpeername and shutdown fail on it.
    if (*pError == 0 && setsockopt(r->m_accepted, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                                   reinterpret_cast<const char*>(&r->m_socket), sizeof(r->m_socket)) != 0)
        *pError = WSAGetLastError();
    if (*pError != 0) {
        // Only a socket made by SubmitAccept is closed on failure. One supplied by the caller
        // stays open and remains the caller's.
        if (!r->m_bCallerSocket) closesocket(r->m_accepted);
        r->m_accepted = INVALID_SOCKET;
        return;
    }
    mox_win32_adopt_socket(r->m_accepted);
    if (r->m_pOutAddr == nullptr) return;
    LPFN_GETACCEPTEXSOCKADDRS pfnAddrs = nullptr;
    // A failure here leaves the peer address unwritten but does not fail the accept, because the
    // connection itself is usable.
    if (!SocketExtension(r->m_socket, GUID(WSAID_GETACCEPTEXSOCKADDRS), &pfnAddrs)) return;
    struct sockaddr* local = nullptr;
    struct sockaddr* remote = nullptr;
    int localLen = 0;
    int remoteLen = 0;
    pfnAddrs(r->m_acceptAddrs, 0, kAcceptAddrBytes, kAcceptAddrBytes, &local, &localLen, &remote, &remoteLen);
    mox_sockaddr_to_addr(remote, remoteLen, r->m_pOutAddr);
}

// A file operation on a worker, at its offset, on the synchronous handle.
int32_t PerformFile(SRecord* r, uintptr_t* pBytes) {
    OVERLAPPED at;
    std::memset(&at, 0, sizeof(at));
    // The 64-bit offset is split into halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1. On a
    // synchronous handle the call blocks until done and uses this offset instead of the current
    // file position.
    at.Offset = static_cast<DWORD>(r->m_nOffset);
    at.OffsetHigh = static_cast<DWORD>(r->m_nOffset >> 32);
    DWORD done = 0;
    const BOOL ok = r->m_nOp == MOX_AIO_OP_WRITEFILE ? WriteFile(r->m_hFile, r->m_buf.buf, r->m_buf.len, &done, &at)
                                                     : ReadFile(r->m_hFile, r->m_buf.buf, r->m_buf.len, &done, &at);
    *pBytes = done;
    if (ok) return 0;
    const DWORD err = GetLastError();
    return err == ERROR_HANDLE_EOF ? 0 : static_cast<int32_t>(err);  // reading at the end reads nothing
}

// Turns one packet into one callback call with an error code and a result: the byte count, or the
// new socket for an accept. File operations are carried out only here, so the packet's own status
// and byte count mean nothing for them.
void Complete(MOX_AIOQ_S* q, SRecord* r, BOOL ok, DWORD bytes) {
    int32_t error = 0;
    uintptr_t result = bytes;
    switch (r->m_nOp) {
    case MOX_AIO_OP_POST:
        // For a post, the caller's value and byte count go to the callback unchanged, in the
        // places of error and result.
        r->m_pCallback(r->m_iValue, r->m_nBytes, r->m_pContext);
        FreeRecord(r);
        return;
    case MOX_AIO_OP_WRITEFILE:
    case MOX_AIO_OP_READFILE: error = PerformFile(r, &result); break;
    default:
        if (!ok) error = SocketError(r);
        break;
    }
    if (r->m_nOp == MOX_AIO_OP_ACCEPT) {
        FinishAccept(r, &error);
        result = error == 0 ? static_cast<uintptr_t>(r->m_accepted) : 0;
    } else if (r->m_nOp == MOX_AIO_OP_CONNECT && error == 0) {
        // Needed after ConnectEx for the same reason as the accept option: without it getpeername
        // and shutdown do not work on the connected socket.
        setsockopt(r->m_socket, SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0);
    } else if (r->m_nOp == MOX_AIO_OP_RECVFROM && error == 0 && r->m_pOutAddr != nullptr) {
        mox_sockaddr_to_addr(reinterpret_cast<struct sockaddr*>(&r->m_addr), r->m_nAddrLength, r->m_pOutAddr);
    }
    if (error != 0) result = 0;
    // The callback comes before the removal from m_inFlight, so a destroy waiting for that set to
    // empty also waits for the callback.
    r->m_pCallback(error, result, r->m_pContext);
    if (r->m_bKernel) {
        std::lock_guard<std::mutex> lk(q->m_lock);
        // Must precede FreeRecord: a destroy walks this set and cancels through the pointers in
        // it.
        q->m_inFlight.erase(r);
        if (q->m_inFlight.empty()) q->m_drained.notify_all();
    }
    FreeRecord(r);
}

uint32_t WorkerMain(void* p) {
    MOX_AIOQ_S* q = static_cast<MOX_AIOQ_S*>(p);
    mox_aio_set_worker_queue(q);
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* ov = nullptr;
        // A FALSE result with a non-null ov is a failed operation, which still needs its callback
        // and goes on to Complete. A null ov means that no packet was taken.
        const BOOL ok = GetQueuedCompletionStatus(q->m_hPort, &bytes, &key, &ov, INFINITE);
        if (ov == nullptr) {
            const DWORD err = GetLastError();
            MOX_OutputDebug(
                "AysncIO_WorkRoutine_LocalGetQueuedCompletionStatus pIOData == NULL %d, errno = %lu ,sockfd = %llu",
                ok ? 1 : 0, static_cast<unsigned long>(err), static_cast<unsigned long long>(key));
            if (err == ERROR_ABANDONED_WAIT_0 || err == ERROR_INVALID_HANDLE) break;  // the port is gone
            continue;
        }
        SRecord* r = reinterpret_cast<SRecord*>(ov);
        if (r->m_nOp == MOX_AIO_OP_QUIT) {
            // Index i names the quit record, not necessarily the worker that took it. Since each
            // worker takes exactly one quit record and then leaves, as many records as workers end
            // them all. The record belongs to the queue and is not freed.
            MOX_SemPost(&q->m_workers[static_cast<size_t>(r->m_iValue)].m_hAck);
            break;
        }
        Complete(q, r, ok, bytes);
    }
    mox_aio_set_worker_queue(nullptr);
    return 0;
}

// Ends every started worker: one quit record each, an acknowledgement wait
// of at most 3000 ms, then the join (a late worker is joined all the same).
void EndWorkers(MOX_AIOQ_S* q) {
    for (size_t i = 0; i < q->m_workers.size(); ++i) {
        // After a failed creation, the workers that never started have no handle. Posting for them
        // would leave surplus packets, and waiting for them would bring no acknowledgement.
        if (q->m_workers[i].m_hThread == nullptr) continue;
        SRecord& quit = q->m_workers[i].m_quit;
        quit.Reset();
        quit.m_nOp = MOX_AIO_OP_QUIT;
        quit.m_iValue = static_cast<int32_t>(i);
        // The packets leave the port in the order they came, so work queued before these is taken
        // from the port before a worker is told to quit.
        PostQueuedCompletionStatus(q->m_hPort, 0, 0, &quit.m_ov);
    }
    for (MOX_AIOQ_S::SWorker& w : q->m_workers) {
        if (w.m_hThread == nullptr) continue;
        if (MOX_SemTimedWait(&w.m_hAck, MOX_AIO_ACK_WAIT_MS) != MOX_OK)
            MOX_OutputDebug("MOX_AsyncIO_DestroyQueueEx worker acknowledgement timed out");
        MOX_Thread_Wait(w.m_hThread);
        w.m_hThread = nullptr;
    }
}

void CloseQueue(MOX_AIOQ_S* q) {
    for (MOX_AIOQ_S::SWorker& w : q->m_workers) {
        if (w.m_hAck) MOX_SemDestroy(&w.m_hAck);
    }
    if (q->m_hPort) CloseHandle(q->m_hPort);
    q->m_hPort = nullptr;
}

// Starts one kernel operation: the record counts as in flight before the
// kernel sees it, since its completion may arrive before the call returns.
template <typename Start>
int32_t SubmitKernel(const char* name, MOX_AIOQ_T queue, SOCKET s, SRecord* r, Start start) {
    // The shared pointer keeps the queue's memory alive for the length of this call, even if
    // another thread destroys the queue meanwhile.
    std::shared_ptr<MOX_AIOQ_S> q = Find(queue);
    if (!q || s == INVALID_SOCKET || !r->m_pCallback) {
        if (r) FreeRecord(r);
        return MOX_ERROR;
    }
    r->m_socket = r->m_socket == INVALID_SOCKET ? s : r->m_socket;
    r->m_bKernel = true;
    {
        std::lock_guard<std::mutex> lk(q->m_lock);
        // The closing flag is tested under the lock that also covers the insert, so once a destroy
        // has set it, no further record can join the set it waits on.
        if (q->m_bClosing || !AssociateLocked(q.get(), reinterpret_cast<HANDLE>(s))) {
            FreeRecord(r);
            return MOX_ERROR;
        }
        q->m_inFlight.insert(r);
    }
    // Called without the lock, since a completion may already be running on a worker that needs
    // it. After a successful start the record belongs to that worker and may be freed already, so
    // it must not be touched here.
    const int err = start(r);
    // An immediate success still queues a packet to the port, so 0 is handled like the pending
    // codes and the callback is left to the worker. Running it here as well would call it twice.
    if (err == 0 || err == WSA_IO_PENDING || err == ERROR_IO_PENDING) return MOX_OK;
    MOX_OutputDebug("%s failed %d", name, err);
    {
        std::lock_guard<std::mutex> lk(q->m_lock);
        // A start that failed outright queues no packet, so no worker will see the record, and it
        // has to be taken back here. The wake-up matters when a destroy is already waiting and
        // this was the last entry.
        q->m_inFlight.erase(r);
        if (q->m_inFlight.empty()) q->m_drained.notify_all();
    }
    if (r->m_accepted != INVALID_SOCKET && !r->m_bCallerSocket) closesocket(r->m_accepted);
    FreeRecord(r);
    // Set last, because closesocket and the other calls before it may change the thread's socket
    // error.
    MOX_SetLastSocketError(err);
    return MOX_ERROR;
}

// Queues a record that a worker performs (file operations, user posts).
int32_t SubmitToWorker(MOX_AIOQ_T queue, SRecord* r) {
    std::shared_ptr<MOX_AIOQ_S> q = Find(queue);
    if (!q) {
        FreeRecord(r);
        return MOX_ERROR;
    }
    // The lock orders posts against a destroy: a packet is either in the port before the quit
    // records or refused. Otherwise it could arrive after the last worker had left, and its
    // callback would never run.
    std::lock_guard<std::mutex> lk(q->m_lock);
    if (q->m_bClosing || !PostQueuedCompletionStatus(q->m_hPort, 0, 0, &r->m_ov)) {
        FreeRecord(r);
        return MOX_ERROR;
    }
    return MOX_OK;
}

int32_t WsaResult(int rc) { return rc == 0 ? 0 : WSAGetLastError(); }

int32_t SubmitFile(const char* name, uint32_t op, MOX_AIOQ_T queue, MOX_HANDLE file, void* buffer, uint32_t length,
                   uint64_t offset, void* context, MOX_AIO_CALLBACK callback) {
    // A null buffer is accepted only with length 0. Failures up to the queueing are reported by
    // the return value alone, without a callback.
    if (!queue || file == MOX_INVALID_FILE || file == nullptr || !callback || (!buffer && length > 0)) return MOX_ERROR;
    SRecord* r = NewRecord(name);
    if (!r) return MOX_ERROR;
    r->m_nOp = op;
    r->m_hFile = static_cast<HANDLE>(file);
    r->m_buf.buf = static_cast<char*>(buffer);
    r->m_buf.len = length;
    r->m_nOffset = offset;
    r->m_pContext = context;
    r->m_pCallback = callback;
    return SubmitToWorker(queue, r);
}

// Fills the fields common to socket operations. The buffer is not copied, so the caller must keep
// it valid until the callback. A null return covers bad arguments as well as a missing record.
SRecord* SocketRecord(const char* name, uint32_t op, void* buffer, uint32_t length, void* context,
                      MOX_AIO_CALLBACK callback) {
    if (!callback || (!buffer && length > 0)) return nullptr;
    SRecord* r = NewRecord(name);
    if (!r) return nullptr;
    r->m_nOp = op;
    r->m_buf.buf = static_cast<char*>(buffer);
    r->m_buf.len = length;
    r->m_pContext = context;
    r->m_pCallback = callback;
    return r;
}

SOCKET SocketOf(MOX_SOCKET s) { return s == MOX_INVALID_SOCKET ? INVALID_SOCKET : static_cast<SOCKET>(s); }

}  // namespace

MOX_AIOQ_T MOX_AsyncIO_CreateQueueEx_New(uint32_t threads) {
    if (threads == 0) return nullptr;
    std::shared_ptr<MOX_AIOQ_S> q;
    try {
        q = std::make_shared<MOX_AIOQ_S>();
        // Sized once, before a thread starts. Workers index this vector and the port holds
        // addresses of the quit records inside it, so it must not grow later.
        q->m_workers.resize(threads);
    } catch (const std::bad_alloc&) {
        MOX_OutputDebug("[debug] MOX_AsyncIO_CreateQueueEx_New new (::std::nothrow) SMOX_IOCPINFO error %d",
                        static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
        return nullptr;
    }
    // Creates a new port bound to no handle. The thread count is also its concurrency limit, so
    // with 4 workers up to 4 may run at the same time.
    q->m_hPort = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, threads);
    if (q->m_hPort == nullptr) {
        MOX_OutputDebug("MOX_AsyncIO_CreateQueueEx_New CreateIoCompletionPort error %lu",
                        static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    // All semaphores are made before the first thread, so a failure here needs only CloseQueue and
    // no worker has to be ended.
    for (MOX_AIOQ_S::SWorker& w : q->m_workers) {
        if (MOX_SemCreateEx(&w.m_hAck, 0, MOX_SEM_MAX_COUNT) != MOX_OK) {
            MOX_OutputDebug("MOX_AsyncIO_CreateQueueEx_New MOX_SEM_T create error");
            w.m_hAck = nullptr;
            CloseQueue(q.get());
            return nullptr;
        }
    }
    for (MOX_AIOQ_S::SWorker& w : q->m_workers) {
        if (MOX_Thread_Create(&w.m_hThread, &WorkerMain, q.get(), MOX_STACK_DEFAULT, 0) != MOX_OK) {
            w.m_hThread = nullptr;
            MOX_OutputDebug("MOX_AsyncIO_CreateQueueEx_New MOX_Thread_Create error");
            // Ends the workers that did start. They hold a raw pointer to the queue, which goes
            // away when this function returns.
            EndWorkers(q.get());
            CloseQueue(q.get());
            return nullptr;
        }
    }
    // Registered only when complete, so Find cannot hand out a queue that still lacks workers. The
    // caller's handle is the raw pointer, which Find turns back into shared ownership.
    mox_aio_add_queue(q);
    return q.get();
}

int32_t MOX_AsyncIO_DestroyQueueEx(MOX_AIOQ_T queue) {
    const std::shared_ptr<MOX_AIOQ_S> q = mox_aio_take_queue(queue);
    if (!q) return MOX_ERROR;
    // Cancel what the kernel still holds; each cancelled operation comes
    // back through the port (error 995) and its callback runs before the
    // workers are told to quit.
    {
        std::unique_lock<std::mutex> lk(q->m_lock);
        q->m_bClosing = true;
        // An operation that has already completed is not affected by the cancel; its packet is in
        // the port or with a worker and leaves the set in the usual way.
        for (SRecord* r : q->m_inFlight)
            CancelIoEx(reinterpret_cast<HANDLE>(r->m_socket), &r->m_ov);
        // The wait releases the lock, which the workers need in order to remove their records.
        q->m_drained.wait(lk, [&] { return q->m_inFlight.empty(); });
    }
    EndWorkers(q.get());
    CloseQueue(q.get());
    return MOX_OK;
}

// Optional before a socket operation, since SubmitKernel binds the socket itself; a repeated
// binding is accepted by AssociateLocked.
int32_t MOX_AsyncIO_Associate(MOX_AIOQ_T queue, MOX_SOCKET s) {
    std::shared_ptr<MOX_AIOQ_S> q = Find(queue);
    if (!q || SocketOf(s) == INVALID_SOCKET) return MOX_ERROR;
    std::lock_guard<std::mutex> lk(q->m_lock);
    return AssociateLocked(q.get(), reinterpret_cast<HANDLE>(SocketOf(s))) ? MOX_OK : MOX_ERROR;
}

int32_t MOX_AsyncIO_AssociateFile(MOX_AIOQ_T queue, MOX_HANDLE file) {
    // Files are served by positioned reads and writes on the workers: the
    // association checks that the handle is an open file handle.
    DWORD flags = 0;
    if (file == MOX_INVALID_FILE || file == nullptr || !GetHandleInformation(static_cast<HANDLE>(file), &flags) ||
        !Find(queue))
        return MOX_ERROR;
    return MOX_OK;
}

int32_t MOX_AsyncIO_PostQueuedCompleteStatusEx(MOX_AIOQ_T queue, int32_t value, uintptr_t bytes, void* context,
                                               MOX_AIO_CALLBACK callback) {
    if (!queue || !callback) return MOX_ERROR;
    SRecord* r = NewRecord("MOX_AsyncIO_PostQueuedCompleteStatusEx");
    if (!r) return MOX_ERROR;
    r->m_nOp = MOX_AIO_OP_POST;
    r->m_iValue = value;
    r->m_nBytes = bytes;
    r->m_pContext = context;
    r->m_pCallback = callback;
    return SubmitToWorker(queue, r);
}

int32_t MOX_AsyncIO_SendEx(MOX_AIOQ_T queue, MOX_SOCKET s, const void* buffer, uint32_t length, void* context,
                           MOX_AIO_CALLBACK callback) {
    SRecord* r =
        SocketRecord("MOX_AsyncIO_SendEx", MOX_AIO_OP_SEND, const_cast<void*>(buffer), length, context, callback);
    if (!r) return MOX_ERROR;
    return SubmitKernel("MOX_AsyncIO_SendEx", queue, SocketOf(s), r, [](SRecord* p) {
        // The byte count pointer is null because the count arrives with the completion packet.
        return WsaResult(WSASend(p->m_socket, &p->m_buf, 1, nullptr, 0, &p->m_ov, nullptr));
    });
}

int32_t MOX_AsyncIO_RecvEx(MOX_AIOQ_T queue, MOX_SOCKET s, void* buffer, uint32_t length, void* context,
                           MOX_AIO_CALLBACK callback) {
    SRecord* r = SocketRecord("MOX_AsyncIO_RecvEx", MOX_AIO_OP_RECV, buffer, length, context, callback);
    if (!r) return MOX_ERROR;
    return SubmitKernel("MOX_AsyncIO_RecvEx", queue, SocketOf(s), r, [](SRecord* p) {
        // The flags are an in-out argument, so they live in the record and not on this stack,
        // which is gone by the time the operation completes.
        return WsaResult(WSARecv(p->m_socket, &p->m_buf, 1, nullptr, &p->m_dwFlags, &p->m_ov, nullptr));
    });
}

int32_t MOX_AsyncIO_SendToEx(MOX_AIOQ_T queue, MOX_SOCKET s, const void* buffer, uint32_t length, const MOX_ADDR_T* to,
                             void* context, MOX_AIO_CALLBACK callback) {
    SRecord* r =
        SocketRecord("MOX_AsyncIO_SendToEx", MOX_AIO_OP_SENDTO, const_cast<void*>(buffer), length, context, callback);
    if (!r) return MOX_ERROR;
    if (!mox_addr_to_sockaddr(to, &r->m_addr, &r->m_nAddrLength)) {
        FreeRecord(r);
        return MOX_ERROR;
    }
    return SubmitKernel("MOX_AsyncIO_SendToEx", queue, SocketOf(s), r, [](SRecord* p) {
        return WsaResult(WSASendTo(p->m_socket, &p->m_buf, 1, nullptr, 0,
                                   reinterpret_cast<struct sockaddr*>(&p->m_addr), p->m_nAddrLength, &p->m_ov,
                                   nullptr));
    });
}

int32_t MOX_AsyncIO_RecvFromEx(MOX_AIOQ_T queue, MOX_SOCKET s, void* buffer, uint32_t length, MOX_ADDR_T* outFrom,
                               void* context, MOX_AIO_CALLBACK callback) {
    SRecord* r = SocketRecord("MOX_AsyncIO_RecvFromEx", MOX_AIO_OP_RECVFROM, buffer, length, context, callback);
    if (!r) return MOX_ERROR;
    // Written by a worker just before the callback, and only on success. The caller's address must
    // therefore stay valid until then; null means the sender is not wanted.
    r->m_pOutAddr = outFrom;
    r->m_nAddrLength = sizeof(r->m_addr);
    return SubmitKernel("MOX_AsyncIO_RecvFromEx", queue, SocketOf(s), r, [](SRecord* p) {
        // The kernel fills in the sender's address and its length at completion, so both must be
        // record fields. m_nAddrLength starts as the full size of m_addr and ends as the length
        // actually used.
        return WsaResult(WSARecvFrom(p->m_socket, &p->m_buf, 1, nullptr, &p->m_dwFlags,
                                     reinterpret_cast<struct sockaddr*>(&p->m_addr), &p->m_nAddrLength, &p->m_ov,
                                     nullptr));
    });
}

namespace {

// An accept into `target` (the caller's socket), or into a socket made here
// with the listening socket's family when `target` is INVALID_SOCKET.
int32_t SubmitAccept(const char* name, MOX_AIOQ_T queue, SOCKET ls, SOCKET target, MOX_ADDR_T* outPeer, void* context,
                     MOX_AIO_CALLBACK callback) {
    if (ls == INVALID_SOCKET || !callback) return MOX_ERROR;
    struct sockaddr_storage local;
    int localLen = sizeof(local);
    LPFN_ACCEPTEX pfnAccept = nullptr;
    // The local address is needed for its family, so that a socket made below matches an IPv4 or
    // IPv6 listener.
    if (getsockname(ls, reinterpret_cast<struct sockaddr*>(&local), &localLen) != 0 ||
        !SocketExtension(ls, GUID(WSAID_ACCEPTEX), &pfnAccept))
        return MOX_ERROR;
    SRecord* r = SocketRecord(name, MOX_AIO_OP_ACCEPT, nullptr, 0, context, callback);
    if (!r) return MOX_ERROR;
    r->m_pOutAddr = outPeer;
    // Decides who owns the accepting socket: the failure paths close it only when this is false.
    r->m_bCallerSocket = target != INVALID_SOCKET;
    r->m_accepted = r->m_bCallerSocket ? target
                                       : WSASocketW(local.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (r->m_accepted == INVALID_SOCKET) {
        FreeRecord(r);
        return MOX_ERROR;
    }
    return SubmitKernel(name, queue, ls, r, [pfnAccept](SRecord* p) {
        DWORD received = 0;
        // With a receive length of 0 the accept completes as soon as a connection arrives, without
        // waiting for its first data.
        return pfnAccept(p->m_socket, p->m_accepted, p->m_acceptAddrs, 0, kAcceptAddrBytes, kAcceptAddrBytes, &received,
                         &p->m_ov)
                   ? 0
                   : WSAGetLastError();
    });
}

int32_t SocketIntOption(SOCKET s, int name, int* out) {
    int len = sizeof(*out);
    return getsockopt(s, SOL_SOCKET, name, reinterpret_cast<char*>(out), &len);
}

}  // namespace

int32_t MOX_AsyncIO_AcceptEx(MOX_AIOQ_T queue, MOX_SOCKET listening, MOX_ADDR_T* outPeer, void* context,
                             MOX_AIO_CALLBACK callback) {
    return SubmitAccept("MOX_AsyncIO_AcceptEx", queue, SocketOf(listening), INVALID_SOCKET, outPeer, context, callback);
}

int32_t MOX_AsyncIO_Accept(MOX_AIOQ_T queue, MOX_SOCKET listening, MOX_SOCKET acceptSocket, MOX_ADDR_T* outPeer,
                           void* context, MOX_AIO_CALLBACK callback) {
    const SOCKET target = SocketOf(acceptSocket);
    if (target == INVALID_SOCKET || target == SocketOf(listening)) return MOX_ERROR;
    // The caller's socket must be a stream socket that is not listening itself;
    // the extended accept then connects it in place.
    int type = 0;
    int listens = 0;
    if (SocketIntOption(target, SO_TYPE, &type) != 0 || type != SOCK_STREAM) return MOX_ERROR;
    if (SocketIntOption(target, SO_ACCEPTCONN, &listens) != 0 || listens != 0) return MOX_ERROR;
    return SubmitAccept("MOX_AsyncIO_Accept", queue, SocketOf(listening), target, outPeer, context, callback);
}

int32_t MOX_AsyncIO_ConnectEx(MOX_AIOQ_T queue, MOX_SOCKET s, const MOX_ADDR_T* to, void* context,
                              MOX_AIO_CALLBACK callback) {
    const SOCKET fd = SocketOf(s);
    if (fd == INVALID_SOCKET || !callback) return MOX_ERROR;
    LPFN_CONNECTEX pfnConnect = nullptr;
    // Fetched before a record is taken, so a socket that does not support the extended connect
    // fails with nothing to give back.
    if (!SocketExtension(fd, GUID(WSAID_CONNECTEX), &pfnConnect)) return MOX_ERROR;
    SRecord* r = SocketRecord("MOX_AsyncIO_ConnectEx", MOX_AIO_OP_CONNECT, nullptr, 0, context, callback);
    if (!r) return MOX_ERROR;
    if (!mox_addr_to_sockaddr(to, &r->m_addr, &r->m_nAddrLength)) {
        FreeRecord(r);
        return MOX_ERROR;
    }
    // The extended connect needs a bound socket: any local address of the family.
    struct sockaddr_storage bound;
    int boundLen = sizeof(bound);
    // On an unbound socket getsockname fails, which is the sign to bind here. A socket the caller
    // has already bound keeps its address.
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &boundLen) != 0) {
        struct sockaddr_storage any;
        std::memset(&any, 0, sizeof(any));
        any.ss_family = r->m_addr.ss_family;
        // The zeroed address with the target's family means any local address and port 0, so the
        // system picks a free port.
        if (bind(fd, reinterpret_cast<struct sockaddr*>(&any), r->m_nAddrLength) != 0) {
            FreeRecord(r);
            return MOX_ERROR;
        }
    }
    return SubmitKernel("MOX_AsyncIO_ConnectEx", queue, fd, r, [pfnConnect](SRecord* p) {
        return pfnConnect(p->m_socket, reinterpret_cast<struct sockaddr*>(&p->m_addr), p->m_nAddrLength, nullptr, 0,
                          nullptr, &p->m_ov)
                   ? 0
                   : WSAGetLastError();
    });
}

int32_t MOX_AsyncIO_WriteFileEx(MOX_AIOQ_T queue, MOX_HANDLE file, const void* buffer, uint32_t length, uint64_t offset,
                                void* context, MOX_AIO_CALLBACK callback) {
    // Dropping const only lets reads and writes share one buffer field; for this operation
    // PerformFile passes the buffer to WriteFile, which reads from it.
    return SubmitFile("MOX_AsyncIO_WriteFileEx", MOX_AIO_OP_WRITEFILE, queue, file, const_cast<void*>(buffer), length,
                      offset, context, callback);
}

int32_t MOX_AsyncIO_ReadFileEx(MOX_AIOQ_T queue, MOX_HANDLE file, void* buffer, uint32_t length, uint64_t offset,
                               void* context, MOX_AIO_CALLBACK callback) {
    return SubmitFile("MOX_AsyncIO_ReadFileEx", MOX_AIO_OP_READFILE, queue, file, buffer, length, offset, context,
                      callback);
}

int32_t MOX_AsyncIO_UsePreMem(uint32_t count) { return g_records.UsePreMem(count); }

uint32_t MOX_AsyncIO_PreMemFree() { return g_records.FreeCount(); }

void mox_aio_state_fini() { g_records.Fini(); }
