// The counted unit of the system-stream transform library, for users that
// keep transform handles of their own (the audio/video mix). It is loaded
// and unloaded through CStreamConvert::LoadConvertLib / UnloadConvertLib.
#pragma once

#include "core/libs/CLibUnit.h"
#include "siblings/abi/VelquistApi.h"

namespace gafren {

CTableLibUnit<VELQ_API>& VelquistUnit();

}  // namespace gafren
