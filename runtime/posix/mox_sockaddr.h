// MOX_ADDR_T <-> platform socket addresses (the family numbers differ).
#pragma once

#include <sys/socket.h>

#include "runtime/mox.h"

bool mox_addr_to_sockaddr(const MOX_ADDR_T* addr, struct sockaddr_storage* out, socklen_t* outLength);
bool mox_sockaddr_to_addr(const struct sockaddr* sa, socklen_t length, MOX_ADDR_T* out);
