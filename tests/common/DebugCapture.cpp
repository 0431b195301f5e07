/*
 * Collects debug lines through one hook that nested captures share. A stack under g_stackLock
 * records the live captures, and the hook's context is the newest of them, so a line goes to that
 * one and not to the captures below it. Hook stores under the capture's own lock, which the
 * readers take as well.
 */
#include "tests/common/DebugCapture.h"

#include <algorithm>

#include "runtime/mox_debughook.h"

namespace gftest {

namespace {

// The live captures, newest last; the newest owns the hook.
std::mutex g_stackLock;
std::vector<CDebugCapture*> g_stack;

}  // namespace

CDebugCapture::CDebugCapture(FnLine fnEach) : m_fnEach(std::move(fnEach)) {
    std::lock_guard<std::mutex> guard(g_stackLock);
    g_stack.push_back(this);
    m_bActive = true;
    MOX_SetDebugHook(&CDebugCapture::Hook, this);
}

CDebugCapture::~CDebugCapture() { Stop(); }

void CDebugCapture::Stop() {
    std::lock_guard<std::mutex> guard(g_stackLock);
    // The destructor calls Stop again after an explicit one; this makes the second call do
    // nothing.
    if (!m_bActive) return;
    m_bActive = false;
    // Removes by value, since an older capture may end before a newer one.
    g_stack.erase(std::remove(g_stack.begin(), g_stack.end(), this), g_stack.end());
    if (g_stack.empty())
        MOX_SetDebugHook(nullptr, nullptr);
    else
        MOX_SetDebugHook(&CDebugCapture::Hook, g_stack.back());
}

void CDebugCapture::Hook(const char* szLine, void* pCtx) {
    CDebugCapture* pThis = static_cast<CDebugCapture*>(pCtx);
    std::lock_guard<std::mutex> guard(pThis->m_lock);
    if (pThis->m_fnEach) pThis->m_fnEach(szLine);
    pThis->m_lines.emplace_back(szLine);
}

std::vector<std::string> CDebugCapture::Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

std::string CDebugCapture::Text() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string strText;
    for (const std::string& strLine : m_lines)
        strText += strLine;
    return strText;
}

bool CDebugCapture::Contains(const std::string& strNeedle) const { return Text().find(strNeedle) != std::string::npos; }

// Overlapping hits count: "aa" occurs twice in "aaa". Text() takes m_lock, so it must not be held
// here.
size_t CDebugCapture::Count(const std::string& strNeedle) const {
    if (strNeedle.empty()) return 0;
    const std::string strText = Text();
    size_t n = 0;
    for (size_t at = strText.find(strNeedle); at != std::string::npos; at = strText.find(strNeedle, at + 1))
        ++n;
    return n;
}

void CDebugCapture::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

}  // namespace gftest
