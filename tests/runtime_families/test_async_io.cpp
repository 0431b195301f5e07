/*
 * Exercises the MOX_AsyncIO queue with posted completions, file transfers, TCP and UDP sockets,
 * and destruction under load. An operation is started with a context pointer and a callback, and
 * the queue later calls the callback with an error code and a byte count, which SCompletion stores
 * under its lock. The tests poll Count() with WaitUntil before they read results. Buffers, address
 * structures and completion objects live on the test's stack, so they must stay in place until the
 * operation that uses them has completed. The fixture supplies a fresh queue per test and closes
 * the sockets registered in m_sockets.
 */
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/common/TestDirs.h"
#include "tests/runtime_families/FamilyTestUtil.h"

using gftest::WaitUntil;

namespace {

struct SCompletion {
    std::mutex m_lock;
    std::vector<std::pair<int32_t, uintptr_t>> m_results;
    size_t Count() {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_results.size();
    }
    // Returns a copy made under the lock, so the result stays valid when a later callback makes
    // the vector grow. An index past the end throws instead of reading stray memory.
    std::pair<int32_t, uintptr_t> At(size_t i) {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_results.at(i);
    }
    // The second value depends on the operation: a byte count for transfers, the accepted socket
    // for an accept, and whatever the caller passed for a posted completion.
    static void Callback(int32_t error, uintptr_t bytes, void* self) {
        SCompletion* c = static_cast<SCompletion*>(self);
        std::lock_guard<std::mutex> lk(c->m_lock);
        c->m_results.emplace_back(error, bytes);
    }
};

class AsyncIOTest : public famtest::CRuntimeTest {
protected:
    void SetUp() override {
        famtest::CRuntimeTest::SetUp();
        m_q = MOX_AsyncIO_CreateQueueEx_New(4);
        ASSERT_NE(nullptr, m_q);
    }
    // The queue goes first, so receives or accepts still pending are ended while their sockets are
    // open, and the sockets are closed afterwards. m_q is null when creation failed or when the
    // test destroyed the queue itself.
    void TearDown() override {
        if (m_q) {
            EXPECT_EQ(MOX_OK, MOX_AsyncIO_DestroyQueueEx(m_q));
        }
        for (MOX_SOCKET s : m_sockets)
            MOX_SocketClose(s);
        famtest::CRuntimeTest::TearDown();
    }
    // A connected TCP pair over loopback, made with the queue's accept and connect.
    void MakePair(MOX_SOCKET* client, MOX_SOCKET* server) {
        // A failed ASSERT in this helper returns from the helper alone, not from the test that
        // called it.
        MOX_SOCKET listener = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
        ASSERT_NE(MOX_INVALID_SOCKET, listener);
        // Sockets are registered as soon as they are known to be valid, so TearDown closes them
        // even if a later assertion ends the test early.
        m_sockets.push_back(listener);
        MOX_ADDR_T addr;
        ASSERT_EQ(MOX_OK, MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &addr));
        ASSERT_EQ(MOX_OK, MOX_SocketBind(listener, &addr));
        ASSERT_EQ(MOX_OK, MOX_SocketListen(listener, 4));
        // The bind used port 0, which lets the system choose a free port. Reading the address back
        // puts the real port into addr, and the connect below needs it.
        ASSERT_EQ(MOX_OK, MOX_GetLocalAddr(listener, &addr));
        // Both objects and peer are locals that the queue writes to from its callbacks, so the
        // helper has to see both completions before it returns.
        SCompletion accepted;
        SCompletion connected;
        MOX_ADDR_T peer = {};
        // The accept is queued before the client connects, so it completes through the queue once
        // the connection arrives.
        ASSERT_EQ(MOX_OK, MOX_AsyncIO_AcceptEx(m_q, listener, &peer, &accepted, &SCompletion::Callback));
        *client = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
        ASSERT_NE(MOX_INVALID_SOCKET, *client);
        m_sockets.push_back(*client);
        ASSERT_EQ(MOX_OK, MOX_AsyncIO_Associate(m_q, *client));
        ASSERT_EQ(MOX_OK, MOX_AsyncIO_ConnectEx(m_q, *client, &addr, &connected, &SCompletion::Callback));
        ASSERT_TRUE(WaitUntil([&] { return accepted.Count() == 1 && connected.Count() == 1; }));
        EXPECT_EQ(0, connected.At(0).first);
        ASSERT_EQ(0, accepted.At(0).first);
        *server = static_cast<MOX_SOCKET>(accepted.At(0).second);
        m_sockets.push_back(*server);
        // The accept fills peer with the address of the connecting side. It starts zeroed, so the
        // family check shows that it was written.
        EXPECT_EQ(MOX_AF_INET, MOX_GetAddrFamily(&peer));
    }
    MOX_AIOQ_T m_q = nullptr;
    std::vector<MOX_SOCKET> m_sockets;
};

