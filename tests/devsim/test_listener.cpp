/*
 * Checks CConnListener over real loopback connections: how it accepts, runs a work per connection,
 * keeps or closes the socket afterwards, and stops. Each test starts the fixture's listener with
 * its own accept or work function, connects CClient ends, and compares what the clients see with
 * the listener's counts. Works run on other threads than the test body, so results pass through
 * atomics or under m_lock. A client's connect can succeed before the listener has taken it, which
 * is why tests wait on Open, Kept or Accepted before they go on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/mox.h"
#include "tests/common/Wait.h"
#include "tests/devsim/RawClient.h"
#include "tools/devsim/devsim_listen.h"

namespace {

using devsim::CConnListener;
using devsimtest::CClient;

enum : uint32_t {
    POLL_MS = devsimtest::CLIENT_POLL_MS,
    WORK_LIMIT_MS = 10000,  // a work that is never ended gives up after this
    // How long a connection must show no end to count as still open; a passing check takes this
    // whole time.
    QUIET_MS = 200,
};

// Reads until the peer ends the connection or the stop flag is set (when
// bHeedStop); true when the peer's end (or a shutdown) ended it.
bool ReadUntilEnd(MOX_SOCKET s, const std::atomic<bool>& bStop, bool bHeedStop) {
    gftest::CDeadline deadline(WORK_LIMIT_MS);
    char buf[256];
    // The flag is looked at between receives, so a heeded stop is noticed within about POLL_MS.
    // Data that arrives is dropped.
    while (!deadline.Expired() && !(bHeedStop && bStop)) {
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), POLL_MS);
        if (n == 0 || (n < 0 && MOX_GetLastSocketError() != MOX_WSAETIMEDOUT)) return true;
    }
    return false;
}

class ConnListener : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MOX_Init(), MOX_OK); }
    void TearDown() override {
        // Ends what a test left running, and comes before MOX_Fini because the listener's sockets
        // need the runtime. Most tests have stopped already, so a repeated Stop has to be
        // harmless.
        m_listener.Stop();
        MOX_Fini();
    }

    // Listens on port 0 and stores the port really given in m_uPort, so clients must be made after
    // this call.
    bool Start(CConnListener::Accept fnAccept, bool bStopShutsWorking = true) {
        CConnListener::Options options;
        options.uAcceptPollMs = POLL_MS;
        options.bStopShutsWorking = bStopShutsWorking;
        return m_listener.Start("127.0.0.1", 0, options, std::move(fnAccept), &m_uPort);
    }
    // For tests that need no index: the accept step only binds the socket to fnWork. Both are
    // captured by value because the work runs after the accept function has returned.
    bool StartServing(std::function<CConnListener::After(MOX_SOCKET)> fnWork, bool bStopShutsWorking = true) {
        return Start(
            [fnWork](MOX_SOCKET s, size_t) -> CConnListener::Work { return [fnWork, s] { return fnWork(s); }; },
            bStopShutsWorking);
    }

    std::atomic<bool> m_bStop{false};
    // Built on m_bStop, which therefore has to be declared before it. The tests below see the flag
    // set by Stop and cleared by the next Start.
    CConnListener m_listener{m_bStop};
    uint16_t m_uPort = 0;
    std::mutex m_lock;
    std::condition_variable m_cv;
};

TEST_F(ConnListener, StopShutsDownConnectionsAtWorkOrLeavesThemToTheStopFlag) {
    for (const bool bShuts : {true, false}) {
        SCOPED_TRACE(bShuts ? "shut at stop" : "left to the stop flag");
        std::atomic<int> iEndedByPeer{-1};
        ASSERT_TRUE(StartServing(
            [&](MOX_SOCKET s) {
                // When the listener shuts connections, the flag is ignored, so only the shutdown
                // can end the read, giving 1. Otherwise the flag ends it, giving 0. The value -1
                // would mean that the work had not finished.
                iEndedByPeer = ReadUntilEnd(s, m_bStop, !bShuts) ? 1 : 0;
                return CConnListener::After::Close;
            },
            bShuts));
        CClient client(m_uPort);
        ASSERT_TRUE(client.Connected());
        // Without this wait Stop could come before the work has begun, and iEndedByPeer would stay
        // -1.
        ASSERT_TRUE(gftest::WaitUntil([&] { return m_listener.Open() == 1; }));
        m_listener.Stop();
        EXPECT_TRUE(m_bStop.load());
        EXPECT_EQ(iEndedByPeer.load(), bShuts ? 1 : 0);  // the work has ended once Stop returns
        EXPECT_TRUE(client.Ended());
        EXPECT_EQ(m_listener.Open(), 0u);
        EXPECT_FALSE(m_listener.Running());
    }
}

TEST_F(ConnListener, KeptConnectionsStayOpenUntilStopEvenWhenWorkIsLeftToTheFlag) {
    ASSERT_TRUE(StartServing(
        [](MOX_SOCKET s) {
            MOX_Sendn(s, "held", 4, gftest::WAIT_DEFAULT_MS);
            return CConnListener::After::Keep;
        },
        false));
    CClient client(m_uPort);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_listener.Kept() == 1; }));
    // Ended also gathers what arrives while it waits, so the text is there for the next check.
    EXPECT_FALSE(client.Ended(QUIET_MS));
    EXPECT_EQ(client.Received(), "held");
    EXPECT_EQ(m_listener.Open(), 1u);
    m_listener.Stop();
    // The false given to StartServing spares only connections at work; a kept one has no work left
    // to heed the flag, so Stop itself must end it.
    EXPECT_TRUE(client.Ended());
    EXPECT_EQ(m_listener.Kept(), 0u);
    EXPECT_EQ(m_listener.Open(), 0u);
}

TEST_F(ConnListener, WorkThatClosesItsSocketLeavesAReusedSocketNumberAlone) {
    std::atomic<int> iWorks{0};
    bool bRelease = false;
    CClient second;  // its own socket first, so that the server's end can take the number the first one frees
    ASSERT_TRUE(StartServing([&](MOX_SOCKET s) {
        // Only the first work closes its own socket, then lingers. Its later return of Close comes
        // when the number may already belong to the second connection.
        if (iWorks++ == 0) {
            m_listener.Close(s);
            std::unique_lock<std::mutex> lock(m_lock);
            m_cv.wait_for(lock, std::chrono::milliseconds(WORK_LIMIT_MS), [&] { return bRelease; });
            return CConnListener::After::Close;
        }
        return CConnListener::After::Keep;
    }));
    CClient first(m_uPort);
    ASSERT_TRUE(first.Connected());
    EXPECT_TRUE(first.Ended());  // closed while its work still runs
    second.Connect(m_uPort);
    ASSERT_TRUE(second.Connected());
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_listener.Kept() == 1; }));
    {
        // Changed under the lock, so the work cannot miss it between testing bRelease and going to
        // sleep.
        std::lock_guard<std::mutex> lock(m_lock);
        bRelease = true;
    }
    m_cv.notify_all();
    // The first work's end must not close the second connection's socket.
    EXPECT_FALSE(second.Ended(QUIET_MS));
    // The connection closed by its own work is no longer open but still counts as accepted.
    EXPECT_EQ(m_listener.Open(), 1u);
    EXPECT_EQ(m_listener.Accepted(), 2u);
    m_listener.Stop();
    EXPECT_TRUE(second.Ended());
}

TEST_F(ConnListener, AcceptRunsInAcceptOrderBeforeTheWork) {
    std::vector<size_t> accepted;
    std::vector<size_t> worked;
    ASSERT_TRUE(Start([&](MOX_SOCKET, size_t uIndex) -> CConnListener::Work {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            accepted.push_back(uIndex);
        }
        // The index is copied, since the accept call's parameter is gone when the work runs.
        return [&, uIndex] {
            std::lock_guard<std::mutex> lock(m_lock);
            // the accept of this connection has been recorded already
            if (accepted.size() > uIndex && accepted[uIndex] == uIndex) worked.push_back(uIndex);
            return CConnListener::After::Close;
        };
    }));
    std::vector<std::unique_ptr<CClient>> clients;
    for (size_t i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<CClient>(m_uPort));
        ASSERT_TRUE(clients.back()->Connected());
        // Taking the clients one by one fixes the expected order as 0, 1, 2.
        ASSERT_TRUE(gftest::WaitUntil([&] { return m_listener.Accepted() == i + 1; }));
    }
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_listener.Open() == 0; }));
    // Once Stop has returned the works are over, so both lists can be read without the lock.
    m_listener.Stop();
    EXPECT_EQ(accepted, (std::vector<size_t>{0, 1, 2}));
    std::sort(worked.begin(), worked.end());  // the works themselves run side by side
    EXPECT_EQ(worked, (std::vector<size_t>{0, 1, 2}));
}

TEST_F(ConnListener, ShutdownAllEndsEveryConnectionAndKeepsListening) {
    // The first connection is kept at once, the others stay at work until their end.
    ASSERT_TRUE(Start([&](MOX_SOCKET s, size_t uIndex) -> CConnListener::Work {
        return [this, s, uIndex] {
            // Index 0 returns at once and becomes the kept connection; later ones stay in the read
            // until a shutdown or the flag.
            if (uIndex > 0) ReadUntilEnd(s, m_bStop, true);
            return CConnListener::After::Keep;
        };
    }));
    CClient kept(m_uPort);
    ASSERT_TRUE(kept.Connected());
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_listener.Kept() == 1; }));
    CClient working(m_uPort);
    ASSERT_TRUE(working.Connected());
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_listener.Open() == 2; }));
    m_listener.ShutdownAll();
    EXPECT_TRUE(kept.Ended());
    EXPECT_TRUE(working.Ended());
    EXPECT_TRUE(m_listener.Running());
    // The flag is still clear, so it was the shutdown of the sockets that ended the work, not a
    // stop.
    EXPECT_FALSE(m_bStop.load());
    // This one gets index 2 and stays at work until TearDown stops the listener.
    CClient later(m_uPort);
    ASSERT_TRUE(later.Connected());
    EXPECT_TRUE(gftest::WaitUntil([&] { return m_listener.Accepted() == 3; }));
    EXPECT_FALSE(later.Ended(QUIET_MS));
}

TEST_F(ConnListener, StopWakesTheOwnersWaitsBeforeJoining) {
    bool bWoken = false;
    std::atomic<bool> bSawWake{false};
    // This work waits on the test's own condition, which neither a socket shutdown nor the stop
    // flag can end.
    ASSERT_TRUE(StartServing([&](MOX_SOCKET) {
        std::unique_lock<std::mutex> lock(m_lock);
        bSawWake = m_cv.wait_for(lock, std::chrono::milliseconds(WORK_LIMIT_MS), [&] { return bWoken; });
        return CConnListener::After::Close;
    }));
    CClient client(m_uPort);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_listener.Open() == 1; }));
    // The callback has to run before the join: if it came after, the work would sit out its full
    // 10 seconds and bSawWake would be false.
    m_listener.Stop([&] {
        std::lock_guard<std::mutex> lock(m_lock);
        bWoken = true;
        m_cv.notify_all();
    });
    EXPECT_TRUE(bSawWake.load());
}

TEST_F(ConnListener, StartsAgainAfterStopAndOnlyOnceAtATime) {
    const auto work = [](MOX_SOCKET) { return CConnListener::After::Close; };
    ASSERT_TRUE(StartServing(work));
    // A second start is refused while the first still runs.
    EXPECT_FALSE(StartServing(work));
    m_listener.Stop();
    EXPECT_TRUE(m_bStop.load());
    ASSERT_TRUE(StartServing(work));
    EXPECT_FALSE(m_bStop.load());
    // The port is read again here, as the new start may have been given another one.
    CClient client(m_uPort);
    ASSERT_TRUE(client.Connected());
    EXPECT_TRUE(gftest::WaitUntil([&] { return m_listener.Accepted() == 1; }));
    EXPECT_TRUE(client.Ended());
}

}  // namespace
