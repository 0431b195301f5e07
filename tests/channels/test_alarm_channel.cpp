// The alarm channel through its exports against the simulator: the
// command records as the page reads them, the frame stream's edge cases,
// reconnecting, refusals, stops, the single-body variant, and the request.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "channel_log.h"
#include "core/engine/EngineManagers.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "services/alarm/CAlarmChanSession.h"
#include "tools/devsim/channel_server.h"
#include "tools/devsim/channel_streams.h"

using namespace gafren;

using devsim::ChannelScript;
using devsim::ChannelStep;

namespace {

// Runs the alarm channel exports against a simulated device that plays scripted answers.
// AlarmCallBack copies each delivered event into this log from the library's threads, and the
// tests wait on the log or on the server's request count before they check anything. RecordCases
// pairs the bytes of a command on the wire with a check of the delivered layout; the later tests
// script broken streams, refusals and stops and compare the order of event codes. The log and the
// stop switches are global, so they must be reset before a test or a round reuses them.
CChannelLog g_log;
std::atomic<int32_t> g_iStopOnCode{-1};  // the callback stops its channel on this code, once
// Starts at -100, which is neither the 0 nor the -1 the tests expect from a stop, so a callback
// that never stopped its channel shows.
std::atomic<int32_t> g_iStopResult{-100};

// The stop comes before the event is logged, so a test woken by the event finds the stop's result
// already stored.
void AlarmCallBack(int32_t iCommand, int32_t iSessionId, char* pData, int32_t iLength) {
    // The exchange lets one caller alone win: a second event with the same code gets -1 back and
    // does not stop again.
    if (iCommand == g_iStopOnCode.load() && g_iStopOnCode.exchange(-1) == iCommand) {
        g_iStopResult.store(GF_StopAlarmChan(iSessionId));
    }
    ChannelEvent e;
    e.iCode = iCommand;
    e.iSession = iSessionId;
    e.iLength = iLength;
    // Pointer fields in the copied bytes still point into the delivered block, so the checks
    // compare them with this address plus an offset and never follow them.
    e.uBase = reinterpret_cast<uintptr_t>(pData);
    if (pData != nullptr && iLength > 0) e.strData.assign(pData, static_cast<size_t>(iLength));
    e.uTickMs = MOX_GetTickMs();
    g_log.Add(std::move(e));
}

// The short pause keeps the reconnect tests quick; WAIT_MS is an upper limit that a passing wait
// does not use up.
enum : uint32_t { SHORT_RECONNECT_MS = 300, WAIT_MS = 8000 };

// The HTTP status and the sub status vary, while the statusCode in the body stays 4 for every
// refusal.
ChannelScript Refusal(int32_t status, const std::string& subStatus) {
    ChannelScript s;
    s.iStatus = status;
    s.strContentType = "application/xml";
    s.strBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus><statusCode>4</statusCode>"
                "<subStatusCode>" +
                subStatus + "</subStatusCode></ResponseStatus>";
    return s;
}

// The eight bytes of an address in the host's own order, as a pointer field holds them in a
// delivered record.
std::string Ptr(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof(v)); }

class AlarmChannel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MOX_Init(); }
    static void TearDownTestSuite() { MOX_Fini(); }
    // The log is emptied and the callback set before a test opens its channel, so no event is
    // missed or left over from an earlier test.
    void SetUp() override {
        ASSERT_TRUE(m_server.Start());
        g_log.Clear();
        GF_SetDVRMessageCallBack(AlarmCallBack);
        CAlarmChanSession::SetReconnectIntervalMs(SHORT_RECONNECT_MS);
    }
    void TearDown() override {
        m_server.Stop();
        // Each test has to stop its own channels; one left open fails here, even though the server
        // is already gone.
        EXPECT_EQ(g_AlarmChanMgr.UsedCount(), 0u) << "every channel is stopped";
        // The interval is static and would otherwise carry over into the next test.
        CAlarmChanSession::SetReconnectIntervalMs(ALARM_RECONNECT_INTERVAL_MS);
        GF_SetDVRMessageCallBack(nullptr);
    }
    std::string Url() const { return m_server.BaseUrl() + "/ZEDRA/Event/notification/alertStream"; }
    int32_t Start(const char* szText = nullptr, int32_t iProto = 0) {
        return GF_StartAlarmChan(Url().c_str(), "admin:Secret12", szText, iProto);
    }

    devsim::CChannelServer m_server;
};

