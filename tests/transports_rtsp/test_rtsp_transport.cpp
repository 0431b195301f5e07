// The RTSP transport end to end: the transport, the stream transport
// stand-in's RTSP client and the simulator's RTSP server over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/Wait.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/transports/CStreamTrans.h"
#include "play/transports/CTransUnitMgr.h"
#include "runtime/mox.h"
#include "runtime/mox_dsoname.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/common/testpeers.h"
#include "tools/devsim/rtsp_server.h"

using namespace gafren;

namespace {

using devsim::CRtspServer;
using devsim::RtspAuth;
using devsim::RtspRecord;
using devsim::RtspServerOptions;
using devsim::RtspStreamAction;

enum : uint32_t { WAIT_MS = 8000 };

bool WaitUntil(const std::function<bool()>& fnDone, uint32_t uMs = WAIT_MS) { return gftest::WaitUntil(fnDone, uMs); }

// What the owner of a transport sees.
struct CSink {
    // Guards the plain fields, which the callback writes while the test thread reads them. The two
    // atomics at the end are used without it.
    std::mutex lock;
    uint32_t uFrames = 0;
    uint32_t uBad = 0;
    uint32_t uOutOfOrder = 0;
    // The frame number expected next; a sink starts at 0, so a stream has to begin with frame 0 to
    // count as in order.
    uint32_t uNext = 0;
    // Counts by message number 0 to 3; data blocks are counted here too, including bad ones and
    // the end block.
    uint32_t auMsgs[4] = {0, 0, 0, 0};
    // The type argument of the latest message other than data, or -1 while there was none.
    int32_t nLastEndType = -1;
    bool bEndBlock = false;
    // Copy of bEndBlock taken when the closed message arrives, so an end block that comes later
    // cannot make the order look right.
    bool bEndBeforeClosed = false;
    std::atomic<bool> bClosedByOwner{false};
    std::atomic<uint32_t> uAfterClose{0};

