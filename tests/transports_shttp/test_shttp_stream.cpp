// The private stream transport against the simulated device over loopback:
// the open commands and heartbeats byte for byte, every response-head
// variant and its error number, playback controls, the receive loops and
// their ends, the play-head switch and packet mode 4.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/codec/Base64.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/transports/CSHttpStreamTrans.h"
#include "runtime/mox.h"
#include "tools/devsim/private_stream_server.h"

using namespace gafren;
using devsim::CPrivateStreamServer;
using devsim::PrivateStreamScript;
using devsim::PsCommandHead;
using devsim::PsFrame;
using devsim::PsInterleavedRecord;
using devsim::PsPlayHeadFrame;
using devsim::PsStep;
using devsim::PsU32;

namespace {

const char kBasic[] = "YWRtaW46U2VjcmV0MTI=";           // admin:Secret12
const char kDigest[] = "YWRtaW46U2VjcmV0MTI6ZGlnZXN0";  // admin:Secret12:digest
const char kWrong[] = "YWRtaW46d3Jvbmc=";               // admin:wrong
const char kSuffix[] = "?modelErrorCode=true";
// Only a deadline: the silences the transport must notice last up to 3 s, and
// a loaded machine (or wine) stretches them.
const uint32_t kWaitMs = 15000;

struct Event {
    int iMsg;
    int iType;
    std::string strData;
};

class CSink {
public:
    static int CallBack(int msg, int dataType, const uint8_t* buf, uint32_t len, void* user) {
        CSink* self = static_cast<CSink*>(user);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_events.push_back(
            {msg, dataType, buf != nullptr ? std::string(reinterpret_cast<const char*>(buf), len) : std::string()});
        self->m_cv.notify_all();
        return 0;
    }
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred, uint32_t ms = kWaitMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(m_events); });
    }
    bool WaitStreamBytes(size_t n) {
        return WaitFor([&](const std::vector<Event>& ev) { return StreamOf(ev).size() >= n; });
    }
    // The first event that is not data.
    bool WaitEnd(Event* out, uint32_t ms = kWaitMs) {
        bool ok = WaitFor(
            [](const std::vector<Event>& ev) {
                for (const Event& e : ev)
                    if (e.iMsg != TRANS_MSG_DATA) return true;
                return false;
            },
            ms);
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Event& e : m_events) {
            if (e.iMsg != TRANS_MSG_DATA) {
                *out = e;
                break;
            }
        }
        return ok;
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_events;
    }
    std::string Stream() {
        std::lock_guard<std::mutex> lock(m_lock);
        return StreamOf(m_events);
    }
    static std::string StreamOf(const std::vector<Event>& ev) {
        std::string s;
        for (const Event& e : ev)
            if (e.iMsg == TRANS_MSG_DATA && e.iType == TRANS_DATA_STREAM) s += e.strData;
        return s;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Event> m_events;
};

SHttpTimings FastTimings() {
    SHttpTimings t;
    t.uHeadMs = 2000;
    t.uReplyReadMs = 1000;
    t.uCommandReplyMs = 1000;
    t.uHeartbeatMs = 100;
    // Silence ends a stream after 3 s (live), 2 s (playback), 1.5 s (audio):
    // short for a test, long beside a busy machine's pauses.
    t.uLiveReadMs = 100;
    t.uAudioReadMs = 20;
    t.uPlaybackReadMs = 200;
    t.uSeekPauseMs = 50;
    return t;
}

PsStep SendStep(const std::string& bytes, uint32_t piece = 0) {
    PsStep s;
    s.eKind = PsStep::Send;
    s.strBytes = bytes;
    s.uPiece = piece;
    return s;
}

PsStep WaitStep(uint32_t code, uint32_t count = 1) {
    PsStep s;
    s.eKind = PsStep::WaitCommand;
    s.uCode = code;
    s.uCount = count;
    return s;
}

PsStep CloseStep() {
    PsStep s;
    s.eKind = PsStep::Close;
    return s;
}

std::string LiveOpenBytes(uint32_t channel, uint32_t stream, const std::string& flags) {
    return PsCommandHead(44, 0x30000) + PsU32(channel) + PsU32(stream) + flags + std::string(1, '\0');
}

std::string TimeBytes(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
    return PsU32(y) + PsU32(mo) + PsU32(d) + PsU32(h) + PsU32(mi) + PsU32(s);
}

class SHttpStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        MOX_Init();
        ASSERT_TRUE(m_sim.Start());
        NewTransport();
    }
    void TearDown() override {
        m_trans.reset();
        m_sim.Stop();
        MOX_Fini();
    }
    void NewTransport(bool bHeadSwitch = false) {
        m_trans.reset(new CSHttpStreamTrans());
        m_trans->SetDataCallBack(CSink::CallBack, bHeadSwitch ? &m_switch : nullptr);
        m_trans->SetTimings(FastTimings());
    }
    std::string Url(const std::string& path) const { return m_sim.BaseUrl() + path; }
    int32_t Open(const std::string& path, const char* cred = kBasic, const char* start = nullptr,
                 const char* end = nullptr) {
        m_uHeadLen = sizeof(m_abyHead);
        return m_trans->Open(Url(path).c_str(), cred, m_abyHead, &m_uHeadLen, &m_sink, start, end, kSuffix);
    }
    std::string Head() const { return std::string(reinterpret_cast<const char*>(m_abyHead), m_uHeadLen); }
    std::vector<devsim::PsCommand> Commands(size_t conn = 0) const {
        std::vector<devsim::PsConnection> c = m_sim.Connections();
        return conn < c.size() ? c[conn].commands : std::vector<devsim::PsCommand>();
    }
    // Controls only, heartbeats left out.
    std::vector<devsim::PsCommand> Controls(size_t conn = 0) const {
        std::vector<devsim::PsCommand> out;
        for (const auto& c : Commands(conn))
            if (c.uCode != devsim::PS_CMD_LIVE_HEARTBEAT && c.uCode != devsim::PS_CMD_PLAYBACK_HEARTBEAT)
                out.push_back(c);
        return out;
    }

    CPrivateStreamServer m_sim;
    CSink m_sink;
    SHttpHeadSwitch m_switch;
    std::unique_ptr<CSHttpStreamTrans> m_trans;
    uint8_t m_abyHead[1024] = {};
    uint32_t m_uHeadLen = 0;
};

}  // namespace

