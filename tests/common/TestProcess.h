// Running a program to its end and reading what it printed, on any
// platform: the tests start gafren-host so, and the host its probe program.
// No shell stands between: each argument reaches the program as it is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testenv {

struct PROGRAM_RUN {
    bool bStarted = false;  // false when the program could not be started
    int iStartError = 0;    // then the system's error number, when it gave one
    int iStatus = -1;       // its exit status; -1 when it did not exit by itself
    std::string strOut;     // its standard output (with its standard error when merged)
    std::string strErr;     // its standard error, when kept apart
};

struct PROGRAM_OPTIONS {
    // "NAME=value" lines that replace (or add to) this process's environment
    // for the program.
    std::vector<std::string> vecEnv;
    bool bMergeErr = false;                       // standard error into strOut
    size_t uMaxOutput = static_cast<size_t>(-1);  // bytes kept of each stream; the rest is read and dropped
};

// Runs vecArgs[0] (a path, or a bare name looked up in the program path)
// with the other words as its arguments and an empty standard input, and
// waits for its end.
PROGRAM_RUN RunProgram(const std::vector<std::string>& vecArgs, const PROGRAM_OPTIONS& options = PROGRAM_OPTIONS());

}  // namespace testenv
