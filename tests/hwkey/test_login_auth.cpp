// GF_GetLoginAuth against the key stand-ins: the answer document, its SM2
// signature checked by the openssl command, the red and blue keys, and
// every failure of the key.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/codec/Base64.h"
#include "core/xml/XMLNode.h"
#include "gafren.h"
#include "runtime/mox_dsoname.h"
#include "services/hwkey/CTUVRELUnitMgr.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"
#include "tests/common/testpeers.h"
#include "tests/libs/LibsTestSupport.h"

using namespace gafren;

namespace {

const char kPin[] = "123456";

// An absent element and an empty one both leave an empty string here, so iChildren is what tells a
// certificate-only answer (1) from a full one (4).
struct ANSWER {
    std::string strRoot, strRA, strRB, strCert, strToken;
    int iChildren = 0;
};

// Without a LoginAuthInfo element the result stays all empty, which a test sees as an empty
// strRoot.
ANSWER Parse(const char* pszXml) {
    ANSWER a;
    XMLNode doc = XMLNode::parseString(pszXml);
    XMLNode info = doc.getChildByName("LoginAuthInfo");
    if (info.isEmpty()) return a;
    a.strRoot = "LoginAuthInfo";
    a.iChildren = info.childCount();
    auto text = [&](const char* pszName) {
        XMLNode n = info.getChildByName(pszName);
        // getText is tested for null first, because building a std::string from a null pointer is
        // undefined.
        return n.isEmpty() || !n.getText() ? std::string() : std::string(n.getText());
    };
    a.strRA = text("RA");
    a.strRB = text("RB");
    a.strCert = text("Cert");
    a.strToken = text("Token");
    return a;
}

std::vector<uint8_t> Decode(const std::string& str) {
    std::vector<uint8_t> out(Base64DecodedMaxSize(str.size()) + 1);
    const int n = Base64Decode(out.data(), out.size(), str.c_str());
    // Any result of zero or less becomes an empty vector. A Token of 172 characters with one
    // padding sign gives 43 * 3 - 1 = 128 bytes.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// One DER INTEGER of a big-endian unsigned value.
void DerInteger(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
    // DER wants the shortest form, so leading zero bytes go, but one byte is kept even for the
    // value 0.
    while (n > 1 && *p == 0) {
        ++p;
        --n;
    }
    // An INTEGER is signed in DER: a first byte of 0x80 or more would read as negative, so a zero
    // byte goes before it. A 32-byte value starting with 0x9A is written with length 33.
    const bool bPad = (*p & 0x80) != 0;
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(n + (bPad ? 1 : 0)));
    if (bPad) out.push_back(0);
    out.insert(out.end(), p, p + n);
}

// The Token (r and s, each right-aligned in 64 bytes) as a DER signature.
std::vector<uint8_t> DerSignature(const std::vector<uint8_t>& token) {
    // The token must hold 128 bytes. r fills bytes 0 to 63 and s bytes 64 to 127, so their 32
    // significant bytes start at 32 and at 96.
    std::vector<uint8_t> body;
    DerInteger(body, token.data() + 32, 32);
    DerInteger(body, token.data() + 96, 32);
    // One length byte is enough: two integers of at most 2 + 33 bytes make 70, below the 128 where
    // DER needs the long form.
    std::vector<uint8_t> der = {0x30, static_cast<uint8_t>(body.size())};
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

void WriteBinary(const std::string& strPath, const std::vector<uint8_t>& bytes) {
    testpeers::WriteFile(strPath, std::string(bytes.begin(), bytes.end()));
}

// The key stand-ins sign through OpenSSL, which the Windows build lacks.
#define REQUIRE_SIGNING_KEY()                                                                                          \
    if (!GAFREN_TEST_KEY_SIGNS)                                                                                        \
    GTEST_SKIP() << "the key stand-in cannot sign on this platform (no OpenSSL for its compiler)"

class LoginAuthTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GF_InitLib(gftest::StandinDir().c_str()), 0); }
    // The variables are cleared here as well, so a test that leaves early does not pass its
    // injected failure on to the next one. The result of the stop is not checked, since a test may
    // have stopped the library already.
    void TearDown() override {
        GF_FiniLib();
        testenv::UnsetEnv("GAFREN_STANDIN_FAIL");
        testenv::UnsetEnv("GAFREN_STANDIN_OPTION");
    }
    int32_t Login(const char* pszPin, const char* pszChallenge, int32_t iKeyType) {
        // Zeroing the whole buffer before each call keeps an earlier answer from being read as the
        // new one.
        m_out.assign(GF_LOGIN_AUTH_XML_SIZE, 0);
        return GF_GetLoginAuth(m_out.data(), pszPin, pszChallenge, iKeyType);
    }
    // Runs the openssl command to verify the Token over RA||RB with the
    // certificate's public key; skips (or fails under CI) without it.
    void VerifyWithOpenssl(const ANSWER& a, const std::string& strSigned) {
        // The skip and the fatal checks in here return from this method only; the calling test
        // goes on with its next line.
        const std::string strOpenssl = testpeers::FindProgram("openssl");
        if (strOpenssl.empty()) {
            if (testpeers::PeersRequired()) FAIL() << "openssl is needed";
            GTEST_SKIP() << "openssl not installed";
        }
        gftest::CTempDir dir("hwkey");
        WriteBinary(dir.File("cert.der"), Decode(a.strCert));
        WriteBinary(dir.File("sig.der"), DerSignature(Decode(a.strToken)));
        testpeers::WriteFile(dir.File("msg"), strSigned);
        const std::string strPub = strOpenssl + " x509 -inform DER -in " + dir.File("cert.der") +
                                   " -pubkey -noout -out " + dir.File("pub.pem");
        ASSERT_EQ(std::system(strPub.c_str()), 0);
        // With -rawin openssl hashes the message itself. SM2 mixes the signer's id into that hash,
        // so distid must equal the id the key was given in TUVREL_HashInit, or a good signature
        // would be refused.
        const std::string strVerify = strOpenssl + " pkeyutl -verify -pubin -inkey " + dir.File("pub.pem") +
                                      " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in " + dir.File("msg") +
                                      " -sigfile " + dir.File("sig.der") + " > " + dir.File("out.txt") + " 2>&1";
        EXPECT_EQ(std::system(strVerify.c_str()), 0) << testpeers::ReadFile(dir.File("out.txt"));
        // A changed message must not verify.
        testpeers::WriteFile(dir.File("msg"), strSigned + "x");
        // The same command must now fail, which shows that the zero status above came from a real
        // check of the message.
        EXPECT_NE(std::system(strVerify.c_str()), 0);
    }

    std::vector<char> m_out;
    // Being a member, the log is set up before SetUp starts the library, so calls made during the
    // start are recorded too.
    libstest::CCallLog m_calls;
};

}  // namespace

