/*
 * Runs picture batches against a simulated device and compares three views of each: the pictures
 * the device received, the counters the library returns, and the XML reports passed to the
 * callback. A test fills a folder, sets the device's replies, starts a batch, waits until its
 * state is no longer running, and checks everything before the stop, because the stop gives the
 * session and its id back. The callback, the shortened waits and the language belong to the
 * process, so the fixture resets them after each test. The last tests check the binary picture
 * head and the path helpers without a batch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "services/transfer/CPictureBatchUpload.h"
#include "tests/common/TestPipe.h"
#include "tests/common/Wait.h"
#include "tests/transfer/transfer_peers.h"
#include "tools/devsim/picture_batch_server.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;
using CReports = transfertest::CUploadReports;

// The first value bounds the test's own wait for a batch. The second is handed to the library in
// place of its own waits, so that a lost answer shows after 300 ms.
enum : uint32_t { BATCH_WAIT_MS = 20000, SHORT_WAIT_MS = 300 };

// Opens the reports that the library writes itself. The device's document spells its encoding in
// capitals, so a comparison also tells which of the two a report was built from.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// A picture of uSize bytes that starts as a JPEG does.
std::string Jpeg(size_t uSize, uint32_t uSeed) {
    // The first two bytes are overwritten, not added, so the size stays exactly uSize. Below two
    // bytes there is no room for them and the data stays random.
    std::string s = transfertest::RandomBytes(uSize, uSeed);
    if (uSize >= 2) s.replace(0, 2, "\xFF\xD8");
    return s;
}

// Reports are compared as whole strings, so the order and the mixed capitals of these elements
// have to match the library's exactly.
std::string Counters(uint32_t uTotal, uint32_t uSuccess, uint32_t uFailure, uint32_t uState) {
    return "<total>" + std::to_string(uTotal) + "</total><CurSuccess>" + std::to_string(uSuccess) +
           "</CurSuccess><CurFailure>" + std::to_string(uFailure) + "</CurFailure><CurrentState>" +
           std::to_string(uState) + "</CurrentState>";
}

// The text in front of the colon is how CReports records the code and the session id. Progress(4,
// 3, 1, 0, 1) is thus 1999/4: followed by a document with total 3, one success, no failure and
// state 1.
std::string Progress(int32_t iId, uint32_t uTotal, uint32_t uSuccess, uint32_t uFailure, uint32_t uState) {
    return "1999/" + std::to_string(iId) + ":" + kDecl + "<UploadInformation>" +
           Counters(uTotal, uSuccess, uFailure, uState) + "</UploadInformation>";
}

// The state is fixed at running, as a file's failure is reported while its batch still runs. The
// counters already include that failure where it counts as one. The server code element is left
// out when the code is 0.
std::string FileReport(int32_t iId, uint32_t uTotal, uint32_t uSuccess, uint32_t uFailure, const std::string& strPath,
                       int32_t iErr, int32_t iServer, const std::string& strDesc) {
    return "1999/" + std::to_string(iId) + ":" + kDecl + "<UploadInformation>" +
           Counters(uTotal, uSuccess, uFailure, GF_UPLOAD_FILES_RUNNING) + "<fileName>" + strPath +
           "</fileName><errCode>" + std::to_string(iErr) + "</errCode>" +
           (iServer != 0 ? "<serverErrorCode>" + std::to_string(iServer) + "</serverErrorCode>" : "") + "<errDesc>" +
           strDesc + "</errDesc></UploadInformation>";
}

// The folder lies inside the picture folder and is named by local year, month and day with leading
// zeros, then _Succ. The C library counts years from 1900 and months from 0, hence the two
// additions.
std::string TodaysSuccessFolder(const std::string& strFolder) {
    const std::time_t now = std::time(nullptr);
    // The C library's own reading of the local date (only this thread uses its buffer).
    const std::tm tm = *std::localtime(&now);
    char szDay[32];
    std::snprintf(szDay, sizeof(szDay), "%04d-%02d-%02d_Succ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return strFolder + "/" + szDay;
}

// Empty when the id has no session, so a caller that may come too early or too late has to test it
// before use.
std::shared_ptr<CPictureBatchUpload> Session(int32_t iId) {
    return g_UpLoadFilesMgr1.GetSessionAs<CPictureBatchUpload>(iId);
}

struct BatchProgress {
    uint32_t uSuccess = 0, uFailure = 0, uTotal = 0, uState = 0;
};

// Fails the test for an id without a session and then returns zeros, so it must be called before
// the batch is stopped.
BatchProgress ProgressOf(int32_t iId) {
    BatchProgress p;
    EXPECT_EQ(GF_GetUpLoadFilesProgress(iId, &p.uSuccess, &p.uFailure, &p.uTotal, &p.uState), 0);
    return p;
}

// Any state but running counts as the end, whether the batch is done or was broken off. The result
// is false only when the time ran out.
bool WaitEnded(int32_t iId) {
    return gftest::WaitUntil([&] { return ProgressOf(iId).uState != GF_UPLOAD_FILES_RUNNING; }, BATCH_WAIT_MS);
}

std::string Refusal(int iStatus, const std::string& strBody) {
    return devsim::HttpAnswer(strBody, "Content-Type: application/xml\r\n", iStatus, "Refused");
}

// Names b.jpg, the second of the three pictures in the refusal table. Its sub-status is what turns
// into error 7007.
const char kDeviceRefusal[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus><requestURL>/pictures</requestURL>"
    "<statusCode>4</statusCode><statusString>Invalid Operation</statusString><subStatusCode>notSupport"
    "</subStatusCode><fileName>b.jpg</fileName></ResponseStatus>";

// Gives each test a running device, an empty report list and an empty picture folder.
class PictureBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start());
        // Old reports are dropped before the callback is set, so each count of reports starts from
        // zero.
        CReports::Get().Clear();
        GF_SetUploadFaceDataCallBack(&CReports::CallBack);
        std::filesystem::create_directories(Folder());
    }
    // These settings outlive a session and would otherwise leak into the next test, which might
    // then see short waits or texts in another language.
    void TearDown() override {
        GF_SetUploadFaceDataCallBack(nullptr);
        SetPictureBatchWaitsForTest(0, 0);
        GF_SetLanguage(GF_LANGUAGE_CHINESE);
    }
    std::string Folder() const { return m_dir.File("pics"); }
    // Hands the data back so that a caller can write the file and keep the bytes for a later
    // comparison in one statement.
    std::string Picture(const std::string& strName, const std::string& strData) const {
        WriteFile(Folder() + "/" + strName, strData);
        return strData;
    }
    // Runs a batch to its end; the session's id.
    int32_t RunToEnd(const std::string& strFolder, int32_t iMax = 0) {
        const std::string strUrl = m_sim.Url("/pictures");
        // 0 selects the plain start with its built-in size limit; other values go to the extended
        // start as the limit in bytes.
        const int32_t iId = iMax == 0 ? GF_StartUpLoadFiles(strUrl.c_str(), nullptr, strFolder.c_str())
                                      : GF_StartUpLoadFilesEx(strUrl.c_str(), nullptr, strFolder.c_str(), iMax);
        EXPECT_GE(iId, 0);
        if (iId >= 0) {
            EXPECT_TRUE(WaitEnded(iId));
        }
        // The batch has ended but its session is still open. The caller can read the progress and
        // must then stop it.
        return iId;
    }

    devsim::CPictureBatchServer m_sim;
    testpeers::CTempDir m_dir{"picbatch"};
};

TEST_F(PictureBatchTest, EveryPictureArrivesWholeBehindItsHeadAndIsCopied) {
    // Answers with a body that the worker reads past before the next picture.
    m_sim.SetDefaultReply({devsim::PictureAnswer::Answer, devsim::HttpAnswer("fine.")});
    const std::string strA = Picture("a.jpg", Jpeg(300000, 1));
    // Exactly at the limit and still accepted; another test adds one byte and sees the picture
    // refused.
    const std::string strB = Picture("b.JPEG", Jpeg(PICTURE_DEFAULT_MAX_SIZE, 2));
    Picture("c.png", Jpeg(100, 3));
    // This one is taken although it ends in .txt, and c.png is not, so the choice does not rest on
    // the extension alone. That makes the total 3 out of 4 files.
    const std::string strNotes = Picture("notes-jpg.txt", Jpeg(10, 4));
    // An earlier copy of today's success folder is replaced, never appended to.
    const std::string strCopies = TodaysSuccessFolder(Folder());
    std::filesystem::create_directories(strCopies);
    WriteFile(strCopies + "/a.jpg", "an older copy");

    const int32_t iId = RunToEnd(Folder());
    ASSERT_GE(iId, 0);
    const BatchProgress p = ProgressOf(iId);
    EXPECT_EQ(p.uSuccess, 3u);
    EXPECT_EQ(p.uFailure, 0u);
    EXPECT_EQ(p.uTotal, 3u);
    EXPECT_EQ(p.uState, static_cast<uint32_t>(GF_UPLOAD_FILES_DONE));

    const std::vector<devsim::ReceivedPicture> pics = m_sim.Pictures();
    // Listed in the order of arrival, which is by name. The rows only refer to the strings above.
    const struct {
        const char* szName;
        const std::string& strData;
    } expected[] = {{"a.jpg", strA}, {"b.JPEG", strB}, {"notes-jpg.txt", strNotes}};
    ASSERT_EQ(pics.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].szName);
        EXPECT_EQ(pics[i].strName, expected[i].szName);
        EXPECT_TRUE(pics[i].bNamePadded);
        EXPECT_EQ(pics[i].uTotal, 3u);
        EXPECT_EQ(pics[i].uIndex, i);
        EXPECT_EQ(pics[i].uLength, expected[i].strData.size());
        // Joined by OR, the three fields give 0 only if each of them is 0.
        EXPECT_EQ(pics[i].uOption1 | pics[i].uOption2 | pics[i].uReserved, 0u);
        EXPECT_TRUE(pics[i].bWhole);
        EXPECT_EQ(pics[i].strData, expected[i].strData);
        // Connections are numbered from 0, so all three pictures went over the first one.
        EXPECT_EQ(pics[i].uConnection, 0u);
        EXPECT_EQ(ReadFile(strCopies + "/" + expected[i].szName), expected[i].strData);
        // A copy is written under a .part name first; none may be left once the picture is
        // accepted.
        EXPECT_FALSE(std::filesystem::exists(strCopies + "/" + expected[i].szName + ".part"));
    }
    const std::vector<devsim::RecordedRequest> requests = m_sim.Requests();
    // One request carries the whole batch: the pictures follow each other in its body, each behind
    // its own head.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].strMethod, "POST");
    EXPECT_EQ(requests[0].strPath, "/pictures");
    EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "image/jpeg");
    EXPECT_EQ(requests[0].headers.find("Connection")->second, "keep-alive");
    EXPECT_EQ(requests[0].headers.count("Content-Length"), 0u) << "the body runs until the close";

    // The last picture is first reported like the others, with state 1 and 3 successes. The end of
    // the batch is a fourth report that differs only in its state, 2.
    const std::vector<std::string> reports = CReports::Get().WaitFor(4);
    EXPECT_EQ(reports, (std::vector<std::string>{Progress(iId, 3, 1, 0, 1), Progress(iId, 3, 2, 0, 1),
                                                 Progress(iId, 3, 3, 0, 1), Progress(iId, 3, 3, 0, 2)}));
    // The second stop finds no session, since the first one gave it back.
    EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
    EXPECT_EQ(GF_StopUpLoadFiles(iId), -1);
    EXPECT_TRUE(std::filesystem::exists(Folder() + "/a.jpg")) << "option 1 not set: the source stays";
}

// Opening a pipe for reading blocks until someone opens it for writing, and nobody does here. The
// worker must therefore turn the entry down before it opens it.
TEST_F(PictureBatchTest, APipeNamedLikeAPictureIsReportedAndNeverWaitedOn) {
    if (!testenv::CUnwrittenPipe::kInFolder) GTEST_SKIP() << "a folder holds no pipe on this system";
    testenv::CUnwrittenPipe pipe;
    ASSERT_TRUE(pipe.Make(Folder(), "a-pipe.jpg"));
    const std::string& strPipe = pipe.Path();
    const std::string strOk = Picture("ok.jpg", Jpeg(1000, 7));
    // The expected description below is the English text, and the language is a setting of the
    // process.
    GF_SetLanguage(GF_LANGUAGE_ENGLISH);
    const std::string strUrl = m_sim.Url("/pictures");
    const int32_t iId = GF_StartUpLoadFiles(strUrl.c_str(), nullptr, Folder().c_str());
    ASSERT_GE(iId, 0);
    // The result is kept and not asserted at once, because a worker stuck on the pipe has to be
    // let go before the test can finish.
    const bool bEnded = WaitEnded(iId);
    if (!bEnded) pipe.ReleaseWaitingReader();  // a worker held in the open, so the stop can end
    EXPECT_TRUE(bEnded) << "the worker waited on the pipe";
    // Not a disk file: its size cannot be taken, which counts as too large.
    EXPECT_EQ(CReports::Get().WaitFor(3),
              (std::vector<std::string>{FileReport(iId, 2, 0, 1, strPipe, 9, 3, "Pic File len more than 1M"),
                                        Progress(iId, 2, 1, 1, 1), Progress(iId, 2, 1, 1, 2)}));
    const std::vector<devsim::ReceivedPicture> pics = m_sim.Pictures();
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].strName, "ok.jpg");
    EXPECT_EQ(pics[0].strData, strOk);
    EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
}

// Four of the five entries cannot be sent, each for its own reason, and only the fifth always
// goes. The same folder is then run in two languages and with a higher size limit.
TEST_F(PictureBatchTest, FilesThatCannotGoAreReportedBeforeAnyByteIsSent) {
    Picture("bad.jpg", "\x89PNG-not-a-jpeg");
    // One byte over the default limit, and exactly at the limit in the third case.
    const std::string strBig = Picture("big.jpg", Jpeg(PICTURE_DEFAULT_MAX_SIZE + 1, 5));
    std::filesystem::create_directories(Folder() + "/dir.jpg");
    Picture("empty.jpg", "");
    const std::string strOk = Picture("ok.jpg", Jpeg(1000, 6));
    struct Text {
        const char *szNotJpeg, *szTooBig, *szEmpty;
    };
    const Text kEnglish = {"Pic File read 2 bytes are wrong", "Pic File len more than 1M", "Pic File is Null"};
    // The 1M stands in a literal of its own because a hex escape takes in every hex digit that
    // follows, so the 1 would become part of the escape before it.
    const Text kChinese = {"\xE6\x96\x87\xE4\xBB\xB6\xE6\xA0\xBC\xE5\xBC\x8F\xE9\x94\x99\xE8\xAF\xAF",
                           "\xE5\x9B\xBE\xE7\x89\x87\xE5\xA4\xA7\xE5\xB0\x8F\xE8\xB6\x85\xE8\xBF\x87"
                           "1M",
                           "\xE5\x9B\xBE\xE7\x89\x87\xE6\x95\xB0\xE6\x8D\xAE\xE4\xB8\xBA\xE7\xA9\xBA"};
    const struct {
        int32_t iLanguage;
        const Text& text;
        int32_t iMax;  // 0: the plain start and its 1 MB
    } cases[] = {{GF_LANGUAGE_ENGLISH, kEnglish, 0},
                 {GF_LANGUAGE_CHINESE, kChinese, 0},
                 {GF_LANGUAGE_ENGLISH, kEnglish, static_cast<int32_t>(PICTURE_DEFAULT_MAX_SIZE + 1)}};
    // A folder has no picture's size, and a size that cannot be taken counts as too large.
    size_t uSeen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iMax);
        GF_SetLanguage(c.iLanguage);
        CReports::Get().Clear();
        const int32_t iId = RunToEnd(Folder(), c.iMax);
        ASSERT_GE(iId, 0);
        // In the third case big.jpg passes, which moves one file from the failures to the
        // successes in each later report.
        const bool bBigGoes = c.iMax != 0;
        const uint32_t uBig = bBigGoes ? 1 : 0;
        // Entries are handled in name order. With the default limit the failures count up 1, 2, 3,
        // 4 and ok.jpg is the only success. With the higher limit the pairs of success and failure
        // run 0/1, 1/1, 1/2, 1/3, 2/3, and the end repeats 2/3.
        std::vector<std::string> expected = {
            FileReport(iId, 5, 0, 1, Folder() + "/bad.jpg", 9, 15, c.text.szNotJpeg),
            bBigGoes ? Progress(iId, 5, 1, 1, 1)
                     : FileReport(iId, 5, 0, 2, Folder() + "/big.jpg", 9, 3, c.text.szTooBig),
            FileReport(iId, 5, uBig, 3 - uBig, Folder() + "/dir.jpg", 9, 3, c.text.szTooBig),
            FileReport(iId, 5, uBig, 4 - uBig, Folder() + "/empty.jpg", 9, 1, c.text.szEmpty),
            Progress(iId, 5, 1 + uBig, 4 - uBig, 1),
            Progress(iId, 5, 1 + uBig, 4 - uBig, 2)};
        EXPECT_EQ(CReports::Get().WaitFor(expected.size()), expected);
        const std::vector<devsim::ReceivedPicture> pics = m_sim.Pictures();
        // The simulator keeps the pictures of earlier rounds, so each round is measured from
        // uSeen.
        ASSERT_EQ(pics.size(), uSeen + 1 + uBig) << "only the pictures that pass every check go out";
        if (bBigGoes) {
            EXPECT_EQ(pics[uSeen].strData, strBig);
        }
        EXPECT_EQ(pics.back().strName, "ok.jpg");
        // The index counts the entries that were turned down as well, so the fifth file carries 4
        // even when it is the first one sent.
        EXPECT_EQ(pics.back().uIndex, 4u);
        EXPECT_EQ(pics.back().strData, strOk);
        uSeen = pics.size();
        EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
    }

    // A success folder that cannot be made (a file stands in its place).
    std::filesystem::remove_all(TodaysSuccessFolder(Folder()));
    // With a plain file at that path the folder cannot be created. The earlier rounds made a real
    // folder there, which had to be removed first.
    WriteFile(TodaysSuccessFolder(Folder()), "in the way");
    // Only ok.jpg stays in the folder, so the total is 1 and the one failure can come from nothing
    // but the copy.
    std::filesystem::remove_all(Folder() + "/dir.jpg");
    for (const char* szName : {"bad.jpg", "big.jpg", "empty.jpg"})
        std::filesystem::remove(Folder() + "/" + szName);
    CReports::Get().Clear();
    const int32_t iId = RunToEnd(Folder());
    ASSERT_GE(iId, 0);
    EXPECT_EQ(CReports::Get().WaitFor(2), (std::vector<std::string>{FileReport(iId, 1, 0, 1, Folder() + "/ok.jpg", 9,
                                                                               16, "destination file open fail"),
                                                                    Progress(iId, 1, 0, 1, 2)}));
    // The failed copy is noticed before sending, so the device's count has not moved.
    EXPECT_EQ(m_sim.Pictures().size(), uSeen);
    EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
}

// The pause is set while the first picture is still unanswered. One round ends it with a stop,
// after the round that ends it with a resume.
TEST_F(PictureBatchTest, PauseHoldsTheWorkerBetweenPicturesAndNeverBlocksThePage) {
    for (const char* szName : {"1.jpg", "2.jpg", "3.jpg"})
        Picture(szName, Jpeg(5000, 7));
    // Replies go by a picture's place in its batch, so this single setting holds the first answer
    // in both rounds.
    m_sim.SetReply(0, {devsim::PictureAnswer::Hold, std::string()});
    for (bool bStopWhilePaused : {false, true}) {
        SCOPED_TRACE(bStopWhilePaused);
        CReports::Get().Clear();
        const size_t uBefore = m_sim.Pictures().size();
        const int32_t iId = GF_StartUpLoadFiles(m_sim.Url("/pictures").c_str(), nullptr, Folder().c_str());
        ASSERT_GE(iId, 0);
        // Makes sure the first picture is out and unanswered, so the pause falls in the middle of
        // a picture.
        ASSERT_TRUE(gftest::WaitUntil([&] { return m_sim.HeldCount() == 1; }));
        gftest::CStopwatch watch;
        EXPECT_EQ(GF_SetUploadState(iId, GF_UPLOAD_PAUSE), 0);
        EXPECT_EQ(GF_SetUploadState(iId, GF_UPLOAD_PAUSE), 0) << "a second pause does not wait either";
        // A value that is neither pause nor resume is accepted and changes nothing: the worker
        // still stops at the pause further down.
        EXPECT_EQ(GF_SetUploadState(iId, 7), 0);
        EXPECT_LT(watch.ElapsedMs(), 100u);
        // Lets the first answer through. That picture is still completed and counted; the pause
        // takes effect before the second one.
        m_sim.Release();
        ASSERT_TRUE(gftest::WaitUntil([&] { return Session(iId) && Session(iId)->WaitingAtPause(); }));
        EXPECT_EQ(m_sim.Pictures().size(), uBefore + 1);
        EXPECT_EQ(ProgressOf(iId).uSuccess, 1u);
        if (bStopWhilePaused) {
            watch.Restart();
            EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
            EXPECT_LT(watch.ElapsedMs(), 1000u);
            // A stopped batch closes with state 0, where one that ran to its end closes with 2.
            // The counters stay at the single success.
            EXPECT_EQ(CReports::Get().WaitFor(2),
                      (std::vector<std::string>{Progress(iId, 3, 1, 0, 1), Progress(iId, 3, 1, 0, 0)}));
            EXPECT_EQ(m_sim.Pictures().size(), uBefore + 1);
            continue;
        }
        EXPECT_EQ(GF_SetUploadState(iId, GF_UPLOAD_RESUME), 0);
        ASSERT_TRUE(WaitEnded(iId));
        EXPECT_EQ(ProgressOf(iId).uSuccess, 3u);
        EXPECT_EQ(m_sim.Pictures().size(), uBefore + 3);
        EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
    }
    // Both batches have been stopped, so none of these ids has a session.
    for (int32_t iBad : {-1, 16, 3}) {
        EXPECT_EQ(GF_SetUploadState(iBad, GF_UPLOAD_PAUSE), -1);
    }
}

// The device accepts the first picture and refuses the second. The rows differ in the kind of
// start and of refusal, which decide whether the third picture is still sent.
TEST_F(PictureBatchTest, DeviceRefusalsAsATable) {
    for (const char* szName : {"a.jpg", "b.jpg", "c.jpg"})
        Picture(szName, Jpeg(4000, 8));
    enum EStart { PLAIN, EX, BY_OPTION };
    // The body is one chunk of four bytes, busy, so the text has to come out without its chunk
    // sizes.
    const std::string strPlainRefusal =
        "HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbusy\r\n0\r\n\r\n";
    // The device's document with the batch's fields added to it.
    std::string strDocReport = kDeviceRefusal;
    // Placed just before the closing tag. The counters stand for the second of three pictures
    // being refused, and 403 is the HTTP status of the refusal.
    strDocReport.insert(strDocReport.find("</ResponseStatus>"),
                        Counters(3, 1, 1, 1) + "<errDesc>UnKnow</errDesc><serverErrCode>403</serverErrCode>");
    // After a 403 the extended and by-option starts open a second connection and send the third
    // picture: 2 successes, 1 failure. The plain start cannot, so it finishes with 1 and 1 and the
    // third picture is never sent. A 500 ends the batch with the failure counted but no report of
    // its own.
    const struct {
        const char* szName;
        EStart eStart;
        std::string strReply;  // the answer to the second picture
        size_t uPictures;      // that reach the device
        size_t uConnections;
        uint32_t uSuccess, uFailure, uState;
        std::string strReport;  // the report of the refusal, after "1999/<id>:"
    } cases[] = {
        {"ex, device document", EX, Refusal(403, kDeviceRefusal), 3, 2, 2, 1, GF_UPLOAD_FILES_DONE, strDocReport},
        {"by option, chunked plain text", BY_OPTION, strPlainRefusal, 3, 2, 2, 1, GF_UPLOAD_FILES_DONE,
         std::string(kDecl) + "<UploadInformation>" + Counters(3, 1, 1, 1) +
             "<fileName></fileName><errorSubCode>0</errorSubCode><errCode>0</errCode><errDesc>UnKnow</errDesc>"
             "<serverErrCode>403</serverErrCode></UploadInformation>"},
        {"plain start cannot reconnect", PLAIN, Refusal(403, kDeviceRefusal), 2, 1, 1, 1, GF_UPLOAD_FILES_DONE,
         strDocReport},
        {"server error ends the batch", EX, Refusal(500, kDeviceRefusal), 2, 1, 1, 1, GF_UPLOAD_FILES_ENDED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        // A device of its own for each row, so pictures and connections are counted from zero.
        devsim::CPictureBatchServer sim;
        ASSERT_TRUE(sim.Start());
        sim.SetReply(1, {devsim::PictureAnswer::Answer, c.strReply});
        CReports::Get().Clear();
        const std::string strUrl = sim.Url("/pictures");
        const int32_t iId = c.eStart == PLAIN ? GF_StartUpLoadFiles(strUrl.c_str(), nullptr, Folder().c_str())
                            : c.eStart == EX
                                ? GF_StartUpLoadFilesEx(strUrl.c_str(), nullptr, Folder().c_str(), 8000)
                                : GF_StartUpLoadFilesByOption(strUrl.c_str(), nullptr, Folder().c_str(), 0, 0);
        ASSERT_GE(iId, 0);
        ASSERT_TRUE(WaitEnded(iId));
        const BatchProgress p = ProgressOf(iId);
        EXPECT_EQ(p.uSuccess, c.uSuccess);
        EXPECT_EQ(p.uFailure, c.uFailure);
        EXPECT_EQ(p.uState, c.uState);
        const std::vector<devsim::ReceivedPicture> pics = sim.Pictures();
        ASSERT_EQ(pics.size(), c.uPictures);
        EXPECT_EQ(sim.Connections(), c.uConnections);
        EXPECT_EQ(pics.back().uConnection, c.uConnections - 1)
            << "the picture after a refusal goes on a new connection";
        const std::string strPrefix = "1999/" + std::to_string(iId) + ":";
        // Built up in order: the first success, the refusal if it is reported, the third picture
        // if it was sent, and the end of the batch.
        std::vector<std::string> expected = {Progress(iId, 3, 1, 0, 1)};
        if (!c.strReport.empty()) expected.push_back(strPrefix + c.strReport);
        if (c.uPictures == 3) expected.push_back(Progress(iId, 3, 2, 1, 1));
        expected.push_back(Progress(iId, 3, p.uSuccess, p.uFailure, p.uState));
        EXPECT_EQ(CReports::Get().WaitFor(expected.size()), expected);
        EXPECT_FALSE(std::filesystem::exists(Session(iId)->SuccessFolder() + "/b.jpg")) << "no copy of a refusal";
        // A refusal with a document is read through the last error, one with plain text through
        // the HTTP error text.
        if (c.strReply != strPlainRefusal) {
            EXPECT_EQ(GF_GetLastError(), 7007) << "the device's number for notSupport";
        } else {
            char szText[64] = {};
            EXPECT_EQ(GF_GetHTTPErrorInfo(szText, sizeof(szText)), 0);
            EXPECT_STREQ(szText, "busy") << "a chunked refusal read with its head";
        }
        EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
    }
}

// Runs one batch for a single file and one for a folder, and checks that the two options reach the
// device in every picture's head and that option 1 also decides the fate of the source.
TEST_F(PictureBatchTest, ByOptionCarriesItsOptionsAndReadsEachAnswerWhole) {
    const std::string strData = Jpeg(250000, 9);
    Picture("one.jpg", strData);
    Picture("two.jpg", strData);
    const std::string strAnswer = devsim::HttpAnswer(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus><statusCode>1</statusCode></ResponseStatus>");
    m_sim.SetDefaultReply({devsim::PictureAnswer::Answer, strAnswer});
    // One file by its path, option 1 set: the accepted source is deleted.
    const std::string strOne = Folder() + "/one.jpg";
    // The path names a file, so two.jpg next to it is not sent and the total is 1.
    int32_t iId = GF_StartUpLoadFilesByOption(m_sim.Url("/pictures").c_str(), nullptr, strOne.c_str(), 1, 77);
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(WaitEnded(iId));
    EXPECT_EQ(ProgressOf(iId).uSuccess, 1u);
    EXPECT_FALSE(std::filesystem::exists(strOne));
    // The source is gone but its copy is not, so the picture still exists once on the disk.
    EXPECT_EQ(ReadFile(Session(iId)->SuccessFolder() + "/one.jpg"), strData);
    EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
    // The folder, option 1 clear: the source stays.
    Picture("one.jpg", strData);
    iId = GF_StartUpLoadFilesByOption(m_sim.Url("/pictures").c_str(), nullptr, Folder().c_str(), 0, 5);
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(WaitEnded(iId));
    EXPECT_EQ(ProgressOf(iId).uSuccess, 2u);
    EXPECT_TRUE(std::filesystem::exists(strOne));
    EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);

    const std::vector<devsim::ReceivedPicture> pics = m_sim.Pictures();
    ASSERT_EQ(pics.size(), 3u);
    // One value per picture received: the first from the single-file batch, the other two from the
    // folder batch.
    const uint32_t aOption1[] = {1, 0, 0};
    const uint32_t aOption2[] = {77, 5, 5};
    const uint32_t aTotal[] = {1, 2, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pics[i].uOption1, aOption1[i]);
        EXPECT_EQ(pics[i].uOption2, aOption2[i]);
        EXPECT_EQ(pics[i].uTotal, aTotal[i]);
        EXPECT_EQ(pics[i].strData, strData);
    }
    EXPECT_EQ(m_sim.Connections(), 2u) << "one connection per batch";
}

TEST_F(PictureBatchTest, LostAnswersAndStreamsOutOfStep) {
    // Has to come before the starts, or the silent device would be waited on for the library's
    // usual time. The fixture puts the waits back afterwards.
    SetPictureBatchWaitsForTest(SHORT_WAIT_MS, SHORT_WAIT_MS);
    // Large enough that a send blocks once the device stops reading; a small picture could vanish
    // into the socket buffers and look sent.
    const std::string strBig = Jpeg(32 * 1024 * 1024, 10);
    const std::string strSmall = Jpeg(3000, 11);
    // Two kinds of failure. With a lost answer nobody knows whether the picture was taken, so the
    // batch ends with error 8. A picture sent only in part is a certain failure: it is counted
    // with error 5, and the next one goes on a new connection.
    const struct {
        const char* szName;
        devsim::PictureAnswer eFirst;
        const std::string& strFirst;
        int32_t iErr;
        const char* szDesc;
        uint32_t uSuccess;
        uint32_t uState;
    } cases[] = {
        {"no answer", devsim::PictureAnswer::Silent, strSmall, 8, "Net Error", 0, GF_UPLOAD_FILES_ENDED},
        {"dropped", devsim::PictureAnswer::Drop, strSmall, 8, "Net Error", 0, GF_UPLOAD_FILES_ENDED},
        // The device stops reading: a short send, then a new connection.
        {"stops reading", devsim::PictureAnswer::StopReading, strBig, 5, "Send Pic Byte Error", 1,
         GF_UPLOAD_FILES_DONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        // The success folder lies inside, so copies from the previous row go too and cannot be
        // mistaken for new ones.
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        Picture("a.jpg", c.strFirst);
        Picture("b.jpg", strSmall);
        devsim::CPictureBatchServer sim;
        ASSERT_TRUE(sim.Start());
        sim.SetReply(0, {c.eFirst, std::string()});
        CReports::Get().Clear();
        const int32_t iId =
            GF_StartUpLoadFilesEx(sim.Url("/pictures").c_str(), nullptr, Folder().c_str(), 64 * 1024 * 1024);
        ASSERT_GE(iId, 0);
        ASSERT_TRUE(WaitEnded(iId));
        const BatchProgress p = ProgressOf(iId);
        EXPECT_EQ(p.uSuccess, c.uSuccess);
        EXPECT_EQ(p.uState, c.uState);
        const uint32_t uFailed = c.iErr == 5 ? 1 : 0;  // a lost answer ends the batch uncounted
        EXPECT_EQ(p.uFailure, uFailed);
        std::vector<std::string> expected = {FileReport(iId, 2, 0, uFailed, Folder() + "/a.jpg", c.iErr, 0, c.szDesc)};
        // Only the short send goes on to b.jpg, which brings one more report before the end.
        if (c.uSuccess == 1) expected.push_back(Progress(iId, 2, 1, 1, 1));
        expected.push_back(Progress(iId, 2, c.uSuccess, uFailed, c.uState));
        EXPECT_EQ(CReports::Get().WaitFor(expected.size()), expected);
        if (c.uSuccess == 1) {
            const std::vector<devsim::ReceivedPicture> pics = sim.Pictures();
            ASSERT_EQ(pics.size(), 2u);
            EXPECT_EQ(pics[1].uConnection, 1u);
            EXPECT_EQ(pics[1].strData, strSmall);
            EXPECT_EQ(sim.BadHeads(), 0u) << "no picture starts in the middle of another";
        }
        EXPECT_FALSE(std::filesystem::exists(Session(iId)->SuccessFolder() + "/a.jpg"));
        // The unfinished copy has to be removed as well, not just never given its final name.
        EXPECT_FALSE(std::filesystem::exists(Session(iId)->SuccessFolder() + "/a.jpg.part"));
        EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
    }
}

// The callback is a bare function without an argument of its own, so the test and the worker's
// thread share these two values. -1 means that no stop is wanted. The result starts at 1, which
// the stop never returns in these tests, so any other value shows that it has returned.
std::atomic<int32_t> g_iStopInCallBack{-1};
std::atomic<int32_t> g_iStopResult{1};

// The report is recorded before the stop, so it is in the list ahead of the one that the stop
// brings about.
void StopInCallBack(int32_t iCode, int32_t iSessionId, char* pXml, int32_t iLength) {
    CReports::CallBack(iCode, iSessionId, pXml, iLength);
    // The exchange empties the id on every report, matching or not. The stop is thus called once
    // at most, and the id must be in place before the first report comes.
    if (iSessionId == g_iStopInCallBack.exchange(-1)) g_iStopResult.store(GF_StopUpLoadFiles(iSessionId));
}

TEST_F(PictureBatchTest, StopsEndAStalledAnswerAndWorkFromTheCallBack) {
    Picture("a.jpg", Jpeg(2000, 12));
    Picture("b.jpg", Jpeg(2000, 13));
    m_sim.SetReply(1, {devsim::PictureAnswer::Silent, std::string()});
    int32_t iId = GF_StartUpLoadFiles(m_sim.Url("/pictures").c_str(), nullptr, Folder().c_str());
    ASSERT_GE(iId, 0);
    // Both pictures have arrived, so the worker is waiting for the second answer, which never
    // comes.
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_sim.Pictures().size() == 2; }));
    gftest::CStopwatch watch;
    EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
    EXPECT_LT(watch.ElapsedMs(), 1000u) << "the stop wakes the answer wait";
    EXPECT_EQ(CReports::Get().WaitFor(2).back(), Progress(iId, 2, 1, 0, 0));

    // The page stops the batch from its first report, on the worker's thread.
    m_sim.SetReply(0, {devsim::PictureAnswer::Hold, std::string()});
    // Replaces the silent reply of the first half, which would otherwise still apply to the second
    // picture.
    m_sim.SetReply(1, {devsim::PictureAnswer::Answer, std::string()});
    GF_SetUploadFaceDataCallBack(&StopInCallBack);
    CReports::Get().Clear();
    g_iStopResult.store(1);
    iId = GF_StartUpLoadFiles(m_sim.Url("/pictures").c_str(), nullptr, Folder().c_str());
    ASSERT_GE(iId, 0);
    g_iStopInCallBack.store(iId);
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_sim.HeldCount() == 1; }));
    m_sim.Release();
    // The stop runs on the worker's thread, so its result can only be polled for here.
    ASSERT_TRUE(gftest::WaitUntil([] { return g_iStopResult.load() != 1; }));
    EXPECT_EQ(g_iStopResult.load(), 0);
    // A worker cannot wait for its own end, so the session may be given back a little after the
    // stop returned. Hence a wait and not a plain comparison.
    EXPECT_TRUE(gftest::WaitUntil([] { return g_UpLoadFilesMgr1.UsedCount() == 0; }));
    EXPECT_EQ(CReports::Get().WaitFor(2).back(), Progress(iId, 2, 1, 0, 0)) << "the batch ends at the stop";
}

// Every start here returns -1, and afterwards there must be no session in use and no report sent.
TEST_F(PictureBatchTest, StartsThatFail) {
    Picture("a.jpg", Jpeg(100, 14));
    const std::string strUrl = m_sim.Url("/pictures");
    const std::string strFolder = Folder();
    const std::string strEmpty = m_dir.File("empty");
    std::filesystem::create_directories(strEmpty);
    const std::string strLong = "/tmp/" + std::string(300, 'x');
    const std::string strNoServer = "http://127.0.0.1:" + std::to_string(testpeers::FreeLoopbackPort()) + "/p";
    // The strings above are named because the rows hold only pointers into them. Missing
    // arguments, a long path and a dead port set an error, while a place without pictures sets
    // none.
    const struct {
        const char* szName;
        const char* szUrl;
        const char* szFolder;
        bool bByOption;
        int32_t iError;  // 0: the last error stays as it was
    } cases[] = {
        {"no URL", nullptr, strFolder.c_str(), false, GF_ERROR_PARAMETER_ERROR},
        {"no folder", strUrl.c_str(), nullptr, false, GF_ERROR_PARAMETER_ERROR},
        {"no path", strUrl.c_str(), nullptr, true, GF_ERROR_PARAMETER_ERROR},
        {"empty folder", strUrl.c_str(), strEmpty.c_str(), false, 0},
        {"missing folder", strUrl.c_str(), "/nonexistent/folder", false, 0},
        {"path without a folder", strUrl.c_str(), "a.jpg", true, 0},
        {"folder too long", strUrl.c_str(), strLong.c_str(), false, GF_ERROR_PATH_TOO_LONG_ERROR},
        {"no server", strNoServer.c_str(), strFolder.c_str(), false, GF_ERROR_NETWORK_CONNECT_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        // Without this, the rows that expect 0 would read the error left by the row before.
        SetSDKLastError(0);
        EXPECT_EQ(c.bByOption ? GF_StartUpLoadFilesByOption(c.szUrl, nullptr, c.szFolder, 0, 0)
                              : GF_StartUpLoadFiles(c.szUrl, nullptr, c.szFolder),
                  -1);
        EXPECT_EQ(GF_GetLastError(), c.iError);
    }
    // The device refuses the request before any picture.
    m_sim.SetRequestAnswer(Refusal(403, kDeviceRefusal));
    EXPECT_EQ(GF_StartUpLoadFilesEx(strUrl.c_str(), nullptr, Folder().c_str(), 100), -1);
    EXPECT_EQ(GF_GetLastError(), 7007);
    EXPECT_EQ(g_UpLoadFilesMgr1.UsedCount(), 0u);
    EXPECT_TRUE(CReports::Get().WaitFor(0).empty());

    // From here on the last error must stay at 0: an unknown id gives -1 without touching it.
    SetSDKLastError(0);
    uint32_t u = 0;
    for (int32_t iBad : {-1, 0, 16}) {
        EXPECT_EQ(GF_GetUpLoadFilesProgress(iBad, &u, &u, &u, &u), -1);
        EXPECT_EQ(GF_StopUpLoadFiles(iBad), -1);
    }
    EXPECT_EQ(GF_GetLastError(), 0);
}

// Pins the head byte by byte, since the device reads it by position: a four-byte mark, six 32-bit
// numbers, 256 bytes of name from offset 28, and the closing mark at 284.
TEST(PictureHead, LayoutAndNameLimit) {
    uint8_t aHead[PICTURE_HEAD_SIZE];
    // Filled with a value other than 0, so a byte that Encode leaves out shows up in the
    // comparisons.
    std::memset(aHead, 0xEE, sizeof(aHead));
    PicUploadHead head(3, 1, 0x01020304, 5, 0xA0B0C0D0);
    ASSERT_TRUE(head.SetPicName("pic.jpg"));
    head.Encode(aHead);
    // The numbers are stored with the low byte first: 0x01020304 appears as 4, 3, 2, 1. The last
    // four bytes are the reserved field, which the constructor is not given.
    const uint8_t aStart[28] = {'T', 'Q', 'U', 'Z', 3, 0, 0,    0,    1,    0,    0, 0, 4, 3,
                                2,   1,   5,   0,   0, 0, 0xD0, 0xC0, 0xB0, 0xA0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(aHead, aStart, sizeof(aStart)), 0);
    EXPECT_EQ(std::memcmp(aHead + 28, "pic.jpg", 7), 0);
    EXPECT_EQ(std::count(aHead + 28 + 7, aHead + 284, 0), 256 - 7) << "the name is NUL-padded";
    EXPECT_EQ(std::memcmp(aHead + 284, "ZUQT", 4), 0);
    // 255 characters are the longest name, leaving one byte of the 256 for its terminator.
    PicUploadHead longest(1, 0, 1);
    EXPECT_TRUE(longest.SetPicName(std::string(255, 'n')));
    longest.Encode(aHead);
    EXPECT_EQ(aHead[28 + 255], 0);
    // The same buffer held 5 and another value here from the first head, so the zeros prove that
    // defaults are written out.
    EXPECT_EQ(std::memcmp(aHead + 16, "\0\0\0\0\0\0\0\0", 8), 0) << "options default to 0";
    PicUploadHead tooLong(1, 0, 1);
    EXPECT_FALSE(tooLong.SetPicName(std::string(256, 'n'))) << "no room for its end";
    // A NUL inside the name would cut it short for the reader. The explicit length of 7 is needed
    // to get it into the string at all.
    EXPECT_FALSE(tooLong.SetPicName(std::string("a\0b.jpg", 7)));
}

// The first picture is accepted in every row. What varies is whether the end of its answer can be
// found, since the connection can carry the second picture only if no stray bytes are left on it.
TEST_F(PictureBatchTest, AnAnswerWhoseLengthLeavesTheStreamOutOfStepMovesTheNextPictureToANewConnection) {
    Picture("a.jpg", Jpeg(3000, 15));
    const std::string strB = Picture("b.jpg", Jpeg(3000, 16));
    // One character more than the answer text can hold, so the body cannot be read in full.
    const std::string strLong(PICTURE_ANSWER_TEXT_MAX + 1, 'x');
    const struct {
        const char* szName;
        std::string strHeaders;
        std::string strBody;
        size_t uConnection;  // of the second picture
    } cases[] = {
        {"one length", "Content-Length: 4\r\n", "fine", 0},
        {"any case, blanks around", "content-LENGTH:  4 \r\n", "fine", 0},
        {"the same length twice", "Content-Length: 4\r\nContent-Length: 4\r\n", "fine", 0},
        {"no length, no body", "", "", 0},
        {"not a number", "Content-Length: 4x\r\n", "fine", 1},
        {"longer than the answer text", "Content-Length: " + std::to_string(strLong.size()) + "\r\n", strLong, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        devsim::CPictureBatchServer sim;
        ASSERT_TRUE(sim.Start());
        sim.SetReply(0, {devsim::PictureAnswer::Answer, "HTTP/1.1 200 OK\r\n" + c.strHeaders + "\r\n" + c.strBody});
        // The extended start is used because the plain one cannot open a second connection.
        const int32_t iId = GF_StartUpLoadFilesEx(sim.Url("/pictures").c_str(), nullptr, Folder().c_str(), 8000);
        ASSERT_GE(iId, 0);
        ASSERT_TRUE(WaitEnded(iId));
        const BatchProgress p = ProgressOf(iId);
        EXPECT_EQ(p.uSuccess, 2u);
        EXPECT_EQ(p.uState, static_cast<uint32_t>(GF_UPLOAD_FILES_DONE));
        const std::vector<devsim::ReceivedPicture> pics = sim.Pictures();
        ASSERT_EQ(pics.size(), 2u);
        EXPECT_EQ(pics[1].uConnection, c.uConnection);
        EXPECT_EQ(pics[1].strData, strB);
        EXPECT_EQ(sim.BadHeads(), 0u);
        EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
    }
}

// Unlike an unreadable length, two different lengths make the whole answer void: the first picture
// is not a success, and the batch does not go on to the second.
TEST_F(PictureBatchTest, AnAnswerWhoseLengthsDisagreeIsNoAnswerAndEndsTheBatch) {
    Picture("a.jpg", Jpeg(3000, 15));
    Picture("b.jpg", Jpeg(3000, 16));
    m_sim.SetReply(0, {devsim::PictureAnswer::Answer,
                       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nfine, too"});
    const int32_t iId = GF_StartUpLoadFilesEx(m_sim.Url("/pictures").c_str(), nullptr, Folder().c_str(), 8000);
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(WaitEnded(iId));
    // Treated as a lost answer: error 8, no failure counted, and the batch ended, not done.
    EXPECT_EQ(CReports::Get().WaitFor(2),
              (std::vector<std::string>{FileReport(iId, 2, 0, 0, Folder() + "/a.jpg", 8, 0, "Net Error"),
                                        Progress(iId, 2, 0, 0, GF_UPLOAD_FILES_ENDED)}));
    EXPECT_EQ(m_sim.Pictures().size(), 1u) << "nothing goes out behind an answer that cannot be framed";
    EXPECT_FALSE(std::filesystem::exists(TodaysSuccessFolder(Folder()) + "/a.jpg"));
    EXPECT_EQ(GF_StopUpLoadFiles(iId), 0);
}

// The size helper has to keep an empty file, size 0, apart from a size that cannot be taken,
// because the batch reports the two with different errors.
TEST(PictureBatchPaths, DirectoryTestAndLocalFileSizeOnRealPaths) {
    testpeers::CTempDir dir("picpaths");
    // A folder with a picture's name, so only the file system can tell the two apart.
    std::filesystem::create_directories(dir.File("folder.jpg"));
    WriteFile(dir.File("three.jpg"), "abc");
    WriteFile(dir.File("empty.jpg"), "");
    const std::string strFolder = dir.File("folder.jpg");
    const std::string strSlash = strFolder + "/";
    const std::string strThree = dir.File("three.jpg");
    const std::string strEmpty = dir.File("empty.jpg");
    const std::string strMissing = dir.File("missing.jpg");
    // A path that goes on below a plain file; it can name neither a folder nor a file.
    const std::string strUnder = strThree + "/inner";
    const struct {
        const char* szName;
        const char* szPath;
        bool bDirectory;
        uint32_t uSize;
    } cases[] = {
        {"folder", strFolder.c_str(), true, LOCAL_FILE_SIZE_UNKNOWN},
        {"folder with its separator", strSlash.c_str(), true, LOCAL_FILE_SIZE_UNKNOWN},
        {"file", strThree.c_str(), false, 3},
        {"empty file", strEmpty.c_str(), false, 0},
        {"missing", strMissing.c_str(), false, LOCAL_FILE_SIZE_UNKNOWN},
        {"below a file", strUnder.c_str(), false, LOCAL_FILE_SIZE_UNKNOWN},
        {"empty path", "", false, LOCAL_FILE_SIZE_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(IsDirectoryExist(c.szPath), c.bDirectory);
        EXPECT_EQ(GetLocalFileSize(c.szPath), c.uSize);
    }
    EXPECT_FALSE(IsDirectoryExist(nullptr));
}

}  // namespace
