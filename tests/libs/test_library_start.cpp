// Library start and stop through the exports, against the stand-in folder.
#include <cstdlib>
#include <string>

#include "LibsTestSupport.h"
#include "tests/common/TestEnv.h"
#include "runtime/mox_dsoname.h"
#include "core/engine/EngineManagers.h"
#include "core/libs/LibraryPathTable.h"
#include "play/players/CKinemodUnitMgr.h"
#include "play/players/CRovexCtrlUnitMgr.h"
#include "play/sources/CSabrelleMgr.h"
#include "play/sources/CStreamBLGMgr.h"
#include "play/sources/CStreamTVRMgr.h"
#include "play/transports/CTransUnitMgr.h"
#include "audio/CAudioModule.h"
#include "play/players/PlayerSettings.h"

#include <vector>

using namespace gafren;

using namespace libstest;

using LibraryStart = LibsTest;

// Runs two full start and stop cycles under one call log, with a refused start and a refused stop
// between them. The totals of 2 at the end therefore also prove that neither refused call reached
// a library.
TEST_F(LibraryStart, StartsOnceStopsOnceAndStartsAgain) {
    CCallLog log;
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    EXPECT_TRUE(CTransUnitMgr::IsLoaded());
    EXPECT_TRUE(CKinemodUnitMgr::IsLoaded());
    EXPECT_TRUE(CRovexCtrlUnitMgr::IsLoaded());
    EXPECT_TRUE(CSabrelleMgr::IsLoaded());
    EXPECT_TRUE(CStreamTVRMgr::IsLoaded());
    EXPECT_TRUE(CStreamBLGMgr::IsLoaded());
    EXPECT_TRUE(CAudioModule::IsLoaded());

    EXPECT_EQ(GF_InitLib(folder.Path().c_str()), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
    EXPECT_EQ(CTransUnitMgr::GetInitCount(), 1);  // the refused start changed nothing

    EXPECT_EQ(GF_FiniLib(), 0);
    EXPECT_FALSE(CTransUnitMgr::IsLoaded());
    EXPECT_FALSE(CKinemodUnitMgr::IsLoaded());
    EXPECT_FALSE(CAudioModule::IsLoaded());
    EXPECT_EQ(CTransUnitMgr::GetInitCount(), 0);
    EXPECT_EQ(CKinemodUnitMgr::GetInitCount(), 0);

    // A second stop refuses and stores nothing.
    GF_SetDisplayBuf(1);
    // Read just before the refused stop and compared after it. A refused start stores the order
    // error, but a refused stop must leave the caller's last error as it was.
    const int32_t iBefore = GF_GetLastError();
    EXPECT_EQ(GF_FiniLib(), -1);
    EXPECT_EQ(GF_GetLastError(), iBefore);

    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    EXPECT_EQ(CKinemodUnitMgr::GetInitCount(), 1);
    EXPECT_EQ(GF_FiniLib(), 0);
    // Each library started and finished once per start.
    EXPECT_EQ(log.CountPrefix("Pexalink Pexalink_InitLib("), 2u);
    EXPECT_EQ(log.CountPrefix("Pexalink Pexalink_FiniLib("), 2u);
    EXPECT_EQ(log.CountPrefix("rovix_kinemod ROVEX_Fini("), 2u);
    EXPECT_EQ(log.CountPrefix("Dunmarc Dunmarc_FiniLib("), 2u);
    EXPECT_EQ(log.CountPrefix("Sonmere SONMR_UnLoadAPMDLL("), 2u);
    // Every stand-in, the ones without a start call too, was mapped and unmapped twice.
    for (const char* pszLib :
         {"Pexalink", "Kinemod", "rovix_kinemod", "Dunmarc", "Tesvar", "Brontel", "Sonmere", "Sonfrey"}) {
        // The folder is part of the load line, so a library mapped from elsewhere would not be
        // counted. The unload line is matched only up to its bracket.
        EXPECT_EQ(log.CountPrefix(std::string(pszLib) + " load(from=" + folder.Path() + ")"), 2u) << pszLib;
        EXPECT_EQ(log.CountPrefix(std::string(pszLib) + " unload("), 2u) << pszLib;
    }
}

// Takes one folder in four spellings. For a folder /d these are "/d", "/d/", "\d" and "\d\", and
// each must give "/d/" plus the file name in the path table.
TEST_F(LibraryStart, FolderFormsFillTheSameRows) {
    CLibFolder folder;
    std::string strBackslashed = folder.Path();
    for (char& c : strBackslashed)
        if (c == '/') c = '\\';
    const std::string strForms[] = {folder.Path(), folder.Path() + "/", strBackslashed, strBackslashed + "\\"};
    for (const std::string& strDir : strForms) {
        SCOPED_TRACE(strDir);
        ASSERT_EQ(GF_InitLib(strDir.c_str()), 0);
        EXPECT_EQ(std::string(GetLibraryPath(LIB_ROW_KINEMOD)), folder.Path() + "/" MOX_DSO_FILE("Kinemod"));
        EXPECT_EQ(std::string(GetLibraryPath(LIB_ROW_LIBSSL)), folder.Path() + "/" MOX_DSO_LIBSSL_FILE);
        EXPECT_EQ(std::string(GetLibraryPath(LIB_ROW_PICTURE)), folder.Path() + "/Pic.jpg");
        // Each pass has to stop the library, because a start while it is running is refused and
        // the next spelling would not be tried.
        EXPECT_EQ(GF_FiniLib(), 0);
    }
    // Two trailing separators keep one of them.
    ASSERT_EQ(GF_InitLib((folder.Path() + "//").c_str()), 0);
    // Only one trailing separator is dropped before the joining one is added: "/d//" becomes
    // "/d/", and then "/d//" plus the file name.
    EXPECT_EQ(std::string(GetLibraryPath(LIB_ROW_KINEMOD)), folder.Path() + "//" MOX_DSO_FILE("Kinemod"));
}

TEST_F(LibraryStart, StandInsAreLoadedFromTheGivenFolder) {
    CCallLog log;
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    EXPECT_TRUE(log.Has("Pexalink Pexalink_InitLib(from=" + folder.Path() + ")"));
    EXPECT_TRUE(log.Has("rovix_kinemod ROVEX_Init(from=" + folder.Path() + ")"));
    EXPECT_TRUE(log.Has("Dunmarc Dunmarc_InitLib(from=" + folder.Path() + ")"));
    EXPECT_TRUE(log.Has("Sonfrey SONFR_Open(from=" + folder.Path() + ")"));
    // The transport is handed the two OpenSSL rows, crypto first.
    EXPECT_TRUE(log.Has("Pexalink Pexalink_SetSSLParam(1," + folder.Path() + "/" MOX_DSO_LIBCRYPTO_FILE ")"));
    // The first argument tells the two paths apart: 1 goes with the crypto library and 2 with the
    // SSL library.
    EXPECT_TRUE(log.Has("Pexalink Pexalink_SetSSLParam(2," + folder.Path() + "/" MOX_DSO_LIBSSL_FILE ")"));
}

TEST_F(LibraryStart, OverlongOrMissingFolderIsRefusedBeforeAnythingLoads) {
    CCallLog log;
    const std::string strLong = "/tmp/" + std::string(300, 'a');
    EXPECT_EQ(GF_InitLib(strLong.c_str()), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PATH_TOO_LONG_ERROR);
    // Just long enough that the longest file name no longer fits.
    const std::string strEdge =
        "/tmp/" + std::string(LIB_PATH_SIZE - 5 - 1 - std::string(MOX_DSO_FILE("rovix_kinemod")).size(), 'b');
    // The folder has LIB_PATH_SIZE - 1 - n characters, where n is the length of the longest file
    // name. The separator and the name bring it to exactly LIB_PATH_SIZE, which leaves no room for
    // the terminator.
    EXPECT_EQ(GF_InitLib(strEdge.c_str()), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PATH_TOO_LONG_ERROR);
    EXPECT_FALSE(CTransUnitMgr::IsLoaded());
    // An empty call log shows that the length is checked for the whole table before the first
    // library is mapped, not row by row while loading.
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(GF_FiniLib(), -1);
}

TEST_F(LibraryStart, NoFolderLooksBesideTheLibraryItself) {
    // Here the exports live in the test program, whose folder holds no
    // stand-ins: the start must fail on the transport, not on the argument,
    // and must not find a library of that name anywhere else.
    CCallLog log;
    EXPECT_EQ(GF_InitLib(nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_LOADSDK_ERROR);
    EXPECT_FALSE(CTransUnitMgr::IsLoaded());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(GF_FiniLib(), -1);
}

TEST_F(LibraryStart, RequiredLibraryMissingFailsAndIsRolledBack) {
    struct Case {
        const char* pszOmit;
        int32_t iError;
    };
    const Case cases[] = {
        {MOX_DSO_FILE("Pexalink"), GF_ERROR_LOADSDK_ERROR},
        {MOX_DSO_FILE("Kinemod"), GF_ERROR_LOADPLAYERSDK_ERROR},
    };
    // Built once outside the loop; it serves the recovery start that follows each failed one.
    CLibFolder full;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszOmit);
        CLibFolder folder({c.pszOmit});
        EXPECT_EQ(GF_InitLib(folder.Path().c_str()), -1);
        EXPECT_EQ(GF_GetLastError(), c.iError);
        // The case without the player matters most here: the transport's file is present, and it
        // must still end up unloaded with a count of 0.
        EXPECT_FALSE(CTransUnitMgr::IsLoaded());
        EXPECT_EQ(CTransUnitMgr::GetInitCount(), 0);
        EXPECT_FALSE(CAudioModule::IsLoaded());
        // A failed start does not count as started, so there is nothing for the host to stop.
        EXPECT_EQ(GF_FiniLib(), -1);
        // Counts are balanced: a later start with every library works.
        ASSERT_EQ(GF_InitLib(full.Path().c_str()), 0);
        // A reference left behind by the failed start would show here as 2.
        EXPECT_EQ(CTransUnitMgr::GetInitCount(), 1);
        EXPECT_EQ(GF_FiniLib(), 0);
    }
}