TEST_F(AsyncIOTest, PostedCompletionsReachTheirCallbacks) {
    SCompletion c;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(MOX_OK, MOX_AsyncIO_PostQueuedCompleteStatusEx(m_q, i, static_cast<uintptr_t>(i) * 2, &c,
                                                                 &SCompletion::Callback));
    ASSERT_TRUE(WaitUntil([&] { return c.Count() == 1000; }));
    int64_t sum = 0;
    // The order of arrival is not assumed. Each pair must still fit together, for example 3 with
    // 6, and the sum of 0 to 999 must be 499500, so a lost completion hidden by a repeated one
    // would normally change the total.
    for (size_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(static_cast<uintptr_t>(c.At(i).first) * 2, c.At(i).second);
        sum += c.At(i).first;
    }
    EXPECT_EQ(999 * 1000 / 2, sum);
    // Without a callback there is nobody to report to, so the post is refused at once.
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_PostQueuedCompleteStatusEx(m_q, 0, 0, &c, nullptr));
    // The address of c is readable memory but not a queue, so the call has to recognise its own
    // queues and not merely test for null.
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_PostQueuedCompleteStatusEx(reinterpret_cast<MOX_AIOQ_T>(&c), 0, 0, &c,
                                                                &SCompletion::Callback));
}

TEST_F(AsyncIOTest, FileWriteAndReadAtOffsets) {
    const gftest::CTempDir dir("famaio");
    const std::string path = dir.File("offsets.bin");
    MOX_HANDLE f = MOX_OpenFile(path.c_str(), MOX_FILE_READ | MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    ASSERT_NE(MOX_INVALID_FILE, f);
    const std::string a = "first piece";
    const std::string b = "second";
    SCompletion w;
    // Both writes are in flight together and share one completion object. Since each names its own
    // offset, it does not matter which finishes first.
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_WriteFileEx(m_q, f, a.data(), static_cast<uint32_t>(a.size()), 0, &w,
                                              &SCompletion::Callback));
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_WriteFileEx(m_q, f, b.data(), static_cast<uint32_t>(b.size()), 100, &w,
                                              &SCompletion::Callback));
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == 2; }));
    char buffer[64] = {};
    SCompletion r;
    // The file ends at byte 106, after 6 bytes written at offset 100. Asking for 64 bytes there
    // must therefore give 6 and no error.
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_ReadFileEx(m_q, f, buffer, sizeof(buffer), 100, &r, &SCompletion::Callback));
    ASSERT_TRUE(WaitUntil([&] { return r.Count() == 1; }));
    EXPECT_EQ(0, r.At(0).first);
    ASSERT_EQ(b.size(), r.At(0).second) << "a read at the end stops there";
    EXPECT_EQ(b, std::string(buffer, b.size()));
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_ReadFileEx(m_q, MOX_INVALID_FILE, buffer, 1, 0, &r, &SCompletion::Callback));
    MOX_CloseFile(f);
}

