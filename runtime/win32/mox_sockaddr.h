// MOX_ADDR_T <-> Windows Sockets addresses.
#pragma once

#include "runtime/win32/mox_win32.h"

// Declares one conversion for each direction, each writing its result through out.
bool mox_addr_to_sockaddr(const MOX_ADDR_T* addr, struct sockaddr_storage* out, int* outLength);
bool mox_sockaddr_to_addr(const struct sockaddr* sa, int length, MOX_ADDR_T* out);