TEST_F(LibraryStart, OptionalLibraryMissingLeavesItsErrorAndStarts) {
    struct Case {
        const char* pszOmit;
        int32_t iError;
    };
    const Case cases[] = {
        {MOX_DSO_FILE("rovix_kinemod"), GF_ERROR_LOADSECONDPLAYER_ERROR},
        {MOX_DSO_FILE("Dunmarc"), GF_ERROR_LOADSTREAMLIB_ERROR},
        {MOX_DSO_FILE("Tesvar"), GF_ERROR_LOADSTREAMLIB_ERROR},
        {MOX_DSO_FILE("Brontel"), GF_ERROR_LOADGATEWAYCLIENT_ERROR},
        // The processing module's step follows the intercom load and overrides its 1.
        {MOX_DSO_FILE("Sonmere"), GF_ERROR_AUDIOSDK_ERROR},
        {MOX_DSO_FILE("Sonfrey"), GF_ERROR_AUDIOSDK_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszOmit);
        CLibFolder folder({c.pszOmit});
        ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
        // The start returns 0 although a library is missing, so the last error is the only sign of
        // it in the result. Dunmarc and Tesvar share one number, so the number alone does not tell
        // which of them is absent.
        EXPECT_EQ(GF_GetLastError(), c.iError);
        EXPECT_TRUE(CKinemodUnitMgr::IsLoaded());
        EXPECT_EQ(GF_FiniLib(), 0);
    }
}

