/*
 * Drives downloads through the exported C calls against real web servers and a simulated device,
 * then compares the files on disk, the file list text and the last error with what was served. A
 * typical test puts data or a scripted reply on a peer, starts with GF_StartDownload or
 * GF_StartDownload_V2, polls through WaitDone, checks the result and gives the id back with
 * GF_StopDownload. Ids come from one shared manager, so a test that kept its id would upset later
 * checks that count used slots or expect an id to be free. The last tests call the naming and list
 * functions directly, without a server.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/transfer/CDownloadSession.h"
#include "services/transfer/DownloadNames.h"
#include "tests/common/Wait.h"
#include "tests/transfer/transfer_peers.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;
using transfertest::RandomBytes;

// The small package divides evenly by four, so a quarter package is exactly 16384 bytes and the
// split cases can be written in whole quarters.
enum : uint32_t { SMALL_PACKAGE = 65536, DOWNLOAD_WAIT_MS = 20000, CHUNK_TEST_WAIT_MS = 20 };

struct DownloadResult {
    // 99 is neither 0 nor 1, the two values the tests expect, so a result that no poll has filled
    // in can't pass as a success or a failure.
    uint32_t uStatus = 99;
    uint32_t uProgress = 0;
};

// Waits until the download has finished (progress 100 or status 1).
DownloadResult WaitDone(int32_t iId) {
    DownloadResult r;
    // The outcome of the wait is dropped on purpose of the callers' checks: after a timeout r
    // holds the values of the last poll, for example progress 60, and the comparison with 100 in
    // the test reports it.
    gftest::WaitUntil(
        [&] {
            // The poll writes straight into r, so the values returned are those that ended the
            // wait. A failed status call ends the expression before the values are compared.
            return GF_GetDownloadStatus(iId, &r.uStatus, &r.uProgress) == 0 &&
                   (r.uStatus == DOWNLOAD_STATUS_FAILED || r.uProgress == DOWNLOAD_PROGRESS_DONE);
        },
        DOWNLOAD_WAIT_MS);
    return r;
}

// Reads the list once and so uses it up: entries handed out are gone at the next call. Tests
// therefore compare the whole text in one go. Format 0 gives XML and format 1 gives JSON.
std::string FileList(int32_t iId, int32_t iFormat) {
    // Filled with 'x' instead of zeros, so the text ends where the call itself wrote a terminator
    // and not at a zero that was there before.
    std::vector<char> buf(DOWNLOAD_FILE_LIST_SIZE, 'x');
    EXPECT_EQ(GF_GetDownLoadFiles(iId, buf.data(), iFormat), 0);
    return std::string(buf.data());
}

class DownloadTest : public ::testing::Test {
protected:
    // Both overrides outlive a test object, so they go back to 0 here; otherwise a small package
    // size set by one test would split the files of the next one. This also runs when a test body
    // ends early on an ASSERT.
    void TearDown() override {
        SetDownloadPackageSizeForTest(0);
        SetDownloadChunkWaitForTest(0);
    }
    testpeers::CTempDir m_out{"download"};
};

// Covers the whole life of one download: start, finish, list, list again, stop, stop again. The
// length of 3145745 bytes is no multiple of a round block size, so a lost tail shows up in the
// byte comparison.
TEST_F(DownloadTest, PlainFileFromNginxIsByteExactWithItsFileList) {
    transfertest::CNginxFiles nginx;
    std::string strReason;
    if (!nginx.Start(&strReason)) TESTPEER_UNAVAILABLE(strReason);
    const std::string strData = RandomBytes(3 * 1024 * 1024 + 17, 1);
    WriteFile(nginx.Root() + "/clip.bin", strData);
    const std::string strLocal = m_out.File("clip.bin");
    const int32_t iId = GF_StartDownload(nginx.Url("/clip.bin").c_str(), nullptr, strLocal.c_str(), nullptr);
    ASSERT_GE(iId, 0);
    const DownloadResult r = WaitDone(iId);
    EXPECT_EQ(r.uStatus, 0u);
    EXPECT_EQ(r.uProgress, 100u);
    EXPECT_EQ(ReadFile(strLocal), strData);
    EXPECT_EQ(FileList(iId, FILE_LIST_XML), "<?xml version=\"1.0\" encoding=\"utf-8\"?><files><file><path>" + strLocal +
                                                "</path><order>1</order></file></files>");
    EXPECT_EQ(FileList(iId, 1), "{\"files\":[]}") << "the files handed out leave the list";
    EXPECT_EQ(GF_StopDownload(iId), 0);
    // The first stop gave the id back, so the second finds no download under it.
    EXPECT_EQ(GF_StopDownload(iId), -1);
    EXPECT_EQ(ReadFile(strLocal), strData) << "a stop after the end keeps the file";
}

// Fetches the same bytes with the same login from two digest-protected folders, then tries one of
// them with a wrong password.
TEST_F(DownloadTest, DigestLoginsOfLighttpd) {
    transfertest::CLighttpdFiles lighttpd;
    std::string strReason;
    if (!lighttpd.Start("admin", "Pa55word", &strReason)) TESTPEER_UNAVAILABLE(strReason);
    const std::string strData = RandomBytes(500000, 2);
    for (const char* szFolder : {"digestmd5", "digestsha"}) {
        WriteFile(lighttpd.Root() + "/" + szFolder + "/rec.bin", strData);
        const std::string strLocal = m_out.File(std::string(szFolder) + ".bin");
        const std::string strCred = transfertest::DigestCredential("admin", "Pa55word");
        const int32_t iId = GF_StartDownload_V2(lighttpd.Url(std::string("/") + szFolder + "/rec.bin").c_str(),
                                                strCred.c_str(), strLocal.c_str(), nullptr);
        ASSERT_GE(iId, 0) << szFolder;
        EXPECT_EQ(WaitDone(iId).uProgress, 100u) << szFolder;
        EXPECT_EQ(ReadFile(strLocal), strData) << szFolder;
        EXPECT_EQ(GF_StopDownload(iId), 0);
    }
    // A wrong password: the refusal's status is the last error and no file is made.
    const std::string strBad = transfertest::DigestCredential("admin", "wrong");
    const std::string strLocal = m_out.File("refused.bin");
    // The start call itself fails with 401, which means the answer's status is read before an id
    // is given out. There is nothing to wait for or to stop here.
    EXPECT_EQ(GF_StartDownload(lighttpd.Url("/digestmd5/rec.bin").c_str(), strBad.c_str(), strLocal.c_str(), nullptr),
              -1);
    EXPECT_EQ(GF_GetLastError(), 401);
    EXPECT_FALSE(std::filesystem::exists(strLocal));
}

// Takes an answer whose text the test can rebuild by itself. The numbered lines make a missing,
// doubled or swapped chunk visible in the comparison.
TEST_F(DownloadTest, ChunkedAnswerOfApache) {
    testpeers::CApache apache;
    std::string strReason;
    if (!apache.Start("admin", "Pa55word", &strReason)) TESTPEER_UNAVAILABLE(strReason);
    std::string strExpected;
    for (int i = 0; i < 200; ++i) {
        char sz[64];
        // Has to match the output of the served script byte for byte. Each line is 31 characters
        // with its newline, so it fits the buffer, and the 200 lines make 6200 bytes.
        std::snprintf(sz, sizeof(sz), "line %03d of the chunked answer\n", i);
        strExpected += sz;
    }
    const std::string strLocal = m_out.File("answer.txt");
    const int32_t iId = GF_StartDownload_V2(apache.Url("/cgi/chunked").c_str(), nullptr, strLocal.c_str(), nullptr);
    ASSERT_GE(iId, 0);
    const DownloadResult r = WaitDone(iId);
    EXPECT_EQ(r.uStatus, 0u);
    EXPECT_EQ(r.uProgress, 100u);
    EXPECT_EQ(ReadFile(strLocal), strExpected);
    EXPECT_EQ(GF_StopDownload(iId), 0);
}

// Package splitting against a small package size: (length in packages x4, split?) -> file sizes.
TEST_F(DownloadTest, PackagesFollowTheWholePackageCount) {
    transfertest::CNginxFiles nginx;
    std::string strReason;
    if (!nginx.Start(&strReason)) TESTPEER_UNAVAILABLE(strReason);
    // Has to come before the starts below, since with the usual package size files this small
    // would not show any splitting.
    SetDownloadPackageSizeForTest(SMALL_PACKAGE);
    struct Case {
        uint32_t uQuarters;  // the content length in quarter packages
        bool bSplit;
        std::vector<std::pair<std::string, uint32_t>> files;  // name, length in quarters
    };
    // With splitting, the number of files is the number of whole packages in the length, and the
    // last file also takes the remainder. Ten quarters are 163840 bytes, or 2.5 packages: two
    // files of 65536 and 98304 bytes. Thirteen quarters hold three whole packages, so the third
    // file gets five quarters. With a single whole package there is no numbering and the asked
    // name is used.
    const Case cases[] = {
        {10, true, {{"v_1.bin", 4}, {"v_2.bin", 6}}},  // 2.5 packages: the second file takes the rest
        {6, true, {{"v.bin", 6}}},                     // 1.5 packages: one file under its own name
        {8, true, {{"v_1.bin", 4}, {"v_2.bin", 4}}},
        {13, true, {{"v_1.bin", 4}, {"v_2.bin", 4}, {"v_3.bin", 5}}},
        {10, false, {{"v.bin", 10}}},
    };
    int iCase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(iCase);
        // A new folder for each case: the directory entries are counted below, and names left by
        // an earlier case would turn v_1.bin into a numbered variant.
        testpeers::CTempDir out("packages");
        // The second argument varies the bytes, so each case serves different content and a stale
        // file from the case before can't match.
        const std::string strData = RandomBytes(c.uQuarters * SMALL_PACKAGE / 4, 10 + iCase++);
        WriteFile(nginx.Root() + "/v.bin", strData);
        const std::string strLocal = out.File("v.bin");
        // The choice of call decides about splitting: GF_StartDownload cuts into packages,
        // GF_StartDownload_V2 keeps the same ten quarters in one file.
        const int32_t iId = c.bSplit
                                ? GF_StartDownload(nginx.Url("/v.bin").c_str(), nullptr, strLocal.c_str(), nullptr)
                                : GF_StartDownload_V2(nginx.Url("/v.bin").c_str(), nullptr, strLocal.c_str(), nullptr);
        ASSERT_GE(iId, 0);
        EXPECT_EQ(WaitDone(iId).uProgress, 100u);
        std::string strJoined;
        std::string strJson;
        // Walks the expected files in order, joining their contents and building the expected JSON
        // beside them. The joined bytes must give the served file again, so the order of the parts
        // counts and not just their sizes.
        for (size_t i = 0; i < c.files.size(); ++i) {
            const std::string strPath = out.File(c.files[i].first);
            const std::string strPart = ReadFile(strPath);
            EXPECT_EQ(strPart.size(), c.files[i].second * SMALL_PACKAGE / 4) << strPath;
            strJoined += strPart;
            // The list text differs at its last entry: a blank follows the comma after the path
            // there, and no comma follows the closing brace. Two files give
            // {"path":"A","order":1},{"path":"B", "order":2}.
            strJson += "{\"path\":\"" + strPath + (i + 1 == c.files.size() ? "\", " : "\",") +
                       "\"order\":" + std::to_string(i + 1) + (i + 1 == c.files.size() ? "}" : "},");
        }
        EXPECT_EQ(strJoined, strData);
        // Counts what is really in the folder, which catches an extra package or a leftover file
        // that the checks by name would miss.
        EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(out.Path()),
                                                    std::filesystem::directory_iterator())),
                  c.files.size());
        EXPECT_EQ(FileList(iId, 1), "{\"files\":[" + strJson + "]}");
        EXPECT_EQ(GF_StopDownload(iId), 0);
    }
}

// Exactly two packages are served while the second package's name is already taken. The new file
// moves aside to v_2(1).bin; the first package keeps its plain number because v_1.bin is free.
TEST_F(DownloadTest, PackageNamesNeverReplaceAFileThatIsThere) {
    transfertest::CNginxFiles nginx;
    std::string strReason;
    if (!nginx.Start(&strReason)) TESTPEER_UNAVAILABLE(strReason);
    SetDownloadPackageSizeForTest(SMALL_PACKAGE);
    const std::string strData = RandomBytes(2 * SMALL_PACKAGE, 3);
    WriteFile(nginx.Root() + "/v.bin", strData);
    WriteFile(m_out.File("v_2.bin"), "the user's own file");
    const int32_t iId = GF_StartDownload(nginx.Url("/v.bin").c_str(), nullptr, m_out.File("v.bin").c_str(), nullptr);
    ASSERT_GE(iId, 0);
    EXPECT_EQ(WaitDone(iId).uProgress, 100u);
    EXPECT_EQ(ReadFile(m_out.File("v_2.bin")), "the user's own file");
    EXPECT_EQ(ReadFile(m_out.File("v_1.bin")) + ReadFile(m_out.File("v_2(1).bin")), strData);
    EXPECT_EQ(GF_StopDownload(iId), 0);
}

// Swaps the web servers for a device simulator whose replies are set per path, so a test can send
// answers that a real server would not produce. Resetting the overrides is inherited from the base
// fixture.
class DeviceDownloadTest : public DownloadTest {
protected:
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs against a
    // server that isn't up.
    void SetUp() override { ASSERT_TRUE(m_sim.Start()); }
    // Built anew for each test, so its list of recorded requests starts empty and a test can
    // expect exactly one.
    devsim::CTransferServer m_sim;
};

// Gives 40 bytes, the four letters and 36 copies of the tag. The tag differs per part, so a part
// written to the wrong file is noticed from its first bytes.
std::string MediaHeader(char cTag) {
    std::string s = "ZOWP";
    s += std::string(36, cTag);
    return s;
}

// One body carries three parts, and each must end up in its own file. The first takes the free
// name found for the whole download, rec(1).mp4, and the later ones add _1 and _2 to that name, so
// the suffix starts at the second part and not at the first as with packages.
TEST_F(DeviceDownloadTest, ByTimePartsGoToOneFileEach) {
    const std::string strBody = devsim::ByTimePart(MediaHeader('a'), RandomBytes(300000, 4)) +
                                devsim::ByTimePart(MediaHeader('b'), RandomBytes(10, 5)) +
                                devsim::ByTimePart(MediaHeader('c'), RandomBytes(70000, 6));
    m_sim.SetReply("/ZEDRA/ContentMgmt/download", {devsim::HttpAnswer(strBody), 777, false});
    const std::string strLocal = m_out.File("rec.mp4");
    // Takes the asked name before the start, which forces the download to pick another one.
    WriteFile(strLocal, "older");
    const int32_t iId = GF_StartDownload(m_sim.Url("/ZEDRA/ContentMgmt/download").c_str(), nullptr, strLocal.c_str(),
                                         "<downloadRequest><startTime/></downloadRequest>");
    ASSERT_GE(iId, 0);
    EXPECT_EQ(WaitDone(iId).uProgress, 100u);
    EXPECT_EQ(ReadFile(strLocal), "older") << "a ContentMgmt download takes a name of its own";
    // RandomBytes returns the same bytes for the same two arguments, so the expected parts can be
    // generated again. Only the header and the data are expected in the files; what ByTimePart
    // wraps around them is not.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"rec(1).mp4", MediaHeader('a') + RandomBytes(300000, 4)},
        {"rec(1)_1.mp4", MediaHeader('b') + RandomBytes(10, 5)},
        {"rec(1)_2.mp4", MediaHeader('c') + RandomBytes(70000, 6)}};
    for (const auto& part : parts)
        EXPECT_EQ(ReadFile(m_out.File(part.first)), part.second) << part.first;
    const std::vector<devsim::RecordedRequest> reqs = m_sim.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The request is a GET although it carries a body, unlike the JSON download further down,
    // which is posted.
    EXPECT_EQ(reqs[0].strMethod, "GET");
    EXPECT_EQ(reqs[0].strBody, "<downloadRequest><startTime/></downloadRequest>");
    EXPECT_EQ(GF_StopDownload(iId), 0);
}

// Same path as the test above, but the media header stands at the very start with no part
// wrapping. The body must then go unchanged into one file of 250040 bytes, under the asked name
// because that name is free.
TEST_F(DeviceDownloadTest, ByTimeBodyThatIsOnePlainStream) {
    const std::string strBody = MediaHeader('z') + RandomBytes(250000, 7);
    m_sim.SetReply("/ZEDRA/ContentMgmt/download", {devsim::HttpAnswer(strBody), 3, false});
    const std::string strLocal = m_out.File("whole.mp4");
    const int32_t iId =
        GF_StartDownload(m_sim.Url("/ZEDRA/ContentMgmt/download").c_str(), nullptr, strLocal.c_str(), nullptr);
    ASSERT_GE(iId, 0);
    EXPECT_EQ(WaitDone(iId).uProgress, 100u);
    EXPECT_EQ(ReadFile(strLocal), strBody);
    EXPECT_EQ(GF_StopDownload(iId), 0);
}

// The interim head and the real answer are sent as one reply. The bytes after the first head have
// to be parsed as a second head; taken as content, they would put the real answer's header lines
// into the file.
TEST_F(DeviceDownloadTest, InterimAnswerBeforeTheFileInOneRead) {
    m_sim.SetReply("/file", {"HTTP/1.1 100 Continue\r\n\r\n" + devsim::HttpAnswer("the file"), 0, false, false});
    const std::string strLocal = m_out.File("f.txt");
    const int32_t iId = GF_StartDownload_V2(m_sim.Url("/file").c_str(), nullptr, strLocal.c_str(), nullptr);
    ASSERT_GE(iId, 0);
    EXPECT_EQ(WaitDone(iId).uProgress, 100u);
    EXPECT_EQ(ReadFile(strLocal), "the file");
    EXPECT_EQ(GF_StopDownload(iId), 0);
}

// A URL with format=json and a body goes out as a POST marked application/json, with the body
// unchanged.
TEST_F(DeviceDownloadTest, JsonDownloadsArePostedWithTheirBody) {
    m_sim.SetReply("/ZEDRA/Files/get", {devsim::HttpAnswer("file bytes"), 0, false});
    const std::string strLocal = m_out.File("f.txt");
    const int32_t iId = GF_StartDownload_V2(m_sim.Url("/ZEDRA/Files/get?format=json").c_str(), nullptr,
                                            strLocal.c_str(), "{\"name\":\"f\"}");
    ASSERT_GE(iId, 0);
    EXPECT_EQ(WaitDone(iId).uProgress, 100u);
    EXPECT_EQ(ReadFile(strLocal), "file bytes");
    const std::vector<devsim::RecordedRequest> reqs = m_sim.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].strMethod, "POST");
    EXPECT_EQ(reqs[0].strBody, "{\"name\":\"f\"}");
    auto it = reqs[0].headers.find("Content-Type");
    // Fatal on purpose: the next check dereferences the iterator, which is not allowed for end().
    ASSERT_NE(it, reqs[0].headers.end());
    EXPECT_EQ(it->second, "application/json");
    EXPECT_EQ(GF_StopDownload(iId), 0);
}

// Bodies that end badly: the download fails, progress never reaches 100
// and no partial file stays.
TEST_F(DeviceDownloadTest, BrokenBodiesFailAndLeaveNoFile) {
    // One case below holds the connection open without sending more. Just the chunk wait can end
    // it, so it is shortened to let the download fail well within the time WaitDone allows.
    SetDownloadChunkWaitForTest(CHUNK_TEST_WAIT_MS);
    struct Case {
        const char* szName;
        std::string strReply;
        bool bHold;
        const char* szPath;
    };
    // Promises 1000 bytes, sends 500 and then closes, so the end of the connection comes before
    // the end of the body.
    const std::string strHalf = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'q');
    // A complete chunk of five bytes, but without the zero-length chunk that ends a chunked body.
    // As this reply is held open, no close tells the client that the rest is missing.
    const std::string strChunkedShort = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n";
    // Chunk sizes are hexadecimal, so "zz" can't be read as a length.
    const std::string strBadChunk = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n";
    const std::string strBadPart = devsim::HttpAnswer(std::string(8, '\x01') + RandomBytes(100, 8));
    // Header and data make 140 bytes before any wrapping, so a cut at 120 always falls inside the
    // part. The cut is made before HttpAnswer wraps the body: the HTTP answer is whole and the
    // part alone is short.
    const std::string strShortPart =
        devsim::HttpAnswer(devsim::ByTimePart(MediaHeader('a'), RandomBytes(100, 9)).substr(0, 120));
    const Case cases[] = {
        {"closed half way", strHalf, false, "/file"},
        {"chunked, last chunk never comes", strChunkedShort, true, "/file"},
        {"chunked, bad size line", strBadChunk, false, "/file"},
        {"by time, bad part head", strBadPart, false, "/ZEDRA/ContentMgmt/download"},
        {"by time, body ends inside a part", strShortPart, false, "/ZEDRA/ContentMgmt/download"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        m_sim.SetReply(c.szPath, {c.strReply, 0, c.bHold});
        // All cases share one name, which works because each must leave the folder without that
        // file. A leftover would be reported in its own case.
        const std::string strLocal = m_out.File("broken.jpg");
        const int32_t iId = GF_StartDownload_V2(m_sim.Url(c.szPath).c_str(), nullptr, strLocal.c_str(), nullptr);
        // The start succeeds, since these answers have a good head. The fault in the body shows up
        // later, through the status.
        ASSERT_GE(iId, 0);
        const DownloadResult r = WaitDone(iId);
        EXPECT_EQ(r.uStatus, 1u);
        EXPECT_LT(r.uProgress, 100u);
        EXPECT_FALSE(std::filesystem::exists(strLocal));
        // A failed download offers no file in its list, so a caller who only reads the list never
        // gets a path that doesn't exist.
        EXPECT_EQ(FileList(iId, 0), "<?xml version=\"1.0\" encoding=\"utf-8\"?><files></files>");
        // Failing doesn't give the id back; it stays in use until this stop, which still returns
        // 0.
        EXPECT_EQ(GF_StopDownload(iId), 0);
    }
}

// Stops a download that waits for bytes that won't come. Unlike a stop after the end, this one
// must remove the partial file.
TEST_F(DeviceDownloadTest, StopEndsAStalledDownloadAtOnce) {
    m_sim.SetReply("/stall", {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(4000, 's'), 0, true});
    const std::string strLocal = m_out.File("stall.bin");
    const int32_t iId = GF_StartDownload_V2(m_sim.Url("/stall").c_str(), nullptr, strLocal.c_str(), nullptr);
    ASSERT_GE(iId, 0);
    // Waits until the simulator is holding the connection, so that the download is known to be
    // stalled when its progress is looked at.
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_sim.HeldCount() == 1; }));
    uint32_t uStatus = 9, uProgress = 9;
    ASSERT_TRUE(gftest::WaitUntil([&] {
        // 4000 of the 100000 announced bytes are 4 percent.
        return GF_GetDownloadStatus(iId, &uStatus, &uProgress) == 0 && uProgress == 4;
    })) << "progress of the bytes so far";
    EXPECT_EQ(uStatus, 0u);
    gftest::CStopwatch watch;
    EXPECT_EQ(GF_StopDownload(iId), 0);
    // A generous bound that still tells a stop that interrupts the wait from one that sits out a
    // long receive timeout.
    EXPECT_LT(watch.ElapsedMs(), 5000u);
    EXPECT_FALSE(std::filesystem::exists(strLocal));
    EXPECT_EQ(GF_GetDownloadStatus(iId, &uStatus, &uProgress), -1);
}

// A path of exactly uLength characters under a folder, made of short elements.
std::string LongPath(const std::string& strFolder, size_t uLength) {
    std::string s = strFolder;
    while (s.size() + 20 < uLength)
        s += "/" + std::string(18, 'd');
    s += "/";
    s += std::string(uLength - s.size() - 4, 'f') + ".bin";
    return s;
}

// Collects the reasons for which a start returns -1 instead of an id, with the error each one
// stores. None of them may leave a file or keep a slot.
TEST_F(DeviceDownloadTest, StartFailuresAndTheirErrors) {
    m_sim.SetReply("/refused", {devsim::HttpAnswer("<?xml version=\"1.0\"?><ResponseStatus><statusCode>4"
                                                   "</statusCode><subStatusCode>notSupport</subStatusCode>"
                                                   "</ResponseStatus>",
                                                   "", 403, "Forbidden"),
                                0, false});
    // An answer with neither a length nor chunks, whose body would end at the close. The start
    // refuses it, as there is no size to measure progress against.
    m_sim.SetReply("/nolength", {"HTTP/1.0 200 OK\r\n\r\nbody to the close", 0, false});
    m_sim.SetReply("/ok", {devsim::HttpAnswer("x"), 0, false});
    const std::string strLocal = m_out.File("f.bin");
    struct Case {
        const char* szName;
        std::string strUrl;
        std::string strPath;
        int32_t iError;  // -1: not looked at
    };
    const Case cases[] = {
        {"no length, not chunked", m_sim.Url("/nolength"), strLocal, -1},
        {"path of 260 characters", m_sim.Url("/ok"), LongPath(m_out.Path(), 260), GF_ERROR_PATH_TOO_LONG_ERROR},
        {"folder missing: no free space can be read", m_sim.Url("/ok"), m_out.File("none/f.bin"),
         GF_ERROR_DISK_FULL_ERROR},
        {"no server", "http://127.0.0.1:" + std::to_string(testpeers::FreeLoopbackPort()) + "/x", strLocal,
         GF_ERROR_NETWORK_CONNECT_ERROR},
        {"split without an extension", m_sim.Url("/ok"), m_out.File("noext"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // Clears the number left by the case before, so that the code compared below belongs to
        // this start.
        SetSDKLastError(0);
        EXPECT_EQ(GF_StartDownload(c.strUrl.c_str(), nullptr, c.strPath.c_str(), nullptr), -1);
        if (c.iError >= 0) {
            EXPECT_EQ(GF_GetLastError(), c.iError);
        }
        // The overload with an error code doesn't throw, even if the system rejects a path as long
        // as the one in the second case.
        std::error_code ec;
        EXPECT_FALSE(std::filesystem::exists(c.strPath, ec));
    }
    // Puts a folder under the asked name, so the path looks fine but can't be opened as a file.
    std::filesystem::create_directories(m_out.File("adir.bin"));
    EXPECT_EQ(GF_StartDownload_V2(m_sim.Url("/ok").c_str(), nullptr, m_out.File("adir.bin").c_str(), nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_FILE_OPEN_ERROR) << "a folder stands where the file would go";
    EXPECT_EQ(GF_StartDownload(m_sim.Url("/refused").c_str(), nullptr, strLocal.c_str(), nullptr), -1);
    EXPECT_NE(GF_GetLastError(), 0);
    EXPECT_EQ(GF_StartDownload(nullptr, nullptr, strLocal.c_str(), nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(GF_StartDownload_V2(m_sim.Url("/ok").c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    // Covers the failures of this whole test at once. The manager is shared, so the count also
    // relies on earlier tests having stopped their downloads.
    EXPECT_EQ(g_DownloadMgr.UsedCount(), 0u) << "a failed start frees its slot";
}

// None of these ids belongs to a running download, and all must be refused alike. This holds for 0
// and 63 as long as the tests before have given their ids back.
TEST(DownloadIds, UnusedIds) {
    uint32_t uStatus = 7, uProgress = 7;
    char buf[DOWNLOAD_FILE_LIST_SIZE];
    for (int32_t iId : {-1, 0, 63, 64}) {
        // Needed in each round: the list call at the end of a round stores an order error, which
        // would otherwise be found by the next id's check for 0.
        SetSDKLastError(0);
        EXPECT_EQ(GF_GetDownloadStatus(iId, &uStatus, &uProgress), -1);
        EXPECT_EQ(GF_GetLastError(), 0) << "no number stored";
        EXPECT_EQ(GF_StopDownload(iId), -1);
        EXPECT_EQ(GF_GetDownLoadFiles(iId, buf, 0), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
    }
    // The refused status calls left the caller's variables as they were.
    EXPECT_EQ(uStatus, 7u);
    EXPECT_EQ(GF_Download(), -1);
}

TEST(DownloadNames, UniqueNames) {
    testpeers::CTempDir dir("names");
    struct Case {
        std::vector<std::string> existing;
        std::string strAsked;
        std::string strGiven;
    };
    // A taken name gets a counter before its last extension, or at the end if it has none. A
    // positive number in brackets at the end of the stem is counted up, so clip(1) becomes clip(2)
    // and not clip(1)(1). Brackets holding a letter or 0 are ordinary text and get a counter
    // behind them: clip(0) becomes clip(0)(1).
    const Case cases[] = {
        {{}, "clip.mp4", "clip.mp4"},
        {{"clip.mp4"}, "clip.mp4", "clip(1).mp4"},
        {{"clip.mp4", "clip(1).mp4"}, "clip.mp4", "clip(2).mp4"},
        {{"clip(1).mp4"}, "clip(1).mp4", "clip(2).mp4"},
        {{"clip(x).mp4"}, "clip(x).mp4", "clip(x)(1).mp4"},
        {{"clip(0).mp4"}, "clip(0).mp4", "clip(0)(1).mp4"},
        {{"noext"}, "noext", "noext(1)"},
        {{"a.b"}, "a.b", "a(1).b"},
    };
    for (const Case& c : cases) {
        testpeers::CTempDir d("unique");
        for (const std::string& s : c.existing)
            WriteFile(d.File(s), "x");
        EXPECT_EQ(MakeUniqueFileName(d.File(c.strAsked)), d.File(c.strGiven)) << c.strAsked;
    }
    // The counter does not come from a folder name.
    testpeers::CTempDir d("folder(3)");
    WriteFile(d.File("v.bin"), "x");
    EXPECT_EQ(MakeUniqueFileName(d.File("v.bin")), d.File("v(1).bin"));
}

// Calls the list builder without a download. It takes entries off the front of the deque it is
// given, so what remains afterwards shows what was handed out.
TEST(DownloadNames, FileListTextsEscapeAndNeverCutAnEntry) {
    std::deque<std::string> files = {"C:\\rec\\a\"b.mp4", "x<y>&.mp4"};
    // Backslashes become slashes and the quote is escaped for JSON, while <, > and & pass
    // unchanged. In XML it is those three that are replaced.
    EXPECT_EQ(TakeFileListText(files, 1, DOWNLOAD_FILE_LIST_SIZE),
              "{\"files\":[{\"path\":\"C:/rec/a\\\"b.mp4\",\"order\":1},{\"path\":\"x<y>&.mp4\", \"order\":2}]}");
    files = {"x<y>&.mp4"};
    EXPECT_EQ(TakeFileListText(files, 0, DOWNLOAD_FILE_LIST_SIZE),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><files><file><path>x&lt;y&gt;&amp;.mp4</path><order>1"
              "</order></file></files>");
    // Entries that do not fit stay for the next call.
    for (int i = 0; i < 200; ++i)
        files.push_back(std::string(100, static_cast<char>('a' + i % 26)));
    // The 200 names alone are 20000 characters, more than one text may hold, so this call has to
    // stop part of the way.
    const std::string strFirst = TakeFileListText(files, 0, DOWNLOAD_FILE_LIST_SIZE);
    // Strictly less, which leaves room for the terminator in a caller's buffer of that size.
    EXPECT_LT(strFirst.size(), static_cast<size_t>(DOWNLOAD_FILE_LIST_SIZE));
    // The closing tag has 8 characters. Finding it at the end shows that the text was ended
    // between entries and not chopped at the limit.
    EXPECT_EQ(strFirst.substr(strFirst.size() - 8), "</files>");
    EXPECT_FALSE(files.empty());
    size_t uLeft = files.size();
    const std::string strSecond = TakeFileListText(files, 0, DOWNLOAD_FILE_LIST_SIZE);
    // Numbering starts again at 1 in each text; it is not carried on from the call before.
    EXPECT_NE(strSecond.find("<order>1</order>"), std::string::npos);
    EXPECT_LT(files.size(), uLeft);
}

}  // namespace
