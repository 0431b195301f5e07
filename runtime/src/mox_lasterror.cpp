// The calling thread's last runtime error in the contract's numbers.
#include "runtime/mox.h"

namespace {
thread_local int32_t t_iLastError = MOX_ERROR_SUCCESS;
}  // namespace

int32_t MOX_GetLastError() { return t_iLastError; }

void MOX_SetLastError(int32_t error) { t_iLastError = error; }
