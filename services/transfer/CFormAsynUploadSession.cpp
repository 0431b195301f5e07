/*
 * Uploads one local file to a device as a multipart form POST. StartUpload runs on the caller's
 * thread: it opens the file, builds the form text around it, sends the request head and waits
 * briefly for an early refusal before it starts the worker. The worker then sends the form head,
 * the file and the trailer over the same connection and reads the answer. The two sides share
 * m_bStop, which ends the transfer and is also set once the worker is done. Answer text is kept
 * per session and in one global copy, each under its own lock.
 */
#include "services/transfer/CFormAsynUploadSession.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/device/DeviceStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "core/util/CodePage.h"
#include "core/util/FileCheck.h"
#include "services/transfer/CAsynUploadSession.h"
#include "services/transfer/CUpload.h"
#include "services/transfer/UploadSend.h"

namespace gafren {

namespace {

enum : uint32_t { FORM_ANSWER_WAIT_MS = 0xFFFFFFFFu };

// The two leading dashes belong to the boundary itself. The Content-Type header names it with
// them, and a delimiter line puts two more in front, so four dashes appear in the body.
const char kBoundary[] = "--WebKitFormBoundaryXlNdwphZXHCgKsRV";

// Guards the text below, which the sessions share: it holds what was stored last, whichever
// session that came from.
std::mutex g_lockFormErrorInfo;
std::string g_strFormErrorInfo;

void SetGlobalFormErrorInfo(const std::string& strText) {
    std::lock_guard<std::mutex> guard(g_lockFormErrorInfo);
    g_strFormErrorInfo = strText;
}

// A field of the page's record, which need not be terminated.
std::string RecordText(const char* pField, size_t uSize) { return std::string(pField, strnlen(pField, uSize)); }

// Quote, CR and LF would end a form name early.
std::string EscapeFormName(const std::string& strName) {
    std::string out;
    for (char c : strName) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// Goes by the last dot and ignores case: "a.MP4" gives video/mp4, while "a.mp4.bak" or a path
// without a dot gets the general type.
const char* FormPartContentType(const char* szPath) {
    const char* szDot = std::strrchr(szPath, '.');
    if (szDot != nullptr && MOX_Strcasecmp(szDot, ".mp4") == 0) return "video/mp4";
    if (szDot != nullptr && MOX_Strcasecmp(szDot, ".avi") == 0) return "video/avi";
    return "application/octet-stream";
}

// Nothing else may go out before these bytes, so a time-out is repeated
// until the stop.
int32_t SendForm(gafren::CHttpClient& client, const uint8_t* p, size_t uLen, const std::atomic<bool>& bStop) {
    // Whatever ends the send early comes back as -1, so a caller has to look at the stop flag
    // itself to tell a stop from a network error.
    const UploadSendRule rule{UPLOAD_SEND_TIMEOUT_MS, UPLOAD_BOUND_NONE, &bStop};
    return SendWhole(client, p, uLen, rule) == UPLOAD_SEND_OK ? 0 : -1;
}

}  // namespace

// Runs of delimiters count as one and a trailing one adds nothing, but a leading one yields an
// empty first token. Split at "=", "a==b" gives "a" and "b", "a=" gives only "a", and "=b" gives
// an empty token and "b".
std::vector<std::string> SplitString(const std::string& strText, const char* szDelimiters) {
    std::vector<std::string> tokens;
    size_t uPos = 0;
    if (!strText.empty() && std::strchr(szDelimiters, strText[0]) != nullptr) tokens.emplace_back();
    while (uPos < strText.size()) {
        const size_t uStart = strText.find_first_not_of(szDelimiters, uPos);
        if (uStart == std::string::npos) break;
        const size_t uEnd = strText.find_first_of(szDelimiters, uStart);
        tokens.push_back(strText.substr(uStart, uEnd == std::string::npos ? std::string::npos : uEnd - uStart));
        uPos = uEnd == std::string::npos ? strText.size() : uEnd;
    }
    return tokens;
}

// Keeps only pieces that split into exactly two tokens. From "a=1&b=&c=2=3" just the pair a, 1
// remains: "b=" has one token and "c=2=3" has three.
std::vector<std::pair<std::string, std::string>> BuildUpExtraParams(const std::string& strText) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const std::string& strPiece : SplitString(strText, "&")) {
        const std::vector<std::string> pair = SplitString(strPiece, "=");
        if (pair.size() == 2) fields.emplace_back(pair[0], pair[1]);
    }
    return fields;
}