// First in the file: a run of the whole suite in one process (the Windows
// build under wine) reaches it before a login has loaded the red key's library.
TEST_F(LoginAuthTest, MissingKeyLibraryGivesError2) {
    // A library that is already loaded would answer from memory, and the missing folder would go
    // unnoticed.
    if (GetTUVRELMgr(1)->GetInitCount() > 0)
        GTEST_SKIP() << "the red key's library stays loaded once loaded; run this case in its own process";
    // SetUp has started the library on the full folder; it must stop before it can start on the
    // one without tuvrelRed.
    GF_FiniLib();
    libstest::CLibFolder folder({"tuvrelRed"});
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    std::vector<char> out(GF_LOGIN_AUTH_XML_SIZE, 0);
    EXPECT_EQ(GF_GetLoginAuth(out.data(), kPin, "rb", 1), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_LOADPLAYERSDK_ERROR);
    // Key type 0 uses the blue folder, which is present here, so this error belongs to the null
    // buffer and not to a missing library.
    EXPECT_EQ(GF_GetLoginAuth(nullptr, kPin, "rb", 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
}

TEST_F(LoginAuthTest, ChallengeAnswerVerifiesWithOpenssl) {
    REQUIRE_SIGNING_KEY();
    gftest::CDebugCapture debug;
    // The characters & < > have a meaning in XML, so RB comes back equal only if the answer
    // escapes them.
    const std::string strRB = "device-challenge-0042 & <more>";
    ASSERT_EQ(Login(kPin, strRB.c_str(), 1), 0);
    const ANSWER a = Parse(m_out.data());
    EXPECT_EQ(std::string(m_out.data()).rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << m_out.data();
    ASSERT_EQ(a.strRoot, "LoginAuthInfo");
    EXPECT_EQ(a.iChildren, 4);
    // 44 characters are the Base64 form of 32 bytes, and the 172 of the Token that of 128.
    EXPECT_EQ(a.strRA.size(), 44u);
    EXPECT_EQ(a.strRB, strRB);
    EXPECT_EQ(a.strToken.size(), 172u);
    EXPECT_FALSE(a.strCert.empty());
    EXPECT_FALSE(debug.Contains(kPin));
    EXPECT_FALSE(debug.Contains(a.strToken));
    EXPECT_TRUE(debug.Contains("GF_GetLoginAuth->get_cert_info_from_ukey,iRet = 0"));
    EXPECT_TRUE(m_calls.Has("tuvrel TUVREL_HashInit(alg=1,id=1234567812345678)"));
    // RA is signed as its Base64 text, not as the decoded bytes, with a literal || before the
    // challenge.
    VerifyWithOpenssl(a, a.strRA + "||" + strRB);

    // Every answer draws its own RA.
    ASSERT_EQ(Login(kPin, strRB.c_str(), 1), 0);
    EXPECT_NE(Parse(m_out.data()).strRA, a.strRA);
}

TEST_F(LoginAuthTest, LongChallengeSignsTheFirst1023Characters) {
    REQUIRE_SIGNING_KEY();
    // The signed text would be 44 + 2 + 2000 = 2046 characters. Cut at 1023 it covers RA, the ||
    // and the first 977 characters of the challenge, while the answer still returns all 2000.
    const std::string strRB(2000, 'c');
    ASSERT_EQ(Login(kPin, strRB.c_str(), 0), 0);
    const ANSWER a = Parse(m_out.data());
    EXPECT_EQ(a.strRB, strRB);
    EXPECT_TRUE(m_calls.Has("tuvrel TUVREL_HashUpdate(len=1023)"));
    VerifyWithOpenssl(a, (a.strRA + "||" + strRB).substr(0, 1023));
}

TEST_F(LoginAuthTest, WithoutChallengeOnlyTheCertificate) {
    // An empty and a null challenge must act alike. The cast gives both list elements one type,
    // without which the list does not compile.
    for (const char* pszChallenge : {"", static_cast<const char*>(nullptr)}) {
        gftest::CDebugCapture debug;
        ASSERT_EQ(Login(kPin, pszChallenge, 2), 0);
        const ANSWER a = Parse(m_out.data());
        EXPECT_EQ(a.iChildren, 1);
        EXPECT_FALSE(a.strCert.empty());
        EXPECT_TRUE(a.strToken.empty());
        EXPECT_TRUE(debug.Contains("GF_GetLoginAuth->get_dn_info_from_ukey,iRet = 0"));
        EXPECT_FALSE(debug.Contains(kPin));
    }
    // The log is not cleared between the two rounds, so this count covers both.
    EXPECT_EQ(m_calls.CountPrefix("tuvrel TUVREL_GenRandom"), 0u);
}

TEST_F(LoginAuthTest, KeyTypeChoosesTheRedOrBlueFolder) {
    // Type 1 takes the red folder, 0 and 2 the blue one. The plug-in's file name differs between
    // the folders as well as its path.
    struct Case {
        int32_t iKeyType;
        const char* pszLibrary;
        const char* pszPlugin;
    } cases[] = {{1, "/tuvrelRed/" MOX_DSO_FILE("tuvrel"), "/tuvrelRed/" MOX_DSO_FILE("tuvrel_skf_red")},
                 {0, "/tuvrelBlue/" MOX_DSO_FILE("tuvrel"), "/tuvrelBlue/" MOX_DSO_FILE("tuvrel-skf")},
                 {2, "/tuvrelBlue/" MOX_DSO_FILE("tuvrel"), "/tuvrelBlue/" MOX_DSO_FILE("tuvrel-skf")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iKeyType);
        m_calls.Clear();
        gftest::CDebugCapture debug;
        ASSERT_EQ(Login(kPin, "", c.iKeyType), 0);
        EXPECT_TRUE(debug.Contains("TUVRELLibPath:" + gftest::StandinDir() + c.pszLibrary + "."));
        const std::string strExpect =
            "tuvrel TUVREL_CreateHandle(kind=1,plugin=" + gftest::StandinDir() + c.pszPlugin + ")";
        EXPECT_TRUE(m_calls.Has(strExpect)) << strExpect;
    }
}

TEST_F(LoginAuthTest, KeyFailures) {
    // uError 0 means that only the result -1 is checked, not the last error.
    struct Case {
        const char* pszName;
        const char* pszFail;
        const char* pszOption;
        const char* pszPin;
        uint32_t uError;
    } cases[] = {
        {"no key", "", "TUVREL_NO_KEY:1", kPin, GF_ERROR_HARDKEY_NODEVICE},
        {"wrong PIN", "", "", "654321", 0x0A000024},
        {"handle refused", "TUVREL_CreateHandle:77", "", kPin, 77},
        {"certificate refused", "TUVREL_ExportCertificate:88", "", kPin, 88},
        {"empty certificate", "", "TUVREL_EMPTY_CERT:1", kPin, 0},
        {"random fails", "TUVREL_GenRandom:5", "", kPin, 0},
        {"hash fails", "TUVREL_HashFinal:6", "", kPin, 0},
        {"enumeration fails", "TUVREL_EnumeCryptoMoudles:7", "", kPin, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Clearing the log per case is what lets the counts below demand exactly one call.
        m_calls.Clear();
        libstest::CInject fail(c.pszFail);
        testenv::SetEnv("GAFREN_STANDIN_OPTION", c.pszOption);
        gftest::CDebugCapture debug;
        EXPECT_EQ(Login(c.pszPin, "challenge", 1), -1);
        if (c.uError != 0) {
            EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), c.uError);
        }
        // Once a handle exists, each later failure must destroy it and finalize the library
        // exactly once. A refused handle leaves nothing to destroy, so that case is left out.
        if (std::string(c.pszName) != "handle refused") {
            EXPECT_EQ(m_calls.CountPrefix("tuvrel TUVREL_DestoryHandle"), 1u);
            EXPECT_EQ(m_calls.CountPrefix("tuvrel TUVREL_Finalize"), 1u);
        }
        // The PIN looked for is the one this case passed, so a rejected PIN must not show up in
        // the debug output either.
        EXPECT_FALSE(debug.Contains(c.pszPin));
        testenv::UnsetEnv("GAFREN_STANDIN_OPTION");
    }
}

TEST_F(LoginAuthTest, MissingEntryGivesError27AndCleansUp) {
    if (GetTUVRELMgr(0)->GetInitCount() > 0)
        GTEST_SKIP() << "the blue key's library stays loaded once loaded; run this case in its own process";
    GF_FiniLib();
    libstest::CLibFolder folder({}, {{"tuvrelBlue", gftest::StandinVariantDir("nogen") + "/tuvrelBlue"}});
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    m_calls.Clear();
    // The gap shows only when the challenge calls for a random number. By then the handle is open,
    // so the counts below check that it is still closed.
    EXPECT_EQ(Login(kPin, "rb", 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_LOADPLAYERSDKPROC_ERROR);
    EXPECT_EQ(m_calls.CountPrefix("tuvrel TUVREL_DestoryHandle"), 1u);
    EXPECT_EQ(m_calls.CountPrefix("tuvrel TUVREL_Finalize"), 1u);
    // The certificate-only answer needs no random numbers.
    EXPECT_EQ(Login(kPin, "", 0), 0);
}