TEST_F(SHttpStreamTest, LiveOpenCommandHeartbeatsAndStream) {
    std::string payload;
    for (int i = 0; i < 500; ++i)
        payload += static_cast<char>(i * 31);
    PrivateStreamScript s;
    s.uAuth = 1;
    s.steps = {SendStep(payload, 7)};
    m_sim.SetScript(s);
    ASSERT_EQ(0, Open("/SDK/play/101/001"));
    EXPECT_EQ(CPrivateStreamServer::DefaultPlayHead(), Head());
    EXPECT_EQ(static_cast<uint32_t>(SHTTP_KIND_LIVE), m_trans->GetStreamKind());
    EXPECT_EQ(2, m_trans->GetPacketMode());

    std::vector<devsim::PsConnection> conns = m_sim.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ(LiveOpenBytes(1, 1, std::string("\x00\x00\x01", 3)), conns[0].strBody);
    EXPECT_EQ("/SDK/play?modelErrorCode=true", conns[0].strPath);
    EXPECT_EQ(0u, conns[0].strRequestHead.find("GET "));
    EXPECT_NE(std::string::npos, conns[0].strRequestHead.find("Connection: keep-alive\r\n"));
    EXPECT_NE(std::string::npos, conns[0].strRequestHead.find("Content-Type: application/octet-stream\r\n"));
    EXPECT_NE(std::string::npos, conns[0].strRequestHead.find("Content-Length: 44\r\n"));
    EXPECT_TRUE(conns[0].bAuthorized);

    ASSERT_TRUE(m_sim.WaitForCommands(devsim::PS_CMD_LIVE_HEARTBEAT, 2, kWaitMs));
    for (const auto& c : Commands())
        EXPECT_EQ(PsCommandHead(32, 0x30006), c.strBytes);

    ASSERT_EQ(0, m_trans->StartRecv());
    EXPECT_EQ(-1, m_trans->StartRecv());  // one receive thread
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_ORDER_ERROR), GetSDKLastError());
    ASSERT_TRUE(m_sink.WaitStreamBytes(payload.size()));
    EXPECT_EQ(payload, m_sink.Stream());
    EXPECT_TRUE(m_trans->IsReceiving());
    EXPECT_EQ(-1, m_trans->Pause());  // playback only, nothing sent
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NOSUPPORT_ERROR), GetSDKLastError());
    EXPECT_TRUE(Controls().empty());
    EXPECT_EQ(0, m_trans->Close());
    EXPECT_TRUE(m_sim.WaitForClientGone(0, kWaitMs));
    EXPECT_FALSE(m_trans->IsOpened());
}

TEST_F(SHttpStreamTest, LiveReplyVariantsAndErrors) {
    struct Case {
        const char* name;
        std::function<void(PrivateStreamScript&)> setup;
        uint32_t error;
        uint32_t altError;  // a drop may hit the send or the head read
        const char* cred;
    };
    const Case cases[] = {
        {"status 4", [](PrivateStreamScript& s) { s.iStatus = 4; }, 403, 403, kBasic},
        {"v60 errCode",
         [](PrivateStreamScript& s) {
             s.iStatus = -5;
             s.uErrCode = 7;
         },
         7, 7, kBasic},
        {"v60 devSelfEx first",
         [](PrivateStreamScript& s) {
             s.iStatus = -5;
             s.uErrCode = 7;
             s.uDevSelfEx = 7045;
         },
         7045, 7045, kBasic},
        {"v60 both zero", [](PrivateStreamScript& s) { s.iStatus = -5; }, static_cast<uint32_t>(-5),
         static_cast<uint32_t>(-5), kBasic},
        {"other status", [](PrivateStreamScript& s) { s.iStatus = 9; }, 9, 9, kBasic},
        {"total too short", [](PrivateStreamScript& s) { s.uLiveTotal = 20; }, 18, 18, kBasic},
        {"total too long", [](PrivateStreamScript& s) { s.uLiveTotal = 16 + 5 + 0x40001; }, 18, 18, kBasic},
        {"head past body", [](PrivateStreamScript& s) { s.uPlayHeadLenField = 41; }, 18, 18, kBasic},
        {"http 500", [](PrivateStreamScript& s) { s.iHttpStatus = 500; }, 500, 500, kBasic},
        {"wrong password", [](PrivateStreamScript& s) { s.uAuth = 1; }, 401, 401, kWrong},
        {"stall", [](PrivateStreamScript& s) { s.eStart = PrivateStreamScript::Stall; }, 18, 18, kBasic},
        {"garbage", [](PrivateStreamScript& s) { s.eStart = PrivateStreamScript::Garbage; }, 18, 18, kBasic},
        {"drop", [](PrivateStreamScript& s) { s.eStart = PrivateStreamScript::Drop; }, 18, 17, kBasic},
    };
    for (const Case& c : cases) {
        PrivateStreamScript s;
        c.setup(s);
        m_sim.SetScript(s);
        NewTransport();
        SHttpTimings t = FastTimings();
        t.uHeadMs = 500;
        m_trans->SetTimings(t);
        const size_t before = m_sim.ConnectionCount();
        SetSDKLastError(0);
        EXPECT_EQ(-1, Open("/sdk/play/101/001", c.cred)) << c.name;
        const uint32_t err = GetSDKLastError();
        EXPECT_TRUE(err == c.error || err == c.altError) << c.name << ": " << err;
        EXPECT_FALSE(m_trans->IsOpened()) << c.name;
        ASSERT_GT(m_sim.ConnectionCount(), before) << c.name;
        EXPECT_TRUE(m_sim.WaitForClientGone(m_sim.ConnectionCount() - 1, kWaitMs)) << c.name;
        EXPECT_EQ(0u, m_sim.CommandCount(devsim::PS_CMD_LIVE_HEARTBEAT)) << c.name;
    }
}

