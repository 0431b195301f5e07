/*
 * Runs asynchronous uploads through the public GF_ calls and compares what was sent with what the
 * receiving side got. A start returns an id; the helpers use it to find the session in
 * g_AsynUploadMgr and poll its progress, and GF_StopAsynUpload releases it. Real nginx and
 * lighttpd servers check byte-exact storage and digest logins. A simulated device gives the
 * answers that such servers would not, such as early refusals or a body left unread. The last
 * error and the send wait are shared by the whole process, so tests reset them where an old value
 * could mislead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/transfer/CAsynUploadSession.h"
#include "tests/common/Wait.h"
#include "tests/transfer/transfer_peers.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;
using transfertest::RandomBytes;

enum : uint32_t { UPLOAD_WAIT_MS = 20000, SEND_WAIT_TEST_MS = 50 };

// Null once the id has been released, so the helpers below check before they use it.
std::shared_ptr<CAsynUploadSession> Session(int32_t iId) {
    return g_AsynUploadMgr.GetSessionAs<CAsynUploadSession>(iId);
}

// False for a running upload and also for an unknown id. Waiting on an id that was already
// released would therefore use up the whole time limit.
bool Stopped(int32_t iId) {
    std::shared_ptr<CAsynUploadSession> p = Session(iId);
    return p != nullptr && p->Stopped();
}
bool Answered(int32_t iId) {
    std::shared_ptr<CAsynUploadSession> p = Session(iId);
    return p != nullptr && p->Answered();
}
uint64_t Sent(int32_t iId) {
    std::shared_ptr<CAsynUploadSession> p = Session(iId);
    return p == nullptr ? 0 : p->SentBytes();
}

bool WaitStopped(int32_t iId) {
    return gftest::WaitUntil([&] { return Stopped(iId); }, UPLOAD_WAIT_MS);
}

// The buffer is filled with 'x' first, so the string ends where it should only if the call wrote
// the terminator itself.
std::string ErrorInfo(int32_t iId) {
    std::vector<char> buf(UPLOAD_ERROR_INFO_SIZE, 'x');
    EXPECT_EQ(GF_GetUploadErrorInfo(iId, buf.data()), 0);
    return std::string(buf.data());
}

class AsynUploadTest : public ::testing::Test {
protected:
    // The send wait outlives the test object, so it is put back here; otherwise the 50 ms of one
    // test would shorten the sends of the next.
    void TearDown() override { SetUploadSendWaitForTest(0); }
    testpeers::CTempDir m_dir{"upload"};
};

TEST_F(AsynUploadTest, PutToNginxIsByteExact) {
    transfertest::CNginxFiles nginx;
    std::string strReason;
    if (!nginx.Start(&strReason)) TESTPEER_UNAVAILABLE(strReason);
    // Covers an empty body, a single byte, and 3,145,733 bytes, which is no multiple of a usual
    // block size and so ends in a partial block.
    for (size_t uSize : {size_t{0}, size_t{1}, size_t{10240}, size_t{3 * 1024 * 1024 + 5}}) {
        SCOPED_TRACE(uSize);
        const std::string strData = RandomBytes(uSize, static_cast<uint32_t>(uSize));
        WriteFile(m_dir.File("up.bin"), strData);
        // Each size gets its own name, so a file left by an earlier round cannot pass for this
        // one.
        const std::string strName = "/dav/up" + std::to_string(uSize) + ".bin";
        const int32_t iId =
            GF_StartAsynUpload(nginx.Url(strName).c_str(), nullptr, nullptr, m_dir.File("up.bin").c_str(), nullptr);
        ASSERT_GE(iId, 0);
        ASSERT_TRUE(WaitStopped(iId));
        EXPECT_TRUE(Answered(iId));
        EXPECT_EQ(Sent(iId), uSize);
        EXPECT_EQ(ReadFile(nginx.Root() + strName), strData);
        EXPECT_EQ(GF_StopAsynUpload(iId), 0);
        // The first stop released the id, so a second one finds no session.
        EXPECT_EQ(GF_StopAsynUpload(iId), -1);
    }
}

// The same file and credential go to all three folders, so the login must follow what the server
// asks for: MD5, SHA-256 or nothing.
TEST_F(AsynUploadTest, StreamedPutWithDigestLoginsToLighttpd) {
    transfertest::CLighttpdDav lighttpd;
    std::string strReason;
    if (!lighttpd.Start("admin", "Pa55word", &strReason)) TESTPEER_UNAVAILABLE(strReason);
    const std::string strData = RandomBytes(700001, 3);
    WriteFile(m_dir.File("clip.bin"), strData);
    const std::string strCred = transfertest::DigestCredential("admin", "Pa55word");
    for (const char* szFolder : {"md5", "sha", "open"}) {
        SCOPED_TRACE(szFolder);
        const std::string strPath = std::string("/") + szFolder + "/clip.bin";
        const int32_t iId = GF_StartAsynUpload(lighttpd.Url(strPath).c_str(), nullptr, strCred.c_str(),
                                               m_dir.File("clip.bin").c_str(), nullptr);
        ASSERT_GE(iId, 0);
        ASSERT_TRUE(WaitStopped(iId));
        EXPECT_TRUE(Answered(iId));
        EXPECT_EQ(ReadFile(lighttpd.Root() + strPath), strData);
        EXPECT_EQ(GF_StopAsynUpload(iId), 0);
    }
    // A wrong password is refused before the body goes out.
    const std::string strBad = transfertest::DigestCredential("admin", "nope");
    EXPECT_EQ(GF_StartAsynUpload(lighttpd.Url("/md5/bad.bin").c_str(), nullptr, strBad.c_str(),
                                 m_dir.File("clip.bin").c_str(), nullptr),
              -1);
    // The refusal comes during the start, so no id is handed out and the HTTP status becomes the
    // last error. The session must be released as well.
    EXPECT_EQ(GF_GetLastError(), 401);
    EXPECT_EQ(g_AsynUploadMgr.UsedCount(), 0u);
}

// Replaces the real servers with a simulated device whose reply is set for each path and which
// records the requests it got.
class DeviceUploadTest : public AsynUploadTest {
protected:
    void SetUp() override { ASSERT_TRUE(m_sim.Start()); }
    devsim::CTransferServer m_sim;
};

TEST_F(DeviceUploadTest, EarlyRefusalFailsTheStartWithTheDevicesText) {
    const std::string strBody =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus><requestURL>/up</requestURL><statusCode>4"
        "</statusCode><statusString>Invalid Operation</statusString><subStatusCode>notSupport</subStatusCode>"
        "</ResponseStatus>";
    devsim::TransferReply reply{devsim::HttpAnswer(strBody, "Content-Type: application/xml\r\n", 403, "Forbidden"), 0,
                                false, true};
    m_sim.SetReply("/up", reply);
    WriteFile(m_dir.File("f.xml"), RandomBytes(5000, 4));
    SetSDKLastError(0);
    EXPECT_EQ(GF_StartAsynUpload(m_sim.Url("/up").c_str(), nullptr, nullptr, m_dir.File("f.xml").c_str(), nullptr), -1);
    // The number is taken from the subStatusCode in the body, not from the HTTP status 403.
    EXPECT_EQ(GF_GetLastError(), 7007) << "the device's own error number for notSupport";
    // A failed start leaves no id to ask with, so the device's text is fetched through the call
    // that takes none.
    char szText[UPLOAD_ERROR_INFO_SIZE] = {};
    GetUploadErrorInfo(szText, sizeof(szText));
    EXPECT_EQ(std::string(szText), strBody);
    EXPECT_EQ(g_AsynUploadMgr.UsedCount(), 0u);
}

TEST_F(DeviceUploadTest, ContinueAnswerLetsTheBodyGo) {
    devsim::TransferReply reply{"HTTP/1.1 100 Continue\r\n\r\n", 0, true, true};
    m_sim.SetReply("/up", reply);
    WriteFile(m_dir.File("f.bin"), "abc");
    const int32_t iId =
        GF_StartAsynUpload(m_sim.Url("/up").c_str(), nullptr, nullptr, m_dir.File("f.bin").c_str(), nullptr);
    ASSERT_GE(iId, 0);
    // Waits for the bytes sent and not for the end: the device never gives a final answer here, so
    // the upload stays open until it is stopped.
    ASSERT_TRUE(gftest::WaitUntil([&] { return Sent(iId) == 3; }));
    EXPECT_FALSE(Answered(iId)) << "an interim answer is no answer";
    EXPECT_EQ(m_sim.Requests().back().headers.find("Expect")->second, "100-continue");
    EXPECT_EQ(GF_StopAsynUpload(iId), 0);
}

// Both answers can arrive in one read. What follows the blank line of the 100 must be kept and
// parsed as the final answer, or the upload would wait for a 201 that it has already received.
TEST_F(DeviceUploadTest, FinalAnswerInTheSameReadAsTheContinue) {
    m_sim.SetReply(
        "/up", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone", 0, true, true});
    WriteFile(m_dir.File("f.bin"), "abc");
    const int32_t iId =
        GF_StartAsynUpload(m_sim.Url("/up").c_str(), nullptr, nullptr, m_dir.File("f.bin").c_str(), nullptr);
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(WaitStopped(iId));
    EXPECT_TRUE(Answered(iId));
    EXPECT_EQ(ErrorInfo(iId), "done");
    EXPECT_EQ(GF_StopAsynUpload(iId), 0);
}

TEST_F(DeviceUploadTest, FailedSendIsAFailureEvenAfterAnAcceptance) {
    m_sim.SetReply("/up", {devsim::HttpAnswer("accepted"), 0, false, true});
    // The body has to be larger than the socket buffers can take in. A small one would be sent
    // completely before the closed connection is noticed, and the upload would count as a success.
    WriteFile(m_dir.File("big.bin"), RandomBytes(16 * 1024 * 1024, 9));
    const int32_t iId =
        GF_StartAsynUpload(m_sim.Url("/up").c_str(), nullptr, nullptr, m_dir.File("big.bin").c_str(), nullptr);
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(WaitStopped(iId));
    EXPECT_FALSE(Answered(iId));
    EXPECT_LT(Sent(iId), 16u * 1024 * 1024);
    EXPECT_EQ(GF_StopAsynUpload(iId), 0);
}

// The type follows the file's extension whatever its case, so a.JPG gives image/jpeg. Unknown
// extensions give application/octet-stream, and a type passed by the caller wins over the
// extension.
TEST_F(DeviceUploadTest, ContentTypesAndTheBodyTheDeviceGot) {
    m_sim.SetReply("/up", {devsim::HttpAnswer("<ok/>"), 0, false, false});
    struct Case {
        const char* szFile;
        const char* szGiven;
        const char* szExpected;
    };
    const Case cases[] = {
        {"a.JPG", nullptr, "image/jpeg"},
        {"b.xml", nullptr, "application/xml"},
        {"c.Png", nullptr, "image/png"},
        {"d.bmp", nullptr, "image/bmp"},
        {"e.dat", nullptr, "application/octet-stream"},
        {"f.jpg", "application/x-own", "application/x-own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szFile);
        const std::string strData = RandomBytes(20000, 5);
        WriteFile(m_dir.File(c.szFile), strData);
        const int32_t iId =
            GF_StartAsynUpload(m_sim.Url("/up").c_str(), nullptr, nullptr, m_dir.File(c.szFile).c_str(), c.szGiven);
        ASSERT_GE(iId, 0);
        ASSERT_TRUE(WaitStopped(iId));
        EXPECT_TRUE(Answered(iId));
        EXPECT_EQ(ErrorInfo(iId), "<ok/>");
        // Uploads run one after another here, so the last recorded request is the one just made.
        const devsim::RecordedRequest rec = m_sim.Requests().back();
        EXPECT_EQ(rec.strMethod, "PUT");
        EXPECT_EQ(rec.strBody, strData);
        EXPECT_EQ(rec.headers.find("Content-Type")->second, c.szExpected);
        EXPECT_EQ(rec.headers.find("Content-Length")->second, "20000");
        EXPECT_EQ(GF_StopAsynUpload(iId), 0);
    }
    // The dot belongs to a folder, so only the part after the last slash may be searched for an
    // extension.
    EXPECT_STREQ(GetContentTypeByExtension("/tmp/a.folder/file"), "application/octet-stream");
    EXPECT_STREQ(GetContentTypeByExtension("noext"), "application/octet-stream");
}

TEST_F(DeviceUploadTest, EachSessionKeepsItsOwnAnswer) {
    m_sim.SetReply("/one", {devsim::HttpAnswer("answer one", "", 500, "Internal"), 0, false, false});
    m_sim.SetReply("/two", {devsim::HttpAnswer("answer two"), 0, false, false});
    WriteFile(m_dir.File("f.bin"), RandomBytes(30000, 6));
    const int32_t iOne =
        GF_StartAsynUpload(m_sim.Url("/one").c_str(), nullptr, nullptr, m_dir.File("f.bin").c_str(), nullptr);
    ASSERT_GE(iOne, 0);
    ASSERT_TRUE(WaitStopped(iOne));
    // Checked before the second upload starts, as that could overwrite the shared last error. A
    // 500 counts as not answered, yet its text stays readable from the session.
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NETWORK_RECV_ERROR) << "a refused upload";
    EXPECT_FALSE(Answered(iOne));
    const int32_t iTwo =
        GF_StartAsynUpload(m_sim.Url("/two").c_str(), nullptr, nullptr, m_dir.File("f.bin").c_str(), nullptr);
    ASSERT_GE(iTwo, 0);
    ASSERT_TRUE(WaitStopped(iTwo));
    // Both sessions are still held here. The first text must survive the second upload, which a
    // buffer shared between them would not allow.
    EXPECT_EQ(ErrorInfo(iOne), "answer one");
    EXPECT_EQ(ErrorInfo(iTwo), "answer two");
    EXPECT_EQ(GF_StopAsynUpload(iOne), 0);
    EXPECT_EQ(GF_StopAsynUpload(iTwo), 0);
}

TEST_F(DeviceUploadTest, StatusUrlIsPolledOnItsOwnConnection) {
    m_sim.SetReply("/up", {devsim::HttpAnswer("put answer"), 0, false, false});
    m_sim.SetReply("/status", {devsim::HttpAnswer("<progress>42</progress>"), 0, false, false});
    const std::string strData = RandomBytes(100000, 7);
    WriteFile(m_dir.File("f.bin"), strData);
    const int32_t iId = GF_StartAsynUpload(m_sim.Url("/up").c_str(), m_sim.Url("/status").c_str(), nullptr,
                                           m_dir.File("f.bin").c_str(), nullptr);
    ASSERT_GE(iId, 0);
    // The text first shows the answer to the PUT and is replaced once a poll succeeds, so the test
    // waits for the exact status text.
    ASSERT_TRUE(gftest::WaitUntil([&] { return ErrorInfo(iId) == "<progress>42</progress>"; }, UPLOAD_WAIT_MS));
    bool bPut = false;
    // The order of the requests is left open: the PUT must be among them with the full body, and
    // each other one must be a GET.
    for (const devsim::RecordedRequest& rec : m_sim.Requests()) {
        if (rec.strPath == "/up") {
            bPut = true;
            EXPECT_EQ(rec.strBody, strData);
        } else {
            EXPECT_EQ(rec.strMethod, "GET");
        }
    }
    EXPECT_TRUE(bPut);
    EXPECT_FALSE(Stopped(iId)) << "polling goes on until the stop";
    gftest::CStopwatch watch;
    EXPECT_EQ(GF_StopAsynUpload(iId), 0);
    EXPECT_LT(watch.ElapsedMs(), 1000u) << "the stop wakes the poll's wait";
}

// The PUT itself is answered, so it is the failing status poll that ends the session, without a
// stop from the caller.
TEST_F(DeviceUploadTest, UnreachableStatusUrlEndsTheUpload) {
    m_sim.SetReply("/up", {devsim::HttpAnswer("put answer"), 0, false, false});
    WriteFile(m_dir.File("f.bin"), "data");
    const std::string strStatus = "http://127.0.0.1:" + std::to_string(testpeers::FreeLoopbackPort()) + "/status";
    const int32_t iId =
        GF_StartAsynUpload(m_sim.Url("/up").c_str(), strStatus.c_str(), nullptr, m_dir.File("f.bin").c_str(), nullptr);
    ASSERT_GE(iId, 0);
    EXPECT_TRUE(WaitStopped(iId)) << "the fourth failure in a row";
    EXPECT_EQ(GF_StopAsynUpload(iId), 0);
}

TEST_F(DeviceUploadTest, DeviceThatStopsReadingTimesOutEachSendUntilTheStop) {
    // Must be set before the start, so that the first blocked send already gives up after 50 ms.
    SetUploadSendWaitForTest(SEND_WAIT_TEST_MS);
    m_sim.SetReply("/up", {std::string(), 0, true, true});
    // 48 MiB is more than the socket buffers hold, so sending blocks once the device no longer
    // reads.
    WriteFile(m_dir.File("big.bin"), RandomBytes(48 * 1024 * 1024, 8));
    const int32_t iId =
        GF_StartAsynUpload(m_sim.Url("/up").c_str(), nullptr, nullptr, m_dir.File("big.bin").c_str(), nullptr);
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(gftest::WaitUntil([] { return GF_GetLastError() == GF_ERROR_NETWORK_SEND_TIMEOUT; }));
    // A send that times out is not the end of the upload: the session keeps trying, and only the
    // stop finishes it.
    EXPECT_FALSE(Stopped(iId));
    gftest::CStopwatch watch;
    EXPECT_EQ(GF_StopAsynUpload(iId), 0);
    EXPECT_LT(watch.ElapsedMs(), 2000u);
}

TEST_F(DeviceUploadTest, StartErrors) {
    m_sim.SetReply("/up", {devsim::HttpAnswer("ok"), 0, false, false});
    WriteFile(m_dir.File("f.bin"), "data");
    struct Case {
        const char* szName;
        // Held as a string because some of the URLs are temporaries. The paths are bare pointers,
        // which is why strMissing and strFile above need names.
        std::string strUrl;
        const char* szPath;
        const char* szType;
        int32_t iError;
    };
    const std::string strMissing = m_dir.File("missing.bin");
    const std::string strFile = m_dir.File("f.bin");
    // The content type with a line end must be refused, since it would otherwise add a header line
    // of its own to the request.
    const Case cases[] = {
        {"no URL", "", strFile.c_str(), nullptr, GF_ERROR_PARAMETER_ERROR},
        {"no path", m_sim.Url("/up"), nullptr, nullptr, GF_ERROR_PARAMETER_ERROR},
        {"empty path", m_sim.Url("/up"), "", nullptr, GF_ERROR_PARAMETER_ERROR},
        {"missing file", m_sim.Url("/up"), strMissing.c_str(), nullptr, GF_ERROR_FILE_OPEN_ERROR},
        {"content type with a line end", m_sim.Url("/up"), strFile.c_str(), "text/plain\r\nX-Evil: 1",
         GF_ERROR_PARAMETER_ERROR},
        {"no server", "http://127.0.0.1:" + std::to_string(testpeers::FreeLoopbackPort()) + "/up", strFile.c_str(),
         nullptr, GF_ERROR_NETWORK_CONNECT_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // Each case must set its own error; a value left by the one before could pass for it.
        SetSDKLastError(0);
        EXPECT_EQ(
            GF_StartAsynUpload(c.strUrl.empty() ? nullptr : c.strUrl.c_str(), nullptr, nullptr, c.szPath, c.szType),
            -1);
        EXPECT_EQ(GF_GetLastError(), c.iError);
    }
    EXPECT_EQ(g_AsynUploadMgr.UsedCount(), 0u);
    char buf[16];
    SetSDKLastError(0);
    // None of these ids has a live session: two lie outside what a start could have returned here,
    // and 0 is unused because each start above failed.
    for (int32_t iId : {-1, 0, 64}) {
        EXPECT_EQ(GF_StopAsynUpload(iId), -1);
        EXPECT_EQ(GF_GetUploadErrorInfo(iId, buf), -1);
    }
    // An unknown id is reported by the result alone; the last error stays as it was.
    EXPECT_EQ(GF_GetLastError(), 0);
}

}  // namespace
