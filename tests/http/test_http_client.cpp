// CHttpClient against the device simulator and real servers over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "core/http/CHttpChunkedDecoder.h"
#include "core/device/ResponseStatus.h"
#include "core/http/CHttpClient.h"
#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "runtime/mox.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/testpeers.h"
#include "tools/devsim/DevSim.h"

using namespace gafren;
using testpeers::Base64Of;

namespace {

// The fixture's simulator is built with its default options, so these must equal its own account.
// The lighttpd and Apache servers are started with them instead.
const char kUser[] = "admin";
const char kPassword[] = "Secret12";

// A credential is the Base64 of fields parted by colons. User and password alone select Basic; a
// third field "digest" selects Digest.
std::string BasicCred() { return Base64Of(std::string(kUser) + ":" + kPassword); }
std::string DigestCred() { return Base64Of(std::string(kUser) + ":" + kPassword + ":digest"); }

// The chunked body after the head, decoded; the decoder's final state.
HttpChunkedStatus ReadChunkedBody(CHttpClient& c, std::string* out) {
    // Call it after the head has been read. The loop ends when the decoder leaves
    // HTTP_CHUNKED_MORE or when a read gives nothing; in the second case MORE is returned, so a
    // body cut short fails the callers' comparison with HTTP_CHUNKED_DONE.
    CHttpChunkedDecoder d;
    char buf[4096];
    while (d.Status() == HTTP_CHUNKED_MORE) {
        int n = c.RecvContent(buf, sizeof(buf), 3000);
        if (n <= 0) break;
        d.Feed(buf, static_cast<size_t>(n), *out);
    }
    return d.Status();
}

// One GET; the status, or -1 when the head read failed.
int Get(CHttpClient& c, const std::string& url, const std::string& cred, std::string* body = nullptr) {
    // A failed Open gives -2 and a failed send -3, apart from the -1 of the head read, so a failed
    // status check tells which step broke.
    if (c.Open(HTTP_METHOD_GET, url.c_str(), cred.c_str(), 3000) != 0) return -2;
    if (c.SendRequest(nullptr, nullptr, 0, 3000) != 0) return -3;
    if (c.RecvHead_Ex(5000) != 0) return -1;
    int status = c.GetResponse().iStatusCode;
    if (body != nullptr) {
        body->clear();
        const char* cl = c.GetResponseHeader("Content-Length");
        // Without a Content-Length the wanted size is 0 and the body stays empty, so this helper
        // does not fetch chunked bodies; ReadChunkedBody does that.
        size_t want = cl ? std::stoul(cl) : 0;
        char buf[4096];
        // One read may bring just a part of the body, hence the loop. A time-out or a close ends
        // it early, with what has arrived so far left in body.
        while (body->size() < want) {
            int n = c.RecvContent(buf, sizeof(buf), 3000);
            if (n <= 0) break;
            body->append(buf, static_cast<size_t>(n));
        }
    }
    c.Close();
    return status;
}

class DevSimTest : public ::testing::Test {
protected:
    // MOX_Init must come before the simulator starts, and TearDown undoes the two in reverse
    // order. If the ASSERT fails, GoogleTest skips the test body but still runs TearDown.
    void SetUp() override {
        MOX_Init();
        ASSERT_TRUE(m_sim.Start());
    }
    void TearDown() override {
        m_sim.Stop();
        MOX_Fini();
    }
    std::string Url(const std::string& path) const { return m_sim.BaseUrl() + path; }
    // Addresses the simulator's raw port, which behaves as the last SetRawAction told it to,
    // whatever the path; hence the arbitrary default.
    std::string RawUrl(const std::string& path = "/x") const {
        return "http://127.0.0.1:" + std::to_string(m_sim.RawPort()) + path;
    }
    // A member, so each test starts with an empty request log and no action set by an earlier
    // test.
    devsim::CDevSim m_sim;
};

}  // namespace

