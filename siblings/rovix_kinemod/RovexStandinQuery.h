// Test-only query of the second player stand-in: what one play handle has
// seen of its stream, or (ROVEX_STANDIN_ALL_HANDLES) the sums over every
// stream opened since the stand-in was loaded, in the first player
// stand-in's record. Not part of the player interface; tests resolve it by
// name from the loaded stand-in.
#pragma once

#include <stdint.h>

#include "siblings/kinemod/KinemodStandinQuery.h"

extern "C" {

enum : int32_t { ROVEX_STANDIN_ALL_HANDLES = -1 };

// 0, or -1 for an unknown handle or a record of another size.
typedef int32_t (*PFN_ROVEX_StandinQuery)(int32_t nPort, KINEVO_STANDIN_STATS* pStats);

}  // extern "C"

#define ROVEX_STANDIN_QUERY_NAME "ROVEX_StandinQuery"
