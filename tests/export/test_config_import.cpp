// The synchronous configuration import: one PUT of the file, against
// lighttpd's WebDAV behind a Digest login.
#include <gtest/gtest.h>

#include <string>

#include "core/state/LastError.h"
#include "gafren.h"
#include "services/config/CImportDeviceCfg.h"
#include "tests/common/testpeers.h"
#include "tests/upgrade/LighttpdDav.h"

using namespace gafren;

namespace {

using testpeers::WriteFile;

// Uploads files of several sizes and compares what the server stored with what was written, then
// checks the error left by each kind of refusal.
TEST(ConfigImport, FilesStoredWholeAndRefusalsReported) {
    upgradetest::CLighttpdDav dav;
    std::string strReason;
    if (!dav.Start("admin", "Imp0rt!", &strReason)) TESTPEER_UNAVAILABLE(strReason);
    // The login goes in as the Base64 of user, password and the word "digest", joined by colons.
    const std::string strCredential = testpeers::Base64Of("admin:Imp0rt!:digest");
    testpeers::CTempDir dir;
    struct Case {
        const char* szName;
        // The sizes are one below 10240, exactly 10240, seven times that and 5 more (71685), and
        // an empty file, which must be stored too.
        size_t nSize;
    } cases[] = {{"config.XML", 300}, {"config.bin", 10240}, {"big.bin", 10240 * 7 + 5}, {"empty.bin", 0}};
    for (const Case& c : cases) {
        std::string strBytes(c.nSize, '\0');
        // 131 is odd, so the pattern takes all 256 byte values before it repeats, NUL and values
        // above 127 among them: 0, 131, 6 and so on.
        for (size_t i = 0; i < c.nSize; ++i)
            strBytes[i] = static_cast<char>((i * 131) & 0xFF);
        WriteFile(dir.File(c.szName), strBytes);
        CImportDeviceCfg import;
        ASSERT_EQ(import.ImportDeviceCfg(dav.Url(std::string("/dav/") + c.szName).c_str(), strCredential.c_str(),
                                         dir.File(c.szName).c_str()),
                  0)
            << c.szName << " " << dav.Log();
        // EXPECT_TRUE on the comparison keeps the file's bytes out of a failure message.
        EXPECT_TRUE(dav.Stored(c.szName) == strBytes) << c.szName;
    }
    // uError is the HTTP status when the server refuses and a library code when the local file
    // cannot be opened.
    struct Failure {
        const char* szWhat;
        std::string strUrl;
        std::string strFile;
        const char* szCredential;
        uint32_t uError;
    } failures[] = {
        {"wrong password", dav.Url("/dav/x.bin"), dir.File("config.bin"), "YWZiaT25as11KZvkYQX7", 401},
        {"no such file", dav.Url("/dav/x.bin"), dir.File("none.bin"), strCredential.c_str(), GF_ERROR_FILE_OPEN_ERROR},
        {"no upload there", dav.Url("/open/x.bin"), dir.File("config.bin"), nullptr, 404},
    };
    for (const Failure& f : failures) {
        // Cleared so that the error of the case before cannot satisfy this one.
        SetSDKLastError(0);
        CImportDeviceCfg import;
        EXPECT_EQ(import.ImportDeviceCfg(f.strUrl.c_str(), f.szCredential, f.strFile.c_str()), -1) << f.szWhat;
        EXPECT_EQ(GetSDKLastError(), f.uError) << f.szWhat;
    }
    CImportDeviceCfg import;
    SetSDKLastError(0);
    EXPECT_EQ(import.ImportDeviceCfg(nullptr, nullptr, "x"), -1);
    EXPECT_EQ(GetSDKLastError(), static_cast<uint32_t>(GF_ERROR_PARAMETER_ERROR));
}

}  // namespace
