// gafren-host of this build run on a script with the library of this build,
// as a user runs it, on any platform.
#pragma once

#include <string>
#include <vector>

#include "tests/common/TestProcess.h"

namespace hosttest {

// The program and the library (GAFREN_BUILD_DIR).
std::string HostProgram();
std::string HostLibrary();

// Runs the host on the script, its work folders under strTempDir, with the
// settings of vecEnv; the output's lines end in '\n' whatever the platform
// writes (Windows: "\r\n").
testenv::PROGRAM_RUN RunHost(const std::string& strScript, const std::string& strTempDir, bool bMergeErr,
                             std::vector<std::string> vecEnv = {});

// The host could not run ffprobe for its probe command: under CI on a system
// that has it (Linux) that fails the test; elsewhere the probe's checks are
// skipped with the reason.
bool ProbeUnavailable(const std::string& strOut);

}  // namespace hosttest
