/*
 * Turns an XML list of requests into a queue of downloads and fetches them one after another on a
 * single worker thread. Parsing, name checks and folder creation happen in the caller's thread, so
 * the queue, the credential and the receive buffer are complete before the worker starts and need
 * no lock. Worker and callers then share just the atomic counters, the state and the stop flag. A
 * stop sets the flag, wakes the pause between items and shuts the connection down, after which the
 * worker's handle goes to the reaper.
 */
#include "services/transfer/CBatchDownloadSession.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "core/device/ResponseStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/util/CodePage.h"
#include "core/util/Directories.h"
#include "core/util/FileCheck.h"
#include "core/xml/XMLNode.h"
#include "gafren.h"

namespace gafren {

namespace {

const char kSeparator[] = "/";

// The first text of the child of that name, or "".
std::string ChildText(const XMLNode& node, const char* szName) {
    // A missing child and a child without text both come out as "", so callers need a single
    // empty() test for either case.
    XMLNode child = node.getChildByName(szName);
    const char* szText = child.isEmpty() ? nullptr : child.getText();
    return szText == nullptr ? std::string() : std::string(szText);
}

// The match is exact against the three names; a file with another extension, or with none, is
// refused.
bool AcceptedExtension(const std::string& strName) {
    const std::string strExt = GetFileExtension(strName.c_str());
    return strExt == "jpg" || strExt == "txt" || strExt == "mp4";
}

}  // namespace

CBatchDownloadSession::CBatchDownloadSession(int32_t iIndex) : CEngineSession(iIndex) {}

// The worker owns a reference to the session, so the last release can happen on the worker itself.
// The stop has to come before JoinOrDefer, or the join could wait for a transfer that nobody has
// told to end. The client is closed last, when the worker has been dealt with.
CBatchDownloadSession::~CBatchDownloadSession() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    m_client.Close();
}

