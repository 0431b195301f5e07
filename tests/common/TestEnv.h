// Setting and removing environment variables from a test, on any platform.
#pragma once

namespace testenv {

// True when the variable now has the value / is gone.
bool SetEnv(const char* pszName, const char* pszValue);
bool UnsetEnv(const char* pszName);

// False where a stream from the simulator at full speed over loopback
// outruns the test process (the Windows build under wine): the answers a
// start waits for then queue behind megabytes of frames.
bool KeepsUpWithAFullSpeedStream();

// False where the test process cannot run the Linux programs some cases read
// their results back with through a pipe (soxi, ffprobe, file, zip, python3, openssl, base64, ls):
// the Windows build under wine, whose shell is not the Linux one.
bool RunsLinuxPrograms();

}  // namespace testenv
