// The 32-bit form of the interface counters, from the backend's 64-bit one.
#include "runtime/mox.h"

namespace {

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFFFFFFull); }

}  // namespace

int32_t MOX_GetIfCounters(uint32_t index, MOX_IFCOUNTERS_T* out) {
    if (out == nullptr) return MOX_ERROR;
    MOX_IFCOUNTERS64_T wide;
    if (MOX_GetIfCounters64(index, &wide) != MOX_OK) return MOX_ERROR;
    // A speed past 32 bits reads as the largest one the field holds.
    out->speed = wide.speed > 0xFFFFFFFFull ? 0xFFFFFFFFu : low32(wide.speed);
    out->inBytes = low32(wide.inBytes);
    out->inPackets = low32(wide.inPackets);
    out->outBytes = low32(wide.outBytes);
    out->outPackets = low32(wide.outPackets);
    return MOX_OK;
}
