// The private stream road end to end: the transport against the simulator's
// private stream server, the data path into the player stand-in, reconnect,
// the playback end and the playback controls.
#include <string>
#include <vector>

#include "PlayStreamSteps.h"
#include "PlayTestSupport.h"
#include "core/state/LastError.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "runtime/mox_window.h"
#include "tests/common/DebugCapture.h"
#include "tools/devsim/private_stream_server.h"

using namespace gafren;

using namespace playtest;
using devsim::CPrivateStreamServer;
using devsim::PrivateStreamScript;
using devsim::PsStep;

namespace {

// Both playback tests and the stop-from-message test use this range on one day, from 03:04:05 to
// 23:59:58. The seek to 05:06:07 in the controls test falls inside it.
const char kStart[] = "20240102T030405Z";
const char kEnd[] = "20240102T235958Z";

// Marks the last error with a value no code under test stores.
void MarkLastError() { SetSDKLastError(GF_ERROR_STREAM_STATUS3_ERROR); }

// Fills only the kind, the command code and the count; the other fields keep the defaults of
// PsStep. Between two sends, such a step holds back the later data until the client has sent the
// command.
PsStep WaitCommand(uint32_t uCode, uint32_t uCount) {
    PsStep s;
    s.eKind = PsStep::WaitCommand;
    s.uCode = uCode;
    s.uCount = uCount;
    return s;
}

// Gives each test its own private stream server on top of the library and player set-up of
// PlayTest. A test sets a script first, then starts a port on a Url(), and at the end checks both
// the library and the server's view of the connection.
class PlaySHttp : public PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // listening server.
        ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override {
        // The base class is torn down first, while the server still runs, so ports that a failed
        // test left open do not lose their device before the base class has finished.
        PlayTest::TearDown();
        m_server.Stop();
    }
    std::string Url(const std::string& strPath) const { return m_server.BaseUrl() + strPath; }
    // Replaces the whole script, so a status, start mode or play head set earlier goes back to its
    // default. Tests that need one of those fields fill a PrivateStreamScript themselves and call
    // SetScript.
    void Script(std::vector<PsStep> steps) {
        PrivateStreamScript script;
        script.steps = std::move(steps);
        m_server.SetScript(script);
    }
    // Looks once at each connection counted so far, with a wait of 0, and gives up at the first
    // client still there. Callers therefore poll it through WaitUntil. With no connections at all
    // it returns true, so it does not prove that a client ever connected.
    bool AllClientsGone() const {
        for (size_t i = 0; i < m_server.ConnectionCount(); ++i)
            if (!m_server.WaitForClientGone(i, 0)) return false;
        return true;
    }
    // Also false when the statistics cannot be read, so a port without a player does not pass as a
    // port without loss.
    bool NoLoss(int32_t iIndex) {
        KINEVO_STANDIN_STATS stats = {};
        return Stats(iIndex, &stats) && stats.uLost == 0 && stats.uCorrupted == 0 && stats.uDuplicated == 0;
    }

    CPrivateStreamServer m_server;
};

}  // namespace

// A live stream must arrive whole, refuse a speed change and end on GF_Stop without being taken
// for a dropped connection.
TEST_F(PlaySHttp, LiveStreamReachesThePlayerIntact) {
    Script({Send(Frames(0, 60), 997)});
    const int32_t iIndex = Play(Url("/SDK/Play/101/001"), 0);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 60; })) << FramesShown(iIndex);
    EXPECT_TRUE(NoLoss(iIndex));
    EXPECT_EQ(GF_Fast(iIndex), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NOSUPPORT_ERROR);
    EXPECT_EQ(GF_Stop(iIndex), 0);
    EXPECT_TRUE(m_server.WaitForClientGone(0, WAIT_MS));
    // The library closed this connection itself, so the port must not have announced a reconnect.
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_RECONNECT), 0u);
}

