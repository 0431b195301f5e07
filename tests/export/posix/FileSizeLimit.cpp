/*
 * Runs a check in a forked child under a lowered RLIMIT_FSIZE and reads the outcome from its exit
 * status.
 */
#include "tests/export/FileSizeLimit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace exporttest {

namespace {
// Exit codes of the child; NO_LIMIT keeps a refused limit apart from a failed check.
enum : int { CHECK_PASSED = 0, CHECK_FAILED = 1, NO_LIMIT = 2 };
}

bool CanLimitFileSize() { return true; }

// A child, so that the limit stays there.
bool RunWithFileSizeLimit(uint64_t uBytes, const std::function<bool()>& fnCheck, bool* pPassed, std::string* pWhy) {
    const pid_t pid = fork();
    if (pid < 0) {
        *pWhy = "fork failed";
        return false;
    }
    if (pid == 0) {
        // By default the signal ends the process; once ignored, the write itself fails and fnCheck
        // can see it.
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit lim = {static_cast<rlim_t>(uBytes), static_cast<rlim_t>(uBytes)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(NO_LIMIT);
        // _exit skips the exit handlers and the stdio buffers that the child copied from the
        // parent.
        _exit(fnCheck() ? CHECK_PASSED : CHECK_FAILED);
    }
    int iStatus = 0;
    if (waitpid(pid, &iStatus, 0) != pid || !WIFEXITED(iStatus)) {
        *pWhy = "the child did not exit";
        return false;
    }
    if (WEXITSTATUS(iStatus) == NO_LIMIT) {
        *pWhy = "setrlimit refused the limit";
        return false;
    }
    *pPassed = WEXITSTATUS(iStatus) == CHECK_PASSED;
    return true;
}

}  // namespace exporttest