// Each record of the table, sent in writes of 7 bytes, reaches the page as
// the layout it reads.
struct RecordCase {
    const char* szName;
    uint32_t uCommand;
    // The payload alone; AlarmFrame puts the length and the command in front of it.
    std::string strWire;
    std::function<void(const std::string& wire, const ChannelEvent& e)> check;
};

std::vector<RecordCase> RecordCases() {
    std::vector<RecordCase> cases;
    // The lengths 33 and 20 differ, so swapped pictures or a wrong offset show up. The checks
    // capture them by value because they run after this function has returned.
    const std::string pic1 = devsim::PatternBytes(33, 1), pic2 = devsim::PatternBytes(20, 2);
    for (uint32_t cmd : {102u, 125u, 127u}) {
        cases.push_back({"payload copy", cmd, devsim::PatternBytes(57, static_cast<uint8_t>(cmd)),
                         [](const std::string& w, const ChannelEvent& e) { EXPECT_EQ(e.strData, w); }});
    }
    // These payloads gain a terminating zero, so 10 bytes arrive as 11.
    for (uint32_t cmd : {153u, 247u}) {
        cases.push_back({"payload and a zero", cmd, devsim::PatternBytes(10, static_cast<uint8_t>(cmd)),
                         [](const std::string& w, const ChannelEvent& e) {
                             EXPECT_EQ(e.iLength, 11);
                             EXPECT_EQ(e.strData, w + std::string(1, '\0'));
                         }});
    }
    // Of the 30 bytes sent only the first 24 are delivered.
    for (uint32_t cmd : {990u, 991u}) {
        cases.push_back({"light record", cmd, devsim::PatternBytes(30, static_cast<uint8_t>(cmd)),
                         [](const std::string& w, const ChannelEvent& e) { EXPECT_EQ(e.strData, w.substr(0, 24)); }});
    }
    cases.push_back(
        {"record 176", 176, devsim::AlarmRecord176(pic1), [pic1](const std::string& w, const ChannelEvent& e) {
             // Starting from zeros makes the comparison cover the gaps too: a byte that is not set
             // below must arrive as 0.
             std::string want(152, '\0');
             const uint32_t size = 152, len = static_cast<uint32_t>(pic1.size());
             want.replace(0, 4, std::string(reinterpret_cast<const char*>(&size), 4));
             want.replace(4, 68, w.substr(4, 68));
             // Numbers are big-endian on the wire and in host order when delivered: the wire bytes
             // 01 02 must arrive as the value 0x0102.
             const uint16_t f72 = WireBe16(w, 72), f80 = WireBe16(w, 80);
             const uint32_t f84 = WireBe32(w, 84);
             want.replace(72, 2, std::string(reinterpret_cast<const char*>(&f72), 2));
             want.replace(74, 5, w.substr(74, 5));
             want.replace(80, 2, std::string(reinterpret_cast<const char*>(&f80), 2));
             want.replace(84, 4, std::string(reinterpret_cast<const char*>(&f84), 4));
             want.replace(88, 4, std::string(reinterpret_cast<const char*>(&len), 4));
             want.replace(92, 3, w.substr(92, 3));
             // The picture follows the fixed part directly, so its pointer is the block's address
             // plus 152, and the whole block is 152 + 33 = 185 bytes.
             want.replace(96, 8, Ptr(e.uBase + 152));
             EXPECT_EQ(e.strData, want + pic1);
         }});
    cases.push_back(
        {"record 183", 183, devsim::AlarmRecord183(pic1, 1), [pic1](const std::string& w, const ChannelEvent& e) {
             // This record keeps its size and offsets; only the byte order of its numbers changes.
             ASSERT_EQ(e.strData.size(), w.size());
             EXPECT_EQ(ReadU16(e.strData, 0), 528);
             EXPECT_EQ(e.strData.substr(2, 2), w.substr(2, 2));
             EXPECT_EQ(ReadU32(e.strData, 4), WireBe32(w, 4));
             EXPECT_EQ(e.strData.substr(10, 2), w.substr(10, 2));
             EXPECT_EQ(ReadU16(e.strData, 14), WireBe16(w, 14));
             EXPECT_EQ(ReadU32(e.strData, 44), WireBe32(w, 44));
             // Checks the first and the last entry. Entry 7 starts at 48 + 7 * 44 = 356 and ends
             // at 400, where the picture length follows.
             for (size_t lane : {0u, 7u}) {
                 const size_t o = 48 + lane * 44;
                 EXPECT_EQ(e.strData.substr(o, 2), w.substr(o, 2));
                 EXPECT_EQ(ReadU16(e.strData, o + 2), WireBe16(w, o + 2));
                 EXPECT_EQ(ReadU32(e.strData, o + 20), WireBe32(w, o + 20));
                 EXPECT_EQ(ReadU16(e.strData, o + 26), WireBe16(w, o + 26));
                 EXPECT_EQ(e.strData.substr(o + 34, 6), w.substr(o + 34, 6));
                 EXPECT_EQ(ReadU32(e.strData, o + 40), WireBe32(w, o + 40));
             }
             EXPECT_EQ(ReadU32(e.strData, 400), pic1.size());
             EXPECT_EQ(e.strData.substr(404), w.substr(404));
         }});
    cases.push_back({"record 126", 126, devsim::AlarmRecord126(pic1, pic2),
                     [pic1, pic2](const std::string& w, const ChannelEvent& e) {
                         // 400 fixed bytes, the pictures of 33 and 20 and a closing zero make 454.
                         ASSERT_EQ(e.strData.size(), 400 + pic1.size() + pic2.size() + 1);
                         EXPECT_EQ(ReadU32(e.strData, 0), 400u);
                         EXPECT_EQ(ReadU32(e.strData, 12), WireBe32(w, 12));
                         EXPECT_EQ(e.strData.substr(16, 20), std::string(20, '\0'));
                         EXPECT_FLOAT_EQ(ReadF(e.strData, 80), static_cast<float>(WireBe16(w, 80)));
                         // Two-byte wire numbers become four-byte floats, so offsets drift apart:
                         // 6 bytes further on the wire, 80 to 86, are 12 further here, 80 to 92.
                         EXPECT_FLOAT_EQ(ReadF(e.strData, 92), static_cast<float>(WireBe16(w, 86)));
                         EXPECT_EQ(e.strData.substr(96, 3), w.substr(88, 3));
                         // From the floats on, the delivered offset is 8 ahead of the wire's, 116
                         // against 108; at 266 against 246 the gap has grown to 20.
                         EXPECT_EQ(ReadU32(e.strData, 116), WireBe32(w, 108));
                         EXPECT_EQ(e.strData.substr(173, 2), w.substr(165, 2));
                         EXPECT_EQ(ReadU16(e.strData, 182), WireBe16(w, 174));
                         EXPECT_EQ(ReadU32(e.strData, 248), pic1.size());
                         EXPECT_EQ(ReadU64(e.strData, 256), e.uBase + 400);
                         EXPECT_EQ(ReadU16(e.strData, 266), WireBe16(w, 246));
                         EXPECT_EQ(ReadU32(e.strData, 364), pic2.size());
                         // The second picture starts right behind the first, at 400 + 33 = 433.
                         EXPECT_EQ(ReadU64(e.strData, 368), e.uBase + 400 + pic1.size());
                         EXPECT_EQ(e.strData.substr(400), pic1 + pic2 + std::string(1, '\0'));
                     }});
    // The empty picture in the middle tests that it gets a null pointer and takes no room.
    const std::vector<std::string> pics = {devsim::PatternBytes(10, 3), std::string(), devsim::PatternBytes(25, 4)};
    const std::string extra = devsim::PatternBytes(7, 5);
    cases.push_back({"record 128", 128, devsim::AlarmRecord128(pics, extra),
                     [pics, extra](const std::string& w, const ChannelEvent& e) {
                         // 1488 fixed bytes, 10 + 0 + 25 of pictures, 7 of extra data and a
                         // closing zero make 1531.
                         ASSERT_EQ(e.strData.size(), 1488u + 35 + 7 + 1);
                         EXPECT_EQ(ReadU32(e.strData, 0), 1488u);
                         EXPECT_EQ(ReadU32(e.strData, 16), WireBe32(w, 16));
                         EXPECT_FLOAT_EQ(ReadF(e.strData, 324), static_cast<float>(WireBe16(w, 318)));
                         // The wire carries thousandths: 250 there must arrive as 0.25.
                         EXPECT_FLOAT_EQ(ReadF(e.strData, 432), WireBe16(w, 406) / 1000.0f);
                         EXPECT_EQ(ReadU32(e.strData, 520), 3u);
                         EXPECT_EQ(ReadU64(e.strData, 528 + 80), e.uBase + 1488);
                         EXPECT_EQ(ReadU64(e.strData, 528 + 104 + 80), 0u);
                         // Entries are 104 bytes apart from 528, each with its pointer at 80. The
                         // third picture lies at 1488 + 10 = 1498 because the second is empty.
                         EXPECT_EQ(ReadU64(e.strData, 528 + 208 + 80), e.uBase + 1488 + 10);
                         // The entries start at 496 on the wire but at 528 when delivered, and
                         // inside an entry the offsets drift apart as well, 58 against 72.
                         EXPECT_FLOAT_EQ(ReadF(e.strData, 528 + 44), WireBe16(w, 496 + 44) / 1000.0f);
                         EXPECT_FLOAT_EQ(ReadF(e.strData, 528 + 72), WireBe16(w, 496 + 58) / 1000.0f);
                         EXPECT_EQ(e.strData.substr(528 + 88, 12), w.substr(496 + 72, 12));
                         // One byte on the wire is widened to a 16-bit number.
                         EXPECT_EQ(ReadU16(e.strData, 1420), static_cast<unsigned char>(w[1260]));
                         EXPECT_EQ(ReadU32(e.strData, 1444), 7u);
                         EXPECT_EQ(ReadU64(e.strData, 1448), e.uBase + 1488 + 35);
                         EXPECT_EQ(e.strData[1456], w[1288]);
                         EXPECT_EQ(e.strData.substr(1488), pics[0] + pics[2] + extra + std::string(1, '\0'));
                     }});
    const std::string block(320, '\x33');
    // The pictures go in with the shorter one first, so the second starts at 952 + 20 = 972.
    cases.push_back({"record 170", 170, devsim::AlarmRecord170({pic2, pic1}, block, extra),
                     [&, pic1, pic2, block, extra](const std::string& w, const ChannelEvent& e) {
                         ASSERT_EQ(e.strData.size(), 952u + pic1.size() + pic2.size() + 320 + 7 + 1);
                         EXPECT_EQ(ReadU32(e.strData, 0), 952u);
                         EXPECT_EQ(ReadU16(e.strData, 28), WireBe16(w, 28));
                         EXPECT_EQ(ReadU32(e.strData, 80), 7u);
                         // The data behind the fixed part runs pictures, block, extra: the block
                         // starts at 952 + 53 = 1005 and the extra data at 1005 + 320 = 1325.
                         EXPECT_EQ(ReadU64(e.strData, 72), e.uBase + 952 + 53 + 320);
                         EXPECT_FLOAT_EQ(ReadF(e.strData, 96), WireBe16(w, 78) / 1000.0f);
                         EXPECT_EQ(ReadU32(e.strData, 136), WireBe32(w, 112));
                         EXPECT_EQ(ReadU16(e.strData, 146), WireBe16(w, 122));
                         EXPECT_EQ(e.strData.substr(184, 96), w.substr(160, 96));
                         EXPECT_EQ(e.strData[296], 1);
                         EXPECT_EQ(ReadU64(e.strData, 288), e.uBase + 952 + 53);
                         EXPECT_EQ(ReadU32(e.strData, 324), 2u);
                         EXPECT_EQ(ReadU64(e.strData, 328 + 80), e.uBase + 952);
                         EXPECT_EQ(ReadU64(e.strData, 328 + 104 + 80), e.uBase + 952 + pic2.size());
                         EXPECT_EQ(e.strData.substr(952), pic2 + pic1 + block + extra + std::string(1, '\0'));
                     }});
    cases.push_back({"record 171", 171, devsim::AlarmRecord171(), [](const std::string& w, const ChannelEvent& e) {
                         // Each field keeps its wire offset. Bytes 0 to 3 and 52 to 99 are not
                         // filled in below, so they must arrive as zeros.
                         std::string want(368, '\0');
                         auto put16 = [&](size_t o, uint16_t v) {
                             want.replace(o, 2, std::string(reinterpret_cast<const char*>(&v), 2));
                         };
                         auto put32 = [&](size_t o, uint32_t v) {
                             want.replace(o, 4, std::string(reinterpret_cast<const char*>(&v), 4));
                         };
                         want.replace(4, 48, w.substr(4, 48));
                         want.replace(100, 4, w.substr(100, 4));
                         put32(104, WireBe32(w, 104));
                         // Seven 16-bit numbers, at 108 to 120.
                         for (size_t o = 108; o < 122; o += 2)
                             put16(o, WireBe16(w, o));
                         want.replace(122, 2, w.substr(122, 2));
                         put32(124, WireBe32(w, 124));
                         // Six entries of 36 bytes fill 128 up to 344, where the last copied part
                         // begins. In an entry the six listed numbers are turned to host order and
                         // the rest is copied as it stands.
                         for (size_t i = 0; i < 6; ++i) {
                             const size_t o = 128 + i * 36;
                             want.replace(o, 4, w.substr(o, 4));
                             for (size_t f : {4u, 6u, 8u, 14u, 16u, 18u})
                                 put16(o + f, WireBe16(w, o + f));
                             want.replace(o + 10, 4, w.substr(o + 10, 4));
                             want.replace(o + 20, 16, w.substr(o + 20, 16));
                         }
                         want.replace(344, 24, w.substr(344, 24));
                         EXPECT_EQ(e.strData, want);
                     }});
    return cases;
}

