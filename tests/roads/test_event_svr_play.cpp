// URLs marked for the event server play through the network stream client:
// the client stand-in takes its stream and the descriptions before it from
// the simulator's source stream server, the port opens the player from the
// first usable description, and a lost session is started again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/state/LastError.h"
#include "gafren.h"
#include "play/ports/CGafrenEventSvr.h"
#include "siblings/kinemod/KinemodFisheyeQuery.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tests/common/DebugCapture.h"
#include "tests/roads/RoadsPlayTest.h"

using namespace gafren;

namespace {

using namespace roadstest;

// Bound for the waits for a new session after a drop, which may include the port's own reconnect
// delay.
enum : uint32_t { RECONNECT_WAIT_MS = 30000 };

// Three fields parted by colons. The requests expected below carry the first two as the login; the
// third does not appear in them.
const char kCredential[] = "YWDpcK12H9MkbsE6IOrstXckq5G=";  // "admin:Secret1:digest"
const char kPassword[] = "Secret1";

// One block sent ahead of the frames: a type character and its payload. The tests use 'M' for the
// stored header, 'S' for an SDP, 'C' for a compact description and 'T' for a status.
typedef std::pair<uint8_t, std::vector<uint8_t>> Block;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Payload of a 'T' block, the status first and its value second: Le32Pair(206, 1) gives CE 00 00
// 00 01 00 00 00.
std::vector<uint8_t> Le32Pair(uint32_t uA, uint32_t uB) {
    std::vector<uint8_t> v(8);
    synthstream::PutLe32(&v[0], uA);
    synthstream::PutLe32(&v[4], uB);
    return v;
}

// Payload of a 'C' block, three 16-bit fields with the low byte first: Compact(5, 0x0100, 0x7110)
// gives 05 00 00 01 10 71.
std::vector<uint8_t> Compact(uint16_t uSystem, uint16_t uVideo, uint16_t uAudio) {
    std::vector<uint8_t> v(6);
    synthstream::PutLe16(&v[0], uSystem);
    synthstream::PutLe16(&v[2], uVideo);
    synthstream::PutLe16(&v[4], uAudio);
    return v;
}

class EventSvrPlay : public RoadsPlayTest {
protected:
    // The port number is the one the fixture's server got at run time. "EventSvr=on" is the mark
    // that selects this road; the requests expected below end at "ch=1", so it must not reach the
    // server.
    std::string Url() const { return "src://127.0.0.1:" + std::to_string(m_server.Port()) + "/cam/5?ch=1&EventSvr=on"; }
    int32_t Play(const char* pszCredential = kCredential) {
        return GF_Play(Url().c_str(), pszCredential, 0, Window(), "", "", 0, nullptr, nullptr, -1, nullptr);
    }
};

}  // namespace

TEST_F(EventSvrPlay, PlaysThroughTheNetworkStreamClientWithTheCredentialInTheUrlOnly) {
    devsim::SourceStreamScript script;
    script.uFrames = 30;
    m_server.SetScript(script);
    struct {
        const char* pszCredential;
        const char* pszRequest;
    } cases[] = {
        {kCredential, "TVR OPENEX /cam/5?ch=1 login=admin:Secret1"},
        {"", "TVR OPENEX /cam/5?ch=1 login="},  // the "@" stands right behind "//"
    };
    // The server's list of connections grows over the cases, so the index moves on with each: the
    // first case reads entry 0, the second entry 1.
    size_t nConnection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszRequest);
        // Capturing starts before the play call, so that the line with the URL is in it, and stops
        // before the text is searched.
        gftest::CDebugCapture capture;
        const int32_t iIndex = Play(c.pszCredential);
        ASSERT_GE(iIndex, 0) << GF_GetLastError();
        ASSERT_TRUE(gftest::WaitUntil([&] { return FramesIn(iIndex, false) >= 30; }, WAIT_MS));
        KINEVO_STANDIN_STATS stats;
        ASSERT_TRUE(Stats(iIndex, false, &stats));
        EXPECT_EQ(stats.uLost + stats.uDuplicated + stats.uCorrupted, 0u);
        EXPECT_EQ(stats.uBufferSize, 6144000u);
        EXPECT_EQ(stats.hPlayWnd, Window());
        ASSERT_EQ(GF_Stop(iIndex), 0) << GF_GetLastError();
        ASSERT_TRUE(m_server.WaitForEnded(nConnection, WAIT_MS));
        EXPECT_EQ(m_server.Connections()[nConnection].strRequest, c.pszRequest);
        ++nConnection;
        capture.Stop();
        EXPECT_TRUE(capture.Contains("network stream client url[src://127.0.0.1:")) << capture.Text();
        // The request has just been seen to carry the login, yet neither the password nor the user
        // name may show up in the debug output.
        EXPECT_FALSE(capture.Contains(kPassword));
        EXPECT_FALSE(capture.Contains("admin"));
    }
}

