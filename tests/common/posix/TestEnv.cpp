/*
 * Changes this process's environment through the C library and answers two questions about the
 * platform with fixed values.
 */
#include "tests/common/TestEnv.h"

#include <stdlib.h>

namespace testenv {

bool SetEnv(const char* pszName, const char* pszValue) { return setenv(pszName, pszValue, 1) == 0; }

bool UnsetEnv(const char* pszName) { return unsetenv(pszName) == 0; }

bool KeepsUpWithAFullSpeedStream() { return true; }

bool RunsLinuxPrograms() { return true; }

}  // namespace testenv
