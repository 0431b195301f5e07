// The stream sources and their holder against the three client stand-ins,
// which take their streams from the simulator's source stream server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/StreamSource.h"
#include "play/sources/StreamSourceHolder.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "runtime/mox.h"
#include "tests/common/Wait.h"
#include "tools/devsim/source_stream_server.h"

using namespace gafren;

namespace {

// How long what must happen may take at the loopback's pace: a loaded
// machine and wine take their time.
enum : uint32_t { WAIT_MS = 30000 };

std::string StandinDir() {
    const char* psz = std::getenv("GAFREN_BUILD_DIR");
    return std::string(psz ? psz : ".") + "/standins";
}

// What the play port's receiver was handed, checked as the synthetic stream.
class CReceiver {
public:
    // The sources call a plain function, so the receiver travels as the user pointer and is turned
    // back into an object here. It must be the same pointer that was given to the holder's Start.
    static void CallBack(int32_t iMessage, int32_t iType, uint8_t* pData, uint32_t nLength, void* pUser) {
        static_cast<CReceiver*>(pUser)->Take(iMessage, iType, pData, nLength);
    }
    // Runs on the source's side while the test polls the counters, so everything happens under the
    // lock. Faults are only counted, and the test thread judges them later through Bad().
    void Take(int32_t iMessage, int32_t iType, const uint8_t* pData, uint32_t nLength) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStopped) ++m_uAfterStop;
        // Reads the byte just behind the data: a source has to hand over a buffer of at least
        // nLength + 1 bytes with a zero at the end.
        if (iMessage != STREAM_SOURCE_MSG_DATA || pData[nLength] != 0) ++m_uBad;
        if (iType == STREAM_SOURCE_DATA_HEADER) {
            // The length is compared first, so memcmp never reads beyond a short block. A header
            // that comes after the first frame is bad as well; a second one before it shows only
            // in the header count.
            if (nLength != synthstream::SYNTH_MEDIA_HEADER || std::memcmp(pData, "ZOWP", 4) != 0 || m_uFrames) ++m_uBad;
            ++m_uHeaders;
        } else if (iType == STREAM_SOURCE_DATA_STREAM) {
            synthstream::FrameInfo info;
            // Frames are numbered from 0, so the count so far is the number expected next. After 0
            // and 1 a frame 3 is bad, because 2 was due. The info is read only once CheckFrame has
            // accepted the block.
            if (!m_uHeaders || !synthstream::CheckFrame(pData, nLength, &info) || info.uNumber != m_uFrames) ++m_uBad;
            // Bad frames count too, so a wait for a number of frames still ends and the test then
            // fails on Bad() and not on a timeout.
            ++m_uFrames;
        } else {
            ++m_uOthers;
        }
    }
    // Call it with no source running. A frame that arrived in between would be measured against
    // the restarted numbering and counted as bad.
    void Reset() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopped = false;
        m_uHeaders = m_uFrames = m_uOthers = m_uBad = m_uAfterStop = 0;
    }
    // Takes the same lock as Take, so each callback falls clearly before or after the mark.
    void MarkStopped() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStopped = true;
    }
    uint32_t Frames() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_uFrames;
    }
    uint32_t Headers() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_uHeaders;
    }
    uint32_t Others() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_uOthers;
    }
    uint32_t Bad() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_uBad;
    }
    uint32_t AfterStop() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_uAfterStop;
    }

private:
    std::mutex m_lock;
    bool m_bStopped = false;
    uint32_t m_uHeaders = 0, m_uFrames = 0, m_uOthers = 0, m_uBad = 0, m_uAfterStop = 0;
};

// Returns nothing because the fatal ASSERT macros need a void function. A failed check leaves only
// this function, not the caller. The strict comparison keeps one byte for the closing zero, which
// the copy includes.
void PutText(char* pField, size_t nSize, const std::string& s) {
    ASSERT_LT(s.size(), nSize);
    std::memcpy(pField, s.c_str(), s.size() + 1);
}