    // Sorts each call into one of four results: an end message, the end-of-playback block, a bad
    // frame or a numbered frame. The end block is tested before the frame check, as it would
    // otherwise be counted as bad.
    static int Callback(int msg, int type, const uint8_t* buf, uint32_t len, void* user) {
        CSink* p = static_cast<CSink*>(user);
        // Tested ahead of the lock, so a late call is counted even if it then has to wait for a
        // test holding the lock.
        if (p->bClosedByOwner) ++p->uAfterClose;
        std::lock_guard<std::mutex> guard(p->lock);
        if (msg >= 0 && msg < 4) ++p->auMsgs[msg];
        if (msg != TRANS_MSG_DATA) {
            p->nLastEndType = type;
            if (msg == TRANS_MSG_CLOSED) p->bEndBeforeClosed = p->bEndBlock;
            return 0;
        }
        if (IsPlaybackEndBlock(buf, len)) {
            p->bEndBlock = true;
            return 0;
        }
        synthstream::FrameInfo info;
        if (!synthstream::CheckRtpFrame(buf, len, &info)) {
            ++p->uBad;
            return 0;
        }
        if (info.uNumber != p->uNext) ++p->uOutOfOrder;
        // Expecting the successor of what came makes one gap count once: for 0, 1, 3, 4 only frame
        // 3 is out of order. A repeated frame also counts once, and the frame after it is in order
        // again.
        p->uNext = info.uNumber + 1;
        ++p->uFrames;
        return 0;
    }
    // Takes the lock itself, so it must not be called while the caller holds it: std::mutex is not
    // recursive.
    uint32_t Frames() {
        std::lock_guard<std::mutex> guard(lock);
        return uFrames;
    }
    // The index is not checked here; msg must be 0 to 3. Like Frames, it takes the lock.
    uint32_t Msgs(int msg) {
        std::lock_guard<std::mutex> guard(lock);
        return auMsgs[msg];
    }
};

std::vector<std::string> Methods(const std::vector<RtspRecord>& records) {
    std::vector<std::string> out;
    for (const RtspRecord& r : records)
        out.push_back(r.strMethod);
    return out;
}

class RtspTransport : public ::testing::Test {
protected:
    // The library is loaded once for the whole suite, after MOX_Init. The teardown goes the other
    // way round and unloads only what was loaded.
    static void SetUpTestSuite() {
        MOX_Init();
        s_strLib = gftest::StandinDir() + "/" MOX_DSO_FILE("Pexalink");
        s_bLoaded = CTransUnitMgr::LoadTransUnitLib(s_strLib.c_str());
    }
    static void TearDownTestSuite() {
        if (s_bLoaded) CTransUnitMgr::UnloadTransUnitLib();
        MOX_Fini();
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test opens a transport
        // without the library.
        ASSERT_TRUE(s_bLoaded) << "stream transport stand-in not loadable: " << s_strLib;
        // The drop and stall test leaves this variable set; clearing it here gives each test the
        // default timeout again.
        testenv::UnsetEnv("GAFREN_STANDIN_PEXALINK_TIMEOUT_MS");
    }
    // Replaces the fixture's server. A failed start ends only this helper, not the calling test,
    // though the test is marked as failed.
    void Serve(RtspServerOptions options = RtspServerOptions()) {
        m_pServer.reset(new CRtspServer(options));
        ASSERT_TRUE(m_pServer->Start());
    }
    int32_t Open(CStreamTrans& trans, const std::string& strPath, int32_t nMode, CSink& sink,
                 const char* pszCred = nullptr) {
        // The length goes in as the room of the buffer and comes back as the size of the header,
        // so it is set anew before each open.
        m_uHeaderLen = sizeof(m_abHeader);
        std::memset(m_abHeader, 0, sizeof(m_abHeader));
        return trans.Open(m_pServer->Url(strPath).c_str(), pszCred, m_abHeader, &m_uHeaderLen, nMode, &CSink::Callback,
                          &sink);
    }
    // Closes the transport and checks that its session is gone and that no callback comes after
    // Close has returned. A fatal failure in here returns to the calling test, which goes on.
    void CloseAndCheckSilence(CStreamTrans& trans, CSink& sink) {
        // Read before Close, because the transport reports -1 afterwards and the old number is
        // needed for the lookup.
        const int32_t nSession = trans.GetSessionId();
        ASSERT_EQ(trans.Close(), 0);
        // Set only once Close has returned: callbacks during Close are allowed, later ones count
        // in uAfterClose.
        sink.bClosedByOwner = true;
        EXPECT_EQ(CStreamTrans::FindSession(nSession), nullptr);
        EXPECT_EQ(trans.GetSessionId(), -1);
        // Waiting for the server to see the connection end also gives a late callback time to show
        // up before the count is read.
        ASSERT_TRUE(WaitUntil([&] { return m_pServer->OpenConnections() == 0; }));
        EXPECT_EQ(sink.uAfterClose.load(), 0u);
    }