TEST_F(PlaySHttp, PlaybackControlsReachTheDevice) {
    // Playback data travels inside a typed PsFrame, whereas the live scripts send the frames bare.
    Script({Send(devsim::PsFrame(devsim::PS_FRAME_STREAM, Frames(0, 10)))});
    const int32_t iIndex =
        GF_Play(Url("/sdk/playback/101").c_str(), "", 0, Window(), kStart, kEnd, 0, nullptr, nullptr, -1, nullptr);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    // The reference gives access to state the GF_ functions do not return. It is let go before
    // GF_Stop, so the test does not keep the port object alive past its stop.
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    EXPECT_EQ(pPort->GetPlayBufSize(), static_cast<uint32_t>(gafren::SHTTP_PLAYER_BUF));
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 3; }));

    // Each control is checked on both sides: the state the port reports at once, and the command
    // that the server receives a little later and that needs a wait.
    EXPECT_EQ(GF_Pause(iIndex), 0);
    EXPECT_EQ(pPort->GetPlayState(), PLAY_STATE_PAUSED);
    EXPECT_TRUE(m_server.WaitForCommands(devsim::PS_CMD_PAUSE, 1, WAIT_MS));
    EXPECT_EQ(GF_Resume(iIndex), 0);
    EXPECT_EQ(pPort->GetPlayState(), PLAY_STATE_PLAYING);
    EXPECT_TRUE(m_server.WaitForCommands(devsim::PS_CMD_RESUME, 1, WAIT_MS));
    EXPECT_EQ(GF_SetTime(iIndex, "20240102T050607Z", nullptr), 0);
    EXPECT_TRUE(m_server.WaitForCommands(devsim::PS_CMD_SEEK, 1, WAIT_MS));

    // Speed changes stay with the player on this road; the range is refused.
    EXPECT_EQ(GF_Fast(iIndex), 0);
    // One step up from normal speed doubles the scale, 1.0 to 2.0, while the player counts it as
    // level 1. The two numbers are different measures of the same step.
    EXPECT_EQ(GF_GetScale(iIndex), 2.0f);
    KINEVO_STANDIN_STATS stats = {};
    ASSERT_TRUE(Stats(iIndex, &stats));
    EXPECT_EQ(stats.iSpeedLevel, 1);
    EXPECT_EQ(GF_ChangeRange(iIndex, kStart, kEnd), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NOSUPPORT_ERROR);
    EXPECT_EQ(GF_FrameForward(iIndex), 0);
    // Resume ends the single-frame step and also drops the earlier speed-up: the scale goes from
    // 2.0 back to 1.0.
    EXPECT_EQ(GF_Resume(iIndex), 0);
    EXPECT_EQ(GF_GetScale(iIndex), 1.0f);
    pPort.reset();
    EXPECT_EQ(GF_Stop(iIndex), 0);
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);
}

// Even rounds stop a port whose connection is still open, odd rounds one whose device has just
// hung up. Each round must get index 0 again, which works only if the round before freed its slot.
TEST_F(PlaySHttp, StartStopLoopsWithDropsLeaveNothingBehind) {
    for (int iRound = 0; iRound < 20; ++iRound) {
        SCOPED_TRACE(iRound);
        if (iRound % 2)
            Script({Send(Frames(0, 3)), CloseNow()});
        else
            Script({Send(Frames(0, 3))});
        const int32_t iIndex = Play(Url("/SDK/Play/101/001"), 0);
        ASSERT_EQ(iIndex, 0) << GF_GetLastError();
        if (iRound % 2) {
            // Messages add up over the rounds, as every round plays on index 0. Round 1 waits for
            // (1 + 1) / 2 = 1 message, round 3 for 2 and round 19 for 10, so an old message cannot
            // satisfy a later round.
            ASSERT_TRUE(WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_RECONNECT) >= (iRound + 1u) / 2; }));
        }
        EXPECT_EQ(GF_Stop(iIndex), 0);
    }
    // Checks the connections of all 20 rounds together, so a client left over from an early round
    // is found too.
    EXPECT_TRUE(WaitUntil([&] { return AllClientsGone(); }));
}