// Serves both client kinds, which share the same member of the block. One of the two times is
// enough to mark them as given.
StreamSourceParam ClientParam(uint32_t uType, uint16_t uPort, const std::string& strStart = "",
                              const std::string& strEnd = "", uint32_t uStreamMode = 1) {
    // Zeroed first, so that every field not set below has a defined value.
    StreamSourceParam p{};
    p.uType = uType;
    p.uStreamMode = uStreamMode;
    p.byTimeGiven = strStart.empty() && strEnd.empty() ? 0 : 1;
    PutText(p.szStartTime, sizeof(p.szStartTime), strStart);
    PutText(p.szEndTime, sizeof(p.szEndTime), strEnd);
    PutText(p.u.client.szUrl, sizeof(p.u.client.szUrl), "src://127.0.0.1:" + std::to_string(uPort) + "/cam/7");
    PutText(p.u.client.szUserName, sizeof(p.u.client.szUserName), "viewer");
    PutText(p.u.client.szPassword, sizeof(p.u.client.szPassword), "Pass9");
    return p;
}

// The decoder tag decides the vendor word in the request: 0 gives qorvantis, 1 gives tessaron.
StreamSourceParam GatewayParam(uint16_t uPort, const std::string& strStart = "", const std::string& strEnd = "",
                               uint32_t uDecoderTag = 0) {
    StreamSourceParam p{};
    p.uType = STREAM_SOURCE_BLG;
    p.byTimeGiven = strStart.empty() && strEnd.empty() ? 0 : 1;
    PutText(p.szStartTime, sizeof(p.szStartTime), strStart);
    PutText(p.szEndTime, sizeof(p.szEndTime), strEnd);
    PutText(p.u.gateway.szServerIP, sizeof(p.u.gateway.szServerIP), "127.0.0.1");
    p.u.gateway.uServerPort = uPort;
    PutText(p.u.gateway.szServerIndex, sizeof(p.u.gateway.szServerIndex), "gw1");
    PutText(p.u.gateway.szCameraIndex, sizeof(p.u.gateway.szCameraIndex), "cam42");
    p.u.gateway.uTransMethod = 1;
    p.u.gateway.uDecoderTag = uDecoderTag;
    return p;
}

// Turns a calendar time into seconds since the epoch in the machine's own time zone, which is how
// the timed network client request is expected to carry it. The record counts years from 1900 and
// months from 0, so January 2024 becomes 124 and 0.
long long LocalSeconds(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving time applies; 0 would shift
    // summer times by an hour in zones that have it.
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

// A port held bound on 0.0.0.0 for the test's length; not held when taken.
class CHeldPort {
public:
    explicit CHeldPort(uint16_t uPort) {
        MOX_Init();
        MOX_ADDR_T a;
        m_s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
        // A failed bind closes the socket and marks it invalid again, so Held() answers for the
        // port and not merely for the socket.
        if (m_s != MOX_INVALID_SOCKET &&
            (MOX_MakeAddrByString(MOX_AF_INET, "0.0.0.0", uPort, &a) != MOX_OK || MOX_SocketBind(m_s, &a) != MOX_OK)) {
            MOX_SocketClose(m_s);
            m_s = MOX_INVALID_SOCKET;
        }
    }
    ~CHeldPort() {
        if (m_s != MOX_INVALID_SOCKET) MOX_SocketClose(m_s);
        // Runs even when no port was held, because the constructor starts the runtime in every
        // case and the two calls must balance.
        MOX_Fini();
    }
    // A copy would close the same socket a second time and end the runtime once too often.
    CHeldPort(const CHeldPort&) = delete;
    CHeldPort& operator=(const CHeldPort&) = delete;
    bool Held() const { return m_s != MOX_INVALID_SOCKET; }

private:
    MOX_SOCKET m_s = MOX_INVALID_SOCKET;
};

class StreamSources : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(GF_InitLib(StandinDir().c_str()), 0);
        ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override {
        // The holder goes first, so that a source still running is stopped while its server and
        // the library are there; the library is closed last.
        m_pHolder.reset();
        m_server.Stop();
        GF_FiniLib();
    }
    // Starts the holder's source; true when it runs.
    bool Play(const StreamSourceParam& param) {
        // Start only prepares the source and returns 0 on success; the connection is made by
        // StartSource. An unreachable server therefore shows in the second call.
        if (m_pHolder->Start(param, &m_rx, CReceiver::CallBack) != 0) return false;
        return m_pHolder->StartSource();
    }

    devsim::CSourceStreamServer m_server;
    // Declared before the holder, so it is destroyed after it: the source keeps a pointer to this
    // receiver for its callbacks.
    CReceiver m_rx;
    std::unique_ptr<StreamSourceHolder> m_pHolder{new StreamSourceHolder()};
};

}  // namespace

