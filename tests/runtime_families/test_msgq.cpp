/*
 * Checks a bounded-size, prioritised message queue: its order, length limits, time-outs, the table
 * of handles, and what happens to blocked receivers. The fixture starts the runtime, then opens
 * one queue for each test and closes it before the runtime stops. Tests build messages with one
 * helper, send them, and compare what comes back, with extra threads where a receiver has to
 * block. Result variables that threads write start at 1, a value the assertions treat as "not
 * returned yet". The last two tests go without the fixture, one because it needs the runtime down
 * at first, the other because it uses a separate queue class that carries bare pointers.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/runtime_families/FamilyTestUtil.h"

using famtest::CTestThread;
using gftest::WaitUntil;

namespace {

class MsgQTest : public famtest::CRuntimeTest {
protected:
    void SetUp() override {
        famtest::CRuntimeTest::SetUp();
        ASSERT_EQ(MOX_OK, MOX_MsgQCreate(&m_q));
    }
    void TearDown() override {
        MOX_MsgQDestroy(m_q);
        famtest::CRuntimeTest::TearDown();
    }
    // Serves both as a message to send and as a receive buffer, where `length` states the room on
    // offer. The length is stored unclipped while the fill stops at MOX_MSG_DATA_MAX, so callers
    // can build lengths that must be refused without writing past the data. Mixing the type into
    // the pattern makes messages differ: type 9 gives 9, 16, 23, type 0 gives 0, 7, 14.
    static std::unique_ptr<MOX_MSG_T> Msg(int32_t type, int32_t priority, int32_t length) {
        auto m = std::make_unique<MOX_MSG_T>();
        m->type = type;
        m->priority = priority;
        m->length = length;
        for (int32_t i = 0; i < length && i < MOX_MSG_DATA_MAX; ++i)
            m->data[i] = static_cast<uint8_t>(i * 7 + type);
        return m;
    }
    MOX_MSGQ_T m_q = nullptr;
};

TEST_F(MsgQTest, HigherPrioritiesFirstEqualOnesInArrivalOrder) {
    const int32_t prio[] = {1, 5, 5, 3};
    // The temporary message is freed at the end of each send statement, so the receives below
    // depend on the queue holding its own copy.
    for (int32_t i = 0; i < 4; ++i)
        ASSERT_EQ(MOX_OK, MOX_MsgQSend(m_q, Msg(i, prio[i], 4).get()));
    EXPECT_EQ(4, MOX_MsgQCount(m_q));
    // Types 1 and 2 share priority 5 and keep their arrival order, then comes type 3 with priority
    // 3, and type 0 with priority 1 is last.
    const int32_t expectType[] = {1, 2, 3, 0};
    for (int32_t expected : expectType) {
        // A fresh buffer is needed each time, because a receive overwrites `length` with the
        // message's size, here 4, and that would become the room offered next.
        auto m = Msg(0, 0, MOX_MSG_DATA_MAX);
        ASSERT_EQ(MOX_OK, MOX_MsgQReceive(m_q, m.get(), 0));
        EXPECT_EQ(expected, m->type);
        EXPECT_EQ(4, m->length);
    }
}

TEST_F(MsgQTest, LengthLimits) {
    struct {
        int32_t length;
        int32_t result;
    } cases[] = {{MOX_MSG_DATA_MAX + 1, MOX_ERROR}, {-1, MOX_ERROR}, {MOX_MSG_DATA_MAX, MOX_OK}, {0, MOX_OK}};
    for (const auto& c : cases) {
        auto m = Msg(9, 0, c.length);
        EXPECT_EQ(c.result, MOX_MsgQSend(m_q, m.get())) << c.length;
        // A refused message was never queued, so there is nothing to read back.
        if (c.result != MOX_OK) continue;
        auto out = Msg(0, 0, MOX_MSG_DATA_MAX);
        ASSERT_EQ(MOX_OK, MOX_MsgQReceive(m_q, out.get(), 0));
        ASSERT_EQ(c.length, out->length);
        // The buffer began with the pattern of type 0 and the message carries that of type 9, so
        // equal bytes can only have come from the receive. For length 0 nothing is compared.
        EXPECT_EQ(0, std::memcmp(m->data, out->data, static_cast<size_t>(c.length)));
    }
    auto neg = Msg(0, 0, 0);
    neg->length = -5;
    EXPECT_EQ(MOX_ERROR, MOX_MsgQReceive(m_q, neg.get(), 0));
}

TEST_F(MsgQTest, MessageTooLargeForTheBufferStaysQueued) {
    ASSERT_EQ(MOX_OK, MOX_MsgQSend(m_q, Msg(4, 0, 100).get()));
    auto small = Msg(0, 0, 10);
    EXPECT_EQ(MOX_ERROR, MOX_MsgQReceive(m_q, small.get(), 0));
    // The failed receive turns `length` from the room offered, 10, into the room required, 100, so
    // a caller can allocate that much and try again.
    EXPECT_EQ(100, small->length) << "the needed length is reported";
    EXPECT_EQ(1, MOX_MsgQCount(m_q));
    // Room of exactly the message's length is enough.
    auto big = Msg(0, 0, 100);
    ASSERT_EQ(MOX_OK, MOX_MsgQReceive(m_q, big.get(), 0));
    EXPECT_EQ(4, big->type);
    EXPECT_EQ(0, MOX_MsgQCount(m_q));
}

// A receiver woken for a message too large for its buffer passes the wake-up
// on, so a waiting receiver with room for it is not left asleep.
TEST_F(MsgQTest, AReceiverWithoutRoomPassesTheWakeUpOn) {
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> smallStarted{false};
        std::atomic<int32_t> smallResult{1};
        std::atomic<int32_t> bigResult{1};
        CTestThread small([&] {
            auto in = Msg(0, 0, 10);
            smallStarted = true;
            smallResult = MOX_MsgQReceive(m_q, in.get(), 1500);
        });
        ASSERT_TRUE(WaitUntil([&] { return smallStarted.load(); }));
        std::atomic<bool> bigStarted{false};
        // Declared after the atomics its lambda writes, so this thread object is destroyed before
        // they are.
        CTestThread big([&] {
            auto in = Msg(0, 0, 100);
            bigStarted = true;
            bigResult = MOX_MsgQReceive(m_q, in.get(), 3000);
        });
        // The flag is set just before the receive, so the thread may not be blocked yet. The
        // outcome is the same, as the message then waits in the queue for it.
        ASSERT_TRUE(WaitUntil([&] { return bigStarted.load(); }));
        ASSERT_EQ(MOX_OK, MOX_MsgQSend(m_q, Msg(1, 0, 100).get()));
        ASSERT_TRUE(WaitUntil([&] { return bigResult.load() != 1; }, 2000)) << "the large receiver was not woken";
        EXPECT_EQ(MOX_OK, bigResult.load());
        // The small receiver must be gone before the next round, or it could still be taking part
        // in that round's wake-ups.
        small.Join();
        EXPECT_EQ(MOX_ERROR, smallResult.load()) << "no room, or nothing left for it";
    }
}

TEST_F(MsgQTest, ReceiveOnAnEmptyQueueTimesOut) {
    auto m = Msg(0, 0, MOX_MSG_DATA_MAX);
    uint64_t start = MOX_GetTickMs();
    EXPECT_EQ(MOX_ERROR, MOX_MsgQReceive(m_q, m.get(), 200));
    EXPECT_PRED_FORMAT2(gftest::WaitedAbout, MOX_GetTickMs() - start, 200);
    start = MOX_GetTickMs();
    EXPECT_EQ(MOX_ERROR, MOX_MsgQReceive(m_q, m.get(), 0));
    EXPECT_PRED_FORMAT1(gftest::Promptly, MOX_GetTickMs() - start);
}

TEST_F(MsgQTest, TableHoldsAHundredQueues) {
    std::vector<MOX_MSGQ_T> more;
    MOX_MSGQ_T q = nullptr;
    while (MOX_MsgQCreate(&q) == MOX_OK)
        more.push_back(q);
    // The fixture's own queue already takes one place in the table, hence one less than the
    // maximum.
    EXPECT_EQ(static_cast<size_t>(MOX_MSGQ_MAX - 1), more.size());
    ASSERT_EQ(MOX_OK, MOX_MsgQDestroy(more.back()));
    EXPECT_EQ(MOX_ERROR, MOX_MsgQDestroy(more.back())) << "already closed";
    EXPECT_EQ(MOX_ERROR, MOX_MsgQSend(more.back(), Msg(0, 0, 1).get())) << "a closed queue takes nothing";
    ASSERT_EQ(MOX_OK, MOX_MsgQCreate(&q));
    // The freed place is handed out again under the same handle value, so a stale handle can come
    // to name a newer queue.
    EXPECT_EQ(more.back(), q);
    more.back() = q;
    for (MOX_MSGQ_T each : more)
        EXPECT_EQ(MOX_OK, MOX_MsgQDestroy(each));
    // An address the table never handed out must be refused as a handle.
    int32_t bogus = 0;
    EXPECT_EQ(MOX_ERROR, MOX_MsgQSend(reinterpret_cast<MOX_MSGQ_T>(&bogus), Msg(0, 0, 1).get()));
    EXPECT_EQ(MOX_ERROR, MOX_MsgQDestroy(nullptr));
}

// Producers and consumers that wait without limit: a lost wake-up leaves a
// consumer asleep with messages queued, and the test hangs.
TEST_F(MsgQTest, ManyProducersAndConsumersLoseNoWakeUp) {
    const int producers = 4;
    const int consumers = 4;
    const int each = 5000;
    std::atomic<int> received{0};
    std::atomic<int64_t> sum{0};
    std::vector<std::unique_ptr<CTestThread>> threads;
    for (int c = 0; c < consumers; ++c) {
        threads.push_back(std::make_unique<CTestThread>([&] {
            auto m = Msg(0, 0, MOX_MSG_DATA_MAX);
            for (;;) {
                // The previous receive left that message's size here, so the full room is offered
                // again.
                m->length = MOX_MSG_DATA_MAX;
                if (MOX_MsgQReceive(m_q, m.get(), MOX_INFINITE) != MOX_OK) return;
                if (m->type < 0) return;
                sum += m->type;
                // Counted after the sum is updated, so once the count is complete the sum is too.
                ++received;
            }
        }));
    }
    {
        // The senders live in their own scope and are destroyed at its end, before the wait for
        // the full count begins.
        std::vector<std::unique_ptr<CTestThread>> senders;
        for (int p = 0; p < producers; ++p) {
            // `p` is captured by value because the loop goes on changing it while the thread runs.
            senders.push_back(std::make_unique<CTestThread>([&, p] {
                for (int i = 0; i < each; ++i)
                    EXPECT_EQ(MOX_OK, MOX_MsgQSend(m_q, Msg(i, p, 8).get()));
            }));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return received.load() == producers * each; }, 60000));
    // Each consumer leaves after one negative type, so one stop message per consumer is needed.
    // Priority -100 ranks below the producers' 0 to 3.
    for (int c = 0; c < consumers; ++c)
        ASSERT_EQ(MOX_OK, MOX_MsgQSend(m_q, Msg(-1, -100, 0).get()));
    threads.clear();
    // Each producer sends the types 0 to 4999, which add up to 12,497,500, so four of them give
    // 49,990,000. A message lost or delivered twice would normally shift this total.
    EXPECT_EQ(int64_t{producers} * (each - 1) * each / 2, sum.load());
}

TEST_F(MsgQTest, DestroyWakesAWaitingReceiver) {
    std::atomic<int> result{1};
    std::atomic<bool> started{false};
    uint64_t start = 0;
    CTestThread receiver([&] {
        auto m = Msg(0, 0, MOX_MSG_DATA_MAX);
        started = true;
        start = MOX_GetTickMs();
        result = MOX_MsgQReceive(m_q, m.get(), MOX_INFINITE);
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    // Whether the receiver is already blocked or only about to call, it must come back with an
    // error.
    ASSERT_EQ(MOX_OK, MOX_MsgQDestroy(m_q));
    receiver.Join();
    EXPECT_EQ(MOX_ERROR, result.load());
    // Cleared only after the join, since the receiver's lambda reads this member. TearDown then
    // has no stale handle to close again.
    m_q = nullptr;
}

TEST(MsgQNotStarted, TheLastStopClosesEveryQueue) {
    MOX_MSGQ_T q = nullptr;
    EXPECT_EQ(MOX_ERROR, MOX_MsgQCreate(&q)) << "no table before the start";
    ASSERT_EQ(MOX_OK, MOX_Init());
    ASSERT_EQ(MOX_OK, MOX_MsgQCreate(&q));
    MOX_MSG_T m = {};
    m.length = 4;
    ASSERT_EQ(MOX_OK, MOX_MsgQSend(q, &m));
    std::atomic<int> waited{1};
    MOX_MSGQ_T other = nullptr;
    // The receiver needs a second, empty queue, as the message pending in `q` would let it return
    // at once.
    ASSERT_EQ(MOX_OK, MOX_MsgQCreate(&other));
    std::atomic<bool> started{false};
    CTestThread receiver([&] {
        MOX_MSG_T in = {};
        in.length = MOX_MSG_DATA_MAX;
        started = true;
        waited = MOX_MsgQReceive(other, &in, MOX_INFINITE);
    });
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    MOX_Fini();
    receiver.Join();
    EXPECT_EQ(MOX_ERROR, waited.load()) << "a waiting receiver is woken by the stop";
    EXPECT_EQ(MOX_ERROR, MOX_MsgQSend(q, &m));
    ASSERT_EQ(MOX_OK, MOX_Init());
    // Starting the runtime again does not bring old handles back to life.
    EXPECT_EQ(MOX_ERROR, MOX_MsgQCount(q)) << "closed by the stop";
    ASSERT_EQ(MOX_OK, MOX_MsgQCreate(&q));
    EXPECT_EQ(0, MOX_MsgQCount(q)) << "its old messages were freed";
    MOX_Fini();
}

TEST(MoxMsgQ, PointersInArrivalOrderWithTimeOut) {
    mox::mox_msgq q;
    int a = 1;
    int b = 2;
    EXPECT_EQ(MOX_ERROR, q.put(nullptr));
    ASSERT_EQ(MOX_OK, q.put(&a));
    ASSERT_EQ(MOX_OK, q.put(&b));
    void* out = nullptr;
    ASSERT_EQ(MOX_OK, q.get(&out, 0));
    EXPECT_EQ(&a, out);
    // A negative time-out waits without limit, while 0 tries once.
    ASSERT_EQ(MOX_OK, q.get(&out, -1));
    EXPECT_EQ(&b, out);
    const uint64_t start = MOX_GetTickMs();
    EXPECT_EQ(MOX_ERROR, q.get(&out, 80));
    EXPECT_PRED_FORMAT2(gftest::WaitedAbout, MOX_GetTickMs() - start, 80);
    q.put(&a);
    q.clear();
    EXPECT_EQ(0u, q.size());
    CTestThread putter([&] { q.put(&b); });
    // Works whether the put comes before or during the wait. Getting `&b` also shows that clear()
    // dropped `&a`, which would have come out first.
    ASSERT_EQ(MOX_OK, q.get(&out, -1));
    EXPECT_EQ(&b, out);
}

}  // namespace