TEST(HttpUrl, ParsedIntoHostPortAndUri) {
    MOX_Init();
    // The rows cover the defaults and the traps: no port gives 80, no path gives "/", and a query
    // straight after the host gets a "/" put before it. The colon in "?t=10:00" is not taken for a
    // port, and an IPv6 host keeps its brackets.
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        const char* uri;
        bool ssl;
    } cases[] = {
        {"http://192.0.2.5:8080/ZEDRA/System/status?x=1", "192.0.2.5", 8080, "/ZEDRA/System/status?x=1", false},
        {"http://192.0.2.5", "192.0.2.5", 80, "/", false},
        {"http://192.0.2.5:81", "192.0.2.5", 81, "/", false},
        {"http://192.0.2.5/a?t=10:00", "192.0.2.5", 80, "/a?t=10:00", false},
        {"192.0.2.5/p", "192.0.2.5", 80, "/p", false},
        {"http://192.0.2.5?q=1", "192.0.2.5", 80, "/?q=1", false},
        {"http://[2001:db8::1]:8443/v", "[2001:db8::1]", 8443, "/v", false},
    };
    for (const Case& c : cases) {
        CHttpClient cl;
        cl.Open(HTTP_METHOD_GET, c.url, nullptr, 1);  // the connect itself may fail
        // Only the URL error is ruled out. The 192.0.2.x addresses are reserved for documentation,
        // so a connect error is to be expected, and the parsed parts must be readable even then.
        EXPECT_NE(static_cast<uint32_t>(GF_ERROR_URL_ERROR), GetSDKLastError()) << c.url;
        EXPECT_STREQ(c.host, cl.GetHost()) << c.url;
        EXPECT_EQ(c.port, cl.GetPort()) << c.url;
        EXPECT_STREQ(c.uri, cl.GetRequestUri()) << c.url;
        EXPECT_EQ(c.ssl, cl.UseSSL()) << c.url;
    }
    const std::string longHost = "http://" + std::string(128, 'h') + "/";
    const std::string longUri = "http://h/" + std::string(600, 'u');
    // Refused here are a host and a URI that are too long, ports that are too long, above 65535
    // (99999) or not a number (8a), an empty query after "?", a blank or line break in the URI, an
    // unclosed bracket and an empty host. The elements are all written as std::string because the
    // braced list needs one common type.
    for (const std::string& bad :
         {longHost, longUri, std::string("http://h:1234567890123456/"), std::string("http://h/a?"),
          std::string("http://h/a b"), std::string("http://h/a\r\nX: 1"), std::string("http://h:99999/"),
          std::string("http://h:8a/"), std::string("http://[::1/"), std::string("http:///x")}) {
        CHttpClient cl;
        // Clears the error left by the previous round, which is the same code and would otherwise
        // satisfy the check below.
        SetSDKLastError(0);
        EXPECT_EQ(-1, cl.Open(HTTP_METHOD_GET, bad.c_str(), nullptr, 1)) << bad;
        EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_URL_ERROR), GetSDKLastError()) << bad;
    }
    MOX_Fini();
}

TEST(HttpUrl, CredentialCannotSplitRequest) {
    MOX_Init();
    // The first credential has the line break in its undecoded text. The other three are valid
    // Base64 whose decoded cookie or tag holds a line break or a semicolon, so checking the
    // encoded form alone would let them through.
    for (const std::string& cred : {std::string("YWJj\r\nX-Evil: 1"), Base64Of("::ck\r\nX-Evil: 1"),
                                    Base64Of("::ck;admin=1"), Base64Of("ck:session:t\ng:sessionTag")}) {
        CHttpClient c;
        SetSDKLastError(0);
        EXPECT_EQ(-1, c.Open(HTTP_METHOD_GET, "http://127.0.0.1:1/", cred.c_str(), 1)) << cred;
        // The URL itself is well formed, so the URL error can come only from the credential; an
        // attempt to connect would have ended in a different code.
        EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_URL_ERROR), GetSDKLastError()) << cred;
    }
    MOX_Fini();
}

// One client is opened twice, first with https and then with http. The flag and the default port
// must be worked out anew by each Open: 443 and then 80, with nothing kept from the first URL.
TEST(HttpUrl, SslFlagFollowsEveryUrl) {
    MOX_Init();
    CHttpClient c;
    c.Open(HTTP_METHOD_GET, "https://192.0.2.5/", nullptr, 1);
    EXPECT_TRUE(c.UseSSL());
    EXPECT_EQ(443, c.GetPort());
    c.Open(HTTP_METHOD_GET, "http://192.0.2.5/", nullptr, 1);
    EXPECT_FALSE(c.UseSSL());
    EXPECT_EQ(80, c.GetPort());
    MOX_Fini();
}

