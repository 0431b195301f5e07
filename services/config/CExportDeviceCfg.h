// Saves a file that a device returns (its configuration to a GET, or any
// file to a POST) to a local file, decrypting it when the URL carries the
// security parameters. Lives for one call on the caller's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    CONFIG_CONNECT_TIMEOUT_MS = 10000,
    CONFIG_IO_TIMEOUT_MS = 15000,
    CONFIG_HEAD_POLL_MS = 100,
    // A device-announced length above this is refused instead of allocated.
    CONFIG_EXPORT_MAX_BYTES = 256u * 1024u * 1024u,
};

enum : int32_t {
    EXPORT_FILE_TYPE_MIN = -1,
    EXPORT_FILE_TYPE_MAX = 8,
    EXPORT_FILE_DECRYPT = 1,
};

class CExportDeviceCfg {
public:
    CExportDeviceCfg() = default;
    ~CExportDeviceCfg();
    CExportDeviceCfg(const CExportDeviceCfg&) = delete;
    CExportDeviceCfg& operator=(const CExportDeviceCfg&) = delete;

    // 0, or -1 with the last error set where the failure has a number.
    int32_t ExportCfgFile(const char* szUrl, const char* szCredential, const char* szFilePath);
    int32_t ExportFile(const char* szUrl, const char* szCredential, const char* szFilePath, const char* szBody,
                       int32_t iType, int32_t iDecrypt);

    // The bytes inside an encrypted payload: AES-128-CBC of a Base64 text
    // (whole blocks only), cut at its first NUL, block padding removed, then
    // decoded. False with the last error set when AES is not available.
    static bool DecryptPayload(const uint8_t* pData, size_t nLen, const uint8_t (&abKey)[16], const uint8_t (&abIv)[16],
                               std::vector<uint8_t>* pOut);

private:
    int32_t Run(int32_t iMethod, const char* szUrl, const char* szCredential, const char* szFilePath,
                const char* szBody, bool bDecryptAllowed, bool bNameInLog);

    gafren::CHttpClient m_client;
    MOX_HANDLE m_hFile = MOX_INVALID_FILE;
    std::vector<uint8_t> m_recvBuffer;
};

}  // namespace gafren
