// One firmware upgrade: the package found and checked, streamed to the
// device with HTTP PUT on an upgrade thread (one PUT per sub-package of a
// multi-package file), while a status thread polls the device's status.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "runtime/mox.h"
#include "services/upgrade/FirmPackage.h"

namespace gafren {

enum : uint32_t {
    UPGRADE_STATUS_OK = 0,
    UPGRADE_STATUS_FAILED = 1,
    UPGRADE_PROGRESS_DONE = 100,
    UPGRADE_PROGRESS_POLLED_MAX = 99,  // only the upload's own success reports 100
    UPGRADE_SEND_CHUNK = 524288,
    UPGRADE_BODY_MAX = 524288,
    UPGRADE_STATUS_BODY_MAX = 2047,
    UPGRADE_THREAD_STACK = 2u * 1024u * 1024u,
    UPGRADE_CONNECT_TIMEOUT_MS = 10000,
    UPGRADE_IO_TIMEOUT_MS = 15000,
    UPGRADE_SEND_PIECE_MS = 1000,
    UPGRADE_EARLY_HEAD_MS = 1000,
    UPGRADE_FIRST_PASS_WAIT_MS = 2000,
    UPGRADE_PASS_WAIT_MS = 100,
    UPGRADE_POLL_STEP_MS = 100,
    UPGRADE_STATUS_PERIOD_MS = 1000,
    UPGRADE_STATUS_FAILURES_MAX = 4,
    UPGRADE_STOP_SEM_MAX = 65535,
};

// Device reasons and the statuses the page sees for them.
enum : uint32_t {
    UPGRADE_DEVERR_BAD_LANGUAGE = 7030,
    UPGRADE_DEVERR_LOW_PRIVILEGE = 7008,
    UPGRADE_DEVERR_UPGRADING = 7003,
    UPGRADE_DEVERR_NO_MEMORY = 35,
    UPGRADE_DEVERR_FORMATTING = 7032,
    UPGRADE_DEVERR_BAD_DEV_TYPE = 7029,
    UPGRADE_DEVERR_BAD_VERSION = 7028,
    UPGRADE_DEVERR_LOW_UPGRADE_VERSION = 7043,
    UPGRADE_DEVERR_BATTERY_LOW = 7047,
};

// The page's status for a device error number (0: no reason given).
uint32_t UpgradeStatusOfDeviceError(uint32_t uDeviceError);

class CUpgradeSession : public CEngineSession {
public:
    explicit CUpgradeSession(int32_t iIndex);
    ~CUpgradeSession() override;

    int32_t StartUpgrade(const char* szUrl, const char* szStatusUrl, const char* szCredential, const char* szPath,
                         const char* szOption, const char* szDevType);
    int32_t StopUpgrade();
    int32_t StopSession() override { return StopUpgrade(); }
    // The stop flag ends every read and send within one poll step; the
    // semaphore wakes the status thread's wait at once.
    void WakeForStop() override;
    void GetStatus(uint32_t* pStatus, uint32_t* pProgress) const;
    int32_t UpgradeStatusEx(const char* szStatusUrl, uint32_t* pStatus, uint32_t* pProgress);

    const CFirmPackage& Package() const { return m_package; }

private:
    static uint32_t UpgradeThread(void* pArg);
    static uint32_t StatusThread(void* pArg);

    int32_t OpenPackageFile(const std::string& strPath);
    void ClosePackageFile();
    int32_t OpenHttpConnection(uint64_t u64Length);
    void CloseHttpConnection();
    void DoSmallUpgrade();
    void DoBigUpgrade();
    void DoGetUpgradeStatus();
    int32_t GetUpgradeStatusOnce();
    int32_t RecvUpgradeStatus(gafren::CHttpClient& client);
    // Sends the bytes in pieces; false on a send error or a stop.
    bool SendAll(const uint8_t* pData, uint32_t uLen, bool bWatchEarlyAnswer, bool* pAnswered);
    // Waits for a response head; true when one came.
    bool WaitHead(uint32_t uWaitMs);
    // The body of the answer whose head was read: the page's HTTP error text
    // and the device error number it names (0: none).
    uint32_t ReadAnswerBody();
    void SaveStatus(uint32_t uDeviceError, int32_t iHttpStatus);
    bool StopRequested();
    void DeleteTempFileIfAny();

    std::string m_strUrl;
    std::string m_strStatusUrl;  // read by the status thread: under m_urlLock
    mutable std::mutex m_urlLock;
    std::string m_strCredential;
    MOX_HANDLE m_hPackageFile = MOX_INVALID_FILE;
    MOX_HANDLE m_hUpgradeThread = nullptr;
    MOX_HANDLE m_hStatusThread = nullptr;
    uint64_t m_u64PackageSize = 0;
    std::atomic<uint32_t> m_uStatus{UPGRADE_STATUS_OK};
    std::atomic<uint32_t> m_uProgress{0};
    MOX_SEM_T m_stopSem = nullptr;
    std::vector<uint8_t> m_sendBuffer;
    gafren::CHttpClient m_client;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bUpgradeDone{false};
    std::atomic<uint32_t> m_uCurrentIndex{0};
    std::atomic<bool> m_bSending{false};
    CFirmPackage m_package;
};

}  // namespace gafren
