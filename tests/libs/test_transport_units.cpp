// The stream transport unit and the stream-source client units.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "LibsTestSupport.h"
#include "runtime/mox_dsoname.h"
#include "core/codec/Base64.h"
#include "play/sources/CSabrelleMgr.h"
#include "play/sources/CStreamBLGMgr.h"
#include "play/sources/CStreamTVRMgr.h"
#include "play/transports/CTransUnitMgr.h"

using namespace gafren;

using namespace libstest;

namespace {

void OnMessage(int32_t, int32_t, void*, int32_t, void*, uint32_t*) {}
void OnData(int32_t, int32_t, int32_t, const uint8_t*, uint32_t) {}

std::string Encode(const std::string& strText) {
    char* psz = Base64Encode(static_cast<unsigned int>(strText.size()), strText.data());
    std::string strOut(psz ? psz : "");
    std::free(psz);
    return strOut;
}

// As the transport stand-in writes a secret into its call log.
std::string Hashed(const std::string& strSecret) { return "#" + std::to_string(std::hash<std::string>()(strSecret)); }

using TransportUnits = LibsTest;

}  // namespace

TEST_F(TransportUnits, LibraryErrorNumbersAreMapped) {
    const int32_t aTable[][2] = {{0, 0},   {5, 52},  {6, 53},  {7, 54},  {8, 55}, {9, 56},
                                 {10, 57}, {11, 58}, {12, 59}, {13, 51}, {4, 4},  {77, 77}};
    for (const auto& row : aTable) {
        CTransUnitMgr::MapTransUnitError(row[0]);
        EXPECT_EQ(GF_GetLastError(), row[1]) << row[0];
    }
}

TEST_F(TransportUnits, CountedLoadAndUnload) {
    CCallLog log;
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    const std::string strPath = folder.Path() + "/" MOX_DSO_FILE("Pexalink");
    EXPECT_TRUE(CTransUnitMgr::LoadTransUnitLib(strPath.c_str()));
    EXPECT_EQ(CTransUnitMgr::GetInitCount(), 2);
    EXPECT_TRUE(CTransUnitMgr::UnloadTransUnitLib());
    EXPECT_TRUE(CTransUnitMgr::IsLoaded());
    EXPECT_EQ(log.CountPrefix("Pexalink Pexalink_FiniLib("), 0u);
    EXPECT_EQ(GF_FiniLib(), 0);
    EXPECT_FALSE(CTransUnitMgr::IsLoaded());
    EXPECT_EQ(log.CountPrefix("Pexalink Pexalink_FiniLib("), 1u);
    // An unload without a load changes nothing.
    EXPECT_TRUE(CTransUnitMgr::UnloadTransUnitLib());
    EXPECT_EQ(CTransUnitMgr::GetInitCount(), 0);
    // A failed load leaves the count at 0 and can be tried again.
    EXPECT_FALSE(CTransUnitMgr::LoadTransUnitLib((folder.Path() + "/absent.so").c_str()));
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_LOADSDK_ERROR);
    EXPECT_EQ(CTransUnitMgr::GetInitCount(), 0);
}

