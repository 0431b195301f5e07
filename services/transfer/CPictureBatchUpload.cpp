/*
 * Sends the JPEG files of a folder, or one file, to a device over one long POST: a fixed binary
 * head, then the picture's bytes, then an answer, again and again. The start calls list the names,
 * connect and prepare a dated success folder; a worker then takes the pictures in order, reports
 * failures and progress as XML, and keeps a copy of accepted ones. Because the pictures share a
 * stream, whatever leaves it out of step sets m_bReopen, and the next picture waits for a new
 * connection. Pause and stop reach the worker through m_lock and m_cv, and a stop also shuts the
 * connection.
 */
#include "services/transfer/CPictureBatchUpload.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/device/DeviceStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/CPageText.h"
#include "core/state/DebugLog.h"
#include "core/state/Language.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "core/util/CodePage.h"
#include "core/xml/XMLNode.h"
#include "gafren.h"
#include "services/transfer/CUpLoadFiles.h"
#include "services/transfer/UploadSend.h"

namespace gafren {

namespace {

// Byte offsets in the head before each picture. The start mark is followed by six 32-bit numbers
// at 4 to 24, the name has the 256 bytes from 28 to 283, and the end mark at 284 closes the head
// at 288.
enum : uint32_t {
    PIC_OFF_TOTAL = 4,
    PIC_OFF_INDEX = 8,
    PIC_OFF_LENGTH = 12,
    PIC_OFF_OPTION1 = 16,
    PIC_OFF_OPTION2 = 20,
    PIC_OFF_RESERVED = 24,
    PIC_OFF_NAME = 28,
    PIC_OFF_MAGIC_END = 284,
    PIC_MAGIC_SIZE = 4,
    JPEG_MARK_SIZE = 2,
    JPEG_MARK_FIRST = 0xFF,
    JPEG_MARK_SECOND = 0xD8,
    SUCCESS_FOLDER_NAME_SIZE = 32,
};

// The answer mode tells who reads the body: in the first, ReadAnswerBody takes it from the
// connection after the head; in the second, it arrived together with the head.
enum : int32_t {
    HTTP_STATUS_OK = 200,
    HTTP_STATUS_FAILURE_FIRST = 300,
    HTTP_STATUS_SERVER_ERROR_FIRST = 500,
    ANSWER_MODE_HEAD = 0,
    ANSWER_MODE_HEAD_AND_BODY = 1,
};

const char kMagic[] = "TQUZ";
const char kMagicEnd[] = "ZUQT";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const char kCopySuffix[] = ".part";  // the success copy until the device accepted the picture
const char kRefusalDesc[] = "UnKnow";

// The report texts: English, and Chinese in UTF-8 as the report carries it.
struct ReportText {
    const char* szEnglish;
    const char* szChinese;
};
const ReportText kEmpty = {"Pic File is Null",
                           "\xE5\x9B\xBE\xE7\x89\x87\xE6\x95\xB0\xE6\x8D\xAE\xE4\xB8\xBA\xE7\xA9\xBA"};
const ReportText kTooBig = {"Pic File len more than 1M",
                            "\xE5\x9B\xBE\xE7\x89\x87\xE5\xA4\xA7\xE5\xB0\x8F\xE8\xB6\x85\xE8\xBF\x87"
                            "1M"};
const ReportText kOpen = {"Pic File open fail",
                          "\xE6\x89\x93\xE5\xBC\x80\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB1\xE8\xB4\xA5"};
const ReportText kNotJpeg = {"Pic File read 2 bytes are wrong",
                             "\xE6\x96\x87\xE4\xBB\xB6\xE6\xA0\xBC\xE5\xBC\x8F\xE9\x94\x99\xE8\xAF\xAF"};
const ReportText kCopyOpen = {"destination file open fail",
                              "\xE6\x96\x87\xE4\xBB\xB6\xE8\xB7\xAF\xE5\xBE\x84\xE6\x89\x93\xE4\xB8\x8D\xE5\xBC\x80"};
const ReportText kHeadSend = {"Send Server Head Fail",
                              "\xE5\x8F\x91\xE9\x80\x81\xE6\x9C\x8D\xE5\x8A\xA1\xE5\xA4\xB4\xE5\xA4\xB1\xE8\xB4\xA5"};
const ReportText kSendBytes = {"Send Pic Byte Error", "Send Pic Byte Error"};
const ReportText kNoAnswer = {"Net Error", "Net Error"};

// Zero means that the built-in wait applies. They are atomic because a worker may read them while
// another thread sets them.
std::atomic<uint32_t> g_uSendWaitForTest{0};
std::atomic<uint32_t> g_uAnswerWaitForTest{0};

uint32_t SendWaitMs() {
    const uint32_t uHook = g_uSendWaitForTest.load();
    return uHook != 0 ? uHook : PICTURE_SEND_WAIT_MS;
}
uint32_t AnswerWaitMs() {
    const uint32_t uHook = g_uAnswerWaitForTest.load();
    return uHook != 0 ? uHook : PICTURE_ANSWER_WAIT_MS;
}

// Lowest byte first, whatever the host's byte order: 102400, which is 0x00019000, is stored as 00
// 90 01 00.
void PutLe32(uint8_t* p, uint32_t uValue) {
    p[0] = static_cast<uint8_t>(uValue);
    p[1] = static_cast<uint8_t>(uValue >> 8);
    p[2] = static_cast<uint8_t>(uValue >> 16);
    p[3] = static_cast<uint8_t>(uValue >> 24);
}

// The mark may stand anywhere in the name and its case must match one of the four: jpg_list.txt is
// taken and a.Jpg is not. UploadOne looks at the first bytes later.
bool IsPictureName(const char* szName) {
    for (const char* szMark : {"jpg", "JPG", "jpeg", "JPEG"}) {
        if (std::strstr(szName, szMark) != nullptr) return true;
    }
    return false;
}

bool EndsWithSeparator(const std::string& strPath) {
    return !strPath.empty() && (strPath.back() == '/' || strPath.back() == '\\');
}

// An empty folder still gets the slash, so a picture directly under the root, split into an empty
// folder and a.jpg, becomes /a.jpg again.
std::string JoinPath(const std::string& strFolder, const std::string& strName) {
    return EndsWithSeparator(strFolder) ? strFolder + strName : strFolder + "/" + strName;
}

// Only the text is escaped, which keeps the report well formed when a file name holds a character
// such as &. The element name must already be valid XML.
std::string Element(const char* szName, const std::string& strText) {
    return std::string("<") + szName + ">" + XMLNode::escapeText(strText.c_str()) + "</" + szName + ">";
}

// Resets the caller's handle, so a second call on the same variable does nothing and the error
// paths need not track what is open.
void CloseFile(MOX_HANDLE& hFile) {
    if (hFile != MOX_INVALID_FILE) {
        MOX_CloseFile(hFile);
        hFile = MOX_INVALID_FILE;
    }
}

// Writes through a volatile pointer, since plain writes to a string that is cleared right after
// could be left out. The zeros must come before clear(), which sets the size to 0.
void Wipe(std::string& strSecret) {
    volatile char* p = &strSecret[0];
    for (size_t i = 0; i < strSecret.size(); ++i)
        p[i] = 0;
    strSecret.clear();
}

}  // namespace

// The marks are copied as four bytes without their terminator, because the next field begins right
// behind them.
PicUploadHead::PicUploadHead(uint32_t uTotal, uint32_t uIndex, uint32_t uLength, uint32_t uOption1, uint32_t uOption2)
    : nTotalPicCount(uTotal), nCurrentPicIndex(uIndex), nPicLength(uLength), nOption1(uOption1), nOption2(uOption2) {
    std::memcpy(magic, kMagic, PIC_MAGIC_SIZE);
    std::memcpy(magicEnd, kMagicEnd, PIC_MAGIC_SIZE);
}

// A name must be shorter than the field so that a zero byte ends it, and a zero inside would cut
// it short for the reader. The field is cleared first: the tail is zeros, and a refused name
// leaves it blank.
bool PicUploadHead::SetPicName(const std::string& strNameUtf8) {
    std::memset(arrPicName, 0, sizeof(arrPicName));
    if (strNameUtf8.size() >= PICTURE_NAME_FIELD || strNameUtf8.find('\0') != std::string::npos) return false;
    std::memcpy(arrPicName, strNameUtf8.data(), strNameUtf8.size());
    return true;
}

// Each field is written at its own offset instead of copying the object, so neither padding nor
// the host's byte order can change what the device receives.
void PicUploadHead::Encode(uint8_t (&aHead)[PICTURE_HEAD_SIZE]) const {
    std::memcpy(aHead, magic, PIC_MAGIC_SIZE);
    PutLe32(aHead + PIC_OFF_TOTAL, nTotalPicCount);
    PutLe32(aHead + PIC_OFF_INDEX, nCurrentPicIndex);
    PutLe32(aHead + PIC_OFF_LENGTH, nPicLength);
    PutLe32(aHead + PIC_OFF_OPTION1, nOption1);
    PutLe32(aHead + PIC_OFF_OPTION2, nOption2);
    PutLe32(aHead + PIC_OFF_RESERVED, nReserved);
    std::memcpy(aHead + PIC_OFF_NAME, arrPicName, PICTURE_NAME_FIELD);
    std::memcpy(aHead + PIC_OFF_MAGIC_END, magicEnd, PIC_MAGIC_SIZE);
}

// Opening is the test: a plain file, a missing path and a directory that cannot be opened all give
// false.
bool IsDirectoryExist(const char* szPath) {
    if (szPath == nullptr || szPath[0] == '\0') return false;
    MOX_DIR_T* pDir = MOX_OpenDir(szPath);
    if (pDir == nullptr) return false;
    MOX_CloseDir(pDir);
    return true;
}

// One value is reserved for failure, so a file whose size reaches it is reported as unknown too
// instead of being cut down to 32 bits.
uint32_t GetLocalFileSize(const char* szPath) {
    MOX_HANDLE hFile = MOX_OpenFile(szPath, MOX_FILE_READ, 0);
    if (hFile == MOX_INVALID_FILE) return LOCAL_FILE_SIZE_UNKNOWN;
    MOX_FILESTAT_T st{};
    const bool bStat = MOX_FileStat(hFile, &st) == MOX_OK;
    MOX_CloseFile(hFile);
    return bStat && st.size < LOCAL_FILE_SIZE_UNKNOWN ? static_cast<uint32_t>(st.size) : LOCAL_FILE_SIZE_UNKNOWN;
}

// Looks at all the fields, since the header may be repeated: 10 and 10 give a valid 10, 10 and 12
// are invalid. *pLength means something only when the result is CONTENT_LENGTH_VALID.
EContentLength GetContentLength(CHttpClient& client, uint64_t* pLength) {
    EContentLength eFound = CONTENT_LENGTH_ABSENT;
    for (const HttpHeaderField& field : client.Message().m_lstResponseHeaders) {
        if (MOX_Strcasecmp(field.strName.c_str(), "Content-Length") != 0) continue;
        uint64_t uLength = 0;
        // Two lengths that differ leave no way to tell where the body ends.
        if (!ParseHttpContentLength(field.strValue.c_str(), &uLength) ||
            (eFound == CONTENT_LENGTH_VALID && uLength != *pLength))
            return CONTENT_LENGTH_INVALID;
        *pLength = uLength;
        eFound = CONTENT_LENGTH_VALID;
    }
    return eFound;
}

// A folder that cannot be opened gives the same empty list as one without pictures. Subfolders
// with a matching name are listed as well and fail later in UploadOne.
std::vector<std::string> ListPictureFiles(const std::string& strFolder) {
    std::vector<std::string> names;
    MOX_DIR_T* pDir = MOX_OpenDir(strFolder.c_str());
    if (pDir == nullptr) return names;
    MOX_DIRENT_T entry;
    while (MOX_ReadDir(pDir, &entry) == MOX_OK) {
        if (IsPictureName(entry.name)) names.emplace_back(entry.name);
    }
    MOX_CloseDir(pDir);
    // The same order on every file system.
    std::sort(names.begin(), names.end());
    return names;
}

void SetPictureBatchWaitsForTest(uint32_t uSendMs, uint32_t uAnswerMs) {
    g_uSendWaitForTest.store(uSendMs);
    g_uAnswerWaitForTest.store(uAnswerMs);
}

CPictureBatchUpload::CPictureBatchUpload(int32_t iIndex) : CEngineSession(iIndex) {}

// The worker uses the connection and the credential, so both stay untouched until it has been
// joined or handed to the reaper.
CPictureBatchUpload::~CPictureBatchUpload() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    m_client.Close();
    Wipe(m_strCredential);
}