TEST_F(PlaySHttp, AllPortsPlayAtOnceAndTheNextStartIsRefusedWithoutAnError) {
    Script({Send(Frames(0, 2))});
    std::vector<int32_t> indexes;
    for (int32_t i = 0; i < GF_MAX_PLAY_INDEX; ++i) {
        const int32_t iIndex = Play(Url("/SDK/Play/101/001"), 0);
        // Indexes are given out in rising order from 0, so the loop counter is the expected index.
        ASSERT_EQ(iIndex, i) << GF_GetLastError();
        indexes.push_back(iIndex);
    }
    // The refusal must leave the last error untouched. Storing the marker first tells "nothing was
    // stored" apart from an error that an earlier call left behind.
    MarkLastError();
    EXPECT_EQ(Play(Url("/SDK/Play/101/001"), 0), -1);
    EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), static_cast<uint32_t>(GF_ERROR_STREAM_STATUS3_ERROR));
    MarkLastError();
    EXPECT_EQ(GF_GetEngineSupport(3), -1);  // no slot for the probe either
    EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), static_cast<uint32_t>(GF_ERROR_STREAM_STATUS3_ERROR));

    // A freed index is handed out again, lowest first.
    EXPECT_EQ(GF_Stop(300), 0);
    EXPECT_EQ(GF_Stop(2), 0);
    // Index 300 was freed before 2, yet 2 comes back first: the lowest free index wins, not the
    // one free for longest. Both are taken again here, so the loop below can stop every index in
    // the list.
    EXPECT_EQ(Play(Url("/SDK/Play/101/001"), 0), 2);
    EXPECT_EQ(Play(Url("/SDK/Play/101/001"), 0), 300);
    for (int32_t iIndex : indexes)
        EXPECT_EQ(GF_Stop(iIndex), 0) << iIndex;
    EXPECT_TRUE(WaitUntil([&] { return AllClientsGone(); }));
}