TEST_F(LibraryStart, InjectedFailuresOfEachStep) {
    struct Case {
        // An entry name, optionally followed by a colon and the code it is to fail with.
        // "Dunmarc_InitLib:3" makes that entry fail with 3, which then appears as the last error.
        const char* pszInject;
        int32_t iResult;
        int32_t iError;
    };
    const Case cases[] = {
        {"Pexalink_InitLib:1", 0, GF_ERROR_TRANSSDK_INIT_ERROR},  // reported, the start goes on
        {"ROVEX_Init", 0, -1},                                    // fails the optional load only
        {"Dunmarc_InitLib:3", 0, 3},
        {"SONMR_LoadAPMDLL", 0, GF_ERROR_AUDIOSDK_ERROR},
        {"SONFR_Open", 0, GF_ERROR_AUDIOSDK_ERROR},
    };
    CLibFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszInject);
        GF_SetDisplayBuf(1);
        {
            // The block ends the injection right after the start, so the checks and the stop below
            // run without it.
            CInject inject(c.pszInject);
            EXPECT_EQ(GF_InitLib(folder.Path().c_str()), c.iResult);
        }
        // A table value of -1 means that the last error is not compared for that case.
        if (c.iError >= 0) {
            EXPECT_EQ(GF_GetLastError(), c.iError);
        }
        if (std::string(c.pszInject) == "ROVEX_Init") {
            EXPECT_FALSE(CRovexCtrlUnitMgr::IsLoaded());
        }
        // Compares only the first seven characters, so the case is recognised whatever code
        // follows the entry name.
        if (std::string(c.pszInject).compare(0, 7, "Dunmarc") == 0) {
            EXPECT_FALSE(CSabrelleMgr::IsLoaded());
        }
        // A transport whose own start call fails stays loaded and counted, unlike one whose file
        // or start entry is missing.
        if (std::string(c.pszInject) == "Pexalink_InitLib:1") {
            EXPECT_EQ(CTransUnitMgr::GetInitCount(), 1);
        }
        EXPECT_EQ(GF_FiniLib(), 0);
    }
}

