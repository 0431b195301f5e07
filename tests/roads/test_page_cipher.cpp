// GF_Encrypt, GF_Decrypt and GF_GetNetworkInfo. Expected ciphertexts come
// from OpenSSL's DES composed into the 16-byte block cipher, never from the
// library's own cipher.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/codec/CTripleDes.h"
#include "core/state/LastError.h"
#include "core/xml/XMLNode.h"
#include "gafren.h"
#include "tests/roads/TokenOracle.h"

using namespace gafren;

namespace {

using namespace tokentest;

// Outcome of one GF_Encrypt call. The text is empty after a failed call, and the length is still
// 0xDEAD if the call did not store one.
struct SToken {
    int32_t iResult;
    std::string strText;
    uint32_t uLength;
};

SToken Encrypt(int32_t iMode, const std::string& strInput, int32_t iSubMode = 0) {
    std::vector<char> out(GF_ENCRYPT_OUTPUT_SIZE + 16, '\x5A');
    uint32_t uLength = 0xDEAD;
    const int32_t iResult = GF_Encrypt(iMode, strInput.c_str(), out.data(), &uLength, nullptr, iSubMode);
    // Nothing beyond the documented size is ever written.
    for (size_t i = GF_ENCRYPT_OUTPUT_SIZE; i < out.size(); ++i)
        EXPECT_EQ(out[i], '\x5A') << i;
    std::string strText = iResult == 0 && out[0] != '\x5A' ? std::string(out.data()) : std::string();
    return {iResult, strText, uLength};
}

// What a bound token carries as its hardware address while the process has no network information.
const std::string kZeroMac = "00:00:00:00:00:00";

// Splits "a?b?c?r" at its question marks.
std::vector<std::string> Fields(const std::string& s) {
    std::vector<std::string> v;
    std::stringstream in(s);
    std::string f;
    while (std::getline(in, f, '?'))
        v.push_back(f);
    // getline does not report an empty field at the end: "a?b?" yields "a" and "b", and the third,
    // empty field is added here. An empty text has no fields at all.
    if (!s.empty() && s.back() == '?') v.push_back("");
    return v;
}

// Accepts one to five decimal digits with a value up to 32767. The length is checked before
// std::stoi, which thus sees 99999 at most and cannot overflow.
bool IsRandomNumber(const std::string& s) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoi(s) <= 32767;
}

}  // namespace

namespace {

// The plain text of a bound token made in a process that never looked up
// its network information; "" when the token could not be made.
std::string FirstBoundToken(uint32_t* pLength, std::string* pHex) {
    const SToken t = Encrypt(1, "abc");
    *pLength = t.uLength;
    *pHex = t.strText;
    return t.iResult == 0 ? OpenToken(t.strText) : std::string();
}

}  // namespace

