// Monotonic ticks from the performance counter, and sleeping. Never the
// wall clock: a time-out must not move when the system time is set.
#include "runtime/win32/mox_win32.h"

namespace {

constexpr uint64_t kUsPerSec = 1000000u;

// Counter frequency, read once (it is fixed at boot); 0 when unusable.
uint64_t counter_frequency() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : 0u;
    }();
    return frequency;
}

// Microseconds on the monotonic clock. The split into whole seconds and a
// remainder keeps counter x 1,000,000 from wrapping after weeks of uptime.
uint64_t tick_us() {
    const uint64_t f = counter_frequency();
    LARGE_INTEGER c;
    if (f != 0 && QueryPerformanceCounter(&c) && c.QuadPart >= 0) {
        const uint64_t count = static_cast<uint64_t>(c.QuadPart);
        return count / f * kUsPerSec + count % f * kUsPerSec / f;
    }
    // Still monotonic: the interrupt-time tick, in milliseconds.
    return GetTickCount64() * 1000u;
}

}  // namespace

uint64_t MOX_GetTickMs() { return (tick_us() + 500u) / 1000u; }

int64_t MOX_GetTickUs() { return static_cast<int64_t>(tick_us()); }

void MOX_Sleep(uint32_t ms) { Sleep(ms == MOX_INFINITE ? ms - 1 : ms); }

void MOX_USleep(uint64_t us) {
    const uint64_t ms = us / 1000u;
    MOX_Sleep(ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(ms));
}
