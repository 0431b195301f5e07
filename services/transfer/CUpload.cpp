/*
 * Sends one local file to a device over HTTP and reads the reply before returning. Upload loads
 * the file into m_vecData, encrypted when the URL selects AES, then BuildForm prepares the text
 * around it, OpenRequest sends the request head, CheckEarlyAnswer gives the device a moment to
 * refuse, and SendAndRecv sends the body and judges the final status. That order matters because
 * the announced length is computed from buffers that must already be complete. Reply texts land in
 * one string shared by all uploads and guarded by a mutex, so GetIpcImportErrorInfo returns
 * whichever was stored last.
 */
#include "services/transfer/CUpload.h"

#include <cstring>
#include <mutex>
#include <new>

#include "core/codec/Base64.h"
#include "core/device/DeviceStatus.h"
#include "core/device/ResponseStatus.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "core/tls/SslAes.h"
#include "core/util/SecurityParams.h"
#include "gafren.h"
#include "services/transfer/CAsynUploadSession.h"
#include "services/transfer/UploadSend.h"

namespace gafren {

namespace {

// Outcomes of SendAll; a timeout keeps its own value so that StoreSendError can report it apart
// from other send failures.
enum : int32_t {
    SEND_OK = 0,
    SEND_FAILED = -1,
    SEND_TIMED_OUT = -2,
    HTTP_STATUS_CONTINUE = 100,
};

const char kFrontier[] = "<frontier>";
// The delimiter lines in the body put two more dashes in front of this value, while the
// Content-Type header carries it exactly as written here.
const char kPictureBoundary[] = "----------------------------7e52864027593";
const char kMethodParam[] = "&method=";

// Guards g_strImportErrorInfo, which is shared by all CUpload objects and may be written by
// uploads on different threads.
std::mutex g_lockImportErrorInfo;
std::string g_strImportErrorInfo;

// Every byte out; a call that sends nothing within its wait ends the upload.
int32_t SendAll(gafren::CHttpClient& client, const void* pData, size_t uLen) {
    const UploadSendRule rule{ONESHOT_SEND_TIMEOUT_MS, UPLOAD_BOUND_STALL};
    switch (SendWhole(client, pData, uLen, rule)) {
    case UPLOAD_SEND_OK: return SEND_OK;
    case UPLOAD_SEND_TIMED_OUT: return SEND_TIMED_OUT;
    default: return SEND_FAILED;
    }
}

void StoreSendError(int32_t iSend) {
    SetSDKLastError(iSend == SEND_TIMED_OUT ? GF_ERROR_NETWORK_SEND_TIMEOUT : GF_ERROR_NETWORK_SEND_ERROR);
}

}  // namespace

// Copies under the lock and cuts the text to leave room for the terminator: a 5-byte text with a
// capacity of 4 yields 3 bytes and the null. A null buffer or zero capacity is left untouched,
// which also keeps uCapacity - 1 from wrapping.
void GetIpcImportErrorInfo(char* pBuffer, size_t uCapacity) {
    if (pBuffer == nullptr || uCapacity == 0) return;
    std::lock_guard<std::mutex> guard(g_lockImportErrorInfo);
    const size_t n = std::min(g_strImportErrorInfo.size(), uCapacity - 1);
    std::memcpy(pBuffer, g_strImportErrorInfo.data(), n);
    pBuffer[n] = '\0';
}

// Restarts the name after each separator, so the last one wins and a path ending in a separator
// gives an empty name. Escaping matters because the result stands between quotes in a part header,
// where a raw quote or line break would end the value early; a"b.jpg becomes a%22b.jpg. The path
// must not be null.
std::string MultipartFileName(const char* szPath) {
    const char* szName = szPath;
    for (const char* p = szPath; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') szName = p + 1;
    }
    std::string out;
    for (const char* p = szName; *p != '\0'; ++p) {
        if (*p == '"')
            out += "%22";
        else if (*p == '\r')
            out += "%0D";
        else if (*p == '\n')
            out += "%0A";
        else
            out += *p;
    }
    return out;
}

CUpload::~CUpload() {
    CloseUploadFile();
    m_client.Close();
}

// Fills m_hFile and m_uFileSize. On either failure the handle is back at MOX_INVALID_FILE, so the
// caller has nothing to close.
int32_t CUpload::OpenUploadFile(const char* szPath) {
    m_hFile = MOX_OpenFile(szPath, MOX_FILE_READ, 0);
    if (m_hFile == MOX_INVALID_FILE) {
        WriteDebugLog("Open file failed! SysErr:%d, file path=%s\n", static_cast<int32_t>(MOX_GetLastError()), szPath);
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    MOX_FILESTAT_T st;
    if (MOX_FileStat(m_hFile, &st) != MOX_OK) {
        WriteDebugLog("Upload---Get file length failed!\n");
        CloseUploadFile();
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    m_uFileSize = st.size;
    return 0;
}

// Resetting the handle makes a repeated call harmless, which the destructor relies on after Upload
// has already closed the file.
void CUpload::CloseUploadFile() {
    if (m_hFile != MOX_INVALID_FILE) {
        MOX_CloseFile(m_hFile);
        m_hFile = MOX_INVALID_FILE;
    }
}

// For the three form layouts szContentType is not a content type but the text placed in the form;
// only the other values of iReserve can use it as the request's Content-Type. The members are
// emptied again at the end, so one object can run several uploads in turn.
int32_t CUpload::Upload(const char* szUrl, const char* szCredential, const char* szFilePath, const char* szContentType,
                        int32_t iReserve, int32_t iPollStep) {
    if (szUrl == nullptr || szFilePath == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (OpenUploadFile(szFilePath) != 0) return -1;
    // The whole file is held in memory and its length goes out in a 32-bit
    // field of the form layouts: larger files are refused, never wrapped.
    if (m_uFileSize == 0) {
        CloseUploadFile();
        return -1;
    }
    // The bound is 2147483647 - 65535 = 2147418112 bytes, which keeps the later casts of the size
    // to uint32_t and int from changing its value.
    if (m_uFileSize > static_cast<uint64_t>(INT32_MAX) - UINT16_MAX) {
        CloseUploadFile();
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    std::vector<uint8_t> vecFile;
    try {
        vecFile.resize(static_cast<size_t>(m_uFileSize));
    } catch (const std::bad_alloc&) {
        CloseUploadFile();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    uint32_t uRead = 0;
    // A short read counts as a failure too, so a file that shrank after its size was taken is not
    // sent in part.
    if (MOX_ReadFile(m_hFile, vecFile.data(), static_cast<uint32_t>(m_uFileSize), &uRead) != MOX_OK ||
        uRead != m_uFileSize) {
        CloseUploadFile();
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }

    int32_t iSecurity = 0;
    uint8_t abKey[SECURITY_KEY_BYTES] = {};
    uint8_t abIv[SECURITY_IV_BYTES] = {};
    std::string strUrl;
    if (!SplitSecurityParams(szUrl, iSecurity, abKey, abIv, strUrl)) {
        // A URL that asks for encryption is never answered with the file in the clear.
        if (std::strstr(szUrl, "security=") != nullptr) {
            CloseUploadFile();
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
            return -1;
        }
        iSecurity = 0;
        strUrl = szUrl;
    }
    // Swapping hands over the buffer without a second copy of the file in memory.
    if (iSecurity != SECURITY_MODE_AES) {
        m_vecData.swap(vecFile);
    } else {
        // The encrypted form is built from the CRLF-broken Base64 text of the file, not from its
        // raw bytes. A length of zero or less means there is no usable text.
        const int iText = Base64EncodeCrlfLength(static_cast<int>(vecFile.size()));
        if (iText <= 0) {
            CloseUploadFile();
            SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
            return -1;
        }
        // CBC works on whole blocks, so the length is rounded up and the rest stays zero: with
        // 16-byte blocks, 30 characters give (30 + 15) / 16 * 16 = 32 bytes, and 32 stays 32.
        const size_t uPadded = (static_cast<size_t>(iText) + AES_BLOCK_BYTES - 1) / AES_BLOCK_BYTES * AES_BLOCK_BYTES;
        std::vector<uint8_t> vecText(uPadded, 0);
        Base64EncodeCrlf(vecFile.data(), static_cast<int>(vecFile.size()), reinterpret_cast<char*>(vecText.data()),
                         vecText.size());
        m_vecData.assign(uPadded, 0);
        if (Aes128CbcEncrypt(abKey, abIv, vecText.data(), m_vecData.data(), uPadded) != 0) {
            CloseUploadFile();
            m_vecData.clear();
            SetSDKLastError(GF_ERROR_LIBCRYPTO_ERROR);
            return -1;
        }
    }
    WriteDebugLog("Upgrade---iReserve: %d, pContentType: %s", iReserve,
                  szContentType == nullptr ? "(null)" : szContentType);
    // Needs the final m_vecData, since two layouts write its size into a part header, and must
    // precede OpenRequest, which adds the form text to Content-Length.
    BuildForm(iReserve, szContentType, szFilePath);
    int32_t iResult = -1;
    // The body goes out only if the request head was sent and the device did not refuse it;
    // otherwise iResult stays -1 and the cleanup below still runs.
    if (OpenRequest(strUrl, szCredential, szFilePath, szContentType, iReserve) == 0 && CheckEarlyAnswer() == 0) {
        const uint32_t uPoll = iPollStep > 0 ? static_cast<uint32_t>(iPollStep) : ONESHOT_DEFAULT_POLL_MS;
        iResult = SendAndRecv(iReserve, uPoll);
    }
    m_client.Close();
    CloseUploadFile();
    m_vecData.clear();
    m_vecData.shrink_to_fit();
    return iResult;
}

// Splits the form into the text before the file data and the text after it, so the data itself
// need not be copied into the form. For any other layout both stay empty, and SendAndRecv sends
// the data alone.
void CUpload::BuildForm(int32_t iReserve, const char* szContentType, const char* szFilePath) {
    m_strHead.clear();
    m_strTrailer.clear();
    const std::string strText = szContentType == nullptr ? "" : szContentType;
    const std::string strName = MultipartFileName(szFilePath);
    const std::string strDataLen = std::to_string(m_vecData.size());
    const std::string strFrontier = kFrontier;
    switch (iReserve) {
    case UPLOAD_LAYOUT_JSON_AND_SIGNED_IMAGE:
        // The part's Content-Length counts strText only; the line break before the next delimiter
        // belongs to the delimiter, so a text of {} is announced as 2.
        m_strHead = "--" + strFrontier +
                    "\r\nContent-Disposition: form-data;\r\nContent-Type: text/json\r\n"
                    "Content-Length: " +
                    std::to_string(strText.size()) + "\r\n\r\n" + strText + "\r\n--" + strFrontier +
                    "\r\nContent-Disposition: form-data; name=\"" + strName + "\"\r\nContent-Length: " + strDataLen +
                    "\r\nContent-Type: image/jpeg\r\nContent-ID: banSignImage\r\n\r\n";
        m_strTrailer = "\r\n--" + strFrontier + "--";
        break;
    case UPLOAD_LAYOUT_LEADING_TEXT_AND_PICTURE:
        // Here the caller's text comes before the first delimiter, outside any part, unlike the
        // other two layouts, which give it a part of its own.
        m_strHead = strText + "\r\n--" + std::string(kPictureBoundary) +
                    "\r\nContent-Disposition: form-data; name=\"picture\";filename=\"" + strName +
                    "\";\r\nContent-Type: image/jpeg\r\n\r\n";
        m_strTrailer = "\r\n--" + std::string(kPictureBoundary) + "--";
        break;
    case UPLOAD_LAYOUT_MEDIA_INFO_AND_PICTURE:
        m_strHead = "--" + strFrontier +
                    "\r\nContent-Disposition: form-data; name=\"MediaDataInfo\"\r\n"
                    "Content-Type: application/json\r\nContent-Length: " +
                    (szContentType == nullptr ? std::string() : std::to_string(strText.size())) + "\r\n\r\n" + strText +
                    "\r\n--" + strFrontier + "\r\nContent-Disposition: form-data; name=\"picture\";filename=\"" +
                    strName + "\"\r\nContent-Type: image/jpeg\r\nContent-Length: " + strDataLen +
                    "\r\nContent-ID: picture\r\n\r\n";
        m_strTrailer = "\r\n--" + strFrontier + "--\r\n";
        break;
    default: break;
    }
}

// Sends the request head only; the body follows in SendAndRecv. The HTTP method travels inside the
// URL and is cut out before connecting: /a?b=1&method=2&c=3 selects method value 2 and requests
// /a?b=1&c=3.
int32_t CUpload::OpenRequest(const std::string& strUrlIn, const char* szCredential, const char* szFilePath,
                             const char* szContentType, int32_t iReserve) {
    std::string strUrl = strUrlIn;
    int32_t iMethod = gafren::HTTP_METHOD_PUT;
    const size_t uAt = strUrl.rfind(kMethodParam);
    if (uAt != std::string::npos) {
        const size_t uCode = uAt + std::strlen(kMethodParam);
        if (uCode < strUrl.size()) {
            const char c = strUrl[uCode];
            // Only the digits 1 to 9 replace the default PUT; a 0 leaves it in place.
            if (c >= '0' && c <= '9' && c != '0') iMethod = c - '0';
            strUrl = strUrl.substr(0, uAt) + strUrl.substr(uCode + 1);
        } else {
            strUrl = strUrl.substr(0, uAt);
        }
    }
    if (m_client.Open(iMethod, strUrl.c_str(), szCredential, ONESHOT_CONNECT_TIMEOUT_MS) != 0) return -1;
    const bool bForm = iReserve == UPLOAD_LAYOUT_JSON_AND_SIGNED_IMAGE ||
                       iReserve == UPLOAD_LAYOUT_LEADING_TEXT_AND_PICTURE ||
                       iReserve == UPLOAD_LAYOUT_MEDIA_INFO_AND_PICTURE;
    std::string strType;
    // A form's text must not end up in the header, hence the bForm test. Whatever is chosen here
    // for a form is replaced by its multipart type below.
    if (szContentType != nullptr && szContentType[0] != '\0' && !bForm)
        strType = szContentType;
    else if (strUrl.find("=json") != std::string::npos)
        strType = "application/json";
    else
        strType = GetContentTypeByExtension(szFilePath);
    // Must equal what SendAndRecv writes byte for byte, or the device would wait for more or stop
    // early: a head of 300, data of 5000 and a trailer of 20 announce 5320.
    uint64_t uLength = m_vecData.size();
    if (iReserve == UPLOAD_LAYOUT_JSON_AND_SIGNED_IMAGE || iReserve == UPLOAD_LAYOUT_MEDIA_INFO_AND_PICTURE) {
        // '<' and '>' may stand in a boundary only when it is quoted.
        strType = std::string("multipart/form-data;boundary=\"") + kFrontier + "\"";
        uLength += m_strHead.size() + m_strTrailer.size();
    } else if (iReserve == UPLOAD_LAYOUT_LEADING_TEXT_AND_PICTURE) {
        strType = std::string("multipart/form-data;boundary=") + kPictureBoundary;
        uLength += m_strHead.size() + m_strTrailer.size();
    }
    if (m_client.AddHeader("Content-Length", std::to_string(uLength).c_str()) != 0 ||
        m_client.AddHeader("Connection", "keep-alive") != 0 ||
        m_client.AddHeader("Content-Type", strType.c_str()) != 0) {
        m_client.Close();
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (m_client.SendRequest(nullptr, nullptr, 0, ONESHOT_SEND_TIMEOUT_MS) != 0) {
        m_client.Close();
        return -1;
    }
    return 0;
}

// Lets a device that rejects the request say so before the file is sent. Returns -1 only for a
// status of 300 or above, with the error taken from the reply's body.
int32_t CUpload::CheckEarlyAnswer() {
    // One deadline covers all rounds of the loop, so an interim reply does not extend it: a 100
    // arriving after 300 ms leaves 700 ms.
    const uint64_t uEnd = MOX_GetTickMs() + ONESHOT_EARLY_ANSWER_MS;
    while (true) {
        const uint64_t uNow = MOX_GetTickMs();
        if (uNow >= uEnd ||
            m_client.RecvHead_Ex(static_cast<uint32_t>(uEnd - uNow), nullptr, ONESHOT_DEFAULT_POLL_MS) != 0)
            return 0;  // no answer yet: the body goes
        const int32_t iStatus = m_client.GetResponse().iStatusCode;
        if (iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST) continue;
        if (iStatus >= static_cast<int32_t>(ONESHOT_HTTP_FAILURE_FIRST)) {
            SetSDKLastError(static_cast<uint32_t>(gafren::ReadHttpErrorBody(m_client)));
            return -1;
        }
        return 0;
    }
}

// Sends head, data and trailer in the order counted by OpenRequest, then waits for the final
// reply. Both bForm tests must agree with the layouts whose length included the form text.
int32_t CUpload::SendAndRecv(int32_t iReserve, uint32_t uPollMs) {
    const bool bForm = iReserve == UPLOAD_LAYOUT_JSON_AND_SIGNED_IMAGE ||
                       iReserve == UPLOAD_LAYOUT_LEADING_TEXT_AND_PICTURE ||
                       iReserve == UPLOAD_LAYOUT_MEDIA_INFO_AND_PICTURE;
    if (bForm) {
        const int32_t iSend = SendAll(m_client, m_strHead.data(), m_strHead.size());
        if (iSend != SEND_OK) {
            StoreSendError(iSend);
            return -1;
        }
    }
    const int32_t iData = SendAll(m_client, m_vecData.data(), m_vecData.size());
    if (iData != SEND_OK) {
        // The device may already have said why; its answer is read for the
        // page, but the upload has failed whatever it says.
        StoreSendError(iData);
        if (m_client.RecvHead_Ex(ONESHOT_EARLY_ANSWER_MS, nullptr, uPollMs) == 0) {
            std::string strBody;
            // One byte less than the page's buffer, so the text and its terminator fit together.
            m_client.ReadBodyText(ONESHOT_ANSWER_SIZE - 1, &strBody);
            std::lock_guard<std::mutex> guard(g_lockImportErrorInfo);
            g_strImportErrorInfo = strBody;
        }
        // Stored again because reading the reply may have left another error behind, and the send
        // failure is the one to report.
        StoreSendError(iData);
        return -1;
    }
    if (bForm) {
        const int32_t iSend = SendAll(m_client, m_strTrailer.data(), m_strTrailer.size());
        if (iSend != SEND_OK) {
            StoreSendError(iSend);
            return -1;
        }
    }
    int32_t iStatus = 0;
    // Interim 1xx replies are skipped until a final status arrives; each round gets the full head
    // timeout anew.
    do {
        if (m_client.RecvHead_Ex(ONESHOT_ANSWER_HEAD_MS, nullptr, uPollMs) != 0) return -1;
        iStatus = m_client.GetResponse().iStatusCode;
    } while (iStatus >= gafren::HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < gafren::HTTP_STATUS_SUCCESS_FIRST);
    std::string strBody;
    m_client.ReadBodyText(ONESHOT_ANSWER_SIZE - 1, &strBody);
    WriteDebugLog("Upload---Content length:%zu\n", strBody.size());
    {
        // Successful replies are stored as well. The inner block releases the lock before the
        // error handling that follows.
        std::lock_guard<std::mutex> guard(g_lockImportErrorInfo);
        g_strImportErrorInfo = strBody;
    }
    if (iStatus < static_cast<int32_t>(ONESHOT_HTTP_FAILURE_FIRST)) return 0;
    SetHTTPLastError(strBody.c_str());
    const int32_t iCode = ParseDeviceStatusCode(strBody.c_str());
    // The device's own code takes precedence; a 403 whose body yields no code is reported as 403.
    SetSDKLastError(static_cast<uint32_t>(iCode != 0 ? iCode : iStatus));
    // Anything ahead of the XML declaration is dropped, and a body without one stores an empty
    // text.
    const size_t uXml = strBody.find("<?xml");
    SetLastResponseBodyXml(uXml == std::string::npos ? std::string() : strBody.substr(uXml));
    return -1;
}

}  // namespace gafren
