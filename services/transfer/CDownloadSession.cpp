/*
 * Fetches one HTTP body into one or more local files, or through a converter. The start calls send
 * the request, judge the answer and open the output in the caller's thread; a worker then receives
 * the body by one of three loops: by length, by parts, or by chunked coding. Each loop ends in
 * Complete or Fail, which merely note the result, and Finish acts on it: it closes everything,
 * then publishes full progress or deletes the files and sets the failed status. The file lists are
 * shared with callers under m_lockFiles, and a stop works through m_bQuit and the client's
 * Shutdown.
 */
#include "services/transfer/CDownloadSession.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/device/ResponseStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/util/FileCheck.h"
#include "gafren.h"
#include "services/transfer/ByTimePartReader.h"
#include "services/transfer/CConvertDownload.h"
#include "services/transfer/DownloadNames.h"

namespace gafren {

using gafren::CHttpClient;

namespace {

enum : uint32_t {
    BYTIME_MAGIC_BYTES = 4,
    PERCENT = 100,
};

const char kByTimeMagic[] = "ZOWP";

// Overrides for the package size and the chunk wait; 0 means that the normal constant applies.
std::atomic<uint64_t> g_uPackageSizeForTest{0};
std::atomic<uint32_t> g_uChunkWaitForTest{0};

// A null text contains nothing, so an absent body can be passed without a test of its own.
bool Contains(const char* szText, const char* szPart) {
    return szText != nullptr && std::strstr(szText, szPart) != nullptr;
}

// The folder that will hold the file, for the free-space query.
std::string FolderOf(const std::string& strPath) {
    // "/d/a.mp4" gives "/d", "/a.mp4" gives "/", and a bare "a.mp4" gives "." for the current
    // folder.
    const size_t uSep = strPath.find_last_of("/\\");
    if (uSep == std::string::npos) return ".";
    if (uSep == 0) return strPath.substr(0, 1);
    return strPath.substr(0, uSep);
}

bool IsCalibrationUrl(const char* szUrl) {
    return Contains(szUrl, "/ZEDRA/MasterSlaveTracking/channels/") && Contains(szUrl, "/slaveCamera/") &&
           Contains(szUrl, "/PCCalibrating/RawData");
}

// "/iot/" settles it alone. A JSON request is posted as well, except for the calibration data,
// which stays a GET even with format=json in its URL.
bool UsesPost(const char* szUrl) {
    return Contains(szUrl, "/iot/") || (Contains(szUrl, "format=json") && !IsCalibrationUrl(szUrl));
}

}  // namespace

void SetDownloadPackageSizeForTest(uint64_t uBytes) { g_uPackageSizeForTest.store(uBytes); }

void SetDownloadChunkWaitForTest(uint32_t uMs) { g_uChunkWaitForTest.store(uMs); }

CDownloadSession::CDownloadSession(int32_t iIndex) : CEngineSession(iIndex) {}

// The last reference may be the worker's own, so this can run on the worker. The quit flag and
// Shutdown come before the join so that the worker has a reason to leave its receive call; the
// client and the file are closed after that.
CDownloadSession::~CDownloadSession() {
    m_bQuit.store(true);
    m_client.Shutdown();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    m_client.Close();
    CloseCurrent();
}

// Does the request and the wait for the head in the caller's thread, so a refused download is
// reported by the return value and no file is made for it. Once a file is open, the later failures
// are cleaned up through Finish.
int32_t CDownloadSession::StartDownload(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                        const char* szBody, bool bSplitPackages) {
    if (szUrl == nullptr || szLocalPath == nullptr) return -1;
    // A content download counts as one by time when neither the URL nor the body names a file. A
    // "name=" in either of them makes it an ordinary download.
    m_bByTime =
        Contains(szUrl, "DownloadAudioRecordByTime") ||
        (Contains(szUrl, "/ZEDRA/ContentMgmt/download") && !Contains(szUrl, "name=") && !Contains(szBody, "name="));
    // For these requests an existing file is kept and the new one gets another name. Other
    // downloads, and content downloads to a ".jpg" path, use the given path and overwrite what is
    // there.
    const bool bUnique =
        (Contains(szUrl, "/ZEDRA/System/RecordAudio/AudioIn/") && Contains(szUrl, "DownloadAudioRecordByTime")) ||
        (Contains(szUrl, "/ZEDRA/ContentMgmt/download") && !Contains(szLocalPath, ".jpg"));
    m_strChosenPath = bUnique ? MakeUniqueFileName(szLocalPath) : std::string(szLocalPath);
    if (m_strChosenPath.size() >= DOWNLOAD_PATH_MAX) {
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        return -1;
    }
    const uint64_t uHook = g_uPackageSizeForTest.load();
    m_uPackageSize = uHook != 0 ? uHook : DOWNLOAD_PACKAGE_SIZE;
    m_bSplit = bSplitPackages;
    // Without an extension the package names are refused before anything is sent.
    const bool bHasExtension = SplitNameExtension(m_strChosenPath, &m_strBase, &m_strExtension);
    // The package names are built from base and extension, so a split download cannot do without
    // them.
    if (m_bSplit && !bHasExtension) return -1;
    if (!bHasExtension) {
        // A recording by time still needs names for its later parts.
        m_strBase = m_strChosenPath;
        m_strExtension.clear();
    }

    // No Close is needed here, because OpenRequest closes the client itself when it fails.
    if (OpenRequest(szUrl, szCredential, szBody) != 0) return -1;
    if (RecvHead() != 0 || GetContentLength() != 0) {
        m_client.Close();
        return -1;
    }
    if (!HasDiskSpace()) {
        m_client.Close();
        return -1;
    }
    std::string strFirst = m_strChosenPath;
    // Index 0 of 0 means no packages: WriteCurrent splits only while the index is below the count,
    // so the file may grow without limit.
    m_uPackageIndex = 0;
    m_uPackageCount = 0;
    // A recording by time is divided by the parts in its body, not by size.
    if (m_bSplit && !m_bByTime) {
        m_uPackageCount = GetPackageCount(m_iContentLength, m_bChunked, m_uPackageSize);
        if (m_uPackageCount == 1) {
            m_uPackageIndex = 1;  // one package: the file keeps its own name and is never split
        } else {
            // The first of several packages carries a made-up name, so it is opened as derived: a
            // unique name, created exclusively. A single package has index and count both 1, which
            // turns splitting off.
            m_uPackageIndex = 1;
            strFirst = PackageName(m_strBase, m_strExtension, m_uPackageIndex);
        }
    }
    if (OpenLocalFile(strFirst, strFirst != m_strChosenPath) != 0) {
        m_client.Close();
        return -1;
    }
    return StartWorker();
}

// A body of unknown length is not checked.
bool CDownloadSession::HasDiskSpace() {
    if (m_bChunked) return true;
    uint64_t uFree = 0;
    // The whole length must fit with room to spare; free space equal to the length is refused.
    if (MOX_GetDiskFreeBytes(FolderOf(m_strChosenPath).c_str(), &uFree) != MOX_OK || uFree <= m_iContentLength) {
        SetSDKLastError(GF_ERROR_DISK_FULL_ERROR);
        return false;
    }
    return true;
}

// A failure here comes after the output was opened, so it goes through Finish, which closes the
// connection and the files and, with no Complete before it, deletes what was made.
int32_t CDownloadSession::StartWorker() {
    try {
        m_vecRecv.resize(DOWNLOAD_RECV_BUFFER);
    } catch (const std::bad_alloc&) {
        Finish();
        // Set after Finish, so the cause of the failure is the last error noted here.
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // This reference keeps the session alive until the worker returns. It needs a session already
    // owned by a shared_ptr.
    std::shared_ptr<CDownloadSession>* pSelf = new (std::nothrow) std::shared_ptr<CDownloadSession>(shared_from_this());
    // Held until the handle is stored: a stop on the worker reads it.
    if (pSelf == nullptr || MOX_Thread_CreateRef(m_hThread, DownloadThread, pSelf, MOX_STACK_WORKER, 1) != MOX_OK) {
        // The thread never started, so the reference is still owned here.
        delete pSelf;
        m_hThread = nullptr;
        Finish();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // Set before the resume; afterwards it could cover up a failure the worker has already
    // reported.
    m_uStatus.store(DOWNLOAD_STATUS_OK);
    MOX_Thread_ResumeRef(m_hThread);
    return 0;
}

// With a converting type the body goes through the converter into a single file, without packages
// or parts. The media header is read before a name is chosen, since the converter can only be
// opened with it, and an answer without a header leaves no file behind.
int32_t CDownloadSession::StartDownloadEx(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                          uint32_t uTransType, const char* szBody) {
    if (szUrl == nullptr || szLocalPath == nullptr) return -1;
    if (!CConvertDownload::Converts(uTransType)) return StartDownload(szUrl, szCredential, szLocalPath, szBody, true);
    if (OpenRequest(szUrl, szCredential, szBody) != 0) return -1;
    uint8_t abHeader[CONVERT_MEDIA_HEADER_LEN] = {};
    if (RecvHead() != 0 || GetContentLength() != 0 || ReadMediaHeader(abHeader) != 0) {
        m_client.Close();
        return -1;
    }
    const bool bUnique =
        (Contains(szUrl, "/ZEDRA/System/RecordAudio/AudioIn/") && Contains(szUrl, "DownloadAudioRecordByTime")) ||
        Contains(szUrl, "/ZEDRA/ContentMgmt/download");
    m_strChosenPath = bUnique ? MakeUniqueFileName(szLocalPath) : std::string(szLocalPath);
    if (m_strChosenPath.size() >= DOWNLOAD_PATH_MAX) {
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        m_client.Close();
        return -1;
    }
    if (!HasDiskSpace()) {
        m_client.Close();
        return -1;
    }
    std::unique_ptr<CConvertDownload> pConvert(new (std::nothrow) CConvertDownload(uTransType));
    if (!pConvert) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        m_client.Close();
        return -1;
    }
    // Open cleans up after its own failures, so just the connection is left to close.
    if (pConvert->Open(m_strChosenPath, abHeader, szBody) != 0) {
        m_client.Close();
        return -1;
    }
    // Handed over only when it is open: a set m_pConvert makes StoreData feed the converter
    // instead of writing to a file.
    m_pConvert = std::move(pConvert);
    {
        // The converter's file is this download's file, whoever writes it.
        std::lock_guard<std::mutex> guard(m_lockFiles);
        m_lstFiles.push_back(m_strChosenPath);
        m_vecWritten.push_back(m_strChosenPath);
    }
    return StartWorker();
}

// The media header at the start of a stream to convert: reads of 100 ms
// until the head's time-out, through the chunked coding when the body has
// it (the decoded bytes behind the header wait for the worker).
int32_t CDownloadSession::ReadMediaHeader(uint8_t* pHeader) {
    // A body with a known length that is too short fails at once instead of waiting for the
    // time-out.
    if (!m_bChunked && m_iContentLength < CONVERT_MEDIA_HEADER_LEN) {
        WriteDebugLog("download: the body is shorter than a media header\n");
        return -1;
    }
    uint8_t abRaw[CONVERT_MEDIA_HEADER_LEN];
    std::string strDecoded;
    uint32_t uHave = 0;
    const uint64_t uDeadline = MOX_GetTickMs() + DOWNLOAD_HEAD_TIMEOUT_MS;
    // A plain body is measured by the bytes received, a chunked one by the bytes decoded, as its
    // framing does not count.
    while (m_bChunked ? strDecoded.size() < CONVERT_MEDIA_HEADER_LEN : uHave < CONVERT_MEDIA_HEADER_LEN) {
        if (MOX_GetTickMs() >= uDeadline) {
            WriteDebugLog("download: no media header within %u ms\n", static_cast<uint32_t>(DOWNLOAD_HEAD_TIMEOUT_MS));
            return -1;
        }
        // Raw chunked bytes still contain framing and go into a separate buffer; plain bytes go
        // straight into the header behind those already there. A plain read never asks for more
        // than is missing, so nothing beyond the header is taken from the connection.
        uint8_t* pInto = m_bChunked ? abRaw : pHeader + uHave;
        const uint32_t uWant = m_bChunked ? CONVERT_MEDIA_HEADER_LEN : CONVERT_MEDIA_HEADER_LEN - uHave;
        const int32_t n = m_client.RecvContent(pInto, uWant, DOWNLOAD_RECV_POLL_MS);
        if (n < 0) return -1;
        if (n == 0) continue;
        if (!m_bChunked) {
            uHave += static_cast<uint32_t>(n);
            continue;
        }
        const gafren::HttpChunkedStatus eStatus = m_chunked.Feed(abRaw, static_cast<size_t>(n), strDecoded);
        // An end of the body is an error only while the header is incomplete. When the header came
        // in full, the end is noted in m_bChunkedEnded, so that the worker does not wait for data
        // that will not come.
        if (eStatus == gafren::HTTP_CHUNKED_ERROR ||
            (eStatus == gafren::HTTP_CHUNKED_DONE && strDecoded.size() < CONVERT_MEDIA_HEADER_LEN)) {
            WriteDebugLog("download chunked: no media header in the body\n");
            return -1;
        }
        m_bChunkedEnded = eStatus == gafren::HTTP_CHUNKED_DONE;
    }
    if (m_bChunked) {
        std::memcpy(pHeader, strDecoded.data(), CONVERT_MEDIA_HEADER_LEN);
        // If 30 decoded bytes were there and the next read adds 35, the first 40 of the 65 form
        // the header and 25 wait here for the worker.
        m_strPreload = strDecoded.substr(CONVERT_MEDIA_HEADER_LEN);
    }
    // The header is part of the announced length and has to be counted, or DoDownload would wait
    // for 40 bytes too many. It reaches the converter through Open, not through Feed.
    m_iRecvBytes = CONVERT_MEDIA_HEADER_LEN;
    return 0;
}

// A content type is sent only along with a body: JSON for a POST, XML for a GET. A null body has
// length 0. On failure the client is already closed when this returns.
int32_t CDownloadSession::OpenRequest(const char* szUrl, const char* szCredential, const char* szBody) {
    const bool bPost = UsesPost(szUrl);
    const int32_t iMethod = bPost ? gafren::HTTP_METHOD_POST : gafren::HTTP_METHOD_GET;
    const uint32_t uBodyLen = szBody == nullptr ? 0 : static_cast<uint32_t>(std::strlen(szBody));
    if (m_client.Open(iMethod, szUrl, szCredential, DOWNLOAD_CONNECT_TIMEOUT_MS) != 0 ||
        m_client.AddHeader("Connection", "keep-alive") != 0 ||
        m_client.SendRequest(uBodyLen != 0 ? (bPost ? "application/json" : "application/xml") : nullptr, szBody,
                             uBodyLen, DOWNLOAD_SEND_TIMEOUT_MS) != 0) {
        m_client.Close();
        SetSDKLastError(GF_ERROR_NETWORK_CONNECT_ERROR);
        return -1;
    }
    return 0;
}

int32_t CDownloadSession::RecvHead() {
    int32_t iStatus = 0;
    do {
        if (m_client.RecvHead_Ex(DOWNLOAD_HEAD_TIMEOUT_MS, &m_bQuit, DOWNLOAD_HEAD_POLL_MS) != 0) return -1;
        iStatus = m_client.GetResponse().iStatusCode;
        // An interim answer is followed by the real one.
    } while (iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST);
    // The device's error body is turned into the last error here, while the connection is still
    // open; the callers close it afterwards.
    if (iStatus >= static_cast<int32_t>(DOWNLOAD_HTTP_FAILURE_FIRST)) {
        SetSDKLastError(static_cast<uint32_t>(gafren::ReadHttpErrorBody(m_client)));
        return -1;
    }
    return 0;
}

int32_t CDownloadSession::GetContentLength() {
    // A transfer coding overrides any length the head also names.
    const char* szCoding = m_client.GetResponseHeader("Transfer-Encoding");
    // The coding name is compared without regard to case. No length is stored on this path, so
    // code that works with m_iContentLength has to look at m_bChunked first, as HasDiskSpace does.
    if (szCoding != nullptr && MOX_Strcasecmp(szCoding, "chunked") == 0) {
        m_bChunked = true;
        return 0;
    }
    const char* szLength = m_client.GetResponseHeader("Content-length");
    // Without chunked coding the length is the only way to know where the body ends, so an answer
    // lacking a valid one is refused.
    if (szLength != nullptr && gafren::ParseHttpContentLength(szLength, &m_iContentLength)) return 0;
    WriteDebugLog("http get content length failed!\n");
    return -1;
}

// Opens the file that WriteCurrent fills next and enters it in both lists. The caller must have
// closed the previous file, because m_hFile is simply replaced.
int32_t CDownloadSession::OpenLocalFile(const std::string& strName, bool bDerived) {
    if (strName.empty()) return -1;
    // A name the download made up never replaces a file that is there.
    const std::string strPath = bDerived ? MakeUniqueFileName(strName) : strName;
    if (strPath.size() >= DOWNLOAD_PATH_MAX) {
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        return -1;
    }
    // A derived name is created exclusively, so a file that appears after the name was chosen
    // makes the open fail instead of being truncated. The path chosen by the caller is truncated.
    const uint32_t uFlags =
        MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC | (bDerived ? static_cast<uint32_t>(MOX_FILE_EXCL) : 0u);
    MOX_HANDLE h = MOX_OpenFile(strPath.c_str(), uFlags, 0);
    if (h == MOX_INVALID_FILE) {
        WriteDebugLog("Download open file failed! SysErr:%d\n", static_cast<int32_t>(MOX_GetLastError()));
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    m_hFile = h;
    m_iFileBytes = 0;
    m_strCurrent = strPath;
    // m_lstFiles is what BuildDownloadFileList reports, possibly from another thread; m_vecWritten
    // is what Finish deletes after a failure. A file is entered only after it was opened, so a
    // failed open never puts a foreign file up for deletion.
    std::lock_guard<std::mutex> guard(m_lockFiles);
    m_lstFiles.push_back(strPath);
    m_vecWritten.push_back(strPath);
    return 0;
}

// The index is raised only while a package is left; otherwise the result is false and no file is
// open.
bool CDownloadSession::OpenNextPackage() {
    CloseCurrent();
    if (m_uPackageIndex >= m_uPackageCount) return false;
    ++m_uPackageIndex;
    return OpenLocalFile(PackageName(m_strBase, m_strExtension, m_uPackageIndex), true) == 0;
}

// The loops by length and by chunks store through here, so they need not know whether a converter
// is in use.
bool CDownloadSession::StoreData(const void* pData, uint32_t uLen) {
    if (m_pConvert) return m_pConvert->Feed(static_cast<const uint8_t*>(pData), uLen);
    return WriteCurrent(pData, uLen);
}

bool CDownloadSession::WriteCurrent(const void* pData, uint32_t uLen) {
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    while (uLen > 0) {
        // A plain download moves to the next package at each package boundary.
        if (m_uPackageIndex < m_uPackageCount && m_iFileBytes >= m_uPackageSize && !OpenNextPackage()) return false;
        // A block may span packages. With a package size of 1000, 900 bytes in the file and 300
        // arriving, the first turn writes 100, the next opens a new package and writes 200. The
        // last package has no limit, as its index equals the count. A new file is opened only when
        // more data is there, so a body ending on a boundary leaves no empty package.
        uint32_t uTake = uLen;
        if (m_uPackageIndex < m_uPackageCount)
            uTake = static_cast<uint32_t>(std::min<uint64_t>(uTake, m_uPackageSize - m_iFileBytes));
        uint32_t uWritten = 0;
        if (m_hFile == MOX_INVALID_FILE || MOX_WriteFile(m_hFile, p, uTake, &uWritten) != MOX_OK || uWritten != uTake)
            return false;
        m_iFileBytes += uTake;
        p += uTake;
        uLen -= uTake;
    }
    return true;
}

// Resetting the handle allows repeated calls, such as those from Finish and later the destructor.
void CDownloadSession::CloseCurrent() {
    if (m_hFile != MOX_INVALID_FILE) {
        MOX_CloseFile(m_hFile);
        m_hFile = MOX_INVALID_FILE;
    }
}

void CDownloadSession::Fail() {
    m_bComplete = false;  // the status goes to failed once the files are gone
}

void CDownloadSession::Complete() {
    m_bComplete = true;  // progress 100 once the files are closed and checked
}

void CDownloadSession::SetProgress(bool bCapRunning) {
    // Nothing can be computed for a length of 0, and the division below would fail.
    if (m_iContentLength == 0) return;
    // 500 of 2000 bytes give 25. A value that reaches the finished mark is lowered, because a
    // reader who sees that mark may take the files as closed and checked.
    uint64_t uPercent = m_iRecvBytes * PERCENT / m_iContentLength;
    if (uPercent >= DOWNLOAD_PROGRESS_DONE)
        uPercent = DOWNLOAD_PROGRESS_RUNNING_MAX;  // 100 is kept for a finished download
    if (bCapRunning) uPercent = std::min<uint64_t>(uPercent, DOWNLOAD_PROGRESS_RUNNING_MAX);
    m_uProgress.store(static_cast<uint32_t>(uPercent));
}

// Runs at the end of the worker, or in StartWorker when no worker could be started. The converter
// is closed first, since its result can still turn a complete download into a failed one, and the
// local file must be closed before it is checked or deleted.
void CDownloadSession::Finish() {
    // The converted file is complete only once the converter has stopped.
    if (m_pConvert && !m_pConvert->Close()) m_bComplete = false;
    m_client.Close();
    CloseCurrent();
    std::lock_guard<std::mutex> guard(m_lockFiles);
    if (!m_bComplete) {
        // A failed or stopped download leaves no partial files behind; the
        // page sees the failure only when they are gone.
        for (const std::string& strPath : m_vecWritten)
            MOX_DeleteFile(strPath.c_str());
        m_vecWritten.clear();
        m_lstFiles.clear();
        m_uStatus.store(DOWNLOAD_STATUS_FAILED);
        return;
    }
    // Only the first file starts where the content starts.
    if (!m_vecWritten.empty() && CheckDownloadedFile(m_vecWritten.front().c_str(), true)) {
        const std::string strGone = m_vecWritten.front();
        // A true answer from the check takes the first file's name off the list that callers
        // receive; the other packages or parts stay on it.
        m_lstFiles.erase(std::remove(m_lstFiles.begin(), m_lstFiles.end(), strGone), m_lstFiles.end());
    }
    m_uProgress.store(DOWNLOAD_PROGRESS_DONE);
}

// Chunked coding is asked for first, so a chunked body is stored as one stream even when the
// request was one by time. The owned reference is dropped on return, after Finish, and may destroy
// the session on this thread.
uint32_t CDownloadSession::DownloadThread(void* pArgument) {
    std::unique_ptr<std::shared_ptr<CDownloadSession>> pSelf(
        static_cast<std::shared_ptr<CDownloadSession>*>(pArgument));
    CDownloadSession& session = **pSelf;
    session.m_uWorkerTid.store(MOX_Thread_GetSelfId());
    if (session.m_bChunked)
        session.DoDownloadByChunked();
    else if (!session.m_bByTime)
        session.DoDownload(nullptr, 0);
    else
        session.DoDownloadByTime();
    session.Finish();
    return 0;
}

// A preload stands in for the first read and passes through the same limits and counters as
// received data. DoDownloadByTime uses this for bytes it had to take from the connection before it
// knew the body's kind.
void CDownloadSession::DoDownload(const uint8_t* pPreload, uint32_t uPreload) {
    // Reached at once by an empty body, or by a converted one that consists of nothing but its
    // media header.
    if (m_iRecvBytes >= m_iContentLength && uPreload == 0) {
        Complete();
        return;
    }
    while (true) {
        if (QuitRequested()) {
            Fail();
            return;
        }
        const uint8_t* pData = pPreload;
        int32_t n = static_cast<int32_t>(uPreload);
        pPreload = nullptr;
        uPreload = 0;
        if (pData == nullptr) {
            n = m_client.RecvContent(m_vecRecv.data(), DOWNLOAD_RECV_BUFFER, DOWNLOAD_RECV_POLL_MS);
            pData = m_vecRecv.data();
        }
        if (n < 0) {
            Fail();
            return;
        }
        // The poll time passed without data; the next turn looks at the quit flag again.
        if (n == 0) continue;
        // Bytes past the announced length belong to no file.
        const uint64_t uLeft = m_iContentLength - m_iRecvBytes;
        const uint32_t uTake = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint32_t>(n), uLeft));
        if (!StoreData(pData, uTake)) {
            Fail();
            return;
        }
        m_iRecvBytes += uTake;
        if (m_iRecvBytes >= m_iContentLength) {
            Complete();
            return;
        }
        SetProgress(false);
    }
}

namespace {

// The part files of a download by time.
class CPartFiles : public IByTimePartSink {
public:
    // Lets the part reader create and fill files through the session without knowing it. The
    // session is held by reference and must outlive this object, which lives on the stack of
    // DoDownloadByTime.
    explicit CPartFiles(CDownloadSession& session) : m_session(session) {}
    bool NewPart(uint32_t uPart) override { return m_session.OpenPartFile(uPart); }
    bool Write(const uint8_t* pData, uint32_t uLen) override { return m_session.WritePart(pData, uLen); }

private:
    CDownloadSession& m_session;
};

}  // namespace

// The previous part is closed before the next one opens. The part number goes into the name, and
// the file is derived, so it never replaces an existing one.
bool CDownloadSession::OpenPartFile(uint32_t uPart) {
    CloseCurrent();
    if (OpenLocalFile(PackageName(m_strBase, m_strExtension, uPart), true) != 0) {
        WriteDebugLog("download by time: the file of part %u cannot be opened", uPart);
        return false;
    }
    return true;
}

bool CDownloadSession::WritePart(const uint8_t* pData, uint32_t uLen) { return WriteCurrent(pData, uLen); }

// The first four bytes decide: either the body is one plain stream and DoDownload takes over, or
// it is a series of parts that the reader separates into files.
void CDownloadSession::DoDownloadByTime() {
    std::vector<uint8_t> vecFirst;  // bytes gathered until the body's kind is known
    bool bDecided = false;
    CByTimePartReader reader;
    CPartFiles files(*this);
    while (true) {
        if (QuitRequested()) {
            Fail();
            return;
        }
        int32_t n = m_client.RecvContent(m_vecRecv.data(), DOWNLOAD_RECV_BUFFER, DOWNLOAD_RECV_POLL_MS);
        if (n < 0) {
            Fail();
            return;
        }
        if (n == 0) continue;
        const uint8_t* p = m_vecRecv.data();
        uint32_t uLen = static_cast<uint32_t>(n);
        if (!bDecided) {
            // The magic can be split over several reads. If 3 bytes come first and then 500, the
            // 503 are kept together and go on as one block, so nothing is lost to the decision.
            vecFirst.insert(vecFirst.end(), p, p + uLen);
            if (vecFirst.size() < BYTIME_MAGIC_BYTES) continue;
            bDecided = true;
            if (std::memcmp(vecFirst.data(), kByTimeMagic, BYTIME_MAGIC_BYTES) == 0) {
                WriteDebugLog("download by time: the body is one plain stream");
                // The gathered bytes have not been counted yet; DoDownload counts them as its
                // preload, starting from 0. They go to the file that StartDownload opened.
                m_iRecvBytes = 0;
                m_uProgress.store(0);
                DoDownload(vecFirst.data(), static_cast<uint32_t>(vecFirst.size()));
                return;
            }
            p = vecFirst.data();
            uLen = static_cast<uint32_t>(vecFirst.size());
        }
        // Bytes past the announced length are cut off before the reader sees them, so they cannot
        // be taken for another part.
        const uint64_t uLeft = m_iContentLength - m_iRecvBytes;
        uLen = static_cast<uint32_t>(std::min<uint64_t>(uLen, uLeft));
        m_iRecvBytes += uLen;
        const int32_t iFeed = reader.Feed(p, uLen, files);
        if (iFeed != BYTIME_FEED_OK) {
            if (iFeed == BYTIME_FEED_BAD_HEAD) WriteDebugLog("headLength error!");
            Fail();
            return;
        }
        if (m_iRecvBytes >= m_iContentLength) {
            // All bytes came, but the last part announced more than there was, so the download
            // counts as failed and Finish deletes its files.
            if (reader.InsidePart()) {
                WriteDebugLog("download by time: the body ends inside a part");
                Fail();
                return;
            }
            Complete();
            return;
        }
        SetProgress(true);
    }
}

// There is no length to compare with, so the decoder's end mark is the only proof of a complete
// body. A connection that ends earlier, a stop, a failed write and too many empty waits all leave
// the loop towards Fail. No progress is set along the way.
void CDownloadSession::DoDownloadByChunked() {
    gafren::CHttpChunkedDecoder& decoder = m_chunked;
    std::string strData;
    uint32_t uEmpty = 0;
    // Decoded bytes left over from the media header go first, as they precede what is still to be
    // received. The decoder is the member already used for the header, so it carries on in the
    // middle of a chunk if need be.
    if (!m_strPreload.empty()) {
        if (!StoreData(m_strPreload.data(), static_cast<uint32_t>(m_strPreload.size()))) {
            Fail();
            return;
        }
        m_iRecvBytes += m_strPreload.size();
        m_strPreload.clear();
    }
    if (m_bChunkedEnded) {
        Complete();
        return;
    }
    const uint32_t uHook = g_uChunkWaitForTest.load();
    const uint32_t uWaitMs = uHook != 0 ? uHook : DOWNLOAD_CHUNK_RECV_MS;
    while (!QuitRequested()) {
        const int32_t n = m_client.RecvContent(m_vecRecv.data(), DOWNLOAD_RECV_BUFFER, uWaitMs);
        if (n < 0) break;
        if (n == 0) {
            // Counts empty waits in a row; arriving data sets it back to 0, so a slow but steady
            // body is not given up.
            if (++uEmpty >= DOWNLOAD_CHUNK_EMPTY_MAX) {
                WriteDebugLog("download chunked: no data after %u waits", uEmpty);
                break;
            }
            continue;
        }
        uEmpty = 0;
        strData.clear();
        const gafren::HttpChunkedStatus eStatus = decoder.Feed(m_vecRecv.data(), static_cast<size_t>(n), strData);
        // Stored before the status is looked at, because the read that brings the end mark may
        // also bring the last data.
        if (!strData.empty()) {
            if (!StoreData(strData.data(), static_cast<uint32_t>(strData.size()))) break;
            m_iRecvBytes += strData.size();
        }
        if (eStatus == gafren::HTTP_CHUNKED_ERROR) {
            WriteDebugLog("download chunked: malformed chunk framing");
            break;
        }
        if (eStatus == gafren::HTTP_CHUNKED_DONE) {
            Complete();
            return;
        }
    }
    Fail();
}

// Asks the worker to leave without waiting for it; StopSession does the same and then passes the
// thread to the reaper.
void CDownloadSession::WakeForStop() {
    m_bQuit.store(true);
    m_client.Shutdown();
}

int32_t CDownloadSession::StopSession() {
    m_bQuit.store(true);
    m_client.Shutdown();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    return 0;
}

// The id is 0 until the worker has started, which must not be taken for a match.
bool CDownloadSession::OnSessionThread() const {
    const uint32_t uWorker = m_uWorkerTid.load();
    return uWorker != 0 && uWorker == MOX_Thread_GetSelfId();
}

int32_t CDownloadSession::BuildDownloadFileList(char* pBuffer, size_t uCapacity, int32_t iFormat) {
    if (pBuffer == nullptr || uCapacity == 0) return -1;
    std::string strText;
    {
        std::lock_guard<std::mutex> guard(m_lockFiles);
        // Taken under the lock, as the worker may be adding a package or clearing the list at the
        // same time.
        strText = TakeFileListText(m_lstFiles, iFormat, uCapacity);
    }
    // One byte is kept for the terminator: a text of 25 characters in a buffer of 10 is cut to 9
    // plus the zero.
    const size_t uCopy = std::min(strText.size(), uCapacity - 1);
    std::memcpy(pBuffer, strText.data(), uCopy);
    pBuffer[uCopy] = '\0';
    return 0;
}

}  // namespace gafren
