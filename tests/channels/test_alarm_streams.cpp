// The alarm channel's multipart modes and the event-server link through
// the exports against the simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_log.h"
#include "core/engine/EngineManagers.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "services/alarm/AlarmMultipart.h"
#include "services/alarm/CAlarmChanSession.h"
#include "services/alarm/EventSvrLink.h"
#include "tests/common/testpeers.h"
#include "tools/devsim/channel_server.h"
#include "tools/devsim/channel_streams.h"

using namespace gafren;

using devsim::ChannelScript;
using devsim::ChannelStep;

namespace {

// Tests that start alarm channels through the exported calls, play scripted multipart or
// event-server bytes to them from simulated servers, and compare what comes back. Callback data
// goes through one shared log, which the tests wait on and then read; the local picture mode is
// checked through the files it writes. A script is set before the channel that will play it is
// started, and a test stops its own channels, because the fixture's teardown expects none in use.
// A few tests skip the servers and drive the part scanner, the JSON scan and the name checks
// directly.
CChannelLog g_log;

// Copies the callback's data into an event, so the tests can examine it after the callback has
// returned.
void AlarmCallBack(int32_t iCommand, int32_t iSessionId, char* pData, int32_t iLength) {
    ChannelEvent e;
    e.iCode = iCommand;
    e.iSession = iSessionId;
    e.iLength = iLength;
    // A null pointer or a length of zero or less leaves the text empty; without the length check a
    // negative value would turn into a huge size in the cast.
    if (pData != nullptr && iLength > 0) e.strData.assign(pData, static_cast<size_t>(iLength));
    // Reads one byte past the counted length, which is only valid because a face part must come
    // with a terminator that its length leaves out. Other codes make no such promise, so they are
    // not checked.
    if (pData != nullptr && iCommand == GF_ALARM_FACE_PART) {
        EXPECT_EQ(pData[iLength], '\0') << "a face part is a terminated text";
    }
    e.uTickMs = MOX_GetTickMs();
    g_log.Add(std::move(e));
}

enum : uint32_t { WAIT_MS = 8000 };

ChannelScript Multipart(const std::string& boundary, std::vector<ChannelStep> steps, bool quoted = false) {
    ChannelScript s;
    // The boundary can be given bare or in quotes, as both forms are legal in a Content-Type
    // header. The face test uses the quoted form, the picture test the bare one.
    s.strContentType =
        quoted ? "multipart/mixed; boundary=\"" + boundary + "\"" : "multipart/mixed; boundary=" + boundary;
    s.steps = std::move(steps);
    return s;
}

class AlarmStreams : public ::testing::Test {
protected:
    // Runs once per suite, and again for the derived event-server suite, which inherits it.
    static void SetUpTestSuite() { MOX_Init(); }
    static void TearDownTestSuite() { MOX_Fini(); }
    void SetUp() override {
        ASSERT_TRUE(m_server.Start());
        g_log.Clear();
        GF_SetDVRMessageCallBack(AlarmCallBack);
        // A shortened interval lets lost channels retry well inside WAIT_MS. The setting is static
        // and outlives the test, so TearDown has to put the default back.
        CAlarmChanSession::SetReconnectIntervalMs(300);
    }
    // Checks for leaks after each test: a channel or link that a test forgot to stop fails here,
    // even if the test's own checks passed. The callback is removed last, so it stays registered
    // while the server goes down.
    void TearDown() override {
        m_server.Stop();
        EXPECT_EQ(g_AlarmChanMgr.UsedCount(), 0u) << "every channel is stopped";
        EXPECT_EQ(eventsvr::LinkCount(), 0u) << "every link is closed";
        CAlarmChanSession::SetReconnectIntervalMs(ALARM_RECONNECT_INTERVAL_MS);
        GF_SetDVRMessageCallBack(nullptr);
    }
    std::string Url() const { return m_server.BaseUrl() + "/ZEDRA/Event/notification/alertStream"; }