    static std::string s_strLib;
    static bool s_bLoaded;
    std::unique_ptr<CRtspServer> m_pServer;
    uint8_t m_abHeader[64];
    uint32_t m_uHeaderLen = 0;
};

std::string RtspTransport::s_strLib;
bool RtspTransport::s_bLoaded = false;

TEST_F(RtspTransport, LiveStreamDeliversTheDescribedHeaderAndIntactFramesInEveryMode) {
    Serve();
    // 2012 and -1 lie outside the run 0 to 5; the transport must open with them too and report
    // what NormaliseMode makes of them.
    const int32_t anModes[] = {0, 1, 2, 3, 4, 5, 2012, -1};
    for (int32_t nMode : anModes) {
        SCOPED_TRACE(nMode);
        CStreamTrans trans;
        CSink sink;
        ASSERT_EQ(Open(trans, "/live/ch1", nMode, sink), 0) << GetSDKLastError();
        EXPECT_EQ(trans.GetMode(), CStreamTrans::NormaliseMode(nMode));
        ASSERT_EQ(m_uHeaderLen, QOR_MEDIAINFO_SIZE);
        EXPECT_EQ(0, std::memcmp(m_abHeader, m_pServer->Header().data(), QOR_MEDIAINFO_SIZE));
        EXPECT_NE(CStreamTrans::FindSession(trans.GetSessionId()), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return sink.Frames() >= 40; })) << sink.Frames();
        {
            std::lock_guard<std::mutex> guard(sink.lock);
            EXPECT_EQ(sink.uBad, 0u);
            EXPECT_EQ(sink.uOutOfOrder, 0u);
        }
        CloseAndCheckSilence(trans, sink);
    }
    // Each session opens in order and is torn down; on a slow machine a
    // keep-alive OPTIONS or the next session's requests may come between a
    // PLAY and its TEARDOWN.
    const auto teardowns = [&] {
        size_t n = 0;
        for (const std::string& strMethod : Methods(m_pServer->Records()))
            n += strMethod == "TEARDOWN" ? 1 : 0;
        return n;
    };
    // The server may record a TEARDOWN a little after the client has closed, so the count is
    // waited for: 8 modes, 8 teardowns.
    EXPECT_TRUE(WaitUntil([&] { return teardowns() == std::size(anModes); })) << teardowns();
    const std::vector<RtspRecord> records = m_pServer->Records();
    // Has to be fatal, since the next check takes begin() + 4. Only the first session is compared
    // in order, because nothing else can come before its PLAY.
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(Methods(std::vector<RtspRecord>(records.begin(), records.begin() + 4)),
              (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}));
    EXPECT_EQ(records[1].headers.at("user-agent"), TRANS_PLAYER_NAME);
}

TEST_F(RtspTransport, BasicAndDigestLoginsOpenAndAWrongPasswordFailsWithoutWaitingOut) {
    for (RtspAuth eAuth : {RtspAuth::Basic, RtspAuth::Digest}) {
        SCOPED_TRACE(eAuth == RtspAuth::Basic ? "basic" : "digest");
        RtspServerOptions options;
        options.eAuth = eAuth;
        // Each login kind gets a new server, so the records searched below come from this kind
        // alone.
        Serve(options);
        {
            CStreamTrans trans;
            CSink sink;
            // The transport takes the login as Base64 of "user:password".
            const std::string strCred = testpeers::Base64Of("admin:Secret12");
            ASSERT_EQ(Open(trans, "/live", 2, sink, strCred.c_str()), 0) << GetSDKLastError();
            ASSERT_TRUE(WaitUntil([&] { return sink.Frames() >= 5; }));
            // Commands after the set-up carry the login too.
            EXPECT_EQ(trans.PauseEx(), 0);
            CloseAndCheckSilence(trans, sink);
            // The login takes two DESCRIBE requests: one the server records as not authorized, and
            // a repeat that it accepts. Both must be among the records.
            bool bChallenged = false, bAccepted = false;
            for (const RtspRecord& r : m_pServer->Records()) {
                if (r.strMethod == "DESCRIBE") {
                    (r.bAuthorized ? bAccepted : bChallenged) = true;
                }
                if (r.strMethod == "PAUSE") {
                    EXPECT_TRUE(r.bAuthorized);
                }
            }
            EXPECT_TRUE(bChallenged);
            EXPECT_TRUE(bAccepted);
        }
        {
            CStreamTrans trans;
            CSink sink;
            const std::string strCred = testpeers::Base64Of("admin:wrong");
            // A refused login must end the open early. Staying below the describe wait shows that
            // the failure came from the reply and not from a timeout.
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(Open(trans, "/live", 2, sink, strCred.c_str()), -1);
            EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_NETWORK_RECV_ERROR));
            EXPECT_LT(std::chrono::steady_clock::now() - start,
                      std::chrono::milliseconds(STREAM_TRANS_DESCRIBE_WAIT_MS));
            EXPECT_EQ(trans.GetSessionId(), -1);
            EXPECT_EQ(sink.Msgs(TRANS_MSG_CLOSED), 0u);  // the failed open is reported by its result only
        }
        m_pServer.reset();
    }
}

