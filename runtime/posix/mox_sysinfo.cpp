// System information of the runtime: processors, their times, memory.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/mox.h"

namespace {

// Reads processor times, memory figures and the process's address space from /proc and converts
// them to the contract's units, 100 ns steps and bytes. The helpers parse one /proc file each and
// return false when an expected value is absent; the MOX_ functions turn that into MOX_ERROR.
// Nothing is cached, so two calls may see different values, even a different number of processors.
enum : uint64_t {
    kHundredNsPerSecond = 10000000ull,
    kBytesPerKiB = 1024ull,
    // User address space of x86-64 with four-level page tables.
    kUserAddressSpace = 0x800000000000ull,
};

// The "cpuN" lines of /proc/stat in clock ticks:
// user nice system idle iowait irq softirq.
struct SCpuTicks {
    uint64_t m_aTicks[7];
};

bool read_cpu_ticks(std::vector<SCpuTicks>* out) {
    FILE* f = std::fopen("/proc/stat", "re");
    if (f == nullptr) return false;
    // A longer line arrives in pieces; the later pieces hold only numbers and fail the "cpu" test
    // below.
    char line[512];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        // "cpu " is the sum over all processors; "cpuN" one of them.
        if (std::strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9') continue;
        SCpuTicks t;
        unsigned id = 0;
        unsigned long long v[7];
        // The id is read only to get past it. Entries follow the file's order, so with cpu1
        // offline, index 1 holds cpu2. One malformed line fails the whole read.
        if (std::sscanf(line, "cpu%u %llu %llu %llu %llu %llu %llu %llu", &id, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                        &v[6]) != 8) {
            std::fclose(f);
            return false;
        }
        for (int i = 0; i < 7; ++i)
            t.m_aTicks[i] = v[i];
        out->push_back(t);
    }
    std::fclose(f);
    return !out->empty();
}

// "Key:   123 kB" lines of /proc/meminfo, in bytes.
bool read_meminfo(uint64_t* total, uint64_t* available, uint64_t* swapTotal, uint64_t* swapFree) {
    FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr) return false;
    struct {
        const char* key;
        uint64_t* out;
        bool seen;
    } keys[] = {{"MemTotal:", total, false},
                {"MemAvailable:", available, false},
                {"SwapTotal:", swapTotal, false},
                {"SwapFree:", swapFree, false}};
    char line[256];
    while (std::fgets(line, sizeof(line), f) != nullptr) {
        for (auto& k : keys) {
            const size_t n = std::strlen(k.key);
            unsigned long long kib = 0;
            // The key includes its colon, so a longer name with the same beginning cannot match. A
            // figure of 2048 kB is stored as 2097152 bytes.
            if (std::strncmp(line, k.key, n) == 0 && std::sscanf(line + n, "%llu", &kib) == 1) {
                *k.out = kib * kBytesPerKiB;
                k.seen = true;
            }
        }
    }
    std::fclose(f);
    // All four keys are required; on failure some outputs may already have been written.
    for (const auto& k : keys)
        if (!k.seen) return false;
    return true;
}

// The process's mapped address space (VmSize) in bytes.
bool read_vm_size(uint64_t* out) {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), f) != nullptr) {
        unsigned long long kib = 0;
        // The blank in the format also matches the tab that follows the colon in this file.
        if (std::sscanf(line, "VmSize: %llu", &kib) == 1) {
            *out = kib * kBytesPerKiB;
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

}  // namespace

uint32_t MOX_GetProcessorCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; callers then still get a usable count of 1.
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

int32_t MOX_GetProcessorTimes(MOX_CPU_TIMES_T* buffer, uint32_t* inOutSize) {
    if (inOutSize == nullptr) return MOX_ERROR;
    std::vector<SCpuTicks> cpus;
    if (!read_cpu_ticks(&cpus)) return MOX_ERROR;
    const uint64_t needed = static_cast<uint64_t>(cpus.size()) * sizeof(MOX_CPU_TIMES_T);
    // The size is reported through 32 bits, so a larger one is refused rather than cut off.
    if (needed > 0xFFFFFFFFull) return MOX_ERROR;
    const uint32_t given = *inOutSize;
    *inOutSize = static_cast<uint32_t>(needed);
    // The needed size has been stored by now, so a first call with a null buffer returns MOX_ERROR
    // but tells the caller how much to allocate.
    if (buffer == nullptr || given < needed) return MOX_ERROR;
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) return MOX_ERROR;
    // With 100 ticks per second one tick is 100000 units, so 250 ticks give 25000000, or 2.5 s.
    const uint64_t perTick = kHundredNsPerSecond / static_cast<uint64_t>(hz);
    enum { USER, NICE, SYSTEM, IDLE, IOWAIT, IRQ, SOFTIRQ };
    for (size_t i = 0; i < cpus.size(); ++i) {
        const uint64_t* t = cpus[i].m_aTicks;
        MOX_CPU_TIMES_T& out = buffer[i];
        std::memset(&out, 0, sizeof(out));
        // Waiting for I/O counts as idle, as the processor has nothing to run meanwhile.
        out.idle = static_cast<int64_t>((t[IDLE] + t[IOWAIT]) * perTick);
        out.user = static_cast<int64_t>((t[USER] + t[NICE]) * perTick);
        // Softirq and irq times are reported on their own and again inside kernel, so a total is
        // kernel plus user, without adding these two.
        out.dpc = static_cast<int64_t>(t[SOFTIRQ] * perTick);
        out.interrupt = static_cast<int64_t>(t[IRQ] * perTick);
        // Kernel time includes the idle time, as the contract's query counts it.
        out.kernel = static_cast<int64_t>((t[SYSTEM] + t[IRQ] + t[SOFTIRQ]) * perTick) + out.idle;
    }
    return MOX_OK;
}

int32_t MOX_GetMemoryStatus(MOX_MEMSTATUS_T* out) {
    if (out == nullptr) return MOX_ERROR;
    uint64_t total = 0;
    uint64_t available = 0;
    uint64_t swapTotal = 0;
    uint64_t swapFree = 0;
    uint64_t vmSize = 0;
    // Both reads must succeed before anything is written to out.
    if (!read_meminfo(&total, &available, &swapTotal, &swapFree) || !read_vm_size(&vmSize)) return MOX_ERROR;
    uint64_t space = kUserAddressSpace;
    struct rlimit lim;
    // A limit on the address space counts only where it is lower than what the processor offers.
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < space)
        space = lim.rlim_cur;
    out->totalPhys = total;
    out->availPhys = available;
    // The page file of the contract is what memory and swap can hold together.
    out->totalPageFile = total + swapTotal;
    out->availPageFile = available + swapFree;
    out->totalVirtual = space;
    // The limit can be set below what is already mapped; the test keeps the unsigned difference
    // from wrapping. With 8 GiB allowed and 3 GiB mapped, 5 GiB remain.
    out->availVirtual = vmSize < space ? space - vmSize : 0;
    return MOX_OK;
}