    devsim::CChannelServer m_server;
};

TEST_F(AlarmStreams, FacePartsArriveInOrderAcrossSplitReads) {
    // Covers two parts in one send, one part cut across reads, and one whose text holds a line
    // break. The order of the log must match the order of sending.
    const std::string b = "frontier";
    const std::string two = devsim::FaceAlarmPart(b, "<Face id=\"1\"/>") + devsim::FaceAlarmPart(b, "<Face id=\"2\"/>");
    const std::string split = devsim::FaceAlarmPart(b, "<Face id=\"3\">split across reads</Face>");
    const std::string lines = devsim::FaceAlarmPart(b, "first line\r\nsecond line");
    m_server.SetScript(Multipart(b, {Send(two), Send(split, 5), Send(lines, 3)}, true));
    const int32_t id = GF_StartAlarmChan(Url().c_str(), "admin:Secret12", "facealarm", 0);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_FACE_PART, 4, WAIT_MS));
    std::vector<std::string> texts;
    // The log can also hold other codes, such as reconnect notices, so only face parts are
    // collected for the comparison.
    for (const ChannelEvent& e : g_log.Events()) {
        if (e.iCode == GF_ALARM_FACE_PART) texts.push_back(e.strData);
    }
    // The fourth text was sent as two lines but arrives as "first line": a part's text ends at its
    // first line break.
    EXPECT_EQ(texts, (std::vector<std::string>{"<Face id=\"1\"/>", "<Face id=\"2\"/>",
                                               "<Face id=\"3\">split across reads</Face>", "first line"}));
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
}

// Feeds the scanner directly with 3 x 6000 = 18000 bytes that hold no part. It must not keep more
// than its buffer size, and it must still find a good part that follows the junk.
TEST_F(AlarmStreams, FaceBytesWithoutACompletePartAreDroppedAtTheBound) {
    CFacePartScanner scanner;
    std::vector<std::string> got;
    const auto deliver = [&](const char* t, uint32_t n) { got.emplace_back(t, n); };
    const std::string junk(6000, 'j');
    for (int i = 0; i < 3; ++i)
        scanner.Feed("b", reinterpret_cast<const uint8_t*>(junk.data()), 6000, deliver);
    EXPECT_LE(scanner.Held(), FACE_PART_BUFFER_SIZE);
    const std::string part = devsim::FaceAlarmPart("b", "after");
    scanner.Feed("b", reinterpret_cast<const uint8_t*>(part.data()), static_cast<uint32_t>(part.size()), deliver);
    // Exactly one delivery shows that the junk was discarded and not handed on as text or joined
    // to the good part.
    EXPECT_EQ(got, (std::vector<std::string>{"after"}));
}

std::string MixedJson(const std::string& address, const std::string& faceRefs) {
    // The note holds unbalanced brackets inside a string on purpose: a scan that counted them
    // would find the wrong end of the block.
    return "{\"ipAddress\": \"" + address +
           "\", \"portNo\": 8000, \"channelID\": 1, "
           "\"eventType\": \"mixedTargetDetection\", \"note\": \"a [bracket} in a string\", "
           "\"CaptureResult\": [ {\"targetID\": 1, \"Face\": {\"snapTime\": \"2026-01-02T03:04:05\", " +
           faceRefs + "}}, {\"Human\": {\"contentID1\": \"humanImage\", \"pId1\": \"h1\"}} ]}";
}

std::string DayFolder(const std::string& root) {
    MOX_TIME_T now{};
    MOX_TimeToBrokenLocal(MOX_GetTimeUs(), &now);
    char day[32];
    // The broken-down time counts years from 1900 and months from 0, so year 126, month 0, day 2
    // becomes "2026-01-02".
    std::snprintf(day, sizeof(day), "%d-%02d-%02d", now.year + 1900, now.mon + 1, now.mday);
    return root + "/" + day;
}

