/*
 * Checks the small text helpers: splitting security parameters from a URL, hex conversion, address
 * and time parsing, lower-casing, code page conversion and directory handling. Most tests feed
 * literals and compare results, with malformed, null and boundary input beside the good cases.
 * Output variables often start with a marker value, so a refused call can be seen to have left
 * them alone. The directory tests work on a real temporary folder, which the fixture provides.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/util/CodePage.h"
#include "core/util/Directories.h"
#include "core/util/HexText.h"
#include "core/util/SecurityParams.h"
#include "core/util/TextValues.h"
#include "runtime/mox.h"
#include "tests/common/TestDirs.h"

using namespace gafren;

namespace {

// Chosen so that byte i of the iv is i and byte i of the key is 0xA0 + i, which lets a loop check
// every position. One is in lower case and the other in upper case, so both are covered.
const char kIvHex[] = "000102030405060708090a0b0c0d0e0f";
const char kKeyHex[] = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";

TEST(SecurityParams, SplitsKeyAndIvAndDropsTheKeyFromTheUrl) {
    const std::string strBase = "http://10.0.0.5/ZEDRA/System/configurationData";
    const std::string strUrl = strBase + "?security=1&iv=" + kIvHex + "&key=" + kKeyHex;
    // No URL here carries -7, so finding it afterwards means the value was never written.
    int32_t iSecurity = -7;
    uint8_t abKey[16] = {};
    uint8_t abIv[16] = {};
    std::string strUse;
    ASSERT_TRUE(SplitSecurityParams(strUrl.c_str(), iSecurity, abKey, abIv, strUse));
    EXPECT_EQ(iSecurity, 1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(abIv[i], i);
        EXPECT_EQ(abKey[i], 0xA0 + i);
    }
    EXPECT_EQ(strUse, strBase + "?security=1&iv=" + kIvHex);
    EXPECT_EQ(strUse.find("key"), std::string::npos);
}

TEST(SecurityParams, OtherModesAndAmpersandForm) {
    // Mode 0 is accepted although "zz" and "yy" are not hex, because neither is decoded. The key
    // is still cut from the URL.
    const std::string strUrl = std::string("http://h/x?a=1&security=0&iv=zz&key=yy");
    int32_t iSecurity = -7;
    uint8_t abKey[16] = {9};
    uint8_t abIv[16] = {9};
    std::string strUse;
    ASSERT_TRUE(SplitSecurityParams(strUrl.c_str(), iSecurity, abKey, abIv, strUse));
    EXPECT_EQ(iSecurity, 0);
    EXPECT_EQ(abKey[0], 9);  // not an AES mode: key and iv untouched
    EXPECT_EQ(strUse, "http://h/x?a=1&security=0&iv=zz");
}

TEST(SecurityParams, RefusesMissingPartsWrongOrderAndBadHex) {
    const std::string kRefused[] = {
        "http://h/x",
        "http://h/x?security=1&iv=" + std::string(kIvHex),
        // key before iv: the order is part of the form
        "http://h/x?security=1&key=" + std::string(kKeyHex) + "&iv=" + kIvHex,
        // a short iv must not borrow the key's characters
        "http://h/x?security=1&iv=0001&key=" + std::string(kKeyHex),
        "http://h/x?security=1&iv=" + std::string(kIvHex) + "&key=" + std::string(kKeyHex) + "00",
        "http://h/x?security=1&iv=" + std::string(kIvHex) + "&key=G0A1A2A3A4A5A6A7A8A9AAABACADAEAF",
        "http://h/x?security=x&iv=" + std::string(kIvHex) + "&key=" + kKeyHex,
    };
    for (const std::string& strUrl : kRefused) {
        int32_t iSecurity = -7;
        uint8_t abKey[16] = {9};
        // Only the first byte becomes 9, the rest are 0; that byte is the one checked after the
        // refusal.
        uint8_t abIv[16] = {9};
        std::string strUse;
        EXPECT_FALSE(SplitSecurityParams(strUrl.c_str(), iSecurity, abKey, abIv, strUse)) << strUrl;
        EXPECT_EQ(iSecurity, -7) << strUrl;
        EXPECT_EQ(abKey[0], 9) << strUrl;
        EXPECT_EQ(abIv[0], 9) << strUrl;
        // Whatever was refused, a key part never stays in the URL to use.
        const size_t nKey = strUrl.find("&key=");
        EXPECT_EQ(strUse, nKey != std::string::npos && strUrl.find("&iv=") < nKey ? strUrl.substr(0, nKey) : strUrl)
            << strUrl;
    }
}

TEST(HexText, DigitsBytesAndSubstrings) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    uint8_t abOut[16];
    // Read in pairs: "0f", "A0", "zz", then "1" with its partner missing. The lone digit is the
    // high half, so the fourth byte is 0x10.
    HexToBytes16("0fA0zz1", abOut);  // non-digits and missing characters count as 0
    EXPECT_EQ(abOut[0], 0x0F);
    EXPECT_EQ(abOut[1], 0xA0);
    EXPECT_EQ(abOut[2], 0x00);
    EXPECT_EQ(abOut[3], 0x10);
    EXPECT_EQ(abOut[15], 0x00);
    // Positions count from 1: the third character of "xx1Fyy" is '1', and two characters make
    // 0x1F. That is also why a start of 0 gives 0 below.
    EXPECT_EQ(HexSubstrToInt("xx1Fyy", 3, 2), 0x1Fu);
    EXPECT_EQ(HexSubstrToInt("abc", 2, 5), 0u);  // past the end
    EXPECT_EQ(HexSubstrToInt("abc", 0, 1), 0u);

    const uint8_t abBytes[] = {0x00, 0xAB, 0x7F};
    // Three bytes need six digits and a terminator, so 7 is the smallest size that fits.
    char szOut[7];
    size_t nOut = 99;
    ASSERT_TRUE(BytesToHexText(abBytes, 3, szOut, sizeof(szOut), &nOut));
    EXPECT_STREQ(szOut, "00ab7f");
    EXPECT_EQ(nOut, 6u);
    // Six places would hold the digits but not the terminator. The call refuses and leaves an
    // empty string, not a partial one.
    char szSmall[6] = "xxxxx";
    EXPECT_FALSE(BytesToHexText(abBytes, 3, szSmall, sizeof(szSmall), &nOut));
    EXPECT_STREQ(szSmall, "");
}

TEST(TextValues, IPv4Addresses) {
    const uint32_t uValue = ParseIPv4Address("10.1.2.3");
    uint8_t abBytes[4];
    // Looks at the value as it lies in memory: the first part of the address comes first, whatever
    // the machine's byte order.
    std::memcpy(abBytes, &uValue, 4);
    EXPECT_EQ(abBytes[0], 0x0A);
    EXPECT_EQ(abBytes[1], 0x01);
    EXPECT_EQ(abBytes[2], 0x02);
    EXPECT_EQ(abBytes[3], 0x03);
    for (const char* szBad : {"10.1.2", "10.1.2.256", "10.1.2.-3", "a.b.c.d", "", "1.2.3.4.5", "1..2.3"}) {
        EXPECT_EQ(ParseIPv4Address(szBad), 0u) << szBad;
    }
    EXPECT_EQ(ParseIPv4Address(nullptr), 0u);
}

TEST(TextValues, IsoTimesAreUtc) {
    EXPECT_EQ(ParseIsoTime("1970-01-01T00:00:00Z"), 0);
    // 2020-01-01 is 1577836800; one day more (86400) and 03:04:05 (11045) give 1577934245.
    EXPECT_EQ(ParseIsoTime("2020-01-02T03:04:05Z"), 1577934245);
    EXPECT_EQ(ParseIsoTime("2000-02-29T23:59:59Z"), 951868799);
    // In turn: no closing Z, 29 February in a common year, month 13, hour 24, and texts that are
    // no time at all.
    for (const char* szBad : {"2020-01-02T03:04:05", "2021-02-29T00:00:00Z", "2020-13-01T00:00:00Z",
                              "2020-01-01T24:00:00Z", "garbage", ""}) {
        EXPECT_EQ(ParseIsoTime(szBad), -1) << szBad;
    }
    EXPECT_EQ(ParseIsoTime(nullptr), -1);
}

TEST(TextValues, LowerCaseInPlace) {
    // An array, not a pointer to a literal, because the text is changed in place.
    char szText[] = "Content-LENGTH: 5";
    StrToLowerInPlace(szText);
    EXPECT_STREQ(szText, "content-length: 5");
    StrToLowerInPlace(nullptr);
}

TEST(CodePage, PassesTextsThroughAndHandlesNull) {
    // Holds a two-byte and a three-byte UTF-8 character, so a conversion that altered non-ASCII
    // bytes would show.
    const char kText[] = "caf\xC3\xA9 \xE4\xB8\xAD";
    EXPECT_EQ(Utf8ToAnsiString(kText), kText);
    EXPECT_EQ(AnsiToUtf8String(kText), kText);
    EXPECT_EQ(Utf8ToAnsiString(nullptr), "");
    EXPECT_EQ(AnsiToUtf8(""), nullptr);
    EXPECT_EQ(AnsiToUtf8(nullptr), nullptr);
    char* szOut = Utf8ToAnsi(kText);
    ASSERT_NE(szOut, nullptr);
    EXPECT_STREQ(szOut, kText);
    // The converted text belongs to the caller and is released with MOX_Free.
    MOX_Free(szOut);
}

class DirectoriesTest : public ::testing::Test {
protected:
    static bool IsDir(const std::string& strPath) { return std::filesystem::is_directory(strPath); }
    gftest::CTempDir m_dir{"util"};
    // Needs m_dir to be initialised first, so it stays below it.
    const std::string m_strDir = m_dir.Path();
};

TEST_F(DirectoriesTest, MakesEveryLevel) {
    EXPECT_EQ(MakeDirectories(m_strDir + "/a/b/c"), 0);
    EXPECT_TRUE(IsDir(m_strDir + "/a"));
    EXPECT_TRUE(IsDir(m_strDir + "/a/b"));
    EXPECT_TRUE(IsDir(m_strDir + "/a/b/c"));
    EXPECT_EQ(MakeDirectories(m_strDir + "/a/b/c"), 0);   // existing: fine
    // Backslashes, and a slash at the end, lead to the same directories as plain slashes.
    EXPECT_EQ(MakeDirectories(m_strDir + "\\x\\y/"), 0);  // either separator
    EXPECT_TRUE(IsDir(m_strDir + "/x/y"));
}

TEST_F(DirectoriesTest, RefusesLongPathsAndFilesInTheWay) {
    std::string strLong = m_strDir;
    // Adds 9 characters at a time until the length reaches the limit or passes it.
    while (strLong.size() < MAKE_DIRECTORIES_PATH_MAX) {
        strLong += "/abcdefgh";
    }
    EXPECT_EQ(MakeDirectories(strLong), -1);
    EXPECT_FALSE(IsDir(m_strDir + "/abcdefgh"));  // refused before anything was made
    const std::string strFile = m_strDir + "/file";
    FILE* f = std::fopen(strFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // A plain file stands where a directory is needed, so the level below it cannot be made.
    EXPECT_EQ(MakeDirectories(strFile + "/sub"), -1);
    EXPECT_EQ(MakeDirectories(""), -1);
}

TEST_F(DirectoriesTest, FreeSpaceOfTheVolume) {
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(m_strDir, ec);
    ASSERT_FALSE(ec) << ec.message();
    const uint64_t ullExpected = static_cast<uint64_t>(space.available);
    const uint64_t ullFree = GetDiskFreeBytes(m_strDir.c_str());
    ASSERT_GT(ullFree, 0u);
    // Other processes write meanwhile: the two readings agree within 64 MiB.
    const uint64_t ullDiff = ullFree > ullExpected ? ullFree - ullExpected : ullExpected - ullFree;
    EXPECT_LT(ullDiff, 64ull << 20);
    EXPECT_EQ(GetDiskFreeBytes(nullptr), 0u);
    EXPECT_EQ(GetDiskFreeBytes((m_strDir + "/missing/x").c_str()), 0u);
    EXPECT_TRUE(IsDiskSpaceEnough(m_strDir.c_str(), 0));
    EXPECT_FALSE(IsDiskSpaceEnough(m_strDir.c_str(), UINT64_MAX));
    // Null is refused even when no space at all is asked for.
    EXPECT_FALSE(IsDiskSpaceEnough(nullptr, 0));
}

TEST(Directories, ParentDirectoryReferences) {
    EXPECT_TRUE(HasNoParentDirRef("a/b/c.txt"));
    // A parent reference counts with backslashes too, and in the middle of a path as well as at
    // its start.
    EXPECT_FALSE(HasNoParentDirRef("a\\..\\b"));
    EXPECT_FALSE(HasNoParentDirRef("../etc/passwd"));
}

}  // namespace
