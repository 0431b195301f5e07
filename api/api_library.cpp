// Exports that act on the library as a whole: start and stop, the settings
// that every later player open reads, and the freeing of returned buffers.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ExportBarrier.h"
#include "audio/CAudioModule.h"
#include "core/crypt/CNetworkInfo.h"
#include "core/crypt/PageCipher.h"
#include "core/engine/CSessionReaper.h"
#include "core/engine/EngineManagers.h"
#include "core/tls/COpenSslBinding.h"
#include "core/libs/LibraryPathTable.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/util/TripleDesKeyFile.h"
#include "gafren.h"
#include "play/players/CKinemodUnitMgr.h"
#include "play/players/CRovexCtrlUnitMgr.h"
#include "play/players/PlayerSettings.h"
#include "play/ports/CGafrenMgr.h"
#include "play/sources/CSabrelleMgr.h"
#include "play/sources/CStreamBLGMgr.h"
#include "play/sources/CStreamTVRMgr.h"
#include "play/sources/CTesvarUnit.h"
#include "play/transports/CTransUnitMgr.h"
#include "runtime/mox.h"
#include "services/mix/CSycAudioVideoFile.h"

using namespace gafren;

namespace {

// The host starts and stops the library from one thread; the flag is atomic
// only so that a stray export on another thread reads it cleanly.
std::atomic<int32_t> g_iInitialised{0};
// The audio processing module, as the intercom library hands it out.
void* g_pAudioProcessingModule = nullptr;

bool LoadTransport() { return CTransUnitMgr::LoadTransUnitLib(GetLibraryPathLogged(LIB_ROW_PEXALINK)); }

bool LoadOpenSsl() {
    return COpenSslBinding::LoadOpenSslLibs(GetLibraryPath(LIB_ROW_LIBSSL), GetLibraryPath(LIB_ROW_LIBCRYPTO),
                                            GetLibraryFolder());
}

// Loaded through the intercom library; any failure stores 600.
bool LoadAudioProcessingModule() {
    return GetAudioModule()->LoadAPMDLL(GetLibraryPathLogged(LIB_ROW_AUDIO_APM), &g_pAudioProcessingModule) == 0;
}

void UnloadAudioProcessingModule() {
    GetAudioModule()->UnLoadAPMDLL(g_pAudioProcessingModule);
    g_pAudioProcessingModule = nullptr;
}

// One row per sibling library that the start loads: walked forward by the
// start and backward by the stop. A required row that fails ends the start
// with the error its unit stored; an optional one only leaves that error.
struct LIBRARY_START_ROW {
    bool (*pfnLoad)();
    void (*pfnUnload)();
    bool bRequired;
    const char* pszFailed;  // logged when the load fails; may be null
};

const LIBRARY_START_ROW kStartRows[] = {
    {LoadTransport, [] { CTransUnitMgr::UnloadTransUnitLib(); }, true,
     "GF_InitLib------CTransUnitMgr::LoadTransUnitLib faile!!!"},
    {CKinemodUnitMgr::LoadKinemodLib, [] { CKinemodUnitMgr::UnloadKinemodLib(); }, true,
     "GF_InitLib------CKinemodUnitMgr::LoadKinemodLib faile!!!"},
    {CAudioModule::LoadAudioMdLib, [] { CAudioModule::UnloadSonmereLib(); }, false,
     "GF_InitLib------CAudioModule::LoadAudioMdLib faile!!!"},
    {LoadOpenSsl, COpenSslBinding::FreeOpenSslLibs, false, nullptr},
    {LoadAudioProcessingModule, UnloadAudioProcessingModule, false, nullptr},
    {[] { return CRovexCtrlUnitMgr::LoadRovexLib(GetLibraryPathLogged(LIB_ROW_ROVIXKINEMOD)); },
     [] { CRovexCtrlUnitMgr::UnloadRovexLib(); }, false, nullptr},
    {[] { return CSabrelleMgr::LoadSabrelleLib(GetLibraryPathLogged(LIB_ROW_SABRELLE)); },
     [] { CSabrelleMgr::UnloadSabrelleLib(); }, false, nullptr},
    {[] { return CStreamTVRMgr::LoadStreamTVRLib(GetLibraryPathLogged(LIB_ROW_STREAMTVR)); },
     [] { CStreamTVRMgr::UnloadStreamTVRLib(); }, false, nullptr},
    // The play port's network stream client unit is loaded by its first
    // event-server play, never here; the stop unloads it after the gateway client.
    {[] { return true; }, [] { CTesvarUnit::UnloadTesvarUnitLib(); }, false, nullptr},
    {[] { return CStreamBLGMgr::LoadStreamBLGLib(GetLibraryPathLogged(LIB_ROW_STREAMBLG)); },
     [] { CStreamBLGMgr::UnloadStreamBLGLib(); }, false, nullptr},
};
enum : size_t { LIBRARY_START_ROWS = sizeof(kStartRows) / sizeof(kStartRows[0]) };

// Unloads the rows before nRows, last first.
void UnloadStartRows(size_t nRows) {
    while (nRows > 0)
        kStartRows[--nRows].pfnUnload();
}

}  // namespace

