/*
 * Sends files as multipart forms to a simulated device and checks the bytes it received, the
 * session's state and the error numbers. An upload runs on after GF_StartFormAsynUpload returns
 * its id, so the tests wait for the session to stop, read the reply text through that id and then
 * release it with GF_StopFormAsynUpload. The received body is judged by Python's form parser, not
 * by the project's own code. The last test checks the field splitting and the extension rule
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/transfer/CFormAsynUploadSession.h"
#include "tests/common/TestEnv.h"
#include "tests/common/Wait.h"
#include "tests/transfer/transfer_peers.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;

namespace {

using testpeers::WriteFile;

// Returns what the command printed, or an empty string if it couldn't be started or ended with a
// nonzero status. A crashed parser thus never matches an expected parts list.
std::string Shell(const std::string& strCommand) {
    std::string out;
    FILE* p = popen(strCommand.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    // Waits for the command to end, which is why the output is read to its end first.
    return pclose(p) == 0 ? out : std::string();
}

// Asks the session itself, as the exported calls used here don't report its state. The shared
// pointer keeps the session alive during the question, and an id without a session counts as not
// stopped.
bool Stopped(int32_t iId) {
    std::shared_ptr<CFormAsynUploadSession> p = g_FormAsynUploadMgr.GetSessionAs<CFormAsynUploadSession>(iId);
    return p != nullptr && p->Stopped();
}
// Tells success from failure once a session has stopped: a refused upload stops too, but without
// having been answered.
bool Answered(int32_t iId) {
    std::shared_ptr<CFormAsynUploadSession> p = g_FormAsynUploadMgr.GetSessionAs<CFormAsynUploadSession>(iId);
    return p != nullptr && p->Answered();
}

// Fills the record the way a C caller would. A text longer than its field is cut and still
// terminated, and the "%s" format keeps percent signs in a URL from being read as format codes.
FormUploadInfo Record(const std::string& strUrl, const std::string& strField, const std::string& strFields,
                      const std::string& strPath) {
    FormUploadInfo info;
    std::memset(&info, 0, sizeof(info));
    std::snprintf(info.szUrl, sizeof(info.szUrl), "%s", strUrl.c_str());
    std::snprintf(info.szFieldName, sizeof(info.szFieldName), "%s", strField.c_str());
    std::snprintf(info.szFormFields, sizeof(info.szFormFields), "%s", strFields.c_str());
    std::snprintf(info.szFilePath, sizeof(info.szFilePath), "%s", strPath.c_str());
    return info;
}

class FormUploadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_sim.Start()); }
    devsim::CTransferServer m_sim;
    testpeers::CTempDir m_dir{"form"};
};

// Uploads 70000 bytes per case and lets an independent parser take the received body apart, so a
// wrong boundary or line end can't be hidden by matching mistakes on both sides.
TEST_F(FormUploadTest, BodyParsesWithAStandardParserAndItsLengthIsExact) {
    if (!testenv::RunsLinuxPrograms()) {
        GTEST_SKIP() << "the body is checked by python3's standard form parser, a program of the Linux side";
    }
    m_sim.SetReply("/form", {devsim::HttpAnswer("<uploaded/>"), 0, false, false});
    const std::string strData(70000, 'v');
    struct Case {
        const char* szFile;
        const char* szField;
        const char* szFields;
        const char* szParts;  // name:filename:length of each part (a field's value ends with the empty
                              // line the device expects, so a parser sees its CR LF too)
        const char* szType;   // content type of the file part
    };
    // In the first case the empty piece and "c", which has no value, produce no part; a and b have
    // one character plus CR LF, hence 3. An empty field name becomes "file". "x=1=2" is no valid
    // pair and is left out, and a quote in the field name is sent as %22. The upper-case extension
    // still gives video/mp4.
    const Case cases[] = {
        {"clip.MP4", "", "a=1&&b=2&c", "a::3;b::3;file:clip.MP4:70000;", "video/mp4"},
        {"rec.avi", "video", "x=1=2", "video:rec.avi:70000;", "video/avi"},
        {"cal.yv12", "f\"x", "", "f%22x:cal.yv12:70000;", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szFile);
        WriteFile(m_dir.File(c.szFile), strData);
        const FormUploadInfo info = Record(m_sim.Url("/form"), c.szField, c.szFields, m_dir.File(c.szFile));
        const int32_t iId = GF_StartFormAsynUpload(&info);
        ASSERT_GE(iId, 0);
        // The answer and its text can be relied on after the session has stopped, so nothing is
        // read before that.
        ASSERT_TRUE(gftest::WaitUntil([&] { return Stopped(iId); }));
        EXPECT_TRUE(Answered(iId));
        char szText[FORM_UPLOAD_ERROR_INFO_SIZE];
        EXPECT_EQ(GF_GetFormUploadErrorInfo(iId, szText), 0);
        // Despite the call's name, the text is the body of the device's reply after a success as
        // well.
        EXPECT_STREQ(szText, "<uploaded/>");
        // The simulator keeps the requests of all cases, so the newest is the one that belongs to
        // this upload.
        const devsim::RecordedRequest rec = m_sim.Requests().back();
        EXPECT_EQ(rec.strMethod, "POST");
        EXPECT_EQ(rec.headers.find("Content-Length")->second, std::to_string(rec.strBody.size()));
        EXPECT_EQ(rec.strBody.find(m_dir.Path()), std::string::npos) << "the local folder stays local";
        WriteFile(m_dir.File("body"), rec.strBody);
        // Prints name:filename:length; for each part. The parser gets the Content-Type header as
        // it was received, because the boundary is in there, and the quotes around it keep the
        // shell from ending the command at the semicolon.
        const std::string strParts = Shell(
            "python3 -W ignore -c 'import cgi,os,sys\n"
            "f=cgi.FieldStorage(fp=open(sys.argv[1],\"rb\"),environ={\"REQUEST_METHOD\":\"POST\","
            "\"CONTENT_TYPE\":sys.argv[2],\"CONTENT_LENGTH\":str(os.path.getsize(sys.argv[1]))},"
            "keep_blank_values=True)\n"
            "print(\"\".join(\"%s:%s:%d;\"%(p.name,p.filename or \"\",len(p.value)) for p in f.list),end=\"\")' " +
            m_dir.File("body") + " '" + rec.headers.find("Content-Type")->second + "'");
        EXPECT_EQ(strParts, c.szParts);
        // Looked up in the raw body, as the parser's output above doesn't show the type of a part.
        EXPECT_NE(rec.strBody.find(std::string("Content-Type: ") + c.szType + "\r\n\r\n"), std::string::npos);
        EXPECT_EQ(GF_StopFormAsynUpload(iId), 0);
    }
}

// First an upload that starts well and is refused by the device, then records that are turned down
// before an id is given out.
TEST_F(FormUploadTest, RefusalsAndCheckedRecords) {
    m_sim.SetReply("/bad", {devsim::HttpAnswer("no room", "", 507, "Insufficient Storage"), 0, false, false});
    WriteFile(m_dir.File("a.mp4"), "movie");
    FormUploadInfo info = Record(m_sim.Url("/bad"), "", "", m_dir.File("a.mp4"));
    const int32_t iId = GF_StartFormAsynUpload(&info);
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(gftest::WaitUntil([&] { return Stopped(iId); }));
    // Stopped but not answered is how a refusal looks. The status 507 is not stored as such: the
    // last error is the receive error, and the device's own words are read from the reply text.
    EXPECT_FALSE(Answered(iId));
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_NETWORK_RECV_ERROR);
    char szText[FORM_UPLOAD_ERROR_INFO_SIZE];
    EXPECT_EQ(GF_GetFormUploadErrorInfo(iId, szText), 0);
    EXPECT_STREQ(szText, "no room");
    EXPECT_EQ(GF_StopFormAsynUpload(iId), 0);

    // The file exists, so the extension is the one thing wrong with this record.
    WriteFile(m_dir.File("a.mp3"), "sound");
    info = Record(m_sim.Url("/bad"), "", "", m_dir.File("a.mp3"));
    // The receive error of the refused upload would otherwise still be stored here.
    SetSDKLastError(0);
    EXPECT_EQ(GF_StartFormAsynUpload(&info), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(GF_StartFormAsynUpload(nullptr), -1);
    info = Record(m_sim.Url("/bad"), "", "", m_dir.File("missing.mp4"));
    EXPECT_EQ(GF_StartFormAsynUpload(&info), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_FILE_OPEN_ERROR);
    // Fields filled to the last byte, with no terminator, are read within the record.
    std::memset(&info, 'a', sizeof(info));
    EXPECT_EQ(GF_StartFormAsynUpload(&info), -1);
    // The stopped upload and the failed starts have all given their slots back. This also makes 0
    // an unused id for the loop below.
    EXPECT_EQ(g_FormAsynUploadMgr.UsedCount(), 0u);
    for (int32_t iBad : {-1, 0, 64}) {
        EXPECT_EQ(GF_StopFormAsynUpload(iBad), -1);
        EXPECT_EQ(GF_GetFormUploadErrorInfo(iBad, szText), -1);
    }
}

TEST(FormFields, SplitAndPairs) {
    // An empty piece between two separators is dropped, but one at the very start is kept, while a
    // separator at the end adds nothing.
    EXPECT_EQ(SplitString("a=1&&b=2&c", "&"), (std::vector<std::string>{"a=1", "b=2", "c"}));
    EXPECT_EQ(SplitString("&a&", "&"), (std::vector<std::string>{"", "a"}));
    // Two equal signs give three pieces instead of a name and a value, so the field is dropped as
    // a whole.
    EXPECT_EQ(BuildUpExtraParams("x=1=2").size(), 0u);
    const auto pairs = BuildUpExtraParams("a=1&&b=2&c");
    // "c" has no equal sign and falls away, which leaves a and b in their order.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].first, "b");
    // The case of the extension doesn't matter, and a path with backslashes is accepted.
    EXPECT_TRUE(IsFormUploadExtension("C:\\v\\A.MKV"));
    EXPECT_FALSE(IsFormUploadExtension("a.mp3"));
}

}  // namespace
