// Collects the debug lines sent while it lives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/mox_debughook.h"

class CDebugCapture {
public:
    CDebugCapture() { MOX_SetDebugHook(&CDebugCapture::Hook, this); }
    ~CDebugCapture() { MOX_SetDebugHook(nullptr, nullptr); }
    CDebugCapture(const CDebugCapture&) = delete;
    CDebugCapture& operator=(const CDebugCapture&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

protected:
    virtual void OnLine(const char* szLine)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(szLine);
    }

private:
    static void Hook(const char* szLine, void* pCtx) { static_cast<CDebugCapture*>(pCtx)->OnLine(szLine); }

    std::mutex m_lock;
    std::vector<std::string> m_lines;
};
