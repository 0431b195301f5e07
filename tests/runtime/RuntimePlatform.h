// What the runtime tests ask of the platform itself; one implementation
// file per platform (posix/, win32/), and the platform's socket headers in
// <platform>/RuntimeSockets.h.
#pragma once

#include <string>

#include "runtime/mox.h"

namespace rtplatform {

// True while the file is loaded in this process (asks without loading it).
bool IsLoaded(const std::string& path);

// Whether the process runs at the normal priority (POSIX: nice 0; Windows:
// the normal class), the origin the level tests read from.
bool AtNormalPriority();

// Whether raising a priority needs a right (POSIX: CAP_SYS_NICE or
// RLIMIT_NICE; Windows: a thread's level within its class needs none).
extern const bool kRaisingNeedsARight;
bool HasRaiseRight();
// Gives the right up for good (run in a child process); false on failure
// or where there is no such right.
bool DropRaiseRight();
// Whether a process priority class shows in its threads' levels (POSIX: a
// class is a nice value on every thread; Windows: each thread keeps its
// level relative to the class).
extern const bool kClassShowsInThreadLevels;

// Whether DHCP state comes from lease files that a test can point elsewhere.
extern const bool kLeaseFiles;
void SetLeaseFolders(const char* networkd, const char* client);

// The system's null device, a character device every platform has.
extern const char* const kNullDevice;

// A handle on a folder as the platform opens one to ask about it; all ones
// on failure. MOX_CloseFile closes it.
MOX_HANDLE OpenFolder(const std::string& path);

}  // namespace rtplatform
