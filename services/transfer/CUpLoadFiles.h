// The session of CUpLoadFilesMgr1. This build carries its asynchronous
// configuration import: one local file sent to a device on a worker, the
// outcome reported once to the page as an ImportInfo XML text through the
// upload callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    IMPORT_CHUNK_SIZE = 10240,
    IMPORT_ANSWER_SIZE = 10240,
    IMPORT_URL_MAX = 1024,  // decoded URL bytes
    IMPORT_DEFAULT_POLL_MS = 100,
    IMPORT_CONNECT_TIMEOUT_MS = 10000,
    IMPORT_SEND_TIMEOUT_MS = 15000,
    IMPORT_EARLY_ANSWER_MS = 1000,
    IMPORT_ANSWER_HEAD_MS = 15000,
    IMPORT_PIECE_PAUSE_MS = 200,  // between pieces; a stop ends it at once
    IMPORT_REPORT_CODE = 3000,    // upload callback code of an import report
};

enum EImportState : int32_t {
    IMPORT_STATE_NO_ANSWER = -1,
    IMPORT_STATE_SEND_TIMEOUT = -2,
    IMPORT_STATE_FILE_READ = -3,
};

// The content type of an upload by the file's extension (".json" too).
const char* GetUploadFilesContentType(const char* szPath);
// The ImportInfo report text.
std::string ImportInfoXml(int32_t iState, const char* szDetail);
// The request text with its credential replaced, for the log.
std::string RedactImportXml(const std::string& strXml);

class CUpLoadFiles : public CEngineSession, public std::enable_shared_from_this<CUpLoadFiles> {
public:
    explicit CUpLoadFiles(int32_t iIndex);
    ~CUpLoadFiles() override;

    // 0, or -1 (5 null text; 10, 12 file; the connection's errors; the
    // device's error of an early refusal; 7 thread; a request missing a
    // part stores nothing).
    int32_t StartImport(const char* szXml);
    int32_t StopImport() { return StopSession(); }

    void WakeForStop() override;
    int32_t StopSession() override;
    bool OnSessionThread() const override;

private:
    static uint32_t ImportRoutine(void* pArgument);
    void DoImport();
    void SendImportInfoToWeb(int32_t iState, const char* szDetail);
    bool WaitStop(uint32_t uMs);
    void CloseImportFile();

    gafren::CHttpClient m_client;
    MOX_HANDLE m_hImportFile = MOX_INVALID_FILE;
    uint32_t m_uPollMs = IMPORT_DEFAULT_POLL_MS;
    uint64_t m_uFileSize = 0;
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uWorkerTid{0};
    std::vector<uint8_t> m_vecSend;
    std::atomic<bool> m_bStop{false};
    std::mutex m_lock;
    std::condition_variable m_cvStop;
};

}  // namespace gafren