TEST_F(DevSimTest, EveryLoginModeIsAccepted) {
    devsim::CDevSim::Session s = m_sim.CreateSession();
    // Each credential has a different shape once decoded, and that shape picks the login mode. The
    // last column is the mode the simulator itself saw, which shows that the client did not fall
    // back to another one that also works.
    struct Case {
        const char* name;
        std::string cred;
        const char* mode;
    } cases[] = {
        {"basic", BasicCred(), "basic"},
        {"digest", DigestCred(), "digest-sha256"},
        {"session", Base64Of("::" + s.strCookie), "session"},
        {"tag", Base64Of(s.strCookie + ":session:" + s.strTag + ":sessionTag"), "tag"},
        {"token", Base64Of(":::4x" + s.strToken), "token"},
    };
    for (const Case& c : cases) {
        m_sim.ClearRequests();
        CHttpClient cl;
        std::string body;
        EXPECT_EQ(200, Get(cl, Url("/ZEDRA/System/deviceInfo"), c.cred, &body)) << c.name;
        EXPECT_NE(std::string::npos, body.find("<DeviceInfo")) << c.name;
        auto reqs = m_sim.Requests();
        ASSERT_FALSE(reqs.empty());
        // The last request is the one to look at: a Digest login first sends a request without an
        // answer and is challenged, so its log holds two entries.
        EXPECT_EQ(c.mode, reqs.back().strLoginMode) << c.name;
    }
}

TEST_F(DevSimTest, WrongPasswordEndsWith401AfterOneResend) {
    CHttpClient c;
    std::string cred = Base64Of(std::string(kUser) + ":wrong:digest");
    EXPECT_EQ(401, Get(c, Url("/ZEDRA/System/deviceInfo"), cred));
    // Two requests are the first one and a single answer to the challenge. A third would mean that
    // the client keeps retrying a password already refused. The count is taken before the Basic
    // attempt below adds to the log.
    EXPECT_EQ(2u, m_sim.Requests().size());
    EXPECT_EQ(401, Get(c, Url("/ZEDRA/System/deviceInfo"), Base64Of("admin:wrong")));
}

TEST_F(DevSimTest, DigestHasNoEmptyHeaderAndAnswersFreshEachRequest) {
    CHttpClient c;
    // The same client is used throughout and Get closes it after each request, so the challenge
    // must outlive Close and the next Open.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(200, Get(c, Url("/ZEDRA/System/deviceInfo"), DigestCred())) << i;
    }
    auto reqs = m_sim.Requests();
    // Challenge once, then one answer per request; the simulator refuses a
    // repeated nonce count, so every later request carried a fresh answer.
    ASSERT_EQ(4u, reqs.size());
    EXPECT_EQ(0u, reqs[0].headers.count("Authorization"));
    for (size_t i = 1; i < reqs.size(); ++i) {
        EXPECT_TRUE(reqs[i].bAuthenticated) << i;
        auto it = reqs[i].headers.find("Authorization");
        ASSERT_NE(reqs[i].headers.end(), it);
        // The index equals the nonce count: request 0 was the unanswered one, request 1 carries
        // nc=00000001 and request 3 nc=00000003. Seven zeros and one digit make the eight digits
        // Digest asks for, which holds for fewer than ten answers.
        EXPECT_NE(std::string::npos, it->second.find("nc=0000000" + std::to_string(i)));
        // In a request the qop value stands without quotes, so the quoted form would not match.
        EXPECT_NE(std::string::npos, it->second.find("qop=auth,"));
    }
}

TEST_F(DevSimTest, DigestResendRepeatsBody) {
    CHttpClient c;
    ASSERT_EQ(0, c.Open(HTTP_METHOD_POST, Url("/ZEDRA/Test/echo").c_str(), DigestCred().c_str(), 3000));
    const std::string body = "<Echo>payload</Echo>";
    ASSERT_EQ(0, c.SendRequest("application/xml", body.data(), static_cast<uint32_t>(body.size()), 3000));
    // The challenge is answered inside this call: the POST is sent a second time, body included,
    // and the head returned is that of the second answer. The echo below would come back different
    // if the resend had left the body out.
    ASSERT_EQ(0, c.RecvHead_Ex(5000));
    EXPECT_EQ(200, c.GetResponse().iStatusCode);
    char buf[256] = {};
    // The count asked for is the exact body size, 20 bytes, though the buffer is larger.
    int n = c.RecvExact(buf, sizeof(buf), 3000, static_cast<uint32_t>(body.size()));
    EXPECT_EQ(static_cast<int>(body.size()), n);
    EXPECT_EQ(body, std::string(buf, body.size()));
    c.Close();
}