// A head without a status line is no answer, even when a good binary reply
// follows it.
TEST_F(SHttpStreamTest, HeadWithoutStatusLineFailsTheOpen) {
    for (const char* head : {"JUNK\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n", "\r\n\r\n"}) {
        PrivateStreamScript s;
        s.strHttpHead = head;
        m_sim.SetScript(s);
        NewTransport();
        SetSDKLastError(0);
        EXPECT_EQ(-1, Open("/sdk/play/101/001")) << head;
        EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NETWORK_RECV_ERROR), GetSDKLastError()) << head;
        EXPECT_FALSE(m_trans->IsOpened()) << head;
    }
    PrivateStreamScript good;
    good.strHttpHead = "HTTP/1.1 200 OK\r\n\r\n";
    m_sim.SetScript(good);
    NewTransport();
    EXPECT_EQ(0, Open("/sdk/play/101/001")) << "the same reply behind a status line opens";
    EXPECT_EQ(0, m_trans->Close());
}

TEST_F(SHttpStreamTest, RefusedUrlsNeverConnect) {
    struct Case {
        std::string url;
        uint32_t error;
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1:1/sdk/play/101/001", GF_ERROR_URL_ERROR},
        {Url("/sdk/play/10/001"), GF_ERROR_PARAMETER_ERROR},
        {Url("/sdk/play/1010101/001"), GF_ERROR_PARAMETER_ERROR},
        {Url("/sdk/live/101/001"), GF_ERROR_URL_ERROR},
    };
    for (const Case& c : cases) {
        m_uHeadLen = sizeof(m_abyHead);
        EXPECT_EQ(-1, m_trans->Open(c.url.c_str(), kBasic, m_abyHead, &m_uHeadLen, &m_sink, nullptr, nullptr, kSuffix));
        EXPECT_EQ(c.error, GetSDKLastError()) << c.url;
    }
    m_uHeadLen = sizeof(m_abyHead);
    EXPECT_EQ(-1, m_trans->Open(Url("/sdk/play/101/001").c_str(), nullptr, m_abyHead, &m_uHeadLen, &m_sink, nullptr,
                                nullptr, kSuffix));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR), GetSDKLastError());
    EXPECT_EQ(0u, m_sim.ConnectionCount());
}

// A token login travels in the request URI: a URI that the token would push
// past its room is refused whole, never cut, and nothing is sent.
TEST_F(SHttpStreamTest, UrlAndTokenThatDoNotFitAreRefused) {
    auto tokenCredential = [](const std::string& token) {
        const std::string text = ":::4x" + token;
        char* b64 = Base64Encode(static_cast<unsigned int>(text.size()), text.data());
        std::string out = b64 != nullptr ? b64 : "";
        std::free(b64);
        return out;
    };
    m_sim.SetScript(PrivateStreamScript());
    // The request URI "/sdk/play?userName=...&modelErrorCode=true" holds 339 characters.
    const std::string url = Url("/sdk/play/101/001?userName=" + std::string(300, 'a'));
    struct Case {
        std::string url;
        std::string cred;
        int32_t result;
    };
    const Case cases[] = {
        {url, tokenCredential(std::string(200, 'T')), -1},                 // 546 with the token
        {Url("/sdk/play/101/001?" + std::string(1100, 'a')), kBasic, -1},  // re-resolved URL too long
        {url, tokenCredential("tok"), 0},                                  // the same URL fits a short token
    };
    for (const Case& c : cases) {
        NewTransport();
        m_uHeadLen = sizeof(m_abyHead);
        SetSDKLastError(0);
        EXPECT_EQ(c.result, m_trans->Open(c.url.c_str(), c.cred.c_str(), m_abyHead, &m_uHeadLen, &m_sink, nullptr,
                                          nullptr, kSuffix))
            << c.url.size();
        if (c.result != 0) {
            EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_URL_ERROR), GetSDKLastError());
        }
    }
    std::vector<devsim::PsConnection> conns = m_sim.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ("/sdk/play?userName=" + std::string(300, 'a') + "&modelErrorCode=true&token=tok", conns[0].strPath);
}

