// What library start, stop and the units write to the debug channel: the
// lines the units are known by, and never a credential, token or key.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "LibsTestSupport.h"
#include "core/codec/Base64.h"
#include "play/players/CKinemodUnitMgr.h"
#include "play/transports/pexalink_unit.h"
#include "runtime/mox_debughook.h"

using namespace libstest;

namespace {

class CDebugCapture {
public:
    CDebugCapture() { MOX_SetDebugHook(&CDebugCapture::Hook, this); }
    ~CDebugCapture() { MOX_SetDebugHook(nullptr, nullptr); }
    std::string All() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string strAll;
        for (const std::string& s : m_lines)
            strAll += s;
        return strAll;
    }
    bool HasLineContaining(const std::string& strText) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const std::string& s : m_lines)
            if (s.find(strText) != std::string::npos)
                return true;
        return false;
    }

private:
    static void Hook(const char* pszLine, void* pCtx) {
        CDebugCapture* pSelf = static_cast<CDebugCapture*>(pCtx);
        std::lock_guard<std::mutex> guard(pSelf->m_lock);
        pSelf->m_lines.emplace_back(pszLine);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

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
    CDebugCapture capture;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    EXPECT_EQ(GF_InitLib(folder.Path().c_str()), -1);
    EXPECT_EQ(GF_FiniLib(), 0);
    EXPECT_TRUE(capture.HasLineContaining("Dynamic load"));
    EXPECT_TRUE(capture.HasLineContaining("Pexalink path:" + folder.Path() + "/libPexalink.so"));
    EXPECT_TRUE(capture.HasLineContaining("Kinemod path:" + folder.Path() + "/libKinemod.so"));
    EXPECT_TRUE(capture.HasLineContaining("CTransUnitMgr::LoadTransUnitLib Load Succ, m_iInitCount = 1"));
    EXPECT_TRUE(capture.HasLineContaining("CKinemodUnitMgr::LoadKinemodLib Load Succ, m_iInitCount = 1"));
    EXPECT_TRUE(capture.HasLineContaining("SetSDKLastError: 6"));
    EXPECT_TRUE(capture.HasLineContaining("CSabrelleMgr::UnloadSabrelleLib, m_iInitCount = 0"));
    EXPECT_TRUE(capture.HasLineContaining("CRovexCtrlUnitMgr::UnloadRovexLib, m_iInitCount = 0"));
}

TEST_F(LibraryLog, FailedLoadLinesNameTheUnit) {
    CLibFolder folder({"libKinemod.so"});
    CDebugCapture capture;
    EXPECT_EQ(GF_InitLib(folder.Path().c_str()), -1);
    EXPECT_TRUE(capture.HasLineContaining("Load Kinemod failed[syserr:"));
    EXPECT_TRUE(capture.HasLineContaining("GF_InitLib------CKinemodUnitMgr::LoadKinemodLib faile!!!"));
    EXPECT_TRUE(capture.HasLineContaining("SetSDKLastError: 2"));
    // The player's operations say why they refuse.
    EXPECT_EQ(GetKinemodUnitMgr()->Play(0, nullptr), -1);
    EXPECT_TRUE(capture.HasLineContaining("CKinemodUnitMgr::Play dll(Kinemod.dll) Not Load"));
}

TEST_F(LibraryLog, NoSecretReachesALogLine) {
    CLibFolder folder;
    CDebugCapture capture;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    const char* const apszSecrets[] = {"S3cretPw", "T0kenValue", "KeyText9"};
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
    const std::string strAll = capture.All();
    for (const char* pszSecret : apszSecrets)
        EXPECT_EQ(strAll.find(pszSecret), std::string::npos) << pszSecret;
    for (const std::string& strCred : astrCredentials)
        EXPECT_EQ(strAll.find(strCred), std::string::npos) << strCred;
}