TEST_F(DevSimTest, ReusedClientLeaksNoCredential) {
    CHttpClient c;
    EXPECT_EQ(200, Get(c, Url("/ZEDRA/System/deviceInfo"), BasicCred()));
    // A second device on another port, called with the client that has just logged in to the first
    // one and with an empty credential.
    devsim::CDevSim other(devsim::DevSimOptions{});
    ASSERT_TRUE(other.Start());
    EXPECT_EQ(401, Get(c, other.BaseUrl() + "/ZEDRA/System/deviceInfo", ""));
    auto reqs = other.Requests();
    // With no credential there is nothing to answer the 401 with, so exactly one request must
    // arrive.
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ(0u, reqs[0].headers.count("Authorization"));
    EXPECT_EQ(0u, reqs[0].headers.count("Cookie"));
    // A Digest login on one device is not answered to another.
    EXPECT_EQ(200, Get(c, Url("/ZEDRA/System/deviceInfo"), DigestCred()));
    // Empties the log so that entry 0 below is the request sent after the Digest login.
    other.ClearRequests();
    EXPECT_EQ(401, Get(c, other.BaseUrl() + "/ZEDRA/System/deviceInfo", ""));
    EXPECT_EQ(0u, other.Requests()[0].headers.count("Authorization"));
    other.Stop();
}

TEST_F(DevSimTest, ErrorBodyKeptWholeAndMapped) {
    m_sim.SetMisbehaviour(devsim::Misbehaviour::Status403);
    CHttpClient c;
    ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, Url("/ZEDRA/System/deviceInfo").c_str(), BasicCred().c_str(), 3000));
    ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000));
    ASSERT_EQ(0, c.RecvHead_Ex(5000));
    EXPECT_EQ(403, c.GetResponse().iStatusCode);
    // Reads the body from the open connection, so it must come after the head and before Close.
    // The text goes to g_HTTPLastError and the mapped code is returned.
    int code = ReadHttpErrorBody(c);
    std::string text = g_HTTPLastError.Get();
    EXPECT_NE(std::string::npos, text.find("<subStatusCode>noPermission</subStatusCode>"));
    // Finding the closing tag as well shows that the text was not cut off.
    EXPECT_NE(std::string::npos, text.find("</ResponseStatus>"));
    EXPECT_NE(0, code);
    c.Close();
}

TEST_F(DevSimTest, ErrorBodyLongerThanFirstReadIsKeptWhole) {
    // The text is 40149 bytes long, so that no single small read can hold it. The same text is
    // then sent framed in three ways and must come out identical.
    std::string big = "<?xml version=\"1.0\"?>\n<ResponseStatus><statusCode>4</statusCode><statusString>" +
                      std::string(40000, 's') +
                      "</statusString><subStatusCode>badFlash</subStatusCode></ResponseStatus>";
    std::string chunked;
    // Cuts the text into chunks of 1000 bytes, each led by its size in hex: forty chunks marked
    // 3e8 and a last one of 149 bytes marked 95.
    for (size_t i = 0; i < big.size(); i += 1000) {
        std::string piece = big.substr(i, 1000);
        char size[16];
        std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    // A chunk of size 0 and an empty line end the body.
    chunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"length", "HTTP/1.1 500 Err\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big},
        {"chunked", "HTTP/1.1 500 Err\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked},
        {"until close", "HTTP/1.1 500 Err\r\n\r\n" + big},
    };
    for (const Case& k : cases) {
        m_sim.SetRawAction(devsim::RawAction::Reply, k.reply);
        CHttpClient c;
        ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, RawUrl().c_str(), nullptr, 3000)) << k.name;
        ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000)) << k.name;
        ASSERT_EQ(0, c.RecvHead_Ex(5000)) << k.name;
        ReadHttpErrorBody(c);
        EXPECT_EQ(big, g_HTTPLastError.Get()) << k.name;
        c.Close();
    }
    // A broken length clears the text instead of keeping a stale one.
    m_sim.SetRawAction(devsim::RawAction::Reply, "HTTP/1.1 500 Err\r\nContent-Length: -1\r\n\r\nxx");
    CHttpClient c;
    ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, RawUrl().c_str(), nullptr, 3000));
    ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000));
    ASSERT_EQ(0, c.RecvHead_Ex(5000));
    // With no body to be had, the HTTP status itself is returned. The long text of the last round
    // was still stored before this call, so the empty check below proves that it was cleared.
    EXPECT_EQ(500, ReadHttpErrorBody(c));
    EXPECT_TRUE(g_HTTPLastError.IsEmpty());
    c.Close();
}

