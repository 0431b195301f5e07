// A picture batch: the JPEG pictures of a folder (or one picture) sent to a
// device over one long POST, each as a 288-byte head and its bytes, each
// answered by a response head on the same connection. One worker does all
// the connection's I/O; the page reads counters, pauses and resumes between
// pictures and hears of each outcome through the upload callback. A session
// of CUpLoadFilesMgr1, beside the configuration import.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/device/ResponseStatus.h"
#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    PICTURE_HEAD_SIZE = 288,
    PICTURE_NAME_FIELD = 256,  // the name, NUL-padded: at most 255 bytes
    PICTURE_PIECE_SIZE = 204800,
    PICTURE_DEFAULT_MAX_SIZE = 1048576,
    PICTURE_FOLDER_MAX = 255,
    PICTURE_CONNECT_TIMEOUT_MS = 10000,
    PICTURE_REQUEST_SEND_MS = 15000,
    PICTURE_EARLY_ANSWER_MS = 1000,
    PICTURE_SEND_WAIT_MS = 30000,  // one head or piece, whole
    PICTURE_ANSWER_WAIT_MS = 30000,
    PICTURE_HEAD_POLL_MS = 100,
    PICTURE_REFUSAL_PAUSE_MS = 200,
    PICTURE_ANSWER_TEXT_MAX = 102399,
};

// How an entry of the list ended, in the page's report (errCode).
enum EPictureErrCode : int32_t {
    PICTURE_ERR_DEVICE = 0,  // the device refused it
    PICTURE_ERR_SEND_BYTES = 5,
    PICTURE_ERR_NO_ANSWER = 8,
    PICTURE_ERR_FILE = 9,
};

// The detail of a PICTURE_ERR_FILE report (serverErrorCode).
enum EPictureFileError : int32_t {
    PICTURE_FILE_EMPTY = 1,
    PICTURE_FILE_TOO_BIG = 3,
    PICTURE_FILE_OPEN = 5,
    PICTURE_FILE_HEAD_SEND = 14,
    PICTURE_FILE_NOT_JPEG = 15,
    PICTURE_FILE_COPY_OPEN = 16,
};

enum : uint32_t {
    LOCAL_FILE_SIZE_UNKNOWN = 0xFFFFFFFF,  // cannot be read, or does not fit the head's 32 bits
};

// The Content-Length of a response head, as GetContentLength found it.
enum EContentLength {
    CONTENT_LENGTH_ABSENT,
    CONTENT_LENGTH_VALID,
    CONTENT_LENGTH_INVALID,  // not a length, or two that differ
};

// The head sent before each picture, field by field; Encode lays it out in
// its 288 bytes, little-endian whatever the host.
struct PicUploadHead {
    PicUploadHead(uint32_t uTotal, uint32_t uIndex, uint32_t uLength, uint32_t uOption1 = 0, uint32_t uOption2 = 0);

    // The name without its folder, in UTF-8; false (and the name left
    // empty) when it does not fit with its terminating NUL or holds a NUL.
    bool SetPicName(const std::string& strNameUtf8);
    void Encode(uint8_t (&aHead)[PICTURE_HEAD_SIZE]) const;

    char magic[4];
    uint32_t nTotalPicCount;
    uint32_t nCurrentPicIndex;
    uint32_t nPicLength;
    uint32_t nOption1;
    uint32_t nOption2;
    uint32_t nReserved = 0;
    char arrPicName[PICTURE_NAME_FIELD] = {};
    char magicEnd[4];
};

// The names of a folder's entries that contain "jpg", "JPG", "jpeg" or
// "JPEG", in name order; empty for a missing folder.
std::vector<std::string> ListPictureFiles(const std::string& strFolder);
// True when the path names a directory that can be listed.
bool IsDirectoryExist(const char* szPath);
// The size of a local file (opened, its status read, closed), or
// LOCAL_FILE_SIZE_UNKNOWN.
uint32_t GetLocalFileSize(const char* szPath);
// The Content-Length of the response head the connection read last.
EContentLength GetContentLength(CHttpClient& client, uint64_t* pLength);

// Test hook: the whole-buffer send wait and the answer wait of every batch
// (0 puts the default back).
void SetPictureBatchWaitsForTest(uint32_t uSendMs, uint32_t uAnswerMs);

class CPictureBatchUpload : public CEngineSession, public std::enable_shared_from_this<CPictureBatchUpload> {
public:
    explicit CPictureBatchUpload(int32_t iIndex);
    ~CPictureBatchUpload() override;

