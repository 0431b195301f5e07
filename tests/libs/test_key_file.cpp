// The triple-DES key file read at library start, checked against a known
// answer made with OpenSSL's DES and, where OpenSSL is built, against it.
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/common/DebugCapture.h"
#include "LibsTestSupport.h"
#include "core/codec/CTripleDes.h"
#include "core/util/TripleDesKeyFile.h"
#include "runtime/mox_debughook.h"
#include "tests/codec/CodecOracle.h"

using namespace gafren;

using namespace libstest;
using codectest::Bytes;

namespace {

// DES-EDE on both 8-byte halves with the middle words exchanged between the
// stages, composed from OpenSSL's single DES.
Bytes OsslDes(const uint8_t* key8, const Bytes& in, bool bEncrypt) {
    uint8_t k[24];
    for (int i = 0; i < 3; ++i)
        std::memcpy(k + 8 * i, key8, 8);
    return codectest::OsslEcb(codectest::OSSL_DES_EDE3_ECB, k, in, bEncrypt);
}
Bytes ReferenceEncrypt(const Bytes& key, const Bytes& in) {
    Bytes out;
    for (size_t at = 0; at < in.size(); at += 16) {
        Bytes s = OsslDes(key.data(), Bytes(in.begin() + at, in.begin() + at + 16), true);
        auto exchange = [](Bytes& b) {
            for (int i = 0; i < 4; ++i)
                std::swap(b[4 + i], b[8 + i]);
        };
        exchange(s);
        s = OsslDes(key.data() + 8, s, false);
        exchange(s);
        s = OsslDes(key.data(), s, true);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

Bytes LibraryEncrypt(const Bytes& in) {
    Bytes out(TDES_MAX_DATA);
    unsigned int uLen = 0;
    EXPECT_EQ(TripleDesEncrypt(in.data(), static_cast<int>(in.size()), out.data(), &uLen), TDES_OK);
    out.resize(uLen);
    return out;
}

const char kKeyHex[] = "0123456789ABCDEFfedcba9876543210";
const char kPlainHex[] = "00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdef";
// ReferenceEncrypt(kKeyHex, kPlainHex) as OpenSSL computed it.
const char kCipherHex[] = "6219f4dc448846ced9573e785498156832c11ea2b01fe6775e06c4247df3f03e";

// What the library must produce under the key: the known answer, which
// OpenSSL reproduces where it is built.
Bytes ExpectedCipher(const Bytes& key, const Bytes& plain) {
    const Bytes known = codectest::FromHex(kCipherHex);
    if (codectest::HaveOpenSsl()) {
        EXPECT_EQ(ReferenceEncrypt(key, plain), known);
    }
    return known;
}

class KeyFile : public LibsTest {
protected:
    void TearDown() override {
        LibsTest::TearDown();
        TripleDesSetKey(nullptr);
    }
    void Write(const std::string& strText) {
        std::ofstream(m_folder.Path() + "/" TDES_KEY_FILE_NAME, std::ios::binary | std::ios::trunc) << strText;
    }
    CLibFolder m_folder;
};

}  // namespace

TEST_F(KeyFile, KeyFromTheFileEncryptsAsOpenSslWithThatKey) {
    const Bytes plain = codectest::FromHex(kPlainHex);
    const Bytes builtIn = LibraryEncrypt(plain);
    const Bytes key = codectest::FromHex(kKeyHex);
    const Bytes expected = ExpectedCipher(key, plain);
    for (const std::string& strText :
         {std::string(kKeyHex), std::string(kKeyHex) + "\n", "  " + std::string(kKeyHex) + " \r\n\t"}) {
        Write(strText);
        gftest::CDebugCapture log;
        ASSERT_EQ(GF_InitLib(m_folder.Path().c_str()), 0) << strText;
        EXPECT_EQ(LibraryEncrypt(plain), expected) << strText;
        // Nothing of the key reaches the debug output, in either case of its digits.
        std::string strLog = log.Text();
        for (char& c : strLog)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(strLog.find("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(strLog.find("fedcba9876543210"), std::string::npos);
        ASSERT_EQ(GF_FiniLib(), 0);
    }
    // The known vector of the decryption side: what OpenSSL encrypted comes back.
    Bytes back(TDES_MAX_DATA);
    unsigned int uLen = 0;
    const Bytes& cipher = expected;
    ASSERT_EQ(GF_InitLib(m_folder.Path().c_str()), 0);
    ASSERT_EQ(TripleDesDecrypt(cipher.data(), static_cast<int>(cipher.size()), back.data(), &uLen), TDES_OK);
    back.resize(uLen);
    EXPECT_EQ(back, plain);
    ASSERT_EQ(GF_FiniLib(), 0);

    // Without the file the next start runs on the built-in key again.
    std::remove((m_folder.Path() + "/" TDES_KEY_FILE_NAME).c_str());
    ASSERT_EQ(GF_InitLib(m_folder.Path().c_str()), 0);
    EXPECT_EQ(LibraryEncrypt(plain), builtIn);
    EXPECT_NE(builtIn, expected);
}

TEST_F(KeyFile, MalformedOrUnreadableKeyFileStopsTheStart) {
    struct Case {
        const char* szName;
        std::string strText;
        uint32_t uError;
    };
    const Case kCases[] = {
        {"empty", "", GF_ERROR_PARAMETER_ERROR},
        {"31 digits", std::string(kKeyHex).substr(0, 31), GF_ERROR_PARAMETER_ERROR},
        {"33 digits", std::string(kKeyHex) + "0", GF_ERROR_PARAMETER_ERROR},
        {"not hex", "0123456789ABCDEFfedcba987654321g", GF_ERROR_PARAMETER_ERROR},
        {"two keys", std::string(kKeyHex) + "\n" + kKeyHex, GF_ERROR_PARAMETER_ERROR},
        {"blank inside", "0123456789ABCDEF fedcba9876543210", GF_ERROR_PARAMETER_ERROR},
        {"0x prefix", "0x0123456789ABCDEFfedcba9876543210", GF_ERROR_PARAMETER_ERROR},
        {"long file", std::string(kKeyHex) + std::string(TDES_KEY_FILE_MAX, ' '), GF_ERROR_PARAMETER_ERROR},
        {"NUL inside", std::string("0123456789ABCDEF\0fedcba987654321", 33), GF_ERROR_PARAMETER_ERROR},
    };
    const std::string strPath = m_folder.Path() + "/" TDES_KEY_FILE_NAME;
    unsigned char abBefore[TDES_KEY_SIZE];
    TripleDesGetKey(abBefore);
    for (const Case& c : kCases) {
        Write(c.strText);
        CCallLog log;
        EXPECT_EQ(GF_InitLib(m_folder.Path().c_str()), -1) << c.szName;
        EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), c.uError) << c.szName;
        EXPECT_TRUE(log.Lines().empty()) << c.szName << ": nothing was loaded";
        unsigned char abNow[TDES_KEY_SIZE];
        TripleDesGetKey(abNow);
        EXPECT_EQ(std::memcmp(abBefore, abNow, TDES_KEY_SIZE), 0) << c.szName << ": the key in force stays";
        EXPECT_EQ(GF_FiniLib(), -1) << c.szName << ": not started";
    }
    // Present but not readable: refused, never run on the built-in key instead.
    Write(kKeyHex);
    std::error_code ec;
    fs::permissions(strPath, fs::perms::none, ec);
    ASSERT_FALSE(ec) << ec.message();
    const bool bReadable = std::ifstream(strPath).is_open();  // closed again: Windows deletes no open file
    if (!bReadable) {                                         // root reads it anyway, and so does Windows
        EXPECT_EQ(GF_InitLib(m_folder.Path().c_str()), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_FILE_READ_ERROR);
    }
    fs::permissions(strPath, fs::perms::owner_read | fs::perms::owner_write, ec);
    std::remove(strPath.c_str());
    fs::create_directory(strPath);
    EXPECT_EQ(GF_InitLib(m_folder.Path().c_str()), -1) << "a folder of that name";
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_FILE_READ_ERROR);
    fs::remove(strPath);
    EXPECT_EQ(GF_InitLib(m_folder.Path().c_str()), 0) << "a good start after the refusals";
}