TEST_F(AlarmChannel, EveryCommandRecordReachesThePageInItsDeliveredLayout) {
    const std::vector<RecordCase> cases = RecordCases();
    std::vector<ChannelStep> steps;
    for (const RecordCase& c : cases)
        steps.push_back(Send(devsim::AlarmFrame(c.uCommand, c.strWire)));
    // Length and command take 8 bytes, so with writes of 7 no frame head fits into a single write
    // and the receiver has to join the pieces.
    m_server.SetScript(Stream(steps, 7));
    const int32_t id = Start();
    ASSERT_GE(id, 0) << GF_GetLastError();
    // Events already checked for each command, so a command listed twice would have its second
    // case matched with its second event.
    std::map<uint32_t, size_t> seen;
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(std::string(c.szName) + " " + std::to_string(c.uCommand));
        ASSERT_TRUE(g_log.WaitFor(static_cast<int32_t>(c.uCommand), seen[c.uCommand] + 1, WAIT_MS));
        std::vector<ChannelEvent> all = g_log.Events();
        size_t n = 0;
        for (const ChannelEvent& e : all) {
            // The counter moves on only for events of this command, since the code is compared
            // first.
            if (e.iCode == static_cast<int32_t>(c.uCommand) && n++ == seen[c.uCommand]) {
                EXPECT_EQ(e.iSession, id);
                EXPECT_EQ(static_cast<size_t>(e.iLength), e.strData.size());
                c.check(c.strWire, e);
                break;
            }
        }
        ++seen[c.uCommand];
    }
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
    // A frame read with the wrong length would throw the stream out of step and show up here as a
    // lost connection.
    EXPECT_EQ(g_log.Count(GF_ALARM_RECONNECT), 0u);
}

