// The XML-described play through GF_Play_V20: each stream-source client
// takes its stream from the simulator's source stream server, and the
// player stand-in of the stream's kind counts and checks every frame.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/StreamSourceParam.h"
#include "tests/roads/RoadsPlayTest.h"

using namespace gafren;

namespace {

using namespace roadstest;

// The server script sends this many frames per connection and the play test waits for the same
// number, so the wait succeeds only once the whole stream has come through.
enum : uint32_t { FRAMES = 40 };

std::string Doc(const std::string& strInner) { return "<StreamParam>" + strInner + "</StreamParam>"; }

// The source's own element is named after the type, so the type text appears both as a value and
// as a tag. Times go between the type and that element, as direct children of the root; left out,
// the document describes a live stream.
std::string ClientDoc(const char* pszType, uint16_t uPort, const std::string& strTimes = "") {
    const std::string strUrl = "<url>src://127.0.0.1:" + std::to_string(uPort) + "/cam/3</url>";
    // The conversion to std::string makes this a comparison of text; the bare pointers would
    // compare addresses. Only SVR documents carry a login, which its expected requests repeat.
    const std::string strLogin =
        std::string(pszType) == "SVR" ? "<username>viewer</username><password>Pass9</password>" : "";
    return Doc(std::string("<type>") + pszType + "</type>" + strTimes + "<" + pszType + ">" + strUrl + strLogin + "</" +
               pszType + ">");
}

// The port is taken as text so that a caller can pass one that is no number, such as 7a. Tag 0
// leads to the qorvantis request and tag 1 to the tessaron one, as the play test's table expects.
std::string GatewayDoc(const std::string& strPort, const std::string& strTimes = "", const std::string& strTag = "0") {
    return Doc("<type>BLG</type>" + strTimes + "<BLG><serverIP>127.0.0.1</serverIP><serverPort>" + strPort +
               "</serverPort><serverIndex>gw1</serverIndex><cameraIndex>cam42</cameraIndex>"
               "<transMethod>1</transMethod><decoderTag>" +
               strTag + "</decoderTag></BLG>");
}

class PlayV20Test : public RoadsPlayTest {};

}  // namespace

