// The fisheye correction of one player port of the stand-in: its sub-ports
// (views) with their parameter records, windows and draw callbacks. The
// draw callbacks are raised on the port's decode thread for each frame shown.
#pragma once

#include <stdint.h>

#include <map>

#include "siblings/abi/KinemodApi.h"

namespace kinemod {

enum : uint32_t {
    KINEVO_FEC_MAX_VIEWS = 16,  // sub-ports one port hands out at most
    KINEVO_FEC_VIEW_KINDS = 3,  // view parameter kinds 1..3
};

struct SFecView {
    uint32_t uPlaceType = 0;
    uint32_t uCorrectType = 0;
    void* hWnd = nullptr;
    KINEVO_FEC_PARAM param = {};
    KinevoFecDrawCB pfnDraw = nullptr;
    void* pDrawUser = nullptr;
    uint32_t uDrawCalls = 0;
    bool bScanning = false;
    float fScanSpeed = 0.0f;
    std::map<uint32_t, float> effects;  // correction effect by kind
    int32_t nModelType = 0;
};

struct SFecState {
    bool bEnabled = false;
    int32_t nNextSubPort = 1;
    uint32_t uOutlineMode = 0;
    int32_t nCurrentPtz = -1;
    std::map<int32_t, SFecView> views;
};

}  // namespace kinemod