// Polls by trying to open the file, because the local mode sends no callback when a picture is
// stored. A timeout of zero returns false without a single try.
bool WaitForFile(const std::string& path, uint32_t uTimeoutMs) {
    const uint64_t until = MOX_GetTickMs() + uTimeoutMs;
    while (MOX_GetTickMs() < until) {
        MOX_HANDLE h = MOX_OpenFile(path.c_str(), MOX_FILE_READ, 0);
        if (h != MOX_INVALID_FILE) {
            MOX_CloseFile(h);
            return true;
        }
        MOX_Sleep(10);
    }
    return false;
}

TEST_F(AlarmStreams, LocalAlarmPicturesAreStoredUnderTheDayAndDeviceFolders) {
    testpeers::CTempDir dir;
    // The folder is set before the channel starts, so the first picture already goes under the
    // temporary directory.
    ASSERT_EQ(GF_SetLocalAlarmPicLoacation(0, dir.Path().c_str()), 0);
    const std::string b = "mixedB";
    // Each contentIDn belongs to the pIdn with the same number, whatever their order in the text.
    // Number 1 gets no image at all, and number 2 has an id that would climb out of the folder.
    const std::string refs = "\"contentID10\": \"faceBackgroundImage\", \"pId10\": \"bg10\", "
                             "\"contentID12\": \"faceImage\", \"pId12\": \"abc\", "
                             "\"contentID1\": \"faceLibImage\", \"pId1\": \"lib\", "
                             "\"contentID2\": \"faceImage\", \"pId2\": \"../escape\"";
    const std::string jpeg = devsim::PatternBytes(5000, 7);
    const std::string bg = devsim::PatternBytes(300, 8);
    // The JSON part goes first because it announces the ids that the images are matched against.
    // The last image has an id that the JSON never named, so it must not be stored.
    m_server.SetScript(Multipart(b, {
                                        Send(devsim::JsonPart(b, MixedJson("10.0.0.5", refs)), 11),
                                        Send(devsim::ImagePart(b, "abc", "faceImage", "jpeg", jpeg), 777),
                                        Send(devsim::ImagePart(b, "bg10", "faceBackgroundImage", "png", bg)),
                                        Send(devsim::ImagePart(b, "../escape", "faceImage", "jpeg", bg)),
                                        Send(devsim::ImagePart(b, "nobody", "faceImage", "jpeg", bg)),
                                    }));
    const int32_t id = GF_StartAlarmChan(Url().c_str(), "admin:Secret12", "localAlarm", 0);
    ASSERT_GE(id, 0);
    const std::string device = DayFolder(dir.Path()) + "/10.0.0.5[8000]_channel[1]";
    // The file name is a kind text, the id, an underscore, the reference number and the image
    // type, here "abc_12.jpeg". The literal is split before "abc" because those letters are hex
    // digits and would otherwise be read as part of the last escape.
    const std::string face = device + "/\xBB\xEC\xBA\xCF\xC4\xBF\xB1\xEA-\xC8\xCB\xC1\xB3-\xC8\xCB\xC1\xB3"
                                      "abc_12.jpeg";
    // Same split as above, since the "b" of "bg10" is a hex digit too. The "png" ending shows that
    // the extension follows the type of the image part.
    const std::string back = device + "/\xBB\xEC\xBA\xCF\xC4\xBF\xB1\xEA-\xC8\xCB\xC1\xB3-\xB1\xB3\xBE\xB0\xCD\xBC"
                                      "bg10_10.png";
    ASSERT_TRUE(WaitForFile(face, WAIT_MS)) << face;
    ASSERT_TRUE(WaitForFile(back, WAIT_MS)) << back;
    EXPECT_EQ(testpeers::ReadFile(face), jpeg);
    EXPECT_EQ(testpeers::ReadFile(back), bg);
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
    // Nothing was written outside the device folder, and nothing for the unsafe id.
    size_t entries = 0;
    MOX_DIR_T* d = MOX_OpenDir(device.c_str());
    ASSERT_NE(d, nullptr);
    MOX_DIRENT_T ent;
    while (MOX_ReadDir(d, &ent) == MOX_OK) {
        const std::string name = ent.name;
        // The directory's own entries are skipped so that the count covers stored files only.
        if (name == "." || name == "..") continue;
        ++entries;
        EXPECT_EQ(name.find("escape"), std::string::npos);
    }
    MOX_CloseDir(d);
    // Five parts were sent but just two files may exist: the JSON is not stored, and neither the
    // climbing id nor the unannounced one gives a file.
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(g_log.Events().size(), 0u) << "the local mode delivers nothing but reconnect codes";
}