TEST_F(AsyncIOTest, SocketSendAndReceiveOverLoopback) {
    MOX_SOCKET client = 0;
    MOX_SOCKET server = 0;
    MakePair(&client, &server);
    char in[16] = {};
    SCompletion received;
    // The receive is started before anything is sent, so it has to stay pending. The 50 ms check
    // below would catch a completion that came too early.
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_RecvEx(m_q, server, in, sizeof(in), &received, &SCompletion::Callback));
    EXPECT_TRUE(gftest::StaysFalse([&] { return received.Count() > 0; }, 50)) << "nothing to receive yet";
    SCompletion sent;
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_SendEx(m_q, client, "hello", 5, &sent, &SCompletion::Callback));
    ASSERT_TRUE(WaitUntil([&] { return sent.Count() == 1 && received.Count() == 1; }));
    EXPECT_EQ(0, sent.At(0).first);
    EXPECT_EQ(5u, sent.At(0).second);
    EXPECT_EQ(0, received.At(0).first);
    ASSERT_EQ(5u, received.At(0).second);
    EXPECT_EQ(0, std::memcmp(in, "hello", 5));

    // A peer that closes completes a pending receive with 0 bytes.
    SCompletion closed;
    // The earlier receive has completed, so its buffer is free to be used again.
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_RecvEx(m_q, client, in, sizeof(in), &closed, &SCompletion::Callback));
    MOX_SocketShutdown(server);
    ASSERT_TRUE(WaitUntil([&] { return closed.Count() == 1; }));
    EXPECT_EQ(0u, closed.At(0).second);
}

TEST_F(AsyncIOTest, AcceptIntoACallerMadeSocket) {
    MOX_SOCKET listener = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    ASSERT_NE(MOX_INVALID_SOCKET, listener);
    m_sockets.push_back(listener);
    MOX_ADDR_T addr;
    ASSERT_EQ(MOX_OK, MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &addr));
    ASSERT_EQ(MOX_OK, MOX_SocketBind(listener, &addr));
    ASSERT_EQ(MOX_OK, MOX_SocketListen(listener, 4));
    ASSERT_EQ(MOX_OK, MOX_GetLocalAddr(listener, &addr));
    // Neither bound nor connected, which is the state the accept needs in order to place the
    // incoming connection on it.
    MOX_SOCKET mine = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    ASSERT_NE(MOX_INVALID_SOCKET, mine);
    m_sockets.push_back(mine);

    // What is not a fresh stream socket is refused before anything is queued.
    SCompletion refused;
    MOX_SOCKET dgram = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP);
    m_sockets.push_back(dgram);
    // A datagram socket has the wrong type, and the listener passed as its own target is already
    // listening. Neither can take over a connection.
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_Accept(m_q, listener, dgram, nullptr, &refused, &SCompletion::Callback));
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_Accept(m_q, listener, listener, nullptr, &refused, &SCompletion::Callback));
    EXPECT_EQ(MOX_ERROR,
              MOX_AsyncIO_Accept(m_q, listener, MOX_INVALID_SOCKET, nullptr, &refused, &SCompletion::Callback));
    // Refused for the missing callback alone. The same socket is accepted below, so a refused call
    // must leave it untouched.
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_Accept(m_q, listener, mine, nullptr, &refused, nullptr));

    SCompletion accepted;
    MOX_ADDR_T peer = {};
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_Accept(m_q, listener, mine, &peer, &accepted, &SCompletion::Callback));
    MOX_SOCKET client = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    m_sockets.push_back(client);
    // A plain blocking connect from this thread, which shows that the accept does not depend on
    // the client using the queue.
    ASSERT_EQ(MOX_OK, MOX_ConnectWithTimeOut(client, &addr, 5000));
    ASSERT_TRUE(WaitUntil([&] { return accepted.Count() == 1; }));
    EXPECT_EQ(0, accepted.At(0).first);
    EXPECT_EQ(static_cast<uintptr_t>(mine), accepted.At(0).second) << "the caller's socket carries the connection";
    MOX_ADDR_T local = {};
    ASSERT_EQ(MOX_OK, MOX_GetLocalAddr(client, &local));
    // The port in peer must be the one the system gave the client, so the accept reported the real
    // remote end.
    EXPECT_EQ(MOX_GetAddrPort(&local), MOX_GetAddrPort(&peer));
    // Data flows both ways on the caller's descriptor.
    ASSERT_EQ(5, MOX_Sendn(client, "hello", 5, 5000));
    char in[8] = {};
    ASSERT_EQ(5, MOX_Recvn(mine, in, 5, 5000));
    EXPECT_EQ(0, std::memcmp(in, "hello", 5));
    ASSERT_EQ(3, MOX_Sendn(mine, "bye", 3, 5000));
    ASSERT_EQ(3, MOX_Recvn(client, in, 3, 5000));
    EXPECT_EQ(0, std::memcmp(in, "bye", 3));
    // A refused call reports through its return value and must not call the callback as well,
    // otherwise the caller would handle one failure twice.
    EXPECT_EQ(0u, refused.Count());
}