TEST_F(EventSvrPlay, ThePlayerOpensOnceFromTheFirstUsableDescription) {
    const std::vector<uint8_t> header = synthstream::MakeMediaHeader();
    const std::vector<uint8_t> sdp = Bytes("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=cam\r\nm=video 0 RTP/AVP 96\r\n");
    const std::vector<uint8_t> refused = Bytes("x=not a description this player takes\r\n");
    // In the last case the stored header lacks its final byte, the status has 4 of its 8 bytes and
    // the compact description 4 of its 6. None of them leaves anything to open from, so the
    // refused SDP ends the stream, while in the second case a complete header was stored before
    // the same SDP and the stream plays.
    struct {
        const char* pszWhy;
        std::vector<Block> vLead;
        bool bPlays;
    } cases[] = {
        {"SDP first; a later compact description changes nothing",
         {{'S', sdp}, {'C', Compact(2, 0x0100, 0x7110)}},
         true},
        {"stored header, then an SDP the player refuses", {{'M', header}, {'S', refused}}, true},
        {"compact description", {{'C', Compact(5, 0x0100, 0x7110)}}, true},
        {"statuses 404 and 200 without value change nothing; 200 opens from the stored header",
         {{'T', Le32Pair(404, 1)}, {'T', Le32Pair(200, 0)}, {'M', header}, {'T', Le32Pair(206, 1)}},
         true},
        {"short blocks are ignored; an SDP the player refuses then ends the stream",
         {{'M', std::vector<uint8_t>(header.begin(), header.end() - 1)},
          {'T', std::vector<uint8_t>(4, 0)},
          {'C', std::vector<uint8_t>(4, 2)},
          {'S', refused}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        devsim::SourceStreamScript script;
        script.uFrames = 20;
        script.vLead = c.vLead;
        m_server.SetScript(script);
        // The message log runs on over the cases, so exceptions are counted from here: a playing
        // case must add none, the failing one exactly one.
        const size_t nBefore = m_messages.Count(0, GF_PLAY_EXCEPTION);
        const int32_t iIndex = Play();
        // Every case ends with a stop, so the next one gets slot 0 again. The start succeeds even
        // where no player will open, because the descriptions are judged only after it.
        ASSERT_EQ(iIndex, 0) << GF_GetLastError();
        if (c.bPlays) {
            ASSERT_TRUE(gftest::WaitUntil([&] { return FramesIn(iIndex, false) >= 20; }, WAIT_MS));
            KINEVO_STANDIN_STATS stats;
            ASSERT_TRUE(Stats(iIndex, false, &stats));
            EXPECT_EQ(stats.uLost + stats.uDuplicated + stats.uCorrupted, 0u);
            EXPECT_EQ(m_messages.Count(0, GF_PLAY_EXCEPTION), nBefore);
        } else {
            // The play call has already returned an index by now, so the failure is reported by a
            // message, and the stream is left without a player port.
            ASSERT_TRUE(
                gftest::WaitUntil([&] { return m_messages.Count(0, GF_PLAY_EXCEPTION) == nBefore + 1; }, WAIT_MS));
            EXPECT_EQ(PlayerPort(iIndex), -1);
        }
        EXPECT_EQ(GF_Stop(iIndex), 0);
    }
}

TEST(EventSvrCompactHeader, KnownFormatsPassAndOthersBecomeZero) {
    uint8_t ab[TESVAR_LINK_HEADER_SIZE];
    BuildCompactMediaHeader(5, 0x0100, 0x7111, ab);
    // Byte 8 is the system field, where the 5 has become 0. Bytes 10 and 11 hold video 0x0100 as
    // 00 01, bytes 12 and 13 audio 0x7111 as 11 71. Any elements after the listed ones are zero by
    // aggregate initialisation.
    const uint8_t abWant[TESVAR_LINK_HEADER_SIZE] = {'Z', 'O', 'W',  'P',  0x01, 0x01, 0, 0,
                                                     0,   0,   0x00, 0x01, 0x11, 0x71, 1};
    EXPECT_EQ(std::memcmp(ab, abWant, sizeof(ab)), 0);
    // The other way round: system 6 and audio 0x2001 are kept while video 7 becomes zero, so each
    // field is judged by itself.
    BuildCompactMediaHeader(6, 7, 0x2001, ab);
    EXPECT_EQ(ab[8], 6);
    EXPECT_EQ(ab[10] | (ab[11] << 8), 0);
    EXPECT_EQ(ab[12] | (ab[13] << 8), 0x2001);
}

TEST_F(EventSvrPlay, ALostSessionIsStartedAgain) {
    devsim::SourceStreamScript script;
    script.uFrames = 20;
    script.bDropAfterFrames = true;
    m_server.SetScript(script);
    const int32_t iIndex = Play();
    ASSERT_GE(iIndex, 0) << GF_GetLastError();
    // The reconnect message shows that the first session was lost; only then is the script changed
    // for the second.
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_RECONNECT) >= 1; }, WAIT_MS));
    // The next session follows after the reconnect wait, on a new player port.
    script.bDropAfterFrames = false;
    m_server.SetScript(script);
    // Two connections in all, the lost one included.
    ASSERT_TRUE(m_server.WaitForConnections(2, RECONNECT_WAIT_MS));
    ASSERT_TRUE(gftest::WaitUntil([&] { return FramesIn(iIndex, false) >= 20; }, WAIT_MS));
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    EXPECT_TRUE(pPort->IsPlaying());
    // Held any longer, this shared pointer would keep the port object alive beyond GF_Stop.
    pPort.reset();
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);
    // Entry 1 is the second session, which must log in with the credential given to the one play
    // call.
    EXPECT_EQ(m_server.Connections()[1].strRequest, "TVR OPENEX /cam/5?ch=1 login=admin:Secret1");
    EXPECT_EQ(GF_Stop(iIndex), 0);
    EXPECT_TRUE(m_server.WaitForEnded(1, WAIT_MS));
}

