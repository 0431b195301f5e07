// One upload of a local file on the caller's thread, answered before it
// returns: the file itself (AES-128-CBC encrypted when the URL asks for
// it) or one of three multipart/form-data layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    ONESHOT_ANSWER_SIZE = 102400,  // the page's buffer, terminator included
    ONESHOT_CONNECT_TIMEOUT_MS = 10000,
    ONESHOT_SEND_TIMEOUT_MS = 15000,
    ONESHOT_EARLY_ANSWER_MS = 1000,
    ONESHOT_ANSWER_HEAD_MS = 15000,
    ONESHOT_DEFAULT_POLL_MS = 100,
    ONESHOT_HTTP_FAILURE_FIRST = 300,
};

// The layouts of iReserve.
enum EUploadLayout : int32_t {
    UPLOAD_LAYOUT_PLAIN = 0,
    UPLOAD_LAYOUT_JSON_AND_SIGNED_IMAGE = 1,
    UPLOAD_LAYOUT_LEADING_TEXT_AND_PICTURE = 2,
    UPLOAD_LAYOUT_MEDIA_INFO_AND_PICTURE = 3,
};

// The latest answer text of any one-shot upload.
void GetIpcImportErrorInfo(char* pBuffer, size_t uCapacity);

// The last element of a path ('/' or '\\' separate) with '"', CR and LF
// escaped, for a multipart file name.
std::string MultipartFileName(const char* szPath);

class CUpload {
public:
    CUpload() = default;
    virtual ~CUpload();
    CUpload(const CUpload&) = delete;
    CUpload& operator=(const CUpload&) = delete;

    // 0 when the device answered below 300, else -1 with the last error set.
    int32_t Upload(const char* szUrl, const char* szCredential, const char* szFilePath, const char* szContentType,
                   int32_t iReserve, int32_t iPollStep);

private:
    int32_t OpenUploadFile(const char* szPath);
    void CloseUploadFile();
    int32_t OpenRequest(const std::string& strUrl, const char* szCredential, const char* szFilePath,
                        const char* szContentType, int32_t iReserve);
    int32_t CheckEarlyAnswer();
    int32_t SendAndRecv(int32_t iReserve, uint32_t uPollMs);
    void BuildForm(int32_t iReserve, const char* szContentType, const char* szFilePath);

    gafren::CHttpClient m_client;
    std::vector<uint8_t> m_vecData;
    MOX_HANDLE m_hFile = MOX_INVALID_FILE;
    uint64_t m_uFileSize = 0;
    std::string m_strHead;
    std::string m_strTrailer;
};

}  // namespace gafren