TEST_F(SHttpStreamTest, HeaderBufferTooSmallClosesTheStream) {
    m_sim.SetScript(PrivateStreamScript());
    uint32_t len = 10;
    EXPECT_EQ(-1, m_trans->Open(Url("/sdk/play/101/001").c_str(), kBasic, m_abyHead, &len, &m_sink, nullptr, nullptr,
                                kSuffix));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR), GetSDKLastError());
    EXPECT_EQ(40u, len);
    EXPECT_TRUE(m_sim.WaitForClientGone(0, kWaitMs));
    EXPECT_EQ(0u, m_sim.CommandCount(devsim::PS_CMD_LIVE_HEARTBEAT));
}

TEST_F(SHttpStreamTest, OpenOnceCloseAndOpenAgain) {
    m_sim.SetScript(PrivateStreamScript());
    ASSERT_EQ(0, Open("/sdk/play/101/001"));
    EXPECT_EQ(-1, Open("/sdk/play/101/001"));
    EXPECT_EQ(1u, m_sim.ConnectionCount());
    EXPECT_EQ(0, m_trans->Close());
    EXPECT_EQ(0, m_trans->Close());
    EXPECT_EQ(-1, m_trans->Pause());
    ASSERT_EQ(0, Open("/sdk/play/101/001"));
    EXPECT_EQ(2u, m_sim.ConnectionCount());
    EXPECT_TRUE(m_sim.WaitForClientGone(0, kWaitMs));
}

TEST_F(SHttpStreamTest, DigestLoginRepeatsTheOpenCommand) {
    PrivateStreamScript s;
    s.uAuth = 2;
    m_sim.SetScript(s);
    ASSERT_EQ(0, Open("/sdk/play/101/001", kDigest));
    std::vector<devsim::PsConnection> conns = m_sim.Connections();
    ASSERT_EQ(2u, conns.size());
    EXPECT_FALSE(conns[0].bAuthorized);
    EXPECT_TRUE(conns[1].bAuthorized);
    EXPECT_EQ(LiveOpenBytes(1, 1, std::string("\x00\x00\x01", 3)), conns[1].strBody);
}

TEST_F(SHttpStreamTest, PlaybackOpenWithResponseHeads) {
    PrivateStreamScript s;
    s.uReplyPiece = 8;  // the preamble arrives in two pieces of 8
    m_sim.SetScript(s);
    ASSERT_EQ(0, Open("/sdk/PlayBack/101?userName=admin", kBasic, "20240102T030405Z", "20240102T235958Z"));
    EXPECT_EQ(CPrivateStreamServer::DefaultPlayHead(), Head());
    EXPECT_TRUE(m_trans->HasResponseHeads());
    EXPECT_EQ(static_cast<uint32_t>(SHTTP_KIND_PLAYBACK), m_trans->GetStreamKind());
    std::vector<devsim::PsConnection> conns = m_sim.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ(PsCommandHead(96, 0x30102) + PsU32(1) + TimeBytes(2024, 1, 2, 3, 4, 5) +
                  TimeBytes(2024, 1, 2, 23, 59, 58) + std::string(8, '\0') + std::string("\x01\x00\x00\x00", 4),
              conns[0].strBody);
    EXPECT_EQ("/sdk/PlayBack?userName=admin&modelErrorCode=true", conns[0].strPath);
    std::vector<devsim::PsCommand> controls = Controls();
    ASSERT_EQ(1u, controls.size());
    EXPECT_EQ(PsCommandHead(36, 0x30103) + std::string(4, '\0'), controls[0].strBytes);
    ASSERT_TRUE(m_sim.WaitForCommands(devsim::PS_CMD_PLAYBACK_HEARTBEAT, 2, kWaitMs));
    for (const auto& c : Commands()) {
        if (c.uCode == devsim::PS_CMD_PLAYBACK_HEARTBEAT) {
            EXPECT_EQ(PsCommandHead(36, 0x30109) + PsU32(0), c.strBytes);
        }
    }
}

TEST_F(SHttpStreamTest, PlaybackFromDeviceWithoutResponseHeads) {
    PrivateStreamScript s;
    s.bResponseHeads = false;
    s.uReplyPiece = 5;
    m_sim.SetScript(s);
    ASSERT_EQ(0, Open("/sdk/playback/101/reverseplay"));
    EXPECT_FALSE(m_trans->HasResponseHeads());
    EXPECT_EQ(static_cast<uint32_t>(SHTTP_KIND_REVERSE), m_trans->GetStreamKind());
    EXPECT_EQ(CPrivateStreamServer::DefaultPlayHead(), Head());
    std::vector<devsim::PsConnection> conns = m_sim.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ(0x30124u, devsim::PsGetU32(conns[0].strBody, 12));
    EXPECT_TRUE(Controls().empty());
}

