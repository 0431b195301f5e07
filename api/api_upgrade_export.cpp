// Exports of the firmware upgrade, the configuration export and the report
// and device-log export.
#include <cstdint>
#include <memory>

#include "api/ExportBarrier.h"
#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/config/CExportDeviceCfg.h"
#include "services/export/CReportExporter.h"
#include "services/upgrade/CUpgradeSession.h"

using namespace gafren;

extern "C" {

// Runs firmware upgrades as sessions and exports as single calls. GF_StartUpgrade takes a slot in
// g_UpgradeMgr and returns its id, which the status and stop calls need; the log, report and
// configuration exports work on a local object and leave no id. The start and export calls test
// their required pointers before they create anything.
GF_API int32_t GF_StartUpgrade(const char* szUrl, const char* szStatusUrl, const char* szCredential,
                               const char* szPackagePath, const char* szOption, const char* szDevType) try {
    if (!szUrl || !szStatusUrl || !szPackagePath) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iId = -1;
    if (g_UpgradeMgr.AllocSession<CUpgradeSession>(&iId) != 0) return -1;
    std::shared_ptr<CUpgradeSession> pSession = g_UpgradeMgr.GetSessionAs<CUpgradeSession>(iId);
    // A null session skips the start and joins the same cleanup as a failed one.
    if (!pSession ||
        pSession->StartUpgrade(szUrl, szStatusUrl, szCredential, szPackagePath, szOption, szDevType) != 0) {
        // Drops the local reference first, so this method does not keep the session alive past
        // FreeSession.
        pSession.reset();
        g_UpgradeMgr.FreeSession(iId);
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopUpgrade(int32_t iSessionId) try {
    // A failed stop keeps the session, so the id should not be dropped on -1.
    return g_UpgradeMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION) == SESSION_STOPPED ? 0 : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_UpgradeStatus(int32_t iSessionId, uint32_t* pStatus, uint32_t* pProgress) try {
    std::shared_ptr<CUpgradeSession> pSession = g_UpgradeMgr.GetSessionAs<CUpgradeSession>(iSessionId);
    if (!pSession) return -1;
    pSession->GetStatus(pStatus, pProgress);
    // Says only that the session was found; the state of the upgrade is in the values GetStatus
    // delivers.
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_UpgradeStatusEx(int32_t iSessionId, const char* szStatusUrl, uint32_t* pStatus,
                                  uint32_t* pProgress) try {
    std::shared_ptr<CUpgradeSession> pSession = g_UpgradeMgr.GetSessionAs<CUpgradeSession>(iSessionId);
    if (!pSession) return -1;
    // Returns the session's result, so -1 does not have to mean an unknown id.
    return pSession->UpgradeStatusEx(szStatusUrl, pStatus, pProgress);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ExportDeviceLog(const char* szXml, const char* szFile, int32_t iMode) try {
    if (!szXml || !szFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Exists for this call only; its result is the whole outcome.
    CReportExporter exporter;
    return exporter.ExportDeviceLog(szXml, szFile, iMode);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ExportReport(const char* szXml, const char* szFile, int32_t iMode) try {
    if (!szXml || !szFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CReportExporter exporter;
    return exporter.ExportReport(szXml, szFile, iMode);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ExportDeviceConfig(const char* szUrl, const char* szCredential, const char* szLocalFile) try {
    // A null credential is not refused here and reaches the exporter as given.
    if (!szUrl || !szLocalFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CExportDeviceCfg exporter;
    return exporter.ExportCfgFile(szUrl, szCredential, szLocalFile);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ExportFile(const char* szUrl, const char* szCredential, const char* szLocalFile, const char* szBody,
                             int32_t iType, int32_t iDecrypt) try {
    if (!szUrl || !szLocalFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CExportDeviceCfg exporter;
    // The body, type and decrypt arguments are passed on untested; only the address and the local
    // file are required here.
    return exporter.ExportFile(szUrl, szCredential, szLocalFile, szBody, iType, iDecrypt);
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
