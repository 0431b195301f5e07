// Interface counters and link speed from the IP helper's interface rows.
#include <cstring>

#include "runtime/win32/mox_win32.h"

namespace {

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFFFFFFull); }

}  // namespace

int32_t MOX_GetIfCounters64(uint32_t index, MOX_IFCOUNTERS64_T* out) {
    if (out == nullptr || index == 0) return MOX_ERROR;
    const PFN_GetIfEntry2 pfnGet = mox_win32_ifentry_entry();
    if (pfnGet == nullptr) return MOX_ERROR;
    MIB_IF_ROW2 row;
    std::memset(&row, 0, sizeof(row));
    row.InterfaceIndex = index;
    if (pfnGet(&row) != NO_ERROR) return MOX_ERROR;
    // A link without a known speed reports all ones.
    out->speed = row.ReceiveLinkSpeed == ~0ull ? 0 : row.ReceiveLinkSpeed;
    out->inBytes = row.InOctets;
    out->inPackets = row.InUcastPkts + row.InNUcastPkts;
    out->outBytes = row.OutOctets;
    out->outPackets = row.OutUcastPkts + row.OutNUcastPkts;
    return MOX_OK;
}

int32_t MOX_GetIfCounters(uint32_t index, MOX_IFCOUNTERS_T* out) {
    if (out == nullptr) return MOX_ERROR;
    MOX_IFCOUNTERS64_T wide;
    if (MOX_GetIfCounters64(index, &wide) != MOX_OK) return MOX_ERROR;
    out->speed = wide.speed > 0xFFFFFFFFull ? 0xFFFFFFFFu : low32(wide.speed);
    out->inBytes = low32(wide.inBytes);
    out->inPackets = low32(wide.inPackets);
    out->outBytes = low32(wide.outBytes);
    out->outPackets = low32(wide.outPackets);
    return MOX_OK;
}