    // 0, or -1 (an empty list stores nothing; 5, 40 for the folder; the
    // connection's errors; the device's error of an early refusal; 7).
    int32_t StartUploadFiles(const char* szUrl, const char* szCredential, const char* szFolder);
    int32_t StartUploadFilesEx(const char* szUrl, const char* szCredential, const char* szFolder,
                               uint32_t uMaxPictureSize);
    int32_t StartUploadFilesByOption(const char* szUrl, const char* szCredential, const char* szPath, uint32_t uOption1,
                                     uint32_t uOption2);
    int32_t StopUploadFiles() { return StopSession(); }

    // GF_SetUploadState: 0 holds the worker before its next picture, 1 lets
    // it go on; neither waits.
    void SetUploadState(int32_t iState);
    void GetProgress(uint32_t* pSuccess, uint32_t* pFailure, uint32_t* pTotal, uint32_t* pState) const;
    // The counters and the batch state, read without a lock from any thread.
    uint32_t GetTotalCount() const { return m_uTotal.load(); }
    uint32_t GetSuccessCount() const { return m_uSuccess.load(); }
    uint32_t GetFailureCount() const { return m_uFailure.load(); }
    int32_t GetErrorCode() const { return m_iErrorCode.load(); }
    // The worker's view of its connection, for the worker's thread only:
    // the HTTP status of the last final answer (0 on a new connection), and
    // the device's ResponseStatus fields kept from answer to answer.
    int32_t GetHttpStatus() const { return m_iLastStatus; }
    int32_t GetResponseStatusCode() const { return m_status.m_iStatusCode; }
    int32_t GetResponseSubStatusCode() const { return m_status.m_iSubStatusCode; }
    void ResetResponseStatusCode() { m_status.m_iStatusCode = 0; }
    // True while the worker waits at the pause.
    bool WaitingAtPause() const { return m_bAtPause.load(); }
    const std::string& SuccessFolder() const { return m_strSuccessFolder; }

    void WakeForStop() override;
    int32_t StopSession() override;
    bool OnSessionThread() const override;

private:
    enum EPictureNext { PICTURE_NEXT, PICTURE_END };

    int32_t SetFolderAndList(const char* szFolder);
    int32_t StartUploadFilesExImpl(const char* szUrl, const char* szCredential, const char* szFolder);
    int32_t StartBatch(const char* szUrl, const char* szCredential, bool bKeepUrl);
    int32_t OpenHttpConnection(const char* szUrl, const char* szCredential);
    int32_t GetHttpStateCode(uint32_t uTimeoutMs);
    bool ReadAnswerBody(bool bRefusal, std::string* pText);
    void CloseConnection();
    static uint32_t UpLoadFilesThread(void* pArgument);
    void DoUpload();
    EPictureNext UploadOne(uint32_t uIndex);
    EPictureNext SendPicture(uint32_t uIndex, MOX_HANDLE hPicture, uint64_t uSize, const std::string& strCopy,
                             const std::string& strPath);
    bool WaitWhilePaused();
    bool WaitStop(uint32_t uMs);
    void CountFailure(const std::string& strPath, int32_t iErrCode, int32_t iServerErrorCode, const char* szEnglish,
                      const char* szChinese);
    void SendErrorInfo(const std::string& strPath, int32_t iErrCode, int32_t iServerErrorCode, const char* szDesc);
    void SendErrorInfoEx(const char* szDesc);
    void SendProgress();
    void Notify(std::string strXml);
    std::string CountersXml() const;

    std::vector<std::string> m_vecNames;
    std::string m_strFolder;
    std::string m_strSuccessFolder;
    gafren::CHttpClient m_client;
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uWorkerTid{0};
    std::atomic<uint32_t> m_uTotal{0};
    std::atomic<uint32_t> m_uSuccess{0};
    std::atomic<uint32_t> m_uFailure{0};
    std::atomic<int32_t> m_iErrorCode{1};
    int32_t m_iLastHeadWait = 0;
    int32_t m_iLastStatus = 0;
    bool m_bReopen = false;  // the stream is out of step: a new connection before the next picture
    uint32_t m_uOption1 = 0;
    uint32_t m_uOption2 = 0;
    uint32_t m_uMaxPictureSize = PICTURE_DEFAULT_MAX_SIZE;
    int32_t m_iAnswerMode = 0;  // 1: the answer's body comes with its head
    bool m_bKeepsUrl = false;
    std::string m_strUrl;
    std::string m_strCredential;
    ResponseStatus m_status;  // the device's fields, kept from answer to answer
    std::string m_strAnswer;  // the body of the latest refusal
    std::vector<uint8_t> m_vecPiece;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bAtPause{false};
    bool m_bPaused = false;
    mutable std::mutex m_lock;  // the pause and the stop wait
    std::condition_variable m_cv;
};

}  // namespace gafren