TEST_F(DevSimTest, NoSecretInDebugLines) {
    devsim::CDevSim::Session s = m_sim.CreateSession();
    // Started after the session is made, so that the captured lines are those of the logins below.
    gftest::CDebugCapture capture;
    for (const std::string& cred : {BasicCred(), DigestCred(), Base64Of("::" + s.strCookie),
                                    Base64Of(s.strCookie + ":session:" + s.strTag + ":sessionTag"),
                                    Base64Of(":::4x" + s.strToken), Base64Of("admin:bad:digest")}) {
        CHttpClient c;
        // The result is left unchecked, as the last credential is meant to be refused; a failed
        // login must keep secrets out of the log too.
        Get(c, Url("/ZEDRA/System/deviceInfo"), cred);
    }
    capture.Stop();
    const std::string strLog = capture.Text();
    EXPECT_NE(std::string::npos, strLog.find("digest algorithm :SHA-256"));  // the hook saw the client's lines
    // The password, the Basic credential and the session's values are searched for as they are. A
    // Digest answer differs each time, so it is looked for by its field name, "response=".
    for (const std::string& secret :
         {std::string(kPassword), BasicCred(), s.strCookie, s.strTag, s.strToken, std::string("response=")}) {
        EXPECT_EQ(std::string::npos, strLog.find(secret)) << secret;
    }
}

TEST_F(DevSimTest, ChunkedBodyDecodes) {
    CHttpClient c;
    ASSERT_EQ(
        0, c.Open(HTTP_METHOD_GET, Url("/ZEDRA/Test/chunked?size=50000&piece=777").c_str(), BasicCred().c_str(), 3000));
    ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000));
    ASSERT_EQ(0, c.RecvHead_Ex(5000));
    ASSERT_NE(nullptr, c.GetResponseHeader("transfer-encoding"));
    std::string out;
    // The reads of up to 4096 bytes do not line up with pieces of 777, so the decoder has to carry
    // its state across calls to Feed.
    EXPECT_EQ(HTTP_CHUNKED_DONE, ReadChunkedBody(c, &out));
    ASSERT_EQ(50000u, out.size());
    // The body repeats the letters a to z. 49999 % 26 is 1, so the last byte must be 'b'; a byte
    // lost or added on the way would shift it.
    EXPECT_EQ('a' + 49999 % 26, out.back());
    c.Close();
}

TEST_F(DevSimTest, HeadBodyReadFillsResponseStatus) {
    CHttpClient c;
    ResponseStatus st;
    // A value that the answer cannot give, so that the 0 expected below proves the field was
    // written and not just left alone.
    st.m_iSubStatusCode = 77;
    ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, Url("/ZEDRA/Test/status?code=400&sub=badXmlFormat").c_str(),
                        DigestCred().c_str(), 3000));
    ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000));
    ASSERT_EQ(HTTP_HEAD_OK, RecvHeadBodyStatus(c, 5000, &st));  // answers the challenge and reads the body again
    EXPECT_EQ(400, c.GetResponse().iStatusCode);
    // This 4 is the statusCode inside the XML body, a different number from the HTTP status 400
    // checked above.
    EXPECT_EQ(4, st.m_iStatusCode);
    EXPECT_EQ("Invalid Operation", st.m_strStatusString);
    EXPECT_EQ(0, st.m_iSubStatusCode);  // a word gives 0
    // Filling the ResponseStatus does not use the body up: its bytes are still held in the client
    // for a later read.
    EXPECT_NE(0u, c.GetLeftoverCount());
    c.Close();
}

