#include "tests/common/TestEnv.h"

#include <stdlib.h>

namespace testenv {

bool SetEnv(const char* pszName, const char* pszValue) { return _putenv_s(pszName, pszValue) == 0; }

// An empty value removes the variable from the C library's environment.
bool UnsetEnv(const char* pszName) { return _putenv_s(pszName, "") == 0; }

bool KeepsUpWithAFullSpeedStream() { return false; }

bool RunsLinuxPrograms() { return false; }

}  // namespace testenv
