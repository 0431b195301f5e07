// Win32 window seam: the library's requests go to the host's real window
// (ShowWindow, or ShowWindowAsync for another thread's window, and
// InvalidateRect); a registered sink sees each request too.
#include "runtime/mox_window.h"

#include <mutex>

#include "runtime/win32/mox_win32.h"

namespace {

// The lock is held across the sink call, so replacing the sink waits for a
// running call to end.
std::mutex& SinkLock() {
    static std::mutex s_lock;
    return s_lock;
}
MOX_WINDOW_SINK g_pfnSink = nullptr;
void* g_pSinkContext = nullptr;

void Notify(void* hWnd, int32_t iOp) {
    std::lock_guard<std::mutex> guard(SinkLock());
    if (g_pfnSink) g_pfnSink(hWnd, iOp, g_pSinkContext);
}

// A window of another thread is shown or hidden through its message queue
// and not waited for: the library calls from its own threads (a reconnect),
// and the host's thread may be waiting on the library at that moment (a
// stop joining that thread), so a waiting ShowWindow could deadlock both.
void ShowOrHide(HWND hWnd, int nCmd) {
    if (GetWindowThreadProcessId(hWnd, nullptr) == GetCurrentThreadId())
        ShowWindow(hWnd, nCmd);  // the result is the previous visibility, not success
    else
        ShowWindowAsync(hWnd, nCmd);
}

bool IsHostWindow(void* hWnd) { return hWnd && IsWindow(static_cast<HWND>(hWnd)); }

}  // namespace

void MOX_Window_SetSink(MOX_WINDOW_SINK pfnSink, void* pContext) {
    std::lock_guard<std::mutex> guard(SinkLock());
    g_pfnSink = pfnSink;
    g_pSinkContext = pContext;
}

// A handle that names no window is refused before anything is sent.
int32_t MOX_Window_Show(void* hWnd) {
    if (!IsHostWindow(hWnd)) return MOX_ERROR;
    ShowOrHide(static_cast<HWND>(hWnd), SW_SHOW);
    Notify(hWnd, MOX_WINDOW_SHOW);
    return MOX_OK;
}

int32_t MOX_Window_Hide(void* hWnd) {
    if (!IsHostWindow(hWnd)) return MOX_ERROR;
    ShowOrHide(static_cast<HWND>(hWnd), SW_HIDE);
    Notify(hWnd, MOX_WINDOW_HIDE);
    return MOX_OK;
}

int32_t MOX_Window_Invalidate(void* hWnd, bool bErase) {
    if (!IsHostWindow(hWnd)) return MOX_ERROR;
    if (!InvalidateRect(static_cast<HWND>(hWnd), nullptr, bErase ? TRUE : FALSE)) return MOX_ERROR;
    Notify(hWnd, bErase ? MOX_WINDOW_INVALIDATE_ERASE : MOX_WINDOW_INVALIDATE);
    return MOX_OK;
}
