/*
 * Runs the host program of this build on a script and hands back its exit status and output with
 * line ends made uniform. A start that fails is recorded as a test failure, yet the result is
 * still returned, so callers go on to their own checks.
 */
#include "tests/host/HostRun.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/common/TestDirs.h"
#include "tests/common/TestEnv.h"

namespace hosttest {

namespace {

// Drops a '\r' only directly before '\n': "a\r\nb\r" becomes "a\nb\r".
std::string WithNewlines(std::string strText) {
    std::string strOut;
    strOut.reserve(strText.size());
    for (size_t i = 0; i < strText.size(); ++i)
        if (!(strText[i] == '\r' && i + 1 < strText.size() && strText[i + 1] == '\n')) strOut += strText[i];
    return strOut;
}

}  // namespace

std::string HostProgram() { return gftest::BuildDir() + "/tools/host/" GAFREN_HOST_PROGRAM_FILE; }

std::string HostLibrary() { return gftest::BuildDir() + "/" GAFREN_HOST_LIBRARY_FILE; }

testenv::PROGRAM_RUN RunHost(const std::string& strScript, const std::string& strTempDir, bool bMergeErr,
                             std::vector<std::string> vecEnv) {
    testenv::PROGRAM_OPTIONS options;
    options.vecEnv = std::move(vecEnv);
    options.vecEnv.push_back("TMPDIR=" + strTempDir);  // the script's work folders go with the test's
    options.bMergeErr = bMergeErr;
    testenv::PROGRAM_RUN run = testenv::RunProgram({HostProgram(), "--lib", HostLibrary(), strScript}, options);
    EXPECT_TRUE(run.bStarted) << "cannot start " << HostProgram() << " (system error " << run.iStartError << ")";
    run.strOut = WithNewlines(run.strOut);
    run.strErr = WithNewlines(run.strErr);
    return run;
}

// Under CI the failure is recorded without ending the function, so true is returned there as well
// and the caller still leaves out its ffprobe checks. Only the exact value "true" of CI counts.
bool ProbeUnavailable(const std::string& strOut) {
    if (strOut.find("ffprobe could not be run") == std::string::npos) return false;
    const char* pszCi = std::getenv("CI");
    if (testenv::RunsLinuxPrograms() && pszCi && std::string(pszCi) == "true") ADD_FAILURE() << "ffprobe is missing";
    return true;
}

}  // namespace hosttest