TEST_F(RtspTransport, RedirectIsFollowedAndAnEndlessChainIsCut) {
    Serve();
    m_pServer->SetRedirect("/old", m_pServer->Url("/live/new"));
    {
        CStreamTrans trans;
        CSink sink;
        ASSERT_EQ(Open(trans, "/old", 2, sink), 0) << GetSDKLastError();
        ASSERT_TRUE(WaitUntil([&] { return sink.Frames() >= 5; }));
        CloseAndCheckSilence(trans, sink);
        std::vector<std::string> uris;
        for (const RtspRecord& r : m_pServer->Records())
            if (r.strMethod == "DESCRIBE") uris.push_back(r.strUri);
        // One DESCRIBE per address, the old one and then the target, each on a connection of its
        // own.
        ASSERT_EQ(uris.size(), 2u);
        EXPECT_EQ(uris[0], m_pServer->Url("/old"));
        EXPECT_EQ(uris[1], m_pServer->Url("/live/new"));
        EXPECT_EQ(m_pServer->Connections(), 2u);
    }
    // The path redirects to itself, so only the transport's own limit can end the chain.
    m_pServer->SetRedirect("/loop", m_pServer->Url("/loop"));
    {
        CStreamTrans trans;
        CSink sink;
        // The server already counts the two connections of the redirect above, so only the
        // difference belongs to this open.
        const size_t nBefore = m_pServer->Connections();
        EXPECT_EQ(Open(trans, "/loop", 2, sink), -1);
        EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_URL_ERROR));
        EXPECT_EQ(trans.GetSessionId(), -1);
        // The first connection plus one for each redirect followed, up to the limit.
        EXPECT_EQ(m_pServer->Connections() - nBefore, STREAM_TRANS_REDIRECT_MAX + 1u);
    }
}

// One transport goes through all the refused calls and must still open normally at the end, so a
// refusal may leave no state behind.
TEST_F(RtspTransport, BadArgumentsFailBeforeAnySession) {
    Serve();
    CStreamTrans trans;
    CSink sink;
    uint8_t abHeader[64];
    uint32_t uLen = sizeof(abHeader);
    struct Case {
        std::string strUrl;
        uint32_t uError;
    };
    const std::string strLive = m_pServer->Url("/live");
    // substr(4) cuts off "rtsp", which leaves a valid address under the wrong scheme. The third
    // address lacks the closing bracket of its IPv6 host.
    const Case cases[] = {
        {"http" + strLive.substr(4), GF_ERROR_URL_ERROR},
        {"rtsp://no-such-host.invalid:554/live", GF_ERROR_URL_ERROR},
        {"rtsp://[::1:554/live", GF_ERROR_URL_ERROR},
        {"rtsp://127.0.0.1", GF_ERROR_URL_ERROR},  // no port or path: no host end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strUrl);
        EXPECT_EQ(trans.Open(c.strUrl.c_str(), nullptr, abHeader, &uLen, 2, &CSink::Callback, &sink), -1);
        EXPECT_EQ(GetSDKLastError(), c.uError);
    }
    EXPECT_EQ(trans.Open(nullptr, nullptr, abHeader, &uLen, 2, &CSink::Callback, &sink), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
    EXPECT_EQ(trans.Open(strLive.c_str(), nullptr, nullptr, &uLen, 2, &CSink::Callback, &sink), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
    // None of the refused calls may have reached the server, although two of them were given its
    // address.
    EXPECT_EQ(m_pServer->Connections(), 0u);
    // Controls and close need a session.
    EXPECT_EQ(trans.Close(), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_ORDER_ERROR));
    EXPECT_EQ(trans.PauseEx(), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_ORDER_ERROR));
    EXPECT_EQ(trans.ChangeRateEx(2.0f, 0), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_ORDER_ERROR));
    // The scheme is compared without case.
    const std::string strUpper = "RTSP" + strLive.substr(4);
    // The length is in and out, so it is restored after the refused calls before an open that has
    // to succeed.
    uLen = sizeof(abHeader);
    ASSERT_EQ(trans.Open(strUpper.c_str(), nullptr, abHeader, &uLen, 2, &CSink::Callback, &sink), 0);
    // A second open on an open transport is refused, and the running session survives it: the
    // close below still succeeds.
    EXPECT_EQ(trans.Open(strUpper.c_str(), nullptr, abHeader, &uLen, 2, &CSink::Callback, &sink), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_ORDER_ERROR));
    CloseAndCheckSilence(trans, sink);
}

