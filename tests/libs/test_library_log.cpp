// What library start, stop and the units write to the debug channel: the
// lines the units are known by, and never a credential, token or key.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/common/DebugCapture.h"
#include "LibsTestSupport.h"
#include "runtime/mox_dsoname.h"
#include "core/codec/Base64.h"
#include "play/players/CKinemodUnitMgr.h"
#include "play/transports/CTransUnitMgr.h"
#include "runtime/mox_debughook.h"

using namespace gafren;

using namespace libstest;

namespace {

// The encoder's block is released with std::free, so the text is copied out first. A null result
// becomes an empty string, which the secrecy test below would report as a failure, since find("")
// matches at position 0.
std::string Encode(const std::string& strText) {
    char* psz = Base64Encode(static_cast<unsigned int>(strText.size()), strText.data());
    std::string strOut(psz ? psz : "");
    std::free(psz);
    return strOut;
}

void OnMessage(int32_t, int32_t, void*, int32_t, void*, uint32_t*) {}
void OnData(int32_t, int32_t, int32_t, const uint8_t*, uint32_t) {}

using LibraryLog = LibsTest;

}  // namespace

TEST_F(LibraryLog, StartAndStopLines) {
    CLibFolder folder;
    gftest::CDebugCapture capture;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    // The only call in this test that is meant to be refused; the first start stays in force, so
    // the stop that follows still succeeds.
    EXPECT_EQ(GF_InitLib(folder.Path().c_str()), -1);
    EXPECT_EQ(GF_FiniLib(), 0);
    EXPECT_TRUE(capture.Contains("Dynamic load"));
    EXPECT_TRUE(capture.Contains("Pexalink path:" + folder.Path() + "/" MOX_DSO_FILE("Pexalink")));
    EXPECT_TRUE(capture.Contains("Kinemod path:" + folder.Path() + "/" MOX_DSO_FILE("Kinemod")));
    EXPECT_TRUE(capture.Contains("CTransUnitMgr::LoadTransUnitLib Load Succ, m_iInitCount = 1"));
    EXPECT_TRUE(capture.Contains("CKinemodUnitMgr::LoadKinemodLib Load Succ, m_iInitCount = 1"));
    EXPECT_TRUE(capture.Contains("SetSDKLastError: 6"));
    EXPECT_TRUE(capture.Contains("CSabrelleMgr::UnloadSabrelleLib, m_iInitCount = 0"));
    EXPECT_TRUE(capture.Contains("CRovexCtrlUnitMgr::UnloadRovexLib, m_iInitCount = 0"));
}

TEST_F(LibraryLog, FailedLoadLinesNameTheUnit) {
    CLibFolder folder({MOX_DSO_FILE("Kinemod")});
    gftest::CDebugCapture capture;
    EXPECT_EQ(GF_InitLib(folder.Path().c_str()), -1);
    // The match ends before the system's own error text, which differs between platforms.
    EXPECT_TRUE(capture.Contains("Load Kinemod failed[syserr:"));
    EXPECT_TRUE(capture.Contains("GF_InitLib------CKinemodUnitMgr::LoadKinemodLib faile!!!"));
    EXPECT_TRUE(capture.Contains("SetSDKLastError: 2"));
    // The player's operations say why they refuse.
    EXPECT_EQ(GetKinemodUnitMgr()->Play(0, nullptr), -1);
    // The manager object can still be called after a failed start. The DLL name in this line is
    // fixed text, unlike the paths above, which follow the platform's file naming.
    EXPECT_TRUE(capture.Contains("CKinemodUnitMgr::Play dll(Kinemod.dll) Not Load"));
}

TEST_F(LibraryLog, NoSecretReachesALogLine) {
    CLibFolder folder;
    gftest::CDebugCapture capture;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    const char* const apszSecrets[] = {"S3cretPw", "T0kenValue", "KeyText9"};
    // One credential for each way of preparing it. The last one is also what the first and third
    // turn into once their prefix is removed, so the rewritten form is searched for as well.
    const std::string astrCredentials[] = {Encode(":::1xadmin:S3cretPw"), Encode(":::4xT0kenValue"),
                                           Encode(":admin:S3cretPw"), Encode("admin:S3cretPw")};
    for (const std::string& strCred : astrCredentials) {
        int32_t nSession = CTransUnitMgr::CreateSessionEx(OnMessage, OnData);
        ASSERT_GE(nSession, 0);
        char szUrl[TRANS_URL_BUFFER_SIZE] = "rtsp://10.0.0.1/live";
        EXPECT_EQ(CTransUnitMgr::StartEx(nSession, szUrl, strCred.c_str(), 1), 0);
        CTransUnitMgr::DestroySession(nSession);
    }
    EXPECT_EQ(GF_SetSecretKey(1, "KeyText9"), 0);
    int32_t nPort = -1;
    ASSERT_EQ(GetKinemodUnitMgr()->GetPort(&nPort), 0);
    GetKinemodUnitMgr()->SetSecreKey(nPort, 1, "KeyText9", 128);
    EXPECT_EQ(GF_FiniLib(), 0);
    // Taken after the stop, so the lines written while unloading are searched too.
    const std::string strAll = capture.Text();
    for (const char* pszSecret : apszSecrets)
        EXPECT_EQ(strAll.find(pszSecret), std::string::npos) << pszSecret;
    // Base64 is reversible, so an encoded credential in the log would give away as much as the
    // plain one.
    for (const std::string& strCred : astrCredentials)
        EXPECT_EQ(strAll.find(strCred), std::string::npos) << strCred;
}