TEST_F(DevSimTest, RawHeadsAndBodies) {
    // The leftover is what follows the head's empty line. The first three rows end the head with
    // different mixes of LF and CRLF, all of which must be accepted. Status and leftover are
    // compared only where headResult is 0; 20000 bytes without an end of head, or a close in the
    // middle of it, give -1.
    struct Case {
        const char* name;
        std::string reply;
        int headResult;  // RecvHead_Ex
        int status;
        std::string leftover;
    } cases[] = {
        {"lf-only", "HTTP/1.1 200 OK\nX: 1\n\nBODY", 0, 200, "BODY"},
        {"lf-crlf", "HTTP/1.1 201 Made\n\r\nB", 0, 201, "B"},
        {"crlf", "HTTP/1.1 204 No Content\r\n\r\n", 0, 204, ""},
        {"garbage-no-end", std::string(20000, 'g'), -1, 0, ""},
        {"closed-mid-head", "HTTP/1.1 200 OK\r\nX: ", -1, 0, ""},
    };
    for (const Case& k : cases) {
        m_sim.SetRawAction(devsim::RawAction::Reply, k.reply);
        CHttpClient c;
        ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, RawUrl().c_str(), nullptr, 3000)) << k.name;
        ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000)) << k.name;
        EXPECT_EQ(k.headResult, c.RecvHead_Ex(5000)) << k.name;
        if (k.headResult == 0) {
            EXPECT_EQ(k.status, c.GetResponse().iStatusCode) << k.name;
            EXPECT_EQ(k.leftover.size(), c.GetLeftoverCount()) << k.name;
            char buf[64] = {};
            if (!k.leftover.empty()) {
                // Bytes that came in behind the head are handed out by RecvContent, so the count
                // returned must equal the leftover count.
                EXPECT_EQ(static_cast<int>(k.leftover.size()), c.RecvContent(buf, sizeof(buf), 1000));
                EXPECT_EQ(k.leftover, std::string(buf, k.leftover.size()));
            }
        }
        c.Close();
    }
}

TEST_F(DevSimTest, HeadBodyLengthErrors) {
    // RecvHeadBody_Ex succeeds only with a complete body. Ten bytes announced and two sent before
    // the close is a read error, as is a length that is negative, not decimal or larger than the
    // buffer. A chunked body is decoded on the way: chunks "abc" and "de" give "abcde".
    struct Case {
        const char* name;
        std::string reply;
        int result;
        std::string body;
    } cases[] = {
        {"lower-case length", "HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\nabcd", HTTP_HEAD_OK, "abcd"},
        {"negative", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", HTTP_HEAD_READ_ERROR, ""},
        {"not decimal", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", HTTP_HEAD_READ_ERROR, ""},
        {"longer than buffer", "HTTP/1.1 200 OK\r\nContent-Length: 99999\r\n\r\nab", HTTP_HEAD_READ_ERROR, ""},
        {"short body, peer closes", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab", HTTP_HEAD_READ_ERROR, ""},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         HTTP_HEAD_OK, "abcde"},
    };
    for (const Case& k : cases) {
        m_sim.SetRawAction(devsim::RawAction::Reply, k.reply);
        CHttpClient c;
        ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, RawUrl().c_str(), nullptr, 3000)) << k.name;
        ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000)) << k.name;
        EXPECT_EQ(k.result, c.RecvHeadBody_Ex(3000)) << k.name;
        if (k.result == HTTP_HEAD_OK) {
            // The body waits in the client as leftover, counted after decoding: 5 for the chunked
            // row, without the chunk sizes.
            EXPECT_EQ(k.body.size(), c.GetLeftoverCount()) << k.name;
            char buf[64] = {};
            EXPECT_EQ(static_cast<int>(k.body.size()), c.RecvContent(buf, sizeof(buf), 100)) << k.name;
            EXPECT_EQ(k.body, std::string(buf, k.body.size())) << k.name;
        }
        c.Close();
    }
}

TEST_F(DevSimTest, LengthsThatDisagreeRefuseTheAnswer) {
    // Lengths are compared as numbers and header names without regard to case, so "4" and " 4 "
    // agree while "4" and "4x" do not. Every repeat counts, as the row with 4, 4 and 40 shows.
    struct Case {
        const char* name;
        std::string lengths;
        bool refused;
    } cases[] = {
        {"two that differ", "Content-Length: 4\r\nContent-Length: 9\r\n", true},
        {"differ in another letter case", "Content-Length: 4\r\ncontent-length: 5\r\n", true},
        {"a number and no number", "Content-Length: 4\r\nContent-Length: 4x\r\n", true},
        {"the second of three differs", "Content-Length: 4\r\nContent-Length: 4\r\nContent-Length: 40\r\n", true},
        {"the same twice", "Content-Length: 4\r\nCONTENT-LENGTH:  4 \r\n", false},
    };
    for (const Case& k : cases) {
        // Both ways of reading a head go through the same rows, so neither can accept what the
        // other refuses.
        for (bool bWithBody : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (bWithBody ? ", head with body" : ", head"));
            // The lengths text already ends in a line break, so the one added here makes the empty
            // line that closes the head.
            m_sim.SetRawAction(devsim::RawAction::Reply, "HTTP/1.1 200 OK\r\n" + k.lengths + "\r\nabcd");
            CHttpClient c;
            ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, RawUrl().c_str(), nullptr, 3000));
            ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000));
            // Set to 0 so that the accepted row can prove that no error was raised.
            SetSDKLastError(0);
            const int32_t result = bWithBody ? c.RecvHeadBody_Ex(3000) : c.RecvHead_Ex(3000);
            if (k.refused) {
                EXPECT_EQ(HTTP_HEAD_READ_ERROR, result);
                EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NETWORK_RECV_ERROR), GetSDKLastError());
                // Nothing of the answer is left to frame a body by.
                EXPECT_EQ(0, c.GetResponse().iStatusCode);
                EXPECT_EQ(nullptr, c.GetResponseHeader("Content-Length"));
                EXPECT_EQ(0u, c.GetLeftoverCount());
            } else {
                EXPECT_EQ(HTTP_HEAD_OK, result);
                EXPECT_EQ(0u, GetSDKLastError());
                EXPECT_EQ(200, c.GetResponse().iStatusCode);
                char buf[16] = {};
                EXPECT_EQ(4, c.RecvContent(buf, 4, 1000));
                EXPECT_EQ("abcd", std::string(buf, 4));
            }
            c.Close();
        }
    }
}

