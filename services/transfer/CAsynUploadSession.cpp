/*
 * Streams a disk file to a device as the body of an HTTP PUT and keeps the device's answer text.
 * StartUpload opens the file, sends the request head, looks briefly for an early answer and then
 * starts the upload worker, plus a status worker when a status URL was given. The workers and the
 * callers share m_bStop, which is set once and never cleared, so a session serves for one upload.
 * WakeForStop only signals the stop; StopSession and the destructor then join the workers before
 * they close the connections and the file.
 */
#include "services/transfer/CAsynUploadSession.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/device/DeviceStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "gafren.h"
#include "services/transfer/UploadSend.h"

namespace gafren {

using gafren::CHttpClient;

namespace {

enum : int32_t { HTTP_STATUS_CONTINUE = 100 };

enum : uint32_t {
    UPLOAD_ANSWER_WAIT_MS = 0xFFFFFFFFu,  // the PUT's answer: no overall limit, only the stop
};

// Kept as the error text when the body could not be sent and no answer text is there yet.
const char kSendErrorText[] = "GF_ERROR_NETWORK_SEND_ERROR";

std::mutex g_lockUploadErrorInfo;
std::string g_strUploadErrorInfo;  // the latest answer text of any session
std::atomic<uint32_t> g_uSendWaitForTest{0};

void SetGlobalErrorInfo(const std::string& strText) {
    std::lock_guard<std::mutex> guard(g_lockUploadErrorInfo);
    g_strUploadErrorInfo = strText;
}

// Cuts the text to fit and terminates it: 10 characters into a buffer of 8 give 7 and the
// terminator. A null or zero-sized buffer is left alone.
void CopyText(const std::string& strText, char* pBuffer, size_t uCapacity) {
    if (pBuffer == nullptr || uCapacity == 0) return;
    const size_t n = std::min(strText.size(), uCapacity - 1);
    std::memcpy(pBuffer, strText.data(), n);
    pBuffer[n] = '\0';
}

bool IsInterim(int32_t iStatus) {
    return iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST;
}

}  // namespace

// Only what follows the last dot counts, in either case: "a.b.PNG" is image/png. A dot in a
// directory name, as in "dir.jpg/file", yields ".jpg/file", which matches nothing and gets the
// default type.
const char* GetContentTypeByExtension(const char* szPath) {
    const char* szDot = szPath == nullptr ? nullptr : std::strrchr(szPath, '.');
    if (szDot == nullptr) return "application/octet-stream";
    static const struct {
        const char* szExt;
        const char* szType;
    } kTypes[] = {{".xml", "application/xml"}, {".bmp", "image/bmp"}, {".jpg", "image/jpeg"}, {".png", "image/png"}};
    for (const auto& t : kTypes) {
        if (MOX_Strcasecmp(szDot, t.szExt) == 0) return t.szType;
    }
    return "application/octet-stream";
}

void GetUploadErrorInfo(char* pBuffer, size_t uCapacity) {
    std::lock_guard<std::mutex> guard(g_lockUploadErrorInfo);
    CopyText(g_strUploadErrorInfo, pBuffer, uCapacity);
}

// DoUploadFile reads this once as it begins, so a new value does not reach an upload that is
// already sending.
void SetUploadSendWaitForTest(uint32_t uMs) { g_uSendWaitForTest.store(uMs); }

CAsynUploadSession::CAsynUploadSession(int32_t iIndex) : CEngineSession(iIndex) {}

// A worker's own reference can be the last one, so this may run on a worker thread; the thread ids
// go along with the handles for that case. The joins come before the closes because the workers
// use these connections and the file.
CAsynUploadSession::~CAsynUploadSession() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hUploadThread, m_uUploadTid.load());
    CSessionReaper::Get().JoinOrDefer(m_hStatusThread, m_uStatusTid.load());
    m_client.Close();
    m_statusClient.Close();
    CloseUploadFile();
}