// Each round starts a stream, waits for its frames, reads the player's counters while the stream
// still exists, then stops it and compares what the server was asked. The order matters: the
// handle check needs the port number read before the stop.
TEST_F(PlayV20Test, EachSourceKindPlaysEndToEndThroughItsPlayer) {
    const uint16_t uPort = m_server.Port();
    const std::string strTimes = "<startTime>20240102T030405Z</startTime><endTime>20240102T040000Z</endTime>";
    // The boolean bSecond selects which player is asked for its counters. The request text is only
    // a beginning: the gateway live request goes on with a local port that differs between runs,
    // and the playback requests go on with the times.
    struct {
        const char* pszWhy;
        std::string strDoc;
        bool bSecond;
        bool bPlayback;
        const char* pszRequestStart;
    } cases[] = {
        {"stream client live", ClientDoc("SVR", uPort), true, false, "DUNMARC LIVE /cam/3 viewer Pass9"},
        {"stream client playback", ClientDoc("SVR", uPort, strTimes), true, true, "DUNMARC PLAYBACK /cam/3 viewer"},
        {"network client", ClientDoc("TVR", uPort), false, false, "TVR OPEN /cam/3"},
        {"gateway live", GatewayDoc(std::to_string(uPort)), true, false, "BRNT REAL gw1 cam42 qorvantis 1 "},
        {"gateway playback", GatewayDoc(std::to_string(uPort), strTimes, "1"), true, true,
         "BRNT PLAYBACK gw1 cam42 tessaron"},
    };
    devsim::SourceStreamScript script;
    script.uFrames = FRAMES;
    m_server.SetScript(script);
    // The server lists its connections in order of arrival and each round makes exactly one, so
    // this index moves on once per round. A case that connected twice would shift every later
    // comparison.
    size_t nConnection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        const int32_t iIndex = GF_Play_V20(Window(), c.strDoc.c_str());
        ASSERT_GE(iIndex, 0) << GF_GetLastError();
        ASSERT_TRUE(gftest::WaitUntil([&] { return FramesIn(iIndex, c.bSecond) >= FRAMES; }, WAIT_MS))
            << FramesIn(iIndex, c.bSecond);
        KINEVO_STANDIN_STATS stats;
        ASSERT_TRUE(Stats(iIndex, c.bSecond, &stats));
        EXPECT_EQ(stats.uLost + stats.uDuplicated + stats.uCorrupted, 0u);
        EXPECT_EQ(stats.uHeaders, 1u);  // the header also reaches the player among the data
        // Playback gets twice the buffer of a live stream: 8 MiB against 4 MiB.
        EXPECT_EQ(stats.uBufferSize, c.bPlayback ? 8388608u : 4194304u);
        EXPECT_EQ(stats.hPlayWnd, Window());
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        ASSERT_TRUE(pPort);
        EXPECT_EQ(pPort->GetStreamType(), c.bPlayback ? 1 : 0);
        EXPECT_EQ(pPort->GetPlayState(), 1);
        // Read now because the port object is given up before the stop, and the number is needed
        // afterwards to ask whether the handle is gone.
        const int32_t iPlayer = pPort->GetPlayPort();
        // Holding this shared pointer across GF_Stop would keep the port object alive beyond the
        // stop, and the check of the returned handle would then no longer test the normal
        // teardown.
        pPort.reset();

        ASSERT_EQ(GF_Stop(iIndex), 0) << GF_GetLastError();
        ASSERT_TRUE(m_server.WaitForEnded(nConnection, WAIT_MS));
        // With a start position of 0, rfind can match only at the very beginning, so a result of 0
        // means that the request starts with the expected text.
        EXPECT_EQ(m_server.Connections()[nConnection].strRequest.rfind(c.pszRequestStart, 0), 0u)
            << m_server.Connections()[nConnection].strRequest;
        ++nConnection;
        // The second player's handle went back to it with the stop.
        if (c.bSecond) {
            EXPECT_FALSE(SecondHandleExists(iPlayer));
        }
        // These streams are never started again, and their end is no failure.
        EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_RECONNECT) + m_messages.Count(iIndex, GF_PLAY_EXCEPTION), 0u);
    }
}

