/*
 * Checks the asynchronous import of a device configuration file: the request XML goes in, the file
 * is sent to the simulator, and the outcome comes back through the upload callback as one report.
 * ImportXml builds the input and Report the exact text expected back. The callback collects into
 * one object shared by the tests, so it is cleared before each use and unregistered afterwards.
 * The last test needs no server and checks the text helpers alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state/LastError.h"
#include "gafren.h"
#include "services/transfer/CUpLoadFiles.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/Wait.h"
#include "tests/transfer/transfer_peers.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;

namespace {

using testpeers::WriteFile;

using CReports = transfertest::CUploadReports;

// The StatusDetail expected with a 200 answer, and below it the one for a stopped import. Byte
// escapes keep them independent of the encoding the source is compiled with.
const std::string kDone = "\xE5\xAF\xBC\xE5\x85\xA5\xE6\x88\x90\xE5\x8A\x9F";
const std::string kStopped = "\xE9\x80\x80\xE5\x87\xBA\xE5\x8F\x91\xE9\x80\x81";

// Only the url is Base64 encoded; auth and path go in as given. An empty strTimeout leaves the
// whole element out, which is how a test makes a request without a timeout.
std::string ImportXml(const std::string& strUrl, const std::string& strAuth, const std::string& strPath,
                      const std::string& strMethod = "5", const std::string& strTimeout = "100") {
    std::string s = "<ImportInfo><url>" + testpeers::Base64Of(strUrl) + "</url><auth>" + strAuth + "</auth><filePath>" +
                    strPath + "</filePath><method>" + strMethod + "</method>";
    if (!strTimeout.empty()) s += "<timeout>" + strTimeout + "</timeout>";
    return s + "</ImportInfo>";
}

// An empty strDetail leaves out the StatusDetail element altogether, as expected for a 403,
// instead of giving an empty one.
std::string Report(int32_t iId, const std::string& strState, const std::string& strDetail) {
    return "3000/" + std::to_string(iId) + ":<?xml version=\"1.0\" encoding=\"utf-8\"?><ImportInfo><CurrentState>" +
           strState + "</CurrentState>" + (strDetail.empty() ? "" : "<StatusDetail>" + strDetail + "</StatusDetail>") +
           "</ImportInfo>";
}

class ConfigImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_sim.Start());
        // Cleared before the callback is registered, so a report left by an earlier test cannot
        // satisfy a later WaitFor.
        CReports::Get().Clear();
        GF_SetUploadFaceDataCallBack(&CReports::CallBack);
    }
    // Runs even when an assertion in SetUp fails, so the callback does not stay registered past
    // the test.
    void TearDown() override { GF_SetUploadFaceDataCallBack(nullptr); }
    devsim::CTransferServer m_sim;
    testpeers::CTempDir m_dir{"import"};
};

TEST_F(ConfigImportTest, OneReportOfTheDevicesAnswer) {
    m_sim.SetReply("/ok", {devsim::HttpAnswer("<ResponseStatus/>"), 0, false, false});
    m_sim.SetReply("/no", {devsim::HttpAnswer("refused", "", 403, "Forbidden"), 0, false, false});
    const std::string strData = transfertest::RandomBytes(25000, 61);
    WriteFile(m_dir.File("cfg.json"), strData);
    gftest::CDebugCapture capture;
    // A timeout of -3 is accepted here, while a missing timeout element refuses the start.
    const int32_t iOk =
        GF_ImportDeviceConfigAsyn(ImportXml(m_sim.Url("/ok"), "c2VjcmV0", m_dir.File("cfg.json"), "5", "-3").c_str());
    ASSERT_GE(iOk, 0);
    std::vector<std::string> reports = CReports::Get().WaitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], Report(iOk, "200", kDone));
    EXPECT_FALSE(capture.Contains("c2VjcmV0")) << "the credential never reaches the log";
    // Shows that the log line was captured at all; without it the check for the absent credential
    // would pass on an empty log.
    EXPECT_TRUE(capture.Contains("StartImport xml="));
    const devsim::RecordedRequest rec = m_sim.Requests().back();
    EXPECT_EQ(rec.strMethod, "PUT");
    EXPECT_EQ(rec.strBody, strData);
    EXPECT_EQ(rec.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(GF_StopImportDeviceConfigAsyn(iOk), 0);

    // Without this the first import's report would still be there and the size check of 1 below
    // would fail.
    CReports::Get().Clear();
    // Method 2 sends a POST where method 5 sent a PUT. The device's 403 becomes the reported
    // state, and the start itself still succeeds.
    const int32_t iNo =
        GF_ImportDeviceConfigAsyn(ImportXml(m_sim.Url("/no"), "x", m_dir.File("cfg.json"), "2").c_str());
    ASSERT_GE(iNo, 0);
    reports = CReports::Get().WaitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], Report(iNo, "403", ""));
    EXPECT_EQ(m_sim.Requests().back().strMethod, "POST");
    EXPECT_EQ(GF_StopImportDeviceConfigAsyn(iNo), 0);
    EXPECT_EQ(GF_StopImportDeviceConfigAsyn(iNo), -1);
}

TEST_F(ConfigImportTest, StopDuringSendingReportsAndEndsAtOnce) {
    m_sim.SetReply("/slow", {std::string(), 0, true, true});
    WriteFile(m_dir.File("big.xml"), transfertest::RandomBytes(2000000, 62));
    const int32_t iId = GF_ImportDeviceConfigAsyn(ImportXml(m_sim.Url("/slow"), "x", m_dir.File("big.xml")).c_str());
    ASSERT_GE(iId, 0);
    // Once the server holds the connection the import cannot end by itself, so the stop surely
    // meets a running one.
    ASSERT_TRUE(gftest::WaitUntil([&] { return m_sim.HeldCount() == 1; }));
    gftest::CStopwatch watch;
    EXPECT_EQ(GF_StopImportDeviceConfigAsyn(iId), 0);
    EXPECT_LT(watch.ElapsedMs(), 2000u);
    const std::vector<std::string> reports = CReports::Get().WaitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], Report(iId, "-1", kStopped));
}

TEST_F(ConfigImportTest, RequestsThatCannotStart) {
    WriteFile(m_dir.File("cfg.xml"), "<cfg/>");
    const std::string strUrl = m_sim.Url("/ok");
    const std::string cases[] = {
        ImportXml(strUrl, "x", m_dir.File("cfg.xml"), "5", ""),  // no timeout
        ImportXml(strUrl, "", m_dir.File("cfg.xml")),            // no auth
        "<ImportInfo><url>!!!!</url><auth>x</auth><filePath>" + m_dir.File("cfg.xml") +
            "</filePath><method>5</method><timeout>1</timeout></ImportInfo>",  // not Base64
        "<ImportInfo><url>",                                                   // no XML
    };
    for (const std::string& strXml : cases) {
        // Reset for each case, so a 0 afterwards belongs to this start: unusable XML is refused
        // without storing an error, unlike the missing file and the null pointer below.
        SetSDKLastError(0);
        EXPECT_EQ(GF_ImportDeviceConfigAsyn(strXml.c_str()), -1) << strXml;
        EXPECT_EQ(GF_GetLastError(), 0) << strXml;
    }
    EXPECT_EQ(GF_ImportDeviceConfigAsyn(ImportXml(strUrl, "x", m_dir.File("missing.xml")).c_str()), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_FILE_OPEN_ERROR);
    EXPECT_EQ(GF_ImportDeviceConfigAsyn(nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(GF_StopImportDeviceConfigAsyn(16), -1);
    EXPECT_TRUE(CReports::Get().WaitFor(0).empty());
}

TEST(ImportTexts, RedactionAndContentTypes) {
    // The tag name matches in either case, and the opening tag keeps its spelling and attributes;
    // only the text between the tags is replaced.
    EXPECT_EQ(RedactImportXml("<ImportInfo><AUTH>abc</AUTH><auth x='1'>d</auth></ImportInfo>"),
              "<ImportInfo><AUTH>***</AUTH><auth x='1'>***</auth></ImportInfo>");
    EXPECT_STREQ(GetUploadFilesContentType("a.JSON"), "application/json");
    EXPECT_STREQ(GetUploadFilesContentType("a.jpg"), "image/jpeg");
}

}  // namespace