TEST_F(DevSimTest, StallTimesOutAndQuitFlagStops) {
    m_sim.SetRawAction(devsim::RawAction::Stall);
    CHttpClient c;
    ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, RawUrl().c_str(), nullptr, 3000));
    ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000));
    EXPECT_EQ(-1, c.RecvHead_Ex(50));  // no empty poll allowed
    EXPECT_EQ(-1, c.RecvHead_Ex(300, nullptr, 20));
    // Atomic because the thread below writes it while this thread may be reading it inside
    // RecvHead_Ex.
    std::atomic<bool> quit{false};
    // The flag may be set before or during the call below; either order must end it with -1.
    std::thread stopper([&] { quit = true; });
    EXPECT_EQ(-1, c.RecvHead_Ex(600000, &quit, 20));  // ends because of the flag, not the time-out
    // Joined before quit goes out of scope, since the thread holds a reference to it; destroying a
    // std::thread that is still joinable would end the program.
    stopper.join();
    c.Close();

    m_sim.SetRawAction(devsim::RawAction::Drop);
    ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, RawUrl().c_str(), nullptr, 3000));
    // The result is not checked, as a dropped connection may show itself at the send or not until
    // the read. The head read has to fail in both cases.
    c.SendRequest(nullptr, nullptr, 0, 3000);
    EXPECT_EQ(-1, c.RecvHead_Ex(3000));
    c.Close();
}

TEST_F(DevSimTest, ConnectErrors) {
    CHttpClient c;
    // Nothing is expected to listen on this port, so the connect is refused and gives the connect
    // error, not a time-out of the read.
    uint16_t closed = testpeers::FreeLoopbackPort();
    EXPECT_EQ(-1, c.Open(HTTP_METHOD_GET, ("http://127.0.0.1:" + std::to_string(closed) + "/").c_str(), nullptr, 2000));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NETWORK_CONNECT_ERROR), GetSDKLastError());
    // The .invalid domain is reserved and never resolves, so the failure falls in the name lookup,
    // which has an error code of its own.
    EXPECT_EQ(-1, c.Open(HTTP_METHOD_GET, "http://no-such-host.invalid/", nullptr, 2000));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NETWORK_RESOLVE_ERROR), GetSDKLastError());
    // Depends on the failed Open above: the client has no connection, and sending on it must give
    // an error rather than pass unnoticed.
    EXPECT_EQ(-1, c.SendRequest(nullptr, nullptr, 0, 100));
    EXPECT_EQ(static_cast<uint32_t>(GF_ERROR_NETWORK_SEND_ERROR), GetSDKLastError());
}

TEST(HttpIpv6, BracketedLiteralConnects) {
    MOX_Init();
    devsim::DevSimOptions o;
    o.strBindHost = "::1";
    devsim::CDevSim sim(o);
    if (!sim.Start()) {
        // Called ahead of the macro so that MOX_Init is paired on this way out too.
        MOX_Fini();
        TESTPEER_UNAVAILABLE("no IPv6 loopback");
    }
    CHttpClient c;
    EXPECT_EQ(200, Get(c, sim.BaseUrl() + "/ZEDRA/System/deviceInfo", DigestCred()));
    EXPECT_EQ(MOX_AF_INET6, c.GetFamily());
    auto reqs = sim.Requests();
    ASSERT_FALSE(reqs.empty());
    // Either spelling of the header name is accepted, since the test is about its value.
    auto host = reqs.back().headers.find("HOST");
    if (host == reqs.back().headers.end()) host = reqs.back().headers.find("Host");
    ASSERT_NE(reqs.back().headers.end(), host);
    // The brackets must be kept in the header; without them the address's own colons could not be
    // told from a port separator.
    EXPECT_EQ("[::1]", host->second);
    sim.Stop();
    MOX_Fini();
}

