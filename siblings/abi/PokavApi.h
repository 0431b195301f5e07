// Entry points of the key-service plug-in library and the records a run
// hands it. 0 is success; the progress is a percentage.
#pragma once

#include <stdint.h>

extern "C" {

// The run's input: both frames back to back, the 12 parameters as the page
// gave them (W, H, two values, w, h, six values), the data file's bytes.
typedef struct POKAV_INPUT {
    uint8_t* pFrames;
    uint32_t aParams[12];
    uint8_t* pData;
    float fPitch;
    uint32_t nReserved;
} POKAV_INPUT;

typedef struct POKAV_OUTPUT {
    uint8_t* pResult;  // POKAV_RESULT_SIZE + 1 bytes
    uint8_t* pFrame;   // output frame size + 1 bytes
} POKAV_OUTPUT;

}  // extern "C"

#define POKAV_API_LIST(X)                                                                                              \
    X(int32_t, POKAV_GetVersion, (void))                                                                               \
    X(int32_t, POKAV_Plugin_Process, (void* hPlugin, POKAV_INPUT* pInput, POKAV_OUTPUT* pOutput))                      \
    X(int32_t, POKAV_Plugin_Create, (POKAV_INPUT * pInput, void** phPlugin))                                           \
    X(int32_t, POKAV_Plugin_GetProgress, (void* hPlugin))                                                              \
    X(int32_t, POKAV_Plugin_Release, (void** phPlugin))

extern "C" {
#define POKAV_TYPEDEF(r, n, args) typedef r(*PFN_##n) args;
POKAV_API_LIST(POKAV_TYPEDEF)
#undef POKAV_TYPEDEF
}

struct POKAV_API {
#define POKAV_MEMBER(r, n, args) PFN_##n p##n;
    POKAV_API_LIST(POKAV_MEMBER)
#undef POKAV_MEMBER
};

enum : uint32_t {
    POKAV_INPUT_SIZE = 72,
    POKAV_PARAM_COUNT = 12,
    POKAV_PARAM_W = 0,
    POKAV_PARAM_H = 1,
    POKAV_PARAM_OUT_W = 4,
    POKAV_PARAM_OUT_H = 5,
    POKAV_DATA_SIZE = 38516,
    POKAV_RESULT_SIZE = 101476,
    POKAV_PROGRESS_DONE = 100,
};
static_assert(sizeof(POKAV_INPUT) == POKAV_INPUT_SIZE, "the plug-in's input record is 72 bytes");