TEST_F(TransportUnits, SessionStartPreparesTheCredential) {
    CCallLog log;
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    struct Case {
        std::string strDecoded;  // the credential's decoded text ("" = none)
        std::string strUrl;
        std::string strExpectUrl;
        std::string strExpectCred;  // as logged
    };
    const std::string strBase = "rtsp://10.0.0.1/live";
    const Case cases[] = {
        {"", strBase, strBase, "null"},
        {":::1xadmin:pw", strBase, strBase, Hashed(Encode("admin:pw"))},
        {":::2xadmin:pw", strBase, strBase, Hashed(Encode("admin:pw"))},
        {":::4xTOKEN42", strBase + "?a=1", strBase + "?a=1&token=" + Hashed("TOKEN42"), "null"},
        {":::4xTOKEN42", strBase, strBase + "?token=" + Hashed("TOKEN42"), "null"},
        {":admin:pw", strBase, strBase, Hashed(Encode("admin:pw"))},
        {"admin:pw", strBase, strBase, Hashed(Encode("admin:pw"))},
        {":::7xother", strBase, strBase, Hashed(Encode(":::7xother"))},  // passed unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strDecoded);
        int32_t nSession = CTransUnitMgr::CreateSessionEx(OnMessage, OnData);
        ASSERT_GE(nSession, 0);
        char szUrl[TRANS_URL_BUFFER_SIZE] = {};
        std::strcpy(szUrl, c.strUrl.c_str());
        log.Clear();
        const std::string strCred = c.strDecoded.empty() ? std::string() : Encode(c.strDecoded);
        EXPECT_EQ(CTransUnitMgr::StartEx(nSession, szUrl, strCred.empty() ? nullptr : strCred.c_str(), 1), 0);
        EXPECT_TRUE(log.Has("Pexalink Pexalink_StartEx(" + std::to_string(nSession) + "," + c.strExpectUrl + "," +
                            TRANS_PLAYER_NAME + ",1," + c.strExpectCred + ")"))
            << (log.Lines().empty() ? "" : log.Lines().front());
        EXPECT_EQ(CTransUnitMgr::Stop(nSession), 0);
        EXPECT_EQ(CTransUnitMgr::DestroySession(nSession), 0);
    }
}

TEST_F(TransportUnits, TokenThatDoesNotFitTheUrlIsRefused) {
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    int32_t nSession = CTransUnitMgr::CreateSessionEx(OnMessage, OnData);
    ASSERT_GE(nSession, 0);
    char szUrl[TRANS_URL_BUFFER_SIZE] = {};
    const std::string strUrl = "rtsp://10.0.0.1/" + std::string(TRANS_URL_BUFFER_SIZE - 30, 'p');
    std::strcpy(szUrl, strUrl.c_str());
    const std::string strCred = Encode(":::4x" + std::string(40, 't'));
    EXPECT_EQ(CTransUnitMgr::StartEx(nSession, szUrl, strCred.c_str(), 1), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_URL_ERROR);
    EXPECT_EQ(std::string(szUrl), strUrl);  // never cut or half-appended
}

TEST_F(TransportUnits, TransportFailuresCarryTheMappedNumber) {
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    int32_t nSession = CTransUnitMgr::CreateSessionEx(OnMessage, OnData);
    ASSERT_GE(nSession, 0);
    {
        CInject inject("Pexalink_PauseEx:9");
        EXPECT_EQ(CTransUnitMgr::PauseEx(nSession), -1);
        EXPECT_EQ(GF_GetLastError(), 56);
    }
    EXPECT_EQ(CTransUnitMgr::ResumeEx(nSession), -1);  // never started: the library's order error
    EXPECT_EQ(GF_GetLastError(), 52);
    {
        CInject inject("Pexalink_CreateSessionEx:13");
        EXPECT_EQ(CTransUnitMgr::CreateSessionEx(OnMessage, OnData), -1);
        EXPECT_EQ(GF_GetLastError(), 51);
    }
    EXPECT_EQ(GF_FiniLib(), 0);
    // After the stop every wrapper reports the missing entry instead of calling.
    EXPECT_EQ(CTransUnitMgr::Stop(nSession), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_LOADTRANSSDKPROC_ERROR);
}