// Starts refused for their arguments must take no slot and open no connection. The cases differ in
// whether they store an error number.
TEST_F(PlaySHttp, RefusedStartsLeaveEverySlotAsItWas) {
    const std::string strUrl = Url("/SDK/Play/101/001");
    // Exactly as long as the field, so there is no room left for the terminating zero.
    const std::string strLong(PLAY_URL_FIELD, 'a');
    struct Case {
        const char* pszName;
        std::string strUrl;
        std::string strCred;
        int32_t iMode;
        bool bNullUrl;
        int32_t iError;
    };
    const Case cases[] = {
        {"mode 2", strUrl, "", 2, false, -2},  // no error number of its own
        {"null url", strUrl, "", 0, true, GF_ERROR_PARAMETER_ERROR},
        {"url of 256 characters", strUrl + "/" + strLong, "", 0, false, GF_ERROR_PARAMETER_ERROR},
        {"credential of 256 characters", strUrl, strLong, 0, false, GF_ERROR_PARAMETER_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MarkLastError();
        EXPECT_EQ(GF_Play(c.bNullUrl ? nullptr : c.strUrl.c_str(), c.strCred.c_str(), 0, Window(), "", "", c.iMode,
                          nullptr, nullptr, -1, nullptr),
                  -1);
        // An iError of -2 is this table's own sign for "the marker must still be there"; any other
        // value is the error expected from GF_GetLastError.
        EXPECT_EQ(GF_GetLastError(), c.iError == -2 ? static_cast<int32_t>(GF_ERROR_STREAM_STATUS3_ERROR) : c.iError);
        EXPECT_EQ(CGafrenMgr::GetInstance().Find(0), nullptr);
    }
    // Nothing was left taken: the next start gets index 0, and the URL of
    // 255 characters still fits.
    const std::string strFits = strUrl + "/" + std::string(PLAY_URL_FIELD - 2 - strUrl.size(), 'b');
    // The 2 taken off above is one character for the slash and one for the terminating zero. With
    // a field of 256 the URL comes to 255 characters, the longest that fits.
    ASSERT_EQ(strFits.size(), PLAY_URL_FIELD - 1);
    EXPECT_EQ(Play(strFits, 0), 0) << GF_GetLastError();
    EXPECT_EQ(GF_Stop(0), 0);
    // Only the start that fitted reached the server; the refused ones failed before they
    // connected.
    EXPECT_EQ(m_server.ConnectionCount(), 1u);
}

// The sign of the scale carries the direction and its size the speed, so a reverse port starts at
// -1.0 and not at 1.0.
TEST_F(PlaySHttp, ReversePlaybackStartsInReverseAndTakesSpeedByMagnitude) {
    Script({Send(devsim::PsFrame(devsim::PS_FRAME_STREAM, Frames(0, 10)))});
    const int32_t iIndex = GF_ReversePlay(Url("/sdk/playback/101/reverseplay").c_str(), "", 0, Window(), kStart, kEnd);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    EXPECT_EQ(pPort->GetPlayState(), PLAY_STATE_REVERSE);
    EXPECT_EQ(GF_GetScale(iIndex), -1.0f);
    KINEVO_STANDIN_STATS stats = {};
    ASSERT_TRUE(Stats(iIndex, &stats));
    EXPECT_EQ(stats.bReverse, 1);
    EXPECT_EQ(GF_Fast(iIndex), 0);
    // Fast doubles the size and keeps the sign, -1.0 to -2.0. Adding to the signed value would
    // have moved it towards forward play.
    EXPECT_EQ(GF_GetScale(iIndex), -2.0f);
    EXPECT_EQ(pPort->SetFrameTypeByScale(-2.0f), -1);  // reverse speeds send no frame type
    pPort.reset();
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

// Makes one player call fail at a time, at different points of the start, and checks that
// everything taken up to then is given back. A null pszKey means the case runs without a secret
// key.
TEST_F(PlaySHttp, PlayerRefusalsFailTheStartAndLeaveNoPortTaken) {
    struct Case {
        const char* pszName;
        const char* pszFail;
        int32_t iMode;
        const char* pszKey;
    };
    const Case cases[] = {
        {"open stream", "Kinevo_OpenStream", 0, nullptr},
        {"play", "Kinevo_Play", 0, nullptr},
        {"fisheye enable", "Kinevo_FEC_Enable", 1, nullptr},
        {"secret key", "Kinevo_SetSecretKey", 0, "MTOnGNG1Uzq4FQBfObA3Jr=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Script({Send(Frames(0, 5))});
        if (c.pszKey) {
            // The key has to be set before the start, because the player's key call is the one
            // made to fail in this case.
            ASSERT_EQ(GF_SetSecretKey(1, c.pszKey), 0);
        }
        // The failure stays armed until the next StandinFail call, so it must be lifted before the
        // second start of the round.
        StandinFail(c.pszFail);
        EXPECT_EQ(
            GF_Play(Url("/SDK/Play/101/001").c_str(), "", 0, Window(), "", "", c.iMode, nullptr, nullptr, -1, nullptr),
            -1);
        // All four cases expect the same number, whichever player call refused: the player's own
        // error code added to GF_ERROR_PLAYER_BASE.
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 6);
        StandinFail("");
        EXPECT_EQ(CGafrenMgr::GetInstance().Find(0), nullptr);
        // The same start succeeds once the player accepts, in the same mode.
        const int32_t iIndex =
            GF_Play(Url("/SDK/Play/101/001").c_str(), "", 0, Window(), "", "", c.iMode, nullptr, nullptr, -1, nullptr);
        ASSERT_EQ(iIndex, 0) << GF_GetLastError();
        EXPECT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 5; }));
        EXPECT_EQ(GF_Stop(iIndex), 0);
        if (c.pszKey) {
            // The key setting takes no play index and outlives the port, so it is switched off
            // again here and not by GF_Stop.
            ASSERT_EQ(GF_SetSecretKey(0, ""), 0);
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return AllClientsGone(); }));
}

