// System information of the runtime: processors, their times, memory.
#include "runtime/win32/mox_win32.h"

#include <cstring>
#include <vector>

namespace {

// The kernel's per-processor times (SystemProcessorPerformanceInformation),
// in units of 100 ns.
enum : ULONG { kSystemProcessorPerformanceInformation = 8 };
struct SProcessorPerformance {
    LARGE_INTEGER m_idle;
    LARGE_INTEGER m_kernel;  // includes the idle time
    LARGE_INTEGER m_user;
    LARGE_INTEGER m_dpc;
    LARGE_INTEGER m_interrupt;
    ULONG m_uInterrupts;
};
typedef LONG(WINAPI* PFN_NtQuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);

// The query is not part of the documented interface: looked up at run time
// in the already loaded system library.
PFN_NtQuerySystemInformation query_entry() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    return reinterpret_cast<PFN_NtQuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
}

// The free part of the process's address space, region by region: exact
// where the system's own figure is only an estimate.
uint64_t free_address_space(uint64_t fallback) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const char* p = static_cast<const char*>(info.lpMinimumApplicationAddress);
    const char* end = static_cast<const char*>(info.lpMaximumApplicationAddress);
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    while (p < end && VirtualQuery(p, &region, sizeof(region)) == sizeof(region)) {
        if (region.State == MEM_FREE) total += region.RegionSize;
        if (region.RegionSize == 0) return fallback;
        p = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return total > 0 ? total : fallback;
}

}  // namespace

uint32_t MOX_GetProcessorCount() {
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

int32_t MOX_GetProcessorTimes(MOX_CPU_TIMES_T* buffer, uint32_t* inOutSize) {
    if (inOutSize == nullptr) return MOX_ERROR;
    const PFN_NtQuerySystemInformation pfnQuery = query_entry();
    if (pfnQuery == nullptr) return MOX_ERROR;
    SYSTEM_INFO info;
    GetSystemInfo(&info);  // the processors of the caller's group, as the query reports them
    const DWORD processors = info.dwNumberOfProcessors;
    if (processors == 0) return MOX_ERROR;
    std::vector<SProcessorPerformance> times(processors);
    ULONG got = 0;
    if (pfnQuery(kSystemProcessorPerformanceInformation, times.data(),
                 static_cast<ULONG>(times.size() * sizeof(SProcessorPerformance)), &got) != 0)
        return MOX_ERROR;
    const size_t count = got / sizeof(SProcessorPerformance);
    const uint64_t needed = static_cast<uint64_t>(count) * sizeof(MOX_CPU_TIMES_T);
    const uint32_t given = *inOutSize;
    *inOutSize = static_cast<uint32_t>(needed);
    if (count == 0 || buffer == nullptr || given < needed) return MOX_ERROR;
    for (size_t i = 0; i < count; ++i) {
        MOX_CPU_TIMES_T& out = buffer[i];
        std::memset(&out, 0, sizeof(out));
        out.idle = times[i].m_idle.QuadPart;
        out.kernel = times[i].m_kernel.QuadPart;
        out.user = times[i].m_user.QuadPart;
        out.dpc = times[i].m_dpc.QuadPart;
        out.interrupt = times[i].m_interrupt.QuadPart;
    }
    return MOX_OK;
}

int32_t MOX_GetMemoryStatus(MOX_MEMSTATUS_T* out) {
    if (out == nullptr) return MOX_ERROR;
    MEMORYSTATUSEX status;
    std::memset(&status, 0, sizeof(status));
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return MOX_ERROR;
    out->totalPhys = status.ullTotalPhys;
    out->availPhys = status.ullAvailPhys;
    out->totalPageFile = status.ullTotalPageFile;
    out->availPageFile = status.ullAvailPageFile;
    out->totalVirtual = status.ullTotalVirtual;
    out->availVirtual = free_address_space(status.ullAvailVirtual);
    return MOX_OK;
}