TEST_F(AsyncIOTest, FileHandlesAssociateWhenOpen) {
    const gftest::CTempDir dir("famaio");
    const std::string path = dir.File("assoc.bin");
    MOX_HANDLE f = MOX_OpenFile(path.c_str(), MOX_FILE_READ | MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    ASSERT_NE(MOX_INVALID_FILE, f);
    EXPECT_EQ(MOX_OK, MOX_AsyncIO_AssociateFile(m_q, f));
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_AssociateFile(reinterpret_cast<MOX_AIOQ_T>(&f), f));  // no such queue
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_AssociateFile(m_q, MOX_INVALID_FILE));
    SCompletion w;
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_WriteFileEx(m_q, f, "abc", 3, 0, &w, &SCompletion::Callback));
    ASSERT_TRUE(WaitUntil([&] { return w.Count() == 1; }));
    EXPECT_EQ(3u, w.At(0).second);
    MOX_CloseFile(f);
    // f still holds the old handle value, so the refusal has to come from the handle's state and
    // not from a special value.
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_AssociateFile(m_q, f)) << "a closed handle is refused";
}

TEST_F(AsyncIOTest, DatagramsCarryTheSenderAddress) {
    MOX_SOCKET a = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP);
    MOX_SOCKET b = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_DGRAM, MOX_IPPROTO_UDP);
    m_sockets.push_back(a);
    m_sockets.push_back(b);
    MOX_ADDR_T addrA, addrB;
    ASSERT_EQ(MOX_OK, MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &addrA));
    // Copied while the port is still 0, so each bind gets a port of its own. The real addresses
    // are read back below, after the binds.
    addrB = addrA;
    ASSERT_EQ(MOX_OK, MOX_SocketBind(a, &addrA));
    ASSERT_EQ(MOX_OK, MOX_SocketBind(b, &addrB));
    MOX_GetLocalAddr(a, &addrA);
    MOX_GetLocalAddr(b, &addrB);
    char in[8] = {};
    MOX_ADDR_T from = {};
    SCompletion got;
    SCompletion put;
    // from is filled when the datagram arrives, not when this call returns, so it must live until
    // the completion has been seen.
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_RecvFromEx(m_q, b, in, sizeof(in), &from, &got, &SCompletion::Callback));
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_SendToEx(m_q, a, "dgram", 5, &addrB, &put, &SCompletion::Callback));
    ASSERT_TRUE(WaitUntil([&] { return got.Count() == 1 && put.Count() == 1; }));
    EXPECT_EQ(5u, got.At(0).second);
    // Two sockets on the same loopback address differ by port, so comparing ports is enough to
    // identify a as the sender.
    EXPECT_EQ(MOX_GetAddrPort(&addrA), MOX_GetAddrPort(&from));
}

// Destroying a queue with a receive still waiting: its callback reports the
// cancellation before the destroy returns, and nothing runs afterwards.
TEST_F(AsyncIOTest, DestroyCancelsOperationsInFlight) {
    MOX_SOCKET client = 0;
    MOX_SOCKET server = 0;
    MakePair(&client, &server);
    // One buffer per receive, because four receives are pending at the same time and must not
    // share memory.
    char in[4][16];
    SCompletion pending;
    for (auto& buf : in)
        ASSERT_EQ(MOX_OK, MOX_AsyncIO_RecvEx(m_q, server, buf, sizeof(buf), &pending, &SCompletion::Callback));
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_DestroyQueueEx(m_q));
    // Keeps TearDown from destroying the queue a second time, which would fail its check for
    // MOX_OK.
    m_q = nullptr;
    // Read without waiting on purpose: the destroy may return only after the cancelled callbacks
    // have run, so the count must already be 4.
    ASSERT_EQ(4u, pending.Count());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<int32_t>(MOX_AIO_E_CANCELLED), pending.At(i).first);
    SCompletion late;
    EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_RecvEx(nullptr, server, in[0], 16, &late, &SCompletion::Callback));
}

