// The model package upload has no export; its session calls are tested
// directly, against apache2 with a CGI form reader and the simulator.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/transfer/CModelPackageUpload.h"
#include "tests/common/Wait.h"
#include "tests/transfer/transfer_peers.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;

// Upper bound for one upload worker to end. A wait that runs out is not reported here; it shows as
// a wrong state in the caller's comparison.
enum : uint32_t { MODEL_WAIT_MS = 20000 };

// The state once the worker has ended; the percentage into *pPercent.
int32_t WaitEnded(int32_t iId, uint32_t* pPercent) {
    // The first poll overwrites this. WaitUntil's own result is dropped on purpose of the return
    // value: after a time-out iState still reads sending, and the caller, which expects an end
    // state, fails on that.
    int32_t iState = MODEL_STATE_SENDING;
    gftest::WaitUntil(
        [&] {
            iState = GetModelPackageProgress(iId, pPercent);
            return iState != MODEL_STATE_SENDING;
        },
        MODEL_WAIT_MS);
    return iState;
}

// Goes out as the first form part and is compared byte for byte with what the form reader stored
// for it.
const char kJson[] = "{\"model\":\"detect\",\"version\":2}";

class ModelPackageTest : public ::testing::Test {
protected:
    // Holds the files to upload. Its path is also searched for in the sent body, which may carry
    // the file's name but not its folder.
    testpeers::CTempDir m_dir{"model"};
};