// The expected requests also show how each client treats its times: the stream client rewrites the
// compact form with hyphens and colons, the gateway passes it on unchanged, and the network client
// sends seconds, but only with stream mode 2; with mode 1 the given times stay out of the request.
TEST_F(StreamSources, EachKindPlaysEndToEnd) {
    const uint16_t uPort = m_server.Port();
    const long long llStart = LocalSeconds(2024, 1, 2, 3, 4, 5), llEnd = LocalSeconds(2024, 1, 2, 4, 0, 0);
    struct {
        const char* pszWhy;
        StreamSourceParam param;
        std::string strRequest;
        uint32_t uSideBlocksSeen;  // of the two the server sends
    } cases[] = {
        {"stream client live", ClientParam(STREAM_SOURCE_SVR, uPort), "DUNMARC LIVE /cam/7 viewer Pass9", 2},
        {"stream client playback", ClientParam(STREAM_SOURCE_SVR, uPort, "20240102T030405Z", "20240102T040000Z"),
         "DUNMARC PLAYBACK /cam/7 viewer 2024-01-02T03:04:05 2024-01-02T04:00:00 Pass9", 2},
        {"network client", ClientParam(STREAM_SOURCE_TVR, uPort, "2024-1-2T3:4:5Z", "2024-01-02T04:00:00Z"),
         "TVR OPEN /cam/7", 0},
        {"network client timed", ClientParam(STREAM_SOURCE_TVR, uPort, "2024-1-2T3:4:5Z", "2024-01-02T04:00:00Z", 2),
         "TVR OPEN /cam/7 " + std::to_string(llStart) + " " + std::to_string(llEnd), 0},
        {"gateway playback", GatewayParam(uPort, "20240102T030405Z", "20240102T040000Z", 1),
         "BRNT PLAYBACK gw1 cam42 tessaron 20240102T030405Z 20240102T040000Z", 2},
    };
    devsim::SourceStreamScript script;
    script.uFrames = 40;
    // The server mixes in two blocks that are neither header nor frame. The stream client and the
    // gateway pass them on, the network client does not.
    script.uSideBlocks = 2;
    m_server.SetScript(script);
    size_t nConnection = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        // Without this the 40 frames of the preceding case would satisfy the wait at once, and the
        // new frame 0 would count as bad.
        m_rx.Reset();
        ASSERT_TRUE(Play(c.param)) << GF_GetLastError();
        ASSERT_TRUE(gftest::WaitUntil([&] { return m_rx.Frames() >= 40; }, WAIT_MS)) << m_rx.Frames();
        EXPECT_EQ(m_rx.Headers(), 1u);
        EXPECT_EQ(m_rx.Bad(), 0u);
        EXPECT_TRUE(m_pHolder->StopSource());
        // Read after the stop, when no more callbacks come and the count is final.
        EXPECT_EQ(m_rx.Others(), c.uSideBlocksSeen);
        ASSERT_TRUE(m_server.WaitForEnded(nConnection, WAIT_MS));
        EXPECT_EQ(m_server.Connections()[nConnection].strRequest, c.strRequest);
        ++nConnection;
    }
}

TEST_F(StreamSources, GatewayLiveTakesTheNextFreeLocalPort) {
    // With the two lower ports bound, the source has to move on to a later one. The objects live
    // until the test ends, so the ports stay taken during the search.
    CHeldPort p8808(8808), p8810(8810);
    if (!p8808.Held() || !p8810.Held()) GTEST_SKIP() << "ports 8808/8810 are in use on this machine";
    ASSERT_TRUE(Play(GatewayParam(m_server.Port())));
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_rx.Frames() >= 10; }, WAIT_MS));
    EXPECT_EQ(m_rx.Bad(), 0u);
    ASSERT_TRUE(m_server.WaitForConnections(1, WAIT_MS));
    const std::string strRequest = m_server.Connections()[0].strRequest;
    // Live: server index, camera, vendor, transport method, then the port.
    ASSERT_EQ(strRequest.rfind("BRNT REAL gw1 cam42 qorvantis 1 ", 0), 0u) << strRequest;
    // The port is the last word of the request. If that is no number, atoi gives 0 and the lower
    // bound below fails.
    const int iPort = std::atoi(strRequest.substr(strRequest.rfind(' ') + 1).c_str());
    // A bound and not an exact value, since 8812 may itself be in use on the machine. The number
    // must stay even, as the search goes in steps of two.
    EXPECT_GE(iPort, 8812);
    EXPECT_EQ(iPort % 2, 0);
}