TEST(HttpRealPeers, LighttpdEveryAuthMode) {
    MOX_Init();
    testpeers::CLighttpd server;
    std::string why;
    if (!server.Start(kUser, kPassword, &why)) {
        MOX_Fini();
        TESTPEER_UNAVAILABLE(why);
    }
    // The rows run against a real server, so the Digest answers are checked by an implementation
    // other than the project's simulator. A refused login still names an algorithm, because the
    // challenge was answered before the second 401.
    struct Case {
        const char* path;
        std::string cred;
        int status;
        const char* algorithm;  // the one answered; null when no Digest
    } cases[] = {
        {"/open/status.xml", "", 200, nullptr},
        {"/basic/status.xml", BasicCred(), 200, nullptr},
        {"/basic/status.xml", Base64Of("admin:nope"), 401, nullptr},
        {"/digestmd5/status.xml", DigestCred(), 200, "MD5"},
        {"/digestsha/status.xml", DigestCred(), 200, "SHA-256"},
        // Both offered: the stronger one is answered.
        {"/digestboth/status.xml", DigestCred(), 200, "SHA-256"},
        {"/digestsha/status.xml", Base64Of("admin:nope:digest"), 401, "SHA-256"},
    };
    for (const Case& k : cases) {
        CHttpClient c;
        std::string body;
        EXPECT_EQ(k.status, Get(c, server.Url(k.path), k.cred, &body)) << k.path << "\n" << server.Log();
        // The text is looked for only on success, as the body of a 401 is not the status file.
        if (k.status == 200) {
            EXPECT_NE(std::string::npos, body.find("<ResponseStatus")) << k.path;
        }
        if (k.algorithm != nullptr) {
            // Read after Get has closed the client, so the algorithm must outlive Close.
            EXPECT_EQ(k.algorithm, c.GetDigestAlgorithm()) << k.path;
        }
    }
    MOX_Fini();
}

TEST(HttpRealPeers, ApacheDigestAndChunked) {
    MOX_Init();
    testpeers::CApache server;
    std::string why;
    if (!server.Start(kUser, kPassword, &why)) {
        MOX_Fini();
        TESTPEER_UNAVAILABLE(why);
    }
    {
        CHttpClient c;
        std::string body;
        EXPECT_EQ(200, Get(c, server.Url("/digest/status.xml"), DigestCred(), &body)) << server.Log();
        EXPECT_NE(std::string::npos, body.find("<ResponseStatus"));
        // The same client with another query: a Digest answer covers the URI, so it has to be
        // computed again for this one and cannot be copied from the request before.
        EXPECT_EQ(200, Get(c, server.Url("/digest/status.xml?again=1"), DigestCred())) << server.Log();
        // A wrong password on the client that has just logged in must be refused, which would not
        // happen if the earlier login were still used.
        EXPECT_EQ(401, Get(c, server.Url("/digest/status.xml"), Base64Of("admin:nope:digest")));
    }
    CHttpClient c;
    ASSERT_EQ(0, c.Open(HTTP_METHOD_GET, server.Url("/cgi/chunked").c_str(), nullptr, 3000));
    ASSERT_EQ(0, c.SendRequest(nullptr, nullptr, 0, 3000));
    ASSERT_EQ(0, c.RecvHead_Ex(5000));
    ASSERT_EQ(200, c.GetResponse().iStatusCode) << server.Log();
    const char* te = c.GetResponseHeader("Transfer-Encoding");
    // Makes sure that the answer really is chunked before it is given to the decoder.
    ASSERT_NE(nullptr, te);
    std::string out;
    EXPECT_EQ(HTTP_CHUNKED_DONE, ReadChunkedBody(c, &out));
    // 200 lines of 31 bytes make 6200, more than one 4096-byte read can hold. The multiplication
    // works because a three-digit number keeps the lines equally long.
    EXPECT_EQ(200u * std::string("line 000 of the chunked answer\n").size(), out.size());
    // Found at position 0, so no chunk size is left in front of the text.
    EXPECT_EQ(0u, out.find("line 000 of the chunked answer\n"));
    c.Close();
    MOX_Fini();
}