// Frames that deliver nothing keep the stream in step for the next one.
TEST_F(AlarmChannel, FramesWithoutDeliveryLeaveTheStreamInStep) {
    // Much larger than the frames before it, so that it needs more buffer than they did.
    const std::string big = devsim::PatternBytes(20000, 9);
    m_server.SetScript(Stream({
        Send(devsim::AlarmFrame(2, "")),                                            // exchange, no payload
        Send(devsim::AlarmFrame(2, "ping")),                                        // exchange, logged only
        Send(devsim::AlarmFrame(4242, devsim::PatternBytes(100, 1))),               // unknown command
        Send(devsim::AlarmFrame(183, devsim::AlarmRecord183("pic", 0))),            // no flagged picture
        Send(devsim::AlarmFrame(176, devsim::AlarmRecord176("x").substr(0, 100))),  // record cut short
        Send(devsim::AlarmFrame(128, devsim::AlarmRecord128({"a"}, "", 9))),        // count above the entries
        Send(devsim::AlarmFrame(102, big), 4097),                                   // grows the buffer
        Send(devsim::AlarmFrame(153, "last")),
    }));
    const int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_log.WaitFor(153, 1, WAIT_MS));
    // Six frames bring no event, and the two behind them arrive whole only if each of the six was
    // skipped by its exact length.
    EXPECT_EQ(g_log.Codes(), (std::vector<int32_t>{102, 153}));
    EXPECT_EQ(g_log.First(102).strData, big);
    // Command 153 adds a zero, so the expected string takes the literal's terminator as its fifth
    // byte.
    EXPECT_EQ(g_log.First(153).strData, std::string("last", 5));
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
}