TEST_F(AlarmStreams, TheJsonScanMatchesQuotedKeysExactly) {
    // pId10 stands before pId1, so a prefix match would return "ten" for pId1. The string value
    // holds an escaped quote and open brackets, and the number follows a line break and runs into
    // a letter.
    const std::string text = "{\"pId10\": \"ten\", \"pId1\": \"one\", \"s\": \"a \\\" {[\", \"n\" :\n 42x}";
    EXPECT_EQ(JsonSearchValue(text, "pId1", JSON_VALUE_STRING), "one");
    EXPECT_EQ(JsonSearchValue(text, "pId10", JSON_VALUE_STRING), "ten");
    // Blanks around the colon are skipped and the number ends at the first character that cannot
    // belong to it, so "42x" gives "42".
    EXPECT_EQ(JsonSearchValue(text, "n", JSON_VALUE_NUMBER), "42");
    EXPECT_EQ(JsonSearchValue(text, "missing", JSON_VALUE_STRING), "");
    size_t start = 0, end = 0;
    ASSERT_TRUE(JsonFindBlock(text, 0, &start, &end));
    EXPECT_EQ(start, 0u);
    // The end is one past the closing brace, so end minus start is the length of the block.
    EXPECT_EQ(end, text.size());
    // A bracket closed by the wrong kind fails, and so does a block that is never closed.
    EXPECT_FALSE(JsonFindBlock("{\"a\": [1, 2}", 0, &start, &end));
    EXPECT_FALSE(JsonFindBlock("{\"a\": 1", 0, &start, &end));
    CLocalAlarmStore store;
    store.ParseMixedTargetJson("{\"ipAddress\": \"1.2.3.4\"}");
    EXPECT_TRUE(store.Records().empty()) << "a text without the event name changes nothing";
    store.ParseMixedTargetJson(MixedJson("1.2.3.4", "\"contentID1\": \"faceImage\", \"pId1\": \"f\""));
    // Each entry of CaptureResult becomes its own record, so the face is in record 0 and the human
    // in record 1.
    ASSERT_EQ(store.Records().size(), 2u);
    EXPECT_EQ(store.Records()[0].targets[0].uType, ALARM_TARGET_FACE);
    EXPECT_EQ(store.Records()[0].targets[0].strSnapTime, "2026-01-02T03:04:05");
    EXPECT_EQ(store.Records()[1].targets[0].uType, ALARM_TARGET_HUMAN);
    EXPECT_EQ(store.Records()[1].targets[0].refs[0].strId, "h1");
}