int32_t CBatchDownloadSession::BatchStartDownLoad(const char* szCredential, const char* szRootFolder,
                                                  const char* szXml) {
    if (szCredential == nullptr || szRootFolder == nullptr || szXml == nullptr) {
        m_iState.store(BATCH_STATE_FAILED_START);
        return -1;
    }
    m_items.clear();
    XMLParseResults results{};
    XMLNode root = XMLNode::parseString(szXml, "downloadRequests", &results);
    if (results.error != XML_ERR_NONE || root.isEmpty() || root.getChildCountByName("downloadRequest") == 0) return -1;
    const std::string strRoot = Utf8ToAnsiString(szRootFolder);
    // Counts every downloadRequest met, including those refused further down. The text file
    // therefore belongs to the first request of the XML: if that one is named "a.pdf" it is
    // skipped, and the second request, seeing 1 here, writes no text file in its place.
    int32_t iItem = 0;
    for (int i = 0; i < root.childCount(); ++i) {
        XMLNode request = root.getChild(i);
        const char* szName = request.getName();
        if (szName == nullptr || std::string(szName) != "downloadRequest")
            continue;  // only children of exactly that name are items
        const bool bFirst = iItem++ == 0;
        const std::string strUrl = ChildText(request, "szURL");
        const std::string strUri = ChildText(request, "playbackURI");
        const std::string strDir = Utf8ToAnsiString(ChildText(request, "dirName").c_str());
        const std::string strFile = Utf8ToAnsiString(ChildText(request, "szFileName").c_str());
        // A refused request is left out without failing the batch. It never enters m_items, so it
        // is missing from the total as well: 5 requests with one bad extension give a total of 4.
        if (!AcceptedExtension(strFile)) {
            WriteDebugLog("CBatchDownloadSession::BatchStartDownLoad error:[%s] is invalid\n", strFile.c_str());
            continue;
        }
        if (strUrl.empty() || strUri.empty()) continue;
        // With root "/data", dirName "cam1" and file "a.jpg" this gives "/data/cam1" and
        // "/data/cam1/a.jpg". DownloadItem relies on that separator when it cuts the folder off
        // the path again.
        const std::string strFolder = strRoot + kSeparator + strDir;
        const std::string strLocal = strFolder + kSeparator + strFile;
        // A name that climbs out of the root folder is refused before anything is made for it.
        if (!HasNoParentDirRef(strLocal + kSeparator)) {
            WriteDebugLog("CBatchDownloadSession::BatchStartDownLoad error:[%s] contain invalid path\n",
                          strLocal.c_str());
            continue;
        }
        // The folder must exist before the text file below and the worker's later open, neither of
        // which makes folders.
        if (MakeDirectories(strFolder) != 0) continue;
        if (bFirst) {
            const std::string strTextName = Utf8ToAnsiString(ChildText(request, "textName").c_str());
            const std::string strTextInfo = ChildText(request, "textInfo");
            // The text file is an extra: it needs both a name and a content, and a failed write is
            // just logged while the item stays queued. A text path that the check refuses,
            // however, drops the whole item.
            if (!strTextName.empty() && !strTextInfo.empty()) {
                const std::string strTextPath = strFolder + kSeparator + strTextName;
                if (!HasNoParentDirRef(strTextPath + kSeparator)) {
                    WriteDebugLog("CBatchDownloadSession::BatchStartDownLoad error:[%s] text file contain invalid "
                                  "path\n",
                                  strTextPath.c_str());
                    continue;
                }
                MOX_HANDLE h = MOX_OpenFile(strTextPath.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
                uint32_t uWritten = 0;
                if (h == MOX_INVALID_FILE ||
                    MOX_WriteFile(h, strTextInfo.data(), static_cast<uint32_t>(strTextInfo.size()), &uWritten) !=
                        MOX_OK ||
                    uWritten != strTextInfo.size())
                    WriteDebugLog("CBatchDownloadSession::BatchStartDownLoad: the text file was not written\n");
                if (h != MOX_INVALID_FILE) MOX_CloseFile(h);
            }
        }
        m_items.push_back(DownloadRequestItem{strUrl, strLocal, strUri});
    }
    if (m_items.empty()) {
        m_iState.store(BATCH_STATE_FAILED_START);
        return -1;
    }
    // From here on the fields the worker reads are filled in. It uses them without a lock, so they
    // must not change after the thread has been resumed.
    m_strCredential = szCredential;
    m_uTotal.store(static_cast<uint32_t>(m_items.size()));
    try {
        m_vecRecv.resize(BATCH_RECV_BUFFER);
    } catch (const std::bad_alloc&) {
        m_iState.store(BATCH_STATE_FAILED_START);
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // Set before the worker can run. Set afterwards, it could overwrite the ENDED state of a batch
    // that finished quickly and leave it looking active for good.
    m_iState.store(BATCH_STATE_RUNNING);
    // The heap copy of the shared_ptr keeps the session alive while the worker runs, even if its
    // holder lets go. shared_from_this needs the session to be owned by a shared_ptr already.
    auto* pSelf = new (std::nothrow) std::shared_ptr<CBatchDownloadSession>(shared_from_this());
    if (pSelf == nullptr || MOX_Thread_CreateRef(m_hThread, BatchThread, pSelf, MOX_STACK_WORKER, 1) != MOX_OK) {
        // No thread took the reference over, so it is released here; delete accepts the null of a
        // failed allocation too.
        delete pSelf;
        m_hThread = nullptr;
        m_iState.store(BATCH_STATE_FAILED_START);
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // Resumed only now that m_hThread holds the handle, so the worker cannot run while the member
    // is still being filled.
    MOX_Thread_ResumeRef(m_hThread);
    return 0;
}

// The three pointers are written without a test and must be valid. Success and failure need not
// add up to the total, even in the ended state, since a stop leaves items uncounted.
int32_t CBatchDownloadSession::BatchDownLoadProgress(uint32_t* pTotal, uint32_t* pSuccess, uint32_t* pFailure) const {
    *pTotal = m_uTotal.load();
    *pSuccess = m_uSuccess.load();
    *pFailure = m_uFailure.load();
    const int32_t iState = m_iState.load();
    WriteDebugLog("BatchDownLoadProgress, m_nbatchCompleteState = %d,totalCount = %d,  successCount = %d, "
                  "failureCount = %d",
                  iState, static_cast<int32_t>(*pTotal), static_cast<int32_t>(*pSuccess),
                  static_cast<int32_t>(*pFailure));
    return iState;
}

// Takes ownership of the reference made in BatchStartDownLoad. It is dropped on return, which may
// destroy the session on this very thread. The thread id is stored first so that OnSessionThread
// can recognise calls made from the worker.
uint32_t CBatchDownloadSession::BatchThread(void* pArgument) {
    std::unique_ptr<std::shared_ptr<CBatchDownloadSession>> pSelf(
        static_cast<std::shared_ptr<CBatchDownloadSession>*>(pArgument));
    (*pSelf)->m_uWorkerTid.store(MOX_Thread_GetSelfId());
    (*pSelf)->DoBatchDownload();
    return 0;
}

// True when a stop was asked for, false when the time ran out. The predicate covers a stop that
// came before the wait as well as spurious wake-ups.
bool CBatchDownloadSession::WaitStop(uint32_t uMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cvStop.wait_for(lock, std::chrono::milliseconds(uMs), [this] { return m_bStop.load(); });
}

// An item during which a stop arrives counts neither as success nor as failure. With 5 items, one
// done, one failed and a stop in the third, the counters read 5, 1 and 1. The state becomes ENDED
// after a stop just as after a full run.
void CBatchDownloadSession::DoBatchDownload() {
    for (const DownloadRequestItem& item : m_items) {
        if (WaitStop(BATCH_ITEM_PAUSE_MS)) break;
        const bool bDone = DownloadItem(item);
        if (Stopping()) break;
        if (bDone)
            m_uSuccess.fetch_add(1);
        else
            m_uFailure.fetch_add(1);
    }
    m_iState.store(BATCH_STATE_ENDED);
}

// One client serves the items in turn, so each path out of here closes it before the next item
// calls Open. The local file is created only after the status, the length and the free space have
// been accepted; earlier failures leave an existing file of that name untouched.
bool CBatchDownloadSession::DownloadItem(const DownloadRequestItem& item) {
    if (item.strUrl.empty() || item.strLocalPath.empty()) return false;
    const char* szCredential = m_strCredential.empty() ? nullptr : m_strCredential.c_str();
    // The playback URI travels as the body of the GET. The calls run in this order and the first
    // failure skips the rest, with the same last error for each of them.
    if (m_client.Open(gafren::HTTP_METHOD_GET, item.strUrl.c_str(), szCredential, BATCH_CONNECT_TIMEOUT_MS) != 0 ||
        m_client.AddHeader("Connection", "keep-alive") != 0 ||
        m_client.SendRequest("application/xml", item.strPlaybackUri.data(),
                             static_cast<uint32_t>(item.strPlaybackUri.size()), BATCH_SEND_TIMEOUT_MS) != 0) {
        m_client.Close();
        SetSDKLastError(GF_ERROR_NETWORK_CONNECT_ERROR);
        return false;
    }
    if (m_client.RecvHead_Ex(BATCH_HEAD_TIMEOUT_MS, &m_bStop, BATCH_HEAD_POLL_MS) != 0) {
        m_client.Close();
        return false;
    }
    // Redirects count as failures too, since the limit is 300. The error body has to be read
    // before Close, while the connection is still there.
    if (m_client.GetResponse().iStatusCode >= static_cast<int32_t>(BATCH_HTTP_FAILURE_FIRST)) {
        SetSDKLastError(static_cast<uint32_t>(gafren::ReadHttpErrorBody(m_client)));
        m_client.Close();
        return false;
    }
    uint64_t uLength = 0;
    const char* szLength = m_client.GetResponseHeader("Content-length");
    // The announced length is the sole mark of the end of the body here, so an answer without a
    // usable one is given up.
    if (szLength == nullptr || !gafren::ParseHttpContentLength(szLength, &uLength)) {
        m_client.Close();
        return false;
    }
    WriteDebugLog("Download---Content length:%llu\n", static_cast<unsigned long long>(uLength));
    const std::string strFolder = item.strLocalPath.substr(0, item.strLocalPath.find_last_of('/'));
    uint64_t uFree = 0;
    // The free space must exceed the length: 1000 bytes free for a body of 1000 is refused.
    if (MOX_GetDiskFreeBytes(strFolder.c_str(), &uFree) != MOX_OK || uFree <= uLength) {
        m_client.Close();
        SetSDKLastError(GF_ERROR_DISK_FULL_ERROR);
        return false;
    }
    MOX_HANDLE hFile = MOX_OpenFile(item.strLocalPath.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    if (hFile == MOX_INVALID_FILE) {
        m_client.Close();
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return false;
    }
    uint64_t uReceived = 0;
    bool bFailed = false;
    // A length of 0 skips the loop and leaves an empty file, which counts as success.
    while (uReceived < uLength && !Stopping()) {
        const int32_t n = m_client.RecvContent(m_vecRecv.data(), BATCH_RECV_BUFFER, BATCH_RECV_POLL_MS);
        if (n < 0) {
            bFailed = true;
            break;
        }
        // Nothing came within the poll time; going round again lets the loop condition see a stop.
        if (n == 0) continue;
        // Bytes beyond the announced length are dropped: with 300 bytes left and 500 read, 300 are
        // written.
        const uint32_t uTake = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint32_t>(n), uLength - uReceived));
        uint32_t uWritten = 0;
        if (MOX_WriteFile(hFile, m_vecRecv.data(), uTake, &uWritten) != MOX_OK || uWritten != uTake) {
            bFailed = true;
            break;
        }
        uReceived += uTake;
    }
    m_client.Close();
    MOX_CloseFile(hFile);
    if (bFailed || uReceived < uLength) {
        // A file that did not come whole (or was stopped) is not left behind.
        MOX_DeleteFile(item.strLocalPath.c_str());
        return false;
    }
    // Runs on a whole and closed file. The result is not used, so the item counts as done because
    // its bytes arrived.
    CheckDownloadedFile(item.strLocalPath.c_str(), true);
    return true;
}

void CBatchDownloadSession::WakeForStop() {
    {
        // The flag changes under the lock that WaitStop holds while testing it. Without the lock,
        // the notify could fall between that test and the sleep, and the pause would run its full
        // time.
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop.store(true);
    }
    m_cvStop.notify_all();
    m_client.Shutdown();
}

int32_t CBatchDownloadSession::StopSession() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    return 0;
}

// An id of 0 means the worker has not started yet, so no thread is taken for it.
bool CBatchDownloadSession::OnSessionThread() const {
    const uint32_t uWorker = m_uWorkerTid.load();
    return uWorker != 0 && uWorker == MOX_Thread_GetSelfId();
}

}  // namespace gafren
