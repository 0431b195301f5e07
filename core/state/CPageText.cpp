/*
 * Keeps answer texts that one thread stores and another copies out. Set cuts the text to the
 * capacity, and the copy methods cut it again to the caller's buffer, each under the object's own
 * lock. The last response body is kept apart, as a plain string with its own lock and no length
 * limit.
 */
#include "core/state/CPageText.h"

#include <cstring>

#include "core/state/DebugLog.h"

namespace gafren {

// Never destroyed (see the header).
CPageText& g_HTTPLastError = *new CPageText(GF_HTTP_ERROR_INFO_SIZE);
CPageText& g_UploadErrorInfo = *new CPageText(GF_UPLOAD_ERROR_INFO_SIZE);
CPageText& g_ImportErrorInfo = *new CPageText(GF_IMPORT_ERROR_INFO_SIZE);
CPageText& g_FormUploadErrorInfo = *new CPageText(GF_FORM_UPLOAD_ERROR_SIZE);

namespace {
std::mutex g_LastResponseBodyLock;
std::string& g_LastResponseBodyXml = *new std::string();
}  // namespace

// At least 1, because Set() computes capacity - 1, which would wrap to a huge limit at 0.
CPageText::CPageText(size_t uCapacity) : m_uCapacity(uCapacity > 0 ? uCapacity : 1) {}

void CPageText::Set(const char* pData, size_t uLen) {
    if (!pData) uLen = 0;
    if (uLen > m_uCapacity - 1) uLen = m_uCapacity - 1;
    std::lock_guard<std::mutex> guard(m_lock);
    m_strText.assign(pData ? pData : "", uLen);
}

// strnlen stops at the capacity, so a long text is not scanned to its end. With capacity 8, ten
// characters measure as 8 and the other Set() stores 7.
void CPageText::Set(const char* szText) { Set(szText, szText ? strnlen(szText, m_uCapacity) : 0); }

void CPageText::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_strText.clear();
}

bool CPageText::IsEmpty() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strText.empty();
}

std::string CPageText::Get() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strText;
}

// Returns the bytes copied, not the stored length: ten stored characters and a uSize of 4 give 3
// and a terminator.
size_t CPageText::CopyTerminated(char* pBuffer, size_t uSize) const {
    if (!pBuffer || uSize == 0) return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    size_t uCopy = m_strText.size() < uSize - 1 ? m_strText.size() : uSize - 1;
    memcpy(pBuffer, m_strText.data(), uCopy);
    pBuffer[uCopy] = '\0';
    return uCopy;
}

bool CPageText::CopyTerminatedIfSet(char* pBuffer, size_t uSize) const {
    if (!pBuffer || uSize == 0) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    // Leaves the caller's buffer untouched, so a text already in it survives.
    if (m_strText.empty()) return false;
    size_t uCopy = m_strText.size() < uSize - 1 ? m_strText.size() : uSize - 1;
    memcpy(pBuffer, m_strText.data(), uCopy);
    pBuffer[uCopy] = '\0';
    return true;
}

void SetHTTPLastError(const char* szText) {
    WriteDebugLog("SetHTTPLastError: %s", szText ? szText : "");
    g_HTTPLastError.Set(szText);
}

void SetLastResponseBodyXml(const std::string& strBody) {
    std::lock_guard<std::mutex> guard(g_LastResponseBodyLock);
    g_LastResponseBodyXml = strBody;
}

std::string GetLastResponseBodyXml() {
    std::lock_guard<std::mutex> guard(g_LastResponseBodyLock);
    return g_LastResponseBodyXml;
}

}  // namespace gafren