TEST_F(LibraryStart, TransportWithoutItsStartEntryFailsTheStart) {
    CLibFolder folder({}, {{MOX_DSO_FILE("Pexalink"), VariantFile("noinit", MOX_DSO_FILE("Pexalink"))}});
    EXPECT_EQ(GF_InitLib(folder.Path().c_str()), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_LOADTRANSSDKPROC_ERROR);
    EXPECT_FALSE(CTransUnitMgr::IsLoaded());
    EXPECT_EQ(GF_FiniLib(), -1);
}

TEST_F(LibraryStart, SecondPlayerWithoutItsStartEntryIsNotKept) {
    CLibFolder folder({}, {{MOX_DSO_FILE("rovix_kinemod"), VariantFile("noinit", MOX_DSO_FILE("rovix_kinemod"))}});
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    // The same defect in an optional library does not stop the start. The library is released
    // again, and its count returns to 0.
    EXPECT_FALSE(CRovexCtrlUnitMgr::IsLoaded());
    EXPECT_EQ(CRovexCtrlUnitMgr::GetInitCount(), 0);
}

namespace {
// A session that records whether the player library was still there when it stopped.
struct CProbeSession : CEngineSession {
    explicit CProbeSession(int32_t iIndex, bool* pbPlayerLoadedAtStop)
        : CEngineSession(iIndex), m_pbLoaded(pbPlayerLoadedAtStop) {}
    // Called by the session manager during GF_FiniLib. It writes through the pointer because the
    // session itself may be gone by the time the test looks at the result.
    int32_t StopSession() override {
        *m_pbLoaded = CKinemodUnitMgr::IsLoaded() && CTransUnitMgr::IsLoaded();
        return 0;
    }
    // Not owned. It points to a local variable of the test, which has to outlive the session.
    bool* m_pbLoaded;
};
}  // namespace

TEST_F(LibraryStart, StopEndsLiveSessionsBeforeUnloading) {
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    // Starts as false, so the test also fails if the stop never calls StopSession at all.
    bool bLoadedAtStop = false;
    int32_t iId = -1;
    // The manager supplies the session index itself and passes the further argument on to the
    // constructor.
    ASSERT_EQ(g_HttpRequestMgr.AllocSession<CProbeSession>(&iId, &bLoadedAtStop), 0);
    ASSERT_GE(iId, 0);
    EXPECT_EQ(GF_FiniLib(), 0);
    EXPECT_TRUE(bLoadedAtStop);
    // Stopping a session is not enough; its slot must be given back too.
    EXPECT_EQ(g_HttpRequestMgr.UsedCount(), 0u);
}