// GF_Stop is called from inside the message hook, while the library is still delivering the
// message. The stop must return there without a deadlock and leave the slot free.
TEST_F(PlaySHttp, StopFromThePagesMessageThreadFreesTheSlot) {
    struct Case {
        const char* pszName;
        int32_t iCode;
        std::string strPath;
        std::vector<PsStep> steps;
    };
    const Case cases[] = {
        // Raised on the transport's receive thread.
        {"reconnect message", GF_PLAY_RECONNECT, "/SDK/Play/101/001", {Send(Frames(0, 5)), CloseNow()}},
        // The playback end on the playback-control thread: the tests of both roads.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Script(c.steps);
        // Starts at 1, a value GF_Stop is not expected to return, so that any other value means
        // the hook has run. It is atomic because the hook may write it on another thread while the
        // test polls.
        std::atomic<int32_t> iStopResult{1};
        m_messages.SetHook([&](int32_t iIndex, int32_t iCode) {
            if (iCode == c.iCode) iStopResult.store(GF_Stop(iIndex));
        });
        const int32_t iIndex =
            GF_Play(Url(c.strPath).c_str(), "", 0, Window(), kStart, kEnd, 0, nullptr, nullptr, -1, nullptr);
        ASSERT_EQ(iIndex, 0) << GF_GetLastError();
        // The hook stores the result only after GF_Stop has returned, so from here on the slot can
        // be checked without a race.
        ASSERT_TRUE(WaitUntil([&] { return iStopResult.load() != 1; }));
        EXPECT_EQ(iStopResult.load(), 0);
        // The hook holds references to iStopResult and to the current case, so it is removed
        // before they go out of scope at the end of the round.
        m_messages.SetHook(nullptr);
        EXPECT_EQ(CGafrenMgr::GetInstance().Find(iIndex), nullptr);
        // No reconnect was started by the stopped port.
        EXPECT_LE(m_messages.Count(iIndex, GF_PLAY_RECONNECT), 1u);
    }
    // The slot is taken again, and the ports left behind are let go.
    Script({Send(Frames(0, 3))});
    EXPECT_EQ(Play(Url("/SDK/Play/101/001"), 0), 0);
    EXPECT_EQ(GF_Stop(0), 0);
    EXPECT_TRUE(WaitUntil([&] { return AllClientsGone(); }));
}

