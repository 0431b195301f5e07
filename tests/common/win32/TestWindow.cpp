/*
 * Gives tests a real window whose visibility they can query: Create hands it out as a plain
 * pointer, ShownState reads it, and the caller must pass it to Destroy.
 */
#include "tests/common/TestWindow.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace testwindow {
namespace {

const char kClassName[] = "GafrenTestWindow";

bool RegisterOnce() {
    // The static runs the registration once, on the first call; a failure is remembered too, so
    // later calls also give null.
    static const bool registered = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClassName;
        return RegisterClassA(&wc) != 0;
    }();
    return registered;
}

}  // namespace

// A top-level window, created hidden.
void* Create() {
    if (!RegisterOnce()) return nullptr;
    return CreateWindowExA(0, kClassName, "gafren test", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

// Windows lets only the thread that created a window destroy it.
void Destroy(void* hWnd) { DestroyWindow(static_cast<HWND>(hWnd)); }

EShown ShownState(void* hWnd) { return IsWindowVisible(static_cast<HWND>(hWnd)) ? SHOWN_YES : SHOWN_NO; }

}  // namespace testwindow
