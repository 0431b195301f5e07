// Test-only query of the player stand-in's fisheye views: the state of one
// player port's correction and, for a sub-port of it, that view's record.
// Not part of the player interface; tests resolve it by name.
#pragma once

#include <stdint.h>

#include "siblings/abi/KinemodApi.h"

extern "C" {

typedef struct KINEVO_STANDIN_FEC {
    uint32_t uStructSize;   // set by the caller to sizeof(KINEVO_STANDIN_FEC)
    int32_t bEnabled;       // fisheye correction on
    uint32_t uViews;        // sub-ports open on the port
    uint32_t uOutlineMode;  // last Kinevo_FEC_SetPTZOutLineShowMode
    int32_t iCurrentPtz;    // current PTZ sub-port, -1 for none
    // The sub-port asked for (zero when it is not open):
    int32_t bView;
    uint32_t uPlaceType;
    uint32_t uCorrectType;
    void* hWnd;
    KINEVO_FEC_PARAM param;
    int32_t bDrawSet;
    void* pDrawUser;
    uint32_t uDrawCalls;  // draw callbacks raised for the view
    int32_t bScanning;
    float fScanSpeed;
} KINEVO_STANDIN_FEC;

typedef int32_t (*PFN_Kinevo_StandinFecQuery)(int32_t nPort, int32_t nSubPort, KINEVO_STANDIN_FEC* pOut);

}  // extern "C"

#define KINEVO_STANDIN_FEC_QUERY_NAME "Kinevo_StandinFecQuery"
