// The adapter list's platform-free steps, shared by the backends.
#pragma once

#include "runtime/mox.h"

// An adapter's hardware address holds at most this many bytes.
constexpr uint32_t kMoxMaxHwAddr = 8;

// Appends a zeroed item to a list: null without memory (the item is left out).
MOX_ADAPTER_ADDR_T* mox_adapter_append(MOX_ADAPTER_ADDR_T** list);

// Per backend: the list from the platform's enumeration, one item per
// non-loopback adapter. The IPv6 form keeps only adapters with IPv6
// addresses and holds bytes in every list.
int32_t mox_build_adapter_list(MOX_ADAPTER_T** outList, bool v6Form);
