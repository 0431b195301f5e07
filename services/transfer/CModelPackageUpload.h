// A model package sent to a device with its JSON description as one
// multipart/form-data POST, streamed by a worker that keeps a percentage and
// a state. No export starts it (the page's interface has none): the session
// calls below run it on CUpLoadFilesMgr for the library's own callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    MODEL_PIECE_SIZE = 204800,
    MODEL_CONNECT_TIMEOUT_MS = 10000,
    MODEL_REQUEST_SEND_MS = 15000,
    MODEL_EARLY_ANSWER_MS = 1000,
    MODEL_SEND_WAIT_MS = 30000,
    MODEL_ANSWER_WAIT_MS = 5000,
    MODEL_HEAD_POLL_MS = 100,
    MODEL_ANSWER_TEXT_MAX = 102399,
    MODEL_PERCENT_DONE = 100,
};

enum EModelPackageState : int32_t {
    MODEL_STATE_FAILED = -1,
    MODEL_STATE_SENDING = 1,
    MODEL_STATE_DONE = 2,
};

// What the worker does after the package: end at once, or take the
// device's answer as the state.
enum EModelPackageWorker {
    MODEL_WORKER_SEND_ONLY,
    MODEL_WORKER_READS_ANSWER,
};

// The multipart pieces before the package's bytes, and the closing piece.
std::string BuildModelPackageHead(const char* szFilePath, const std::string& strJson, uint64_t uFileSize);
const std::string& ModelPackageTrailer();
// The state a device's answer gives: its ResponseStatus statusCode (1 is
// done, 2 to 8 become 12 to 18, others stand), else the HTTP status (below
// 300 done, else failed).
int32_t ModelPackageStateOf(int32_t iHttpStatus, const char* szAnswer);

class CModelPackageUpload : public CEngineSession, public std::enable_shared_from_this<CModelPackageUpload> {
public:
    explicit CModelPackageUpload(int32_t iIndex);
    ~CModelPackageUpload() override;

    // 0, or -1 (5 a missing argument; 10, 12 the file; an empty file stores
    // nothing; the connection's errors; the device's error of an early
    // refusal; 17 or 19 when the form's head could not go; 7).
    int32_t StartUploadAIModelPacket(const char* szUrl, const char* szCredential, const char* szFilePath,
                                     const char* szJson);
    int32_t StartUploadAIModelPacketNew(const char* szUrl, const char* szCredential, const char* szFilePath,
                                        const char* szJson);
    // The state, and the percentage into *pPercent (100 only once done).
    int32_t GetProgress(uint32_t* pPercent) const;

    void WakeForStop() override;
    int32_t StopSession() override;
    bool OnSessionThread() const override;

private:
    int32_t Start(const char* szUrl, const char* szCredential, const char* szFilePath, const char* szJson,
                  EModelPackageWorker eWorker);
    int32_t CheckEarlyAnswer();
    static uint32_t WorkerRoutine(void* pArgument);
    void SendFileAndRecvResponse();
    int32_t RecvAnswerState();
    void CloseFile();

    EModelPackageWorker m_eWorker = MODEL_WORKER_SEND_ONLY;
    std::atomic<uint32_t> m_uPercent{0};
    std::atomic<int32_t> m_iState{0};
    uint64_t m_uFileSize = 0;
    uint64_t m_uTotalLength = 0;
    bool m_bAnswerTaken = false;  // the device answered before the body
    int32_t m_iEarlyState = 0;
    gafren::CHttpClient m_client;
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uWorkerTid{0};
    MOX_HANDLE m_hFile = MOX_INVALID_FILE;
    std::vector<uint8_t> m_vecBuffer;
    std::atomic<bool> m_bStop{false};
};

// The session calls on g_UpLoadFilesMgr: the session id or -1; 0 or -1;
// the state or -1 for an id that names no model package upload.
int32_t StartModelPackageUpload(const char* szUrl, const char* szCredential, const char* szFilePath, const char* szJson,
                                EModelPackageWorker eWorker);
int32_t StopModelPackageUpload(int32_t iSessionId);
int32_t GetModelPackageProgress(int32_t iSessionId, uint32_t* pPercent);

}  // namespace gafren
