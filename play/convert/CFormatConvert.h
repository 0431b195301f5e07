// The format conversion library's unit: a recording of a stream whose media
// header asks for it loads the library when it starts and unloads it when
// it stops. Nothing calls its entries.
#pragma once

#include <cstdint>

namespace gafren {

class CFormatConvert {
public:
    // 1 loaded, 0 not loadable (the caller stores its error).
    static int32_t LoadLib();
    static bool UnloadLib();
    static int32_t GetInitCount();
};

}  // namespace gafren
