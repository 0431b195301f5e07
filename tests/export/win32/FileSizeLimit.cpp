#include "tests/export/FileSizeLimit.h"

namespace exporttest {

// Windows limits no file's size for a process (a job object limits memory and
// time, not what a file may hold).
bool CanLimitFileSize() { return false; }

bool RunWithFileSizeLimit(uint64_t, const std::function<bool()>&, bool*, std::string* pWhy) {
    *pWhy = "no file size limit on this system";
    return false;
}

}  // namespace exporttest
