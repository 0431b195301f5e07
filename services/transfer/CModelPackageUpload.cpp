/*
 * Sends one model package and its JSON text to a device as a single multipart POST and turns the
 * outcome into a state that callers poll. The caller's thread opens the file, sends the request
 * head and the form's head, and looks briefly for a refusal, so those failures come back from the
 * start call itself. A worker then streams the file and the trailer and, if asked, reads the
 * answer. Percentage, state and stop flag are atomics shared by both threads; once the worker
 * runs, the file is its own until it ends. Free functions at the end tie this to session ids.
 */
#include "services/transfer/CModelPackageUpload.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/device/ResponseStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/engine/EngineManagers.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/transfer/CUpload.h"
#include "services/transfer/UploadSend.h"

namespace gafren {

namespace {

// Device codes 2 to 8 are moved up by 10 because a plain 2 already means MODEL_STATE_DONE here: a
// device's 2 becomes 12 and cannot be taken for success.
enum : int32_t {
    HTTP_STATUS_FAILURE_FIRST = 300,
    DEVICE_STATUS_OK = 1,
    DEVICE_STATUS_MAPPED_FIRST = 2,
    DEVICE_STATUS_MAPPED_LAST = 8,
    DEVICE_STATUS_MAPPED_OFFSET = 10,
};

// The Content-Type header, the part separators and the trailer must all carry this same text, or
// the receiver cannot find where the parts begin and end.
const char kFrontier[] = "<frontier>";

// A 1xx status announces that another answer follows, so both receive loops read on past it.
bool IsInterim(int32_t iStatus) {
    return iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST;
}

}  // namespace

// The JSON part goes in whole, but of the file part only its head, since the worker sends the
// bytes. The JSON part is named after the file with the last extension replaced: net.v2.bin gives
// net.v2.json, and a name without a dot just gains .json. uFileSize must be the count of bytes
// that will follow.
std::string BuildModelPackageHead(const char* szFilePath, const std::string& strJson, uint64_t uFileSize) {
    const std::string strName = MultipartFileName(szFilePath);
    const size_t uDot = strName.rfind('.');
    const std::string strBase = uDot == std::string::npos ? strName : strName.substr(0, uDot);
    const std::string strFrontier = kFrontier;
    return "--" + strFrontier + "\r\nContent-Disposition: form-data; name=\"" + strBase +
           ".json\"\r\nContent-Type: text/json\r\nContent-Length: " + std::to_string(strJson.size()) + "\r\n\r\n" +
           strJson + "\r\n--" + strFrontier + "\r\nContent-Disposition: form-data; name=\"" + strName +
           "\"\r\nContent-Length: " + std::to_string(uFileSize) + "\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// 16 bytes: a line break, two dashes, the ten-character boundary and two dashes. Start counts them
// into the request's length, so the worker must send exactly this text.
const std::string& ModelPackageTrailer() {
    static const std::string s_strTrailer = std::string("\r\n--") + kFrontier + "--";
    return s_strTrailer;
}

// The device's own code outranks the HTTP status: 200 with statusCode 3 gives 13, not done.
// Without a readable code the HTTP status decides, so 204 is done and 404 is failed.
int32_t ModelPackageStateOf(int32_t iHttpStatus, const char* szAnswer) {
    ResponseStatus status;
    if (ReadResponseStatus(szAnswer, &status) != 0)
        return iHttpStatus < HTTP_STATUS_FAILURE_FIRST ? MODEL_STATE_DONE : MODEL_STATE_FAILED;
    const int32_t iCode = status.m_iStatusCode;
    if (iCode == DEVICE_STATUS_OK) return MODEL_STATE_DONE;
    if (iCode >= DEVICE_STATUS_MAPPED_FIRST && iCode <= DEVICE_STATUS_MAPPED_LAST)
        return iCode + DEVICE_STATUS_MAPPED_OFFSET;
    return iCode;
}

CModelPackageUpload::CModelPackageUpload(int32_t iIndex) : CEngineSession(iIndex) {}

// The worker uses the connection and the file, so it is woken and joined before either is closed.
// Its own reference may be the last one, in which case this runs on the worker's thread; the
// thread id is passed along for that.
CModelPackageUpload::~CModelPackageUpload() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    m_client.Close();
    CloseFile();
}

void CModelPackageUpload::CloseFile() {
    if (m_hFile != MOX_INVALID_FILE) {
        MOX_CloseFile(m_hFile);
        m_hFile = MOX_INVALID_FILE;
    }
}

int32_t CModelPackageUpload::StartUploadAIModelPacket(const char* szUrl, const char* szCredential,
                                                      const char* szFilePath, const char* szJson) {
    return Start(szUrl, szCredential, szFilePath, szJson, MODEL_WORKER_SEND_ONLY);
}

int32_t CModelPackageUpload::StartUploadAIModelPacketNew(const char* szUrl, const char* szCredential,
                                                         const char* szFilePath, const char* szJson) {
    return Start(szUrl, szCredential, szFilePath, szJson, MODEL_WORKER_READS_ANSWER);
}

int32_t CModelPackageUpload::Start(const char* szUrl, const char* szCredential, const char* szFilePath,
                                   const char* szJson, EModelPackageWorker eWorker) {
    // A null credential is refused, while an empty one is accepted and handed on as null when the
    // connection is opened.
    if (szUrl == nullptr || szCredential == nullptr || szFilePath == nullptr || szJson == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    m_eWorker = eWorker;
    m_hFile = MOX_OpenFile(szFilePath, MOX_FILE_READ, 0);
    if (m_hFile == MOX_INVALID_FILE) {
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    MOX_FILESTAT_T st;
    if (MOX_FileStat(m_hFile, &st) != MOX_OK) {
        CloseFile();
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    // The size is read once and fixes the lengths announced to the device; the worker sends no
    // more than this even if the file grows meanwhile.
    m_uFileSize = st.size;
    if (m_uFileSize == 0) {
        CloseFile();
        return -1;
    }
    const std::string strHead = BuildModelPackageHead(szFilePath, szJson, m_uFileSize);
    // Content-Length covers the whole body: a head of 400 bytes, a file of 1000 and the trailer of
    // 16 give 1416.
    m_uTotalLength = m_uFileSize + strHead.size() + ModelPackageTrailer().size();
    // '<' and '>' may stand in a boundary only when it is quoted.
    const std::string strType = std::string("multipart/form-data;boundary=\"") + kFrontier + "\"";
    // The chain stops at the first call that fails. SendRequest gets no body, so only the request
    // head goes out here and the form follows through SendWhole.
    if (m_client.Open(gafren::HTTP_METHOD_POST, szUrl, szCredential[0] == '\0' ? nullptr : szCredential,
                      MODEL_CONNECT_TIMEOUT_MS) != 0 ||
        m_client.AddHeader("Content-Type", strType.c_str()) != 0 ||
        m_client.AddHeader("Content-Length", std::to_string(m_uTotalLength).c_str()) != 0 ||
        m_client.AddHeader("Connection", "keep-alive") != 0 ||
        m_client.SendRequest(nullptr, nullptr, 0, MODEL_REQUEST_SEND_MS) != 0) {
        m_client.Close();
        CloseFile();
        return -1;
    }
    if (CheckEarlyAnswer() != 0) {
        m_client.Close();
        CloseFile();
        return -1;
    }
    // The form's head must go whole, or the device never sees a package.
    const int32_t iSend =
        SendWhole(m_client, strHead.data(), strHead.size(), UploadSendRule{MODEL_SEND_WAIT_MS, UPLOAD_BOUND_WHOLE});
    if (iSend != UPLOAD_SEND_OK) {
        if (iSend == UPLOAD_SEND_FAILED) SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
        m_client.Close();
        CloseFile();
        return -1;
    }
    try {
        m_vecBuffer.resize(MODEL_PIECE_SIZE);
    } catch (const std::bad_alloc&) {
        m_client.Close();
        CloseFile();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // Set before the thread exists; stored later, it could overwrite the final state of a worker
    // that ended quickly.
    m_iState.store(MODEL_STATE_SENDING);
    // The heap copy of the shared pointer keeps the session alive while the worker runs. The
    // worker deletes it, or the branch below does when no thread was made.
    auto* pSelf = new (std::nothrow) std::shared_ptr<CModelPackageUpload>(shared_from_this());
    if (pSelf == nullptr || MOX_Thread_CreateRef(m_hThread, WorkerRoutine, pSelf, MOX_STACK_WORKER, 1) != MOX_OK) {
        delete pSelf;
        m_hThread = nullptr;
        m_client.Close();
        CloseFile();
        m_iState.store(MODEL_STATE_FAILED);
        WriteDebugLog("UpLoadAIModelPacket---Create thread failed!\n");
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    MOX_Thread_ResumeRef(m_hThread);
    return 0;
}

// Returns -1 only for a refusal; silence and an early acceptance both give 0. The deadline is
// fixed on entry, so a row of interim answers cannot stretch the wait.
int32_t CModelPackageUpload::CheckEarlyAnswer() {
    const uint64_t uEnd = MOX_GetTickMs() + MODEL_EARLY_ANSWER_MS;
    while (true) {
        const uint64_t uNow = MOX_GetTickMs();
        if (uNow >= uEnd || m_client.RecvHead_Ex(static_cast<uint32_t>(uEnd - uNow), nullptr, MODEL_HEAD_POLL_MS) != 0)
            return 0;  // no answer yet: the package goes
        const int32_t iStatus = m_client.GetResponse().iStatusCode;
        if (IsInterim(iStatus)) continue;
        if (iStatus >= HTTP_STATUS_FAILURE_FIRST) {
            SetSDKLastError(static_cast<uint32_t>(ReadHttpErrorBody(m_client)));
            return -1;
        }
        // An early acceptance is the answer; the package still goes.
        std::string strBody;
        m_client.ReadBodyText(MODEL_ANSWER_TEXT_MAX, &strBody);
        // From here on the worker must not wait for an answer, because this one was the final one;
        // it uses m_iEarlyState instead.
        m_bAnswerTaken = true;
        m_iEarlyState = ModelPackageStateOf(iStatus, strBody.c_str());
        return 0;
    }
}

// Takes over the heap reference and drops it on return, which may destroy the session. The thread
// id is stored first so that OnSessionThread holds for all the work.
uint32_t CModelPackageUpload::WorkerRoutine(void* pArgument) {
    std::unique_ptr<std::shared_ptr<CModelPackageUpload>> pSelf(
        static_cast<std::shared_ptr<CModelPackageUpload>*>(pArgument));
    (*pSelf)->m_uWorkerTid.store(MOX_Thread_GetSelfId());
    (*pSelf)->SendFileAndRecvResponse();
    return 0;
}

void CModelPackageUpload::SendFileAndRecvResponse() {
    const UploadSendRule rule{MODEL_SEND_WAIT_MS, UPLOAD_BOUND_WHOLE, &m_bStop};
    uint64_t uSent = 0;
    bool bBroken = false;
    while (uSent < m_uFileSize) {
        // A file of 500000 bytes goes as 204800, 204800 and 90400, and the percentage reads 40, 81
        // and then 99.
        const uint32_t uWant = static_cast<uint32_t>(std::min<uint64_t>(MODEL_PIECE_SIZE, m_uFileSize - uSent));
        uint32_t uRead = 0;
        // Reading nothing while bytes are still due means the file has shrunk. The loop ends with
        // uSent short of the size, which keeps the trailer back.
        if (MOX_ReadFile(m_hFile, m_vecBuffer.data(), uWant, &uRead) != MOX_OK || uRead == 0) {
            SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
            break;
        }
        uint64_t uOut = 0;
        const int32_t iSend = SendWhole(m_client, m_vecBuffer.data(), uRead, rule, &uOut);
        uSent += uOut;
        if (iSend != UPLOAD_SEND_OK) {
            if (iSend == UPLOAD_SEND_FAILED) SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
            bBroken = true;
            break;
        }
        // 100 is kept for an upload that is done.
        m_uPercent.store(static_cast<uint32_t>(std::min<uint64_t>(uSent * 100 / m_uFileSize, MODEL_PERCENT_DONE - 1)));
    }
    int32_t iState = MODEL_STATE_FAILED;
    // A short package is never closed by the trailer, so the device cannot take it as whole.
    if (!bBroken && uSent == m_uFileSize) {
        const std::string& strTrailer = ModelPackageTrailer();
        if (SendWhole(m_client, strTrailer.data(), strTrailer.size(), rule) == UPLOAD_SEND_OK) {
            // A send-only worker calls the package done as soon as the trailer is out, whatever
            // the device thinks of it.
            if (m_eWorker == MODEL_WORKER_SEND_ONLY)
                iState = MODEL_STATE_DONE;
            else
                iState = m_bAnswerTaken ? m_iEarlyState : RecvAnswerState();
        }
    }
    m_client.Close();
    CloseFile();
    // A stop wins even over a package that went out whole. The state is stored last, so a caller
    // who sees a final one knows the connection and file are already closed.
    if (m_bStop.load()) iState = MODEL_STATE_FAILED;
    if (iState == MODEL_STATE_DONE) m_uPercent.store(MODEL_PERCENT_DONE);
    m_iState.store(iState);
}

// The time left is computed again for each try, and the deadline is tested first so that the
// unsigned difference cannot wrap.
int32_t CModelPackageUpload::RecvAnswerState() {
    const uint64_t uEnd = MOX_GetTickMs() + MODEL_ANSWER_WAIT_MS;
    while (true) {
        const uint64_t uNow = MOX_GetTickMs();
        // No answer, a peer that closed or a body that cannot be read: failed.
        if (uNow >= uEnd || m_client.RecvHeadBody_Ex(static_cast<uint32_t>(uEnd - uNow)) != HTTP_HEAD_OK)
            return MODEL_STATE_FAILED;
        const int32_t iStatus = m_client.GetResponse().iStatusCode;
        if (IsInterim(iStatus)) continue;
        return ModelPackageStateOf(iStatus, m_client.GetHeadBuffer());
    }
}

int32_t CModelPackageUpload::GetProgress(uint32_t* pPercent) const {
    if (pPercent != nullptr) *pPercent = m_uPercent.load();
    return m_iState.load();
}

// The flag is set before the connection is shut down, so a worker whose call ends because of the
// shutdown already finds it set.
void CModelPackageUpload::WakeForStop() {
    m_bStop.store(true);
    m_client.Shutdown();
}

int32_t CModelPackageUpload::StopSession() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    return 0;
}

// An id of 0 means the worker has not started yet, so no thread counts as the session's own.
bool CModelPackageUpload::OnSessionThread() const {
    const uint32_t uWorker = m_uWorkerTid.load();
    return uWorker != 0 && uWorker == MOX_Thread_GetSelfId();
}

// The id is allocated first and given back if the start fails, so a caller holds an id only for an
// upload that is running or has run.
int32_t StartModelPackageUpload(const char* szUrl, const char* szCredential, const char* szFilePath, const char* szJson,
                                EModelPackageWorker eWorker) {
    int32_t iId = -1;
    if (g_UpLoadFilesMgr.AllocSession<CModelPackageUpload>(&iId) != SESSION_ALLOC_OK) return -1;
    std::shared_ptr<CModelPackageUpload> pSession = g_UpLoadFilesMgr.GetSessionAs<CModelPackageUpload>(iId);
    const int32_t iStart = !pSession ? -1
                           : eWorker == MODEL_WORKER_READS_ANSWER
                               ? pSession->StartUploadAIModelPacketNew(szUrl, szCredential, szFilePath, szJson)
                               : pSession->StartUploadAIModelPacket(szUrl, szCredential, szFilePath, szJson);
    if (iStart != 0) {
        g_UpLoadFilesMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}

int32_t StopModelPackageUpload(int32_t iSessionId) {
    // This reference keeps the object valid through the stop, even once the manager has let go of
    // it.
    std::shared_ptr<CModelPackageUpload> pSession = g_UpLoadFilesMgr.GetSessionAs<CModelPackageUpload>(iSessionId);
    if (!pSession) return -1;
    return g_UpLoadFilesMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION, pSession.get()) ==
                   SESSION_STOPPED
               ? 0
               : -1;
}

int32_t GetModelPackageProgress(int32_t iSessionId, uint32_t* pPercent) {
    std::shared_ptr<CModelPackageUpload> pSession = g_UpLoadFilesMgr.GetSessionAs<CModelPackageUpload>(iSessionId);
    if (!pSession) return -1;
    return pSession->GetProgress(pPercent);
}

}  // namespace gafren
