/*
 * Gathers the upload callback's reports for a waiting test and prepares the data the transfer
 * tests send. CallBack is static, so it reaches the shared list through Get, under the same mutex
 * as WaitFor and Clear. Reports stay until Clear, so without it a later WaitFor counts old ones
 * too.
 */
#include "tests/transfer/transfer_peers.h"

#include <random>

#include "tests/common/Wait.h"

namespace transfertest {

void CFormCgi::SetAnswer(const std::string& strCgiOutput) const {
    testpeers::WriteFile(Store() + "/answer", strCgiOutput, 0644);
}

CUploadReports& CUploadReports::Get() {
    static CUploadReports s_reports;
    return s_reports;
}

void CUploadReports::CallBack(int32_t iCode, int32_t iSessionId, char* pXml, int32_t iLength) {
    CUploadReports& r = Get();
    std::lock_guard<std::mutex> lock(r.m_lock);
    // The text is taken by length, not up to a terminator: code 1, session 2 and "ok" give
    // "1/2:ok".
    r.m_reports.push_back(std::to_string(iCode) + "/" + std::to_string(iSessionId) + ":" +
                          std::string(pXml, static_cast<size_t>(iLength)));
    r.m_cv.notify_all();
}

std::vector<std::string> CUploadReports::WaitFor(size_t uCount) {
    std::unique_lock<std::mutex> lock(m_lock);
    gftest::WaitUntil(m_cv, lock, [&] { return m_reports.size() >= uCount; });
    return m_reports;
}

void CUploadReports::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_reports.clear();
}

std::string RandomBytes(size_t uSize, uint32_t uSeed) {
    std::mt19937 gen(uSeed);
    std::string s(uSize, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string DigestCredential(const std::string& strUser, const std::string& strPassword) {
    return testpeers::Base64Of(strUser + ":" + strPassword + ":digest");
}

}  // namespace transfertest
