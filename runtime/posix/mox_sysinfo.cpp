// System information of the runtime.
#include <unistd.h>

#include "runtime/mox.h"

uint32_t MOX_GetProcessorCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}