TEST_F(SHttpStreamTest, PlaybackReplyErrors) {
    struct Case {
        const char* name;
        std::function<void(PrivateStreamScript&)> setup;
        uint32_t error;
    };
    const Case cases[] = {
        {"status 4", [](PrivateStreamScript& s) { s.iStatus = 4; }, 403},
        {"status 3", [](PrivateStreamScript& s) { s.iStatus = 3; }, 2203},
        {"v60 errCode",
         [](PrivateStreamScript& s) {
             s.iStatus = -5;
             s.uErrCode = 7;
         },
         7},
        {"v60 zero", [](PrivateStreamScript& s) { s.iStatus = -3; }, static_cast<uint32_t>(-3)},
        {"start-play 32", [](PrivateStreamScript& s) { s.uStartPlayStatus = 32; }, 32},
        {"play head too long", [](PrivateStreamScript& s) { s.uPlayHeadLenField = 0x40001; }, 18},
        {"no-heads play head too long",
         [](PrivateStreamScript& s) {
             s.bResponseHeads = false;
             s.uPlayHeadLenField = 0x40001;
         },
         18},
    };
    for (const Case& c : cases) {
        PrivateStreamScript s;
        c.setup(s);
        m_sim.SetScript(s);
        NewTransport();
        const size_t before = m_sim.ConnectionCount();
        EXPECT_EQ(-1, Open("/sdk/playback/101")) << c.name;
        EXPECT_EQ(c.error, GetSDKLastError()) << c.name;
        ASSERT_GT(m_sim.ConnectionCount(), before);
        EXPECT_TRUE(m_sim.WaitForClientGone(m_sim.ConnectionCount() - 1, kWaitMs)) << c.name;
    }
}

TEST_F(SHttpStreamTest, TranscodingCommandBeforeStartPlay) {
    uint8_t rec[SHTTP_TRANSCODE_PARAM_LEN];
    for (uint32_t i = 0; i < sizeof(rec); ++i)
        rec[i] = static_cast<uint8_t>(0xA0 + i);
    const uint32_t w2 = 704, w3 = 576;
    memcpy(rec + 4, &w2, 4);
    memcpy(rec + 8, &w3, 4);
    std::string url = Url("/sdk/playback/101/Transcoding?userName=admin");
    std::vector<char> buf(url.begin(), url.end());
    buf.push_back('\0');
    m_trans->SetTransParam(buf.data(), rec);
    EXPECT_EQ(Url("/sdk/playback/101?userName=admin"), std::string(buf.data()));
    m_sim.SetScript(PrivateStreamScript());
    m_uHeadLen = sizeof(m_abyHead);
    ASSERT_EQ(0, m_trans->Open(buf.data(), kBasic, m_abyHead, &m_uHeadLen, &m_sink, nullptr, nullptr, kSuffix));
    std::vector<devsim::PsCommand> controls = Controls();
    ASSERT_EQ(2u, controls.size());
    const std::string raw(reinterpret_cast<const char*>(rec), sizeof(rec));
    EXPECT_EQ(PsCommandHead(60, 0x30127) + raw.substr(0, 4) + PsU32(w2) + PsU32(w3) + raw.substr(12),
              controls[0].strBytes);
    EXPECT_EQ(0x30103u, controls[1].uCode);
    m_trans->Close();

    // A device that does not take the parameters fails the open.
    PrivateStreamScript refuse;
    refuse.uTranscodeReply = 94;
    m_sim.SetScript(refuse);
    NewTransport();
    buf.assign(url.begin(), url.end());
    buf.push_back('\0');
    m_trans->SetTransParam(buf.data(), rec);
    m_uHeadLen = sizeof(m_abyHead);
    EXPECT_EQ(-1, m_trans->Open(buf.data(), kBasic, m_abyHead, &m_uHeadLen, &m_sink, nullptr, nullptr, kSuffix));
    EXPECT_EQ(18u, GetSDKLastError());
    // Without "/transcoding" the next open carries no parameters.
    NewTransport();
    char plain[] = "http://127.0.0.1/sdk/playback/101";
    m_trans->SetTransParam(plain, rec);
    EXPECT_STREQ("http://127.0.0.1/sdk/playback/101", plain);
}

TEST_F(SHttpStreamTest, PlaybackFramesSplitAtOddBoundariesAndEnd) {
    const std::string end(reinterpret_cast<const char*>(TRANS_PLAYBACK_END_BLOCK), TRANS_PLAYBACK_END_SIZE);
    PrivateStreamScript s;
    s.steps = {SendStep(PsFrame(20, "hello") + PsFrame(22, "time-data") +
                            PsPlayHeadFrame(CPrivateStreamServer::DefaultPlayHead()) + PsFrame(20, "world") +
                            PsFrame(20, end),
                        3),
               SendStep(PsFrame(21, "") + PsFrame(20, "after the end"))};
    m_sim.SetScript(s);
    ASSERT_EQ(0, Open("/sdk/playback/101"));
    ASSERT_EQ(0, m_trans->StartRecv());
    Event e{};
    ASSERT_TRUE(m_sink.WaitEnd(&e));
    EXPECT_EQ(TRANS_MSG_CLOSED, e.iMsg);
    EXPECT_EQ(TRANS_DATA_STREAM, e.iType);
    EXPECT_EQ("helloworld" + end, m_sink.Stream());
    bool endBlock = false;
    for (const Event& ev : m_sink.Events()) {
        EXPECT_NE(TRANS_DATA_TIME, ev.iType);
        // the repeated play head changes nothing
        EXPECT_FALSE(ev.iMsg == TRANS_MSG_DATA && ev.iType == TRANS_DATA_HEADER);
        endBlock = endBlock || (ev.iMsg == TRANS_MSG_DATA && ev.strData == end);
    }
    EXPECT_TRUE(endBlock);  // handed on whole though split, so that the owner sees the end
    EXPECT_EQ(0, m_trans->Close());
}

