/*
 * Runs the HTTP request API end to end against local peers: real web servers, a peer that plays
 * canned answers and a listener that stays silent. A request gives one text, three status digits
 * followed by the body. A synchronous call returns it in a buffer the caller frees; an
 * asynchronous one hands it to a callback on a worker. The callback files each text by session id
 * in one log shared by the whole process, and tests wait on that log before they read it. A
 * session keeps its slot after its result until it is stopped, so each test ends by checking that
 * no slot is in use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/EngineManagers.h"
#include "core/device/CHttpRequestSession.h"
#include "core/engine/CSessionReaper.h"
#include "core/tls/COpenSslBinding.h"
#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "tests/common/Timing.h"
#include "tests/common/Wait.h"
#include "tests/common/testpeers_tls.h"

using namespace gafren;

namespace {

// The wait for the reaper has no condition variable to sleep on, so it looks at the count again at
// this interval.
enum : uint32_t { REAP_STEP_MS = 10 };

// Results delivered to the HTTP request callback, by session id.
class CCallbackLog {
public:
    // The registered callback is a plain function with no context pointer, so it reaches the log
    // through this one instance.
    static CCallbackLog& Get() {
        static CCallbackLog s_log;
        return s_log;
    }
    static void CallBack(int32_t iSessionId, char* pResult, int32_t iLength, int32_t) {
        CCallbackLog& log = Get();
        // The stop is made before the log's lock is taken, so no API call runs under that lock.
        // Its result is stored before the notification, so a test that has seen the delivery can
        // read it. The text is still read below, so the buffer has to outlive the stop.
        if (log.m_bStopInCallback.load()) {
            log.m_iStopResult.store(GF_StopHttpRequest(iSessionId));
        }
        std::lock_guard<std::mutex> lock(log.m_lock);
        // The text is taken by its length, and a negative length counts as zero. An empty text is
        // still stored as one result, which is how a failure notice can be told from no delivery
        // at all.
        log.m_results[iSessionId].push_back(std::string(pResult, static_cast<size_t>(iLength < 0 ? 0 : iLength)));
        log.m_cv.notify_all();
    }
    // This clears the results only. The two stop members keep their values, so a test that sets
    // the flag must reset it itself.
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_results.clear();
    }
    // Waits until every id has one result, or the deadline.
    bool WaitFor(const std::vector<int32_t>& vecIds, uint32_t uTimeoutMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        return gftest::WaitUntil(
            m_cv, lock,
            [&] {
                // The lookup adds an empty list for an id that has no result yet, which changes
                // the map, so it must run under the lock. An empty list still counts as not
                // delivered.
                for (int32_t iId : vecIds) {
                    if (m_results[iId].empty()) {
                        return false;
                    }
                }
                return true;
            },
            uTimeoutMs);
    }
    // Returns a copy, so the caller can compare it while workers go on adding results.
    std::vector<std::string> Results(int32_t iId) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_results[iId];
    }

    // Both are atomic because the test thread and the worker that runs the callback use them
    // without the lock.
    std::atomic<bool> m_bStopInCallback{false};
    // A stop returns 0 or -1 in these tests, so -7 shows that the callback never made one.
    std::atomic<int32_t> m_iStopResult{-7};

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    // Each id has a list and not a single text, so a second delivery shows up as an extra entry.
    std::map<int32_t, std::vector<std::string>> m_results;
};

struct SynResult {
    int32_t m_iResult = -1;
    uint32_t m_uError = 0;
    std::string m_strData;
};

// Sends one synchronous request without a credential and gathers all it leaves behind. The error
// is cleared first and read right after the call, so a value from an earlier call cannot be taken
// for this one's.
SynResult Syn(int32_t iMethod, const std::string& strUrl, const char* szBody, int32_t iTimeoutMs = 5000) {
    SetSDKLastError(0);
    char* pResult = nullptr;
    SynResult r;
    r.m_iResult = GF_SendHttpSynRequest(iMethod, strUrl.c_str(), nullptr, szBody, iTimeoutMs, &pResult);
    r.m_uError = GetSDKLastError();
    if (pResult != nullptr) {
        r.m_strData = pResult;
        std::free(pResult);  // the result buffer comes from malloc, as GF_Data_Free expects
    }
    EXPECT_EQ(r.m_iResult == 0, pResult != nullptr) << "a buffer exactly when the request succeeded";
    return r;
}

class HttpSessionTest : public ::testing::Test {
protected:
    // The callback is registered once for the suite and not per test, since it leads to the same
    // log each time.
    static void SetUpTestSuite() {
        MOX_Init();
        GF_SetHttpRequestCallBack(&CCallbackLog::CallBack);
    }
    void SetUp() override {
        // Session ids are used again by later tests, so results left in the log could satisfy a
        // wait too early.
        CCallbackLog::Get().Clear();
        std::string strReason;
        if (!m_ca.Make(&strReason)) {
            TESTPEER_UNAVAILABLE(strReason);
        }
        m_nginx.AddFile("hello.txt", "hello");
        // The two files lie on either side of the content limit: one is exactly as long as
        // allowed, the other one byte longer.
        m_nginx.AddFile("limit.bin", std::string(HTTP_REQUEST_CONTENT_MAX, 'L'));
        m_nginx.AddFile("over.bin", std::string(HTTP_REQUEST_CONTENT_MAX + 1, 'O'));
        if (!m_nginx.Start(m_ca.Cert(testpeers::CTestCa::GOOD), m_ca.Key(testpeers::CTestCa::GOOD), &strReason)) {
            TESTPEER_UNAVAILABLE(strReason);
        }
    }
    void TearDown() override { EXPECT_EQ(g_HttpRequestMgr.UsedCount(), 0u) << "every session is stopped"; }

    testpeers::CTestCa m_ca;
    testpeers::CNginxTls m_nginx;
};

// Digits and body are joined with nothing between them. The result 0 means that an answer arrived,
// whatever its status, so the 403 is a success here too. For HEAD the client must not wait for the
// 5 bytes the length announces, or the request would run into its time-out.
TEST_F(HttpSessionTest, SynchronousAnswersAreDigitsAndBody) {
    struct Case {
        int32_t m_iMethod;
        const char* m_szPath;
        const char* m_szBody;
        std::string m_strExpected;
    };
    const Case kCases[] = {
        {1, "/hello.txt", nullptr, "200hello"},
        {2, "/echo", "<Request/>", "200ok"},
        {1, "/chunked.shtml", nullptr, "200chunk-one-two"},  // chunked answer, decoded
        {1, "/ZEDRA/forbidden", nullptr, std::string("403") + testpeers::CNginxTls::ForbiddenBody()},
        {3, "/hello.txt", nullptr, "200"},  // HEAD: a length but no body
    };
    for (const Case& c : kCases) {
        const SynResult r = Syn(c.m_iMethod, m_nginx.PlainUrl(c.m_szPath), c.m_szBody);
        EXPECT_EQ(r.m_iResult, 0) << c.m_szPath << " error " << r.m_uError;
        EXPECT_EQ(r.m_strData, c.m_strExpected) << c.m_szPath;
    }
}

// For this missing page the text after the digits is the response head, not the body alone. The
// search with position 0 matches only at the start, so it works as a prefix test.
TEST_F(HttpSessionTest, NotFoundCarriesTheHeadText) {
    const SynResult r = Syn(1, m_nginx.PlainUrl("/ZEDRA/missing"), nullptr);
    ASSERT_EQ(r.m_iResult, 0);
    EXPECT_EQ(r.m_strData.rfind("404HTTP/1.1 404", 0), 0u) << r.m_strData;
}

TEST_F(HttpSessionTest, BodyAndAnswerLimits) {
    const SynResult atLimit = Syn(1, m_nginx.PlainUrl("/limit.bin"), nullptr);
    ASSERT_EQ(atLimit.m_iResult, 0) << atLimit.m_uError;
    // The limit applies to the body; the three status digits come on top of it.
    EXPECT_EQ(atLimit.m_strData.size(), 3u + HTTP_REQUEST_CONTENT_MAX);

    // One byte over the limit fails the whole request as a receive error. The answer is not cut to
    // fit.
    const SynResult over = Syn(1, m_nginx.PlainUrl("/over.bin"), nullptr);
    EXPECT_EQ(over.m_iResult, -1);
    EXPECT_EQ(over.m_uError, static_cast<uint32_t>(GF_ERROR_NETWORK_RECV_ERROR));

    const std::string strMaxBody(HTTP_REQUEST_BODY_MAX, 'b');
    EXPECT_EQ(Syn(2, m_nginx.PlainUrl("/echo"), strMaxBody.c_str()).m_strData, "200ok");
    // A request body has its own limit, and going over it by one byte gives a different error from
    // an answer that is too long.
    const std::string strTooLong(HTTP_REQUEST_BODY_MAX + 1, 'b');
    const SynResult refused = Syn(2, m_nginx.PlainUrl("/echo"), strTooLong.c_str());
    EXPECT_EQ(refused.m_iResult, -1);
    EXPECT_EQ(refused.m_uError, static_cast<uint32_t>(GF_ERROR_ALLOC_ERROR));
}

TEST_F(HttpSessionTest, SynchronousArgumentErrors) {
    char* pResult = nullptr;
    SetSDKLastError(0);
    EXPECT_EQ(GF_SendHttpSynRequest(1, nullptr, nullptr, nullptr, 1000, &pResult), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
    EXPECT_EQ(GF_SendHttpSynRequest(1, "", nullptr, nullptr, 1000, &pResult), -1);
    EXPECT_EQ(GF_SendHttpSynRequest(1, m_nginx.PlainUrl("/hello.txt").c_str(), nullptr, nullptr, 1000, nullptr), -1);
    // The peer's base address stands in front of the filler, so the whole URL is longer than the
    // limit.
    const std::string strLongUrl = m_nginx.PlainUrl("/") + std::string(HTTP_REQUEST_URL_MAX, 'u');
    // Cleared again, because the calls above may have left the same error and would hide a missing
    // one.
    SetSDKLastError(0);
    EXPECT_EQ(GF_SendHttpSynRequest(1, strLongUrl.c_str(), nullptr, nullptr, 1000, &pResult), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
    // None of the refused calls touched the pointer, so there is nothing to free.
    EXPECT_EQ(pResult, nullptr);
}

TEST_F(HttpSessionTest, TlsAnswersThroughTheBinding) {
    if (!GAFREN_TEST_HAVE_OPENSSL) {
        GTEST_SKIP() << "no OpenSSL libraries are built for this platform";
    }
    testpeers::CTempDir libDir;
    // The directory that holds the test CA is the one passed to the load below, so the CA has to
    // be installed first.
    ASSERT_TRUE(m_ca.InstallInto(libDir.Path()));
    ASSERT_TRUE(COpenSslBinding::LoadOpenSslLibs(OPENSSL_LIBSSL_NAME, OPENSSL_LIBCRYPTO_NAME, libDir.Path().c_str()));
    const SynResult r = Syn(1, m_nginx.TlsUrl("localhost", "/hello.txt"), nullptr);
    // The libraries are process-wide. They are released before the checks, so later tests do not
    // start with the binding loaded.
    COpenSslBinding::FreeOpenSslLibs();
    EXPECT_EQ(r.m_iResult, 0) << r.m_uError;
    EXPECT_EQ(r.m_strData, "200hello");
}

TEST_F(HttpSessionTest, AsynchronousResultsReachTheCallback) {
    std::vector<int32_t> vecIds;
    // Stops come only after all results are in, so these 32 sessions fill the table at the same
    // time.
    for (int i = 0; i < 32; ++i) {
        const int32_t iId = GF_SubmitHttpRequest(1, m_nginx.PlainUrl("/hello.txt").c_str(), nullptr, nullptr, 5000);
        ASSERT_GE(iId, 0) << i;
        vecIds.push_back(iId);
    }
    ASSERT_TRUE(CCallbackLog::Get().WaitFor(vecIds, 30000));
    for (int32_t iId : vecIds) {
        // Comparing the whole list also proves that each id got its result exactly once.
        EXPECT_EQ(CCallbackLog::Get().Results(iId), std::vector<std::string>{"200hello"}) << iId;
        EXPECT_EQ(GF_StopHttpRequest(iId), 0);
        EXPECT_EQ(GF_StopHttpRequest(iId), -1) << "a second stop finds nothing";
    }
    // Ids run from 0 to 31, so these two lie just outside the table at either end.
    EXPECT_EQ(GF_StopHttpRequest(-1), -1);
    EXPECT_EQ(GF_StopHttpRequest(32), -1);
}

// A stop normally waits for the worker, but here the worker itself is the caller and would wait
// for its own end. The stop must free the slot and return, and leave the thread to be joined by
// the reaper.
TEST_F(HttpSessionTest, StopFromTheCallbackDoesNotWaitForItself) {
    CCallbackLog& log = CCallbackLog::Get();
    // The count covers the whole process and earlier tests may have raised it, so only its growth
    // is checked.
    const uint64_t uJoinedBefore = CSessionReaper::Get().JoinedCount();
    // Set before the submit, because the worker may reach the callback at once.
    log.m_bStopInCallback.store(true);
    const int32_t iId = GF_SubmitHttpRequest(1, m_nginx.PlainUrl("/hello.txt").c_str(), nullptr, nullptr, 5000);
    ASSERT_GE(iId, 0);
    // The outcome is kept and the flag reset before the assertion, so a failed wait cannot leave
    // later callbacks stopping their own sessions.
    const bool bDelivered = log.WaitFor({iId}, 10000);
    log.m_bStopInCallback.store(false);
    ASSERT_TRUE(bDelivered);
    EXPECT_EQ(log.Results(iId), std::vector<std::string>{"200hello"});
    EXPECT_EQ(log.m_iStopResult.load(), 0);
    EXPECT_EQ(GF_StopHttpRequest(iId), -1) << "the slot was freed by the stop in the callback";
    // The worker ends on its own and is joined by the reaper, with no further call.
    EXPECT_TRUE(gftest::WaitUntil([&] { return CSessionReaper::Get().JoinedCount() > uJoinedBefore; },
                                  gftest::WAIT_DEFAULT_MS, REAP_STEP_MS));
}

// The submit succeeds, because the connection is tried on the worker. The failure then arrives as
// one empty text, and the session still holds its slot until it is stopped. A null URL is refused
// by the submit itself, so it gets no id.
TEST_F(HttpSessionTest, AsynchronousFailureGetsTheEmptyNotice) {
    const int32_t iId = GF_SubmitHttpRequest(1, "http://127.0.0.1:1/", nullptr, nullptr, 1000);
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(CCallbackLog::Get().WaitFor({iId}, 10000));
    EXPECT_EQ(CCallbackLog::Get().Results(iId), std::vector<std::string>{""});
    EXPECT_EQ(GF_StopHttpRequest(iId), 0);
    EXPECT_EQ(GF_SubmitHttpRequest(1, nullptr, nullptr, nullptr, 1000), -1);
}

TEST_F(HttpSessionTest, StopsInterruptWaitingRequestsAndTheTableHoldsThirtyTwo) {
    testpeers::CSilentListener silent;
    std::string strReason;
    ASSERT_TRUE(silent.Start(&strReason)) << strReason;
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/ZEDRA/wait";
    std::vector<int32_t> vecIds;
    for (int i = 0; i < 32; ++i) {
        const int32_t iId = GF_SubmitHttpRequest(1, strUrl.c_str(), nullptr, nullptr, 60000);
        ASSERT_GE(iId, 0);
        vecIds.push_back(iId);
    }
    // This marker is no error the request would store, so finding it unchanged proves that the
    // full table wrote nothing.
    SetSDKLastError(4242);
    EXPECT_EQ(GF_SubmitHttpRequest(1, strUrl.c_str(), nullptr, nullptr, 60000), -1);
    EXPECT_EQ(GetSDKLastError(), 4242u) << "a full table stores no error";
    // Started after the submits, so only the stops are timed.
    const gftest::CStopwatch watch;
    for (int32_t iId : vecIds) {
        EXPECT_EQ(GF_StopHttpRequest(iId), 0);
    }
    // Each worker waits 60 s for a head that never comes; the stops end them.
    EXPECT_LT(watch.ElapsedMs(), 20000u);
    // There is no wait before this read: when a stop returns, the worker has already delivered its
    // failure notice.
    for (int32_t iId : vecIds) {
        EXPECT_EQ(CCallbackLog::Get().Results(iId), std::vector<std::string>{""}) << iId;
    }
}

// The listener accepts the connection but sends nothing, so the failure is a receive error and not
// a connect error. The 10 s limit is far above the 500 ms time-out, so a slow machine does not
// fail the test.
TEST_F(HttpSessionTest, SilentDeviceEndsASynchronousRequestAtTheTimeOut) {
    testpeers::CSilentListener silent;
    std::string strReason;
    ASSERT_TRUE(silent.Start(&strReason)) << strReason;
    const gftest::CStopwatch watch;
    const SynResult r = Syn(1, "http://127.0.0.1:" + std::to_string(silent.Port()) + "/", nullptr, 500);
    EXPECT_EQ(r.m_iResult, -1);
    EXPECT_EQ(r.m_uError, static_cast<uint32_t>(GF_ERROR_NETWORK_RECV_ERROR));
    EXPECT_LT(watch.ElapsedMs(), 10000u);
}

}  // namespace

namespace {

// A Digest credential: the page sees only the answer to the repeated request.
TEST(HttpSessionDigest, ChallengeIsAnsweredInsideTheRequest) {
    MOX_Init();
    testpeers::CLighttpd lighttpd;
    std::string strReason;
    if (!lighttpd.Start("admin", "Secr3t", &strReason)) {
        TESTPEER_UNAVAILABLE(strReason);
    }
    const char* const kGood = "YWEcpW27M6HinxW0NfUmU0CvyQ==";  // admin:Secr3t:digest
    const char* const kWrong = "YWRtaW46d3Jvbmc6ZGlnZXN0";     // admin:wrong:digest
    // The two pages ask for Digest with different hashes, so both ways of answering are used.
    for (const char* szPath : {"/digestmd5/status.xml", "/digestsha/status.xml"}) {
        char* pResult = nullptr;
        ASSERT_EQ(GF_SendHttpSynRequest(1, lighttpd.Url(szPath).c_str(), kGood, nullptr, 5000, &pResult), 0)
            << szPath << "\n"
            << lighttpd.Log();
        ASSERT_NE(pResult, nullptr);
        // Only the digits are compared, because the body is the server's own status page.
        EXPECT_EQ(std::string(pResult, 3), "200") << szPath;
        std::free(pResult);  // the result buffer comes from malloc, as GF_Data_Free expects
        // Reset so that the check after the next call proves a new buffer and not the one just
        // freed.
        pResult = nullptr;
        // A wrong password does not fail the call. The repeated request is refused again, and the
        // client must hand over that 401 instead of trying further.
        ASSERT_EQ(GF_SendHttpSynRequest(1, lighttpd.Url(szPath).c_str(), kWrong, nullptr, 5000, &pResult), 0);
        ASSERT_NE(pResult, nullptr);
        EXPECT_EQ(std::string(pResult, 3), "401") << szPath;
        std::free(pResult);
    }
    EXPECT_EQ(g_HttpRequestMgr.UsedCount(), 0u);
}

}  // namespace

namespace {

struct CannedCase {
    const char* m_szName;
    std::string m_strAnswer;
    int32_t m_iResult;
    std::string m_strData;  // for a success
};

// Answers that real servers do not send: the request fails cleanly (no
// buffer, error 18) or, for a body ended by the close, keeps what fits.
TEST(HttpSessionAnswers, BrokenLengthsAndFramingAreRefused) {
    MOX_Init();
    const std::string strOk = "HTTP/1.1 200 OK\r\n";
    // A declared length must be a plain number and all its bytes must arrive: closedEarly
    // announces 10 and sends 5. The good chunked case joins hello and -ok and drops the extension.
    // A body that ends with the connection has no length to check, so one 100 bytes over the limit
    // is cut to the limit and still succeeds, unlike a declared length above it.
    const CannedCase kCases[] = {
        {"negativeLength", strOk + "Content-Length: -5\r\n\r\nhello", -1, ""},
        {"letterInLength", strOk + "Content-Length: 5x\r\n\r\nhello", -1, ""},
        {"hugeLength", strOk + "Content-Length: 99999999999999\r\n\r\nhello", -1, ""},
        {"closedEarly", strOk + "Content-Length: 10\r\n\r\nhello", -1, ""},
        {"noStatusLine", "HTTP/1.1 2x0 OK\r\nContent-Length: 5\r\n\r\nhello", -1, ""},
        {"notHttpAtAll", "hello there\r\n\r\n", -1, ""},
        {"badChunkSize", strOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", -1, ""},
        {"chunkedCutOff", strOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", -1, ""},
        {"chunked", strOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=1\r\n-ok\r\n0\r\n\r\n", 0,
         "200hello-ok"},
        {"untilClose", std::string("HTTP/1.0 200 OK\r\n\r\n") + "plain body", 0, "200plain body"},
        {"untilCloseCut", std::string("HTTP/1.0 200 OK\r\n\r\n") + std::string(HTTP_REQUEST_CONTENT_MAX + 100, 'c'), 0,
         "200" + std::string(HTTP_REQUEST_CONTENT_MAX, 'c')},
    };
    for (const CannedCase& c : kCases) {
        testpeers::CCannedPeer peer;
        std::string strReason;
        ASSERT_TRUE(peer.Start(c.m_strAnswer, &strReason)) << strReason;
        // Each case gets its own peer, and the short time-out keeps a client that waits for
        // missing bytes from holding up the run.
        const SynResult r = Syn(1, peer.Url("/ZEDRA/x"), nullptr, 2000);
        EXPECT_EQ(r.m_iResult, c.m_iResult) << c.m_szName;
        if (c.m_iResult == 0) {
            // Compared as a plain condition, so a mismatch prints the size and not a body as long
            // as the content limit.
            EXPECT_TRUE(r.m_strData == c.m_strData) << c.m_szName << ": " << r.m_strData.size() << " bytes";
        } else {
            EXPECT_EQ(r.m_uError, static_cast<uint32_t>(GF_ERROR_NETWORK_RECV_ERROR)) << c.m_szName;
        }
    }
    EXPECT_EQ(g_HttpRequestMgr.UsedCount(), 0u);
}

}  // namespace

namespace {

using Step = testpeers::CCannedPeer::Step;

// The zero length ends this answer at its head, so the client can repeat the request without
// waiting for a body.
const char kDigestChallenge[] = "HTTP/1.1 401 Unauthorized\r\n"
                                "WWW-Authenticate: Digest realm=\"dev\", nonce=\"abc123\", qop=\"auth\"\r\n"
                                "Content-Length: 0\r\n\r\n";
const char kDigestCredential[] = "YWEcpW27M6HinxW0NfUmU0CvyQ==";  // admin:Secr3t:digest

class HttpSessionScriptTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MOX_Init();
        GF_SetHttpRequestCallBack(&CCallbackLog::CallBack);
    }
    void SetUp() override { CCallbackLog::Get().Clear(); }
    void TearDown() override { EXPECT_EQ(g_HttpRequestMgr.UsedCount(), 0u) << "every session is stopped"; }

    // One asynchronous request; the one result its callback got, or "<none>".
    static std::string Async(const std::string& strUrl, const char* szCredential, int32_t iTimeoutMs,
                             uint32_t uWaitMs) {
        // A refused submit returns no id, so there is nothing to wait for or to stop.
        const int32_t iId = GF_SubmitHttpRequest(1, strUrl.c_str(), szCredential, nullptr, iTimeoutMs);
        EXPECT_GE(iId, 0);
        if (iId < 0) {
            return "<none>";
        }
        // The wait comes before the stop, since a stop could interrupt the request and turn its
        // answer into a failure notice. The stop is made even when the wait ran out, so the slot
        // is given back.
        const bool bDone = CCallbackLog::Get().WaitFor({iId}, uWaitMs);
        EXPECT_EQ(GF_StopHttpRequest(iId), 0);
        const std::vector<std::string> results = CCallbackLog::Get().Results(iId);
        // The next request may get the same id, and an old result would end its wait at once.
        CCallbackLog::Get().Clear();
        return bDone && results.size() == 1 ? results[0] : "<none>";
    }
};

}  // namespace

// The repeated request's answer is the answer: without a status line it is
// a failure, never the first 401 again.
TEST_F(HttpSessionScriptTest, DigestResendWithoutStatusLineFails) {
    testpeers::CCannedPeer peer;
    std::string strReason;
    ASSERT_TRUE(peer.StartScripts({{Step{0, kDigestChallenge}}, {Step{0, "JUNK\r\n\r\n"}}}, &strReason)) << strReason;
    char* pResult = nullptr;
    SetSDKLastError(0);
    EXPECT_EQ(GF_SendHttpSynRequest(1, peer.Url("/ZEDRA/x").c_str(), kDigestCredential, nullptr, 2000, &pResult), -1);
    EXPECT_EQ(pResult, nullptr);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_NETWORK_RECV_ERROR));
    // The repeated request came over a second connection. A count of one would mean that the
    // failure arose before the challenge was answered.
    EXPECT_EQ(peer.Connections(), 2u) << "the challenge was answered";
    EXPECT_EQ(Async(peer.Url("/ZEDRA/x"), kDigestCredential, 2000, 10000), "") << "the failure notice";
    // With a status line the resend's answer is what the page gets.
    testpeers::CCannedPeer good;
    ASSERT_TRUE(good.StartScripts(
        {{Step{0, kDigestChallenge}}, {Step{0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}}, &strReason));
    // Syn passes no credential, so the 401 itself is the answer, with no body after the digits.
    const SynResult r = Syn(1, good.Url("/ZEDRA/x"), nullptr);
    EXPECT_EQ(r.m_strData, "401") << "no credential: the challenge stands";
    ASSERT_EQ(GF_SendHttpSynRequest(1, good.Url("/ZEDRA/x").c_str(), kDigestCredential, nullptr, 2000, &pResult), 0);
    EXPECT_EQ(std::string(pResult), "200ok");
    GF_Data_Free(pResult);
}

// An asynchronous body that keeps coming is read to its end, however long it
// takes; only a silence of the whole time-out or the stop ends it.
TEST_F(HttpSessionScriptTest, AsynchronousSlowBodyIsReadWhileBytesStillCome) {
    // Each gap is far inside the time-out, even on a loaded machine; the
    // whole body takes several time-outs.
    const int32_t iTimeoutMs = 1000;
    // The announced 24 bytes are the letters a to x, sent one per step below, so a lost or
    // repeated byte shows in the result.
    std::vector<Step> trickle{Step{0, "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\n"}};
    for (int i = 0; i < 24; ++i) {
        trickle.push_back(Step{150, std::string(1, static_cast<char>('a' + i))});  // 3.6 s in all
    }
    testpeers::CCannedPeer slow;
    std::string strReason;
    ASSERT_TRUE(slow.StartScripts({trickle}, &strReason)) << strReason;
    EXPECT_EQ(Async(slow.Url("/ZEDRA/x"), nullptr, iTimeoutMs, 20000), "200abcdefghijklmnopqrstuvwx");

    testpeers::CCannedPeer silent;
    // The second half comes 2.5 s after the first, well past the 1 s time-out. The two bytes
    // already read are not delivered as a short answer; the callback gets the failure notice.
    ASSERT_TRUE(silent.StartScripts({{Step{0, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"}, Step{2500, "cd"}}},
                                    &strReason));
    EXPECT_EQ(Async(silent.Url("/ZEDRA/x"), nullptr, iTimeoutMs, 20000), "") << "silent for longer than the time-out";
}

TEST_F(HttpSessionScriptTest, StopEndsATricklingBodyPromptly) {
    // A byte arrives every 50 ms, far inside the 2 s time-out, so the time-out never ends this
    // request and only the stop can.
    std::vector<Step> trickle{Step{0, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}};
    for (int i = 0; i < 1000; ++i) {
        trickle.push_back(Step{50, "x"});
    }
    testpeers::CCannedPeer peer;
    std::string strReason;
    ASSERT_TRUE(peer.StartScripts({trickle}, &strReason)) << strReason;
    const int32_t iId = GF_SubmitHttpRequest(1, peer.Url("/ZEDRA/x").c_str(), nullptr, nullptr, 2000);
    ASSERT_GE(iId, 0);
    // Waits until the peer has the connection, so the stop meets a request under way and not one
    // that has yet to connect. The next line fails the test if the wait ran out.
    gftest::WaitUntil([&] { return peer.Connections() != 0; });
    ASSERT_EQ(peer.Connections(), 1u);
    const gftest::CStopwatch watch;
    EXPECT_EQ(GF_StopHttpRequest(iId), 0);
    // Not the 50 s the body would take.
    EXPECT_PRED_FORMAT1(gftest::Promptly, watch.ElapsedMs());
}

// One rule on both paths: every answer of 300 or more leaves its body as the
// page's HTTP error text; answers below 300 leave the text alone.
TEST_F(HttpSessionScriptTest, EveryAnswerOfThreeHundredOrMoreStoresItsBody) {
    struct Case {
        const char* szName;
        std::string strAnswer;
        std::string strText;  // expected error text afterwards
    };
    // The bodies come with a length or in chunks, and both must be stored decoded. The 302 is not
    // followed: its own body, moved, is the text. The 200 case expects the marker set before the
    // request.
    const Case kCases[] = {
        {"500", "HTTP/1.1 500 Oops\r\nContent-Length: 9\r\n\r\nbad thing", "bad thing"},
        {"403 chunked", "HTTP/1.1 403 No\r\nTransfer-Encoding: chunked\r\n\r\n6\r\ndenied\r\n0\r\n\r\n", "denied"},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing", "missing"},
        {"302", "HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 5\r\n\r\nmoved", "moved"},
        {"200", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine", "kept"},
    };
    for (bool bAsync : {false, true}) {
        for (const Case& c : kCases) {
            testpeers::CCannedPeer peer;
            std::string strReason;
            ASSERT_TRUE(peer.Start(c.strAnswer, &strReason)) << strReason;
            // Set again before each request, so a text stored by the case before cannot pass for
            // this one's.
            SetHTTPLastError("kept");
            if (bAsync) {
                // The asynchronous request runs on a worker, yet its error text is read below on
                // this thread, so the text must be visible across threads.
                EXPECT_NE(Async(peer.Url("/ZEDRA/x"), nullptr, 2000, 10000), "<none>") << c.szName;
            } else {
                // An error status is still a delivered answer, so the call returns 0 for each
                // case.
                EXPECT_EQ(Syn(1, peer.Url("/ZEDRA/x"), nullptr).m_iResult, 0) << c.szName;
            }
            char buf[64];
            // The filler makes a missing terminator visible, because the string built from the
            // buffer would then go on with # characters.
            std::memset(buf, '#', sizeof(buf));
            ASSERT_EQ(GF_GetHTTPErrorInfo(buf, sizeof(buf)), 0) << c.szName;
            EXPECT_EQ(std::string(buf), c.strText) << c.szName << (bAsync ? " async" : " sync");
        }
    }
}
