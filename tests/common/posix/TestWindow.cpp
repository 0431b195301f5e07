#include "tests/common/TestWindow.h"

namespace testwindow {

// No window system: a distinct address stands for a host's window.
void* Create() { return new int(0); }

void Destroy(void* hWnd) { delete static_cast<int*>(hWnd); }

EShown ShownState(void*) { return SHOWN_UNKNOWN; }

}  // namespace testwindow
