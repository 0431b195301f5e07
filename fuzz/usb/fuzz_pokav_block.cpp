// A run description and output-path block made of the input (zero-padded):
// the run must either be refused or end, and its release must return.
// No library is loaded, so nothing is written; files named by the input are
// only read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gafren.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    std::vector<uint8_t> blocks(GF_POKAV_DESC_SIZE + GF_POKAV_OUTPUT_PATHS_SIZE, 0);
    std::memcpy(blocks.data(), pData, nSize < blocks.size() ? nSize : blocks.size());
    const int32_t iId = GF_POKAVPluginRun(blocks.data(), blocks.data() + GF_POKAV_DESC_SIZE);
    if (iId >= 0) {
        char szPath1[256], szPath2[256];
        GF_GetPokavProgress(iId, szPath1, szPath2);
        if (GF_POKAVRelease(iId) != 0) __builtin_trap();  // a started run must be releasable
    }
    return 0;
}
