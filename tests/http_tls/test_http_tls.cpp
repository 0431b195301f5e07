/*
 * Runs HTTPS requests and AES-128-CBC calls against OpenSSL libraries that are loaded at run time,
 * and checks both the results and the error codes left behind. Local servers answer with
 * certificates made by a test CA, and SynGet turns one request into a result, an error and a text.
 * The loaded libraries are state shared by the whole process: the fixture loads the trusted set
 * before a test, some tests swap it for look-alikes, another trust folder or nothing, and TearDown
 * puts it back. A server has to be started before the request that uses it, and a debug capture
 * has to exist before the call whose output it checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/tls/SslAes.h"
#include "core/tls/COpenSslBinding.h"
#include "core/http/CTlsTransport.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/TestDirs.h"
#include "tests/common/Wait.h"
#include "tests/common/testpeers_tls.h"

using namespace gafren;

namespace {

using testpeers::CTestCa;

// The defaults describe a failure, and m_strData stays empty unless the request returned 0.
struct SynResult {
    int32_t m_iResult = -1;
    uint32_t m_uError = 0;
    std::string m_strData;  // status digits and body
};

// Sends one request and gathers all it leaves behind. The last error is cleared first, so m_uError
// cannot be left over from an earlier call. The buffer is read as a C string, so the text ends at
// the first zero byte; the bodies served here are plain text.
SynResult SynGet(const std::string& strUrl, int32_t iTimeoutMs = 5000) {
    SetSDKLastError(0);
    // A non-null start value makes the null check on failure mean something: it passes only if the
    // call itself wrote null.
    char* pResult = reinterpret_cast<char*>(1);
    SynResult r;
    r.m_iResult = GF_SendHttpSynRequest(1, strUrl.c_str(), nullptr, nullptr, iTimeoutMs, &pResult);
    r.m_uError = GetSDKLastError();
    if (r.m_iResult == 0) {
        EXPECT_NE(pResult, nullptr);
        if (pResult != nullptr) {
            r.m_strData = pResult;
            std::free(pResult);  // the result buffer comes from malloc, as GF_Data_Free expects
        }
    } else {
        EXPECT_EQ(pResult, nullptr) << "a failed request hands back no buffer";
    }
    return r;
}

std::string LibraryPath(const std::string& strDir, const char* szName) { return strDir + "/" + szName; }

// The look-alikes in place of the real libraries where asked; elsewhere the
// system's libraries, or, where there are none, the look-alikes too.
void LoadLookAlikes(bool bStubSsl, bool bStubCrypto) {
    // The fixture has already loaded a set, so that one goes first and the look-alikes do not meet
    // entries from it.
    COpenSslBinding::FreeOpenSslLibs();
    // With OpenSSL present, (true, false) gives the stub's full path for libssl and the bare name
    // for libcrypto, which leaves the search to the system's loader.
    const std::string strSsl = bStubSsl || !GAFREN_TEST_HAVE_OPENSSL
                                   ? LibraryPath(GAFREN_STUB_SSL_DIR, OPENSSL_LIBSSL_NAME)
                                   : std::string(OPENSSL_LIBSSL_NAME);
    const std::string strCrypto = bStubCrypto || !GAFREN_TEST_HAVE_OPENSSL
                                      ? LibraryPath(GAFREN_STUB_CRYPTO_DIR, OPENSSL_LIBCRYPTO_NAME)
                                      : std::string(OPENSSL_LIBCRYPTO_NAME);
    // A failed ASSERT leaves only this helper; the calling test goes on with whatever is loaded.
    ASSERT_TRUE(COpenSslBinding::LoadOpenSslLibs(strSsl.c_str(), strCrypto.c_str(), GAFREN_STUB_SSL_DIR));
}

// The error an AES-128-CBC call leaves when it fails; 0 when it works.
uint32_t AesRefusal(bool bDecrypt) {
    uint8_t abKey[16] = {};
    uint8_t abIv[16] = {};
    uint8_t abData[16] = {};
    // Without this, an old error could pass for the refusal of this call. A call that fails
    // without setting an error also yields 0.
    SetSDKLastError(0);
    // One whole block, worked in place: the length is valid, so a refusal has to come from
    // something other than the size.
    const int32_t iResult = bDecrypt ? Aes128CbcDecrypt(abKey, abIv, abData, abData, sizeof(abData))
                                     : Aes128CbcEncrypt(abKey, abIv, abData, abData, sizeof(abData));
    return iResult == -1 ? GetSDKLastError() : 0;
}

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself; in a helper the test would carry on.
#define NEEDS_OPENSSL()                                                                                                \
    do {                                                                                                               \
        if (!GAFREN_TEST_HAVE_OPENSSL) GTEST_SKIP() << "no OpenSSL libraries are built for this platform";             \
    } while (0)

// One CA, trusted through <library folder>/certs, and the binding loaded
// the way library start loads it.
class TlsEnvironment {
public:
    // A function-local static is built on first use and lives until the process ends, so the tests
    // share one CA and one library folder.
    static TlsEnvironment& Get() {
        static TlsEnvironment s_env;
        return s_env;
    }
    // The CA is made and installed on the first call only; later calls report the stored outcome.
    // InstallInto runs only if Make succeeded.
    bool Ready(std::string* pReason) {
        if (!m_bTried) {
            m_bTried = true;
            MOX_Init();
            m_bReady = m_ca.Make(&m_strReason) && m_ca.InstallInto(m_libDir.Path());
            if (!m_bReady) {
                return false;
            }
        }
        *pReason = m_strReason;
        return m_bReady;
    }
    void LoadTrusted() { Load(m_libDir.Path()); }
    // The same folder serves for both library paths and for the trust lookup. An empty folder is
    // expected to load as well, so the load must not depend on the library files lying there.
    void Load(const std::string& strDir) {
        COpenSslBinding::FreeOpenSslLibs();
        ASSERT_TRUE(COpenSslBinding::LoadOpenSslLibs(LibraryPath(strDir, OPENSSL_LIBSSL_NAME).c_str(),
                                                     LibraryPath(strDir, OPENSSL_LIBCRYPTO_NAME).c_str(),
                                                     strDir.c_str()));
    }
    const CTestCa& Ca() const { return m_ca; }
    const std::string& LibraryDir() const { return m_libDir.Path(); }

private:
    // Set before the work starts, so a failed set-up is not tried again for each test.
    bool m_bTried = false;
    bool m_bReady = false;
    std::string m_strReason;
    CTestCa m_ca;
    testpeers::CTempDir m_libDir;
};

// Gives each test the trusted binding and undoes what the test did to it. GoogleTest runs TearDown
// after a failed or skipped body too, so a swapped library set does not reach the next test.
class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string strReason;
        if (!TlsEnvironment::Get().Ready(&strReason)) {
            TESTPEER_UNAVAILABLE(strReason);
        }
        if (GAFREN_TEST_HAVE_OPENSSL) TlsEnvironment::Get().LoadTrusted();
    }
    void TearDown() override {
        if (GAFREN_TEST_HAVE_OPENSSL)
            TlsEnvironment::Get().LoadTrusted();
        else
            COpenSslBinding::FreeOpenSslLibs();
    }
};

// Starts the server with the certificate and key of the same kind. The block keeps strWhy and ca
// out of the caller's scope. Files are added to the server before this point.
#define START_NGINX(nginx, kind)                                                                                       \
    do {                                                                                                               \
        std::string strWhy;                                                                                            \
        const CTestCa& ca = TlsEnvironment::Get().Ca();                                                                \
        if (!(nginx).Start(ca.Cert(kind), ca.Key(kind), &strWhy)) {                                                    \
            TESTPEER_UNAVAILABLE(strWhy);                                                                              \
        }                                                                                                              \
    } while (0)

TEST_F(TlsTest, VerifiedDeviceAnswersByAddressAndByName) {
    NEEDS_OPENSSL();
    testpeers::CNginxTls nginx;
    nginx.AddFile("status.xml", "<Status>up</Status>");
    // A TLS record carries at most 16384 bytes of plain text, so 200000 bytes need at least 13
    // records.
    std::string strLarge(200000, 'x');
    // Every 97th byte is a letter running from a to z: index 0 is 'a', 97 is 'b', and 2522 is 'a'
    // again. Pieces lost, repeated or swapped on the way therefore tend to show up in the
    // comparison, which a body of nothing but 'x' would hide.
    for (size_t i = 0; i < strLarge.size(); i += 97) {
        strLarge[i] = static_cast<char>('a' + (i / 97) % 26);
    }
    nginx.AddFile("large.bin", strLarge);
    START_NGINX(nginx, CTestCa::GOOD);
    // The one certificate has to hold for an IPv4 address, a name and an IPv6 address.
    for (const char* szHost : {"127.0.0.1", "localhost", "[::1]"}) {
        const SynResult r = SynGet(nginx.TlsUrl(szHost, "/status.xml"));
        EXPECT_EQ(r.m_iResult, 0) << szHost << " error " << r.m_uError << "\n" << nginx.Log();
        EXPECT_EQ(r.m_strData, "200<Status>up</Status>") << szHost;
    }
    // Many TLS records: bytes OpenSSL already decrypted must not wait for the socket.
    const SynResult r = SynGet(nginx.TlsUrl("127.0.0.1", "/large.bin"));
    ASSERT_EQ(r.m_iResult, 0) << r.m_uError;
    // Three status digits and the body: 200003 characters.
    EXPECT_EQ(r.m_strData.size(), 3 + strLarge.size());
    // Compared as a bool, so a mismatch does not print two texts of 200 KB.
    EXPECT_TRUE(r.m_strData == "200" + strLarge);
}

// A certificate, the host it is asked for, and the OpenSSL verification code expected in the debug
// output.
struct RefusedCase {
    CTestCa::Kind m_eKind;
    const char* m_szHost;
    int32_t m_iVerifyCode;  // X509_V_ERR_*
};

// All four cases give the caller the same network error; only the debug text tells them apart,
// which is why it is captured and searched for the code.
TEST_F(TlsTest, BadCertificatesAreRefusedWithTheVerificationCode) {
    NEEDS_OPENSSL();
    const RefusedCase kCases[] = {
        {CTestCa::WRONG_NAME, "localhost", 62},   // host name mismatch
        {CTestCa::WRONG_NAME, "127.0.0.1", 64},   // IP address mismatch
        {CTestCa::EXPIRED, "127.0.0.1", 10},      // certificate has expired
        {CTestCa::SELF_SIGNED, "localhost", 18},  // self-signed leaf
    };
    for (const RefusedCase& c : kCases) {
        // The certificate is fixed when the server starts, so each case gets a server of its own.
        testpeers::CNginxTls nginx;
        nginx.AddFile("status.xml", "secret");
        START_NGINX(nginx, c.m_eKind);
        gftest::CDebugCapture capture;
        const SynResult r = SynGet(nginx.TlsUrl(c.m_szHost, "/status.xml"));
        EXPECT_EQ(r.m_iResult, -1) << c.m_szHost;
        EXPECT_EQ(r.m_uError, static_cast<uint32_t>(GF_ERROR_NETWORK_CONNECT_ERROR)) << c.m_szHost;
        EXPECT_TRUE(capture.Contains("SSL_get_verify_result failed! Error:" + std::to_string(c.m_iVerifyCode)))
            << c.m_szHost << "\n"
            << capture.Text();
    }
}

// The certificate is the one VerifiedDeviceAnswersByAddressAndByName accepts; only the trust
// folder differs. Code 20 is OpenSSL's answer when the issuer's certificate cannot be found
// locally.
TEST_F(TlsTest, CaOutsideTheTrustFoldersIsRefused) {
    NEEDS_OPENSSL();
    testpeers::CNginxTls nginx;
    nginx.AddFile("status.xml", "secret");
    START_NGINX(nginx, CTestCa::GOOD);
    testpeers::CTempDir emptyLibDir;
    TlsEnvironment::Get().Load(emptyLibDir.Path());
    gftest::CDebugCapture capture;
    const SynResult r = SynGet(nginx.TlsUrl("127.0.0.1", "/status.xml"));
    EXPECT_EQ(r.m_iResult, -1);
    EXPECT_EQ(r.m_uError, static_cast<uint32_t>(GF_ERROR_NETWORK_CONNECT_ERROR));
    EXPECT_TRUE(capture.Contains("SSL_get_verify_result failed! Error:20")) << capture.Text();
}

TEST_F(TlsTest, SilentPeerEndsTheHandShakeAtTheConnectTimeOut) {
    NEEDS_OPENSSL();
    testpeers::CSilentListener silent;
    std::string strReason;
    ASSERT_TRUE(silent.Start(&strReason)) << strReason;
    const gftest::CStopwatch watch;
    const SynResult r = SynGet("https://127.0.0.1:" + std::to_string(silent.Port()) + "/", 700);
    const uint64_t uElapsed = watch.ElapsedMs();
    EXPECT_EQ(r.m_iResult, -1);
    EXPECT_EQ(r.m_uError, static_cast<uint32_t>(GF_ERROR_NETWORK_CONNECT_ERROR));
    // The request allows 700 ms. The wide limit leaves room for a slow machine and proves only
    // that the wait ends, not that it ends on time.
    EXPECT_LT(uElapsed, 10000u) << "the hand-shake must be bounded by the time-out";
}

TEST_F(TlsTest, OpensslServerAnswerEndsWithTheConnection) {
    NEEDS_OPENSSL();
    testpeers::COpensslServer server;
    std::string strReason;
    const CTestCa& ca = TlsEnvironment::Get().Ca();
    if (!server.Start(ca.Cert(CTestCa::GOOD), ca.Key(CTestCa::GOOD), &strReason)) {
        TESTPEER_UNAVAILABLE(strReason);
    }
    const SynResult r = SynGet("https://localhost:" + std::to_string(server.Port()) + "/");
    ASSERT_EQ(r.m_iResult, 0) << r.m_uError;
    EXPECT_EQ(r.m_strData.substr(0, 3), "200");
    // The closing tag shows that the page was read through to its end and not just its first part.
    EXPECT_NE(r.m_strData.find("</HTML>"), std::string::npos) << r.m_strData;
}

TEST_F(TlsTest, HostNameGoesOutBySni) {
    NEEDS_OPENSSL();
    // Without SNI the server shows a certificate for another name.
    testpeers::COpensslServer server;
    std::string strReason;
    const CTestCa& ca = TlsEnvironment::Get().Ca();
    // WRONG_NAME is the certificate shown by default, and GOOD is shown when the client names
    // "localhost". A request by name can therefore pass verification only if the name was sent in
    // the hand-shake.
    if (!server.Start(ca.Cert(CTestCa::WRONG_NAME), ca.Key(CTestCa::WRONG_NAME), &strReason, "localhost",
                      ca.Cert(CTestCa::GOOD), ca.Key(CTestCa::GOOD))) {
        TESTPEER_UNAVAILABLE(strReason);
    }
    const SynResult byName = SynGet("https://localhost:" + std::to_string(server.Port()) + "/");
    EXPECT_EQ(byName.m_iResult, 0) << byName.m_uError;
    EXPECT_EQ(byName.m_strData.substr(0, 3), "200");
    // An address literal sends no SNI, so it meets the other certificate.
    const SynResult byAddress = SynGet("https://127.0.0.1:" + std::to_string(server.Port()) + "/");
    EXPECT_EQ(byAddress.m_iResult, -1);
    EXPECT_EQ(byAddress.m_uError, static_cast<uint32_t>(GF_ERROR_NETWORK_CONNECT_ERROR));
}

// Uses the transport directly, without the request call on top, to reach the certificate fields
// and the state after Close.
TEST_F(TlsTest, TransportReadsTheCertificateNames) {
    NEEDS_OPENSSL();
    testpeers::CNginxTls nginx;
    START_NGINX(nginx, CTestCa::GOOD);
    gafren::CTlsTransport transport("localhost");
    ASSERT_EQ(transport.Connect(MOX_AF_INET, "localhost", nginx.TlsPort(), 5000), 0);
    X509CertInfo info;
    // Filled with 'x' so that the empty strings expected below prove the call wrote them; a field
    // left alone would read as a run of 'x'.
    std::memset(&info, 'x', sizeof(info));
    ASSERT_EQ(transport.GetPeerCertInfo(&info), 0);
    EXPECT_STREQ(info.m_struIssuer.m_szCommonName, "Gafren Test CA");
    EXPECT_STREQ(info.m_struIssuer.m_szOrganisation, "Gafren Test");
    EXPECT_STREQ(info.m_struIssuer.m_szCountry, "DE");
    EXPECT_STREQ(info.m_struIssuer.m_szEmail, "");
    EXPECT_STREQ(info.m_struSubject.m_szCommonName, "good");
    EXPECT_STREQ(info.m_struSubject.m_szCountry, "");
    const char kRequest[] = "GET /ZEDRA/missing HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    // sizeof counts the terminating zero, which must not go out with the request.
    ASSERT_EQ(transport.SendAll(kRequest, sizeof(kRequest) - 1, 5000), 0);
    char abHead[16] = {};
    // Asks for 12 bytes of a zeroed 16-byte buffer. The check below needs the first 9, the length
    // of "HTTP/1.1 ".
    ASSERT_GT(transport.Recv(abHead, 12, 5000), 0);
    EXPECT_EQ(std::string(abHead, 9), "HTTP/1.1 ");
    transport.Close();
    EXPECT_FALSE(transport.IsOpen());
    EXPECT_EQ(transport.GetPeerCertInfo(&info), -1);
}

// A 403 is an answer, not a failed request: the call returns 0, with the status in front of the
// body. The same body can then be fetched through GF_GetHTTPErrorInfo.
TEST_F(TlsTest, DeviceRefusalKeepsItsResponseStatusBody) {
    NEEDS_OPENSSL();
    testpeers::CNginxTls nginx;
    START_NGINX(nginx, CTestCa::GOOD);
    const SynResult r = SynGet(nginx.TlsUrl("localhost", "/ZEDRA/forbidden"));
    ASSERT_EQ(r.m_iResult, 0) << r.m_uError;
    EXPECT_EQ(r.m_strData, std::string("403") + testpeers::CNginxTls::ForbiddenBody());
    std::vector<char> vecText(GF_HTTP_ERROR_INFO_SIZE, 0);
    // Passing one byte less than the buffer holds keeps its last zero as the terminator.
    ASSERT_EQ(GF_GetHTTPErrorInfo(vecText.data(), static_cast<int32_t>(vecText.size() - 1)), 0);
    EXPECT_STREQ(vecText.data(), testpeers::CNginxTls::ForbiddenBody());
}

// Needs no real OpenSSL, since the libssl stub can be loaded anywhere. It loads successfully, so
// the error has to come from the entries it lacks, at the time of the request.
TEST_F(TlsTest, MissingLibsslEntriesFailWith2500) {
    testpeers::CNginxTls nginx;
    nginx.AddFile("status.xml", "secret");
    START_NGINX(nginx, CTestCa::GOOD);
    LoadLookAlikes(true, false);
    gftest::CDebugCapture capture;
    const SynResult r = SynGet(nginx.TlsUrl("127.0.0.1", "/status.xml"));
    EXPECT_EQ(r.m_iResult, -1);
    EXPECT_EQ(r.m_uError, static_cast<uint32_t>(GF_ERROR_LIBSSL_ERROR));
    EXPECT_TRUE(capture.Contains(" could not load\n")) << capture.Text();
    // The start-up entries the stub has still work; plain HTTP is untouched.
    COpenSslBinding::SSLInit();
    const SynResult plain = SynGet(nginx.PlainUrl("/status.xml"));
    EXPECT_EQ(plain.m_strData, "200secret");
}

TEST_F(TlsTest, MissingLibcryptoEntriesFailWith2501) {
    // libssl comes from the system; the stub stands in for libcrypto only.
    LoadLookAlikes(false, true);
    EXPECT_EQ(AesRefusal(false), static_cast<uint32_t>(GF_ERROR_LIBCRYPTO_ERROR));
    // Without a real libssl the request stops at libssl's missing entries.
    if (!GAFREN_TEST_HAVE_OPENSSL) return;
    // The plain request to port 1 in TlsWithoutOpenSsl ends in a connect error. Getting the
    // libcrypto error here shows that the missing entries are reported in its place.
    const SynResult r = SynGet("https://127.0.0.1:1/");
    EXPECT_EQ(r.m_iResult, -1);
    EXPECT_EQ(r.m_uError, static_cast<uint32_t>(GF_ERROR_LIBCRYPTO_ERROR));
}

// With nothing loaded, requests, direct binding calls and AES must all return errors instead of
// calling through entries that are not there.
TEST_F(TlsTest, UnloadedBindingFailsCleanly) {
    COpenSslBinding::FreeOpenSslLibs();
    EXPECT_FALSE(COpenSslBinding::IsSslLoaded());
    gftest::CDebugCapture capture;
    const SynResult r = SynGet("https://127.0.0.1:1/");
    EXPECT_EQ(r.m_iResult, -1);
    EXPECT_EQ(r.m_uError, static_cast<uint32_t>(GF_ERROR_LIBSSL_ERROR));
    EXPECT_EQ(COpenSslBinding::SSLNew(nullptr), nullptr);
    EXPECT_TRUE(capture.Contains("CHttpClient::SSLNew:Libssl1-1 dll(libssl1-1.dll) Not Load\n")) << capture.Text();
    EXPECT_EQ(AesRefusal(true), static_cast<uint32_t>(GF_ERROR_LIBCRYPTO_ERROR));
}

// A machine without OpenSSL: the library starts without it and refuses TLS
// and AES with the libraries' own errors, while plain HTTP goes on.
TEST(TlsWithoutOpenSsl, LibraryStartsAndRefusesTlsAndAesWithTheirErrors) {
    if (GAFREN_TEST_HAVE_OPENSSL) GTEST_SKIP() << "the system's OpenSSL is found by its bare name on this platform";
    // This test stands outside the fixture, so it clears what earlier tests may have loaded and
    // starts and ends the library itself.
    COpenSslBinding::FreeOpenSslLibs();
    ASSERT_EQ(GF_InitLib(gftest::StandinDir().c_str()), 0) << GF_GetLastError();
    EXPECT_FALSE(COpenSslBinding::IsSslLoaded());
    EXPECT_FALSE(COpenSslBinding::IsCryptoLoaded());
    const SynResult r = SynGet("https://127.0.0.1:1/");
    EXPECT_EQ(r.m_iResult, -1);
    EXPECT_EQ(r.m_uError, static_cast<uint32_t>(GF_ERROR_LIBSSL_ERROR));
    EXPECT_EQ(AesRefusal(false), static_cast<uint32_t>(GF_ERROR_LIBCRYPTO_ERROR));
    // A plain request gets as far as the (closed) port.
    const SynResult plain = SynGet("http://127.0.0.1:1/");
    EXPECT_EQ(plain.m_iResult, -1);
    EXPECT_EQ(plain.m_uError, static_cast<uint32_t>(GF_ERROR_NETWORK_CONNECT_ERROR));
    EXPECT_EQ(GF_FiniLib(), 0);
}

// Reads two hex digits per byte: "2b7e" gives 0x2b, then 0x7e. szHex must hold at least 2 * nBytes
// digits; a pair that is not hex gives 0.
void FromHex(const char* szHex, uint8_t* pOut, size_t nBytes) {
    for (size_t i = 0; i < nBytes; ++i) {
        unsigned int uByte = 0;
        std::sscanf(szHex + 2 * i, "%2x", &uByte);
        pOut[i] = static_cast<uint8_t>(uByte);
    }
}

TEST_F(TlsTest, Aes128CbcMatchesTheStandardVectors) {
    NEEDS_OPENSSL();
    // SP 800-38A F.2.1 / F.2.2.
    uint8_t abKey[16], abIv[16], abPlain[64], abCipher[64];
    FromHex("2b7e151628aed2a6abf7158809cf4f3c", abKey, 16);
    FromHex("000102030405060708090a0b0c0d0e0f", abIv, 16);
    FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710",
            abPlain, 64);
    FromHex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
            abCipher, 64);
    uint8_t abOut[64];
    uint8_t abChain[16];
    // The calls update the chaining value in place, so they work on a copy and abIv stays as it
    // was for the decryption.
    std::memcpy(abChain, abIv, 16);
    ASSERT_EQ(Aes128CbcEncrypt(abKey, abChain, abPlain, abOut, 32), 0);
    // Goes on from the chaining value the first call left, which is its last cipher block,
    // beginning 5086cb9b. Starting from abIv again would spoil the third block and, through
    // chaining, the fourth.
    ASSERT_EQ(Aes128CbcEncrypt(abKey, abChain, abPlain + 32, abOut + 32, 32), 0);  // chained
    EXPECT_EQ(std::memcmp(abOut, abCipher, 64), 0);
    // Decryption has to start from the original value again; with the one left by encryption, the
    // first block would come out wrong.
    std::memcpy(abChain, abIv, 16);
    ASSERT_EQ(Aes128CbcDecrypt(abKey, abChain, abCipher, abOut, 64), 0);
    EXPECT_EQ(std::memcmp(abOut, abPlain, 64), 0);
    EXPECT_EQ(Aes128CbcEncrypt(abKey, abChain, abPlain, abOut, 15), -1);  // whole blocks only
}

}  // namespace