// The head ends with the blank line that closes the file part's headers, so the file's bytes must
// follow it directly. The trailer brings the line break that ends those bytes. The record's texts
// are converted to UTF-8 here, except the file part's field name, which goes in as given.
void BuildUpForm(const FormUploadInfo& info, std::string* pHead, std::string* pTrailer) {
    pHead->clear();
    const std::string strFields = RecordText(info.szFormFields, sizeof(info.szFormFields));
    for (const auto& field : BuildUpExtraParams(strFields)) {
        *pHead += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
                  EscapeFormName(AnsiToUtf8String(field.first.c_str())) + "\"\r\n\r\n" +
                  AnsiToUtf8String(field.second.c_str()) + "\r\n\r\n";
    }
    std::string strFieldName = RecordText(info.szFieldName, sizeof(info.szFieldName));
    if (strFieldName.empty()) strFieldName = "file";
    const std::string strPath = RecordText(info.szFilePath, sizeof(info.szFilePath));
    *pHead += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
              EscapeFormName(strFieldName) + "\"; filename=\"" +
              AnsiToUtf8String(MultipartFileName(strPath.c_str()).c_str()) +
              "\"\r\nContent-Type: " + FormPartContentType(strPath.c_str()) + "\r\n\r\n";
    *pTrailer = std::string("\r\n--") + kBoundary + "--\r\n";
}

// The comparison is exact and has no dot, so it depends on the form in which GetFileExtension
// returns the extension.
bool IsFormUploadExtension(const char* szPath) {
    const std::string strExt = GetFileExtension(szPath);
    for (const char* szOk : {"mp4", "3gp", "asf", "avi", "wmv", "mkv", "cal", "yv12"}) {
        if (strExt == szOk) return true;
    }
    return false;
}

// Cuts the text to fit and always terminates it. uCapacity must be at least 1, because 0 would
// wrap in the subtraction.
void GetFormUploadErrorInfo(char* pBuffer, size_t uCapacity) {
    std::lock_guard<std::mutex> guard(g_lockFormErrorInfo);
    const size_t n = std::min(g_strFormErrorInfo.size(), uCapacity - 1);
    std::memcpy(pBuffer, g_strFormErrorInfo.data(), n);
    pBuffer[n] = '\0';
}

CFormAsynUploadSession::CFormAsynUploadSession(int32_t iIndex) : CEngineSession(iIndex) {}

// This can run on the worker itself, when the reference UploadRoutine drops is the last one. The
// file and the client are released only after the thread has been dealt with, since the worker
// uses both.
CFormAsynUploadSession::~CFormAsynUploadSession() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    m_client.Close();
    CloseUploadFile();
}

// Resetting the handle makes repeated calls harmless; the worker, StopSession and the destructor
// can each get here for the same file.
void CFormAsynUploadSession::CloseUploadFile() {
    if (m_hFile != MOX_INVALID_FILE) {
        MOX_CloseFile(m_hFile);
        m_hFile = MOX_INVALID_FILE;
    }
}

