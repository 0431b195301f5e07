/*
 * Runs the blocking uploads GF_Upload and GF_ImportDeviceConfig against nginx, lighttpd and a
 * simulated device, and judges them by what arrived as well as by their result. With the
 * simulator, a test sets the reply for a path, writes the local file, makes the call and then
 * takes the last recorded request apart. Encrypted and multipart bodies are decoded by outside
 * programs, so the library is not checked against its own code. Refusals are read back through the
 * last error and the stored answer text, both of which the next call may replace.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/state/LastError.h"
#include "core/tls/COpenSslBinding.h"
#include "gafren.h"
#include "services/transfer/CUpload.h"
#include "tests/common/TestEnv.h"
#include "tests/transfer/transfer_peers.h"
#include "tools/devsim/transfer_server.h"

using namespace gafren;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;
using transfertest::RandomBytes;

// 32 hex digits are 16 bytes, the key size of AES-128. The same text goes into the upload URL and
// to the openssl program.
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kIvHex[] = "f0e0d0c0b0a090807060504030201000";

// The buffer is filled with x and not with zeros, so the returned text ends in the right place
// only if the call writes its own terminator.
std::string ImportErrorInfo() {
    std::vector<char> buf(ONESHOT_ANSWER_SIZE, 'x');
    EXPECT_EQ(GF_GetIpcImportErrorInfo(buf.data()), 0);
    return std::string(buf.data());
}

// Output of a shell command, or "" when it failed.
std::string RunCommand(const std::string& strCommand) {
    std::string out;
    FILE* p = popen(strCommand.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    // Reads by count and not by line, because decrypted output can hold NUL bytes that must be
    // kept.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    // Output of a command that exits with an error is dropped even when some was read, so a
    // partial result cannot pass for a whole one.
    return pclose(p) == 0 ? out : std::string();
}

class OneShotUploadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_sim.Start()); }
    // Needs at least one recorded request, so it belongs after an upload that has reached the
    // simulator.
    devsim::RecordedRequest Last() { return m_sim.Requests().back(); }
    // A header that was not sent reads as an empty string, which then fails the caller's
    // comparison.
    std::string Header(const devsim::RecordedRequest& rec, const char* szName) {
        auto it = rec.headers.find(szName);
        return it == rec.headers.end() ? std::string() : it->second;
    }
    devsim::CTransferServer m_sim;
    testpeers::CTempDir m_dir{"oneshot"};
};

TEST_F(OneShotUploadTest, PlainPutToNginxAndDigestPutToLighttpd) {
    transfertest::CNginxFiles nginx;
    transfertest::CLighttpdDav lighttpd;
    std::string strReason;
    // Both servers have to be up before anything is sent; the reason text comes from the one that
    // failed.
    if (!nginx.Start(&strReason) || !lighttpd.Start("admin", "Pa55word", &strReason)) TESTPEER_UNAVAILABLE(strReason);
    const std::string strData = RandomBytes(1500000, 21);
    WriteFile(m_dir.File("cfg.bin"), strData);
    EXPECT_EQ(GF_Upload(nginx.Url("/dav/cfg.bin").c_str(), nullptr, m_dir.File("cfg.bin").c_str(), nullptr, 0, 0), 0);
    EXPECT_EQ(ReadFile(nginx.Root() + "/dav/cfg.bin"), strData);
    const std::string strCred = transfertest::DigestCredential("admin", "Pa55word");
    // One credential string serves both folders, so the upload has to work out each folder's
    // digest demand from the server's challenge.
    for (const char* szFolder : {"md5", "sha"}) {
        EXPECT_EQ(GF_ImportDeviceConfig(lighttpd.Url(std::string("/") + szFolder + "/cfg.bin").c_str(), strCred.c_str(),
                                        m_dir.File("cfg.bin").c_str(), -5),
                  0)
            << szFolder;
        EXPECT_EQ(ReadFile(lighttpd.Root() + "/" + szFolder + "/cfg.bin"), strData) << szFolder;
    }
}

// Each row uploads the same file and changes only the query and the content type argument.
TEST_F(OneShotUploadTest, MethodParameterAndContentTypes) {
    m_sim.SetReply("/cfg", {devsim::HttpAnswer("<ok/>"), 0, false, false});
    // The upper-case extension must still be recognised as image/jpeg.
    WriteFile(m_dir.File("a.JPG"), "jpeg bytes");
    struct Case {
        std::string strQuery;
        const char* szType;
        const char* szMethod;
        const char* szPath;
        const char* szExpectedType;
    };
    // The method parameter is for the library only: value 2 selects POST and is cut out, leaving
    // a=1 and b=3, while an empty value leaves PUT and is cut out too. For the type, the caller's
    // own text comes first, then format=json in the query, which outranks the .JPG extension.
    const Case cases[] = {
        {"?a=1&method=2&b=3", nullptr, "POST", "/cfg?a=1&b=3", "image/jpeg"},
        {"?a=1&method=", nullptr, "PUT", "/cfg?a=1", "image/jpeg"},
        {"?format=json", "", "PUT", "/cfg?format=json", "application/json"},
        {"", "text/own", "PUT", "/cfg", "text/own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strQuery);
        EXPECT_EQ(
            GF_Upload(m_sim.Url("/cfg" + c.strQuery).c_str(), nullptr, m_dir.File("a.JPG").c_str(), c.szType, 0, 0), 0);
        const devsim::RecordedRequest rec = Last();
        EXPECT_EQ(rec.strMethod, c.szMethod);
        EXPECT_EQ(rec.strPath, c.szPath);
        EXPECT_EQ(rec.strBody, "jpeg bytes");
        EXPECT_EQ(Header(rec, "Content-Type"), c.szExpectedType);
        // The answer text is kept after a success as well, not just after a refusal.
        EXPECT_EQ(ImportErrorInfo(), "<ok/>");
    }
}

// The body is Base64 text, filled up with NUL bytes to whole 16-byte blocks and then encrypted
// with AES-128-CBC. The test undoes these steps in reverse order and compares with the source
// file.
TEST_F(OneShotUploadTest, AesEncryptedBodyDecryptsWithOpenssl) {
    if (!testenv::RunsLinuxPrograms()) {
        GTEST_SKIP() << "the body is checked by the openssl and base64 programs of the Linux side, and the library "
                        "binds the Linux OpenSSL here";
    }
    if (testpeers::FindProgram("openssl").empty()) TESTPEER_UNAVAILABLE("openssl not installed");
    // The library binds OpenSSL at run time, as at library start.
    ASSERT_TRUE(COpenSslBinding::LoadOpenSslLibs("libssl.so.3", "libcrypto.so.3", nullptr));
    m_sim.SetReply("/cfg", {devsim::HttpAnswer("done"), 0, false, false});
    // 45 bytes give a Base64 text of exactly 60 characters (not a block
    // multiple); 180 bytes give 240 plus one line break: 242.
    for (size_t uSize : {size_t{45}, size_t{180}, size_t{12000}}) {
        SCOPED_TRACE(uSize);
        const std::string strData = RandomBytes(uSize, static_cast<uint32_t>(uSize));
        WriteFile(m_dir.File("cfg.dat"), strData);
        // security=1 asks for encryption; the vector and the key travel in the same query and are
        // used locally.
        const std::string strUrl = m_sim.Url("/cfg?security=1&iv=") + kIvHex + "&key=" + kKeyHex;
        ASSERT_EQ(GF_Upload(strUrl.c_str(), nullptr, m_dir.File("cfg.dat").c_str(), nullptr, 0, 0), 0);
        const devsim::RecordedRequest rec = Last();
        EXPECT_EQ(rec.strPath.find(kKeyHex), std::string::npos) << "the key never goes to the device";
        EXPECT_EQ(rec.strBody.size() % 16, 0u);
        EXPECT_EQ(Header(rec, "Content-Length"), std::to_string(rec.strBody.size()));
        WriteFile(m_dir.File("cipher"), rec.strBody);
        // The fill is NUL bytes and not the padding openssl expects, so without -nopad it would
        // reject the last block.
        const std::string strText = RunCommand("openssl enc -d -aes-128-cbc -nopad -K " + std::string(kKeyHex) +
                                               " -iv " + kIvHex + " -in " + m_dir.File("cipher"));
        ASSERT_FALSE(strText.empty());
        // Base64 text holds no NUL, so everything after the last other character is fill. For 45
        // source bytes that cuts the text back to 60 characters.
        const size_t uEnd = strText.find_last_not_of('\0');
        WriteFile(m_dir.File("text"), strText.substr(0, uEnd + 1));
        // With -i the decoder skips characters outside the Base64 alphabet, such as a carriage
        // return in the two-character line breaks.
        EXPECT_EQ(RunCommand("base64 -d -i " + m_dir.File("text")), strData);
    }
    WriteFile(m_dir.File("cfg.dat"), "x");
    // zz is not hex, so no key can be made from it and the call has to fail.
    const std::string strBadKey = m_sim.Url("/cfg?security=1&iv=") + kIvHex + "&key=zz";
    EXPECT_EQ(GF_Upload(strBadKey.c_str(), nullptr, m_dir.File("cfg.dat").c_str(), nullptr, 0, 0), -1)
        << "a request for encryption is never sent in the clear";
}

TEST_F(OneShotUploadTest, MultipartLayoutsParseWithAStandardParser) {
    if (!testenv::RunsLinuxPrograms()) {
        GTEST_SKIP() << "the body is checked by python3's standard form parser, a program of the Linux side";
    }
    m_sim.SetReply("/pic", {devsim::HttpAnswer("ok"), 0, false, false});
    const std::string strPicture(5000, 'p');
    // A quote or a line break copied as it stands would end the quoted name or the header line and
    // let the file name alter the form.
    const std::string strPath = m_dir.File("we\"ird\r\nname.jpg");
    WriteFile(strPath, strPicture);
    struct Case {
        int32_t iReserve;
        const char* szText;
        const char* szExpectedParts;  // "name:length" of each part, by a standard multipart parser
    };
    // The reserve value picks the layout. 1 sends the text as a part without a name and names the
    // picture part after the escaped file. 2 takes a text that already carries its own boundary
    // and part head, so only hello, 5 bytes, counts as content. 3 wraps the text in a part called
    // MediaDataInfo. The picture is 5000 bytes in each.
    const Case cases[] = {
        {1, "{\"a\":1}", "None:7;we%22ird%0D%0Aname.jpg:5000;"},
        {2,
         "------------------------------7e52864027593\r\nContent-Disposition: form-data; name=\"info\"\r\n\r\n"
         "hello",
         "info:5;picture:5000;"},
        {3, "{\"m\":2}", "MediaDataInfo:7;picture:5000;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iReserve);
        ASSERT_EQ(GF_Upload(m_sim.Url("/pic").c_str(), nullptr, strPath.c_str(), c.szText, c.iReserve, 0), 0);
        const devsim::RecordedRequest rec = Last();
        EXPECT_EQ(Header(rec, "Content-Length"), std::to_string(rec.strBody.size()));
        EXPECT_EQ(rec.strBody.find(m_dir.Path()), std::string::npos) << "the local folder stays local";
        WriteFile(m_dir.File("body"), rec.strBody);
        // Python's form parser, as a CGI program would read the request.
        const std::string strParts =
            RunCommand("python3 -W ignore -c 'import cgi,os,sys\n"
                       "f=cgi.FieldStorage(fp=open(sys.argv[1],\"rb\"),environ={\"REQUEST_METHOD\":\"POST\","
                       "\"CONTENT_TYPE\":sys.argv[2],\"CONTENT_LENGTH\":str(os.path.getsize(sys.argv[1]))},"
                       "keep_blank_values=True)\n"
                       "print(\"\".join(\"%s:%d;\"%(p.name,len(p.value)) for p in f.list),end=\"\")' " +
                       m_dir.File("body") + " '" + Header(rec, "Content-Type") + "'");
        // If python3 or its cgi module is not there, RunCommand gives an empty string, which no
        // row expects.
        EXPECT_EQ(strParts, c.szExpectedParts);
    }
}

TEST_F(OneShotUploadTest, RefusalsAndBadInput) {
    const std::string strStatus =
        "<?xml version=\"1.0\"?><ResponseStatus><statusCode>4</statusCode><subStatusCode>notSupport"
        "</subStatusCode></ResponseStatus>";
    // Both replies hold the same document, so both refusals must end in the same error number,
    // 7007, whatever their HTTP status.
    m_sim.SetReply("/late", {devsim::HttpAnswer(strStatus, "", 400, "Bad Request"), 0, false, false});
    m_sim.SetReply("/early", {devsim::HttpAnswer(strStatus, "", 403, "Forbidden"), 0, false, true});
    WriteFile(m_dir.File("f.bin"), RandomBytes(3000, 41));
    EXPECT_EQ(GF_Upload(m_sim.Url("/late").c_str(), nullptr, m_dir.File("f.bin").c_str(), nullptr, 0, 0), -1);
    EXPECT_EQ(GF_GetLastError(), 7007);
    EXPECT_EQ(ImportErrorInfo(), strStatus);
    EXPECT_EQ(GF_Upload(m_sim.Url("/early").c_str(), nullptr, m_dir.File("f.bin").c_str(), nullptr, 0, 0), -1);
    EXPECT_EQ(GF_GetLastError(), 7007);
    WriteFile(m_dir.File("empty.bin"), "");
    // The empty file fails without setting an error. Clearing the 7007 left by the refusal is what
    // makes that visible.
    SetSDKLastError(0);
    EXPECT_EQ(GF_Upload(m_sim.Url("/late").c_str(), nullptr, m_dir.File("empty.bin").c_str(), nullptr, 0, 0), -1);
    EXPECT_EQ(GF_GetLastError(), 0);
    EXPECT_EQ(GF_Upload(nullptr, nullptr, m_dir.File("f.bin").c_str(), nullptr, 0, 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_EQ(GF_ImportDeviceConfig(m_sim.Url("/late").c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    // none.bin is never written, so the failure comes from opening the file.
    EXPECT_EQ(GF_Upload(m_sim.Url("/late").c_str(), nullptr, m_dir.File("none.bin").c_str(), nullptr, 0, 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_FILE_OPEN_ERROR);
}

// Both kinds of slash separate folders, whichever system the path came from. Quote, carriage
// return and line feed become %22, %0D and %0A.
TEST(MultipartNames, LastElementEscaped) {
    EXPECT_EQ(MultipartFileName("C:\\pics\\a.jpg"), "a.jpg");
    EXPECT_EQ(MultipartFileName("/home/u/b.jpg"), "b.jpg");
    EXPECT_EQ(MultipartFileName("x\"y\r\nz.jpg"), "x%22y%0D%0Az.jpg");
    EXPECT_EQ(MultipartFileName("plain.jpg"), "plain.jpg");
}

}  // namespace