extern "C" {

GF_API int32_t GF_InitLib(const char* szDir) try {
    if (g_iInitialised.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // The folder is checked before anything is started. Without one the
    // libraries are looked up beside this library, never by bare file name.
    char szOwnDir[MOX_PATH_MAX];
    if (!szDir) {
        if (MOX_GetModuleFolder(reinterpret_cast<const void*>(&GF_InitLib), szOwnDir, sizeof(szOwnDir)) != MOX_OK) {
            WriteDebugLog("GF_InitLib------library folder unknown");
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
            return -1;
        }
        szDir = szOwnDir;
    }
    if (!LibraryFolderFits(szDir)) {
        WriteDebugLog("GF_InitLib------library folder too long");
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        return -1;
    }
    if (MOX_Init() != MOX_OK) {
        SetSDKLastError(GF_ERROR_RUNTIME_INIT_ERROR);
        return -1;
    }
    // A key file that is there but unusable stops the start: running on the
    // built-in key instead would fail later, far from the cause.
    const int32_t iKeyError = LoadTripleDesKeyFile(szDir);
    if (iKeyError != GF_ERROR_NONE) {
        WriteDebugLog("GF_InitLib------key file " TDES_KEY_FILE_NAME " refused");
        SetSDKLastError(static_cast<uint32_t>(iKeyError));
        MOX_Fini();
        return -1;
    }
    SetupLibraryPaths(szDir);

    WriteDebugLog("Dynamic load");
    for (size_t i = 0; i < LIBRARY_START_ROWS; ++i) {
        const LIBRARY_START_ROW& row = kStartRows[i];
        if (row.pfnLoad()) continue;
        if (row.pszFailed) WriteDebugLog("%s", row.pszFailed);
        if (row.bRequired) {
            // Undone, so that a later start runs with balanced counts.
            UnloadStartRows(i);
            MarkLibraryPathsStale();
            MOX_Fini();
            return -1;
        }
    }
    COpenSslBinding::SSLInit();
    COpenSslBinding::SSLErr();
    g_iInitialised.store(1);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FiniLib(void) try {
    if (!g_iInitialised.load()) return -1;
    // No library is unloaded under a running session or play port.
    CGafrenMgr::GetInstance().StopAll();
    StopAllEngineSessions();
    // Threads and sessions that stops on their own threads handed over.
    CSessionReaper::Get().Drain();

    UnloadStartRows(LIBRARY_START_ROWS);
    MarkLibraryPathsStale();
    MOX_Fini();
    g_iInitialised.store(0);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDecodeOrDisplayMode(uint32_t uDecodeType, uint32_t uDisplayEngine) try {
    SetPlayerDecodeOrDisplayMode(uDecodeType, uDisplayEngine);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDecodeEngine(uint32_t uEngine) try {
    SetPlayerDecodeEngine(uEngine);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDisplayBuf(uint32_t uCount) try {
    SetPlayerDisplayBuf(uCount);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetSecretKey(uint32_t uType, const char* szKey) try {
    CSycAudioVideoFile::SetSecretKey(uType, szKey);  // the mix's copy; a null key stores 5 there too
    if (!SetPlayerSecretKey(uType, szKey)) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    return 0;
}
GF_EXPORT_CATCH(-1)

static_assert(static_cast<size_t>(PAGE_CIPHER_OUTPUT_SIZE) == static_cast<size_t>(GF_ENCRYPT_OUTPUT_SIZE),
              "the header names the token size");
static_assert(static_cast<size_t>(PAGE_CIPHER_DECRYPT_SIZE) == static_cast<size_t>(GF_DECRYPT_OUTPUT_SIZE),
              "the header names the decrypt size");

namespace {

// Null pointers are the page's mistake (5); other failures store nothing.
int32_t PageCipherResult(int32_t iResult) {
    if (iResult == PAGE_CIPHER_NULL_ARG) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    return iResult == PAGE_CIPHER_OK ? 0 : -1;
}

}  // namespace

GF_API int32_t GF_Encrypt(int32_t iMode, const char* szInput, char* pOutput, uint32_t* pOutputLen, void* /*pReserved*/,
                          int32_t iSubMode) try {
    return PageCipherResult(PageEncrypt(iMode, szInput, pOutput, pOutputLen, iSubMode));
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Decrypt(int32_t iMode, const char* szInput, char* pOutput, uint32_t* pOutputLen) try {
    if (iMode == PAGE_CIPHER_BOUND_HEX) return 0;  // the bound form is checked by its own side, never decrypted here
    return PageCipherResult(PageDecrypt(iMode, szInput, pOutput, pOutputLen));
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetNetworkInfo(char* pBuffer) try {
    if (!pBuffer) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::string strXml;
    if (CNetworkInfo::GetInstance().Refresh(strXml) != 0 || strXml.size() >= static_cast<size_t>(GF_NETWORK_INFO_SIZE))
        return -1;
    std::memcpy(pBuffer, strXml.c_str(), strXml.size() + 1);
    return 0;
}
GF_EXPORT_CATCH(-1)

// Every buffer the library hands to the page comes from std::malloc/calloc.
GF_API int32_t GF_Data_Free(void* pBuffer) try {
    std::free(pBuffer);
    return 0;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