TEST_F(TransportUnits, StreamClientResultRules) {
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);

    // Playback client: its own codes, -1 from the wrapper.
    int32_t nSession = CSabrelleMgr::CreateSession();
    ASSERT_GE(nSession, 0);
    EXPECT_EQ(CSabrelleMgr::Start(nSession, "x://a", "u", "p"), -1);  // no data callback yet
    EXPECT_EQ(GF_GetLastError(), -6);
    EXPECT_EQ(CSabrelleMgr::SetDataCallBack(
                  nSession, [](int32_t, int32_t, const uint8_t*, uint32_t, void*) {}, nullptr),
              0);
    EXPECT_EQ(CSabrelleMgr::Start(nSession, "x://a", "u", "p"), -1);  // no port: a URL the client cannot use
    EXPECT_EQ(GF_GetLastError(), -4);
    EXPECT_EQ(CSabrelleMgr::DestroySession(nSession), 0);

    // Network client: a negative handle is the error; others pass.
    {
        CInject inject("TVR_Create:-7");
        EXPECT_EQ(CStreamTVRMgr::Create("x://a"), -1);
        EXPECT_EQ(GF_GetLastError(), -7);
    }
    int32_t nHandle = CStreamTVRMgr::Create("x://a");
    ASSERT_GE(nHandle, 0);
    EXPECT_EQ(CStreamTVRMgr::SetTimeout(nHandle), 0);
    EXPECT_EQ(CStreamTVRMgr::Close(nHandle), -1);  // not open
    EXPECT_EQ(CStreamTVRMgr::Destroy(nHandle), 0);

    // Gateway client: only -1 fails, and stores -1.
    EXPECT_EQ(CStreamBLGMgr::Init(), 0);
    const uint8_t iLogin[288] = {};  // the login record's size
    int32_t nLogin = CStreamBLGMgr::Login(iLogin);
    EXPECT_GE(nLogin, 0);
    EXPECT_EQ(CStreamBLGMgr::StopRealStreamEx(nLogin, 12345), -1);
    EXPECT_EQ(GF_GetLastError(), -1);
    EXPECT_EQ(GF_FiniLib(), 0);

    // Unloaded clients report the missing entry (-5) and fail: a call that
    // never reached its client is neither success nor handle 0.
    GF_SetSecretKey(0, nullptr);  // marks the last error with 5
    EXPECT_EQ(CStreamTVRMgr::SetTimeout(nHandle), -1);
    EXPECT_EQ(GF_GetLastError(), -5);
    GF_SetSecretKey(0, nullptr);  // marks the last error with 5
    EXPECT_EQ(CStreamBLGMgr::Init(), -1);
    EXPECT_EQ(GF_GetLastError(), -5);
    GF_SetSecretKey(0, nullptr);  // marks the last error with 5
    EXPECT_EQ(CStreamBLGMgr::Login(iLogin), -1);
    EXPECT_EQ(GF_GetLastError(), -5);
    EXPECT_EQ(CSabrelleMgr::Stop(0), -1);
    EXPECT_EQ(GF_GetLastError(), -5);
    EXPECT_EQ(CSabrelleMgr::FiniLib(), -1);
}

// A loaded client that lacks one entry: only that wrapper fails, with -5.
TEST_F(TransportUnits, StreamClientMissingEntryFailsWithMinusFive) {
    CLibFolder folder({}, {{MOX_DSO_FILE("Tesvar"), VariantFile("notimeout", MOX_DSO_FILE("Tesvar"))},
                           {MOX_DSO_FILE("Brontel"), VariantFile("nologin", MOX_DSO_FILE("Brontel"))}});
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    ASSERT_TRUE(CStreamTVRMgr::IsLoaded());
    ASSERT_TRUE(CStreamBLGMgr::IsLoaded());

    const int32_t nHandle = CStreamTVRMgr::Create("x://a");
    ASSERT_GE(nHandle, 0);
    GF_SetSecretKey(0, nullptr);  // marks the last error with 5
    EXPECT_EQ(CStreamTVRMgr::SetTimeout(nHandle), -1);
    EXPECT_EQ(GF_GetLastError(), -5);
    EXPECT_EQ(CStreamTVRMgr::Destroy(nHandle), 0);

    EXPECT_EQ(CStreamBLGMgr::Init(), 0);
    const int iLogin = 1;
    GF_SetSecretKey(0, nullptr);  // marks the last error with 5
    EXPECT_EQ(CStreamBLGMgr::Login(&iLogin), -1);
    EXPECT_EQ(GF_GetLastError(), -5);
    EXPECT_EQ(CStreamBLGMgr::Destroy(), 0);
}