// A fisheye stream of this road opens its player port when the first
// description comes, after its start has ended: the views, the values the
// player last had and the draw type a reconnect kept come back then, on one
// new session.
TEST_F(EventSvrPlay, FisheyeViewsComeBackWhenTheNextSessionOpensThePlayer) {
    auto pfnFec =
        reinterpret_cast<PFN_Kinevo_StandinFecQuery>(MOX_GetDSoSymbol(m_hMain, KINEVO_STANDIN_FEC_QUERY_NAME));
    ASSERT_NE(pfnFec, nullptr);
    // The view of a window on the stream's player port (bView 0 when none).
    auto view = [&](int32_t iIndex, GF_HWND hWnd) {
        KINEVO_STANDIN_FEC fec{};
        fec.uStructSize = sizeof(fec);
        const int32_t iPort = PlayerPort(iIndex);
        // Views are matched by their window, not by a fixed sub-port, so one is found wherever it
        // was opened after a reconnect. Without a player port the loop does not run at all.
        for (int32_t iSubPort = 0; iPort >= 0 && iSubPort < static_cast<int32_t>(GF_FEC_MAX_VIEWS * 4); ++iSubPort)
            if (pfnFec(iPort, iSubPort, &fec) && fec.bView && fec.hWnd == hWnd) return fec;
        // Queries that matched no window may have filled the struct, so the flag is cleared before
        // it is returned as "none".
        fec.bView = 0;
        return fec;
    };
    // real host windows where the system has windows: the window seam acts only on those
    static void* const s_ahViews[2] = {testwindow::Create(), testwindow::Create()};
    devsim::SourceStreamScript script;
    script.uFrames = 300;  // about three seconds before the drop: time to open the views
    script.uFrameGapMs = 10;
    script.bDropAfterFrames = true;
    m_server.SetScript(script);
    const int32_t iIndex =
        GF_Play(Url().c_str(), kCredential, 0, Window(), "", "", PLAY_MODE_FISHEYE, nullptr, nullptr, -1, nullptr);
    ASSERT_GE(iIndex, 0) << GF_GetLastError();
    ASSERT_TRUE(gftest::WaitUntil([&] { return PlayerPort(iIndex) >= 0; }, WAIT_MS));
    for (int32_t i = 0; i < 2; ++i) {
        // Words 2, 3, 8 and 9 are 10, 20, 30, 40 for the first view and 11, 21, 31, 41 for the
        // second, so a value that comes back on the wrong view is noticed.
        uint32_t auParam[GF_FEC_PARAM_SIZE / 4] = {0x0e, 0, 10u + i, 20u + i, 0, 0, 0, 0, 30u + i, 40u + i};
        ASSERT_EQ(GF_FEC_Play(iIndex, s_ahViews[i], auParam, 1u + i, 2u + i), i) << GF_GetLastError();
    }
    ASSERT_EQ(GF_FEC_SetDrawType(iIndex, 3), 0);
    ASSERT_EQ(GF_FEC_SetViewParam(iIndex, 1, 1, 0.5f), 0);  // the player's value, read back at the close
    // The bits of 0.5f as an IEEE 754 single, since the parameter words are compared as integers.
    const uint32_t uPanHalf = 0x3f000000u;
    ASSERT_TRUE(view(iIndex, s_ahViews[0]).bView);

    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    ASSERT_TRUE(pPort);
    // Both conditions are needed: the message alone does not show that the old session has closed,
    // and the check that its views are gone follows at once.
    ASSERT_TRUE(gftest::WaitUntil(
        [&] { return m_messages.Count(iIndex, GF_PLAY_RECONNECT) >= 1 && !pPort->IsPlaying(); }, WAIT_MS));
    pPort.reset();
    EXPECT_FALSE(view(iIndex, s_ahViews[0]).bView);
    script.bDropAfterFrames = false;
    m_server.SetScript(script);
    ASSERT_EQ(GF_SetReconnectInfo(iIndex, kCredential), 0);  // no need to wait the whole reconnect time
    ASSERT_TRUE(gftest::WaitUntil([&] { return view(iIndex, s_ahViews[0]).bView && view(iIndex, s_ahViews[1]).bView; },
                                  RECONNECT_WAIT_MS));
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const KINEVO_STANDIN_FEC fec = view(iIndex, s_ahViews[i]);
        EXPECT_EQ(fec.uPlaceType, 1u + i);
        EXPECT_EQ(fec.uCorrectType, 2u + i);
        // The first view returns with the 10 it was opened with, the second with the 0.5 set later
        // in place of its 11. Word 9 was not changed after opening, so it is still 40 and 41.
        EXPECT_EQ(fec.param.auWord[2], i == 1 ? uPanHalf : 10u + i);
        EXPECT_EQ(fec.param.auWord[9], 40u + i);
        EXPECT_EQ(fec.uViews, 2u);
        EXPECT_EQ(fec.uOutlineMode, 3u);
    }
    EXPECT_EQ(m_server.Connections().size(), 2u);  // the first new session was the one that came back
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_RECONNECT), 1u);
    EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);
    uint32_t auParam[GF_FEC_PARAM_SIZE / 4] = {};
    EXPECT_EQ(GF_FEC_Play(iIndex, Window(), auParam, 0, 0), 2);  // the next entry after those that came back
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

