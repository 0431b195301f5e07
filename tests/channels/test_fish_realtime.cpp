// The fisheye-information listener and the real-time data session through
// their exports against the simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "channel_log.h"
#include "core/engine/EngineManagers.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "services/channels/CFishInfoSession.h"
#include "services/channels/CRealTimeSession.h"
#include "tools/devsim/channel_server.h"
#include "tools/devsim/channel_streams.h"

using namespace gafren;

using devsim::ChannelScript;
using devsim::ChannelStep;

namespace {

// Tests of two listeners that read framed streams from a simulated server: fisheye information,
// turned into fixed-size records, and real-time data, delivered as whole messages. Each half has
// its own callback that copies what it gets into a log, and its own fixture that shortens the
// reconnect times and restores them. Tests set the server's scripts, start a session, wait for log
// entries or requests, and then compare. The two differ after a loss: the fisheye listener
// reconnects without telling the callback and gives up on a 403, while the real-time session
// reports each step and tries again.
enum : uint32_t { WAIT_MS = 8000 };

// Used in two places: as the answer to a first start, which must then fail, and as the answer to a
// reconnect attempt.
ChannelScript Forbidden() {
    ChannelScript s;
    s.iStatus = 403;
    s.strContentType = "application/xml";
    s.strBody = "<?xml version=\"1.0\"?><ResponseStatus><statusCode>4</statusCode>"
                "<subStatusCode>lowPrivilege</subStatusCode></ResponseStatus>";
    return s;
}

// ---------------------------------------------------------------------------
// Fisheye information
// ---------------------------------------------------------------------------

CChannelLog g_fish;

// The record holds the length of its decoded data at offset 8 and a pointer to that data at offset
// 16. Both are read and the data copied during the callback, so the tests never follow the pointer
// later.
void FishCallBack(int32_t iType, int32_t iSessionId, void* pRecord, int32_t iLength) {
    ChannelEvent e;
    e.iCode = iType;
    e.iSession = iSessionId;
    e.iLength = iLength;
    const std::string record(static_cast<const char*>(pRecord), static_cast<size_t>(iLength));
    const uint32_t decoded = ReadU32(record, 8);
    const char* data = reinterpret_cast<const char*>(static_cast<uintptr_t>(ReadU64(record, 16)));
    // With an 88-byte record the decoded data begins at offset 88 of the stored text, which is why
    // the tests read there.
    e.strData = record + std::string(data, decoded);  // the record, then the data it points to
    g_fish.Add(std::move(e));
}

class FishListener : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MOX_Init(); }
    static void TearDownTestSuite() { MOX_Fini(); }
    void SetUp() override {
        ASSERT_TRUE(m_server.Start());
        g_fish.Clear();
        GF_SetFishMsgCallBack(FishCallBack);
        CFishInfoSession::SetReconnectIntervalMs(300);
    }
    void TearDown() override {
        m_server.Stop();
        // A listener whose start failed must not hold a slot either, so this check covers the
        // refused starts too.
        EXPECT_EQ(g_FishInfoMgr.UsedCount(), 0u);
        CFishInfoSession::SetReconnectIntervalMs(FISH_RECONNECT_INTERVAL_MS);
        GF_SetFishMsgCallBack(nullptr);
    }
    // Without an argument the request is started with a null body.
    int32_t Start(const char* szBody = nullptr) {
        return GF_StartFishListener((m_server.BaseUrl() + "/ZEDRA/Image/channels/1/fisheye").c_str(), "admin:Secret12",
                                    szBody);
    }
    devsim::CChannelServer m_server;
};

// Wraps an item in a frame of type 2. The tail is put after the item but inside the same frame, so
// it makes the frame longer without changing the item.
std::string Info(uint32_t type, uint32_t subtype, const std::string& data, const std::string& tail = "") {
    return devsim::FishFrame(2, devsim::FishInfoBody(type, subtype, data) + tail);
}

