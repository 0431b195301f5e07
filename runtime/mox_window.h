// The one seam for what the library asks of a host window: show, hide and
// repaint. A window handle is an opaque value owned by the host; on POSIX
// there is no window system behind it, so each request goes to the sink the
// host (or a test) registered, which may record or act on it.
#pragma once

#include <cstdint>

enum EMoxWindowOp : int32_t {
    MOX_WINDOW_HIDE = 0,
    MOX_WINDOW_SHOW = 1,
    MOX_WINDOW_INVALIDATE = 2,        // repaint the whole client area
    MOX_WINDOW_INVALIDATE_ERASE = 3,  // repaint, erasing the background first
};

// Receives every request with the handle exactly as the library gave it;
// it must not call the seam itself.
typedef void (*MOX_WINDOW_SINK)(void* hWnd, int32_t iOp, void* pContext);

// Installs the sink (null removes it). Once the call returns the old sink
// is no longer called and no call of it is still running.
void MOX_Window_SetSink(MOX_WINDOW_SINK pfnSink, void* pContext);

// Each returns MOX_OK, or MOX_ERROR for a null handle (nothing is sent).
int32_t MOX_Window_Show(void* hWnd);
int32_t MOX_Window_Hide(void* hWnd);
int32_t MOX_Window_Invalidate(void* hWnd, bool bErase);
