// Exports of the firmware upgrade, the configuration export and the report
// and device-log export.
#include <cstdint>

#include "api/ExportBarrier.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/config/CExportDeviceCfg.h"
#include "services/export/CReportExporter.h"

extern "C" {

GF_API int32_t GF_ExportDeviceLog(const char* szXml, const char* szFile, int32_t iMode)
try {
    if (!szXml || !szFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CReportExporter exporter;
    return exporter.ExportDeviceLog(szXml, szFile, iMode);
} GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ExportReport(const char* szXml, const char* szFile, int32_t iMode)
try {
    if (!szXml || !szFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CReportExporter exporter;
    return exporter.ExportReport(szXml, szFile, iMode);
} GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ExportDeviceConfig(const char* szUrl, const char* szCredential, const char* szLocalFile)
try {
    if (!szUrl || !szLocalFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CExportDeviceCfg exporter;
    return exporter.ExportCfgFile(szUrl, szCredential, szLocalFile);
} GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ExportFile(const char* szUrl, const char* szCredential, const char* szLocalFile,
                             const char* szBody, int32_t iType, int32_t iDecrypt)
try {
    if (!szUrl || !szLocalFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CExportDeviceCfg exporter;
    return exporter.ExportFile(szUrl, szCredential, szLocalFile, szBody, iType, iDecrypt);
} GF_EXPORT_CATCH(-1)

}  // extern "C"
