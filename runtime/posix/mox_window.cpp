// POSIX window seam: no window system, the registered sink sees each request.
#include "runtime/mox_window.h"

#include <mutex>

#include "runtime/mox.h"

namespace {

// The lock is held across the sink call, so replacing the sink waits for a
// running call to end.
std::mutex& SinkLock() {
    static std::mutex s_lock;
    return s_lock;
}
MOX_WINDOW_SINK g_pfnSink = nullptr;
void* g_pSinkContext = nullptr;

int32_t Send(void* hWnd, int32_t iOp) {
    if (!hWnd) return MOX_ERROR;
    std::lock_guard<std::mutex> guard(SinkLock());
    if (g_pfnSink) g_pfnSink(hWnd, iOp, g_pSinkContext);
    return MOX_OK;
}

}  // namespace

void MOX_Window_SetSink(MOX_WINDOW_SINK pfnSink, void* pContext) {
    std::lock_guard<std::mutex> guard(SinkLock());
    g_pfnSink = pfnSink;
    g_pSinkContext = pContext;
}

int32_t MOX_Window_Show(void* hWnd) { return Send(hWnd, MOX_WINDOW_SHOW); }

int32_t MOX_Window_Hide(void* hWnd) { return Send(hWnd, MOX_WINDOW_HIDE); }

int32_t MOX_Window_Invalidate(void* hWnd, bool bErase) {
    return Send(hWnd, bErase ? MOX_WINDOW_INVALIDATE_ERASE : MOX_WINDOW_INVALIDATE);
}
