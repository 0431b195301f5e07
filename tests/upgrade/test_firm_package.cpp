/*
 * Runs CFirmPackage over packages built on the spot: first single files with good and damaged
 * headers, then folders and zip files searched for a package that suits a device name. Both
 * fixtures swap the process-wide descramble table for the test table, because the packages are
 * scrambled with it, and put the old one back afterwards. A zip takes two steps, a check that
 * finds the right entry and a Decompression that writes it to a temporary file, which the test
 * deletes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/state/LastError.h"
#include "services/upgrade/FirmPackage.h"
#include "tests/common/TestEnv.h"
#include "tests/common/testpeers.h"
#include "tests/upgrade/PackageMaker.h"

using namespace gafren;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;
using upgradetest::MakePackage;
using upgradetest::MultiSpec;
using upgradetest::PackageSpec;

PackageSpec Single(const std::string& strName, uint32_t uHeadSize, bool bBreakChecksum = false, size_t nBody = 200) {
    PackageSpec spec;
    spec.strName = strName;
    spec.uHeadSize = uHeadSize;
    spec.bBreakChecksum = bBreakChecksum;
    spec.nBodyBytes = nBody;
    return spec;
}

// Takes the spec by value, so the caller's spec stays as it was and calls can be nested inside a
// table of cases.
PackageSpec WithMagic(PackageSpec spec, const char* szMagic) {
    spec.strMagic = szMagic;
    return spec;
}

// Saves the descramble table before replacing it, so tests that run later in the same process find
// the one they expect. Files go into m_dir, which each test gets anew.
class FirmPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetFirmDescrambleTable(m_abSaved);
        SetFirmDescrambleTable(upgradetest::kTestTable);
    }
    void TearDown() override { SetFirmDescrambleTable(m_abSaved); }

    int32_t Check(const std::string& strBytes, const std::string& strExpected, CFirmPackage* pPackage,
                  bool bDoubleBackup = false) {
        // Each call overwrites the same file. Several tests pass one CFirmPackage through here
        // repeatedly and rely on the Reset below to start it afresh for each file.
        const std::string strPath = m_dir.File("pkg.bin");
        WriteFile(strPath, strBytes);
        pPackage->Reset(strPath, FIRM_FIRST_CHUNK_DEFAULT, bDoubleBackup);
        return pPackage->CheckFirmPackage(strPath, strExpected);
    }

    testpeers::CTempDir m_dir;
    uint8_t m_abSaved[16];
};

// The pairs of neighbouring sizes pin the accepted header size to 17 up to 65536, both included. A
// name of 20 bytes fills its field with no closing zero, so the comparison has to stop at 20 bytes
// on both sides. An empty name in the package suits every device, while an empty expected name
// does not suit a named package.
TEST_F(FirmPackageTest, SinglePackages) {
    struct Case {
        const char* szWhat;
        PackageSpec spec;
        std::string strExpected;
        int32_t iResult;
    } cases[] = {
        {"good", Single("DS-9000", 64), "DS-9000", 0},
        {"empty name matches any", Single("", 64), "anything", 0},
        {"other name", Single("DS-9000", 64), "DS-8000", -1},
        {"expected longer than 20: its first 20 bytes", Single("ABCDEFGHIJKLMNOPQRST", 64), "ABCDEFGHIJKLMNOPQRSTUVWX",
         0},
        {"no expected name", Single("DS-9000", 64), "", -1},
        {"bad checksum", Single("DS-9000", 64, true), "DS-9000", -1},
        {"bad magic", WithMagic(Single("DS-9000", 64), "XXUZ"), "DS-9000", -1},
        {"head size 16", Single("", 16), "x", -1},
        {"head size 17", Single("", 17), "x", 0},
        {"head size 65536", Single("", 65536), "x", 0},
        {"head size 65537", Single("", 65537), "x", -1},
    };
    for (const Case& c : cases) {
        CFirmPackage package;
        EXPECT_EQ(Check(MakePackage(c.spec), c.strExpected, &package), c.iResult) << c.szWhat;
        if (c.iResult == 0) {
            EXPECT_EQ(package.Table().iKind, FIRM_KIND_SINGLE) << c.szWhat;
            ASSERT_EQ(package.Table().uCount, 1u) << c.szWhat;
            EXPECT_EQ(package.Table().auOffset[0], 0u);
            // A single package is one entry over the whole file, header included: 64 + 200 = 264
            // bytes in the first case. MakePackage gives the same bytes for the same spec, so
            // calling it again is a fair measure.
            EXPECT_EQ(package.Table().auLength[0], MakePackage(c.spec).size());
        }
    }
}

TEST_F(FirmPackageTest, ShortAndTruncatedFiles) {
    CFirmPackage package;
    const std::string strGood = MakePackage(Single("N", 64));
    // One byte short of the 64-byte fixed part of the header.
    EXPECT_EQ(Check(strGood.substr(0, 63), "N", &package), -1);
    EXPECT_EQ(Check("", "N", &package), -1);
    // a header announced longer than the file
    PackageSpec spec = MultiSpec("N", {100, 100});
    // Two entries make a header of 64 + 2 x 44 = 152 bytes. The cut at 100 leaves the fixed part
    // whole but ends inside the first entry.
    const std::string strMulti = MakePackage(spec);
    EXPECT_EQ(Check(strMulti.substr(0, 100), "N", &package), -1);
    EXPECT_EQ(package.CheckFirmPackage(m_dir.File("none.bin"), "N"), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_FILE_OPEN_ERROR));
}

TEST_F(FirmPackageTest, MultiPackages) {
    CFirmPackage package;
    ASSERT_EQ(Check(MakePackage(MultiSpec("DS-9000", {100, 200, 300})), "DS-9000", &package), 0);
    EXPECT_EQ(package.Table().iKind, FIRM_KIND_MULTI);
    ASSERT_EQ(package.Table().uCount, 3u);
    const uint32_t uFirst = 64 + 3 * 44;
    EXPECT_EQ(package.Table().auOffset[0], uFirst);
    EXPECT_EQ(package.Table().auLength[2], 300u);
    // The 300 added here is 100 + 200, the sizes of the two parts before, and only by chance
    // equals the third part's own length.
    EXPECT_EQ(package.Table().auOffset[2], uFirst + 300);

    // a double-backup device takes the file as one package
    ASSERT_EQ(Check(MakePackage(MultiSpec("DS-9000", {100, 200})), "DS-9000", &package, true), 0);
    EXPECT_EQ(package.Table().iKind, FIRM_KIND_SINGLE);
    // Only the kind changes: the two entries of the header are still counted.
    EXPECT_EQ(package.Table().uCount, 2u);

    // another device's package: every entry skipped
    EXPECT_EQ(Check(MakePackage(MultiSpec("DS-9000", {100})), "DS-1", &package), -1);
}

// MakePackage computes the checksum after writing the altered fields, so it is correct in every
// case and the result depends on the altered field alone. A bad entry ends the table but keeps the
// entries before it; the package is refused when none is left.
TEST_F(FirmPackageTest, MultiPackageTablesHeldToTheFile) {
    struct Case {
        const char* szWhat;
        PackageSpec spec;
        int32_t iResult;
        uint32_t uAccepted;
    };
    // push_back copies the spec, so s can be altered further for the next case without touching
    // those already stored.
    std::vector<Case> cases;
    {
        PackageSpec s = MultiSpec("N", {100, 100});
        s.iCountField = 0;
        cases.push_back({"count 0", s, -1, 0});
        s.iCountField = 65;
        cases.push_back({"count 65", s, -1, 0});
        // The header ends at 152, which is just where a third entry would begin.
        s.iCountField = 3;  // a third entry past the header
        cases.push_back({"entries past the header size", s, -1, 0});
    }
    {
        PackageSpec s = MultiSpec("N", {100, 100, 100});
        // The third entry is valid but comes after the end mark, so one entry is accepted and not
        // two.
        s.entries[1].uLength = 0;
        cases.push_back({"length 0 ends the table", s, 0, 1});
    }
    {
        PackageSpec s = MultiSpec("N", {100, 100});
        // The second part starts at 152 + 100 = 252 and would end at 402, in a file of 352 bytes.
        s.entries[1].uLength = 150;  // runs past the end of the file
        cases.push_back({"entry past the end", s, 0, 1});
        // The second entry is still the overlong one, but reading already stops at the first, so
        // nothing is accepted.
        s.entries[0].uOffset = 0;
        cases.push_back({"offset 0 first", s, -1, 0});
    }
    {
        PackageSpec s = MultiSpec("N", {100});
        // The real size is 64 + 44 + 100 = 208 bytes.
        s.iFileSizeField = 12345;
        cases.push_back({"file size field wrong", s, -1, 0});
    }
    for (const Case& c : cases) {
        CFirmPackage package;
        EXPECT_EQ(Check(MakePackage(c.spec), "N", &package), c.iResult) << c.szWhat;
        EXPECT_EQ(package.Table().uCount, c.uAccepted) << c.szWhat;
    }
}

TEST(FirmOption, ExpectedNameAndDoubleBackup) {
    // Starts as true so that the first call shows the flag being cleared, not merely left alone.
    bool bDouble = true;
    EXPECT_EQ(ParseUpgradeOption(nullptr, &bDouble), "");
    EXPECT_FALSE(bDouble);
    EXPECT_EQ(ParseUpgradeOption("DS-9000", &bDouble), "DS-9000");
    EXPECT_FALSE(bDouble);
    EXPECT_EQ(ParseUpgradeOption("DS-9000_sptDoubleBack", &bDouble), "DS-9000");
    EXPECT_TRUE(bDouble);
}

// Folders: packages, sub-folders searched depth first, zip files made by
// the zip program and by Python's zipfile, links not followed.
class PackageSearch : public FirmPackageTest {
protected:
    bool Zip(const std::string& strZip, const std::string& strFolder, const std::vector<std::string>& vecNames) {
        // Changing into the folder first stores the entries under their bare names, without the
        // path of the temporary folder.
        std::string strCmd = "cd '" + strFolder + "' && zip -q '" + strZip + "'";
        for (const std::string& n : vecNames)
            strCmd += " '" + n + "'";
        return std::system(strCmd.c_str()) == 0;
    }
    // A symbolic link; false when it cannot be made.
    static bool Link(const std::string& strTarget, const std::string& strLink) {
        std::error_code ec;
        std::filesystem::create_symlink(strTarget, strLink, ec);
        return !ec;
    }
    // Entries by name (which may climb out of the folder) with given bytes.
    bool PyZip(const std::string& strZip, const std::vector<std::pair<std::string, std::string>>& entries) {
        // writestr stores any name as given, such as one starting with "../", with no file of that
        // name on disk. The contents pass through files because package bytes cannot stand in the
        // script's text.
        std::string strScript = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string strData = m_dir.File("pydata" + std::to_string(i));
            WriteFile(strData, entries[i].second);
            strScript += "z.writestr('" + entries[i].first + "', open('" + strData + "','rb').read())\n";
        }
        strScript += "z.close()\n";
        WriteFile(m_dir.File("mk.py"), strScript);
        return std::system(("python3 '" + m_dir.File("mk.py") + "' '" + strZip + "'").c_str()) == 0;
    }
    void SetUp() override {
        // Has to come before the checks below: GoogleTest runs TearDown after a skip too, and that
        // writes m_abSaved back, which must be filled by then.
        FirmPackageTest::SetUp();
        if (!testenv::RunsLinuxPrograms()) GTEST_SKIP() << "zip and python3, which make the test zips, cannot run here";
        if (testpeers::FindProgram("zip").empty() || testpeers::FindProgram("python3").empty())
            TESTPEER_UNAVAILABLE("zip or python3 missing");
    }
};

TEST_F(PackageSearch, FolderDepthFirstAndNoLinks) {
    const std::string strRoot = m_dir.File("root");
    ASSERT_TRUE(std::filesystem::create_directory(strRoot));
    ASSERT_TRUE(std::filesystem::create_directory(strRoot + "/a"));
    ASSERT_TRUE(std::filesystem::create_directory(strRoot + "/a/b"));
    WriteFile(strRoot + "/readme.txt", "not a package at all, but long enough to be read as one.......");
    WriteFile(strRoot + "/a/other.bin", MakePackage(Single("OTHER", 64)));
    WriteFile(strRoot + "/a/b/fw.bin", MakePackage(Single("DS-9000", 64)));
    CFirmPackage package;
    package.Reset(strRoot, FIRM_FIRST_CHUNK_DEFAULT, false);
    // Neither the text file nor the other device's package may end the search, whatever order the
    // folder listing gives them in.
    ASSERT_EQ(package.FindPackageInFolder(strRoot, "DS-9000"), 0);
    EXPECT_EQ(package.PackagePath(), strRoot + "/a/b/fw.bin");

    // a link to a folder with the package is not followed
    const std::string strOther = m_dir.File("elsewhere");
    ASSERT_TRUE(std::filesystem::create_directory(strOther));
    WriteFile(strOther + "/fw.bin", MakePackage(Single("DS-7000", 64)));
    ASSERT_TRUE(Link(strOther, strRoot + "/link"));
    ASSERT_TRUE(Link(strOther + "/fw.bin", strRoot + "/filelink.bin"));
    // Cleared so that the error read below can only come from this search.
    SetSDKLastError(0);
    EXPECT_EQ(package.FindPackageInFolder(strRoot, "DS-7000"), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_UPGRATE_FILE_ERROR));

    // a link to its own folder does not loop
    ASSERT_TRUE(Link(strRoot, strRoot + "/a/loop"));
    // No package has this name, so the search must go through the whole tree, the loop link
    // included, and still return.
    EXPECT_EQ(package.FindPackageInFolder(strRoot, "NONE"), -1);

    // folders deeper than the cap are not searched
    std::string strDeep = m_dir.File("deep");
    const std::string strDeepRoot = strDeep;
    // Makes the root and FIRM_SEARCH_DEPTH_MAX levels below it. Each pass appends the folder the
    // next pass would make, so afterwards strDeep names one that does not exist.
    for (uint32_t i = 0; i <= FIRM_SEARCH_DEPTH_MAX; ++i) {
        ASSERT_TRUE(std::filesystem::create_directory(strDeep));
        strDeep += "/d";
    }
    // Cutting the last "/d" gives the deepest real folder. The package there does match the name,
    // so only its depth can keep it from being found.
    WriteFile(strDeep.substr(0, strDeep.size() - 2) + "/fw.bin", MakePackage(Single("DS-9000", 64)));
    EXPECT_EQ(package.FindPackageInFolder(strDeepRoot, "DS-9000"), -1);
}

TEST_F(PackageSearch, ZipInFolderExtractedWhole) {
    const std::string strRoot = m_dir.File("zroot");
    ASSERT_TRUE(std::filesystem::create_directory(strRoot));
    const std::string strPkg = MakePackage(MultiSpec("DS-9000", {5000, 70000}));
    WriteFile(m_dir.File("fw.bin"), strPkg);
    WriteFile(m_dir.File("small.bin"), "tiny");
    ASSERT_TRUE(Zip(strRoot + "/fw.zip", m_dir.Path(), {"small.bin", "fw.bin"}));
    CFirmPackage package;
    package.Reset(strRoot, FIRM_FIRST_CHUNK_DEFAULT, false);
    // The search only finds the zip and the entry in it; PackagePath names the extracted file once
    // Decompression has run.
    ASSERT_EQ(package.FindPackageInFolder(strRoot, "DS-9000"), 0);
    ASSERT_TRUE(package.IsZipFound());
    ASSERT_EQ(package.Decompression(), 0);
    ASSERT_TRUE(package.IsTempFile());
    // rfind with position 0 tests for a prefix: the temporary file is made in the folder that
    // holds the zip.
    EXPECT_EQ(package.PackagePath().rfind(strRoot + "/tmpUpgrade", 0), 0u);
    EXPECT_EQ(ReadFile(package.PackagePath()), strPkg);
    const std::string strTemp = package.PackagePath();
    // The extracted file is checked like any other package, and this fills the table with its two
    // parts.
    ASSERT_EQ(package.CheckFirmPackage(strTemp, "DS-9000"), 0);
    EXPECT_EQ(package.Table().uCount, 2u);
    package.DeleteTempFile();
    EXPECT_FALSE(std::filesystem::exists(strTemp));
}

TEST_F(PackageSearch, ZipFilesGoodAndBad) {
    const std::string strPkg = MakePackage(Single("DS-9000", 64, false, 300000));
    struct Case {
        const char* szWhat;
        std::vector<std::pair<std::string, std::string>> entries;
        bool bTruncate;
        int32_t iResult;
    } cases[] = {
        {"one package", {{"fw.bin", strPkg}}, false, 0},
        {"a name that climbs out", {{"../../escape.bin", strPkg}}, false, 0},
        {"another device", {{"fw.bin", MakePackage(Single("DS-1", 64))}}, false, -1},
        {"entries too small", {{"a.bin", std::string(64, 'x')}}, false, -1},
        {"truncated zip", {{"fw.bin", strPkg}}, true, -1},
    };
    for (const Case& c : cases) {
        // A folder for each case, so a file left by one cannot affect the next.
        testpeers::CTempDir dir;
        const std::string strZip = dir.File("pkg.zip");
        ASSERT_TRUE(PyZip(strZip, c.entries)) << c.szWhat;
        if (c.bTruncate) {
            // A zip has its end record in the last bytes, so the first half still begins like a
            // zip but has lost the way to its list of entries.
            const std::string strAll = ReadFile(strZip);
            WriteFile(strZip, strAll.substr(0, strAll.size() / 2));
        }
        CFirmPackage package;
        package.Reset(strZip, FIRM_FIRST_CHUNK_DEFAULT, false);
        int32_t iResult = package.CheckZipPackage(strZip, "DS-9000");
        // Runs only after a good check, and the result covers both steps: a bad zip may fail in
        // either one.
        if (iResult == 0) iResult = package.Decompression();
        EXPECT_EQ(iResult, c.iResult) << c.szWhat;
        if (iResult == 0) {
            EXPECT_EQ(package.PackagePath().rfind(dir.Path() + "/tmpUpgrade", 0), 0u) << c.szWhat;
            EXPECT_EQ(ReadFile(package.PackagePath()), strPkg) << c.szWhat;
            package.DeleteTempFile();
        }
        EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/../escape.bin")) << c.szWhat;
    }
}

TEST_F(PackageSearch, FirstFileOfAZip) {
    const std::string strPkg = MakePackage(Single("", 64, false, 1000));
    const std::string strZip = m_dir.File("first.zip");
    // The folder entry and the one-byte file are passed over, so fw.bin counts as the first.
    // second.bin has one byte more, which makes a wrong choice show in the comparison below.
    ASSERT_TRUE(PyZip(strZip, {{"dir/", ""}, {"tiny", "x"}, {"fw.bin", strPkg}, {"second.bin", strPkg + "2"}}));
    CFirmPackage package;
    package.Reset(strZip, FIRM_FIRST_CHUNK_DEFAULT, false);
    ASSERT_EQ(package.GetFirstFileInZip(strZip), 0);
    EXPECT_EQ(ReadFile(package.PackagePath()), strPkg);
    package.DeleteTempFile();
    EXPECT_EQ(package.GetFirstFileInZip(m_dir.File("missing.zip")), -1);
}

}  // namespace