TEST_F(SHttpStreamTest, PlayHeadSwitchWaitsForTheOwner) {
    std::string newHead = CPrivateStreamServer::DefaultPlayHead();
    newHead.back() = '\x5A';
    PrivateStreamScript s;
    s.steps = {SendStep(PsFrame(20, "a") + PsPlayHeadFrame(CPrivateStreamServer::DefaultPlayHead()) + PsFrame(20, "b") +
                            PsPlayHeadFrame(newHead),
                        5),
               WaitStep(devsim::PS_CMD_RESUME), SendStep(PsFrame(20, "c"))};
    m_sim.SetScript(s);
    NewTransport(true);
    ASSERT_EQ(0, Open("/sdk/playback/101"));
    ASSERT_EQ(0, m_trans->StartRecv());
    ASSERT_TRUE(m_sim.WaitForCommands(devsim::PS_CMD_PAUSE, 1, kWaitMs));
    EXPECT_EQ(1, m_switch.byPending.load());
    ASSERT_TRUE(m_sink.WaitStreamBytes(2));
    EXPECT_EQ("ab", m_sink.Stream());
    EXPECT_EQ(0u, m_sim.CommandCount(devsim::PS_CMD_RESUME));
    // The owner's player has played out.
    m_switch.byDrained = 1;
    ASSERT_TRUE(m_sink.WaitStreamBytes(3));
    EXPECT_EQ("abc", m_sink.Stream());
    EXPECT_EQ(0, m_switch.byPending.load());
    EXPECT_EQ(0, m_switch.byDrained.load());
    std::vector<Event> ev = m_sink.Events();
    size_t heads = 0;
    for (const Event& e : ev) {
        if (e.iMsg == TRANS_MSG_DATA && e.iType == TRANS_DATA_HEADER) {
            ++heads;
            EXPECT_EQ(newHead, e.strData);
        }
    }
    EXPECT_EQ(1u, heads);
    std::vector<devsim::PsCommand> controls = Controls();
    ASSERT_EQ(3u, controls.size());
    EXPECT_EQ(0x30107u, controls[1].uCode);
    EXPECT_EQ(PsCommandHead(36, 0x30108) + PsU32(0), controls[2].strBytes);
    EXPECT_TRUE(m_trans->IsReceiving());
}

TEST_F(SHttpStreamTest, PauseResumeAndSeekCommands) {
    PrivateStreamScript s;
    s.steps = {SendStep(PsFrame(20, "x"))};
    m_sim.SetScript(s);
    ASSERT_EQ(0, Open("/sdk/playback/101"));
    ASSERT_EQ(0, m_trans->StartRecv());
    ASSERT_TRUE(m_sink.WaitStreamBytes(1));
    ASSERT_EQ(0, m_trans->Pause());
    EXPECT_FALSE(m_trans->IsReceiving());
    ASSERT_EQ(0, m_trans->Resume());
    EXPECT_TRUE(m_trans->IsReceiving());
    ASSERT_EQ(0, m_trans->SetTime("20240102T050607Z", nullptr));
    ASSERT_TRUE(m_sim.WaitForCommands(devsim::PS_CMD_RESUME, 2, kWaitMs));
    std::vector<devsim::PsCommand> controls = Controls();
    ASSERT_EQ(6u, controls.size());
    const std::string pause = PsCommandHead(36, 0x30107) + PsU32(0);
    const std::string resume = PsCommandHead(36, 0x30108) + PsU32(0);
    EXPECT_EQ(pause, controls[1].strBytes);
    EXPECT_EQ(resume, controls[2].strBytes);
    EXPECT_EQ(pause, controls[3].strBytes);
    EXPECT_EQ(PsCommandHead(56, 0x30120) + TimeBytes(2024, 1, 2, 5, 6, 7), controls[4].strBytes);
    EXPECT_EQ(resume, controls[5].strBytes);
    m_trans->Close();
    // After the close nothing goes out.
    EXPECT_EQ(-1, m_trans->Pause());
    EXPECT_EQ(-1, m_trans->SetTime("20240102T050607Z", nullptr));
    EXPECT_EQ(6u, Controls().size());
}

TEST_F(SHttpStreamTest, PacketMode4Reframing) {
    const std::string r1 = PsInterleavedRecord('$', 0, "first packet");
    const std::string r2 = PsInterleavedRecord(0x03, 2, std::string(2000, 'q'), false);
    PrivateStreamScript s;
    s.byPacketMode = 4;
    s.steps = {SendStep(r1 + "junk!" + r2 + r1, 5)};
    m_sim.SetScript(s);
    ASSERT_EQ(0, Open("/sdk/play/101/001"));
    EXPECT_EQ(4, m_trans->GetPacketMode());
    ASSERT_EQ(0, m_trans->StartRecv());
    ASSERT_TRUE(m_sink.WaitFor([](const std::vector<Event>& ev) { return ev.size() >= 3; }));
    std::vector<Event> ev = m_sink.Events();
    ASSERT_EQ(3u, ev.size());
    EXPECT_EQ(r1.substr(4), ev[0].strData);
    EXPECT_EQ(r2.substr(4), ev[1].strData);
    EXPECT_EQ(r1.substr(4), ev[2].strData);
}

