// Interface counters and link speed from the kernel's per-interface
// statistics under /sys/class/net.
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/mox.h"

namespace {

enum : uint64_t { kBitsPerMegabit = 1000000ull };

// One decimal value of a statistics file; false when it cannot be read.
bool read_value(const std::string& path, int64_t* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[32];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof(buf) - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(buf, &end, 10);
    if (end == buf || errno != 0 || (*end != '\n' && *end != '\0')) return false;
    *out = v;
    return true;
}

}  // namespace

int32_t MOX_GetIfCounters64(uint32_t index, MOX_IFCOUNTERS64_T* out) {
    if (out == nullptr || index == 0) return MOX_ERROR;
    char name[IF_NAMESIZE];
    if (::if_indextoname(index, name) == nullptr) return MOX_ERROR;
    const std::string base = std::string("/sys/class/net/") + name;
    const char* const files[4] = {"rx_bytes", "rx_packets", "tx_bytes", "tx_packets"};
    int64_t values[4];
    for (int i = 0; i < 4; ++i) {
        if (!read_value(base + "/statistics/" + files[i], &values[i]) || values[i] < 0) return MOX_ERROR;
    }
    // Virtual links (loopback, a link that is down) have no speed to report.
    int64_t megabits = 0;
    if (!read_value(base + "/speed", &megabits) || megabits < 0) megabits = 0;
    out->speed = static_cast<uint64_t>(megabits) * kBitsPerMegabit;
    out->inBytes = static_cast<uint64_t>(values[0]);
    out->inPackets = static_cast<uint64_t>(values[1]);
    out->outBytes = static_cast<uint64_t>(values[2]);
    out->outPackets = static_cast<uint64_t>(values[3]);
    return MOX_OK;
}