TEST_F(StreamSources, StopIsSynchronousWhileTheStreamFlows) {
    devsim::SourceStreamScript script;
    script.uFrames = 1000000;  // flows until the client goes
    // Without a gap the callbacks follow each other closely, which makes it likely that the stop
    // meets one in progress.
    script.uFrameGapMs = 0;
    m_server.SetScript(script);
    const StreamSourceParam params[] = {ClientParam(STREAM_SOURCE_SVR, m_server.Port()),
                                        ClientParam(STREAM_SOURCE_TVR, m_server.Port()), GatewayParam(m_server.Port())};
    size_t nConnection = 0;
    for (const auto& param : params) {
        SCOPED_TRACE(param.uType);
        m_rx.Reset();
        ASSERT_TRUE(Play(param));
        ASSERT_TRUE(gftest::WaitUntil([&] { return m_rx.Frames() >= 200; }, WAIT_MS));
        ASSERT_TRUE(m_pHolder->StopSource());
        // Marked right after StopSource returns, so a callback from here on breaks the promise of
        // a synchronous stop. Waiting for the server's end before the check gives such a call time
        // to appear.
        m_rx.MarkStopped();
        // The increment takes effect after the call, so this waits for the present connection.
        // After the three rounds the value is 3, the index of the connection that the release of
        // the holder has to end.
        ASSERT_TRUE(m_server.WaitForEnded(nConnection++, WAIT_MS));
        EXPECT_EQ(m_rx.AfterStop(), 0u);
        EXPECT_EQ(m_rx.Bad(), 0u);
    }
    // Releasing the holder with a running source stops it first.
    ASSERT_TRUE(Play(params[0]));
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_rx.Frames() >= 1; }, WAIT_MS));
    m_pHolder.reset();
    EXPECT_TRUE(m_server.WaitForEnded(nConnection, WAIT_MS));
}