TEST_F(RtspTransport, LibraryFailuresOfTheOpenCarryTheMappedNumberAndLeaveNothing) {
    Serve();
    struct Case {
        const char* pszInject;
        uint32_t uError;
    };
    // The injected text names a library call and the error number it fails with. Number 9 of the
    // start call comes out as 56, while 4 comes out as 4.
    const Case cases[] = {
        {"Pexalink_CreateSessionEx:13", GF_ERROR_TRANSSDK_CODE13},
        {"Pexalink_StartEx:9", 56},
        {"Pexalink_StartEx:4", 4},  // numbers outside the map stay as they are
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszInject);
        testenv::SetEnv("GAFREN_STANDIN_FAIL", c.pszInject);
        CStreamTrans trans;
        CSink sink;
        EXPECT_EQ(Open(trans, "/live", 1, sink), -1);
        // Cleared straight after the open, so that the failure stays limited to this one call.
        testenv::UnsetEnv("GAFREN_STANDIN_FAIL");
        EXPECT_EQ(GetSDKLastError(), c.uError);
        EXPECT_EQ(trans.GetSessionId(), -1);
        // The failed open gave no session number to look up, so the low numbers are probed
        // instead.
        for (int32_t n = 0; n < 4; ++n)
            EXPECT_EQ(CStreamTrans::FindSession(n), nullptr);
    }
    // Both injected calls fail before anything connects to the server.
    EXPECT_EQ(m_pServer->Connections(), 0u);
}

TEST_F(RtspTransport, HeaderBufferTooSmallReportsTheNeededLengthAndLeavesNoSession) {
    Serve();
    CStreamTrans trans;
    CSink sink;
    uint8_t abHeader[64];
    // One byte less than the header needs. The refused call writes the full size back into uLen.
    uint32_t uLen = QOR_MEDIAINFO_SIZE - 1;
    const std::string strUrl = m_pServer->Url("/live");
    EXPECT_EQ(trans.Open(strUrl.c_str(), nullptr, abHeader, &uLen, 2, &CSink::Callback, &sink), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
    EXPECT_EQ(uLen, QOR_MEDIAINFO_SIZE);
    EXPECT_EQ(trans.GetSessionId(), -1);
    // The header comes from the server, so this open had connected before it failed; the
    // connection must be closed again.
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->OpenConnections() == 0; }));
    // uLen now holds the size reported by the refused call, and that is just enough for this open.
    ASSERT_EQ(trans.Open(strUrl.c_str(), nullptr, abHeader, &uLen, 2, &CSink::Callback, &sink), 0);
    CloseAndCheckSilence(trans, sink);
}

TEST_F(RtspTransport, DescriptionWithoutAValidHeaderFailsAfterTheWait) {
    RtspServerOptions options;
    // 80 characters, as hex text for 40 bytes, but G is no hex digit, so the last pair cannot be
    // decoded.
    options.strHeaderText = std::string(78, '0') + "G0";
    Serve(options);
    CStreamTrans trans;
    CSink sink;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(trans, "/live", 2, sink), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_NETWORK_RECV_ERROR));
    // The description ended the redirect wait; only the header wait ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(2 * STREAM_TRANS_DESCRIBE_WAIT_MS - 2000));
    EXPECT_EQ(trans.GetSessionId(), -1);
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->OpenConnections() == 0; }));
}

