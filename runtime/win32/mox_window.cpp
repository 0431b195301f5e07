// Win32 window seam: the library's requests go to the host's real window
// (ShowWindow, InvalidateRect); a registered sink sees each request too.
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

}  // namespace

void MOX_Window_SetSink(MOX_WINDOW_SINK pfnSink, void* pContext) {
    std::lock_guard<std::mutex> guard(SinkLock());
    g_pfnSink = pfnSink;
    g_pSinkContext = pContext;
}

// ShowWindow's result is the previous visibility, not success; a handle
// that names no window is refused before anything is sent.
int32_t MOX_Window_Show(void* hWnd) {
    if (!hWnd || !IsWindow(static_cast<HWND>(hWnd))) return MOX_ERROR;
    ShowWindow(static_cast<HWND>(hWnd), SW_SHOW);
    Notify(hWnd, MOX_WINDOW_SHOW);
    return MOX_OK;
}

int32_t MOX_Window_Hide(void* hWnd) {
    if (!hWnd || !IsWindow(static_cast<HWND>(hWnd))) return MOX_ERROR;
    ShowWindow(static_cast<HWND>(hWnd), SW_HIDE);
    Notify(hWnd, MOX_WINDOW_HIDE);
    return MOX_OK;
}

int32_t MOX_Window_Invalidate(void* hWnd, bool bErase) {
    if (!hWnd || !IsWindow(static_cast<HWND>(hWnd))) return MOX_ERROR;
    if (!InvalidateRect(static_cast<HWND>(hWnd), nullptr, bErase ? TRUE : FALSE)) return MOX_ERROR;
    Notify(hWnd, bErase ? MOX_WINDOW_INVALIDATE_ERASE : MOX_WINDOW_INVALIDATE);
    return MOX_OK;
}
