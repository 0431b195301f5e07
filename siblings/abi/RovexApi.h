// Entry points of the second player library, in the unit's look-up order.
// ROVEX_FreePlayHandle fills the port-release entry, so that a closed player
// port's handle goes back to the library.
#pragma once

#include <stdint.h>

#include "siblings/abi/KinemodApi.h"

// The rows follow look-up order and not call order: ROVEX_Init stands thirteenth, after the
// entries that work on a port. The user value of ROVEX_SetDrawCallback is an int32_t, which can't
// hold a 64-bit pointer, so pass an index or an id there. ROVEX_GetLastError takes no port, so its
// arguments can't say which port is meant.
#define ROVEX_API_LIST(X)                                                                                              \
    X(int32_t, ROVEX_OpenStream, (int32_t nPort, const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize))            \
    X(int32_t, ROVEX_Play, (int32_t nPort, void* hWnd))                                                                \
    X(int32_t, ROVEX_InputStreamData, (int32_t nPort, const uint8_t* pBuf, uint32_t nSize))                            \
    X(int32_t, ROVEX_Stop, (int32_t nPort))                                                                            \
    X(int32_t, ROVEX_SetStreamOpenMode, (int32_t nPort, uint32_t nMode))                                               \
    X(int32_t, ROVEX_SetDisplayBuf, (int32_t nPort, uint32_t nNum))                                                    \
    X(int32_t, ROVEX_SetDrawCallback, (int32_t nPort, KinevoDrawCB pfn, int32_t nUser))                                \
    X(int32_t, ROVEX_GetPlayHandle, (int32_t nReserved))                                                               \
    X(int32_t, ROVEX_GetLastError, (void))                                                                             \
    X(int32_t, ROVEX_GetPictureSize, (int32_t nPort, int32_t * pWidth, int32_t * pHeight))                             \
    X(int32_t, ROVEX_GetJPEG, (int32_t nPort, uint8_t * pBuf, uint32_t nSize, uint32_t * pOut))                        \
    X(int32_t, ROVEX_GetBMP, (int32_t nPort, uint8_t * pBuf, uint32_t nSize, uint32_t * pOut))                         \
    X(int32_t, ROVEX_Init, (void))                                                                                     \
    X(int32_t, ROVEX_Fini, (void))                                                                                     \
    X(int32_t, ROVEX_FreePlayHandle, (int32_t nPort))

extern "C" {
// The row of ROVEX_Stop becomes typedef int32_t(*PFN_ROVEX_Stop)(int32_t nPort). A changed
// signature in the list thus changes the pointer type at each use.
#define ROVEX_TYPEDEF(r, n, args) typedef r(*PFN_##n) args;
ROVEX_API_LIST(ROVEX_TYPEDEF)
#undef ROVEX_TYPEDEF
}

// Moving a row moves its member: with 8-byte pointers pROVEX_FreePlayHandle, the last of 15, lies
// at offset 112 of 120 bytes. Code that treats the table as an array of pointers depends on that
// order.
struct ROVEX_API {
#define ROVEX_MEMBER(r, n, args) PFN_##n p##n;
    ROVEX_API_LIST(ROVEX_MEMBER)
#undef ROVEX_MEMBER
};
