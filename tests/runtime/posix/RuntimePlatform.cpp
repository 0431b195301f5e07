/*
 * Answers the runtime tests' questions about the platform with POSIX calls on the running process.
 */
#include "tests/runtime/RuntimePlatform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/mox_testhook.h"

namespace rtplatform {

bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only when the library is already in the process; that handle
    // holds a reference, so it is closed again.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return false;
    ::dlclose(h);
    return true;
}

bool AtNormalPriority() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, 0) == 0 && errno == 0;
}

const bool kRaisingNeedsARight = true;

bool HasRaiseRight() { return ::geteuid() == 0; }

bool DropRaiseRight() {
    // Soft and hard limit both go to zero.
    struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_NICE, &none) != 0) return false;
    return ::geteuid() != 0 || ::setuid(65534) == 0;  // root keeps CAP_SYS_NICE otherwise
}

const bool kClassShowsInThreadLevels = true;

const bool kLeaseFiles = true;

void SetLeaseFolders(const char* networkd, const char* client) { MOX_TestSetLeaseFolders(networkd, client); }

const char* const kNullDevice = "/dev/null";

MOX_HANDLE OpenFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Descriptor 0 is valid, so only negative values are failures; the descriptor's number itself
    // becomes the handle.
    return fd < 0 ? MOX_INVALID_FILE : reinterpret_cast<MOX_HANDLE>(static_cast<intptr_t>(fd));
}

}  // namespace rtplatform
