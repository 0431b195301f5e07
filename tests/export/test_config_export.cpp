/*
 * Tests the export of device configuration files through GF_ExportDeviceConfig and GF_ExportFile.
 * The ConfigExport fixture starts one nginx for all its cases and serves random texts from it,
 * each plain and, where the openssl program can run, encrypted too; the cases download them and
 * compare the saved file with the bytes kept in s_plains. The ConfigExportCanned case puts fixed
 * answers in place of the server, and the ConfigPayload case calls the decryption directly with
 * blocks it encrypts itself. Most checks of a failure first set the last error to 0, so that a
 * value left by an earlier call cannot pass for the expected one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/state/LastError.h"
#include "core/tls/COpenSslBinding.h"
#include "core/tls/SslAes.h"
#include "gafren.h"
#include "runtime/mox_debughook.h"
#include "services/config/CExportDeviceCfg.h"
#include "tests/common/TestEnv.h"
#include "tests/common/testpeers.h"
#include "tests/common/testpeers_tls.h"

using namespace gafren;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;

// Two lower-case digits for each byte, the high half first: byte 0xAB gives "ab". The loop
// variable is unsigned because a negative char would index before the table.
std::string Hex(const std::string& s) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}

// The same seed gives the same bytes in every run, so a failure can be repeated.
std::string RandomBytes(size_t n, uint32_t uSeed) {
    std::mt19937 gen(uSeed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// The openssl program's AES-128-CBC (with its block padding) of the Base64
// text (lines of 64) that it makes of the bytes.
bool OpensslEncrypt(const testpeers::CTempDir& dir, const std::string& strPlain, const std::string& strKeyHex,
                    const std::string& strIvHex, std::string* pCipher) {
    // The two file names are fixed, so each call overwrites the files of the one before; the
    // cipher text has to be read back before the next call.
    WriteFile(dir.File("plain.bin"), strPlain);
    const std::string strCmd = "openssl base64 -e -in '" + dir.File("plain.bin") + "' | openssl enc -aes-128-cbc -K " +
                               strKeyHex + " -iv " + strIvHex + " -out '" + dir.File("cipher.bin") + "'";
    if (std::system(strCmd.c_str()) != 0) return false;
    *pCipher = ReadFile(dir.File("cipher.bin"));
    return true;
}

// The members are static because the server and its files are made once for the suite. Two reasons
// are kept apart: s_strReason says why no case can run, s_strNoCipher why only the cases with
// encrypted files cannot.
class ConfigExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pDir = new testpeers::CTempDir;
        s_pCa = new testpeers::CTestCa;
        s_pNginx = new testpeers::CNginxTls;
        COpenSslBinding::LoadOpenSslLibs(OPENSSL_LIBSSL_NAME, OPENSSL_LIBCRYPTO_NAME, nullptr);
        // Fixed seeds, so the key and the vector are the same in every run; one hex form serves
        // both the openssl command line and the URL.
        s_strKeyHex = Hex(RandomBytes(16, 1));
        s_strIvHex = Hex(RandomBytes(16, 2));
        // The encrypted files are made by the openssl program and decrypted
        // by the library's OpenSSL: where neither can be had, only the plain
        // files are served.
        if (!testenv::RunsLinuxPrograms()) {
            s_strNoCipher = "the openssl program, which encrypts the files, cannot run here, and this build's library "
                            "has no OpenSSL to decrypt them";
        } else if (testpeers::FindProgram("openssl").empty()) {
            s_strNoCipher = "openssl program missing";
        }
        // texts whose Base64 fills its last block exactly and ones that do not
        for (size_t n : {0u, 1u, 11u, 12u, 47u, 48u, 1000u, 70000u}) {
            // The seed follows the size, so the texts differ from each other. As an example of the
            // sizes, 48 bytes become one Base64 line of 64 characters and a newline, 65 bytes in
            // all, which the block padding brings to 80.
            const std::string strPlain = RandomBytes(n, static_cast<uint32_t>(n + 7));
            std::string strCipher;
            // Once a reason is set, the openssl program is not run again and no further encrypted
            // file is added, while the plain ones still are.
            if (s_strNoCipher.empty() && !OpensslEncrypt(*s_pDir, strPlain, s_strKeyHex, s_strIvHex, &strCipher)) {
                s_strNoCipher = "openssl enc failed";
            }
            if (s_strNoCipher.empty()) s_pNginx->AddFile("enc" + std::to_string(n) + ".bin", strCipher);
            s_pNginx->AddFile("plain" + std::to_string(n) + ".bin", strPlain);
            // The order is that of the size list, and SecurityParametersMustBeWhole counts on it:
            // index 5 is the text of 48 bytes. A size put in before that one would move it.
            s_plains.push_back({n, strPlain});
        }
        // An answer that begins with "MZ", as Windows executables do; the Failures case expects
        // the export to refuse it.
        s_pNginx->AddFile("mz.bin", "MZ" + std::string(100, 'x'));
        // On failure s_bReady stays false and s_strReason holds the cause, which SetUp then
        // reports for each case.
        if (!s_pCa->Make(&s_strReason) ||
            !s_pNginx->Start(s_pCa->Cert(testpeers::CTestCa::GOOD), s_pCa->Key(testpeers::CTestCa::GOOD), &s_strReason))
            return;
        s_bReady = true;
    }
    static void TearDownTestSuite() {
        // In the reverse order of creation, so the server goes before the certificates and the
        // folder made ahead of it.
        delete s_pNginx;
        delete s_pCa;
        delete s_pDir;
    }
    void SetUp() override {
        if (!s_bReady) TESTPEER_UNAVAILABLE(s_strReason);
    }
    // For the cases that need the encrypted files.
    static bool HaveCipherFiles() { return s_strNoCipher.empty(); }
    // Adds all three parameters, security, iv and key, to the address.
    // SecurityParametersMustBeWhole builds its own URL because it has to leave the key out.
    std::string SecureUrl(const std::string& strPath) const {
        return s_pNginx->PlainUrl(strPath) + "?security=1&iv=" + s_strIvHex + "&key=" + s_strKeyHex;
    }

    static testpeers::CTempDir* s_pDir;
    static testpeers::CTestCa* s_pCa;
    static testpeers::CNginxTls* s_pNginx;
    static std::string s_strKeyHex, s_strIvHex, s_strReason, s_strNoCipher;
    static std::vector<std::pair<size_t, std::string>> s_plains;
    static bool s_bReady;
};
testpeers::CTempDir* ConfigExport::s_pDir = nullptr;
testpeers::CTestCa* ConfigExport::s_pCa = nullptr;
testpeers::CNginxTls* ConfigExport::s_pNginx = nullptr;
std::string ConfigExport::s_strKeyHex, ConfigExport::s_strIvHex, ConfigExport::s_strReason, ConfigExport::s_strNoCipher;
std::vector<std::pair<size_t, std::string>> ConfigExport::s_plains;
bool ConfigExport::s_bReady = false;

// Collects the library's log lines for as long as the object lives. The hook gets the object as
// its context, so the destructor has to unhook before the members go. It clears the hook and does
// not restore an earlier one, so two captures must not overlap.
struct CLogCapture {
    static void Hook(const char* szLine, void* pCtx) {
        auto* p = static_cast<CLogCapture*>(pCtx);
        // The lock lets a line arrive from another thread while All is copying the text.
        std::lock_guard<std::mutex> lock(p->m_lock);
        p->m_strAll += szLine;
    }
    CLogCapture() { MOX_SetDebugHook(&Hook, this); }
    ~CLogCapture() { MOX_SetDebugHook(nullptr, nullptr); }
    std::string All() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_strAll;
    }
    std::mutex m_lock;
    std::string m_strAll;
};

TEST_F(ConfigExport, PlainFilesAsReceived) {
    testpeers::CTempDir out;
    for (const auto& plain : s_plains) {
        if (plain.first == 0) continue;  // an empty answer is not a file
        const std::string strFile = out.File("p" + std::to_string(plain.first));
        // ASSERT stops at the first size that fails, because the comparison below needs the saved
        // file.
        ASSERT_EQ(GF_ExportDeviceConfig(s_pNginx->PlainUrl("/plain" + std::to_string(plain.first) + ".bin").c_str(),
                                        nullptr, strFile.c_str()),
                  0)
            << plain.first;
        EXPECT_EQ(ReadFile(strFile), plain.second) << plain.first;
    }
}

// Every size round-trips through the openssl program's encryption; neither
// key nor vector reaches a log line.
TEST_F(ConfigExport, EncryptedFilesDecrypted) {
    if (!HaveCipherFiles()) {
        // Where Linux programs run, a missing cipher is reported as an unavailable test peer;
        // elsewhere the case is simply skipped.
        if (testenv::RunsLinuxPrograms()) TESTPEER_UNAVAILABLE(s_strNoCipher);
        GTEST_SKIP() << s_strNoCipher;
    }
    testpeers::CTempDir out;
    CLogCapture log;
    // Size 0 stays in here, unlike in the plain case: the padding of an empty text is a block of
    // 16 bytes, so the answer has a body and the decrypted file is empty.
    for (const auto& plain : s_plains) {
        const std::string strName = "/enc" + std::to_string(plain.first) + ".bin";
        const std::string strFile = out.File("e" + std::to_string(plain.first));
        ASSERT_EQ(GF_ExportDeviceConfig(SecureUrl(strName).c_str(), nullptr, strFile.c_str()), 0) << plain.first;
        EXPECT_EQ(ReadFile(strFile), plain.second) << plain.first;
        // GF_ExportFile is expected to fail on the same URL. It gets a file name of its own, so
        // the file compared above is not touched.
        const std::string strPost = out.File("f" + std::to_string(plain.first));
        ASSERT_EQ(GF_ExportFile(SecureUrl(strName).c_str(), nullptr, strPost.c_str(), nullptr, 0, 1), -1);
    }
    // The log must hold something first, since a search in an empty log would pass without proving
    // anything.
    EXPECT_FALSE(log.All().empty());
    // The search is for the lower-case hex form, which is how SecureUrl puts both values into the
    // address.
    EXPECT_EQ(log.All().find(s_strKeyHex), std::string::npos);
    EXPECT_EQ(log.All().find(s_strIvHex), std::string::npos);
}

TEST_F(ConfigExport, SecurityParametersMustBeWhole) {
    if (!HaveCipherFiles()) {
        if (testenv::RunsLinuxPrograms()) TESTPEER_UNAVAILABLE(s_strNoCipher);
        GTEST_SKIP() << s_strNoCipher;
    }
    testpeers::CTempDir out;
    // without "&key=" the URL goes as it is and the bytes are kept as they came
    const std::string strUrl = s_pNginx->PlainUrl("/enc48.bin") + "?security=1&iv=" + s_strIvHex;
    ASSERT_EQ(GF_ExportDeviceConfig(strUrl.c_str(), nullptr, out.File("a").c_str()), 0);
    std::string strCipher;
    // The same text, key and vector always give the same AES-CBC bytes, so encrypting again yields
    // what the server holds as enc48.bin.
    ASSERT_TRUE(OpensslEncrypt(*s_pDir, s_plains[5].second, s_strKeyHex, s_strIvHex, &strCipher));
    EXPECT_EQ(ReadFile(out.File("a")), strCipher);
}

TEST_F(ConfigExport, FileExportByPost) {
    testpeers::CTempDir out;
    ASSERT_EQ(GF_ExportFile(s_pNginx->PlainUrl("/echo").c_str(), nullptr, out.File("post").c_str(), "<q/>", 3, 0), 0);
    EXPECT_EQ(ReadFile(out.File("post")), "ok");
    // A call without a body and with type -1 is accepted as well.
    ASSERT_EQ(GF_ExportFile(s_pNginx->PlainUrl("/echo").c_str(), nullptr, out.File("post2").c_str(), nullptr, -1, 1),
              0);
    EXPECT_EQ(ReadFile(out.File("post2")), "ok");
    // Types outside the accepted range: -2 and 9 must be refused as parameters, while the calls
    // above passed with 3 and -1.
    for (int32_t iType : {-2, 9}) {
        SetSDKLastError(0);
        EXPECT_EQ(GF_ExportFile(s_pNginx->PlainUrl("/echo").c_str(), nullptr, out.File("t").c_str(), nullptr, iType, 0),
                  -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    }
}

TEST_F(ConfigExport, Failures) {
    testpeers::CTempDir out;
    // An iError of -2 is a marker and not an expected code: that case only asks for some nonzero
    // error. The other values are an HTTP status, such as 404, or a library error.
    struct Case {
        const char* szWhat;
        std::string strUrl;
        int32_t iError;
    } cases[] = {
        {"device error document", s_pNginx->PlainUrl("/ZEDRA/forbidden"), -2},
        {"missing file", s_pNginx->PlainUrl("/nothing-here.bin"), 404},
        {"an executable image", s_pNginx->PlainUrl("/mz.bin"), GF_ERROR_FILE_WRITE_ERROR},
    };
    for (const Case& c : cases) {
        SetSDKLastError(0);
        const std::string strFile = out.File("x");
        EXPECT_EQ(GF_ExportDeviceConfig(c.strUrl.c_str(), nullptr, strFile.c_str()), -1) << c.szWhat;
        if (c.iError != -2) {
            EXPECT_EQ(GF_GetLastError(), c.iError) << c.szWhat;
        } else {
            EXPECT_NE(GF_GetLastError(), 0) << c.szWhat;
        }
        // The cases share the name "x", so a file left by one would also show up in the next.
        EXPECT_FALSE(std::filesystem::exists(strFile)) << c.szWhat;
    }
    SetSDKLastError(0);
    // A null URL here and a null save path below both give the parameter error.
    EXPECT_EQ(GF_ExportDeviceConfig(nullptr, nullptr, "x"), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    SetSDKLastError(0);
    EXPECT_EQ(GF_ExportFile("http://127.0.0.1/", nullptr, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
}

// Answers no real server gives: a body cut short, no length, an XML type.
TEST(ConfigExportCanned, BrokenAnswers) {
    // Where iResult is -1 and uError is 0, the call must fail and leave the last error at the 0
    // set before it, as for an answer with no length or with length zero.
    struct Case {
        const char* szWhat;
        std::string strAnswer;
        int32_t iResult;
        uint32_t uError;
        const char* szSavedAs;  // null: no file may be left
        const char* szContent;
    } cases[] = {
        {"closed before the end", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", -1,
         GF_ERROR_NETWORK_RECV_ERROR, nullptr, nullptr},
        {"no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody", -1, 0, nullptr, nullptr},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", -1, 0, nullptr, nullptr},
        {"over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n", -1, GF_ERROR_BUFFER_SMALL_ERROR,
         nullptr, nullptr},
        {"xml type", "HTTP/1.1 200 OK\r\nContent-Type: Text/XML; charset=utf-8\r\nContent-Length: 4\r\n\r\n<a/>", 0, 0,
         ".xml", "<a/>"},
    };
    for (const Case& c : cases) {
        // A new peer for each case, as each one is started with a single answer.
        testpeers::CCannedPeer peer;
        std::string strReason;
        if (!peer.Start(c.strAnswer, &strReason)) TESTPEER_UNAVAILABLE(strReason);
        testpeers::CTempDir out;
        SetSDKLastError(0);
        EXPECT_EQ(GF_ExportDeviceConfig(peer.Url("/cfg").c_str(), nullptr, out.File("cfg").c_str()), c.iResult)
            << c.szWhat;
        EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), c.uError) << c.szWhat;
        if (c.szSavedAs) {
            // The XML type adds an ending to the name asked for: "cfg" is saved as "cfg.xml". The
            // type is matched although it is written "Text/XML" and followed by a charset.
            EXPECT_EQ(ReadFile(out.File(std::string("cfg") + c.szSavedAs)), c.szContent) << c.szWhat;
        } else {
            EXPECT_FALSE(std::filesystem::exists(out.File("cfg"))) << c.szWhat;
        }
    }
}

// The decrypted text ends at its first NUL; a whole block of 0x10 after it
// is padding, and a short padding is removed the same way.
TEST(ConfigPayload, TextEndsAtNulAndPaddingGoes) {
    // A failed load skips the case only where Linux programs cannot run; elsewhere the case goes
    // on.
    if (!COpenSslBinding::LoadOpenSslLibs(OPENSSL_LIBSSL_NAME, OPENSSL_LIBCRYPTO_NAME, nullptr) &&
        !testenv::RunsLinuxPrograms()) {
        GTEST_SKIP() << "this build's library has no OpenSSL (no " << OPENSSL_LIBCRYPTO_NAME << " beside it)";
    }
    const uint8_t abKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t abIv[16] = {9, 9, 9};
    // Each strPlain carries its own padding, because the cipher buffer is made exactly as long as
    // the text. The lengths are therefore multiples of 16: 5 + 11, 16 + 16 and 8 + 2 + 4 + 2.
    // "QUJD" is the Base64 of "ABC" and "QUJDRA==" of "ABCD"; the last two texts show that
    // decoding goes on after "==" and over a line end.
    struct Case {
        std::string strPlain;
        std::string strBytes;
    } cases[] = {
        {std::string("QUJD\0", 5) + std::string(11, 'Z'), "ABC"},
        {"QUJDRA==QUJDRA==" + std::string(16, '\x10'), "ABCDABCD"},
        {"QUJDRA==\r\nQUJD" + std::string(2, '\x02'), "ABCDABC"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> cipher(c.strPlain.size());
        uint8_t abChain[16];
        // The encryption chains through a copy, so abIv still holds the starting vector for the
        // decryption.
        std::memcpy(abChain, abIv, 16);
        ASSERT_EQ(Aes128CbcEncrypt(abKey, abChain, reinterpret_cast<const uint8_t*>(c.strPlain.data()), cipher.data(),
                                   cipher.size()),
                  0);
        std::vector<uint8_t> out;
        ASSERT_TRUE(CExportDeviceCfg::DecryptPayload(cipher.data(), cipher.size(), abKey, abIv, &out));
        EXPECT_EQ(std::string(out.begin(), out.end()), c.strBytes);
        // a remainder past the last whole block is not read
        cipher.push_back(0x55);
        // out still holds the first result here, so the comparison also requires that the call
        // replaces the contents and does not append to them.
        ASSERT_TRUE(CExportDeviceCfg::DecryptPayload(cipher.data(), cipher.size(), abKey, abIv, &out));
        EXPECT_EQ(std::string(out.begin(), out.end()), c.strBytes);
    }
}

}  // namespace
