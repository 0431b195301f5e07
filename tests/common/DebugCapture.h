// Collects the runtime debug channel's lines while it lives, from any
// thread. Captures nest: ending one gives the channel back to the capture
// it took it from (or to nobody). No GoogleTest needed.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace gftest {

class CDebugCapture {
public:
    // fnEach, when given, sees each line first, on the sending thread and
    // under the capture's lock (it must not send debug lines itself).
    using FnLine = std::function<void(const char* szLine)>;
    explicit CDebugCapture(FnLine fnEach = FnLine());
    ~CDebugCapture();
    CDebugCapture(const CDebugCapture&) = delete;
    CDebugCapture& operator=(const CDebugCapture&) = delete;

    // Ends the capture early; no line arrives once it returns. The lines stay readable.
    void Stop();

    std::vector<std::string> Lines() const;  // each line as sent
    std::string Text() const;                // every line, one after the other
    bool Contains(const std::string& strNeedle) const;
    size_t Count(const std::string& strNeedle) const;  // occurrences in Text()
    void Clear();

private:
    static void Hook(const char* szLine, void* pCtx);

    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    FnLine m_fnEach;
    bool m_bActive = false;
};

}  // namespace gftest