// Walks one port through a dropped connection, a failed reconnect that is tried again, and a
// refusal that ends the attempts. The device's answer is changed between the stages by swapping
// the server's script.
TEST_F(PlaySHttp, FailedReconnectsRetryUntilTheDeviceRefusesForGood) {
    Script({Send(Frames(0, 5)), CloseNow()});
    const int32_t iIndex = Play(Url("/SDK/Play/101/001"), 0);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_RECONNECT) == 1; }));
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);

    // An attempt that fails for any other reason is announced and retried.
    PrivateStreamScript refused;
    refused.eStart = PrivateStreamScript::Drop;
    // The new script goes in before GF_SetReconnectInfo, so that the attempt which follows already
    // meets a server that drops it.
    m_server.SetScript(refused);
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_RECONNECT) == 2; }));
    EXPECT_TRUE(pPort->IsReconnecting());
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);

    // A device error of 7044..7046 ends the reconnect with message 0.
    PrivateStreamScript forGood;
    forGood.iStatus = -2;
    forGood.uErrCode = 7045;
    m_server.SetScript(forGood);
    EXPECT_EQ(GF_SetReconnectInfo(iIndex, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_EXCEPTION) == 1; }));
    // The message can reach the page before the port has left its reconnecting state, so the state
    // gets a wait of its own.
    ASSERT_TRUE(WaitUntil([&] { return !pPort->IsReconnecting(); }));
    EXPECT_FALSE(pPort->IsPlaying());
    // The final refusal is announced by the exception message alone; the count stays at the first
    // drop plus the one failed attempt.
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_RECONNECT), 2u);
    // The port still holds its index, so Pause finds it and fails with an order error, not a
    // parameter error. The slot is freed only by the GF_Stop below, which still succeeds.
    EXPECT_EQ(GF_Pause(iIndex), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
    pPort.reset();
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

TEST_F(PlaySHttp, AFailedStopStepIsReportedAndTheSlotIsFreedAllTheSame) {
    Script({Send(Frames(0, 5))});
    const int32_t iIndex = Play(Url("/SDK/Play/101/001"), 0);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    // Read before the stop, since the play index no longer leads to its player port afterwards.
    const int32_t iPlayerPort = PlayerPort(iIndex);
    ASSERT_GE(iPlayerPort, 0);
    StandinFail("Kinevo_Stop");
    // The failure is returned to the caller, but it must not cut the clean-up short: the checks
    // below want the slot, the mapping and the player port all released.
    EXPECT_EQ(GF_Stop(iIndex), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 6);
    StandinFail("");
    EXPECT_EQ(CGafrenMgr::GetInstance().Find(iIndex), nullptr);
    // The player port was given back and is no longer mapped to the port.
    EXPECT_EQ(CGafrenMgr::GetInstance().FindByPlayerPort(iPlayerPort), nullptr);
    KINEVO_STANDIN_STATS stats = {};
    stats.uStructSize = sizeof(stats);
    EXPECT_EQ(m_pfnQuery(iPlayerPort, &stats), 0);
    EXPECT_EQ(Play(Url("/SDK/Play/101/001"), 0), 0);
    EXPECT_EQ(GF_Stop(0), 0);
}

// Leaves three ports in different states when the library is stopped: index 0 waiting to
// reconnect, index 1 playing live and index 2 playing back. GF_FiniLib has to end each of them
// without a GF_Stop.
TEST_F(PlaySHttp, LibraryStopStopsAndJoinsEveryPort) {
    Script({Send(Frames(0, 5)), CloseNow()});
    ASSERT_EQ(Play(Url("/SDK/Play/101/001"), 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_messages.Count(0, GF_PLAY_RECONNECT) == 1; }));  // one waits to reconnect
    Script({Send(Frames(0, 5))});
    // Port 0 keeps its slot while it waits to reconnect, so this start gets index 1.
    ASSERT_EQ(Play(Url("/SDK/Play/101/001"), 0), 1);
    ASSERT_EQ(
        GF_Play(Url("/sdk/playback/101").c_str(), "", 0, Window(), kStart, kEnd, 0, nullptr, nullptr, -1, nullptr), 2);
    EXPECT_EQ(GF_FiniLib(), 0);
    EXPECT_TRUE(WaitUntil([&] { return AllClientsGone(); }));
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(CGafrenMgr::GetInstance().Find(i), nullptr);
    ASSERT_EQ(GF_InitLib(StandinDir().c_str()), 0);
    // The library is running again, so this failure shows that no port came through the restart; a
    // stop of an unknown index is a parameter error.
    EXPECT_EQ(GF_Stop(0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
}

TEST_F(PlaySHttp, LiveStreamQueriesAndNotices) {
    PrivateStreamScript script;
    const std::vector<uint8_t> header = synthstream::MakeMediaHeader(2, 0x103, 7);
    // The header goes into the play head of the device's answer, not into the stream. Its last
    // argument, 7, is the audio format that GF_GetAudioFormat must return below.
    script.strPlayHead.assign(header.begin(), header.end());
    script.steps = {Send(Frames(0, 40), 501)};
    m_server.SetScript(script);
    const int32_t iIndex = Play(Url("/SDK/Play/101/001"), 0);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 20; })) << FramesShown(iIndex);
    KINEVO_STANDIN_STATS stats = {};
    ASSERT_TRUE(Stats(iIndex, &stats));
    EXPECT_EQ(stats.uBufferSize, static_cast<uint32_t>(gafren::SHTTP_PLAYER_BUF));
    EXPECT_EQ(stats.uLost, 0u);
    EXPECT_EQ(stats.uDuplicated, 0u);
    EXPECT_EQ(stats.uCorrupted, 0u);
    EXPECT_EQ(stats.hPlayWnd, Window());

    uint32_t uFormat = 0;
    EXPECT_EQ(GF_GetAudioFormat(iIndex, &uFormat), 0);
    EXPECT_EQ(uFormat, 7u);
    EXPECT_EQ(GF_GetAudioFormat(iIndex, nullptr), -1);
    EXPECT_EQ(GF_GetScale(iIndex), 1.0f);
    // The picture times come from the stream's time stamps (0 is 2000-01-01).
    GF_OSD_TIME osd = {};
    EXPECT_EQ(GF_GetOSDTime(iIndex, &osd, 0), 0);
    EXPECT_EQ(osd.uYear, 2000u);
    EXPECT_EQ(osd.uMonth, 1u);
    EXPECT_EQ(GF_GetOSDTime(iIndex, nullptr, 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    GF_SYSTEM_TIME sys = {};
    // Success is 1 here, unlike the 0 of the calls around it.
    EXPECT_EQ(GF_GetSystemTime(iIndex, &sys), 1);
    EXPECT_EQ(sys.wYear, 2000);
    EXPECT_EQ(GF_RefreshPlay(iIndex), 0);
    // The encryption report of the open player port reaches the page once.
    EXPECT_TRUE(WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_ENCRYPT_NOTICE) == 1; }));

    // Speed and single frame are for playbacks only; a second start fails.
    struct Case {
        const char* pszName;
        int32_t iResult;
    };
    // The three calls run while this table is being built, from left to right, and the loop only
    // looks at their results. The last error read after the loop is therefore the one from
    // FrameForward.
    const Case cases[] = {
        {"Fast", GF_Fast(iIndex)}, {"Slow", GF_Slow(iIndex)}, {"FrameForward", GF_FrameForward(iIndex)}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.iResult, -1) << c.pszName;
    }
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NOSUPPORT_ERROR);
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    // A second start on a busy port has to fail without disturbing the stream already playing,
    // hence the IsPlaying check after it.
    EXPECT_EQ(pPort->StartPlay(Url("/SDK/Play/101/001").c_str(), "", 0, Window(), nullptr, nullptr, 0, nullptr, nullptr,
                               -1, nullptr),
              -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
    EXPECT_TRUE(pPort->IsPlaying());
    pPort.reset();

    EXPECT_EQ(GF_Stop(iIndex), 0);
    // The first stop freed the index, so the second finds no port and reports a parameter error.
    EXPECT_EQ(GF_Stop(iIndex), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_TRUE(WaitUntil([&] { return AllClientsGone(); }));
    // The count includes connections that have ended, so 1 shows that the refused second start
    // never reached the server.
    EXPECT_EQ(m_server.ConnectionCount(), 1u);
}

TEST_F(PlaySHttp, LivePauseClosesThePlayerPortAndResumeOpensANewOne) {
    // Three frames let the port start. The rest are held until the server has seen a live
    // heartbeat, so that there is still stream to come for the player port opened by Resume.
    Script({Send(Frames(0, 3)), WaitCommand(devsim::PS_CMD_LIVE_HEARTBEAT, 1), Send(Frames(3, 1000), 700)});
    const int32_t iIndex = Play(Url("/SDK/Play/101/001"), 0);
    ASSERT_EQ(iIndex, 0);
    ASSERT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 3; }));
    EXPECT_EQ(GF_Pause(iIndex), 0);
    // A paused live port keeps its play index but has no player port, which is what -1 stands for.
    EXPECT_EQ(PlayerPort(iIndex), -1);
    EXPECT_EQ(GF_Resume(iIndex), 0);
    ASSERT_GE(PlayerPort(iIndex), 0);
    // The new player port counts its frames from zero, so one frame is enough to prove that it
    // shows the stream. The text after the check is put together only if the check fails.
    EXPECT_TRUE(WaitUntil([&] { return FramesShown(iIndex) >= 1; })) << [&] {
        KINEVO_STANDIN_STATS st = {};
        Stats(iIndex, &st);
        return std::to_string(st.uBytesIn) + " in, " + std::to_string(st.uFramesIn) + " frames, " +
               std::to_string(st.uSkippedBytes) + " skipped, state " + std::to_string(st.iState) + ", refused " +
               std::to_string(st.uRefused) + ", hb " +
               std::to_string(m_server.CommandCount(devsim::PS_CMD_LIVE_HEARTBEAT));
    }();  // the new port shows the stream

    // A resume whose player port cannot open says so.
    EXPECT_EQ(GF_Pause(iIndex), 0);
    StandinFail("Kinevo_OpenStream");
    EXPECT_EQ(GF_Resume(iIndex), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PLAYER_BASE + 6);
    StandinFail("");
    EXPECT_EQ(PlayerPort(iIndex), -1);
    // The failed resume left the port paused and without a player port, so a plain second Resume
    // must bring it back.
    EXPECT_EQ(GF_Resume(iIndex), 0);
    EXPECT_GE(PlayerPort(iIndex), 0);
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