// Sends three good items among five frames that must be dropped, then checks the layout of the
// records and the conversion of the values.
TEST_F(FishListener, InformationItemsBecomeRecordsAndTheRestIsDropped) {
    std::string state(68, '\0');
    // On the wire the state starts with a big-endian 16-bit value, so bytes 0 and 68 mean 68, its
    // own size. The copy with 67 there must be refused.
    state[1] = 68;
    state[4] = 0x77;
    state[20] = 0x55;  // not carried
    std::string badState = state;
    badState[1] = 67;
    m_server.SetScript(Stream({
        Send(devsim::FishFrame(0, "")),  // heartbeat
        Send(Info(9, 1, state), 5), Send(Info(9, 2, std::string("\x03\xE8\x01\xF4", 4))),
        Send(Info(9, 1, badState)),                                                         // wrong leading value
        Send(Info(9, 2, std::string("\x00\x01", 2))),                                       // wrong length
        Send(Info(9, 4, std::string("\x00\x00\x00\x01", 4))),                               // unknown subtype
        Send(devsim::FishFrame(7, "other")),                                                // other frame type
        Send(Info(9, 3, std::string("\x01\x02\x03\x04", 4), std::string(3000, 'p')), 999),  // grows the buffer
    }));
    const int32_t id = Start("<FishEye/>");
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_fish.WaitFor(GF_FISH_MSG_RECORD, 3, WAIT_MS));
    const std::vector<ChannelEvent> events = g_fish.Events();
    ASSERT_EQ(events.size(), 3u);
    for (const ChannelEvent& e : events) {
        EXPECT_EQ(e.iSession, id);
        EXPECT_EQ(e.iLength, 88);
        // Record layout: type at 0, subtype at 4, data length at 8, zero at 12, the data pointer
        // at 16, and 64 zero bytes from 24 to the end at 88.
        EXPECT_EQ(ReadU32(e.strData, 0), 9u);
        EXPECT_EQ(ReadU32(e.strData, 12), 0u);
        EXPECT_EQ(e.strData.substr(24, 64), std::string(64, '\0'));
    }
    EXPECT_EQ(ReadU32(events[0].strData, 4), 1u);
    EXPECT_EQ(ReadU32(events[0].strData, 8), 68u);
    // The decoded state carries its leading 68 in the low byte first, the reverse of the wire
    // order. Byte 20 was set in the input but stays zero here.
    std::string wantState(68, '\0');
    wantState[0] = 68;
    wantState[4] = 0x77;
    EXPECT_EQ(events[0].strData.substr(88), wantState);
    EXPECT_EQ(ReadU32(events[1].strData, 8), 8u);
    // The wire values are big-endian thousandths in 16 bits: 0x03E8 is 1000 and gives 1.0, 0x01F4
    // is 500 and gives 0.5. Four bytes received thus become eight bytes of floats.
    EXPECT_FLOAT_EQ(ReadF(events[1].strData, 88), 1.0f);
    EXPECT_FLOAT_EQ(ReadF(events[1].strData, 92), 0.5f);
    EXPECT_EQ(ReadU32(events[2].strData, 8), 4u);
    // The four wire bytes 01 02 03 04 become one number, and the 3000 bytes behind the item leave
    // no trace in the record.
    EXPECT_EQ(ReadU32(events[2].strData, 88), 0x01020304u);
    const devsim::ChannelRequest req = m_server.Requests().at(0);
    EXPECT_EQ(req.strMethod, "GET");
    // The body is sent although the method is GET.
    EXPECT_EQ(req.strBody, "<FishEye/>");
    EXPECT_EQ(GF_StopFishListener(id), 0);
    EXPECT_EQ(GF_StopFishListener(id), -1) << "a freed id";
}

TEST_F(FishListener, ALostListenerReconnectsSilentlyUntilA403) {
    // One script per connection: a frame announcing 6 bytes but cut after 2, a good record
    // followed by a close, a 403, and an open stream that must never be asked for.
    m_server.SetScripts({Stream({Send(devsim::Be32(6) + "xx"), CloseStep()}),
                         Stream({Send(Info(1, 3, std::string(4, '\x01'))), CloseStep()}), Forbidden(), Stream({})});
    const int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_fish.WaitFor(GF_FISH_MSG_RECORD, 1, WAIT_MS));
    ASSERT_TRUE(m_server.WaitForRequests(3, WAIT_MS));
    const auto session = g_FishInfoMgr.GetSessionAs<CFishInfoSession>(id);
    ASSERT_TRUE(session);
    const uint64_t until = MOX_GetTickMs() + WAIT_MS;
    // The server counts the third request before the listener has dealt with its answer, so the
    // end of the attempts has to be polled for.
    while (session->IsReconnecting() && MOX_GetTickMs() < until)
        MOX_Sleep(5);
    EXPECT_FALSE(session->IsReconnecting()) << "the 403 ends the attempts";
    // 1200 ms is four reconnect intervals of 300 ms, enough for another attempt to show up if the
    // listener had not given up.
    EXPECT_FALSE(m_server.WaitForRequests(4, 1200));
    // The listener has given up, but its id stays valid until it is stopped.
    EXPECT_EQ(GF_StopFishListener(id), 0);
}