TEST_F(AlarmStreams, PictureNamePartsMustStayInsideTheFolder) {
    // Refused are the empty name, both slashes, the colon, control characters and two dots in a
    // row, even in the middle of a name. Single dots must pass, or an IPv4 address could not name
    // a folder.
    for (const char* bad : {"", "..", "a/b", "a\\b", "c:", "x..y", "tab\t"})
        EXPECT_FALSE(IsSafeAlarmNamePart(bad)) << bad;
    for (const char* good : {"10.0.0.5", "abc_1", "jpeg"})
        EXPECT_TRUE(IsSafeAlarmNamePart(good)) << good;
    EXPECT_EQ(AlarmPictureKindName("plateImage", ALARM_TARGET_VEHICLE), "\xBB\xFA\xB6\xAF\xB3\xB5-\xB3\xB5\xC5\xC6");
    // The kind text depends on the target as well as the content name: a known name on a target it
    // does not fit is returned unchanged, while an unknown name gives one fixed text.
    EXPECT_EQ(AlarmPictureKindName("plateImage", ALARM_TARGET_FACE), "plateImage");
    EXPECT_EQ(AlarmPictureKindName("strange", ALARM_TARGET_FACE), "\xCE\xB4\xD6\xAA");
    EXPECT_EQ(GF_SetLocalAlarmPicLoacation(0, nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    // A path of 256 characters is refused with its own error code, distinct from the one for a
    // null path.
    EXPECT_EQ(GF_SetLocalAlarmPicLoacation(0, std::string(256, 'a').c_str()), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PATH_TOO_LONG_ERROR);
}

// The event-server link.
class EventServerLink : public AlarmStreams {
protected:
    void SetUp() override {
        AlarmStreams::SetUp();
        ASSERT_TRUE(m_events.Start());
        eventsvr::SetPort(m_events.Port());
    }
    void TearDown() override {
        m_events.Stop();
        eventsvr::SetPort(EVENTSVR_DEFAULT_PORT);
        AlarmStreams::TearDown();
    }
    // The port 80 in the URL is not the one the link connects to; that one comes from
    // eventsvr::SetPort.
    int32_t StartLink(const char* szHost = "127.0.0.1") {
        const std::string url = std::string("http://") + szHost + ":80/ZEDRA/Event/notification";
        return GF_StartAlarmChan(url.c_str(), "admin:Secret12", "EventSvr", 0);
    }
    devsim::CEventServer m_events;
};

// The seed makes the 1264-byte bodies differ, so a test can tell which record it received.
std::string AlarmMessage(uint8_t seed) { return devsim::EventSvrMessage(18, devsim::PatternBytes(1264, seed)); }

TEST_F(EventServerLink, LogsInAndRoutesRecordsToEverySessionOfTheHost) {
    devsim::EventServerScript s;
    ChannelStep wait;
    wait.eKind = ChannelStep::Pause;
    // The pause gives the second session time to join the link; without it the first record could
    // be routed to the first session alone.
    wait.uMs = 300;
    // Only two of the four messages count: command 5 is skipped, and so is a command 18 whose body
    // is too short. Two records for two sessions make the four events awaited below.
    s.steps = {wait, Send(AlarmMessage(1), 101), Send(devsim::EventSvrMessage(5, "skipped body")),
               Send(devsim::EventSvrMessage(18, "short")), Send(AlarmMessage(2))};
    m_events.SetScript(s);
    const int32_t a = StartLink(), b = StartLink();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(m_events.WaitForLogins(1, WAIT_MS));
    const std::string login = m_events.Logins()[0];
    // The login is 144 bytes: the length at 0, the command at 4, eight zero bytes at 8, a 1 at 16
    // and 127 zero bytes up to the end (17 + 127 = 144).
    EXPECT_EQ(ReadU32(login, 0), 144u);
    EXPECT_EQ(ReadU32(login, 4), 0x4001u);
    EXPECT_EQ(login[16], 1);
    EXPECT_EQ(login.substr(17), std::string(127, '\0'));
    EXPECT_EQ(login.substr(8, 8), std::string(8, '\0'));
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_EVENTSVR, 4, WAIT_MS));
    std::vector<std::pair<int32_t, std::string>> got;
    for (const ChannelEvent& e : g_log.Events())
        got.emplace_back(e.iSession, e.strData);
    ASSERT_EQ(got.size(), 4u);
    // Events 0 and 1 are the first record, once per session, so the second record is found at
    // index 3.
    EXPECT_EQ(got[0].second, devsim::PatternBytes(1264, 1));
    EXPECT_EQ(got[3].second, devsim::PatternBytes(1264, 2));
    EXPECT_NE(got[0].first, got[1].first) << "both sessions get the record";
    EXPECT_EQ(m_events.Logins().size(), 1u) << "one link per host";
    EXPECT_EQ(GF_StopAlarmChan(a), 0);
    // The link is shared and outlives the first stop; it closes when the last session using it
    // ends.
    EXPECT_EQ(eventsvr::LinkCount(), 1u);
    EXPECT_EQ(GF_StopAlarmChan(b), 0);
    EXPECT_EQ(eventsvr::LinkCount(), 0u);
}

