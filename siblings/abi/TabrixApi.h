// Entry points of the format conversion library, in look-up order. Every
// function but the version query returns 0 on success.
#pragma once

#include <stdint.h>

extern "C" {
// A receiver of this type is what TBRX_RegisterTargetDataCallback takes, together with a pUser of
// the same type as the last argument here. The extern "C" block is part of the pointer's type, so
// a handler should be declared with C linkage too.
typedef void (*TbrxDataCB)(void* hHandle, uint32_t nType, const uint8_t* pData, uint32_t nLen, void* pUser);
}

enum : uint32_t {
    TBRX_SESSION_INFO_LEN = 40,  // the source's media header
    TBRX_RECORD_HEAD = 8,        // a target record: u32 type tag, u32 length, the bytes
};

// One row per entry: return type, name, argument list. The argument list keeps its own parentheses
// so that its commas do not split it into several macro arguments. The row order becomes the
// member order of TBRX_API, and a new row yields both its pointer type and its member.
#define TBRX_API_LIST(X)                                                                                               \
    X(uint32_t, TBRX_GetSDKVersion, (void))                                                                            \
    X(int32_t, TBRX_CreateHandle, (void** phHandle))                                                                   \
    X(int32_t, TBRX_DestroyHandle, (void* hHandle))                                                                    \
    X(int32_t, TBRX_SetSourceSessionInfo, (void* hHandle, const uint8_t* pInfo, uint32_t nLen))                        \
    X(int32_t, TBRX_GetSourceMediaInfo, (void* hHandle, uint8_t* pOut, uint32_t nSize))                                \
    X(int32_t, TBRX_GetFileInfo, (const char* pszFile, uint8_t* pOut, uint32_t nSize))                                 \
    X(int32_t, TBRX_SetTargetMediaInfo, (void* hHandle, uint32_t nTargetType))                                         \
    X(int32_t, TBRX_GetTargetSessionInfo, (void* hHandle, uint8_t* pOut, uint32_t nSize, uint32_t* pLen))              \
    X(int32_t, TBRX_SetDecryptKey, (void* hHandle, const uint8_t* pKey, uint32_t nLen))                                \
    X(int32_t, TBRX_RegisterTargetDataCallback, (void* hHandle, TbrxDataCB pfn, void* pUser))                          \
    X(int32_t, TBRX_Start, (void* hHandle))                                                                            \
    X(int32_t, TBRX_Pause, (void* hHandle, uint32_t nPause))                                                           \
    X(int32_t, TBRX_Stop, (void* hHandle))                                                                             \
    X(int32_t, TBRX_InputSourceData, (void* hHandle, const uint8_t* pData, uint32_t nLen))                             \
    X(int32_t, TBRX_GetProgress, (void* hHandle, uint32_t* pPercent))                                                  \
    X(int32_t, TBRX_SetCoverRegion, (void* hHandle, const void* pRegions, uint32_t nCount))                            \
    X(int32_t, TBRX_SetDecodeERC, (void* hHandle, uint32_t nEnable))

// The row of TBRX_Start, for example, becomes typedef int32_t(*PFN_TBRX_Start)(void* hHandle).
#define TBRX_DECLARE_PFN(r, n, args) typedef r(*PFN_##n) args;
TBRX_API_LIST(TBRX_DECLARE_PFN)
#undef TBRX_DECLARE_PFN

struct TBRX_API {
// The same row gives the member PFN_TBRX_Start pTBRX_Start. It starts as null, so an entry that
// has not been looked up can be told from a resolved one before it is called.
#define TBRX_DECLARE_ENTRY(r, n, args) PFN_##n p##n = nullptr;
    TBRX_API_LIST(TBRX_DECLARE_ENTRY)
#undef TBRX_DECLARE_ENTRY
};
