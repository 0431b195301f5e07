// Sends a local configuration file to a device with one HTTP PUT and reads
// the answer, on the caller's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    CONFIG_IMPORT_BUFFER = 10240,
    CONFIG_DIGEST_WAIT_MS = 1000,  // for a Digest challenge to the request head
};

class CImportDeviceCfg {
public:
    CImportDeviceCfg();
    ~CImportDeviceCfg();
    CImportDeviceCfg(const CImportDeviceCfg&) = delete;
    CImportDeviceCfg& operator=(const CImportDeviceCfg&) = delete;

    // 0, or -1 with the last error set.
    int32_t ImportDeviceCfg(const char* szUrl, const char* szCredential, const char* szFilePath);
    // The answer's body as far as it was read (at most 10240 bytes).
    const std::vector<uint8_t>& Answer() const { return m_recvBuffer; }

private:
    void CloseFile();

    gafren::CHttpClient m_client;
    std::vector<uint8_t> m_sendBuffer;
    std::vector<uint8_t> m_recvBuffer;
    MOX_HANDLE m_hFile = MOX_INVALID_FILE;
    bool m_bXml = false;
    uint32_t m_uFileLength = 0;
};

}  // namespace gafren
