#include <gtest/gtest.h>

#include <string>

#include "tests/common/DebugCapture.h"
#include "tests/common/TestEnv.h"
#include "play/transports/CStreamTrans.h"
#include "play/transports/StreamUrl.h"
#include "runtime/mox.h"
#include "runtime/mox_debughook.h"

using namespace gafren;

namespace {

// The re-resolution as the RTSP road asks for it.
bool ReResolveRtsp(const std::string& strUrl, std::string* pNew) {
    gafren::StreamUrlRule rule;
    rule.uSchemeLen = 7;
    rule.uUrlMax = STREAM_TRANS_URL_MAX;
    bool bIpv6 = false;
    return gafren::ReResolveStreamHost(strUrl, rule, pNew, &bIpv6);
}

class UrlResolve : public ::testing::Test {
protected:
    void SetUp() override { MOX_Init(); }
    void TearDown() override { MOX_Fini(); }
};

TEST_F(UrlResolve, HostIsReplacedByItsAddressAndTheRestKept) {
    struct Case {
        std::string strUrl;
        bool bOk;
        std::string strExpect;
    };
    const Case cases[] = {
        {"rtsp://localhost:554/live/ch1?x=1", true, "rtsp://127.0.0.1:554/live/ch1?x=1"},  // "::1" is passed over
        {"rtsp://admin@localhost:8554/live", true, "rtsp://admin@127.0.0.1:8554/live"},
        {"rtsp://localhost:554/a@b/live", true, "rtsp://127.0.0.1:554/a@b/live"},  // an '@' in the path is no user mark
        {"rtsp://127.0.0.1/live", true, "rtsp://127.0.0.1/live"},                  // no port: the host ends at '/'
        {"rtsp://[::2]:554/live", true, "rtsp://[::2]:554/live"},
        {"rtsp://[2001:db8::5]/live", true, "rtsp://[2001:db8::5]/live"},
        {"rtsp://localhost:554/a/qorvantis://localhost:80/b", true,
         "rtsp://127.0.0.1:554/a/qorvantis://127.0.0.1:80/b"},
        {"rtsp://localhost:554/a?dvrhp=localhost:80", true, "rtsp://127.0.0.1:554/a?dvrhp=127.0.0.1:80"},
        {"rtsp://[::2:554/live", false, ""},  // literal without ']'
        {"rtsp://127.0.0.1", false, ""},      // no host end
        {"rtsp://:554/live", false, ""},      // empty host
        {"rtsp://no-such-host.invalid:554/", false, ""},
        {"rtsp://[::1]:554/live", false, ""},  // loopback IPv6 is never taken
        {"rtsp://127.0.0.1:554/" + std::string(STREAM_TRANS_URL_MAX - 21, 'p'), true, ""},   // 511 characters fit
        {"rtsp://127.0.0.1:554/" + std::string(STREAM_TRANS_URL_MAX - 20, 'p'), false, ""},  // 512 do not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strUrl);
        std::string strNew = "unchanged";
        ASSERT_EQ(ReResolveRtsp(c.strUrl, &strNew), c.bOk);
        if (!c.bOk)
            EXPECT_EQ(strNew, "unchanged");
        else if (!c.strExpect.empty())
            EXPECT_EQ(strNew, c.strExpect);
        else
            EXPECT_LE(strNew.size(), static_cast<size_t>(STREAM_TRANS_URL_MAX));
    }
}

TEST_F(UrlResolve, PasswordsAndTokensOfTheUrlStayOutOfTheLog) {
    testenv::SetEnv("GAFREN_DEBUG", "1");
    gftest::CDebugCapture capture;
    std::string strNew;
    EXPECT_TRUE(ReResolveRtsp("rtsp://admin:S3cretPw@127.0.0.1:554/live?token=T0kenValue&x=1", &strNew));
    capture.Stop();
    testenv::UnsetEnv("GAFREN_DEBUG");
    const std::string strLog = capture.Text();
    EXPECT_EQ(strNew, "rtsp://admin:S3cretPw@127.0.0.1:554/live?token=T0kenValue&x=1");  // the URL itself is kept
    EXPECT_NE(strLog.find("New URL:rtsp://127.0.0.1:554/live\n"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("admin"), std::string::npos);
    EXPECT_EQ(strLog.find("S3cretPw"), std::string::npos);
    EXPECT_EQ(strLog.find("T0kenValue"), std::string::npos);
}

TEST(StreamUrlForLog, NoUserPartNoPasswordNoQueryInAnyLoggedUrl) {
    struct Case {
        const char* pszUrl;
        const char* pszLogged;
    };
    const Case cases[] = {
        {"rtsp://admin:Secret12@10.0.0.1:554/Streaming/Channels/101", "rtsp://10.0.0.1:554/Streaming/Channels/101"},
        {"rtsp://admin@10.0.0.1/live", "rtsp://10.0.0.1/live"},
        {"rtsp://a@b:pw@host/x", "rtsp://host/x"},  // the last '@' of the authority ends the user part
        {"rtsp://user:pw@host", "rtsp://host"},
        {"http://host/SDK/play/101/001?userName=admin&password=Secret12", "http://host/SDK/play/101/001"},
        {"rtsp://host/live?token=T0ken&x=1", "rtsp://host/live"},
        {"rtsp://host/live#token=T0ken", "rtsp://host/live"},
        {"http://10.0.0.1/?userName=a/SDK/play/101/004", "http://10.0.0.1/"},
        {"http://host/a@b/c", "http://host/a@b/c"},  // an '@' in the path is no user part
        {"rtsp://u:p@relay:554/a/qorvantis://admin:pw@cam:80/b", "rtsp://relay:554/a/qorvantis://cam:80/b"},
        {"rtsp://host", "rtsp://host"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gafren::StreamUrlForLog(c.pszUrl), c.pszLogged) << c.pszUrl;
}

TEST(StreamTransMode, OnlyKnownModesAreKept) {
    struct Case {
        int32_t nIn, nOut;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 2}, {-1, 2}, {2012, 2}, {2013, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(CStreamTrans::NormaliseMode(c.nIn), c.nOut) << c.nIn;
}

}  // namespace