TEST_F(FishListener, RefusedStartsKeepNothing) {
    // A null URL and a null login are both refused as bad parameters, whereas the body may be
    // null, as Start's default shows.
    EXPECT_EQ(GF_StartFishListener(nullptr, "a:b", nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(GF_StartFishListener((m_server.BaseUrl() + "/x").c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    m_server.SetScript(Forbidden());
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_DEVICE_FORBIDDEN);
}

TEST_F(FishListener, AStopDuringTheReconnectWaitReturnsAtOnce) {
    // The default interval replaces the fixture's short one, so that the stop falls inside the
    // wait and not into a new attempt.
    CFishInfoSession::SetReconnectIntervalMs(FISH_RECONNECT_INTERVAL_MS);
    m_server.SetScripts({Stream({CloseStep()}), Stream({})});
    const int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(m_server.WaitForClosed(1, WAIT_MS));
    const auto session = g_FishInfoMgr.GetSessionAs<CFishInfoSession>(id);
    const uint64_t until = MOX_GetTickMs() + WAIT_MS;
    // The session has to be in its reconnect state before the clock starts; the time measured is
    // then that of the stop alone.
    while (session && !session->IsReconnecting() && MOX_GetTickMs() < until)
        MOX_Sleep(5);
    const uint64_t t0 = MOX_GetTickMs();
    EXPECT_EQ(GF_StopFishListener(id), 0);
    EXPECT_LT(MOX_GetTickMs() - t0, 2000u);
}

// ---------------------------------------------------------------------------
// Real-time data
// ---------------------------------------------------------------------------

CChannelLog g_rt;
// What the callback returns for data messages; events are always answered with 0.
std::atomic<int32_t> g_iRtResult{0};
// Id to stop inside the callback, once; STOP_CALLER is the session calling
// back, for a stop armed before its start returns.
constexpr int32_t STOP_NONE = -100;
constexpr int32_t STOP_CALLER = -1;
// Must differ from STOP_CALLER and from any real id while idle, hence the -100.
std::atomic<int32_t> g_iStopFromCallBack{STOP_NONE};
std::atomic<int32_t> g_iStopResult{0};

// Receives both events and data messages and tells them apart by length alone, so no test message
// may be as long as a RealTimeEvent. Messages are logged with code 0, which is why the tests wait
// for code 0 to see data.
int32_t RealTimeCallBack(void* pData, uint32_t uLength, int32_t iSessionId, void* pUser) {
    ChannelEvent e;
    e.iLength = static_cast<int32_t>(uLength);
    e.iSession = iSessionId;
    e.strData.assign(static_cast<const char*>(pData), uLength);
    e.iCode = uLength == sizeof(RealTimeEvent) ? static_cast<int32_t>(ReadU32(e.strData, 0)) : 0;
    e.uBase = reinterpret_cast<uintptr_t>(pUser);
    e.uTickMs = MOX_GetTickMs();
    // The exchange disarms the stop as it reads it, so only one callback acts on it even if more
    // follow.
    const int32_t stopId = g_iStopFromCallBack.exchange(STOP_NONE);
    // The result is stored before the event is logged, so a test that has seen the message in the
    // log can rely on it.
    if (stopId != STOP_NONE) g_iStopResult.store(GF_StopRealTime(stopId == STOP_CALLER ? iSessionId : stopId));
    g_rt.Add(std::move(e));
    return uLength == sizeof(RealTimeEvent) ? 0 : g_iRtResult.load();
}

class RealTimeData : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MOX_Init(); }
    static void TearDownTestSuite() { MOX_Fini(); }
    void SetUp() override {
        ASSERT_TRUE(m_server.Start());
        g_rt.Clear();
        g_iRtResult.store(0);
        CRealTimeSession::SetReconnectPauseMs(100);
    }
    void TearDown() override {
        m_server.Stop();
        EXPECT_EQ(g_RealTimeMgr.UsedCount(), 0u);
        CRealTimeSession::SetReconnectPauseMs(REALTIME_RECONNECT_PAUSE_MS);
        // SetUp leaves the silence limit alone, but one test lowers it, so it is restored here for
        // the tests that follow.
        CRealTimeSession::SetSilenceMs(REALTIME_SILENCE_MS);
    }
    std::string Url() const { return m_server.BaseUrl() + "/ZEDRA/Traffic/channels/1/realtime"; }
    // The fixture's own address is passed as user data, which lets a test check that the callback
    // gets it back unchanged.
    int32_t Start(const char* szBody = "<RealTime/>") {
        return GF_StartRealTime(Url().c_str(), "admin:Secret12", szBody, RealTimeCallBack, this);
    }
    // Leaves out the events by the same length rule as the callback.
    std::vector<ChannelEvent> Messages() const {
        std::vector<ChannelEvent> out;
        for (const ChannelEvent& e : g_rt.Events()) {
            if (e.iLength != static_cast<int32_t>(sizeof(RealTimeEvent))) out.push_back(e);
        }
        return out;
    }
    devsim::CChannelServer m_server;
};

TEST_F(RealTimeData, MessagesUpToTheLimitAreDeliveredWholeAndLongerOnesSkipped) {
    // The length limit counts the 16-byte head: 16 + 10224 = 10240 is still delivered, while one
    // byte more is skipped.
    const std::string limit = devsim::RealTimeMessage(1, 2, devsim::PatternBytes(10240 - 16, 1));
    const std::string over = devsim::RealTimeMessage(1, 3, devsim::PatternBytes(10241 - 16, 2));
    const std::string small = devsim::RealTimeMessage(4, 5, "tail");
    m_server.SetScript(
        Stream({Send(devsim::RealTimeMessage(0, 0, "")), Send(limit, 1000), Send(over, 333), Send(small, 3)}));
    const int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_rt.WaitFor(0, 2, WAIT_MS));
    const std::vector<ChannelEvent> msgs = Messages();
    // Four messages were sent and two arrive: the one without a payload and the one over the limit
    // are missing. That the small one follows intact shows the long one was read to its end,
    // keeping the stream in step.
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].strData, limit);
    EXPECT_EQ(msgs[0].iSession, id);
    EXPECT_EQ(msgs[0].uBase, reinterpret_cast<uintptr_t>(this));
    EXPECT_EQ(msgs[1].strData, small);
    const devsim::ChannelRequest req = m_server.Requests().at(0);
    EXPECT_EQ(req.strMethod, "PUT");
    EXPECT_EQ(req.strBody, "<RealTime/>");
    EXPECT_EQ(GF_StopRealTime(id), 0);
    EXPECT_EQ(GF_StopRealTime(id), -1);
}

