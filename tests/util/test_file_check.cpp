/*
 * Checks the test applied to downloaded files: whether the first bytes fit the extension, and
 * whether a file that fails is deleted. The fixture writes real files into a temporary folder and
 * looks at both the return value, true when the file was removed, and the file's existence. The
 * magic table and the extension parser are also tested on their own, without touching the disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/util/FileCheck.h"
#include "tests/common/TestDirs.h"

using namespace gafren;

namespace {

class FileCheckTest : public ::testing::Test {
protected:
    // Binary mode keeps the bytes exact. The open is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value, hence the separate null test.
    std::string Write(const std::string& strName, const std::vector<uint8_t>& abData) {
        const std::string strPath = m_strDir + "/" + strName;
        FILE* f = std::fopen(strPath.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(abData.data(), 1, abData.size(), f);
            std::fclose(f);
        }
        return strPath;
    }
    static bool Exists(const std::string& strPath) { return std::filesystem::exists(strPath); }
    // Fills the head up to 32 bytes, so that a verdict comes from the leading bytes and not from
    // the file being too short. The argument is a copy; the caller's data stays as it was.
    static std::vector<uint8_t> Padded(std::vector<uint8_t> abHead) {
        abHead.resize(32, 0x20);
        return abHead;
    }
    gftest::CTempDir m_dir{"util"};
    // Must follow m_dir: members are initialised in declaration order and this one reads the
    // folder's path.
    const std::string m_strDir = m_dir.Path();
};

TEST_F(FileCheckTest, KeepsMatchingFilesAndDeletesMismatches) {
    // The upper-case extension still has to be matched with the JPEG bytes.
    const std::string strJpg = Write("photo.JPG", Padded({0xFF, 0xD8, 0xFF, 0xE0}));
    EXPECT_FALSE(CheckDownloadedFile(strJpg.c_str(), true));
    EXPECT_TRUE(Exists(strJpg));

    const std::string strBadPng = Write("pic.png", Padded({'<', 'h', 't', 'm', 'l', '>'}));
    EXPECT_TRUE(CheckDownloadedFile(strBadPng.c_str(), true));
    EXPECT_FALSE(Exists(strBadPng));

    // Without the extension check a mismatch is kept.
    const std::string strKept = Write("pic2.png", Padded({'<', 'h'}));
    EXPECT_FALSE(CheckDownloadedFile(strKept.c_str(), false));
    EXPECT_TRUE(Exists(strKept));
}

TEST_F(FileCheckTest, ExecutableImageIsDeletedEvenWithoutExtensionCheck) {
    // 'M', 'Z' opens a Windows executable, which is removed whatever its extension and even with
    // the check turned off.
    const std::string strExe = Write("update.bin", Padded({'M', 'Z', 0x90, 0x00}));
    EXPECT_TRUE(CheckDownloadedFile(strExe.c_str(), false));
    EXPECT_FALSE(Exists(strExe));
}

TEST_F(FileCheckTest, ShortAndMissingFilesAreNeverDeleted) {
    // At 10 bytes this file is kept, although it starts like an executable and does not fit .jpg.
    const std::string strShort = Write("tiny.jpg", {'M', 'Z', 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_FALSE(CheckDownloadedFile(strShort.c_str(), true));
    EXPECT_TRUE(Exists(strShort));
    EXPECT_FALSE(CheckDownloadedFile((m_strDir + "/absent.jpg").c_str(), true));
    EXPECT_FALSE(CheckDownloadedFile(nullptr, true));
}

struct MagicCase {
    const char* m_szExt;
    std::vector<uint8_t> m_abHead;
    bool m_bMatches;
};

TEST(FileMagic, TableOfExtensions) {
    const MagicCase kCases[] = {
        {"jpg", {0xFF, 0xD8}, true},
        {"jpg", {0xFF, 0xD9}, false},
        {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, true},
        {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, false},
        {"gz", {0x1F, 0x8B, 0x08}, true},
        {"gz", {0x1F, 0x8B, 0x09}, false},
        {"aac", {'Z', 'O', 'W', 'P'}, true},
        {"aac", {0xFF, 0xF1}, true},
        {"aac", {0xFF, 0xF9}, true},
        {"aac", {0xFF, 0xF2}, false},
        {"wav", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}, true},
        {"wav", {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 'f', 'm', 't', 'x'}, false},
        {"wav", {'Z', 'O', 'W', 'P'}, true},
        {"xlsx", {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00}, true},
        {"xlsx", {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x08, 0x00}, false},
        {"zip", {0x50, 0x4B, 0x03, 0x04}, true},
        {"zip", {0x50, 0x4B, 0x05, 0x06}, false},
        {"cal", {0, 0, 0, 0, 0, 0, 0, 0, 'C', 'M'}, true},
        {"cal", {0, 0, 0, 0, 0, 0, 0, 0, 'C', 'F'}, true},
        {"cal", {0, 0, 0, 0, 0, 0, 0, 0, 'C', 'X'}, false},
        {"txt", {0, 1, 2}, true},
        {"", {0, 1, 2}, true},
    };
    for (const MagicCase& c : kCases) {
        // Zeroed for each row, so bytes a row does not give are 0 and nothing carries over from
        // the row before. The copy stops at the shorter of the two lengths.
        uint8_t abFirst[FILE_CHECK_MAGIC_BYTES] = {};
        for (size_t i = 0; i < c.m_abHead.size() && i < sizeof(abFirst); ++i) {
            abFirst[i] = c.m_abHead[i];
        }
        EXPECT_EQ(MagicMatchesExtension(c.m_szExt, abFirst), c.m_bMatches) << c.m_szExt;
    }
}

TEST(FileExtension, LastComponentLastDotLowerCase) {
    // Only a dot in the last component counts, after either kind of slash: "C:\\a.b\\c" has no
    // extension, while "y.TAR.GZ" gives "gz".
    const struct {
        const char* m_szPath;
        const char* m_szExt;
    } kCases[] = {
        {"C:\\a.b\\c", ""}, {"C:/x/y.TAR.GZ", "gz"},      {"/tmp/a.b/c", ""}, {"/tmp/pic.JpG", "jpg"},
        {"noext", ""},      {"dir\\sub/file.Zip", "zip"}, {"trailing.", ""},  {"", ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(GetFileExtension(c.m_szPath), c.m_szExt) << c.m_szPath;
    }
    EXPECT_EQ(GetFileExtension(nullptr), "");
}

}  // namespace
