// A list of files fetched from devices into a local folder tree on one
// worker, with counters for the page. Held by CBatchDownloadMgr
// (g_BatchDownloadMgr).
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

enum EBatchState : int32_t {
    BATCH_STATE_FAILED_START = 0,
    BATCH_STATE_NEW = -1,
    BATCH_STATE_RUNNING = 1,
    BATCH_STATE_ENDED = 2,
};

enum : uint32_t {
    BATCH_RECV_BUFFER = 204800,
    BATCH_CONNECT_TIMEOUT_MS = 10000,
    BATCH_SEND_TIMEOUT_MS = 15000,
    BATCH_HEAD_TIMEOUT_MS = 15000,
    BATCH_HEAD_POLL_MS = 100,
    BATCH_RECV_POLL_MS = 100,
    BATCH_ITEM_PAUSE_MS = 200,  // before each item; a stop ends it at once
    BATCH_HTTP_FAILURE_FIRST = 300,
};

struct DownloadRequestItem {
    std::string strUrl;
    std::string strLocalPath;
    std::string strPlaybackUri;
};

class CBatchDownloadSession : public CEngineSession, public std::enable_shared_from_this<CBatchDownloadSession> {
public:
    explicit CBatchDownloadSession(int32_t iIndex);
    ~CBatchDownloadSession() override;

    // 0, or -1 (an argument null, unusable XML, no acceptable item; 7
    // when the worker cannot start).
    int32_t BatchStartDownLoad(const char* szCredential, const char* szRootFolder, const char* szXml);
    int32_t BatchStopDownLoad() { return StopSession(); }
    // The three counters, and the completion state as the result.
    int32_t BatchDownLoadProgress(uint32_t* pTotal, uint32_t* pSuccess, uint32_t* pFailure) const;

    void WakeForStop() override;
    int32_t StopSession() override;
    bool OnSessionThread() const override;

private:
    static uint32_t BatchThread(void* pArgument);
    void DoBatchDownload();
    // True when the file came whole; false on any failure (counted by the caller).
    bool DownloadItem(const DownloadRequestItem& item);
    bool WaitStop(uint32_t uMs);
    bool Stopping() const { return m_bStop.load(); }

    std::string m_strCredential;
    std::vector<DownloadRequestItem> m_items;
    gafren::CHttpClient m_client;
    std::vector<uint8_t> m_vecRecv;
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uWorkerTid{0};
    std::atomic<bool> m_bStop{false};
    std::mutex m_lock;
    std::condition_variable m_cvStop;
    std::atomic<uint32_t> m_uTotal{0};
    std::atomic<uint32_t> m_uSuccess{0};
    std::atomic<uint32_t> m_uFailure{0};
    std::atomic<int32_t> m_iState{BATCH_STATE_NEW};
};

}  // namespace gafren
