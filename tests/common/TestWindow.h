// Host windows for tests of the window seam: a real window of the system
// where there is a window system (Windows), an opaque value of the test's
// own elsewhere.
#pragma once

namespace testwindow {

void* Create();  // null on failure
void Destroy(void* hWnd);
enum EShown { SHOWN_UNKNOWN = -1, SHOWN_NO = 0, SHOWN_YES = 1 };
// Whether the system shows the window now; unknown without a window system.
EShown ShownState(void* hWnd);

}  // namespace testwindow