struct SBusy {
    std::atomic<int> m_iDone{0};
    static void Slow(int32_t, uintptr_t, void* self) {
        // Forty callbacks of 2 ms make 80 ms of work in total, so the destroy is likely to begin
        // while some are running and others are still queued.
        MOX_Sleep(2);
        ++static_cast<SBusy*>(self)->m_iDone;
    }
};

TEST_F(AsyncIOTest, DestroyWhileWorkersAreBusyWaitsForThem) {
    for (int round = 0; round < 10; ++round) {
        MOX_AIOQ_T q = MOX_AsyncIO_CreateQueueEx_New(4);
        ASSERT_NE(nullptr, q);
        // Lives for one round only. The destroy at the end of the round must therefore have
        // finished with the callbacks before this object goes away.
        SBusy busy;
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(MOX_OK, MOX_AsyncIO_PostQueuedCompleteStatusEx(q, 0, 0, &busy, &SBusy::Slow));
        ASSERT_EQ(MOX_OK, MOX_AsyncIO_DestroyQueueEx(q));
        // Posted completions differ from pending receives here: they are run to the end, not
        // cancelled.
        EXPECT_EQ(40, busy.m_iDone.load()) << "posted completions run before the workers end";
        EXPECT_EQ(MOX_ERROR, MOX_AsyncIO_DestroyQueueEx(q)) << "a second destroy finds nothing";
    }
}

struct SSelfDestroy {
    MOX_AIOQ_T m_q = nullptr;
    // 1 means that the callback has not stored a result yet. The test waits for this value to
    // change, so it relies on the destroy not returning 1.
    std::atomic<int> m_iResult{1};
    static void Callback(int32_t, uintptr_t, void* self) {
        SSelfDestroy* s = static_cast<SSelfDestroy*>(self);
        s->m_iResult = MOX_AsyncIO_DestroyQueueEx(s->m_q);
    }
};

// The destroy waits for running callbacks, so one called from inside a callback would wait for
// itself. It must be refused, and the queue must stay usable because TearDown destroys it
// afterwards and expects MOX_OK.
TEST_F(AsyncIOTest, CallbackCannotDestroyItsOwnQueue) {
    SSelfDestroy s;
    s.m_q = m_q;
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_PostQueuedCompleteStatusEx(m_q, 0, 0, &s, &SSelfDestroy::Callback));
    ASSERT_TRUE(WaitUntil([&] { return s.m_iResult.load() != 1; }));
    EXPECT_EQ(MOX_ERROR, s.m_iResult.load());
}

TEST_F(AsyncIOTest, RecordPoolServesAndTakesBackRecords) {
    ASSERT_EQ(MOX_OK, MOX_AsyncIO_UsePreMem(10));
    // The baseline is read before anything is posted, when no record is in use by this test.
    const uint32_t free = MOX_AsyncIO_PreMemFree();
    EXPECT_GE(free, static_cast<uint32_t>(MOX_AIO_PREMEM_MIN));
    SCompletion c;
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(MOX_OK, MOX_AsyncIO_PostQueuedCompleteStatusEx(m_q, i, 0, &c, &SCompletion::Callback));
    ASSERT_TRUE(WaitUntil([&] { return c.Count() == 500; }));
    // Needs a wait of its own: the callback raises the count while its record may still be in use,
    // so the last records can come back a moment after the count reaches 500.
    ASSERT_TRUE(WaitUntil([&] { return MOX_AsyncIO_PreMemFree() == free; })) << "every record went back to the pool";
}

}  // namespace
