/*
 * Imports one local file into a device as the body of a single HTTP request and tells the page the
 * outcome as a small XML text. StartImport does the part that can fail at once, on the caller's
 * thread: it parses the request, opens the file, sends the HTTP head and listens briefly for an
 * early refusal. It then hands the open connection, the file and the send buffer to a worker,
 * which sends the body piece by piece, reads the answer, closes both and reports. A stop from
 * another thread only sets the stop flag and wakes the worker's waits; the connection and file are
 * closed in DoImport.
 */
#include "services/transfer/CUpLoadFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/codec/Base64.h"
#include "core/device/ResponseStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "core/xml/XMLNode.h"
#include "gafren.h"
#include "services/transfer/CAsynUploadSession.h"
#include "services/transfer/UploadSend.h"

namespace gafren {

namespace {

// The report texts, in UTF-8 as the report carries them.
const char kImportDone[] = "\xE5\xAF\xBC\xE5\x85\xA5\xE6\x88\x90\xE5\x8A\x9F";
const char kNoAnswerHead[] = "\xE6\x8E\xA5\xE6\x94\xB6\xE5\x93\x8D\xE5\xBA\x94\xE5\xA4\xB1\xE8\xB4\xA5";
const char kNoAnswerBody[] = "\xE6\x8E\xA5\xE6\x94\xB6\xE8\xBF\x94\xE5\x9B\x9E\xE5\xA4\xB1\xE8\xB4\xA5";
const char kStopped[] = "\xE9\x80\x80\xE5\x87\xBA\xE5\x8F\x91\xE9\x80\x81";
const char kSendFailed[] = "\xE5\x8F\x91\xE9\x80\x81\xE5\xA4\xB1\xE8\xB4\xA5";

// A missing element and one without text both come back as an empty string, so the caller needs
// one test for either.
std::string ChildText(const XMLNode& node, const char* szName) {
    XMLNode child = node.getChildByName(szName);
    const char* szText = child.isEmpty() ? nullptr : child.getText();
    return szText == nullptr ? std::string() : std::string(szText);
}

// Reads the leading number and ignores what follows it, so "30ms" gives 30. Text that does not
// start with a number returns false and leaves *pValue untouched.
bool ParseDecimal(const std::string& strText, int32_t* pValue) {
    char* pEnd = nullptr;
    const long lValue = std::strtol(strText.c_str(), &pEnd, 10);
    if (pEnd == strText.c_str() || lValue < INT32_MIN || lValue > INT32_MAX) return false;
    *pValue = static_cast<int32_t>(lValue);
    return true;
}

}  // namespace

// Only .json is decided here, in any case and by the last dot. Every other path, null included,
// goes on to GetContentTypeByExtension.
const char* GetUploadFilesContentType(const char* szPath) {
    const char* szDot = szPath == nullptr ? nullptr : std::strrchr(szPath, '.');
    if (szDot != nullptr && MOX_Strcasecmp(szDot, ".json") == 0) return "application/json";
    return GetContentTypeByExtension(szPath);
}

// A null detail leaves the StatusDetail element out, while an empty one still writes it. The
// detail is escaped because it lands inside markup.
std::string ImportInfoXml(int32_t iState, const char* szDetail) {
    std::string strXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><ImportInfo><CurrentState>" +
                         std::to_string(iState) + "</CurrentState>";
    if (szDetail != nullptr)
        strXml += std::string("<StatusDetail>") + XMLNode::escapeText(szDetail) + "</StatusDetail>";
    return strXml + "</ImportInfo>";
}

std::string RedactImportXml(const std::string& strXml) {
    std::string out = strXml;
    // Every auth element, whatever the case of its name.
    std::string lower = out;
    // Lowering byte by byte keeps both strings the same length, so an offset found in lower is
    // valid in out.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t uPos = 0;
    while ((uPos = lower.find("<auth", uPos)) != std::string::npos) {
        const size_t uOpenEnd = lower.find('>', uPos);
        if (uOpenEnd == std::string::npos) break;
        const size_t uClose = lower.find("</auth", uOpenEnd);
        // Without a closing tag, everything up to the end of the text is masked.
        const size_t uEnd = uClose == std::string::npos ? lower.size() : uClose;
        // Both strings get the same replacement, or their offsets would drift apart. For
        // "<auth>ab</auth>" uOpenEnd is 5 and uEnd is 8, so the two bytes at 6 become "***" and
        // the search goes on at 9, just past the mask.
        out.replace(uOpenEnd + 1, uEnd - uOpenEnd - 1, "***");
        lower.replace(uOpenEnd + 1, uEnd - uOpenEnd - 1, "***");
        uPos = uOpenEnd + 4;
    }
    return out;
}

CUpLoadFiles::CUpLoadFiles(int32_t iIndex) : CEngineSession(iIndex) {}

// The worker holds a shared pointer to the session, so the last reference may be its own and this
// may then run on the worker's thread. The join comes before the closes because the worker uses
// both the connection and the file.
CUpLoadFiles::~CUpLoadFiles() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    m_client.Close();
    CloseImportFile();
}