int32_t CFormAsynUploadSession::StartUpload(const FormUploadInfo* pInfo) {
    if (pInfo == nullptr || pInfo->szFilePath[0] == '\0' || pInfo->szUrl[0] == '\0') {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    m_stFormUploadInfo = *pInfo;
    const std::string strUrl = RecordText(pInfo->szUrl, sizeof(pInfo->szUrl));
    const std::string strCredential = RecordText(pInfo->szCredential, sizeof(pInfo->szCredential));
    const std::string strPath = RecordText(pInfo->szFilePath, sizeof(pInfo->szFilePath));
    m_hFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
    if (m_hFile == MOX_INVALID_FILE) {
        WriteDebugLog("AsynUpload--Open file failed! SysErr:%d", static_cast<int32_t>(MOX_GetLastError()));
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    MOX_FILESTAT_T st;
    if (MOX_FileStat(m_hFile, &st) != MOX_OK) {
        CloseUploadFile();
        return -1;
    }
    m_uFileSize = st.size;
    BuildUpForm(m_stFormUploadInfo, &m_strHead, &m_strTrailer);
    // The length is announced before any body byte goes out, so the worker must send exactly this
    // much. With a 300-byte head, a 1000-byte file and the 44-byte trailer it is 1344.
    const uint64_t uTotal = m_uFileSize + m_strHead.size() + m_strTrailer.size();
    if (m_client.Open(gafren::HTTP_METHOD_POST, strUrl.c_str(), strCredential.empty() ? nullptr : strCredential.c_str(),
                      UPLOAD_CONNECT_TIMEOUT_MS) != 0 ||
        m_client.AddHeader("Content-Length", std::to_string(uTotal).c_str()) != 0 ||
        m_client.AddHeader("Connection", "keep-alive") != 0 ||
        m_client.AddHeader("Content-Type", (std::string("multipart/form-data; boundary=") + kBoundary).c_str()) != 0 ||
        m_client.SendRequest(nullptr, nullptr, 0, UPLOAD_SEND_TIMEOUT_MS) != 0) {
        m_client.Close();
        CloseUploadFile();
        WriteDebugLog("AsynUpload---OpenHttpConnection failed!\n");
        return -1;
    }
    SetGlobalFormErrorInfo(std::string());
    // One deadline covers the whole wait, so interim 1xx answers use it up instead of extending
    // it. No answer in time is the normal case and leads on to the body; a failure status ends the
    // start before any file data is sent.
    const uint64_t uEnd = MOX_GetTickMs() + UPLOAD_EARLY_ANSWER_MS;
    while (true) {
        const uint64_t uNow = MOX_GetTickMs();
        if (uNow >= uEnd || m_client.RecvHead_Ex(static_cast<uint32_t>(uEnd - uNow), nullptr, UPLOAD_HEAD_POLL_MS) != 0)
            break;
        const int32_t iStatus = m_client.GetResponse().iStatusCode;
        if (iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST) continue;
        if (iStatus >= static_cast<int32_t>(UPLOAD_HTTP_FAILURE_FIRST)) {
            // An answer with a body sets the last error inside the call. Without a body the HTTP
            // status itself becomes the error.
            if (RecvUploadResponse(true) != 0) SetSDKLastError(static_cast<uint32_t>(iStatus));
            m_client.Close();
            CloseUploadFile();
            return -1;
        }
        break;  // an early acceptance: the body still goes, then the answer is read
    }
    try {
        // Allocated before the thread exists, so that running out of memory still fails the start
        // with an error the caller sees.
        m_vecChunk.resize(UPLOAD_CHUNK_SIZE);
    } catch (const std::bad_alloc&) {
        m_client.Close();
        CloseUploadFile();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // The worker gets a shared_ptr of its own on the heap, which keeps the session alive until
    // UploadRoutine ends even if its other holders let go. If no thread is created, it is deleted
    // here.
    auto* pSelf = new (std::nothrow) std::shared_ptr<CFormAsynUploadSession>(shared_from_this());
    if (pSelf == nullptr || MOX_Thread_CreateRef(m_hThread, UploadRoutine, pSelf, MOX_STACK_WORKER, 1) != MOX_OK) {
        delete pSelf;
        m_hThread = nullptr;
        m_client.Close();
        CloseUploadFile();
        m_bStop.store(true);
        WriteDebugLog("AsynUpload---Create upload thread failed!\n");
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    MOX_Thread_ResumeRef(m_hThread);
    return 0;
}

uint32_t CFormAsynUploadSession::UploadRoutine(void* pArgument) {
    // Takes over the heap reference, so it is released on return. The thread id is stored before
    // the upload begins, because OnSessionThread relies on it.
    std::unique_ptr<std::shared_ptr<CFormAsynUploadSession>> pSelf(
        static_cast<std::shared_ptr<CFormAsynUploadSession>*>(pArgument));
    (*pSelf)->m_uWorkerTid.store(MOX_Thread_GetSelfId());
    (*pSelf)->DoUploadFile();
    return 0;
}

void CFormAsynUploadSession::DoUploadFile() {
    bool bFailed =
        SendForm(m_client, reinterpret_cast<const uint8_t*>(m_strHead.data()), m_strHead.size(), m_bStop) != 0;
    uint64_t uLeft = m_uFileSize;
    while (!bFailed && !m_bStop.load() && uLeft > 0) {
        const uint32_t uWant = static_cast<uint32_t>(std::min<uint64_t>(UPLOAD_CHUNK_SIZE, uLeft));
        uint32_t uRead = 0;
        // A short read counts as a failure: the file has shrunk since its size was taken, and the
        // announced length can no longer be met. Bytes appended since then are not sent, as uLeft
        // started from the old size. An empty file skips the loop.
        if (MOX_ReadFile(m_hFile, m_vecChunk.data(), uWant, &uRead) != MOX_OK || uRead != uWant) {
            SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
            bFailed = true;
            break;
        }
        if (SendForm(m_client, m_vecChunk.data(), uRead, m_bStop) != 0) {
            if (!m_bStop.load()) SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
            bFailed = true;
            break;
        }
        uLeft -= uRead;
    }
    CloseUploadFile();
    // A short body is never closed by the trailer, so the device cannot
    // take it for a whole file: the connection is simply closed.
    if (!bFailed && !m_bStop.load()) {
        WriteDebugLog("AsynUpload---Send file finish!\n");
        if (SendForm(m_client, reinterpret_cast<const uint8_t*>(m_strTrailer.data()), m_strTrailer.size(), m_bStop) !=
            0)
            bFailed = true;
    }
    // Interim 1xx answers are passed over until a final one arrives. Its text is stored whatever
    // the status, and before m_bAnswered is set, so whoever sees the flag also finds the text.
    while (!bFailed && !m_bStop.load()) {
        if (m_client.RecvHead_Ex(FORM_ANSWER_WAIT_MS, &m_bStop, UPLOAD_HEAD_POLL_MS) != 0) {
            if (!m_bStop.load()) SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            break;
        }
        const int32_t iStatus = m_client.GetResponse().iStatusCode;
        if (iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST) continue;
        RecvUploadResponse(false);
        if (iStatus >= static_cast<int32_t>(UPLOAD_HTTP_FAILURE_FIRST)) {
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            WriteDebugLog("AsynUpload---get send file Response error\n");
        } else {
            m_bAnswered.store(true);
        }
        break;
    }
    m_client.Close();
    m_bStop.store(true);
}

// Returns -1 on an empty body and then changes neither the last error nor the stored text. With
// bMapDeviceError the device's code becomes the last error, or the HTTP status when the parsed
// code is 0.
int32_t CFormAsynUploadSession::RecvUploadResponse(bool bMapDeviceError) {
    std::string strBody;
    m_client.ReadBodyText(FORM_UPLOAD_ERROR_INFO_SIZE - 1, &strBody);
    if (strBody.empty()) return -1;
    if (bMapDeviceError) {
        const int32_t iCode = ParseDeviceStatusCode(strBody.c_str());
        SetSDKLastError(static_cast<uint32_t>(iCode != 0 ? iCode : m_client.GetResponse().iStatusCode));
    } else {
        SetErrorInfo(strBody);
    }
    return 0;
}

// The two locks are taken one after the other, never nested, so they impose no lock order.
void CFormAsynUploadSession::SetErrorInfo(const std::string& strText) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strErrorInfo = strText;
    }
    SetGlobalFormErrorInfo(strText);
}

void CFormAsynUploadSession::GetErrorInfo(char* pBuffer, size_t uCapacity) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const size_t n = std::min(m_strErrorInfo.size(), uCapacity - 1);
    std::memcpy(pBuffer, m_strErrorInfo.data(), n);
    pBuffer[n] = '\0';
}

void CFormAsynUploadSession::WakeForStop() {
    // The flag is set before the shutdown, so when a send or receive breaks off because of it, the
    // worker finds m_bStop set and does not report a network error.
    m_bStop.store(true);
    m_client.Shutdown();
}

int32_t CFormAsynUploadSession::StopSession() {
    WakeForStop();
    const bool bOwn = OnSessionThread();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    // On another thread the join comes first, and only then are the client and file closed. On the
    // worker itself they are left open here, because DoUploadFile still uses them and closes them
    // at its end.
    if (!bOwn) {
        m_client.Close();
        CloseUploadFile();
        m_bAnswered.store(false);
    }
    WriteDebugLog("AsynUpload---StopUpload \n");
    return 0;
}

// Before the worker has stored its id the value is 0, and the answer is false for every thread.
bool CFormAsynUploadSession::OnSessionThread() const {
    const uint32_t uWorker = m_uWorkerTid.load();
    return uWorker != 0 && uWorker == MOX_Thread_GetSelfId();
}

}  // namespace gafren