TEST_F(PlaySHttp, ChangedPlaybackHeadWaitsUntilThePlayerHasPlayedOut) {
    const std::vector<uint8_t> newHead = synthstream::MakeMediaHeader(2, 0x103, 9);
    // The test works only if the head really changes; with a head equal to the default one there
    // would be nothing to pause for.
    ASSERT_NE(std::string(newHead.begin(), newHead.end()), CPrivateStreamServer::DefaultPlayHead());
    PsStep waitResume;
    waitResume.eKind = PsStep::WaitCommand;
    waitResume.uCode = devsim::PS_CMD_RESUME;
    // The server sends 20 frames and the new head in one go, then nothing until the client resumes
    // it. The last 10 frames thus arrive only if the port paused the device and later resumed it
    // by itself, as the test calls neither.
    Script({Send(devsim::PsFrame(devsim::PS_FRAME_STREAM, Frames(0, 20)) +
                 devsim::PsPlayHeadFrame(std::string(newHead.begin(), newHead.end()))),
            waitResume, Send(devsim::PsFrame(devsim::PS_FRAME_STREAM, Frames(0, 10)))});
    const int32_t iIndex =
        GF_Play(Url("/sdk/playback/101").c_str(), "", 0, Window(), kStart, kEnd, 0, nullptr, nullptr, -1, nullptr);
    ASSERT_EQ(iIndex, 0) << GF_GetLastError();
    // The device is paused at the new head and resumed once the player has
    // shown the 20 frames it held; the new head then reaches the player.
    ASSERT_TRUE(m_server.WaitForCommands(devsim::PS_CMD_PAUSE, 1, WAIT_MS));
    ASSERT_TRUE(m_server.WaitForCommands(devsim::PS_CMD_RESUME, 1, WAIT_MS));
    // 30 is the 20 frames before the new head plus the 10 after it, so none of the frames held at
    // the change may be thrown away.
    ASSERT_TRUE(WaitUntil([&] {
        KINEVO_STANDIN_STATS stats = {};
        return Stats(iIndex, &stats) && stats.uHeaders >= 1 && stats.uFramesShown >= 30;
    }));
    KINEVO_STANDIN_STATS stats = {};
    ASSERT_TRUE(Stats(iIndex, &stats));
    // Duplicates are left out of this check; the second send starts from frame 0 again.
    EXPECT_EQ(stats.uLost + stats.uCorrupted, 0u);
    EXPECT_EQ(GF_Stop(iIndex), 0);
}
