// Setting and removing environment variables from a test, on any platform.
#pragma once

namespace testenv {

// True when the variable now has the value / is gone.
bool SetEnv(const char* pszName, const char* pszValue);
bool UnsetEnv(const char* pszName);

}  // namespace testenv