// A stop wakes an open that waits for the header: it fails at once instead
// of waiting out the header wait, and the transport opens nothing afterwards.
TEST_F(RtspTransport, WakeForStopEndsAnOpenWaitingForTheHeader) {
    RtspServerOptions options;
    options.strHeaderText = std::string(78, '0') + "G0";
    Serve(options);
    CStreamTrans trans;
    CSink sink;
    // Starts at 1, which is neither success nor failure, so the -1 checked below can only come
    // from the opener thread.
    std::atomic<int32_t> iOpen{1};
    const auto start = std::chrono::steady_clock::now();
    std::thread opener([&] { iOpen.store(Open(trans, "/live", 2, sink)); });
    // Only kept here and asserted after the join: a fatal return with the thread still joinable
    // would end the whole process.
    const bool bConnected = WaitUntil([&] { return m_pServer->OpenConnections() >= 1; });
    trans.WakeForStop();
    opener.join();
    ASSERT_TRUE(bConnected);
    EXPECT_EQ(iOpen.load(), -1);
    // Half the wait is the bound, so an open that slept through its full header wait would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(STREAM_TRANS_DESCRIBE_WAIT_MS / 2));
    EXPECT_EQ(trans.GetSessionId(), -1);
    // The wake is not used up by the open it ended: a later open on the same transport is refused
    // as out of order.
    EXPECT_EQ(Open(trans, "/live", 2, sink), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_ORDER_ERROR));
    ASSERT_TRUE(WaitUntil([&] { return m_pServer->OpenConnections() == 0; }));
}

TEST_F(RtspTransport, PlaybackControlsReachTheDeviceAndPauseHoldsTheStream) {
    RtspServerOptions options;
    // Enough frames that the recording cannot run out while the controls are tested.
    options.uPlaybackFrames = 100000;
    Serve(options);
    CStreamTrans trans;
    CSink sink;
    ASSERT_EQ(Open(trans, "/playback/ch1", 2, sink), 0);
    // The open has already sent a plain PLAY, yet the transport counts as playing only after
    // PlayEx.
    EXPECT_FALSE(trans.IsPlaying());
    ASSERT_EQ(trans.PlayEx("20261227T100000Z", "20261227T110000Z", 1.0f), 0);
    EXPECT_TRUE(trans.IsPlaying());
    ASSERT_TRUE(WaitUntil([&] { return sink.Frames() >= 5; }));
    ASSERT_EQ(trans.PauseEx(), 0);
    EXPECT_FALSE(trans.IsPlaying());
    // Read after the pause was answered. The sink first catches up with this number, then the
    // server's count must still be the same, so nothing was sent during the pause.
    const uint32_t uSent = m_pServer->FramesSent();
    ASSERT_TRUE(WaitUntil([&] { return sink.Frames() == uSent; })) << sink.Frames() << " of " << uSent;
    EXPECT_EQ(m_pServer->FramesSent(), uSent);
    ASSERT_EQ(trans.ResumeEx(), 0);
    EXPECT_TRUE(trans.IsPlaying());
    ASSERT_TRUE(WaitUntil([&] { return sink.Frames() > uSent + 5; }));
    ASSERT_EQ(trans.RandomPlayEx("20261227T103000Z", "20261227T110000Z"), 0);
    ASSERT_EQ(trans.ChangeRateEx(2.0f, 0), 0);  // playing: pause first
    ASSERT_EQ(trans.ChangeRateEx(4.0f, 1), 0);  // flag set: no pause
    EXPECT_TRUE(trans.IsPlaying());
    std::vector<std::string> seen;
    // Turns each request into one line with its method and, where present, its range and scale, so
    // that a wrong order and a wrong value both show in one comparison.
    for (const RtspRecord& r : m_pServer->Records()) {
        std::string line = r.strMethod;
        if (r.headers.count("range")) line += " range=" + r.headers.at("range");
        if (r.headers.count("scale")) line += " scale=" + r.headers.at("scale");
        seen.push_back(line);
    }
    // The first PLAY belongs to the open. The bare PLAY after the first PAUSE is the resume, and
    // the new range goes out without a pause. Rate 2.0 with flag 0 gives PAUSE and PLAY, rate 4.0
    // with flag 1 gives PLAY alone.
    const std::vector<std::string> expect = {
        "OPTIONS",
        "DESCRIBE",
        "SETUP",
        "PLAY",
        "PLAY range=clock=20261227T100000Z-20261227T110000Z scale=1.000",
        "PAUSE",
        "PLAY",
        "PLAY range=clock=20261227T103000Z-20261227T110000Z",
        "PAUSE",
        "PLAY scale=2.000",
        "PLAY scale=4.000",
    };
    EXPECT_EQ(seen, expect);
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        EXPECT_EQ(sink.uBad, 0u);
        // Frame numbers run on through pause, new range and rate changes, so a frame lost at any
        // of these steps would show here.
        EXPECT_EQ(sink.uOutOfOrder, 0u);
    }
    CloseAndCheckSilence(trans, sink);
}

