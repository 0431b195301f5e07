// One file sent to a device with an HTTP PUT whose body is streamed from
// the file by a worker, while the device's answer text is kept for the
// page: the answer to the PUT, or the answers of a status URL polled once a
// second by a second worker. Held by CAsynUploadMgr (g_AsynUploadMgr).
//
// The PUT connection belongs to the upload worker alone (it sends the body
// and then reads the answer), so no connection is ever read and written
// from two threads at once; the status worker has a connection of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    UPLOAD_CHUNK_SIZE = 262144,       // one file read and send: large enough to keep the link busy
    UPLOAD_ERROR_INFO_SIZE = 102400,  // the page's buffer, terminator included
    UPLOAD_CONNECT_TIMEOUT_MS = 10000,
    UPLOAD_SEND_TIMEOUT_MS = 15000,
    UPLOAD_EARLY_ANSWER_MS = 1000,
    UPLOAD_HEAD_POLL_MS = 100,
    UPLOAD_STATUS_STEP_MS = 1000,
    UPLOAD_STATUS_HEAD_MS = 15000,
    UPLOAD_BODY_RECV_MS = 15000,
    UPLOAD_STATUS_FAILURES_MAX = 3,  // failures in a row that are still borne
    UPLOAD_HTTP_FAILURE_FIRST = 300,
};

// The MIME type of a file name by its extension.
const char* GetContentTypeByExtension(const char* szPath);

// The latest answer text of any asynchronous upload, and that of one session.
void GetUploadErrorInfo(char* pBuffer, size_t uCapacity);

// Test hook: the wait of one send call (0 puts the default back).
void SetUploadSendWaitForTest(uint32_t uMs);

class CAsynUploadSession : public CEngineSession, public std::enable_shared_from_this<CAsynUploadSession> {
public:
    explicit CAsynUploadSession(int32_t iIndex);
    ~CAsynUploadSession() override;

    // 0, or -1 with the last error set (5 empty path, 10 file, 12 size,
    // the connection's errors, the device's error of an early refusal,
    // 7 thread).
    int32_t StartUpload(const char* szUrl, const char* szStatusUrl, const char* szCredential, const char* szFilePath,
                        const char* szContentType);
    int32_t StopUpload() { return StopSession(); }

    void WakeForStop() override;
    int32_t StopSession() override;
    bool OnSessionThread() const override;

    // This session's latest answer text, terminated, into uCapacity bytes.
    void GetErrorInfo(char* pBuffer, size_t uCapacity) const;
    // Body bytes sent so far, and the file's size.
    uint64_t SentBytes() const { return m_uSent.load(); }
    uint64_t FileSize() const { return m_uFileSize; }
    // True once the session has ended its work by itself or by a stop.
    bool Stopped() const { return m_bStop.load(); }
    // True once the device answered the upload with a status below 300.
    bool Answered() const { return m_bAnswered.load(); }

private:
    static uint32_t UploadRoutine(void* pArgument);
    static uint32_t StatusRoutine(void* pArgument);
    int32_t OpenUploadFile(const char* szPath);
    void CloseUploadFile();
    int32_t OpenHttpConnection(const char* szUrl, const char* szCredential, const char* szPath,
                               const char* szContentType);
    int32_t RecvUploadResponse(gafren::CHttpClient& client, bool bMapDeviceError);
    int32_t GetUploadStatus();
    void DoUploadFile();
    void DoGetUploadStatus();
    void WaitPutAnswer();
    void SetErrorInfo(const std::string& strText);
    // Waits up to uMs for the stop; true when the session is stopping.
    bool WaitStop(uint32_t uMs);

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bAnswered{false};
    bool m_bAnswerTaken = false;  // the early wait already read the final answer
    std::string m_strStatusUrl;
    std::string m_strCredential;
    gafren::CHttpClient m_client;
    gafren::CHttpClient m_statusClient;
    std::vector<uint8_t> m_vecChunk;
    MOX_HANDLE m_hFile = MOX_INVALID_FILE;
    MOX_HANDLE m_hStatusThread = nullptr;
    MOX_HANDLE m_hUploadThread = nullptr;
    std::atomic<uint32_t> m_uStatusTid{0};
    std::atomic<uint32_t> m_uUploadTid{0};
    uint64_t m_uFileSize = 0;
    std::atomic<uint64_t> m_uSent{0};
    mutable std::mutex m_lock;  // the stop wait and the answer text
    std::condition_variable m_cvStop;
    std::string m_strErrorInfo;
};

}  // namespace gafren