// The session must already be owned by a shared_ptr, since the workers get theirs from
// shared_from_this. Each failing path closes what was opened before it returns -1.
int32_t CAsynUploadSession::StartUpload(const char* szUrl, const char* szStatusUrl, const char* szCredential,
                                        const char* szFilePath, const char* szContentType) {
    if (szUrl == nullptr || szFilePath == nullptr || szFilePath[0] == '\0') {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Copied because the status worker reads both after this call has returned, when the caller's
    // strings may be gone.
    m_strStatusUrl = szStatusUrl == nullptr ? "" : szStatusUrl;
    m_strCredential = szCredential == nullptr ? "" : szCredential;
    // The file comes before the connection: its size is needed for the Content-Length header.
    if (OpenUploadFile(szFilePath) != 0) return -1;
    if (OpenHttpConnection(szUrl, szCredential, szFilePath, szContentType) != 0) {
        CloseUploadFile();
        WriteDebugLog("AsynUpload---OpenHttpConnection failed!\n");
        return -1;
    }
    SetGlobalErrorInfo(std::string());
    SetErrorInfo(std::string());

    // An answer that comes before the body: "100 Continue" lets the body go
    // at once (a device that does not know it leaves the wait to run out),
    // other interim answers are passed over, a refusal ends the start, an
    // early acceptance is the answer.
    const uint64_t uEnd = MOX_GetTickMs() + UPLOAD_EARLY_ANSWER_MS;
    while (true) {
        const uint64_t uNow = MOX_GetTickMs();
        // The deadline is fixed, so interim answers do not extend the wait: one that comes after
        // 300 ms leaves 700 ms for the next. Running out of time is no error here, and the body is
        // then sent without a go-ahead.
        if (uNow >= uEnd || m_client.RecvHead_Ex(static_cast<uint32_t>(uEnd - uNow), nullptr, UPLOAD_HEAD_POLL_MS) != 0)
            break;
        const int32_t iStatus = m_client.GetResponse().iStatusCode;
        if (iStatus == HTTP_STATUS_CONTINUE) break;
        if (IsInterim(iStatus)) continue;
        if (iStatus >= static_cast<int32_t>(UPLOAD_HTTP_FAILURE_FIRST)) {
            // A refusal without a readable body carries no device error, so the HTTP status itself
            // becomes the last error.
            if (RecvUploadResponse(m_client, true) != 0) SetSDKLastError(static_cast<uint32_t>(iStatus));
            m_client.Close();
            CloseUploadFile();
            return -1;
        }
        // The final answer is consumed here. m_bAnswerTaken tells the upload worker not to wait
        // for a second one after the body.
        RecvUploadResponse(m_client, false);
        m_bAnswerTaken = true;
        m_bAnswered.store(true);
        break;
    }

    try {
        // Allocated before a worker exists, so a lack of memory is reported by the start itself.
        m_vecChunk.resize(UPLOAD_CHUNK_SIZE);
    } catch (const std::bad_alloc&) {
        m_client.Close();
        CloseUploadFile();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    if (!m_strStatusUrl.empty()) {
        // The thread argument is a shared_ptr on the heap, which keeps the session alive until the
        // routine ends. The routine frees it; if no thread was created, it must be deleted here.
        auto* pSelf = new (std::nothrow) std::shared_ptr<CAsynUploadSession>(shared_from_this());
        if (pSelf == nullptr ||
            MOX_Thread_CreateRef(m_hStatusThread, StatusRoutine, pSelf, MOX_STACK_WORKER, 1) != MOX_OK) {
            delete pSelf;
            m_hStatusThread = nullptr;
            m_client.Close();
            CloseUploadFile();
            WriteDebugLog("AsynUpload---Create get status thread failed!\n");
            SetSDKLastError(GF_ERROR_ALLOC_ERROR);
            return -1;
        }
    }
    auto* pSelf = new (std::nothrow) std::shared_ptr<CAsynUploadSession>(shared_from_this());
    if (pSelf == nullptr ||
        MOX_Thread_CreateRef(m_hUploadThread, UploadRoutine, pSelf, MOX_STACK_WORKER, 1) != MOX_OK) {
        delete pSelf;
        m_hUploadThread = nullptr;
        // The status worker exists but has not been resumed. The stop is set first, then it is
        // resumed so that it can see the flag, leave and free its reference; a wait without the
        // resume would not end.
        WakeForStop();
        if (m_hStatusThread != nullptr) {
            MOX_Thread_ResumeRef(m_hStatusThread);
            MOX_Thread_WaitRef(m_hStatusThread);
        }
        m_client.Close();
        CloseUploadFile();
        WriteDebugLog("AsynUpload---Create upload thread failed!\n");
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // Both handles are stored before either worker runs, so a worker that stops the session early
    // finds them complete.
    if (m_hStatusThread != nullptr) MOX_Thread_ResumeRef(m_hStatusThread);
    MOX_Thread_ResumeRef(m_hUploadThread);
    return 0;
}

int32_t CAsynUploadSession::OpenUploadFile(const char* szPath) {
    CloseUploadFile();
    m_hFile = MOX_OpenFile(szPath, MOX_FILE_READ, 0);
    if (m_hFile == MOX_INVALID_FILE) {
        WriteDebugLog("AsynUpload--Open file failed! SysErr:%d", static_cast<int32_t>(MOX_GetLastError()));
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    MOX_FILESTAT_T st;
    // Only a disk file is accepted, because its size is announced as the length of the body.
    if (MOX_FileStat(m_hFile, &st) != MOX_OK || st.kind != MOX_KIND_DISK) {
        CloseUploadFile();
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    m_uFileSize = st.size;
    return 0;
}

void CAsynUploadSession::CloseUploadFile() {
    if (m_hFile != MOX_INVALID_FILE) {
        MOX_CloseFile(m_hFile);
        m_hFile = MOX_INVALID_FILE;
    }
}

// Sends the request head alone; the body follows from DoUploadFile. A null content type is chosen
// by the file's extension, while an empty one is passed on as given.
int32_t CAsynUploadSession::OpenHttpConnection(const char* szUrl, const char* szCredential, const char* szPath,
                                               const char* szContentType) {
    if (m_client.Open(gafren::HTTP_METHOD_PUT, szUrl, szCredential, UPLOAD_CONNECT_TIMEOUT_MS) != 0) return -1;
    const char* szType = szContentType != nullptr ? szContentType : GetContentTypeByExtension(szPath);
    if (m_client.AddHeader("Content-Length", std::to_string(m_uFileSize).c_str()) != 0 ||
        m_client.AddHeader("Connection", "keep-alive") != 0 || m_client.AddHeader("Content-Type", szType) != 0 ||
        m_client.AddHeader("Expect", "100-continue") != 0) {
        // A content type that would end its header line early is refused.
        m_client.Close();
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (m_client.SendRequest(nullptr, nullptr, 0, UPLOAD_SEND_TIMEOUT_MS) != 0) {
        m_client.Close();
        return -1;
    }
    return 0;
}

// Returns 0 only when a body text was read; a stop or an empty body gives -1 and leaves the errors
// and texts as they were.
int32_t CAsynUploadSession::RecvUploadResponse(CHttpClient& client, bool bMapDeviceError) {
    const char* szLength = client.GetResponseHeader("Content-Length");
    WriteDebugLog("AsynUpload---Content length:%s\n", szLength == nullptr ? "none" : szLength);
    if (m_bStop.load()) return -1;
    std::string strBody;
    // One byte less than the page's buffer, so the text and its terminator fit.
    client.ReadBodyText(UPLOAD_ERROR_INFO_SIZE - 1, &strBody);
    if (strBody.empty()) return -1;
    const int32_t iStatus = client.GetResponse().iStatusCode;
    if (iStatus >= static_cast<int32_t>(UPLOAD_HTTP_FAILURE_FIRST)) {
        SetSDKLastError(static_cast<uint32_t>(iStatus));
        SetHTTPLastError(strBody.c_str());
        SetErrorInfo(strBody);
    }
    if (bMapDeviceError) {
        // The device's own code takes the place of the HTTP status set above. With status 403 and
        // a parsed code of 0, the last error stays 403.
        const int32_t iCode = ParseDeviceStatusCode(strBody.c_str());
        SetSDKLastError(static_cast<uint32_t>(iCode != 0 ? iCode : iStatus));
    } else {
        SetErrorInfo(strBody);
    }
    return 0;
}

// The session's lock is released before the global one is taken, so the two are never held
// together and no lock order has to be kept.
void CAsynUploadSession::SetErrorInfo(const std::string& strText) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strErrorInfo = strText;
    }
    SetGlobalErrorInfo(strText);
}

void CAsynUploadSession::GetErrorInfo(char* pBuffer, size_t uCapacity) const {
    std::lock_guard<std::mutex> guard(m_lock);
    CopyText(m_strErrorInfo, pBuffer, uCapacity);
}

bool CAsynUploadSession::WaitStop(uint32_t uMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate is tested under m_lock, and WakeForStop sets the flag under the same lock, so
    // its wake-up cannot fall between the test and the sleep. A stop that is already set returns
    // at once.
    return m_cvStop.wait_for(lock, std::chrono::milliseconds(uMs), [this] { return m_bStop.load(); });
}

uint32_t CAsynUploadSession::UploadRoutine(void* pArgument) {
    // Takes over the heap reference from StartUpload. Its release at the return may destroy the
    // session on this very thread.
    std::unique_ptr<std::shared_ptr<CAsynUploadSession>> pSelf(
        static_cast<std::shared_ptr<CAsynUploadSession>*>(pArgument));
    (*pSelf)->m_uUploadTid.store(MOX_Thread_GetSelfId());
    (*pSelf)->DoUploadFile();
    return 0;
}

// The id is stored before any work, so OnSessionThread already answers correctly for calls made
// from within the worker.
uint32_t CAsynUploadSession::StatusRoutine(void* pArgument) {
    std::unique_ptr<std::shared_ptr<CAsynUploadSession>> pSelf(
        static_cast<std::shared_ptr<CAsynUploadSession>*>(pArgument));
    (*pSelf)->m_uStatusTid.store(MOX_Thread_GetSelfId());
    (*pSelf)->DoGetUploadStatus();
    return 0;
}

void CAsynUploadSession::DoUploadFile() {
    const uint32_t uHook = g_uSendWaitForTest.load();
    const uint32_t uSendWait = uHook != 0 ? uHook : UPLOAD_SEND_TIMEOUT_MS;
    // Counts down from the announced size, not to the end of the file: bytes appended during the
    // upload are not sent. A file of 600000 bytes goes out as 262144, 262144 and 75712; an empty
    // one sends nothing and goes straight on to the answer.
    uint64_t uLeft = m_uFileSize;
    bool bFailed = false;
    while (!m_bStop.load()) {
        if (uLeft == 0) {
            WriteDebugLog("AsynUpload---Send file finish!\n");
            break;
        }
        const uint32_t uWant = static_cast<uint32_t>(std::min<uint64_t>(UPLOAD_CHUNK_SIZE, uLeft));
        uint32_t uRead = 0;
        if (m_hFile == MOX_INVALID_FILE || MOX_ReadFile(m_hFile, m_vecChunk.data(), uWant, &uRead) != MOX_OK ||
            uRead != uWant) {
            // The body stays short of its length, so the device cannot take it as whole.
            SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
            bFailed = true;
            break;
        }
        // A device that is only slow gets every time-out again, until the stop.
        const UploadSendRule rule{uSendWait, UPLOAD_BOUND_NONE, &m_bStop, "AsynUpload---send file time out\n"};
        const int32_t iSend = SendWhole(m_client, m_vecChunk.data(), uRead, rule);
        // Only UPLOAD_SEND_FAILED marks the upload as failed; another result that is not OK ends
        // the loop without an error being set.
        if (iSend == UPLOAD_SEND_FAILED) bFailed = true;
        if (iSend != UPLOAD_SEND_OK || m_bStop.load()) break;
        uLeft -= uRead;
        // Moves on only after a whole chunk was sent, so SentBytes grows in chunk steps.
        m_uSent.store(m_uFileSize - uLeft);
        WriteDebugLog("AsynUpload---send file: %llu\n", static_cast<unsigned long long>(m_uFileSize - uLeft));
    }
    CloseUploadFile();
    if (bFailed) m_bAnswered.store(false);  // whatever the device said, the file did not get there whole
    if (bFailed && !m_bStop.load()) {
        SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
        bool bEmpty;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            bEmpty = m_strErrorInfo.empty();
        }
        // Called after the guard's block because SetErrorInfo locks m_lock itself, and locking a
        // std::mutex twice on one thread would hang. A text the device already gave is kept.
        if (bEmpty) SetErrorInfo(kSendErrorText);
        // The device's reason, when it gave one; the upload stays failed.
        if (m_client.RecvHead_Ex(UPLOAD_EARLY_ANSWER_MS, &m_bStop, UPLOAD_HEAD_POLL_MS) == 0) {
            RecvUploadResponse(m_client, false);
            // Set again, since reading the answer may have replaced the last error with the HTTP
            // status.
            SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
        }
    }
    // The stop set here also ends the status worker, which would otherwise go on polling for a
    // failed upload.
    if (bFailed || m_bStop.load()) {
        m_client.Close();
        m_bStop.store(true);
        m_cvStop.notify_all();
        return;
    }
    // The PUT connection stays open here; StopSession or the destructor closes it.
    if (!m_strStatusUrl.empty()) return;  // the status worker reports from here on
    if (m_bAnswerTaken) {
        // The device answered before the body: the upload ends with the body sent.
        m_client.Close();
        WakeForStop();
        return;
    }
    WaitPutAnswer();
}

// Runs on the upload worker after the body. There is no time limit, so a device may take long to
// store the file; the wait ends with an answer, a broken connection or the stop.
void CAsynUploadSession::WaitPutAnswer() {
    while (!m_bStop.load()) {
        if (m_client.RecvHead_Ex(UPLOAD_ANSWER_WAIT_MS, &m_bStop, UPLOAD_HEAD_POLL_MS) != 0) {
            // A wait that was ended by the stop is not a receive error.
            if (!m_bStop.load()) SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            break;
        }
        const int32_t iStatus = m_client.GetResponse().iStatusCode;
        if (IsInterim(iStatus)) continue;
        RecvUploadResponse(m_client, false);
        if (iStatus >= static_cast<int32_t>(UPLOAD_HTTP_FAILURE_FIRST)) {
            // Replaces the HTTP status that RecvUploadResponse left as the last error; the answer
            // text remains for GetErrorInfo.
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            WriteDebugLog("AsynUpload---get send file Response error\n");
        } else {
            // Stored before m_bStop below, so whoever sees the session end by itself also sees the
            // outcome.
            m_bAnswered.store(true);
        }
        break;
    }
    m_client.Close();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop.store(true);
    }
    m_cvStop.notify_all();
}

void CAsynUploadSession::DoGetUploadStatus() {
    uint32_t uFailures = 0;
    while (!m_bStop.load()) {
        // Waiting comes first, so the first poll is made one step after the start, and a stop cuts
        // the wait short.
        if (WaitStop(UPLOAD_STATUS_STEP_MS)) break;
        if (GetUploadStatus() == 0) {
            uFailures = 0;
            continue;
        }
        // Three failures in a row are borne and the fourth ends the session; a success in between
        // starts the count again.
        if (++uFailures > UPLOAD_STATUS_FAILURES_MAX) {
            WriteDebugLog("AsynUpload---Recv status failed for %d times!\n", UPLOAD_STATUS_FAILURES_MAX);
            // The upload worker sees the flag after its current send call.
            WakeForStop();
            break;
        }
    }
}

// Makes a new connection for each poll. Only a failed open or send counts as a failure; a poll
// without an answer in time returns 0 and the next one tries again.
int32_t CAsynUploadSession::GetUploadStatus() {
    if (m_bAnswered.load()) return 0;
    const char* szCredential = m_strCredential.empty() ? nullptr : m_strCredential.c_str();
    if (m_statusClient.Open(gafren::HTTP_METHOD_GET, m_strStatusUrl.c_str(), szCredential, UPLOAD_CONNECT_TIMEOUT_MS) !=
        0) {
        m_statusClient.Close();
        return -1;
    }
    // The stop may have come while Open was at work. The 0 keeps it from being counted as a
    // failure.
    if (m_bStop.load()) {
        m_statusClient.Close();
        return 0;
    }
    if (m_statusClient.SendRequest(nullptr, nullptr, 0, UPLOAD_SEND_TIMEOUT_MS) != 0) {
        m_statusClient.Close();
        return -1;
    }
    if (m_statusClient.RecvHead_Ex(UPLOAD_STATUS_HEAD_MS, &m_bStop, UPLOAD_HEAD_POLL_MS) == 0)
        RecvUploadResponse(m_statusClient, false);
    m_statusClient.Close();
    return 0;
}

// Neither joins nor closes, so the workers can call it too. The connections are only shut down
// here because a worker may still be inside a call on them; Close has to wait for the join.
void CAsynUploadSession::WakeForStop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop.store(true);
    }
    m_cvStop.notify_all();
    m_client.Shutdown();
    m_statusClient.Shutdown();
}

int32_t CAsynUploadSession::StopSession() {
    WakeForStop();
    const bool bOwnThread = OnSessionThread();
    CSessionReaper::Get().JoinOrDefer(m_hUploadThread, m_uUploadTid.load());
    CSessionReaper::Get().JoinOrDefer(m_hStatusThread, m_uStatusTid.load());
    // A worker cannot join itself and may still be using the connections and the file further up
    // its own stack, so in that case they are left to the destructor.
    if (!bOwnThread) {
        m_client.Close();
        m_statusClient.Close();
        CloseUploadFile();
        // Answered() is false after a stop from outside, so a caller that wants the outcome must
        // read it first.
        m_bAnswered.store(false);
    }
    WriteDebugLog("AsynUpload---StopUpload \n");
    return 0;
}

bool CAsynUploadSession::OnSessionThread() const {
    const uint32_t uSelf = MOX_Thread_GetSelfId();
    // An id of 0 means that the worker has not run yet and matches no thread.
    return (m_uUploadTid.load() != 0 && m_uUploadTid.load() == uSelf) ||
           (m_uStatusTid.load() != 0 && m_uStatusTid.load() == uSelf);
}

}  // namespace gafren