TEST_F(RtspTransport, EndOfPlaybackBlockArrivesBeforeTheClosedMessage) {
    // 0 frames: the stream ends right behind its description, and still opens.
    for (uint32_t uFrames : {20u, 0u}) {
        SCOPED_TRACE(uFrames);
        RtspServerOptions options;
        options.uPlaybackFrames = uFrames;
        Serve(options);
        CStreamTrans trans;
        CSink sink;
        ASSERT_EQ(Open(trans, "/playback/ch1", 2, sink), 0) << GetSDKLastError();
        // Exactly one closed message is expected, even if the stream had no frames.
        ASSERT_TRUE(WaitUntil([&] { return sink.Msgs(TRANS_MSG_CLOSED) == 1; }));
        {
            std::lock_guard<std::mutex> guard(sink.lock);
            EXPECT_EQ(sink.uFrames, uFrames);
            EXPECT_TRUE(sink.bEndBlock);
            EXPECT_TRUE(sink.bEndBeforeClosed);
            EXPECT_EQ(sink.nLastEndType, TRANS_DATA_HEADER);
            EXPECT_EQ(sink.uBad, 0u);
        }
        // The end of the stream does not close the session: the owner still has to call Close, and
        // it succeeds.
        EXPECT_EQ(trans.Close(), 0);
        m_pServer.reset();
    }
}

TEST_F(RtspTransport, DropStallAndGarbageReachTheOwnerAsMessages) {
    // Shortens the library's timeout before any open, so that the stalled stream is reported well
    // within the 8 seconds of WaitUntil.
    testenv::SetEnv("GAFREN_STANDIN_PEXALINK_TIMEOUT_MS", "300");
    struct Case {
        RtspStreamAction eAction;
        int32_t nMsg;
        const char* pszName;
    };
    const Case cases[] = {
        {RtspStreamAction::Drop, TRANS_MSG_CLOSED, "drop"},
        {RtspStreamAction::Stall, TRANS_MSG_TIMEOUT, "stall"},
        {RtspStreamAction::Garbage, TRANS_MSG_CLOSED, "garbage"},
    };
    for (int32_t nMode : {2, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.pszName) + " mode " + std::to_string(nMode));
            Serve();
            // The action starts after 10 frames, and those 10 must all arrive intact before the
            // message. Garbage must end the stream without counting as a bad frame at the owner.
            m_pServer->SetAction(c.eAction, 10);
            CStreamTrans trans;
            CSink sink;
            ASSERT_EQ(Open(trans, "/live", nMode, sink), 0);
            ASSERT_TRUE(WaitUntil([&] { return sink.Msgs(c.nMsg) >= 1; }));
            std::lock_guard<std::mutex> guard(sink.lock);
            EXPECT_EQ(sink.uFrames, 10u);
            EXPECT_EQ(sink.uBad, 0u);
            EXPECT_EQ(sink.nLastEndType, TRANS_DATA_HEADER);
            EXPECT_EQ(trans.Close(), 0);
            m_pServer.reset();
        }
    }
}

