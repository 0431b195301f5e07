// Interface counters and link speed from the IP helper's interface rows.
#include <cstring>

#include "runtime/win32/mox_win32.h"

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
