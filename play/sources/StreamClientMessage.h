// The message handler that the playback and network stream clients are
// given: every message is ignored.
#pragma once

#include <stdint.h>

namespace gafren {

void IgnoreStreamClientMessage(int32_t nHandle, int32_t nMessage, void* pData, uint32_t nLen, void* pUser);

}  // namespace gafren