TEST_F(SHttpStreamTest, StreamEnds) {
    struct Case {
        const char* name;
        const char* path;
        std::vector<PsStep> steps;
        bool closeAtEnd;
        int msg;
        int type;
        std::string data = "abc";
    };
    const Case cases[] = {
        {"live peer closes", "/sdk/play/101/001", {SendStep("abc")}, true, TRANS_MSG_CLOSED, TRANS_DATA_HEADER},
        {"live dropped",
         "/sdk/play/101/001",
         {SendStep("abc"), CloseStep()},
         false,
         TRANS_MSG_CLOSED,
         TRANS_DATA_HEADER},
        {"live silence", "/sdk/play/101/001", {SendStep("abc")}, false, TRANS_MSG_TIMEOUT, TRANS_DATA_HEADER},
        {"playback silence",
         "/sdk/playback/101",
         {SendStep(PsFrame(20, "abc"))},
         false,
         TRANS_MSG_TIMEOUT,
         TRANS_DATA_STREAM},
        {"playback drop mid-frame",
         "/sdk/playback/101",
         {SendStep(PsFrame(20, "abc") + PsU32(100) + PsU32(20) + "ab")},
         true,
         TRANS_MSG_CLOSED,
         TRANS_DATA_STREAM,
         "abcab"},  // body bytes go on as they come
        {"device error frame",
         "/sdk/playback/101",
         {SendStep(PsFrame(20, "abc") + PsFrame(22, "t") + PsU32(8) + PsU32(14))},
         false,
         TRANS_MSG_ERROR,
         TRANS_DATA_TIME},
        {"frame length under 8",
         "/sdk/playback/101",
         {SendStep(PsFrame(20, "abc") + PsU32(7) + PsU32(20))},
         false,
         TRANS_MSG_ERROR,
         TRANS_DATA_STREAM},
        {"empty play head",
         "/sdk/playback/101",
         {SendStep(PsFrame(20, "abc") + PsFrame(19, PsU32(0)))},
         false,
         TRANS_MSG_ERROR,
         TRANS_DATA_HEADER},
    };
    for (const Case& c : cases) {
        PrivateStreamScript s;
        s.steps = c.steps;
        s.bCloseAtEnd = c.closeAtEnd;
        m_sim.SetScript(s);
        CSink sink;
        m_trans.reset(new CSHttpStreamTrans());
        m_trans->SetDataCallBack(CSink::CallBack, nullptr);
        m_trans->SetTimings(FastTimings());
        m_uHeadLen = sizeof(m_abyHead);
        ASSERT_EQ(0,
                  m_trans->Open(Url(c.path).c_str(), kBasic, m_abyHead, &m_uHeadLen, &sink, nullptr, nullptr, kSuffix))
            << c.name;
        ASSERT_EQ(0, m_trans->StartRecv()) << c.name;
        Event e{};
        ASSERT_TRUE(sink.WaitEnd(&e)) << c.name;
        EXPECT_EQ(c.msg, e.iMsg) << c.name;
        EXPECT_EQ(c.type, e.iType) << c.name;
        EXPECT_EQ(c.data, sink.Stream()) << c.name;
        EXPECT_EQ(0, m_trans->Close()) << c.name;
        std::vector<Event> ev = sink.Events();
        EXPECT_NE(TRANS_MSG_DATA, ev.back().iMsg) << c.name;  // nothing after the end
    }
}

TEST_F(SHttpStreamTest, CloseOfASilentLiveStreamDoesNotWaitOutTheRead) {
    // A live read waits up to 2 s for data; a stop must not wait with it.
    PrivateStreamScript s;
    s.steps = {SendStep("abc")};
    s.bCloseAtEnd = false;
    m_sim.SetScript(s);
    SHttpTimings t = FastTimings();
    t.uLiveReadMs = 5000;
    m_trans->SetTimings(t);
    ASSERT_EQ(0, Open("/sdk/play/101/001"));
    ASSERT_EQ(0, m_trans->StartRecv());
    ASSERT_TRUE(m_sink.WaitStreamBytes(3));
    const uint64_t start = MOX_GetTickMs();
    EXPECT_EQ(0, m_trans->Close());
    EXPECT_LT(MOX_GetTickMs() - start, 2500u);  // half the read time-out: the read was cut short
}

TEST_F(SHttpStreamTest, AudioOnlyStream) {
    std::string head(44, '\0');
    for (size_t i = 0; i < head.size(); ++i)
        head[i] = static_cast<char>(0x40 + i);
    std::string audio(12000, '\0');
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<char>(i * 13);
    PrivateStreamScript s;
    s.strPlayHead = head;
    s.uReplyPiece = 11;
    s.steps = {SendStep(audio, 700)};
    m_sim.SetScript(s);
    uint32_t len = 43;
    EXPECT_EQ(-1, m_trans->OpenAudio(Url("/sdk/audio/1").c_str(), kBasic, m_abyHead, &len, &m_sink));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR), GetSDKLastError());
    len = sizeof(m_abyHead);
    ASSERT_EQ(0, m_trans->OpenAudio(Url("/sdk/audio/1").c_str(), kBasic, m_abyHead, &len, &m_sink));
    EXPECT_EQ(44u, len);
    EXPECT_EQ(head, std::string(reinterpret_cast<const char*>(m_abyHead), len));
    std::vector<devsim::PsConnection> conns = m_sim.Connections();
    ASSERT_EQ(1u, conns.size());
    EXPECT_EQ("/sdk/audio/1", conns[0].strPath);
    EXPECT_TRUE(conns[0].strBody.empty());
    ASSERT_EQ(0, m_trans->StartRecv());
    Event e{};
    ASSERT_TRUE(m_sink.WaitEnd(&e));
    EXPECT_EQ(TRANS_MSG_TIMEOUT, e.iMsg);
    EXPECT_EQ(audio, m_sink.Stream());
    for (const Event& ev : m_sink.Events())
        EXPECT_LE(ev.strData.size(), static_cast<size_t>(SHTTP_AUDIO_READ_MAX));
    EXPECT_TRUE(Commands().empty());  // no heartbeat on an audio stream
    EXPECT_EQ(-1, m_trans->Pause());
}