// Each case breaks the first connection in another way and expects exactly one event naming the
// failure, then the reconnect notice, then the message from the second connection.
TEST_F(RealTimeData, BrokenStreamsReportTheirEventAndReconnect) {
    struct Case {
        const char* szName;
        std::string strBytes;
        uint32_t uEvent;
    };
    // The length in a head includes its 16 bytes, so 8 is impossible and 40 promises 24 bytes of
    // body, of which 3 come. A length of 0x7FFFFFFF is treated as a broken head, unlike 10241,
    // which is merely skipped.
    const Case cases[] = {
        {"head length under 16", devsim::RealTimeHead(8, 0, 0), GF_REALTIME_HEAD_FAILED},
        {"head cut short", devsim::RealTimeHead(40, 0, 0).substr(0, 9), GF_REALTIME_HEAD_FAILED},
        {"body cut short", devsim::RealTimeHead(40, 0, 0) + "abc", GF_REALTIME_BODY_FAILED},
        {"oversized length", devsim::RealTimeHead(0x7FFFFFFFu, 0, 0), GF_REALTIME_HEAD_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // Clearing the log for each case is needed because the whole list of codes is compared.
        g_rt.Clear();
        m_server.SetScripts(
            {Stream({Send(c.strBytes), CloseStep()}), Stream({Send(devsim::RealTimeMessage(7, 7, "back"))})});
        const int32_t id = Start();
        ASSERT_GE(id, 0);
        EXPECT_TRUE(g_rt.WaitFor(0, 1, WAIT_MS));
        EXPECT_EQ(g_rt.Codes(), (std::vector<int32_t>{static_cast<int32_t>(c.uEvent), GF_REALTIME_RECONNECTED, 0}));
        EXPECT_EQ(GF_StopRealTime(id), 0);
    }
}

TEST_F(RealTimeData, SilenceGivesATimeoutAndEveryAttemptIsReported) {
    // The first stream stays open but sends nothing, so only this limit can end it; 600 ms keeps
    // the test short.
    CRealTimeSession::SetSilenceMs(600);
    CRealTimeSession::SetReconnectPauseMs(200);
    m_server.SetScripts({Stream({}), Forbidden(), Stream({Send(devsim::RealTimeMessage(1, 1, "x"))})});
    const int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_rt.WaitFor(0, 1, WAIT_MS));
    // A 403 during a reconnect is reported as one failed attempt and the next one still follows,
    // unlike in the fisheye listener.
    EXPECT_EQ(g_rt.Codes(), (std::vector<int32_t>{GF_REALTIME_IDLE_TIMEOUT, GF_REALTIME_RECONNECT_FAILED,
                                                  GF_REALTIME_RECONNECTED, 0}));
    const std::vector<devsim::ChannelRequest> reqs = m_server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    // Compares the refused attempt with the one after it. The 200 ms pause may measure up to 20 ms
    // short, so 180 ms is enough.
    EXPECT_GE(reqs[2].uTickMs - reqs[1].uTickMs, 200u - 20) << "attempts pause";
    EXPECT_EQ(GF_StopRealTime(id), 0);
}