void CUpLoadFiles::CloseImportFile() {
    if (m_hImportFile != MOX_INVALID_FILE) {
        MOX_CloseFile(m_hImportFile);
        m_hImportFile = MOX_INVALID_FILE;
    }
}

int32_t CUpLoadFiles::StartImport(const char* szXml) {
    if (szXml == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    WriteDebugLog("StartImport xml=%s", RedactImportXml(szXml).c_str());
    XMLParseResults results{};
    XMLNode info = XMLNode::parseString(szXml, "ImportInfo", &results);
    if (results.error != XML_ERR_NONE || info.isEmpty()) {
        WriteDebugLog("StartImport xml Failed, error=%d\n", static_cast<int32_t>(results.error));
        return -1;
    }
    const struct {
        const char* szName;
        const char* szMissing;
    } kParts[] = {{"url", "failed,no url\n"},
                  {"auth", "failed,no auth\n"},
                  {"filePath", "failed,no filePath\n"},
                  {"method", "failed,no strMethod\n"},
                  {"timeout", "failed,no strTimeout\n"}};
    std::string astrPart[5];
    // The elements are checked in table order and the first one missing or empty ends the import.
    // The indexes into astrPart below follow that order: 0 is the url, 3 the method, 4 the
    // timeout.
    for (size_t i = 0; i < 5; ++i) {
        astrPart[i] = ChildText(info, kParts[i].szName);
        if (astrPart[i].empty()) {
            WriteDebugLog("%s", kParts[i].szMissing);
            return -1;
        }
    }
    std::vector<unsigned char> vecUrl(IMPORT_URL_MAX + 4, 0);
    const int iUrl = Base64Decode(vecUrl.data(), vecUrl.size(), astrPart[0].c_str());
    // The decoded address must be 1 to IMPORT_URL_MAX bytes long. The string below is built from
    // that length and does not rely on a terminating NUL.
    if (iUrl <= 0 || static_cast<size_t>(iUrl) > IMPORT_URL_MAX) {
        WriteDebugLog("failed,decode_base64=%s\n", astrPart[0].c_str());
        return -1;
    }
    const std::string strUrl(reinterpret_cast<const char*>(vecUrl.data()), static_cast<size_t>(iUrl));
    int32_t iMethod = 0;
    int32_t iPoll = 0;
    if (!ParseDecimal(astrPart[3], &iMethod) || !ParseDecimal(astrPart[4], &iPoll)) {
        WriteDebugLog("failed,no strMethod\n");
        return -1;
    }
    // A poll step of 0 or less would end every wait at once.
    m_uPollMs = iPoll > 0 ? static_cast<uint32_t>(iPoll) : IMPORT_DEFAULT_POLL_MS;
    const std::string& strPath = astrPart[2];
    m_hImportFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
    MOX_FILESTAT_T st;
    if (m_hImportFile == MOX_INVALID_FILE) {
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        WriteDebugLog("failed,OpenFile %s\n", strPath.c_str());
        return -1;
    }
    if (MOX_FileStat(m_hImportFile, &st) != MOX_OK) {
        CloseImportFile();
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        WriteDebugLog("failed,OpenFile %s\n", strPath.c_str());
        return -1;
    }
    // This size becomes the Content-Length, and the worker sends exactly that many bytes. If the
    // file grows later the extra is not sent; if it shrinks, a short read ends the import.
    m_uFileSize = st.size;
    // A "=json" anywhere in the address wins over the file's extension.
    const char* szType =
        strUrl.find("=json") != std::string::npos ? "application/json" : GetUploadFilesContentType(strPath.c_str());
    // Only the head goes out here, with no body; DoImport sends the body on the same connection.
    // The chain stops at the first step that fails.
    if (m_client.Open(iMethod, strUrl.c_str(), astrPart[1].c_str(), IMPORT_CONNECT_TIMEOUT_MS) != 0 ||
        m_client.AddHeader("Content-Length", std::to_string(m_uFileSize).c_str()) != 0 ||
        m_client.AddHeader("Connection", "keep-alive") != 0 || m_client.AddHeader("Content-Type", szType) != 0 ||
        m_client.SendRequest(nullptr, nullptr, 0, IMPORT_SEND_TIMEOUT_MS) != 0) {
        m_client.Close();
        CloseImportFile();
        return -1;
    }
    // A device that refuses on the head alone is reported through the return value, without
    // starting a worker. The deadline is fixed once, so interim 1xx answers do not extend it.
    // Silence is no error: the wait ends and the upload goes on.
    const uint64_t uEnd = MOX_GetTickMs() + IMPORT_EARLY_ANSWER_MS;
    while (true) {
        const uint64_t uNow = MOX_GetTickMs();
        if (uNow >= uEnd ||
            m_client.RecvHead_Ex(static_cast<uint32_t>(uEnd - uNow), nullptr, IMPORT_DEFAULT_POLL_MS) != 0)
            break;
        const int32_t iStatus = m_client.GetResponse().iStatusCode;
        if (iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST) continue;
        if (iStatus >= static_cast<int32_t>(UPLOAD_HTTP_FAILURE_FIRST)) {
            SetSDKLastError(static_cast<uint32_t>(gafren::ReadHttpErrorBody(m_client)));
            m_client.Close();
            CloseImportFile();
            return -1;
        }
        break;
    }
    try {
        // The buffer is allocated before the thread exists, so running out of memory can still be
        // returned to the caller.
        m_vecSend.resize(IMPORT_CHUNK_SIZE);
    } catch (const std::bad_alloc&) {
        m_client.Close();
        CloseImportFile();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // The worker gets its own shared pointer on the heap, which keeps the session alive until
    // ImportRoutine returns. Once the thread is created the routine owns it; on failure it is
    // deleted here.
    auto* pSelf = new (std::nothrow) std::shared_ptr<CUpLoadFiles>(shared_from_this());
    if (pSelf == nullptr || MOX_Thread_CreateRef(m_hThread, ImportRoutine, pSelf, MOX_STACK_WORKER, 1) != MOX_OK) {
        delete pSelf;
        m_hThread = nullptr;
        m_client.Close();
        CloseImportFile();
        WriteDebugLog("AsynImport---Create import thread failed!\n");
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    MOX_Thread_ResumeRef(m_hThread);
    return 0;
}

uint32_t CUpLoadFiles::ImportRoutine(void* pArgument) {
    // Takes over the pointer from StartImport and frees it on return, which may destroy the
    // session. The thread id is stored before the work starts because OnSessionThread compares
    // against it.
    std::unique_ptr<std::shared_ptr<CUpLoadFiles>> pSelf(static_cast<std::shared_ptr<CUpLoadFiles>*>(pArgument));
    (*pSelf)->m_uWorkerTid.store(MOX_Thread_GetSelfId());
    (*pSelf)->DoImport();
    return 0;
}

// Returns true on a stop and false once uMs have passed. A stop set before the call returns at
// once, since the flag is tested before waiting.
bool CUpLoadFiles::WaitStop(uint32_t uMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cvStop.wait_for(lock, std::chrono::milliseconds(uMs), [this] { return m_bStop.load(); });
}

void CUpLoadFiles::DoImport() {
    uint64_t uLeft = m_uFileSize;
    int32_t iState = 0;
    const char* szDetail = nullptr;
    bool bReport = false;  // an outcome was decided before the answer
    bool bFailedSend = false;
    // Sends the file in chunks, the last one shorter: with a chunk of 1000, a file of 2500 bytes
    // would go as 1000, 1000 and 500. An empty file skips the loop and goes straight to the
    // answer.
    while (uLeft > 0 && !bReport) {
        if (WaitStop(IMPORT_PIECE_PAUSE_MS)) break;
        const uint32_t uWant = static_cast<uint32_t>(std::min<uint64_t>(IMPORT_CHUNK_SIZE, uLeft));
        uint32_t uRead = 0;
        if (MOX_ReadFile(m_hImportFile, m_vecSend.data(), uWant, &uRead) != MOX_OK || uRead != uWant) {
            SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
            iState = IMPORT_STATE_FILE_READ;
            szDetail = kSendFailed;
            bReport = true;
            break;
        }
        const int32_t iSend =
            SendWhole(m_client, m_vecSend.data(), uRead, UploadSendRule{IMPORT_SEND_TIMEOUT_MS, UPLOAD_BOUND_STALL});
        if (iSend == UPLOAD_SEND_TIMED_OUT) {
            iState = IMPORT_STATE_SEND_TIMEOUT;
            szDetail = kSendFailed;
            bReport = true;
            break;
        }
        // Unlike a timeout, this failure still waits for an answer. If no head comes, the receive
        // error is reported; if a whole answer comes, the send failure is.
        if (iSend != UPLOAD_SEND_OK) {
            SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
            bFailedSend = true;
            break;
        }
        uLeft -= uRead;
    }
    // A read error or send timeout already decided above keeps its report, even if a stop arrives
    // meanwhile.
    if (!bReport && m_bStop.load()) {
        // A stop wakes the answer wait too: the page hears that the import was left.
        iState = IMPORT_STATE_NO_ANSWER;
        szDetail = kStopped;
        bReport = true;
    }
    if (!bReport) {
        int32_t iStatus = 0;
        int32_t iHead = 0;
        do {
            iHead = m_client.RecvHead_Ex(IMPORT_ANSWER_HEAD_MS, &m_bStop, m_uPollMs);
            iStatus = m_client.GetResponse().iStatusCode;
        } while (iHead == 0 && iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST &&
                 iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST);
        // Tested before iHead because a stop shuts the connection down, and the failed receive
        // would otherwise be reported as a network error.
        if (m_bStop.load()) {
            iState = IMPORT_STATE_NO_ANSWER;
            szDetail = kStopped;
        } else if (iHead != 0) {
            iState = iHead;
            szDetail = kNoAnswerHead;
        } else {
            std::string strBody;
            const bool bWhole = m_client.ReadBodyText(IMPORT_ANSWER_SIZE, &strBody);
            // An answer that fills the limit is accepted though it was not read whole; only one
            // that breaks off earlier counts as failed.
            if (!bWhole && strBody.size() < IMPORT_ANSWER_SIZE) {
                iState = IMPORT_STATE_NO_ANSWER;
                szDetail = kNoAnswerBody;
            } else if (bFailedSend) {
                // A failed send is a failure whatever the device then says.
                iState = IMPORT_STATE_SEND_TIMEOUT;
                szDetail = kSendFailed;
            } else {
                // The HTTP status itself becomes the reported state. A refusal carries no detail,
                // so its report has no StatusDetail.
                iState = iStatus;
                szDetail = iStatus < static_cast<int32_t>(UPLOAD_HTTP_FAILURE_FIRST) ? kImportDone : nullptr;
            }
        }
    }
    // Both are released before the report, so the file is already closed when the page hears of
    // the outcome.
    m_client.Close();
    CloseImportFile();
    SendImportInfoToWeb(iState, szDetail);
}

void CUpLoadFiles::SendImportInfoToWeb(int32_t iState, const char* szDetail) {
    std::string strXml = ImportInfoXml(iState, szDetail);
    NotifyUploadFaceData(IMPORT_REPORT_CODE, GetIndex(), &strXml[0], static_cast<int32_t>(strXml.size()));
}

void CUpLoadFiles::WakeForStop() {
    {
        // The flag changes under the lock so that a worker between testing it and going to sleep
        // in WaitStop cannot miss the notification.
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop.store(true);
    }
    m_cvStop.notify_all();
    // Shuts down rather than closes, since the worker may be inside a call on this connection.
    m_client.Shutdown();
}

int32_t CUpLoadFiles::StopSession() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    return 0;
}

bool CUpLoadFiles::OnSessionThread() const {
    const uint32_t uWorker = m_uWorkerTid.load();
    // An id of 0 means no worker has started yet, so no thread matches.
    return uWorker != 0 && uWorker == MOX_Thread_GetSelfId();
}

}  // namespace gafren