TEST_F(StreamSources, RefusalsAndUnreachableServersFailTheStartWithTheClientsCode) {
    // The parameters come from a function because the port is known only inside the loop. The
    // codes tell the causes apart: -12 is the server's refusal passed on, -10 a wrong password and
    // -8 a server that cannot be reached, while the gateway reports -1.
    struct {
        const char* pszWhy;
        int32_t iRefuse;
        bool bWrongPassword;
        bool bUnreachable;
        std::function<StreamSourceParam(uint16_t)> fnParam;
        int32_t iError;
    } cases[] = {
        {"stream client refused", -12, false, false, [](uint16_t p) { return ClientParam(STREAM_SOURCE_SVR, p); }, -12},
        {"stream client wrong password", 0, true, false, [](uint16_t p) { return ClientParam(STREAM_SOURCE_SVR, p); },
         -10},
        {"stream client unreachable", 0, false, true, [](uint16_t p) { return ClientParam(STREAM_SOURCE_SVR, p); }, -8},
        {"network client refused", -12, false, false, [](uint16_t p) { return ClientParam(STREAM_SOURCE_TVR, p); },
         -12},
        {"network client unreachable", 0, false, true, [](uint16_t p) { return ClientParam(STREAM_SOURCE_TVR, p); },
         -8},
        {"gateway refused", -12, false, false, [](uint16_t p) { return GatewayParam(p); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        // A new script for each case keeps the refusal or password of the preceding one from
        // leaking into it.
        devsim::SourceStreamScript script;
        script.iRefuse = c.iRefuse;
        if (c.bWrongPassword) script.strPassword = "Other1";
        m_server.SetScript(script);
        uint16_t uPort = m_server.Port();
        if (c.bUnreachable) {
            // Started only to obtain a port number that was free a moment ago. It leaves its scope
            // before the source starts, so that nothing answers on that port.
            devsim::CSourceStreamServer gone;
            ASSERT_TRUE(gone.Start());
            uPort = gone.Port();
        }
        EXPECT_EQ(m_pHolder->Start(c.fnParam(uPort), &m_rx, CReceiver::CallBack), 0);
        EXPECT_FALSE(m_pHolder->StartSource());
        EXPECT_EQ(GF_GetLastError(), c.iError);
        // Stopping after a failed start is allowed and still reports success.
        EXPECT_TRUE(m_pHolder->StopSource());
    }
    // The receiver is not reset between the cases, so this one sum covers all of them.
    EXPECT_EQ(m_rx.Frames() + m_rx.Headers(), 0u);
}

TEST_F(StreamSources, HolderKeepsOneSourceOfTheBlocksType) {
    StreamSourceParam bad = ClientParam(STREAM_SOURCE_SVR, m_server.Port());
    // One above the gateway's 7, the highest tag in use. A failed Start must not leave a source
    // behind.
    bad.uType = 8;
    EXPECT_EQ(m_pHolder->Start(bad, &m_rx, CReceiver::CallBack), -1);
    EXPECT_FALSE(m_pHolder->HasSource());
    // Cleared so that the parameter error checked below can come only from the null receiver and
    // not from the call before.
    SetSDKLastError(GF_ERROR_NONE);
    EXPECT_EQ(m_pHolder->Start(ClientParam(STREAM_SOURCE_SVR, m_server.Port()), nullptr, CReceiver::CallBack), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);

    // Network client, then stream client: the first is stopped and replaced.
    ASSERT_TRUE(Play(ClientParam(STREAM_SOURCE_TVR, m_server.Port())));
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_rx.Frames() >= 5; }, WAIT_MS));
    EXPECT_EQ(m_pHolder->SourceType(), static_cast<uint32_t>(STREAM_SOURCE_TVR));
    // Another type means another source object: the running network client is stopped within this
    // call, and the new source does not connect until StartSource.
    ASSERT_EQ(m_pHolder->Start(ClientParam(STREAM_SOURCE_SVR, m_server.Port()), &m_rx, CReceiver::CallBack), 0);
    EXPECT_EQ(m_pHolder->SourceType(), static_cast<uint32_t>(STREAM_SOURCE_SVR));
    EXPECT_TRUE(m_server.WaitForEnded(0, WAIT_MS));
    // The same type again re-initialises the kept source, which stops its session.
    ASSERT_TRUE(m_pHolder->StartSource());
    // The server must have seen the second connection before the source is initialised again, so
    // that the wait for the end of index 1 refers to a session that really existed.
    ASSERT_TRUE(m_server.WaitForConnections(2, WAIT_MS));
    ASSERT_EQ(m_pHolder->Start(ClientParam(STREAM_SOURCE_SVR, m_server.Port()), &m_rx, CReceiver::CallBack), 0);
    EXPECT_TRUE(m_server.WaitForEnded(1, WAIT_MS));
}

TEST(StreamClientTime, CompactTextsReadIntoTheTimeRecord) {
    DUNMARC_TIME t{};
    ASSERT_TRUE(ParseStreamClientTime("20240102T030405Z", &t));
    EXPECT_EQ(t.nYear, 2024u);
    EXPECT_EQ(t.nMonth, 1u);
    EXPECT_EQ(t.nDay, 2u);
    EXPECT_EQ(t.nHour, 3u);
    EXPECT_EQ(t.nMinute, 4u);
    EXPECT_EQ(t.nSecond, 5u);
    // An empty text counts as no time given and succeeds. The record still holds the values from
    // above, so the zero sum shows that it is cleared.
    ASSERT_TRUE(ParseStreamClientTime("", &t));
    EXPECT_EQ(t.nYear + t.nMonth + t.nDay + t.nHour + t.nMinute + t.nSecond, 0u);
    // Only the exact compact layout is accepted. The texts fail in turn for separators, an absent
    // Z, another letter in place of T, a letter among the digits and a character after the Z.
    for (const char* psz :
         {"2024-01-02T03:04:05Z", "20240102T030405", "20240102X030405Z", "2024010xT030405Z", "20240102T030405Z1"}) {
        EXPECT_FALSE(ParseStreamClientTime(psz, &t)) << psz;
    }
}
