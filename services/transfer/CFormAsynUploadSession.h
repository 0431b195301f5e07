// One file sent to a device as a multipart/form-data POST (plain fields,
// then the file part) streamed by one worker, which then reads the answer.
// Held by CFormAsynUploadMgr (g_FormAsynUploadMgr).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "gafren.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    FORM_UPLOAD_ERROR_INFO_SIZE = 10240,  // the page's buffer, terminator included
};

// The tokens between delimiter characters: a run of delimiters is one
// separator, a leading one gives an empty first token, trailing ones none.
std::vector<std::string> SplitString(const std::string& strText, const char* szDelimiters);
// The name=value pairs of an "a=1&b=2" text; pieces that are not exactly
// one name and one value are skipped.
std::vector<std::pair<std::string, std::string>> BuildUpExtraParams(const std::string& strText);
// The form head (fields and the file part's head) and the trailer.
void BuildUpForm(const FormUploadInfo& info, std::string* pHead, std::string* pTrailer);
// The lower-cased extension of a path is one a form upload takes.
bool IsFormUploadExtension(const char* szPath);

void GetFormUploadErrorInfo(char* pBuffer, size_t uCapacity);

class CFormAsynUploadSession : public CEngineSession, public std::enable_shared_from_this<CFormAsynUploadSession> {
public:
    explicit CFormAsynUploadSession(int32_t iIndex);
    ~CFormAsynUploadSession() override;

    // 0, or -1 with the last error set (5, 10, the connection's errors, the
    // device's error of an early refusal, 7).
    int32_t StartUpload(const FormUploadInfo* pInfo);
    int32_t StopUpload() { return StopSession(); }

    void WakeForStop() override;
    int32_t StopSession() override;
    bool OnSessionThread() const override;

    void GetErrorInfo(char* pBuffer, size_t uCapacity) const;
    bool Stopped() const { return m_bStop.load(); }
    bool Answered() const { return m_bAnswered.load(); }

private:
    static uint32_t UploadRoutine(void* pArgument);
    void DoUploadFile();
    int32_t RecvUploadResponse(bool bMapDeviceError);
    void SetErrorInfo(const std::string& strText);
    void CloseUploadFile();

    FormUploadInfo m_stFormUploadInfo{};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bAnswered{false};
    gafren::CHttpClient m_client;
    std::vector<uint8_t> m_vecChunk;
    MOX_HANDLE m_hFile = MOX_INVALID_FILE;
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uWorkerTid{0};
    uint64_t m_uFileSize = 0;
    std::string m_strHead;
    std::string m_strTrailer;
    mutable std::mutex m_lock;
    std::string m_strErrorInfo;
};

}  // namespace gafren