// The binding stays empty until the first network look-up of the process,
// so the check runs in a fresh process of its own.
TEST(PageToken, BoundTokenBeforeAnyNetworkInfoCarriesEmptyAddressAndZeroMac) {
    ROADS_REQUIRE_OPENSSL();
    // In this style the child starts the test program anew and runs only this test, so a network
    // look-up made by an earlier test is not inherited, as it would be with a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child checks the token itself and reports through its exit code. "abc", an empty
    // address, the 17 characters of the zero hardware address, three question marks and one to
    // five digits make 24 to 28 characters. That is two blocks, hence a length of 32 and 64
    // hexadecimal digits.
    EXPECT_EXIT(
        {
            uint32_t uLength = 0;
            std::string strHex;
            const std::vector<std::string> f = Fields(FirstBoundToken(&uLength, &strHex));
            const bool bOk = f.size() == 4 && f[0] == "abc" && f[1].empty() && f[2] == kZeroMac &&
                             IsRandomNumber(f[3]) && uLength == 32 && strHex.size() == 2 * uLength &&
                             std::regex_match(strHex, std::regex("[0-9A-F]+"));
            std::fprintf(stderr, "token fields: %zu\n", f.size());
            std::exit(bOk ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "token fields: 4");
}

TEST(PageToken, Base64ModeMatchesTheReferenceCipher) {
    ROADS_REQUIRE_OPENSSL();
    // The cipher size is the text rounded up to whole 16-byte blocks, with one block even for the
    // empty text. Base64 then takes 4 characters for each started group of 3 bytes: 32 bytes give
    // 4 * 11 = 44, and 160 give 4 * 54 = 216.
    struct {
        std::string strInput;
        uint32_t uCipher;
        size_t nText;
    } cases[] = {
        {"", 16, 24},
        {"abc", 16, 24},
        {"0123456789abcdefg", 32, 44},      // 17 characters: two blocks
        {std::string(160, 'k'), 160, 216},  // the largest input
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strInput.size());
        const SToken t = Encrypt(3, c.strInput);
        ASSERT_EQ(t.iResult, 0);
        EXPECT_EQ(t.uLength, c.uCipher);
        EXPECT_EQ(t.strText.size(), c.nText);
        EXPECT_EQ(t.strText, Base64(Reference(Of(c.strInput), true)));
    }
}

TEST(PageToken, TooLongInputsAreRefusedAndLeaveTheOutputAlone) {
    // The binding takes at least 21 characters: three question marks, an empty address, 17 for the
    // hardware address and one digit. So 140 characters become 161 or more, just past the limit,
    // whatever was looked up earlier in the process.
    struct {
        int32_t iMode, iSubMode;
        std::string strInput;
    } cases[] = {
        {3, 0, std::string(161, 'x')}, {1, 0, std::string(161, 'x')},
        {1, 0, std::string(160, 'x')},  // fits alone, not with its binding
        {1, 0, std::string(140, 'x')},  // the composed token would pass 160
        {1, 1, std::string(162, 'A')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strInput.size());
        char out[GF_ENCRYPT_OUTPUT_SIZE];
        std::memset(out, 'Q', sizeof(out));
        // Like the 'Q' bytes in the output, 77 is a mark: a refused call that stored a length
        // would overwrite it.
        uint32_t uLength = 77;
        EXPECT_EQ(GF_Encrypt(c.iMode, c.strInput.c_str(), out, &uLength, nullptr, c.iSubMode), -1);
        EXPECT_EQ(uLength, 77u);
        EXPECT_EQ(out[0], 'Q');
    }
}

TEST(PageToken, RenewKeepsTheTextAndDrawsANewRandomNumber) {
    ROADS_REQUIRE_OPENSSL();
    const std::string strBody = "user?10.1.2.3?aa:bb:cc:dd:ee:ff";
    // The body has 31 characters and the old number adds 6, so the 37 are padded to 48 bytes, or
    // 96 digits. The address in it is made up, which shows that renewing keeps the token's own
    // binding and does not put in this machine's.
    const std::string strHex = UpperHex(Reference(Of(strBody + "?12345"), true));
    for (const std::string& strInput : {strHex, [&] {
                                            std::string s = strHex;  // lower-case digits read the same
                                            for (char& c : s)
                                                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                                            return s;
                                        }()}) {
        const SToken t = Encrypt(1, strInput, 1);
        ASSERT_EQ(t.iResult, 0);
        const std::string strPlain = OpenToken(t.strText);
        ASSERT_EQ(strPlain.rfind(strBody + "?", 0), 0u) << strPlain;
        EXPECT_TRUE(IsRandomNumber(strPlain.substr(strBody.size() + 1))) << strPlain;
        // The length counts cipher bytes, half the number of hexadecimal digits.
        EXPECT_EQ(t.uLength, FromHex(t.strText).size());
    }
    // Only the text after the last question mark is replaced.
    const SToken t = Encrypt(1, UpperHex(Reference(Of("a?b?"), true)), 1);
    ASSERT_EQ(t.iResult, 0);
    // Nothing follows the last question mark in this input, and a number is still appended behind
    // both kept fields.
    EXPECT_EQ(OpenToken(t.strText).rfind("a?b?", 0), 0u);
}

TEST(PageToken, MalformedRenewInputIsRefused) {
    ROADS_REQUIRE_OPENSSL();
    // A valid token of one block, 32 digits, which the next cases damage one way at a time: 33
    // digits, a "G" among them, or only 16. The last case is well formed, but its 160 characters
    // up to the question mark leave no room for even one digit.
    const std::string strBlock = UpperHex(Reference(Of("x?1"), true));
    struct {
        const char* pszWhy;
        std::string strInput;
    } cases[] = {
        {"empty", ""},
        {"odd digit count", strBlock + "A"},
        {"not hexadecimal", strBlock.substr(0, 30) + "G0"},
        {"half a block", strBlock.substr(0, 16)},
        {"no question mark", UpperHex(Reference(Of("plain text"), true))},
        {"renewed token too long", UpperHex(Reference(Of(std::string(159, 'a') + "?"), true))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        char out[GF_ENCRYPT_OUTPUT_SIZE];
        std::memset(out, 'Q', sizeof(out));
        uint32_t uLength = 77;
        EXPECT_EQ(GF_Encrypt(1, c.strInput.c_str(), out, &uLength, nullptr, 1), -1);
        EXPECT_EQ(uLength, 77u);
        EXPECT_EQ(out[0], 'Q');
    }
}

TEST(PageToken, DecryptUndoesTheBase64Mode) {
    ROADS_REQUIRE_OPENSSL();
    const std::string strText = "0123456789abcdefg";
    const SToken t = Encrypt(3, strText);
    ASSERT_EQ(t.iResult, 0);
    unsigned char out[GF_DECRYPT_OUTPUT_SIZE + 8];
    std::memset(out, 0x5A, sizeof(out));
    uint32_t uLength = 0;
    ASSERT_EQ(GF_Decrypt(3, t.strText.c_str(), reinterpret_cast<char*>(out), &uLength), 0);
    // The length is that of the whole output, not of the 17 characters: 32 bytes come from the
    // token and 128 from the zeros behind it. A caller has to find the end of the text by its
    // padding.
    EXPECT_EQ(uLength, 160u);
    EXPECT_EQ(std::memcmp(out, strText.data(), strText.size()), 0);
    // The 17 characters fill two blocks only with 15 zero bytes, at offsets 17 to 31.
    for (size_t i = strText.size(); i < 32; ++i)
        EXPECT_EQ(out[i], 0) << i;
    // The rest is the decryption of zero blocks.
    const Bytes zeros = Reference(Bytes(128, 0), false);
    EXPECT_EQ(std::memcmp(out + 32, zeros.data(), zeros.size()), 0);
    for (size_t i = GF_DECRYPT_OUTPUT_SIZE; i < sizeof(out); ++i)
        EXPECT_EQ(out[i], 0x5A) << i;
}

TEST(PageToken, DecryptOtherModesAndBadInput) {
    char out[GF_DECRYPT_OUTPUT_SIZE];
    uint32_t uLength = 9;
    // These modes report success but leave output and length as they were, so the result alone
    // does not tell a caller that something was decrypted.
    for (int32_t iMode : {1, 2, 0, 7}) {
        std::memset(out, 'Q', sizeof(out));
        EXPECT_EQ(GF_Decrypt(iMode, "QUJD", out, &uLength), 0) << iMode;
        EXPECT_EQ(out[0], 'Q');
        EXPECT_EQ(uLength, 9u);
    }
    EXPECT_EQ(GF_Decrypt(3, std::string(161, 'A').c_str(), out, &uLength), -1);
    EXPECT_EQ(uLength, 9u);
    EXPECT_EQ(GF_Encrypt(2, "abc", out, &uLength, nullptr, 0), 0);
    EXPECT_EQ(uLength, 9u);
}

TEST(PageToken, NullPointersStoreTheParameterError) {
    char out[GF_ENCRYPT_OUTPUT_SIZE];
    uint32_t uLength = 0;
    struct {
        const char* pszWhy;
        // The lambdas capture nothing and so convert to plain function pointers. Each passes null
        // for one argument, and the parameter error has to come even where the input "a" would be
        // refused as a token to renew.
        int32_t (*pfnCall)(char*, uint32_t*);
    } cases[] = {
        {"encrypt input", [](char* o, uint32_t* l) { return GF_Encrypt(3, nullptr, o, l, nullptr, 0); }},
        {"encrypt output", [](char*, uint32_t* l) { return GF_Encrypt(1, "a", nullptr, l, nullptr, 0); }},
        {"encrypt length", [](char* o, uint32_t*) { return GF_Encrypt(1, "a", o, nullptr, nullptr, 1); }},
        {"decrypt input", [](char* o, uint32_t* l) { return GF_Decrypt(3, nullptr, o, l); }},
        {"decrypt output", [](char*, uint32_t* l) { return GF_Decrypt(3, "QUJD", nullptr, l); }},
        {"network info", [](char*, uint32_t*) { return GF_GetNetworkInfo(nullptr); }},
    };
    // A mode that does nothing accepts anything.
    EXPECT_EQ(GF_Encrypt(2, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(GF_Decrypt(2, nullptr, nullptr, nullptr), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhy);
        // Cleared for each case, so that the error left by the one before cannot pass for this
        // one's.
        SetSDKLastError(GF_ERROR_NONE);
        EXPECT_EQ(c.pfnCall(out, &uLength), -1);
        EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    }
}

// The page's stream secret key is made with the Base64 mode and read back
// by the path every player open uses.
TEST(PageToken, Base64TokenServesAsStreamSecretKey) {
    const std::string strKey = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";  // 64 bytes
    const SToken t = Encrypt(3, strKey);
    ASSERT_EQ(t.iResult, 0);
    // The 64 bytes are four whole blocks and give 4 * 22 = 88 characters; being strictly below the
    // block size leaves room for the closing NUL.
    ASSERT_LT(t.strText.size(), static_cast<size_t>(GF_SECRET_KEY_BLOCK_SIZE));
    unsigned char abKey[TDES_SECRET_KEY_SIZE];
    ASSERT_EQ(TripleDesDecryptSecretKey(t.strText.c_str(), abKey), TDES_OK);
    EXPECT_EQ(std::memcmp(abKey, strKey.data(), strKey.size()), 0);
}