// Sends one file and its description once per row to the same CGI form reader, changing only the
// answer and the worker kind, then compares the stored parts with the sources.
TEST_F(ModelPackageTest, PackageAndDescriptionReachAStandardFormReader) {
    transfertest::CFormCgi cgi;
    std::string strReason;
    if (!cgi.Start(&strReason)) TESTPEER_UNAVAILABLE(strReason);
    // An odd length, so the file never divides into blocks of an even size and a short last piece
    // has to arrive too.
    const std::string strData = transfertest::RandomBytes(700001, 71);
    // Two dots in the name: only the last extension gives way to .json for the description part,
    // so detect.v2.bin is announced together with detect.v2.json.
    const std::string strPath = m_dir.File("detect.v2.bin");
    WriteFile(strPath, strData);
    const std::string strStatus = "Content-Type: application/xml\r\n\r\n<?xml version=\"1.0\"?><ResponseStatus>"
                                  "<statusCode>%s</statusCode></ResponseStatus>";
    // Works on a copy, because replace changes the string and the template is used for several
    // rows. The 2 is the length of the placeholder.
    const auto Status = [&](const char* szCode) {
        std::string s = strStatus;
        return s.replace(s.find("%s"), 2, szCode);
    };
    // The send-only row ends as done although the CGI answers 500, because that worker does not
    // look at the answer. With a document, its code sets the state: 1 is done, 4 becomes 14, 9
    // stays 9. Without one, the HTTP status decides between failed and done.
    const struct {
        const char* szName;
        EModelPackageWorker eWorker;
        std::string strAnswer;  // the CGI's output
        int32_t iState;
    } cases[] = {
        {"no answer read", MODEL_WORKER_SEND_ONLY, "Status: 500 Broken\r\n\r\nignored", MODEL_STATE_DONE},
        {"device done", MODEL_WORKER_READS_ANSWER, Status("1"), MODEL_STATE_DONE},
        {"device code 4", MODEL_WORKER_READS_ANSWER, Status("4"), 14},
        {"device code 9", MODEL_WORKER_READS_ANSWER, Status("9"), 9},
        {"refused without a document", MODEL_WORKER_READS_ANSWER, "Status: 403 Forbidden\r\n\r\nno",
         MODEL_STATE_FAILED},
        {"accepted without a document", MODEL_WORKER_READS_ANSWER, "Content-Type: text/plain\r\n\r\nok",
         MODEL_STATE_DONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        // The files of the previous row must go first. Otherwise the wait for names below would be
        // met at once by old content and the checks would read the wrong upload.
        for (const char* szFile : {"body", "meta", "names", "part0", "part1"})
            std::remove((cgi.Store() + "/" + szFile).c_str());
        cgi.SetAnswer(c.strAnswer);
        const int32_t iId =
            StartModelPackageUpload(cgi.Url("/cgi/form").c_str(), "", strPath.c_str(), kJson, c.eWorker);
        ASSERT_GE(iId, 0);
        uint32_t uPercent = 0;
        EXPECT_EQ(WaitEnded(iId, &uPercent), c.iState);
        EXPECT_EQ(uPercent, c.iState == MODEL_STATE_DONE ? 100u : 99u) << "100 only for a package that is done";
        // The first stop gives the session back, so the same id is unknown to the second one.
        EXPECT_EQ(StopModelPackageUpload(iId), 0);
        EXPECT_EQ(StopModelPackageUpload(iId), -1);
        // The send-only worker does not wait for the reader to finish.
        ASSERT_TRUE(
            gftest::WaitUntil([&] { return ReadFile(cgi.Store() + "/names") == "detect.v2.json\ndetect.v2.bin\n"; }));
        // This read and those below have no wait of their own. They count on the CGI having stored
        // these files by the time names is complete.
        const std::string strBody = ReadFile(cgi.Store() + "/body");
        // The last line of meta is the announced length, which has to equal the number of body
        // bytes that really arrived.
        EXPECT_EQ(ReadFile(cgi.Store() + "/meta"),
                  "POST\nmultipart/form-data;boundary=\"<frontier>\"\n" + std::to_string(strBody.size()) + "\n");
        EXPECT_EQ(ReadFile(cgi.Store() + "/part0"), kJson);
        EXPECT_EQ(ReadFile(cgi.Store() + "/part1"), strData);
        EXPECT_EQ(strBody.find(m_dir.Path()), std::string::npos) << "the local folder stays local";
        // 16 is the line break (2) plus the closing boundary line (14): two dashes, the ten
        // characters of the boundary, two dashes. Nothing may follow it.
        EXPECT_EQ(strBody.substr(strBody.size() - 16), "\r\n--<frontier>--");
    }
    EXPECT_EQ(g_UpLoadFilesMgr.UsedCount(), 0u);
}

// Calls the head builder and the answer reader directly, without a server or a file; the file size
// is simply passed in.
TEST_F(ModelPackageTest, FormLayoutAndAnswerStates) {
    // The name is what follows the last backslash, with its quote written as %22 so it cannot end
    // the quoted field. The first Content-Length is that of the two-byte description, the second
    // is the size argument.
    EXPECT_EQ(BuildModelPackageHead("C:\\models\\a\"b.pkg", "{}", 12),
              "--<frontier>\r\nContent-Disposition: form-data; name=\"a%22b.json\"\r\nContent-Type: text/json\r\n"
              "Content-Length: 2\r\n\r\n{}\r\n--<frontier>\r\nContent-Disposition: form-data; name=\"a%22b.pkg\"\r\n"
              "Content-Length: 12\r\nContent-Type: application/octet-stream\r\n\r\n");
    // Without an extension to replace, .json is appended to the name.
    EXPECT_NE(BuildModelPackageHead("/m/noext", "", 5368709120ull).find("name=\"noext.json\""), std::string::npos);
    EXPECT_NE(BuildModelPackageHead("/m/noext", "", 5368709120ull).find("Content-Length: 5368709120\r\n"),
              std::string::npos)
        << "sizes past 4 GiB are written whole";
    // Codes 2 and 8 come back with 10 added, 1 becomes 2, and 0 stays 0. The 400 row shows that a
    // document outranks the HTTP status, which counts only when there is no document, as for 204
    // and 500.
    const struct {
        int32_t iHttp;
        const char* szAnswer;
        int32_t iState;
    } cases[] = {
        {200, "<?xml version=\"1.0\"?><ResponseStatus><statusCode>1</statusCode></ResponseStatus>", 2},
        {200, "<?xml version=\"1.0\"?><ResponseStatus><statusCode>2</statusCode></ResponseStatus>", 12},
        {400, "<?xml version=\"1.0\"?><ResponseStatus><statusCode>8</statusCode></ResponseStatus>", 18},
        {200, "<?xml version=\"1.0\"?><ResponseStatus><statusCode>0</statusCode></ResponseStatus>", 0},
        {204, "", MODEL_STATE_DONE},
        {500, "broken", MODEL_STATE_FAILED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelPackageStateOf(c.iHttp, c.szAnswer), c.iState) << c.szAnswer;
}

class ModelPackageDeviceTest : public ModelPackageTest {
protected:
    // A fatal failure here keeps the test body from running against a simulator that did not
    // start.
    void SetUp() override { ASSERT_TRUE(m_sim.Start()); }
    devsim::CTransferServer m_sim;
};

// Covers starts that return -1, uploads that start and then end in a state other than done, and a
// stop during a blocked send.
TEST_F(ModelPackageDeviceTest, EarlyAnswersFailuresAndStops) {
    const std::string strRefusal =
        "<?xml version=\"1.0\"?><ResponseStatus><statusCode>4</statusCode><subStatusCode>notSupport</subStatusCode>"
        "</ResponseStatus>";
    m_sim.SetReply("/refuse", {devsim::HttpAnswer(strRefusal, "", 403, "Forbidden"), 0, false, true});
    m_sim.SetReply("/early", {devsim::HttpAnswer("<?xml version=\"1.0\"?><ResponseStatus><statusCode>3"
                                                 "</statusCode></ResponseStatus>"),
                              0, true, true});
    m_sim.SetReply("/drop", {std::string(), 0, false, false});
    m_sim.SetReply("/stall", {std::string(), 0, true, true});
    const std::string strSmall = m_dir.File("small.bin");
    WriteFile(strSmall, transfertest::RandomBytes(3000, 72));
    const std::string strEmpty = m_dir.File("empty.bin");
    WriteFile(strEmpty, "");

    // Starts that fail.
    const std::string strNoServer = "http://127.0.0.1:" + std::to_string(testpeers::FreeLoopbackPort()) + "/m";
    const std::string strMissing = m_dir.File("missing.bin");
    // The table below keeps bare character pointers, so each URL and path needs a named string
    // that outlives the loop.
    const std::string strRefuse = m_sim.Url("/refuse");
    // The early refusal is seen by the start itself, so the caller gets -1 and the device's error,
    // not an id whose state would be 14.
    const struct {
        const char* szName;
        const char* szUrl;
        const char* szCredential;
        const char* szPath;
        const char* szJson;
        int32_t iError;  // 0: the last error stays as it was
    } starts[] = {
        {"no URL", nullptr, "", strSmall.c_str(), kJson, GF_ERROR_PARAMETER_ERROR},
        {"no credential", strRefuse.c_str(), nullptr, strSmall.c_str(), kJson, GF_ERROR_PARAMETER_ERROR},
        {"no description", strRefuse.c_str(), "", strSmall.c_str(), nullptr, GF_ERROR_PARAMETER_ERROR},
        {"missing file", strRefuse.c_str(), "", strMissing.c_str(), kJson, GF_ERROR_FILE_OPEN_ERROR},
        {"empty file", strRefuse.c_str(), "", strEmpty.c_str(), kJson, 0},
        {"no server", strNoServer.c_str(), "", strSmall.c_str(), kJson, GF_ERROR_NETWORK_CONNECT_ERROR},
        {"early refusal", strRefuse.c_str(), "", strSmall.c_str(), kJson, 7007},
    };
    for (const auto& c : starts) {
        SCOPED_TRACE(c.szName);
        // Cleared for each row, so an expected 0 proves that the start set no error, and no row
        // can pass on the error of the one before.
        SetSDKLastError(0);
        EXPECT_EQ(StartModelPackageUpload(c.szUrl, c.szCredential, c.szPath, c.szJson, MODEL_WORKER_READS_ANSWER), -1);
        EXPECT_EQ(GF_GetLastError(), c.iError);
    }
    EXPECT_EQ(g_UpLoadFilesMgr.UsedCount(), 0u);

    // An early acceptance is the answer; a device that closes gives none.
    const struct {
        const char* szPath;
        int32_t iState;
    } runs[] = {{"/early", 13}, {"/drop", MODEL_STATE_FAILED}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.szPath);
        const int32_t iId = StartModelPackageUpload(m_sim.Url(r.szPath).c_str(), "", strSmall.c_str(), kJson,
                                                    MODEL_WORKER_READS_ANSWER);
        ASSERT_GE(iId, 0);
        uint32_t uPercent = 0;
        EXPECT_EQ(WaitEnded(iId, &uPercent), r.iState);
        // Code 3 gives state 13, which is an end but not done, so the percentage stays at 99 just
        // as it does for a failed upload.
        EXPECT_EQ(uPercent, 99u);
        EXPECT_EQ(StopModelPackageUpload(iId), 0);
    }

    // A device that stops reading: the stop ends the send at once.
    const std::string strBig = m_dir.File("big.bin");
    WriteFile(strBig, transfertest::RandomBytes(48 * 1024 * 1024, 73));
    // Taken before the start and compared as one more, so connections still held from the earlier
    // rounds do not disturb the wait.
    const size_t uHeld = m_sim.HeldCount();
    const int32_t iId =
        StartModelPackageUpload(m_sim.Url("/stall").c_str(), "", strBig.c_str(), kJson, MODEL_WORKER_SEND_ONLY);
    ASSERT_GE(iId, 0);
    // The stop is only a test of a blocked send once the device holds this request, hence the wait
    // before the state is read.
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_sim.HeldCount() == uHeld + 1; }));
    uint32_t uPercent = 0;
    EXPECT_EQ(GetModelPackageProgress(iId, &uPercent), MODEL_STATE_SENDING);
    gftest::CStopwatch watch;
    EXPECT_EQ(StopModelPackageUpload(iId), 0);
    EXPECT_LT(watch.ElapsedMs(), 2000u);
    // None of these ids has a session at this point, since each upload above was stopped.
    for (int32_t iBad : {-1, 0, 16}) {
        EXPECT_EQ(GetModelPackageProgress(iBad, &uPercent), -1);
        EXPECT_EQ(StopModelPackageUpload(iBad), -1);
    }
}

}  // namespace