TEST_F(RtspTransport, SsrcFilterOfModeThreeDropsForeignPackets) {
    Serve();
    m_pServer->SetForeignSsrc(0x99999999u);
    // Mode 2 is the counter-check: it shows that foreign packets are really sent, so the zero in
    // mode 3 comes from the filter.
    for (int32_t nMode : {3, 2}) {
        SCOPED_TRACE(nMode);
        CStreamTrans trans;
        CSink sink;
        ASSERT_EQ(Open(trans, "/live", nMode, sink), 0);
        ASSERT_TRUE(WaitUntil([&] { return sink.Frames() >= 30; }));
        {
            std::lock_guard<std::mutex> guard(sink.lock);
            if (nMode == 3)
                EXPECT_EQ(sink.uOutOfOrder, 0u);  // only the announced source passes
            else
                EXPECT_GT(sink.uOutOfOrder, 0u);  // without the filter the foreign copies show
        }
        CloseAndCheckSilence(trans, sink);
    }
}

TEST_F(RtspTransport, SecondSsrcReportAddsAValueAndAThirdReplacesIt) {
    Serve();
    m_pServer->SetForeignSsrc(0x99999999u);
    CStreamTrans trans;
    CSink sink;
    ASSERT_EQ(Open(trans, "/live", 3, sink), 0);
    // Takes the sink's lock for a single read, so the waits below can poll it while frames keep
    // arriving.
    auto OutOfOrder = [&] {
        std::lock_guard<std::mutex> guard(sink.lock);
        return sink.uOutOfOrder;
    };
    ASSERT_TRUE(WaitUntil([&] { return sink.Frames() >= 10; }));
    EXPECT_EQ(OutOfOrder(), 0u);
    char szForeign[] = "99999999";
    // Calls the library's message entry directly, as if a second source had been announced. The
    // value is the foreign SSRC in hex text without a prefix.
    CStreamTrans::OnLibraryMessage(trans.GetSessionId(), TRANS_OPT_SSRC, szForeign, 0, nullptr, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return OutOfOrder() >= 5; }));  // the foreign copies pass now
    char szOther[] = "12345678";
    // The third value takes the place of the second and not of the first: the foreign copies stop
    // while the stream's own frames go on.
    CStreamTrans::OnLibraryMessage(trans.GetSessionId(), TRANS_OPT_SSRC, szOther, 0, nullptr, nullptr);
    const uint32_t uAfter = OutOfOrder();
    const uint32_t uFrames = sink.Frames();
    // 30 more frames give the foreign copies ample chance to appear, so a count that hardly moves
    // means they are dropped.
    ASSERT_TRUE(WaitUntil([&] { return sink.Frames() >= uFrames + 30; }));
    EXPECT_LE(OutOfOrder(), uAfter + 2);  // at most the packets in flight at the switch
    CloseAndCheckSilence(trans, sink);
}

TEST_F(RtspTransport, ReopenWithASystemFormatFourHeaderSetsTheBufferRooms) {
    const std::string strLog = ::testing::TempDir() + "/rtsp_standin_calls.log";
    // The log may be left from an earlier run, and its lines would be counted as well.
    std::remove(strLog.c_str());
    testenv::SetEnv("GAFREN_STANDIN_LOG", strLog.c_str());
    RtspServerOptions options;
    options.header = synthstream::MakeMediaHeader(4);
    Serve(options);
    // Reads the whole log anew on each call and counts the lines with this library call; a log
    // that does not exist yet gives 0.
    auto Count = [&]() {
        std::ifstream in(strLog);
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            n += line.find("Pexalink_SetParams(") != std::string::npos;
        return n;
    };
    CStreamTrans trans;
    CSink sink;
    ASSERT_EQ(Open(trans, "/live", 2, sink), 0);
    EXPECT_EQ(Count(), 0);  // the first open has no header yet
    ASSERT_EQ(trans.Close(), 0);
    // The same transport object is opened again, so it can use the header learned by the first
    // open.
    ASSERT_EQ(Open(trans, "/live", 3, sink), 0);
    EXPECT_EQ(Count(), 1);
    ASSERT_EQ(trans.Close(), 0);
    ASSERT_EQ(Open(trans, "/live", 4, sink), 0);
    EXPECT_EQ(Count(), 1);  // other modes never get it
    ASSERT_EQ(trans.Close(), 0);
    testenv::UnsetEnv("GAFREN_STANDIN_LOG");
}

}  // namespace