TEST_F(LibraryStart, PlayerSettingsExports) {
    // The buffer count is limited to 1 through 50 instead of being refused: 0 is stored as 1, 80
    // as 50, and 7 stays 7, with a result of 0 each time.
    EXPECT_EQ(GF_SetDisplayBuf(0), 0);
    EXPECT_EQ(GetPlayerSettings().iDisplayBufNum, 1);
    EXPECT_EQ(GF_SetDisplayBuf(80), 0);
    EXPECT_EQ(GetPlayerSettings().iDisplayBufNum, 50);
    EXPECT_EQ(GF_SetDisplayBuf(7), 0);
    EXPECT_EQ(GetPlayerSettings().iDisplayBufNum, 7);
    EXPECT_EQ(GF_SetDecodeOrDisplayMode(2, 4), 0);
    EXPECT_EQ(GF_SetDecodeEngine(5), 0);
    // A copy taken after both setters, so the three checks below also show that setting the decode
    // engine left the other two values alone.
    PLAYER_SETTINGS settings = GetPlayerSettings();
    EXPECT_EQ(settings.iDecodeType, 2);
    EXPECT_EQ(settings.iDisplayEngine, 4);
    EXPECT_EQ(settings.iDecodeEngine, 5);

    EXPECT_EQ(GF_SetSecretKey(1, "QUJD"), 0);
    EXPECT_STREQ(GetPlayerSettings().szSecretKey, "QUJD");
    EXPECT_EQ(GetPlayerSettings().iSecretKeyType, 1);
    // The key must be checked before anything is stored. Otherwise type 2 would be left paired
    // with the old key, which the last two checks rule out.
    EXPECT_EQ(GF_SetSecretKey(2, nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_PARAMETER_ERROR);
    EXPECT_STREQ(GetPlayerSettings().szSecretKey, "QUJD");  // kept
    EXPECT_EQ(GetPlayerSettings().iSecretKeyType, 1);
}

TEST_F(LibraryStart, SecretKeyCopyStaysInsideTheCallersBlock) {
    // A 100-byte block without a terminator, at the very end of its allocation.
    std::vector<char> block(PLAYER_SECRET_KEY_FIELD, 'K');
    // No terminator exists within the block, so the copy has to stop by length. 99 characters are
    // kept and the last place of the field goes to the terminator.
    EXPECT_EQ(GF_SetSecretKey(3, block.data()), 0);
    EXPECT_EQ(std::string(GetPlayerSettings().szSecretKey), std::string(PLAYER_SECRET_KEY_FIELD - 1, 'K'));
    // Here the copy must stop at the terminator instead, since this literal is far shorter than
    // the field.
    EXPECT_EQ(GF_SetSecretKey(3, "short"), 0);
    EXPECT_STREQ(GetPlayerSettings().szSecretKey, "short");  // replaced whole
}

TEST_F(LibraryStart, ReturnedBuffersAreFreed) {
    EXPECT_EQ(GF_Data_Free(nullptr), 0);
    // The allocator of the library's result buffers (the sanitizer build checks the pairing).
    void* pBuffer = std::calloc(64, 1);
    // The buffer has to come from the malloc family, as the export would otherwise release memory
    // with the wrong function.
    ASSERT_NE(pBuffer, nullptr);
    EXPECT_EQ(GF_Data_Free(pBuffer), 0);
}

TEST_F(LibraryStart, FailuresCanComeFromAControlFile) {
    gftest::CTempDir dir("libs-control");
    const fs::path file = dir.File("control.txt");
    // One entry per line, in the same form that CInject takes. The temporary stream is closed at
    // the end of this statement, so the file is complete before the start reads it.
    std::ofstream(file) << "ROVEX_Init\nDunmarc_InitLib:4\n";
    testenv::SetEnv("GAFREN_STANDIN_CONTROL", file.string().c_str());
    CLibFolder folder;
    // Uses EXPECT, not ASSERT: a failure must not leave the test before the variable is unset, or
    // later tests would inherit the injected failures.
    EXPECT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    testenv::UnsetEnv("GAFREN_STANDIN_CONTROL");
    // Both entries fail, yet only one number can remain, and it is the code given for Dunmarc.
    EXPECT_EQ(GF_GetLastError(), 4);
    EXPECT_FALSE(CRovexCtrlUnitMgr::IsLoaded());
    EXPECT_FALSE(CSabrelleMgr::IsLoaded());
    EXPECT_TRUE(CStreamTVRMgr::IsLoaded());
}

// After the stop an RTSP play does not map the stream transport again from
// the old path table behind the host's back: the library is not started.
TEST_F(LibraryStart, RtspPlayAfterTheStopFailsAsNotStarted) {
    CCallLog log;
    CLibFolder folder;
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    ASSERT_EQ(GF_FiniLib(), 0);
    // Drops the load line of the first start, so that the counts below cover only the play and the
    // second start.
    log.Clear();
    // Its address only serves as a non-null window argument.
    static int s_iWindow = 0;
    EXPECT_EQ(
        GF_Play("rtsp://127.0.0.1:9/live/channels/1", "", 2, &s_iWindow, "", "", 0, nullptr, nullptr, -1, nullptr), -1);
    EXPECT_EQ(GF_GetLastError(), GF_ERROR_ORDER_ERROR);
    // The return value alone would not show whether the transport had been mapped and released
    // again; the call log does.
    EXPECT_EQ(log.CountPrefix("Pexalink load("), 0u);
    EXPECT_FALSE(CTransUnitMgr::IsLoaded());
    EXPECT_EQ(CTransUnitMgr::GetInitCount(), 0);

    // A new start makes the transport usable again.
    ASSERT_EQ(GF_InitLib(folder.Path().c_str()), 0);
    EXPECT_EQ(log.CountPrefix("Pexalink load("), 1u);
    EXPECT_EQ(CTransUnitMgr::GetInitCount(), 1);
}