// A broken stream is a lost connection: reported once, re-opened after the
// pause, and reported as recovered before the next records.
struct BrokenCase {
    const char* szName;
    // Sent after one good frame and just before the server closes the connection.
    std::string strBytes;
};

TEST_F(AlarmChannel, ABrokenStreamReconnectsAfterThePause) {
    // The last case announces 100 bytes and sends 11 of payload before the close, so the reader
    // meets the end in the middle of a frame.
    const std::vector<BrokenCase> cases = {
        {"closed", ""},
        {"length under the head", devsim::Be32(5) + "abcd"},
        {"oversized length", devsim::Be32(0x7FFFFFF0u) + devsim::Be32(102)},
        {"frame cut short", devsim::Be32(100) + devsim::Be32(102) + "only a part"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.szName);
        g_log.Clear();
        m_server.Stop();
        ASSERT_TRUE(m_server.Start());
        // Requests are counted from here, so the checks hold whether or not a restart resets the
        // server's count.
        const size_t base = m_server.RequestCount();
        // The first connection plays the broken script, and the reconnect gets the good one.
        m_server.SetScripts({Stream({Send(devsim::AlarmFrame(153, "one")), Send(c.strBytes), CloseStep()}),
                             Stream({Send(devsim::AlarmFrame(153, "two"))})});
        const int32_t id = Start();
        ASSERT_GE(id, 0);
        // Not an ASSERT, so a failed case still reaches its stop and frees the channel.
        EXPECT_TRUE(g_log.WaitFor(153, 2, WAIT_MS));
        const std::vector<int32_t> codes = g_log.Codes();
        EXPECT_EQ(codes, (std::vector<int32_t>{153, GF_ALARM_RECONNECT, GF_ALARM_RECONNECT_SUCC, 153}));
        const std::vector<devsim::ChannelRequest> reqs = m_server.Requests();
        EXPECT_EQ(reqs.size(), base + 2);
        // The pause is timed between the two events, with 20 ms of slack for the clock: at least
        // 280 of the 300 ms.
        EXPECT_GE(g_log.First(GF_ALARM_RECONNECT_SUCC).uTickMs - g_log.First(GF_ALARM_RECONNECT).uTickMs,
                  SHORT_RECONNECT_MS - 20);
        // The check above does not end the test, so the size is tested again before indexing.
        if (reqs.size() == base + 2) {
            EXPECT_NE(reqs[base + 1].strHead.find("Authorization: Basic"), std::string::npos);
        }
        EXPECT_EQ(GF_StopAlarmChan(id), 0);
    }
}

