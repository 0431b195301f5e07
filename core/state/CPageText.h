// A fixed-capacity text kept for the page (last HTTP error body, upload and
// import answers). Written by session threads, copied out by exports; every
// access takes the text's own lock, and the stored text is always cut to
// capacity - 1 characters and terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "gafren.h"

namespace gafren {

class CPageText {
public:
    explicit CPageText(size_t uCapacity);
    CPageText(const CPageText&) = delete;
    CPageText& operator=(const CPageText&) = delete;

    // Stores the first min(uLen, capacity - 1) bytes; null stores the empty text.
    void Set(const char* pData, size_t uLen);
    void Set(const char* szText);
    void Clear();

    bool IsEmpty() const;
    size_t Capacity() const { return m_uCapacity; }
    std::string Get() const;

    // Copies the text cut to uSize - 1 bytes and a terminator (uSize > 0).
    size_t CopyTerminated(char* pBuffer, size_t uSize) const;
    // As CopyTerminated, but an empty text writes nothing and gives false,
    // decided under the same lock as the copy.
    bool CopyTerminatedIfSet(char* pBuffer, size_t uSize) const;

private:
    const size_t m_uCapacity;
    mutable std::mutex m_lock;
    std::string m_strText;
};

// The texts live until the process ends: a session thread that outlives the
// library's static objects may still store its answer.
// The body of the last failed HTTP response, or the text of SetHTTPLastError.
extern CPageText& g_HTTPLastError;
// The asynchronous upload's answer text.
extern CPageText& g_UploadErrorInfo;
// The one-shot upload's answer text.
extern CPageText& g_ImportErrorInfo;
// The form upload's answer text.
extern CPageText& g_FormUploadErrorInfo;

// Logs "SetHTTPLastError: %s", then stores the text in g_HTTPLastError.
void SetHTTPLastError(const char* szText);

// The body of the last device response kept for the page.
void SetLastResponseBodyXml(const std::string& strBody);
std::string GetLastResponseBodyXml();

}  // namespace gafren