TEST_F(EventSvrPlay, StartFailuresFreeTheSlot) {
    // Starting a server and stopping it again yields a port number on which it no longer listens,
    // so the connection attempt fails.
    devsim::CSourceStreamServer gone;
    ASSERT_TRUE(gone.Start());
    const std::string strUnreachable = "src://127.0.0.1:" + std::to_string(gone.Port()) + "/cam/5&EventSvr";
    gone.Stop();
    struct {
        const char* pszWhy;
        std::string strUrl;
        int32_t iError;
    } cases[] = {
        {"server unreachable", strUnreachable, -8},  // the client's own code
        {"no \"//\" for the user part", "cam5&EventSvr", GF_ERROR_PARAMETER_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        EXPECT_EQ(GF_Play(c.strUrl.c_str(), kCredential, 0, Window(), "", "", 0, nullptr, nullptr, -1, nullptr), -1);
        EXPECT_EQ(GF_GetLastError(), c.iError);
        // With no other stream running, slot 0 is the one a start takes; finding nothing there
        // shows that the failed start gave it back.
        EXPECT_EQ(CGafrenMgr::GetInstance().Find(0), nullptr);
    }
    devsim::SourceStreamScript script;
    // The server's refusal code has to come out of GF_GetLastError unchanged.
    script.iRefuse = -12;
    m_server.SetScript(script);
    EXPECT_EQ(Play(), -1);
    EXPECT_EQ(GF_GetLastError(), -12);
}
