// The listening socket every raw-socket server of the simulator starts from.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/mox.h"

namespace devsim {

// A socket listening on strHost (an IPv6 literal when it holds ':') and
// uPort (0: the system's choice); the bound port in *pBoundPort.
// MOX_INVALID_SOCKET on failure.
MOX_SOCKET OpenListener(const std::string& strHost, uint16_t uPort, uint16_t* pBoundPort);

}  // namespace devsim