// Success guarantees at least one name, which OpenHttpConnection needs because it takes the
// content type from the first. szFolder must not be null.
int32_t CPictureBatchUpload::SetFolderAndList(const char* szFolder) {
    if (std::strlen(szFolder) > PICTURE_FOLDER_MAX) {
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        return -1;
    }
    m_strFolder = szFolder;
    m_vecNames = ListPictureFiles(m_strFolder);
    return m_vecNames.empty() ? -1 : 0;
}

// The address is not kept, so this batch cannot connect again: it ends at the first picture that
// would need a new connection.
int32_t CPictureBatchUpload::StartUploadFiles(const char* szUrl, const char* szCredential, const char* szFolder) {
    if (szUrl == nullptr || szFolder == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (SetFolderAndList(szFolder) != 0) return -1;
    return StartBatch(szUrl, szCredential, false);
}

int32_t CPictureBatchUpload::StartUploadFilesEx(const char* szUrl, const char* szCredential, const char* szFolder,
                                                uint32_t uMaxPictureSize) {
    m_uMaxPictureSize = uMaxPictureSize;
    return StartUploadFilesExImpl(szUrl, szCredential, szFolder);
}

int32_t CPictureBatchUpload::StartUploadFilesExImpl(const char* szUrl, const char* szCredential, const char* szFolder) {
    if (szUrl == nullptr || szFolder == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (SetFolderAndList(szFolder) != 0) return -1;
    return StartBatch(szUrl, szCredential, true);
}

// A path that opens as a directory is sent whole; otherwise it is taken as one picture. Both
// options travel in each picture's head, and a nonzero uOption1 also has the local file deleted
// once the device answers 200.
int32_t CPictureBatchUpload::StartUploadFilesByOption(const char* szUrl, const char* szCredential, const char* szPath,
                                                      uint32_t uOption1, uint32_t uOption2) {
    if (szUrl == nullptr || szPath == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Must be set before StartBatch, whose first look for an answer already depends on the mode.
    m_iAnswerMode = ANSWER_MODE_HEAD_AND_BODY;
    m_uOption1 = uOption1;
    m_uOption2 = uOption2;
    if (IsDirectoryExist(szPath)) {
        if (SetFolderAndList(szPath) != 0) return -1;
    } else {
        // One picture: the folder before the last separator, the name after it.
        const std::string strPath = szPath;
        // /data/a.jpg splits into /data and a.jpg. A path without a separator, or one that ends in
        // it, names no picture here and is refused.
        const size_t uSep = strPath.find_last_of("/\\");
        if (uSep == std::string::npos || uSep + 1 == strPath.size()) return -1;
        if (uSep > PICTURE_FOLDER_MAX) {
            SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
            return -1;
        }
        m_strFolder = strPath.substr(0, uSep);
        m_vecNames.assign(1, strPath.substr(uSep + 1));
    }
    return StartBatch(szUrl, szCredential, true);
}

// Connects and checks for a refusal on the caller's thread, so a wrong address or credential shows
// in the return value. m_vecNames must already be filled.
int32_t CPictureBatchUpload::StartBatch(const char* szUrl, const char* szCredential, bool bKeepUrl) {
    m_uTotal.store(static_cast<uint32_t>(m_vecNames.size()));
    m_bKeepsUrl = bKeepUrl;
    if (bKeepUrl) {
        m_strUrl = szUrl;
        m_strCredential = szCredential == nullptr ? "" : szCredential;
    }
    if (OpenHttpConnection(szUrl, szCredential) != 0) return -1;
    // Silence within this wait also counts as leave to go on; only a refusal gives a nonzero
    // result.
    if (GetHttpStateCode(PICTURE_EARLY_ANSWER_MS) != 0) {
        CloseConnection();
        return -1;
    }
    // The success folder stands before the worker needs it for its first copy.
    MOX_TIME_T now{};
    // The broken-down time counts years from 1900 and months from 0, so month 0 is written as 01.
    // The name is fixed here: a batch that runs past midnight keeps using the folder of the day it
    // began.
    MOX_TimeToBrokenLocal(MOX_GetTimeUs(), &now);
    char szDay[SUCCESS_FOLDER_NAME_SIZE];
    std::snprintf(szDay, sizeof(szDay), "%04d-%02d-%02d_Succ", now.year + 1900, now.mon + 1, now.mday);
    m_strSuccessFolder = JoinPath(m_strFolder, szDay);
    MOX_MakeDir(m_strSuccessFolder.c_str());  // an existing one is used as it is
    try {
        m_vecPiece.resize(PICTURE_PIECE_SIZE);
    } catch (const std::bad_alloc&) {
        CloseConnection();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // Stored before the thread exists, so it cannot overwrite the end state of a worker that
    // finishes at once.
    m_iErrorCode.store(GF_UPLOAD_FILES_RUNNING);
    // This reference keeps the session alive for the worker, which deletes it on return; if no
    // thread is made, it is deleted below.
    auto* pSelf = new (std::nothrow) std::shared_ptr<CPictureBatchUpload>(shared_from_this());
    if (pSelf == nullptr || MOX_Thread_CreateRef(m_hThread, UpLoadFilesThread, pSelf, MOX_STACK_WORKER, 1) != MOX_OK) {
        delete pSelf;
        m_hThread = nullptr;
        CloseConnection();
        WriteDebugLog("Create UpLoadFiles thread failed!\n");
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    MOX_Thread_ResumeRef(m_hThread);
    return 0;
}

// Clears the status and wait of the previous connection first. Otherwise DoUpload would still see
// the old refusal and connect again before each picture.
int32_t CPictureBatchUpload::OpenHttpConnection(const char* szUrl, const char* szCredential) {
    m_iLastStatus = 0;
    m_iLastHeadWait = 0;
    ResetResponseStatusCode();
    const char* szCred = szCredential != nullptr && szCredential[0] != '\0' ? szCredential : nullptr;
    if (m_client.Open(gafren::HTTP_METHOD_POST, szUrl, szCred, PICTURE_CONNECT_TIMEOUT_MS) != 0) {
        CloseConnection();
        return -1;
    }
    // The body has no length: it runs picture after picture until the close.
    if (m_client.AddHeader("Connection", "keep-alive") != 0 ||
        m_client.AddHeader("Content-Type", GetUploadFilesContentType(m_vecNames[0].c_str())) != 0 ||
        m_client.SendStreamHead(PICTURE_REQUEST_SEND_MS) != 0) {
        CloseConnection();
        return -1;
    }
    return 0;
}

// Returns false when the body could not be read to its end, which on a connection that goes on
// means the next answer cannot be found. An accepted answer without a length counts as having no
// body and gives true.
bool CPictureBatchUpload::ReadAnswerBody(bool bRefusal, std::string* pText) {
    pText->clear();
    if (m_iAnswerMode == ANSWER_MODE_HEAD_AND_BODY) {
        // Read with the head, already decoded.
        const uint32_t uHead = m_client.GetHeadLen();
        const uint32_t uAll = m_client.GetMsgLen();
        if (uAll > uHead) pText->assign(m_client.GetHeadBuffer() + uHead, uAll - uHead);
        return true;
    }
    // On a connection that goes on, only a framed body can be read; an
    // unframed one would be read up to the next answer, and one longer than
    // the text leaves its rest in the stream. A refusal's is read to the
    // close: the connection is made again after it.
    if (!bRefusal && !m_client.Message().IsChunkedResponse()) {
        uint64_t uLength = 0;
        switch (GetContentLength(m_client, &uLength)) {
        case CONTENT_LENGTH_ABSENT: return true;
        case CONTENT_LENGTH_INVALID: return false;
        case CONTENT_LENGTH_VALID:
            if (uLength > PICTURE_ANSWER_TEXT_MAX) return false;
            break;
        }
    }
    if (!m_client.ReadBodyText(PICTURE_ANSWER_TEXT_MAX, pText)) return false;
    // Kept for SendErrorInfoEx, which falls back on these fields when the answer holds no XML.
    ReadResponseStatus(pText->c_str(), &m_status);
    return true;
}

// Three outcomes share two return values: -1 is a refusal, 0 with m_iLastHeadWait at 0 is an
// acceptance, and 0 with it nonzero means no final answer came. Callers that must tell the last
// two apart have to check that field.
int32_t CPictureBatchUpload::GetHttpStateCode(uint32_t uTimeoutMs) {
    const uint64_t uEnd = MOX_GetTickMs() + uTimeoutMs;
    while (true) {
        const uint64_t uNow = MOX_GetTickMs();
        // A deadline that has passed gives 0 instead of wrapping, so one more try without waiting
        // is still made.
        const uint32_t uLeft = uEnd > uNow ? static_cast<uint32_t>(uEnd - uNow) : 0;
        const int32_t iWait = m_iAnswerMode == ANSWER_MODE_HEAD_AND_BODY
                                  ? RecvHeadBodyStatus(m_client, uLeft, &m_status)
                                  : m_client.RecvHead_Ex(uLeft, &m_bStop, PICTURE_HEAD_POLL_MS);
        if (iWait != 0) {
            m_iLastHeadWait = iWait;
            return 0;
        }
        const int32_t iStatus = m_client.GetResponse().iStatusCode;
        if (iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST)
            continue;  // an interim answer: the final one follows
        m_iLastStatus = iStatus;
        m_iLastHeadWait = 0;
        if (iStatus >= HTTP_STATUS_FAILURE_FIRST) {
            // This connection's own text, for the report; the page's HTTP
            // error text and the device's number as every refusal gives them.
            if (ReadAnswerBody(true, &m_strAnswer)) {
                SetHTTPLastError(m_strAnswer.c_str());
                const int32_t iCode = ParseDeviceStatusCode(m_strAnswer.data(), m_strAnswer.size());
                // The device's own number is preferred; with none in the text, a refusal with
                // status 403 stores 403.
                SetSDKLastError(static_cast<uint32_t>(iCode != 0 ? iCode : iStatus));
            } else {
                m_strAnswer.clear();
                g_HTTPLastError.Clear();
                SetSDKLastError(static_cast<uint32_t>(iStatus));
            }
            return -1;
        }
        std::string strBody;
        // The picture still counts as accepted; only the connection is given up, because unread
        // bytes would be taken for the next answer.
        if (!ReadAnswerBody(false, &strBody)) m_bReopen = true;
        return 0;
    }
}

void CPictureBatchUpload::CloseConnection() { m_client.Close(); }

// Takes over the heap reference for the length of the run; dropping it on return may destroy the
// session on this very thread.
uint32_t CPictureBatchUpload::UpLoadFilesThread(void* pArgument) {
    std::unique_ptr<std::shared_ptr<CPictureBatchUpload>> pSelf(
        static_cast<std::shared_ptr<CPictureBatchUpload>*>(pArgument));
    (*pSelf)->m_uWorkerTid.store(MOX_Thread_GetSelfId());
    (*pSelf)->DoUpload();
    return 0;
}

// A stop, or an end asked for by UploadOne, gives ENDED. A reconnect that fails without a stop
// ends the loop with DONE, so success and failure may then add up to less than the total.
void CPictureBatchUpload::DoUpload() {
    int32_t iEnd = GF_UPLOAD_FILES_DONE;
    for (uint32_t i = 0; i < m_vecNames.size(); ++i) {
        if (!WaitWhilePaused()) {
            iEnd = GF_UPLOAD_FILES_ENDED;
            break;
        }
        // Two things call for a new connection: a stream out of step, and a refusal, whose body
        // was read up to the close.
        if (m_bReopen || GetHttpStatus() >= HTTP_STATUS_FAILURE_FIRST) {
            CloseConnection();
            WriteDebugLog("ReOpenHttpConnection\n");
            const char* szCred = m_strCredential.empty() ? nullptr : m_strCredential.c_str();
            // The stop flag is tested before connecting so that a stopped batch does not open a
            // connection it would drop at once.
            if (!m_bKeepsUrl || m_bStop.load() || OpenHttpConnection(m_strUrl.c_str(), szCred) != 0 ||
                GetHttpStateCode(PICTURE_EARLY_ANSWER_MS) != 0) {
                iEnd = m_bStop.load() ? GF_UPLOAD_FILES_ENDED : GF_UPLOAD_FILES_DONE;
                break;
            }
            m_bReopen = false;
        }
        // Looked at again because a stop may have come while the connection was being made.
        if (m_bStop.load()) {
            iEnd = GF_UPLOAD_FILES_ENDED;
            break;
        }
        if (UploadOne(i) == PICTURE_END) {
            iEnd = GF_UPLOAD_FILES_ENDED;
            break;
        }
    }
    // The end state is stored before the last report, so that report already carries it as
    // CurrentState.
    CloseConnection();
    m_iErrorCode.store(iEnd);
    SendProgress();
}

// Handles one picture from the local checks to the device's answer. PICTURE_NEXT lets the batch go
// on, if need be over a new connection; PICTURE_END finishes it. A path that leaves early after
// the copy was created deletes the temporary file first.
CPictureBatchUpload::EPictureNext CPictureBatchUpload::UploadOne(uint32_t uIndex) {
    const std::string& strName = m_vecNames[uIndex];
    const std::string strPath = JoinPath(m_strFolder, strName);
    // A size that cannot be read counts as too large.
    const uint32_t uSize = GetLocalFileSize(strPath.c_str());
    MOX_HANDLE hPicture = MOX_INVALID_FILE;
    const ReportText* pFailure = nullptr;
    int32_t iServerCode = 0;
    uint8_t aMark[JPEG_MARK_SIZE] = {};
    uint32_t uMarkRead = 0;
    PicUploadHead head(GetTotalCount(), uIndex, uSize, m_uOption1, m_uOption2);
    // The order matters: size first, then name, open and the first two bytes, each relying on the
    // step before. The last test moves back to the start, as the picture would otherwise go out
    // without the two bytes just read.
    if (uSize == 0) {
        pFailure = &kEmpty;
        iServerCode = PICTURE_FILE_EMPTY;
    } else if (uSize == LOCAL_FILE_SIZE_UNKNOWN || uSize > m_uMaxPictureSize) {
        pFailure = &kTooBig;
        iServerCode = PICTURE_FILE_TOO_BIG;
    } else if (!head.SetPicName(AnsiToUtf8String(strName.c_str())) ||
               (hPicture = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0)) == MOX_INVALID_FILE ||
               MOX_ReadFile(hPicture, aMark, JPEG_MARK_SIZE, &uMarkRead) != MOX_OK) {
        // Not a file that can be read (a folder, a name too long for the head).
        pFailure = &kOpen;
        iServerCode = PICTURE_FILE_OPEN;
    } else if (uMarkRead >= JPEG_MARK_SIZE && (aMark[0] != JPEG_MARK_FIRST || aMark[1] != JPEG_MARK_SECOND)) {
        pFailure = &kNotJpeg;
        iServerCode = PICTURE_FILE_NOT_JPEG;
    } else if (MOX_FileSeek(hPicture, 0, MOX_SEEK_SET, nullptr) != MOX_OK) {
        pFailure = &kOpen;
        iServerCode = PICTURE_FILE_OPEN;
    }
    // Nothing of this picture has been sent yet, so the stream is still in step and the next one
    // can use the same connection.
    if (pFailure != nullptr) {
        CloseFile(hPicture);
        CountFailure(strPath, PICTURE_ERR_FILE, iServerCode, pFailure->szEnglish, pFailure->szChinese);
        return PICTURE_NEXT;
    }

    // The copy takes a name of its own until the device accepted the
    // picture, so a failure never touches an earlier copy.
    const std::string strCopy = JoinPath(m_strSuccessFolder, strName);
    const std::string strTemp = strCopy + kCopySuffix;
    MOX_HANDLE hCopy = MOX_OpenFile(strTemp.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    if (hCopy == MOX_INVALID_FILE) {
        CloseFile(hPicture);
        CountFailure(strPath, PICTURE_ERR_FILE, PICTURE_FILE_COPY_OPEN, kCopyOpen.szEnglish, kCopyOpen.szChinese);
        return PICTURE_NEXT;
    }
    // Closes before deleting, since some platforms refuse to delete a file that is open.
    auto discard = [&] {
        CloseFile(hPicture);
        CloseFile(hCopy);
        MOX_DeleteFile(strTemp.c_str());
    };

    uint8_t aHead[PICTURE_HEAD_SIZE];
    head.Encode(aHead);
    const UploadSendRule rule{SendWaitMs(), UPLOAD_BOUND_WHOLE, &m_bStop};
    int32_t iSend = SendWhole(m_client, aHead, PICTURE_HEAD_SIZE, rule);
    // A stop ends the batch without counting a failure. A failed send is counted and ends it too,
    // while any other result, such as a wait that ran out, is counted and leads to a new
    // connection.
    if (iSend != UPLOAD_SEND_OK) {
        discard();
        if (iSend == UPLOAD_SEND_STOPPED) return PICTURE_END;
        CountFailure(strPath, PICTURE_ERR_FILE, PICTURE_FILE_HEAD_SEND, kHeadSend.szEnglish, kHeadSend.szChinese);
        if (iSend == UPLOAD_SEND_FAILED) return PICTURE_END;
        m_bReopen = true;  // part of a head went out: the device's stream is out of step
        return PICTURE_NEXT;
    }

    // Read and sent are counted apart because a piece may be read whole and sent in part; only
    // uSent tells whether the device got what the head announced.
    uint64_t uRead = 0;
    uint64_t uSent = 0;
    bool bCopyWhole = true;
    while (uRead < uSize) {
        // Never asks for more than the announced size, so a file that grew since it was measured
        // does not push extra bytes into the stream.
        const uint32_t uWant = static_cast<uint32_t>(std::min<uint64_t>(PICTURE_PIECE_SIZE, uSize - uRead));
        uint32_t uGot = 0;
        if (MOX_ReadFile(hPicture, m_vecPiece.data(), uWant, &uGot) != MOX_OK || uGot == 0) break;
        uRead += uGot;
        uint32_t uWritten = 0;
        // A copy that cannot be written, as on a full disk, does not hold up the upload. Writing
        // just stops, and the incomplete copy is thrown away at the end.
        if (bCopyWhole && (MOX_WriteFile(hCopy, m_vecPiece.data(), uGot, &uWritten) != MOX_OK || uWritten != uGot))
            bCopyWhole = false;
        uint64_t uOut = 0;
        iSend = SendWhole(m_client, m_vecPiece.data(), uGot, rule, &uOut);
        uSent += uOut;
        if (iSend != UPLOAD_SEND_OK) break;
    }
    CloseFile(hPicture);
    CloseFile(hCopy);
    if (iSend == UPLOAD_SEND_STOPPED) {
        MOX_DeleteFile(strTemp.c_str());
        return PICTURE_END;
    }
    if (uSent != uSize) {
        // The head announced more than went out (a short send, or a file
        // that shrank): the device's stream is out of step.
        MOX_DeleteFile(strTemp.c_str());
        CountFailure(strPath, PICTURE_ERR_SEND_BYTES, 0, kSendBytes.szEnglish, kSendBytes.szChinese);
        if (iSend == UPLOAD_SEND_FAILED) return PICTURE_END;
        m_bReopen = true;
        return PICTURE_NEXT;
    }

    const int32_t iAnswer = GetHttpStateCode(AnswerWaitMs());
    // No answer at all: the picture goes into neither counter and the batch ends. The report is
    // left out after a stop, when the silence is only the result of the shutdown.
    if (iAnswer == 0 && m_iLastHeadWait != 0) {
        MOX_DeleteFile(strTemp.c_str());
        if (!m_bStop.load()) SendErrorInfo(strPath, PICTURE_ERR_NO_ANSWER, 0, kNoAnswer.szEnglish);
        return PICTURE_END;
    }
    if (iAnswer == 0) {
        if (GetHttpStatus() == HTTP_STATUS_OK) {
            m_uSuccess.fetch_add(1);
            if (m_uOption1 != 0) MOX_DeleteFile(strPath.c_str());
        } else {
            m_uFailure.fetch_add(1);
        }
        // The copy replaces one of the same name from earlier today.
        MOX_DeleteFile(strCopy.c_str());
        if (!bCopyWhole || MOX_MoveFile(strTemp.c_str(), strCopy.c_str()) != MOX_OK) {
            // Losing the copy changes neither the counters nor the result; it is only logged.
            WriteDebugLog("UpLoadFiles: success copy of %s not kept\n", strName.c_str());
            MOX_DeleteFile(strTemp.c_str());
        }
        SendProgress();
        return PICTURE_NEXT;
    }
    MOX_DeleteFile(strTemp.c_str());
    // Below 500 the refusal is taken to concern this picture: it is reported, and after a pause
    // the batch goes on over a new connection. From 500 on the batch ends without a refusal
    // report, though DoUpload still sends its final progress.
    m_uFailure.fetch_add(1);
    if (GetHttpStatus() >= HTTP_STATUS_SERVER_ERROR_FIRST) return PICTURE_END;
    SendErrorInfoEx(kRefusalDesc);
    return WaitStop(PICTURE_REFUSAL_PAUSE_MS) ? PICTURE_END : PICTURE_NEXT;
}

// Called between pictures only, so a pause lets the current one finish. Returns false once a stop
// is set, also when the stop came during the pause.
bool CPictureBatchUpload::WaitWhilePaused() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_bPaused && !m_bStop.load()) {
        m_bAtPause.store(true);
        // The condition is checked again on each wake, so a stray one does not resume the batch,
        // and a stop ends the wait even while m_bPaused is still set.
        m_cv.wait(lock, [this] { return !m_bPaused || m_bStop.load(); });
        m_bAtPause.store(false);
    }
    return !m_bStop.load();
}

// A pause that a stop can cut short: true means stopped, false means the full time went by.
bool CPictureBatchUpload::WaitStop(uint32_t uMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(uMs), [this] { return m_bStop.load(); });
}

// Values other than pause and resume are ignored. The flag changes under the lock, or the worker
// could miss the wake between testing it and going to sleep.
void CPictureBatchUpload::SetUploadState(int32_t iState) {
    if (iState != GF_UPLOAD_PAUSE && iState != GF_UPLOAD_RESUME) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bPaused = iState == GF_UPLOAD_PAUSE;
    }
    m_cv.notify_all();
}

// The four values are read one after another without a lock, so they may be a step apart while the
// worker runs. No pointer may be null.
void CPictureBatchUpload::GetProgress(uint32_t* pSuccess, uint32_t* pFailure, uint32_t* pTotal,
                                      uint32_t* pState) const {
    *pSuccess = GetSuccessCount();
    *pFailure = GetFailureCount();
    *pTotal = GetTotalCount();
    *pState = static_cast<uint32_t>(GetErrorCode());
}

// A fragment without a root element; the callers put it inside UploadInformation.
std::string CPictureBatchUpload::CountersXml() const {
    return Element("total", std::to_string(GetTotalCount())) +
           Element("CurSuccess", std::to_string(GetSuccessCount())) +
           Element("CurFailure", std::to_string(GetFailureCount())) +
           Element("CurrentState", std::to_string(GetErrorCode()));
}

// Takes its own copy because the text is handed on through a writable pointer.
void CPictureBatchUpload::Notify(std::string strXml) {
    NotifyUploadFaceData(GF_UPLOAD_PICTURE_INFO, GetIndex(), &strXml[0], static_cast<int32_t>(strXml.size()));
}

// Counts before reporting, so the CurFailure in the report already includes this picture: the
// first failure is reported with 1.
void CPictureBatchUpload::CountFailure(const std::string& strPath, int32_t iErrCode, int32_t iServerErrorCode,
                                       const char* szEnglish, const char* szChinese) {
    m_uFailure.fetch_add(1);
    SendErrorInfo(strPath, iErrCode, iServerErrorCode, IsLanguageEnglish() ? szEnglish : szChinese);
}

// A server code of 0 and a null description each leave their element out, so a reader must not
// expect them in every report.
void CPictureBatchUpload::SendErrorInfo(const std::string& strPath, int32_t iErrCode, int32_t iServerErrorCode,
                                        const char* szDesc) {
    std::string strXml = std::string(kDeclaration) + "<UploadInformation>" + CountersXml() +
                         Element("fileName", AnsiToUtf8String(strPath.c_str())) +
                         Element("errCode", std::to_string(iErrCode));
    if (iServerErrorCode != 0) strXml += Element("serverErrorCode", std::to_string(iServerErrorCode));
    if (szDesc != nullptr) strXml += Element("errDesc", szDesc);
    Notify(strXml + "</UploadInformation>");
}

// Takes one of three forms. Without XML in the answer, a report is built from the parsed status;
// XML without a ResponseStatus root goes on unchanged; otherwise the counters are added to the
// device's own document.
void CPictureBatchUpload::SendErrorInfoEx(const char* szDesc) {
    const size_t uXml = m_strAnswer.find("<?xml");
    if (uXml == std::string::npos) {
        Notify(std::string(kDeclaration) + "<UploadInformation>" + CountersXml() +
               Element("fileName", m_status.m_strFileName) +
               Element("errorSubCode", std::to_string(GetResponseSubStatusCode())) + Element("errCode", "0") +
               Element("errDesc", szDesc) + Element("serverErrCode", std::to_string(GetHttpStatus())) +
               "</UploadInformation>");
        return;
    }
    // Whatever stands before the declaration is cut off so that the parser starts at the XML
    // itself.
    const std::string strDevice = m_strAnswer.substr(uXml);
    XMLParseResults results{};
    XMLNode doc = XMLNode::parseString(strDevice.c_str(), nullptr, &results);
    XMLNode status = results.error == XML_ERR_NONE && !doc.isEmpty() ? doc.getChildByName("ResponseStatus") : XMLNode();
    if (status.isEmpty()) {
        Notify(strDevice);  // the device's own text, as it came
        return;
    }
    const struct {
        const char* szName;
        std::string strValue;
    } kAdded[] = {{"total", std::to_string(GetTotalCount())},
                  {"CurSuccess", std::to_string(GetSuccessCount())},
                  {"CurFailure", std::to_string(GetFailureCount())},
                  {"CurrentState", std::to_string(GetErrorCode())},
                  {"errDesc", szDesc},
                  {"serverErrCode", std::to_string(GetHttpStatus())}};
    // Added as further children of ResponseStatus, so the fields the device sent stay as they
    // were.
    for (const auto& added : kAdded)
        status.appendChild(added.szName).appendText(added.strValue.c_str());
    Notify(doc.buildXMLString(false));
}

void CPictureBatchUpload::SendProgress() {
    Notify(std::string(kDeclaration) + "<UploadInformation>" + CountersXml() + "</UploadInformation>");
}

// Setting the flag under the lock keeps a worker that is just about to wait from missing the wake.
// The shutdown comes last, for a worker busy on the connection and not waiting on m_cv.
void CPictureBatchUpload::WakeForStop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bStop.store(true);
    }
    m_cv.notify_all();
    m_client.Shutdown();
}

// The wake comes before the join, which could otherwise wait on a paused worker that nobody
// resumes.
int32_t CPictureBatchUpload::StopSession() {
    WakeForStop();
    CSessionReaper::Get().JoinOrDefer(m_hThread, m_uWorkerTid.load());
    return 0;
}

// Until the worker stores its id the value is 0, which is ruled out so that no caller is mistaken
// for it.
bool CPictureBatchUpload::OnSessionThread() const {
    const uint32_t uWorker = m_uWorkerTid.load();
    return uWorker != 0 && uWorker == MOX_Thread_GetSelfId();
}

}  // namespace gafren