TEST_F(EventServerLink, ALostLinkReconnectsEverySecondAndReportsTheNewSocket) {
    const int32_t id = StartLink();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(m_events.WaitForLogins(1, WAIT_MS));
    const auto session = g_AlarmChanMgr.GetSessionAs<CAlarmChanSession>(id);
    ASSERT_TRUE(session);
    // The port is kept because the restarted server must listen where the link will try again.
    const uint16_t port = m_events.Port();
    m_events.Stop();  // the server goes away: the link is lost and connects are refused
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_RECONNECT, 1, WAIT_MS));
    const uint64_t lost = MOX_GetTickMs();
    ASSERT_TRUE(m_events.Start("127.0.0.1", port));
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_RECONNECT_SUCC, 1, WAIT_MS));
    EXPECT_LT(MOX_GetTickMs() - lost, 4000u);
    // The exact list also shows that a lost link is reported once, not again for each refused
    // attempt.
    EXPECT_EQ(g_log.Codes(), (std::vector<int32_t>{GF_ALARM_RECONNECT, GF_ALARM_RECONNECT_SUCC}));
    EXPECT_NE(session->GetEventSvrSocket(), -1);
    // The link's connect completes in the listen backlog, before the server has accepted it: a drop
    // before its login is recorded would miss it, and that link would then play the new script.
    ASSERT_TRUE(m_events.WaitForLogins(2, WAIT_MS));
    // The new script has to be in place before the drop, as the reconnected link plays whatever is
    // set when it comes in.
    m_events.SetScript(devsim::EventServerScript{false, {Send(AlarmMessage(3))}, true});
    m_events.DropConnections();  // the link's peer closes: lost again, reconnected within a second
    // the record may reach the link before or after the reconnect's notice
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_EVENTSVR, 1, WAIT_MS));
    EXPECT_TRUE(g_log.WaitFor(GF_ALARM_RECONNECT_SUCC, 2, WAIT_MS));
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
}

TEST_F(EventServerLink, ABrokenMessageCountsAsALostLink) {
    // The first connection gets two bare words, 18 and 4, and nothing more; the second gets a good
    // record. The one record in the log therefore comes from the new link.
    m_events.SetScripts({devsim::EventServerScript{false, {Send(devsim::Le32(18) + devsim::Le32(4))}, true},
                         devsim::EventServerScript{false, {Send(AlarmMessage(4))}, true}});
    const int32_t id = StartLink();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(g_log.WaitFor(GF_ALARM_EVENTSVR, 1, WAIT_MS));
    EXPECT_EQ(g_log.Codes(), (std::vector<int32_t>{GF_ALARM_RECONNECT, GF_ALARM_RECONNECT_SUCC, GF_ALARM_EVENTSVR}));
    EXPECT_EQ(GF_StopAlarmChan(id), 0);
}

TEST_F(EventServerLink, AHostThatIsNotIpv4FailsTheStart) {
    EXPECT_EQ(CAlarmChanSession::EventSvrHost("http://10.0.0.5:80/ZEDRA/Event"), "10.0.0.5");
    // The scheme is removed and the rest is cut at the port's colon; without a port the path stays
    // attached, giving "host/x".
    EXPECT_EQ(CAlarmChanSession::EventSvrHost("https://host/x"), "host/x");
    for (const char* url : {"http://:80/ZEDRA/x", "http://device.example/ZEDRA/x", "http://[::1]:80/ZEDRA/x"}) {
        EXPECT_EQ(GF_StartAlarmChan(url, "a:b", "EventSvr", 0), -1) << url;
        // A host that cannot be used is reported as an allocation error, not as a bad parameter.
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_ALLOC_ERROR);
    }
    m_events.Stop();
    EXPECT_EQ(StartLink(), -1) << "no server";
    // A refused connect must not leave a link entry behind.
    EXPECT_EQ(eventsvr::LinkCount(), 0u);
}

}  // namespace