// The rows fall into two groups: broken XML, a wrong root, an absent type and values that do not
// fit set an error number, while an unknown type, an absent url and an absent decoder tag return
// -1 and set none.
TEST_F(PlayV20Test, BadDocumentsFailWithTheirErrorAndFreeTheSlot) {
    const uint16_t uPort = m_server.Port();
    // A text as long as its field leaves no room for the closing zero, so these are the shortest
    // texts that must be refused.
    const std::string strLong(STREAM_SOURCE_URL_SIZE, 'u');
    const std::string strName(STREAM_SOURCE_NAME_SIZE, 'n');
    const int32_t iNone = 0xFFFF;  // the call stores no error number of its own
    struct {
        const char* pszWhy;
        GF_HWND hWnd;
        const char* pszDoc;
        std::string strDoc;
        int32_t iError;
    } cases[] = {
        {"no window", nullptr, nullptr, ClientDoc("SVR", uPort), GF_ERROR_PARAMETER_ERROR},
        {"no text", Window(), "", "", GF_ERROR_PARAMETER_ERROR},
        {"not XML", Window(), nullptr, "<StreamParam><type>SVR</type", GF_ERROR_XML_PARSE_ERROR},
        {"other root", Window(), nullptr, "<Stream><type>SVR</type></Stream>", GF_ERROR_XML_CONTENT_ERROR},
        {"no type", Window(), nullptr, Doc("<SVR><url>src://h:1/a</url></SVR>"), GF_ERROR_XML_CONTENT_ERROR},
        {"type in lower case", Window(), nullptr, Doc("<type>svr</type><SVR><url>src://h:1/a</url></SVR>"), iNone},
        {"element name in another case", Window(), nullptr, Doc("<Type>SVR</Type><SVR><url>src://h:1/a</url></SVR>"),
         GF_ERROR_XML_CONTENT_ERROR},
        {"no url", Window(), nullptr, Doc("<type>TVR</type><TVR></TVR>"), iNone},
        {"gateway without decoder tag", Window(), nullptr,
         Doc("<type>BLG</type><BLG><serverIP>127.0.0.1</serverIP><serverPort>1</serverPort>"
             "<cameraIndex>c</cameraIndex><transMethod>1</transMethod></BLG>"),
         iNone},
        {"url too long", Window(), nullptr, Doc("<type>TVR</type><TVR><url>" + strLong + "</url></TVR>"),
         GF_ERROR_XML_CONTENT_ERROR},
        {"user name too long", Window(), nullptr,
         Doc("<type>SVR</type><SVR><url>src://h:1/a</url><username>" + strName + "</username></SVR>"),
         GF_ERROR_XML_CONTENT_ERROR},
        {"port not a number", Window(), nullptr, GatewayDoc("7a"), GF_ERROR_XML_CONTENT_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        // A marker stored before each call tells the two kinds of failure apart: rows that expect
        // iNone must find it untouched. Without it, the error of the preceding row would still be
        // there.
        SetSDKLastError(static_cast<uint32_t>(iNone));
        // Three states in one field: a null pszDoc means that strDoc is used, an empty one means
        // that the call gets a null pointer, and other text would be passed as it is.
        const char* pszDoc = c.pszDoc ? (*c.pszDoc ? c.pszDoc : nullptr) : c.strDoc.c_str();
        EXPECT_EQ(GF_Play_V20(c.hWnd, pszDoc), -1);
        EXPECT_EQ(GF_GetLastError(), c.iError);
    }
    // The first row has a complete document with the running server's port and lacks only the
    // window, so an empty list shows that the window is checked before a source connects.
    EXPECT_TRUE(m_server.Connections().empty());
    // Every failed start gave its slot back.
    const int32_t iIndex = GF_Play_V20(Window(), ClientDoc("TVR", uPort).c_str());
    // The lowest free index is handed out, so 0 comes back only if none of the failed calls above
    // kept its slot.
    EXPECT_EQ(iIndex, 0);
    EXPECT_EQ(GF_Stop(iIndex), 0);
}

// The two kinds report the same refusal differently: the stream client's own code -12 comes
// through as the last error, while the gateway ends in a plain -1.
TEST_F(PlayV20Test, RefusedSourceFailsWithTheClientsCodeAndLeavesNothingOpen) {
    devsim::SourceStreamScript script;
    script.iRefuse = -12;
    m_server.SetScript(script);
    EXPECT_EQ(GF_Play_V20(Window(), ClientDoc("SVR", m_server.Port()).c_str()), -1);
    EXPECT_EQ(GF_GetLastError(), -12);
    EXPECT_EQ(GF_Play_V20(Window(), GatewayDoc(std::to_string(m_server.Port())).c_str()), -1);
    EXPECT_EQ(GF_GetLastError(), -1);
    ASSERT_TRUE(m_server.WaitForEnded(0, WAIT_MS));
    // Handle 0 and index 0 are what a first stream would get, so neither may exist after both
    // starts have failed.
    EXPECT_FALSE(SecondHandleExists(0));
    EXPECT_EQ(CGafrenMgr::GetInstance().Find(0), nullptr);
}

// The play call itself succeeds here. The player opens later, when the header arrives on the
// source's thread, so its failure can no longer be a return value and comes as a message instead.
TEST_F(PlayV20Test, HeaderThePlayerCannotTakeReachesThePageAsAnException) {
    devsim::SourceStreamScript script;
    script.uFrames = 5;
    m_server.SetScript(script);
    // Refused by the player.
    StandinFail("ROVEX_OpenStream\n");
    const int32_t iRefused = GF_Play_V20(Window(), ClientDoc("SVR", m_server.Port()).c_str());
    ASSERT_GE(iRefused, 0);
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_messages.Count(iRefused, GF_PLAY_EXCEPTION) == 1; }, WAIT_MS));
    EXPECT_LT(PlayerPort(iRefused), 0);
    EXPECT_FALSE(SecondHandleExists(0));  // the refused open gave its handle back
    // Lifted before the length cases, because the SVR stream with a 2048 byte header must open on
    // the same player.
    StandinFail("");
    EXPECT_EQ(GF_Stop(iRefused), 0);

    // Longer than the header store: refused whole, never cut; the store's own
    // length still opens.
    // Both players take a header longer than a plain media header.
    const struct {
        uint32_t uLength;
        const char* pszType;
        bool bSecond;
    } lengths[] = {{2049u, "TVR", false}, {2048u, "TVR", false}, {2049u, "SVR", true}, {2048u, "SVR", true}};
    for (const auto& l : lengths) {
        const uint32_t uLength = l.uLength;
        SCOPED_TRACE(std::to_string(uLength) + " " + l.pszType);
        script.uHeaderLength = uLength;
        m_server.SetScript(script);
        // Messages of earlier rounds stay counted under the reused index 0, so each round compares
        // with its own starting count. After the refused open it is 1: the first row waits for 2,
        // the second must stay at 2, the third waits for 3 and the fourth stays there.
        const size_t nBefore = m_messages.Count(0, GF_PLAY_EXCEPTION);  // the lowest index is reused
        const int32_t iIndex = GF_Play_V20(Window(), ClientDoc(l.pszType, m_server.Port()).c_str());
        ASSERT_EQ(iIndex, 0);
        if (uLength > 2048u) {
            ASSERT_TRUE(
                gftest::WaitUntil([&] { return m_messages.Count(iIndex, GF_PLAY_EXCEPTION) == nBefore + 1; }, WAIT_MS));
            EXPECT_EQ(PlayerPort(iIndex), -1);
        } else {
            ASSERT_TRUE(gftest::WaitUntil([&] { return FramesIn(iIndex, l.bSecond) >= 5; }, WAIT_MS));
            // Checked only after frames have arrived, when the header has already been dealt with,
            // so an exception caused by it would be in the count.
            EXPECT_EQ(m_messages.Count(iIndex, GF_PLAY_EXCEPTION), nBefore);
        }
        // A stream whose player never opened still holds its index until it is stopped. Without
        // this call the next round would not get index 0.
        EXPECT_EQ(GF_Stop(iIndex), 0);
    }
}

