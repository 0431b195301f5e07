// A file size limit for one piece of work, so that a test can make a write
// fail part of the way through.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace exporttest {

// False where the system has no such limit for a process (Windows).
bool CanLimitFileSize();

// Runs fnCheck in a child process whose files cannot grow past uBytes (a
// write past it fails instead of ending the process) and gives its result in
// *pPassed. False with *pWhy when the child did not run to its end.
bool RunWithFileSizeLimit(uint64_t uBytes, const std::function<bool()>& fnCheck, bool* pPassed, std::string* pWhy);

}  // namespace exporttest