TEST_F(AlarmChannel, FailedReconnectsRetryAndA403EndsThem) {
    // One script for each connection in turn: the start, a retry that fails, a retry that is
    // forbidden, and one that must never be asked for.
    m_server.SetScripts({Stream({CloseStep()}), Refusal(500, "deviceBusy"), Refusal(403, "lowPrivilege"),
                         Stream({Send(devsim::AlarmFrame(153, "never"))})});
    const int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_RECONNECT_DENIED, 1, WAIT_MS));
    // The 500 brings no event of its own: the loss is reported once, and the 403 ends the retries.
    EXPECT_EQ(g_log.Codes(), (std::vector<int32_t>{GF_ALARM_RECONNECT, GF_ALARM_RECONNECT_DENIED}));
    // Waits four pauses, 1200 ms, for a fourth request that must not come.
    EXPECT_FALSE(m_server.WaitForRequests(4, 4 * SHORT_RECONNECT_MS)) << "no attempt after the 403";
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
}

TEST_F(AlarmChannel, ReconnectAttemptsComeFifteenSecondsApart) {
    // Puts back the regular interval that SetUp had shortened, so this test really waits through
    // two of them.
    CAlarmChanSession::SetReconnectIntervalMs(ALARM_RECONNECT_INTERVAL_MS);
    m_server.SetScripts({Stream({CloseStep()}), Refusal(500, "deviceBusy"), Stream({})});
    const int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_RECONNECT_SUCC, 1, 2 * ALARM_RECONNECT_INTERVAL_MS + 5000));
    const std::vector<devsim::ChannelRequest> reqs = m_server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_GE(reqs[1].uTickMs - reqs[0].uTickMs, ALARM_RECONNECT_INTERVAL_MS - 100);
    EXPECT_GE(reqs[2].uTickMs - reqs[1].uTickMs, ALARM_RECONNECT_INTERVAL_MS - 100);
    // The upper limit shows that a failed attempt does not lengthen the next pause.
    EXPECT_LT(reqs[2].uTickMs - reqs[1].uTickMs, ALARM_RECONNECT_INTERVAL_MS + 2000);
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
}