TEST_F(SHttpStreamTest, HeartbeatThatCannotBeSentIsReported) {
    PrivateStreamScript s;
    s.steps = {CloseStep()};
    m_sim.SetScript(s);
    ASSERT_EQ(0, Open("/sdk/play/101/001"));
    // No receive thread: only the heartbeat meets the dead connection.
    ASSERT_TRUE(m_sink.WaitFor([](const std::vector<Event>& ev) {
        for (const Event& e : ev)
            if (e.iMsg == TRANS_MSG_ERROR && e.iType == TRANS_DATA_STREAM && e.strData.empty()) return true;
        return false;
    }));
    EXPECT_EQ(0, m_trans->Close());
}

TEST_F(SHttpStreamTest, CloseFromTheCallbackDoesNotWaitForItself) {
    struct Owner {
        CSHttpStreamTrans* pTrans = nullptr;
        std::atomic<int> closes{0};
        static int CallBack(int msg, int, const uint8_t*, uint32_t, void* user) {
            Owner* o = static_cast<Owner*>(user);
            if (msg != TRANS_MSG_DATA) {
                o->pTrans->Close();
                ++o->closes;
            }
            return 0;
        }
    } owner;
    PrivateStreamScript s;
    s.steps = {SendStep("abc")};
    s.bCloseAtEnd = true;
    m_sim.SetScript(s);
    owner.pTrans = m_trans.get();
    m_trans->SetDataCallBack(Owner::CallBack, nullptr);
    m_uHeadLen = sizeof(m_abyHead);
    ASSERT_EQ(0, m_trans->Open(Url("/sdk/play/101/001").c_str(), kBasic, m_abyHead, &m_uHeadLen, &owner, nullptr,
                               nullptr, kSuffix));
    ASSERT_EQ(0, m_trans->StartRecv());
    const uint64_t deadline = MOX_GetTickMs() + kWaitMs;
    while (owner.closes.load() == 0 && MOX_GetTickMs() < deadline) {
        MOX_Sleep(5);
    }
    ASSERT_EQ(1, owner.closes.load());
    EXPECT_EQ(0, m_trans->Close());  // joins the finished thread
    EXPECT_FALSE(m_trans->IsOpened());
}

// The transport holds buffers only for a stream it has, each sized to what
// the stream needs: the play head as long as it came, a read buffer that
// starts small, the re-framing buffer only for packet mode 4.
TEST_F(SHttpStreamTest, BuffersAreMadeForTheStreamAndFreedWithIt) {
    struct Case {
        const char* name;
        uint8_t byPacketMode;
        bool bReframes;
    };
    const Case cases[] = {{"packet mode 2", 2, false}, {"packet mode 4", 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewTransport();
        EXPECT_EQ(0u, m_trans->HeldBufferBytes());
        PrivateStreamScript s;
        s.byPacketMode = c.byPacketMode;
        s.steps = {SendStep("abc")};
        s.bCloseAtEnd = false;
        m_sim.SetScript(s);
        ASSERT_EQ(0, Open("/sdk/play/101/001"));
        const size_t nHead = CPrivateStreamServer::DefaultPlayHead().size();
        EXPECT_EQ(nHead, m_trans->HeldBufferBytes());
        ASSERT_EQ(0, m_trans->StartRecv());
        const size_t nReframe = c.bReframes ? static_cast<size_t>(SHTTP_REFRAME_BUFFER_SIZE) : 0u;
        EXPECT_EQ(nHead + SHTTP_RECV_BUFFER_FIRST + nReframe, m_trans->HeldBufferBytes());
        EXPECT_EQ(0, m_trans->Close());
        EXPECT_EQ(0u, m_trans->HeldBufferBytes());
    }
}

// A stop wakes an open that waits for the device: the socket is shut down,
// the open fails at once instead of waiting out the head time, and the
// transport opens nothing afterwards.
TEST_F(SHttpStreamTest, WakeForStopEndsAnOpenWaitingForTheDevice) {
    PrivateStreamScript s;
    s.eStart = PrivateStreamScript::Stall;
    m_sim.SetScript(s);
    SHttpTimings t = FastTimings();
    t.uHeadMs = 60000;
    m_trans->SetTimings(t);
    std::atomic<int32_t> iOpen{1};
    std::thread opener([&] { iOpen.store(Open("/sdk/play/101/001")); });
    const bool bConnected = m_sim.WaitForConnections(1, kWaitMs);
    m_trans->WakeForStop();
    opener.join();
    ASSERT_TRUE(bConnected);
    EXPECT_EQ(-1, iOpen.load());
    EXPECT_TRUE(m_sim.WaitForClientGone(0, kWaitMs));
    EXPECT_EQ(-1, Open("/sdk/play/101/001"));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_ORDER_ERROR), GetSDKLastError());
    EXPECT_EQ(1u, m_sim.ConnectionCount());
}
