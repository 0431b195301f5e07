// The unit over the key-service plug-in library: counted load and unload on
// the common shape; a missing entry stores 700.
#pragma once

#include <cstdint>

#include "core/libs/CLibUnit.h"
#include "siblings/abi/PokavApi.h"

namespace gafren {

class CPOKAVSDKModule {
public:
    // True when loaded (error 1 when the library does not load).
    static bool LoadPOKAVSDKMdLib();
    static bool UnloadPOKAVSDKMdLib();
    static int32_t GetInitCount();
    static CTableLibUnit<POKAV_API>& Unit();

    // The wrappers: 1 on success, 0 on failure (700 missing, else the
    // plug-in's code as the last error).
    static int32_t GetVersion();
    static int32_t PluginCreate(POKAV_INPUT* pInput, void** phPlugin);
    static int32_t PluginProcess(void* hPlugin, POKAV_INPUT* pInput, POKAV_OUTPUT* pOutput);
    static int32_t PluginGetProgress(void* hPlugin);  // the percentage, or -1
    static int32_t PluginRelease(void** phPlugin);
};

}  // namespace gafren