TEST_F(AlarmChannel, AStopEndsTheReconnectWaitAndABlockedReadAtOnce) {
    // With the long interval, a stop that returns within 2 s must have broken off the wait and not
    // sat it out.
    CAlarmChanSession::SetReconnectIntervalMs(ALARM_RECONNECT_INTERVAL_MS);
    m_server.SetScripts({Stream({CloseStep()}), Stream({})});
    int32_t id = Start();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_RECONNECT, 1, WAIT_MS));
    uint64_t t0 = MOX_GetTickMs();
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
    EXPECT_LT(MOX_GetTickMs() - t0, 2000u);
    // Only the first connection was made, so the stop also called off the pending reconnect.
    EXPECT_EQ(m_server.RequestCount(), 1u);

    id = Start();  // a quiet stream: the receive thread waits in a read
    ASSERT_GE(id, 0);
    // The stop has to come after the request reached the server, or it would not meet an open
    // stream.
    ASSERT_TRUE(m_server.WaitForRequests(2, WAIT_MS));
    t0 = MOX_GetTickMs();
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
    EXPECT_LT(MOX_GetTickMs() - t0, 2000u);
    // Both connections count: the one the script closed and the one the stop ended.
    EXPECT_TRUE(m_server.WaitForClosed(2, WAIT_MS));
    EXPECT_EQ(GF_StopAlarmChan(id), -1) << "a stopped id is free";
}

// A stop from inside the callback, on the receive thread and on the
// reconnect thread, ends the channel; the thread is left to the reaper.
TEST_F(AlarmChannel, AStopInsideTheCallBackEndsTheChannel) {
    for (int32_t code :
         {153, static_cast<int32_t>(GF_ALARM_RECONNECT), static_cast<int32_t>(GF_ALARM_RECONNECT_SUCC)}) {
        SCOPED_TRACE(code);
        g_log.Clear();
        const size_t base = m_server.RequestCount();
        m_server.SetScripts({Stream({Send(devsim::AlarmFrame(153, "a")), CloseStep()}),
                             Stream({Send(devsim::AlarmFrame(153, "b")), Send(devsim::AlarmFrame(153, "c"))})});
        // Both are set before the start, since the first event may arrive before Start returns.
        g_iStopResult.store(-100);
        g_iStopOnCode.store(code);
        const int32_t id = Start();
        ASSERT_GE(id, 0);
        ASSERT_TRUE(g_log.WaitFor(code, 1, WAIT_MS));
        // A stop made on the channel's own thread cannot wait for that thread to end, so the slot
        // comes free a little later and is polled for.
        const uint64_t until = MOX_GetTickMs() + WAIT_MS;
        while (g_AlarmChanMgr.UsedCount() != 0 && MOX_GetTickMs() < until)
            MOX_Sleep(5);
        EXPECT_EQ(g_iStopResult.load(), 0);
        EXPECT_EQ(g_AlarmChanMgr.UsedCount(), 0u);
        EXPECT_EQ(GF_StopAlarmChan(id), -1);
        const std::vector<int32_t> codes = g_log.Codes();
        ASSERT_FALSE(codes.empty());
        // The callback logs its event after the stop, so that event must be the last. After a stop
        // on the recovery, for example, neither "b" nor "c" may arrive.
        EXPECT_EQ(codes.back(), code) << "nothing after the stop";
        EXPECT_LE(m_server.RequestCount(), base + 2);
    }
}

TEST_F(AlarmChannel, StartsAndStopsWhileReconnectsRun) {
    m_server.SetScripts({Stream({Send(devsim::AlarmFrame(153, "x")), CloseStep()})});
    for (int round = 0; round < 8; ++round) {
        std::vector<int32_t> ids;
        for (int i = 0; i < 4; ++i) {
            const int32_t id = Start();
            ASSERT_GE(id, 0);
            ids.push_back(id);
        }
        // The result is not checked: the wait only lets reconnects get under way, so that the
        // stops below meet them in different states. The log is kept between rounds, hence the
        // growing count.
        g_log.WaitFor(GF_ALARM_RECONNECT, static_cast<size_t>(round + 1), 1000);
        for (int32_t id : ids)
            EXPECT_EQ(GF_StopAlarmChan(id), 0);
    }
}

