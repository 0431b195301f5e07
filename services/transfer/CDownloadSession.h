// One download from a device URL into local files on a worker thread, with
// status and progress for the page: a plain body (split into packages of
// 1 GiB when asked), a chunked body, or a recording by time whose parts
// each go to a file of their own. Held by CDownloadMgr (g_DownloadMgr).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpChunkedDecoder.h"
#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

class CConvertDownload;

enum : uint32_t {
    DOWNLOAD_RECV_BUFFER = 204800,
    DOWNLOAD_CONNECT_TIMEOUT_MS = 10000,
    DOWNLOAD_SEND_TIMEOUT_MS = 15000,
    DOWNLOAD_HEAD_TIMEOUT_MS = 15000,
    DOWNLOAD_HEAD_POLL_MS = 100,
    DOWNLOAD_RECV_POLL_MS = 100,
    DOWNLOAD_CHUNK_RECV_MS = 5000,
    DOWNLOAD_CHUNK_EMPTY_MAX = 8,  // empty receives in a row that end a chunked body
    DOWNLOAD_PATH_MAX = 260,       // characters: a path this long is refused
    DOWNLOAD_PROGRESS_DONE = 100,
    DOWNLOAD_PROGRESS_RUNNING_MAX = 99,
    DOWNLOAD_HTTP_FAILURE_FIRST = 300,
};

enum EDownloadStatus : uint32_t {
    DOWNLOAD_STATUS_OK = 0,      // running or finished well
    DOWNLOAD_STATUS_FAILED = 1,  // failed or stopped
};

// Test hooks: the size of one package and the wait of one chunked receive
// (0 puts the default back).
void SetDownloadPackageSizeForTest(uint64_t uBytes);
void SetDownloadChunkWaitForTest(uint32_t uMs);

class CDownloadSession : public CEngineSession, public std::enable_shared_from_this<CDownloadSession> {
public:
    explicit CDownloadSession(int32_t iIndex);
    ~CDownloadSession() override;

    // Opens the request and the first file and starts the worker. 0, or -1
    // with the last error set (16 request, the device's error, 33 disk
    // space, 40 path too long, 10 file, 7 thread).
    int32_t StartDownload(const char* szUrl, const char* szCredential, const char* szLocalPath, const char* szBody,
                          bool bSplitPackages);
    // A download through the stream converter into a file of the transform
    // type's format (types 0 and 2: StartDownload with packages). 0, or -1
    // with the last error set (as StartDownload, and 3 converter library,
    // 181 media header refused).
    int32_t StartDownloadEx(const char* szUrl, const char* szCredential, const char* szLocalPath, uint32_t uTransType,
                            const char* szBody);
    int32_t StopDownload() { return StopSession(); }

    void WakeForStop() override;
    int32_t StopSession() override;
    bool OnSessionThread() const override;

    // The part files of a download by time (its reader's sink).
    bool OpenPartFile(uint32_t uPart);
    bool WritePart(const uint8_t* pData, uint32_t uLen);

    uint32_t GetStatus() const { return m_uStatus.load(); }
    uint32_t GetProgress() const { return m_uProgress.load(); }
    // The files written so far, in order, as XML or JSON into a buffer of
    // uCapacity bytes; the files handed out leave the list. 0.
    int32_t BuildDownloadFileList(char* pBuffer, size_t uCapacity, int32_t iFormat);

private:
    static uint32_t DownloadThread(void* pArgument);
    // The receive buffer and the worker, once the request and files stand.
    int32_t StartWorker();
    // Free space for the content on the chosen path's volume (33 when not).
    bool HasDiskSpace();
    int32_t OpenRequest(const char* szUrl, const char* szCredential, const char* szBody);
    int32_t RecvHead();
    int32_t GetContentLength();
    int32_t OpenLocalFile(const std::string& strName, bool bDerived);
    bool OpenNextPackage();
    bool WriteCurrent(const void* pData, uint32_t uLen);
    // Received body bytes: to the converter when there is one, else to the file.
    bool StoreData(const void* pData, uint32_t uLen);
    int32_t ReadMediaHeader(uint8_t* pHeader);
    void CloseCurrent();
    void Fail();
    void Complete();
    void Finish();
    void SetProgress(bool bCapRunning);
    bool QuitRequested() const { return m_bQuit.load(); }

    void DoDownload(const uint8_t* pPreload, uint32_t uPreload);
    void DoDownloadByTime();
    void DoDownloadByChunked();

    std::atomic<bool> m_bQuit{false};
    std::atomic<uint32_t> m_uStatus{DOWNLOAD_STATUS_OK};
    std::atomic<uint32_t> m_uProgress{0};
    uint64_t m_iContentLength = 0;
    uint64_t m_iRecvBytes = 0;
    uint64_t m_iFileBytes = 0;  // bytes of the current file
    uint64_t m_uPackageSize = 0;
    MOX_HANDLE m_hFile = MOX_INVALID_FILE;
    gafren::CHttpClient m_client;
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uWorkerTid{0};
    std::vector<uint8_t> m_vecRecv;
    bool m_bSplit = false;
    uint32_t m_uPackageCount = 0;
    uint32_t m_uPackageIndex = 0;
    std::string m_strBase;
    std::string m_strExtension;
    std::string m_strCurrent;
    std::string m_strChosenPath;
    bool m_bByTime = false;
    bool m_bChunked = false;
    bool m_bComplete = false;
    std::mutex m_lockFiles;
    std::deque<std::string> m_lstFiles;     // handed to the page
    std::vector<std::string> m_vecWritten;  // removed again when the download fails
    std::unique_ptr<CConvertDownload> m_pConvert;
    gafren::CHttpChunkedDecoder m_chunked;
    std::string m_strPreload;  // decoded body bytes read behind a converted stream's media header
    bool m_bChunkedEnded = false;
};

}  // namespace gafren
