// Monotonic ticks, and sleeping. Never the wall clock: a time-out must not
// move when the system time is set.
#include <time.h>

#include <cerrno>

#include "runtime/mox.h"

uint64_t MOX_GetTickMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return (us + 500u) / 1000u;
}

int64_t MOX_GetTickUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void MOX_Sleep(uint32_t ms) {
    struct timespec req;
    req.tv_sec = static_cast<time_t>(ms / 1000u);
    req.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

void MOX_USleep(uint64_t us) {
    const uint64_t ms = us / 1000u;
    MOX_Sleep(ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(ms));
}