TEST_F(RealTimeData, ACallBackResultOfMinusTwoEndsTheSessionQuietly) {
    // Set before the start, because the first message may arrive before Start returns.
    g_iRtResult.store(GF_REALTIME_STOP_RECEIVE);
    m_server.SetScript(
        Stream({Send(devsim::RealTimeMessage(1, 1, "one")), Send(devsim::RealTimeMessage(1, 1, "two"))}));
    const int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_rt.WaitFor(0, 1, WAIT_MS));
    ASSERT_TRUE(m_server.WaitForClosed(1, WAIT_MS));
    // 500 ms is five times the fixture's reconnect pause, so a new attempt would have been seen.
    EXPECT_FALSE(m_server.WaitForRequests(2, 500)) << "no reconnect";
    // One entry means that the second message was dropped and that no event announced the end.
    EXPECT_EQ(g_rt.Events().size(), 1u);
    // Ending by result keeps the id, and a stop is still needed to free it.
    EXPECT_EQ(GF_StopRealTime(id), 0);
}

TEST_F(RealTimeData, AStopInsideTheCallBackEndsTheSessionWithoutWaitingForItself) {
    m_server.SetScript(
        Stream({Send(devsim::RealTimeMessage(1, 1, "one")), Send(devsim::RealTimeMessage(1, 1, "two"))}));
    // Armed before the start: both messages may come before it returns.
    g_iStopFromCallBack.store(STOP_CALLER);
    const int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_rt.WaitFor(0, 1, WAIT_MS));
    ASSERT_TRUE(m_server.WaitForClosed(1, WAIT_MS));
    EXPECT_EQ(g_iStopResult.load(), 0);
    // Unlike an end by result, a stop made inside the callback frees the slot itself, so the later
    // stop of the same id fails.
    EXPECT_EQ(g_RealTimeMgr.IsValidSession(id), -1) << "the slot is free";
    EXPECT_EQ(GF_StopRealTime(id), -1);
    EXPECT_EQ(g_rt.Events().size(), 1u) << "nothing after the stop";
}

TEST_F(RealTimeData, FailedStartsReportTheirEvent) {
    EXPECT_EQ(GF_StartRealTime("", "a:b", nullptr, RealTimeCallBack, nullptr), -1);
    EXPECT_EQ(GF_StartRealTime(nullptr, "a:b", nullptr, RealTimeCallBack, nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(GF_StartRealTime("http://127.0.0.1:1/x", "a:b", nullptr, RealTimeCallBack, nullptr), -1);
    // Three refused starts leave two events, so a failed start does not always reach the callback;
    // the last error is the other way to learn the reason.
    EXPECT_EQ(g_rt.Codes(), (std::vector<int32_t>{GF_REALTIME_URL_EMPTY, GF_REALTIME_OPEN_FAILED}));
    m_server.SetScript(Forbidden());
    // A 403 on the first request fails the start at once; the retries apply only to a session that
    // was once open.
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_DEVICE_FORBIDDEN);
}

// Starts 6 x 4 = 24 sessions whose stream closes after one message. With a pause of 5 ms, the
// stops meet the sessions at varying points of a reconnect, and each must still succeed.
TEST_F(RealTimeData, StopsWhileReconnectsRun) {
    CRealTimeSession::SetReconnectPauseMs(5);
    m_server.SetScripts({Stream({Send(devsim::RealTimeMessage(1, 1, "x")), CloseStep()})});
    for (int round = 0; round < 6; ++round) {
        std::vector<int32_t> ids;
        for (int i = 0; i < 4; ++i) {
            const int32_t id = Start();
            ASSERT_GE(id, 0);
            ids.push_back(id);
        }
        // Only gives the reconnects time to get going, so the result is not checked. The log is
        // not cleared between rounds, hence the count that grows with the round.
        g_rt.WaitFor(GF_REALTIME_RECONNECTED, static_cast<size_t>(round + 1), 1000);
        for (int32_t id : ids)
            EXPECT_EQ(GF_StopRealTime(id), 0);
    }
}

}  // namespace
