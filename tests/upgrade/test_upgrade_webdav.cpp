// The upload against a real web server: lighttpd's WebDAV takes the PUT
// behind a Digest login, and a static document stands for the status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "gafren.h"
#include "services/upgrade/CUpgradeSession.h"
#include "services/upgrade/FirmPackage.h"
#include "tests/common/testpeers.h"
#include "tests/upgrade/LighttpdDav.h"
#include "tests/upgrade/PackageMaker.h"

using namespace gafren;

namespace {

using testpeers::ReadFile;
using testpeers::WriteFile;

// Drives the exported upgrade calls against a running WebDAV server. The first upload logs in with
// Digest credentials, is polled until it ends, and must leave a stored file equal to the local
// package. The second reuses that package under another name with a wrong password and must end in
// 401. The descramble table is set through a global call, so the old one is read first and put
// back last.
TEST(UpgradeWebDav, PackageStoredBehindDigest) {
    upgradetest::CLighttpdDav dav;
    std::string strReason;
    if (!dav.Start("admin", "Up9rade!", &strReason)) TESTPEER_UNAVAILABLE(strReason);
    uint8_t abSaved[16];
    GetFirmDescrambleTable(abSaved);
    SetFirmDescrambleTable(upgradetest::kTestTable);
    testpeers::CTempDir dir;
    upgradetest::PackageSpec spec;
    spec.strName = "DS-9000";
    // 3145745 bytes is an odd count, so no even block size divides the body and a transfer in such
    // blocks ends on a partial one.
    spec.nBodyBytes = 3 * 1024 * 1024 + 17;
    const std::string strPath = dir.File("fw.bin");
    WriteFile(strPath, upgradetest::MakePackage(spec));
    const std::string strCredential = testpeers::Base64Of("admin:Up9rade!:digest");
    const int32_t iId = GF_StartUpgrade(dav.Url("/dav/fw.bin").c_str(), dav.Url("/open/status.xml").c_str(),
                                        strCredential.c_str(), strPath.c_str(), "DS-9000", "");
    ASSERT_GE(iId, 0) << GF_GetLastError() << " " << dav.Log();
    uint32_t uStatus = 0, uProgress = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A timeout is not reported here: the loop just ends, and the check for progress 100 below
    // then fails.
    while (std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(GF_UpgradeStatus(iId, &uStatus, &uProgress), 0);
        if (uStatus != 0 || uProgress == 100) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(uStatus, 0u) << GF_GetLastError() << " " << dav.Log();
    EXPECT_EQ(uProgress, 100u);
    EXPECT_EQ(GF_StopUpgrade(iId), 0);
    EXPECT_TRUE(dav.Stored("fw.bin") == ReadFile(strPath)) << "the stored package differs";

    // a wrong password: the server's refusal is the upgrade's failure
    const std::string strBad = testpeers::Base64Of("admin:wrong:digest");
    const int32_t iBad =
        GF_StartUpgrade(dav.Url("/dav/fw2.bin").c_str(), "", strBad.c_str(), strPath.c_str(), "DS-9000", "");
    // The refusal may surface in the start call itself or only later through the status, so both
    // ways are accepted as long as the code is 401.
    if (iBad >= 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The status is read before the condition is tested because uProgress still holds 100 from
        // the first upload; testing first would end the loop at once.
        do {
            ASSERT_EQ(GF_UpgradeStatus(iBad, &uStatus, &uProgress), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (uStatus == 0 && uProgress != 100 && std::chrono::steady_clock::now() < until);
        EXPECT_NE(uProgress, 100u);
        EXPECT_EQ(uStatus, 401u);
        EXPECT_EQ(GF_StopUpgrade(iBad), 0);
    } else {
        EXPECT_EQ(GF_GetLastError(), 401);
    }
    SetFirmDescrambleTable(abSaved);
}

}  // namespace