namespace {

// What one page saw of its stream's draw callback.
struct DRAW_PAGE {
    // Set before the callback is registered and left alone afterwards, so it needs no atomic,
    // unlike the counters that draws raise while the test polls them.
    int32_t iIndex = -1;
    std::atomic<uint32_t> uDraws{0};
    std::atomic<uint32_t> uWrong{0};  // another index or window
    std::atomic<bool> bStopped{false};
    std::atomic<uint32_t> uLate{0};  // calls after GF_Stop returned
};

void OnDraw(int32_t iIndex, void* hDc, void* pUser) {
    DRAW_PAGE* pPage = static_cast<DRAW_PAGE*>(pUser);
    if (pPage->bStopped.load()) ++pPage->uLate;
    if (iIndex != pPage->iIndex || hDc != roadstest::Window()) ++pPage->uWrong;
    // Counted last: once a wait sees this draw in the total, its wrong or late mark has already
    // been made.
    ++pPage->uDraws;
}

}  // namespace

// Streams on both players at once, and the event-server road: the player
// ports of the two backends carry the same numbers, and each page's draw
// callback still reaches its own stream with its user value, and never
// once GF_Stop returned.
TEST_F(PlayV20Test, DrawCallbacksReachEachRoadsPageAndEndWithItsStop) {
    devsim::SourceStreamScript script;
    // A million frames 5 ms apart last about 5000 seconds, so the streams end by being stopped and
    // not by running out.
    script.uFrames = 1000000;
    script.uFrameGapMs = 5;
    m_server.SetScript(script);
    const uint16_t uPort = m_server.Port();
    const std::string strEventSvr = "src://127.0.0.1:" + std::to_string(uPort) + "/cam/5?ch=1&EventSvr=on";
    // Each road has its own start call, wrapped in a function so that one loop can treat them
    // alike. The lambdas refer to the port and the URL above, which live until the test ends.
    struct {
        const char* pszWhy;
        std::function<int32_t()> start;
        bool bSecond;
    } roads[] = {
        {"second player", [&] { return GF_Play_V20(Window(), ClientDoc("SVR", uPort).c_str()); }, true},
        {"main player", [&] { return GF_Play_V20(Window(), ClientDoc("TVR", uPort).c_str()); }, false},
        {"event server",
         [&] {
             return GF_Play(strEventSvr.c_str(), "YWRtaW46U2VjcmV0MTpkaWdlc3Q=", 0, Window(), "", "", 0, nullptr,
                            nullptr, -1, nullptr);
         },
         false},
    };
    // The address of each element is the user value its callback gets back, so the array has to
    // stay in place for as long as draws can come.
    DRAW_PAGE pages[3];
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(roads[i].pszWhy);
        pages[i].iIndex = roads[i].start();
        ASSERT_GE(pages[i].iIndex, 0) << GF_GetLastError();
        // The player port opens on the source's thread, from the stream's header.
        ASSERT_TRUE(gftest::WaitUntil([&] { return FramesIn(pages[i].iIndex, roads[i].bSecond) > 0; }, WAIT_MS));
        ASSERT_EQ(GF_RigisterDrawFun(pages[i].iIndex, &OnDraw, &pages[i]), 0) << GF_GetLastError();
    }
    // This equality is the point of the setup: only when both players use the same port number can
    // a draw reach the wrong page through a lookup by number alone.
    EXPECT_EQ(PlayerPort(pages[0].iIndex), PlayerPort(pages[1].iIndex)) << "the backends number their ports alike";
    for (DRAW_PAGE& page : pages) {
        // Earlier pages have been drawing while later ones started, so progress is measured from
        // the present count: at 12 draws, the wait ends at 17.
        const uint32_t uBefore = page.uDraws.load();
        ASSERT_TRUE(gftest::WaitUntil([&] { return page.uDraws.load() >= uBefore + 5; }, WAIT_MS)) << page.iIndex;
    }
    // Each road stops while the others draw on.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(roads[i].pszWhy);
        ASSERT_EQ(GF_Stop(pages[i].iIndex), 0) << GF_GetLastError();
        // Set only after GF_Stop has returned. Draws during the stop are allowed and are not
        // counted as late.
        pages[i].bStopped.store(true);
        // Later roads must keep drawing after this stop: the first stop is checked against two
        // streams, the second against one, the last against none. The ten further draws also leave
        // time for a late call on the stopped page to show up.
        for (size_t j = i + 1; j < 3; ++j) {
            const uint32_t uBefore = pages[j].uDraws.load();
            ASSERT_TRUE(gftest::WaitUntil([&] { return pages[j].uDraws.load() >= uBefore + 10; }, WAIT_MS));
        }
    }
    for (DRAW_PAGE& page : pages) {
        EXPECT_EQ(page.uLate.load(), 0u) << page.iIndex;
        EXPECT_EQ(page.uWrong.load(), 0u) << page.iIndex;
    }
}