TEST_F(AlarmChannel, RefusedStartsSetTheDeviceErrorAndKeepNothing) {
    m_server.SetScript(Refusal(403, "lowPrivilege"));
    // A refused start returns no id to stop, so TearDown's count of used channels also proves that
    // nothing was kept.
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_DEVICE_FORBIDDEN);
    m_server.SetScript(Refusal(500, "deviceBusy"));
    EXPECT_EQ(Start(), -1);
    // A device error other than the 403 is reported under a number of its own.
    EXPECT_EQ(GF_GetLastError(), 7004);
    EXPECT_EQ(GF_StartAlarmChan(nullptr, "a:b", nullptr, 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    // Nothing is expected to listen on this local port, so the connection itself fails and no HTTP
    // status is involved.
    EXPECT_EQ(GF_StartAlarmChan("http://127.0.0.1:1/ZEDRA/x", "a:b", nullptr, 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NETWORK_CONNECT_ERROR);
    EXPECT_EQ(GF_StopAlarmChan(-1), -1);
    EXPECT_EQ(GF_StopAlarmChan(32), -1);
}

// The request: GET for no text, an empty one and the two mode words; PUT
// with the text as an XML body otherwise; the connection kept alive.
TEST_F(AlarmChannel, TheTextChoosesTheRequest) {
    struct Case {
        const char* szText;
        const char* szMethod;
        const char* szBody;
    };
    // The mode words are matched by case: "facealarm" gives a GET, while "FaceAlarm" is taken as
    // text and sent as a PUT body.
    const Case cases[] = {{nullptr, "GET", ""},
                          {"", "GET", ""},
                          {"facealarm", "GET", ""},
                          {"localAlarm", "GET", ""},
                          {"FaceAlarm", "PUT", "FaceAlarm"},
                          {"<Sub><a>1</a></Sub>", "PUT", "<Sub><a>1</a></Sub>"}};
    m_server.SetScript(Stream({}));
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szText ? c.szText : "(null)");
        const int32_t id = Start(c.szText);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(m_server.WaitForRequests(++n, WAIT_MS));
        // Each case adds one request and has waited for it, so the last one in the list is its
        // own.
        const devsim::ChannelRequest r = m_server.Requests().back();
        EXPECT_EQ(r.strMethod, c.szMethod);
        EXPECT_EQ(r.strBody, c.szBody);
        EXPECT_NE(r.strHead.find("Connection: keep-alive\r\n"), std::string::npos);
        // A second Connection header straight after the first would mean that the header was added
        // twice.
        EXPECT_EQ(r.strHead.find("Connection: keep-alive\r\nConnection"), std::string::npos);
        if (std::string(c.szMethod) == "PUT") {
            EXPECT_NE(r.strHead.find("Content-Type: application/xml"), std::string::npos);
        }
        EXPECT_EQ(GF_StopAlarmChan(id), 0);
    }
}

TEST_F(AlarmChannel, TheSingleBodyVariantDeliversOneBodyAndEnds) {
    ChannelScript s;
    s.strContentType = "application/xml";
    s.strBody = "<EventNotificationAlert><id>7</id></EventNotificationAlert>";
    s.bHoldAtEnd = false;
    m_server.SetScript(s);
    const int32_t id = Start("<Probe/>", ALARM_PROTO_SINGLE_BODY);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_ZEDRA_BODY, 1, WAIT_MS));
    const ChannelEvent e = g_log.First(GF_ALARM_ZEDRA_BODY);
    EXPECT_EQ(e.strData, s.strBody);
    // The body is delivered at its exact length, without the zero that some command records gain.
    EXPECT_EQ(e.iLength, static_cast<int32_t>(s.strBody.size()));
    // Three pauses, 900 ms, give a reconnect ample time to show itself.
    EXPECT_FALSE(m_server.WaitForRequests(2, 3 * SHORT_RECONNECT_MS)) << "nothing reconnects";
    EXPECT_EQ(g_log.Count(GF_ALARM_RECONNECT), 0u);
    // The body's end leaves the id in use, so the channel still needs its stop.
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
}

}  // namespace
