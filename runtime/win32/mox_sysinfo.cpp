// System information of the runtime.
#include "runtime/win32/mox_win32.h"

uint32_t MOX_GetProcessorCount() {
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}
