/*
 * Drives whole upgrades through the public GF_ calls against a simulated device on the loopback.
 * Each test writes a package, tells the device how to answer uploads and status polls, starts the
 * upgrade and polls the session until it is done or has failed. The device keeps the bodies it
 * received, which are compared with the package file. Long answer delays hold a session in one
 * state while it is examined, and a started session has to be stopped by its test to give its id
 * back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/state/LastError.h"
#include "gafren.h"
#include "services/upgrade/CUpgradeSession.h"
#include "services/upgrade/FirmPackage.h"
#include "tests/common/TestEnv.h"
#include "tests/common/testpeers.h"
#include "tests/upgrade/PackageMaker.h"
#include "tools/devsim/devsim_upgrade.h"

using namespace gafren;

namespace {

using devsim::CUpgradeDevice;
using devsim::UpgradeAnswer;
using devsim::UpgradeResponseStatus;
using testpeers::ReadFile;
using testpeers::WriteFile;
using upgradetest::MakePackage;
using upgradetest::MultiSpec;
using upgradetest::PackageSpec;

struct Progress {
    uint32_t uStatus = 0;
    uint32_t uProgress = 0;
};

Progress Read(int32_t iId) {
    Progress p;
    // A failed call is recorded without ending the test, so the caller goes on with whatever p
    // then holds.
    EXPECT_EQ(GF_UpgradeStatus(iId, &p.uStatus, &p.uProgress), 0);
    return p;
}

// Polls the session until the condition holds or the deadline passes.
bool WaitFor(int32_t iId, const std::function<bool(const Progress&)>& cond, uint32_t uTimeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(uTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Sampled every 20 ms, so a value that lasts for less can be missed. The tests that wait
        // for a progress in between therefore have the device hold back its answer.
        if (cond(Read(iId))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// True for success and failure alike; the caller has to look at the two numbers to tell which one
// it was.
bool Finished(const Progress& p) { return p.uProgress == UPGRADE_PROGRESS_DONE || p.uStatus != 0; }

// Sets up the test descramble table and a running device for each test. The table is saved before
// the device starts, so TearDown can restore it even if the start fails.
class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetFirmDescrambleTable(m_abSaved);
        SetFirmDescrambleTable(upgradetest::kTestTable);
        ASSERT_TRUE(m_device.Start());
    }
    void TearDown() override {
        // The device stops before the table is put back.
        m_device.Stop();
        SetFirmDescrambleTable(m_abSaved);
    }
    // Calls with the same name overwrite the same file.
    std::string Package(const PackageSpec& spec, const std::string& strName = "fw.bin") {
        const std::string strPath = m_dir.File(strName);
        WriteFile(strPath, MakePackage(spec));
        return strPath;
    }
    static PackageSpec Single(const std::string& strName, size_t nBody) {
        PackageSpec spec;
        spec.strName = strName;
        spec.nBodyBytes = nBody;
        return spec;
    }

    CUpgradeDevice m_device;
    testpeers::CTempDir m_dir;
    uint8_t m_abSaved[16];
};

TEST_F(UpgradeTest, SinglePackageReachesHundredOnlyOnSuccess) {
    const std::string strPath = Package(Single("DS-9000", 1500000));
    // the device upgrades for a while before it answers; its status says 40
    m_device.SetAnswers({{200, UpgradeResponseStatus(1, "ok"), false, 2500}});
    // While the upload waits 2500 ms for its answer, progress can only come from the status
    // document, so the session shows 40. The 100 has to wait for the device's 200.
    m_device.SetStatus(true, 40);
    const int32_t iId =
        GF_StartUpgrade(m_device.Url("/ZEDRA/System/updateFirmware").c_str(),
                        m_device.Url("/ZEDRA/System/upgradeStatus").c_str(), nullptr, strPath.c_str(), "DS-9000", "");
    ASSERT_GE(iId, 0);
    EXPECT_TRUE(WaitFor(iId, [](const Progress& p) { return p.uProgress == 40; }));
    ASSERT_TRUE(WaitFor(iId, Finished));
    const Progress p = Read(iId);
    EXPECT_EQ(p.uStatus, 0u);
    EXPECT_EQ(p.uProgress, 100u);
    ASSERT_EQ(m_device.Uploads().size(), 1u);
    // A single package is sent as the whole file, its header included.
    EXPECT_EQ(m_device.Uploads()[0], ReadFile(strPath));
    EXPECT_EQ(GF_StopUpgrade(iId), 0);
    // The first stop gives up the id, so a second stop and a status call on it both fail.
    EXPECT_EQ(GF_StopUpgrade(iId), -1);
    uint32_t s, q;
    EXPECT_EQ(GF_UpgradeStatus(iId, &s, &q), -1);
}

// The device's reasons as the page sees them, refused before or after the body.
TEST_F(UpgradeTest, DeviceRefusals) {
    // An early refusal comes before the body is taken, so the start itself fails with -1. The
    // others arrive after the body and show as a session status: badDevType gives status 7 and
    // error 7029. An error number in the answer decides over its text, as 7008 does over
    // "whatever", and an answer with no reason gives status 1 with the HTTP code as the error.
    struct Case {
        const char* szWhat;
        UpgradeAnswer answer;
        bool bStartFails;
        uint32_t uStatus;
        uint32_t uLastError;
    } cases[] = {
        {"early lowPrivilege", {403, UpgradeResponseStatus(4, "lowPrivilege"), true, 0}, true, 403, 403},
        {"badDevType", {400, UpgradeResponseStatus(6, "badDevType"), false, 0}, false, 7, 7029},
        {"own error field 7008", {400, UpgradeResponseStatus(6, "whatever", 7008), false, 0}, false, 3, 7008},
        {"upgrading", {400, UpgradeResponseStatus(4, "upgrading"), false, 0}, false, 4, 7003},
        {"no reason", {500, "", false, 0}, false, 1, 500},
    };
    const std::string strPath = Package(Single("DS-9000", 300000));
    for (const Case& c : cases) {
        m_device.SetAnswers({c.answer});
        // Cleared so that an error left by the case before cannot pass for this one's.
        SetSDKLastError(0);
        const int32_t iId = GF_StartUpgrade(m_device.Url("/up").c_str(), "", nullptr, strPath.c_str(), "DS-9000", "");
        if (c.bStartFails) {
            EXPECT_EQ(iId, -1) << c.szWhat;
            EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), c.uLastError) << c.szWhat;
            // No session exists after a failed start, so there is nothing to poll or stop, and
            // uStatus of that case is not compared.
            continue;
        }
        ASSERT_GE(iId, 0) << c.szWhat;
        ASSERT_TRUE(WaitFor(iId, Finished)) << c.szWhat;
        const Progress p = Read(iId);
        EXPECT_EQ(p.uStatus, c.uStatus) << c.szWhat;
        EXPECT_NE(p.uProgress, 100u) << c.szWhat;
        EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), c.uLastError) << c.szWhat;
        // Stopped inside the loop, so the next case does not start beside a session still held.
        EXPECT_EQ(GF_StopUpgrade(iId), 0);
    }
}

TEST_F(UpgradeTest, MultiPackageOnePutPerPart) {
    const std::vector<uint32_t> sizes = {700000, 1000, 300000};
    const std::string strPath = Package(MultiSpec("DS-9000", sizes));
    const std::string strFile = ReadFile(strPath);
    // the middle part is answered late: the status then speaks for part 1 of 3
    m_device.SetAnswers({{200, "", false, 0}, {200, "", false, 2500}, {200, "", false, 0}});
    // Each part counts for a third. The same 50 during the first part would give 50 / 3 = 16 and
    // during the third (200 + 50) / 3 = 83, so only the delayed middle part can show 50.
    m_device.SetStatus(true, 50);
    const int32_t iId = GF_StartUpgrade(m_device.Url("/up").c_str(), m_device.Url("/st").c_str(), nullptr,
                                        strPath.c_str(), "DS-9000", "");
    ASSERT_GE(iId, 0);
    EXPECT_TRUE(WaitFor(iId, [](const Progress& p) { return p.uProgress == 50; }));  // (50 + 100) / 3
    ASSERT_TRUE(WaitFor(iId, Finished));
    EXPECT_EQ(Read(iId).uProgress, 100u);
    EXPECT_EQ(Read(iId).uStatus, 0u);
    const std::vector<std::string> uploads = m_device.Uploads();
    ASSERT_EQ(uploads.size(), sizes.size());
    // Uploads hold the parts alone, without the package header. With three entries they start at
    // 196, 700196 and 701196 in the file.
    uint32_t uOffset = 64 + 44 * static_cast<uint32_t>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(uploads[i], strFile.substr(uOffset, sizes[i])) << i;
        uOffset += sizes[i];
    }
    EXPECT_EQ(GF_StopUpgrade(iId), 0);
}

TEST_F(UpgradeTest, MultiPackageStopsAtTheFirstRefusedPart) {
    const std::string strPath = Package(MultiSpec("DS-9000", {1000, 2000, 3000}));
    // Only two answers are needed, because the refusal of the second part has to keep the third
    // from being sent.
    m_device.SetAnswers({{200, "", false, 0}, {400, UpgradeResponseStatus(6, "badVersion"), false, 0}});
    const int32_t iId = GF_StartUpgrade(m_device.Url("/up").c_str(), "", nullptr, strPath.c_str(), "DS-9000", "");
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(WaitFor(iId, Finished));
    EXPECT_EQ(Read(iId).uStatus, 8u);
    EXPECT_NE(Read(iId).uProgress, 100u);
    EXPECT_EQ(GF_StopUpgrade(iId), 0);
    // Counted after the stop, when the session can no longer begin another part.
    EXPECT_EQ(m_device.UploadsStarted(), 2u);
}

TEST_F(UpgradeTest, FourFailedStatusPollsEndTheUpgrade) {
    const std::string strPath = Package(Single("DS-9000", 1000));
    // The upload's answer is 60 seconds away, far beyond the wait below, so only the failing
    // status polls can end this upgrade.
    m_device.SetAnswers({{200, "", false, 60000}});
    // Every poll is answered with HTTP 500, and the 10 in the document must not count.
    m_device.SetStatus(true, 10, 500);
    const int32_t iId = GF_StartUpgrade(m_device.Url("/up").c_str(), m_device.Url("/st").c_str(), nullptr,
                                        strPath.c_str(), "DS-9000", "");
    ASSERT_GE(iId, 0);
    ASSERT_TRUE(WaitFor(
        iId, [](const Progress& p) { return p.uStatus == 1; }, 15000));
    EXPECT_GE(m_device.StatusPolls(), 4u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GF_StopUpgrade(iId), 0);
    // The upload is still waiting for most of its 60 seconds here, so a quick return shows that
    // stopping breaks off the request and does not sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(UpgradeTest, StatusUrlReplacedWhileRunning) {
    const std::string strPath = Package(Single("DS-9000", 1000));
    m_device.SetAnswers({{200, "", false, 60000}});
    m_device.SetStatus(true, 30);
    // Nothing is expected to listen on port 1, so polls there fail. The right address has to be
    // given before four failures in a row of polls end the upgrade.
    const int32_t iId = GF_StartUpgrade(m_device.Url("/up").c_str(), "http://127.0.0.1:1/nothing", nullptr,
                                        strPath.c_str(), "DS-9000", "");
    ASSERT_GE(iId, 0);
    // Set to 9 so that the zero checked below must have been written by the call.
    uint32_t uStatus = 9, uProgress = 9;
    EXPECT_EQ(GF_UpgradeStatusEx(iId, m_device.Url("/st").c_str(), &uStatus, &uProgress), 0);
    EXPECT_EQ(uStatus, 0u);
    EXPECT_TRUE(WaitFor(iId, [](const Progress& p) { return p.uProgress == 30; }));
    EXPECT_EQ(GF_StopUpgrade(iId), 0);
    EXPECT_EQ(GF_UpgradeStatusEx(iId, nullptr, &uStatus, &uProgress), -1);
}

TEST_F(UpgradeTest, ZipPackageInAFolderAndItsTemporaryFile) {
    if (!testenv::RunsLinuxPrograms()) GTEST_SKIP() << "zip and ls, which make and list the folder, cannot run here";
    if (testpeers::FindProgram("zip").empty()) TESTPEER_UNAVAILABLE("zip missing");
    const std::string strFolder = m_dir.File("pkgs");
    ASSERT_TRUE(std::filesystem::create_directory(strFolder));
    const std::string strPkg = MakePackage(Single("DS-9000", 400000));
    WriteFile(m_dir.File("fw.bin"), strPkg);
    ASSERT_EQ(std::system(("cd '" + m_dir.Path() + "' && zip -q pkgs/fw.zip fw.bin").c_str()), 0);
    // Holds the session open after the upload, so the temporary file can be counted while it is in
    // use.
    m_device.SetAnswers({{200, "", false, 60000}});
    const int32_t iId = GF_StartUpgrade(m_device.Url("/up").c_str(), "", nullptr, strFolder.c_str(), "DS-9000", "");
    ASSERT_GE(iId, 0);
    // Counts the folder's entries whose names start with "tmpUpgrade"; fw.zip, which also lies
    // there, is left out.
    auto temps = [&] {
        std::vector<std::string> names;
        FILE* p = popen(("ls '" + strFolder + "'").c_str(), "r");
        char sz[512];
        while (p && fgets(sz, sizeof(sz), p))
            if (std::string(sz).rfind("tmpUpgrade", 0) == 0) names.push_back(sz);
        if (p) pclose(p);
        return names.size();
    };
    // Checked straight after the start, so the package has to be extracted by the time
    // GF_StartUpgrade returns.
    EXPECT_EQ(temps(), 1u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the upload to arrive and not for the end of the upgrade, which the held answer
    // puts out of reach.
    while (m_device.Uploads().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(m_device.Uploads().size(), 1u);
    EXPECT_EQ(m_device.Uploads()[0], strPkg);
    EXPECT_EQ(GF_StopUpgrade(iId), 0);
    // The stop has to remove the temporary file; the zip itself stays.
    EXPECT_EQ(temps(), 0u);
}

// Devices of the types "R47" and "J9" take a first piece of 128 KiB, any
// other one 64 bytes; the whole package arrives either way.
TEST_F(UpgradeTest, FirstPieceByDeviceType) {
    const std::string strPath = Package(Single("DS-9000", 300000));
    // "R470" begins with "R47" but gets the small piece, which shows that the whole type is
    // compared. A null type counts as any other.
    const struct {
        const char* szDevType;
        uint32_t uFirst;
    } cases[] = {{"R47", FIRM_FIRST_CHUNK_LARGE},
                 {"J9", FIRM_FIRST_CHUNK_LARGE},
                 {"R470", FIRM_FIRST_CHUNK_DEFAULT},
                 {nullptr, FIRM_FIRST_CHUNK_DEFAULT}};
    size_t nUploads = 0;
    for (const auto& c : cases) {
        // Uses the session class directly, because the test needs its Package() to read the size
        // of the first piece.
        CUpgradeSession session(0);
        ASSERT_EQ(
            session.StartUpgrade(m_device.Url("/up").c_str(), "", nullptr, strPath.c_str(), "DS-9000", c.szDevType), 0);
        EXPECT_EQ(session.Package().FirstChunkSize(), c.uFirst);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        uint32_t uStatus = 0, uProgress = 0;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            session.GetStatus(&uStatus, &uProgress);
        } while (uProgress != 100 && uStatus == 0 && std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(uProgress, 100u);
        EXPECT_EQ(session.StopUpgrade(), 0);
        // The device keeps its uploads across the cases, so the count grows by one each time and
        // the newest is at the back.
        ASSERT_EQ(m_device.Uploads().size(), ++nUploads);
        EXPECT_EQ(m_device.Uploads().back(), ReadFile(strPath));
    }
}

TEST_F(UpgradeTest, StartFailures) {
    // A null status URL is refused, though the tests above start with an empty one. A missing file
    // and a missing zip give different errors. The file cases use a port where nothing is expected
    // to listen, yet the error has to be about the file and not the connection.
    struct Case {
        const char* szWhat;
        const char* szUrl;
        const char* szStatusUrl;
        std::string strPath;
        const char* szOption;
        uint32_t uError;
    } cases[] = {
        {"no URL", nullptr, "", m_dir.File("x"), "N", GF_ERROR_PARAMETER_ERROR},
        {"no status URL", "http://127.0.0.1:1/", nullptr, m_dir.File("x"), "N", GF_ERROR_PARAMETER_ERROR},
        {"no path", "http://127.0.0.1:1/", "", "", "N", GF_ERROR_PARAMETER_ERROR},
        {"no package in the folder", "http://127.0.0.1:1/", "", m_dir.Path(), "N", GF_ERROR_UPGRATE_FILE_ERROR},
        {"missing file", "http://127.0.0.1:1/", "", m_dir.File("none.bin"), "", GF_ERROR_UPGRATE_FILE_ERROR},
        {"missing zip", "http://127.0.0.1:1/", "", m_dir.File("none.zip"), "N", GF_ERROR_FILE_OPEN_ERROR},
    };
    for (const Case& c : cases) {
        SetSDKLastError(0);
        // An empty strPath stands for a null path in the call.
        EXPECT_EQ(GF_StartUpgrade(c.szUrl, c.szStatusUrl, nullptr, c.strPath.empty() ? nullptr : c.strPath.c_str(),
                                  c.szOption, nullptr),
                  -1)
            << c.szWhat;
        EXPECT_EQ(static_cast<uint32_t>(GF_GetLastError()), c.uError) << c.szWhat;
    }
    uint32_t s = 0, p = 0;
    // Besides the values at both ends, 0 and 15 must be refused because no session is running.
    // This relies on earlier tests in the same process having stopped theirs.
    for (int32_t iId : {-1, 0, 15, 16}) {
        EXPECT_EQ(GF_UpgradeStatus(iId, &s, &p), -1);
        EXPECT_EQ(GF_StopUpgrade(iId), -1);
    }
}

}  // namespace
