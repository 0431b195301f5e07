// Entry points of the system-stream transform library, in look-up order.
// Every function returns 0 on success and a non-zero code otherwise.
#pragma once

#include <stdint.h>

extern "C" {

// The create record (40 bytes on 64-bit builds).
typedef struct VELQ_CREATE_PARAM {
    const void* pMediaInfo;  // the source's 40-byte media header
    uint32_t nHeaderLen;     // 40
    uint32_t nTargetType;
    uint32_t nExtra;  // the caller's value for target type 14, else 0
    uint8_t abReserved[20];
} VELQ_CREATE_PARAM;

// What the library hands to the output callback for every piece it wrote;
// the third 32-bit word is the number of bytes written, pData the bytes.
typedef struct VELQ_OUTPUT_INFO {
    uint32_t nDataType;  // VELQ_OUTPUT_HEAD for a head or index block, else VELQ_OUTPUT_DATA
    uint32_t nIndex;     // running number of the piece
    uint32_t nLength;    // bytes written for the piece
    uint32_t nReserved;
    const uint8_t* pData;
} VELQ_OUTPUT_INFO;

typedef void (*VelqOutputCB)(const VELQ_OUTPUT_INFO* pInfo, void* pUser);
typedef void (*VelqDetailCB)(const void* pDetail, void* pUser);

}  // extern "C"

enum : uint32_t {
    VELQ_HEADER_LEN = 40,
    VELQ_PACK_INFO_SIZE = 64,
    VELQ_CONFIG_SIZE = 200,
    VELQ_TARGET_MPEG4_RESERVE = 14,
    VELQ_RECORD_HEAD = 8,  // a target file's record: u32 type tag, u32 length, the bytes
    VELQ_OUTPUT_DATA = 0,
    VELQ_OUTPUT_HEAD = 1,
};

#define VELQ_API_LIST(X)                                                                                               \
    X(int32_t, VELQ_Create, (void** phHandle, const VELQ_CREATE_PARAM* pParam))                                        \
    X(int32_t, VELQ_Config, (void* hHandle, const void* pConfig))                                                      \
    X(int32_t, VELQ_Start, (void* hHandle, void* pReserved, const char* pszFile))                                      \
    X(int32_t, VELQ_InputData, (void* hHandle, int32_t nType, const uint8_t* pData, uint32_t nLen))                    \
    X(int32_t, VELQ_Release, (void* hHandle))                                                                          \
    X(int32_t, VELQ_Stop, (void* hHandle))                                                                             \
    X(int32_t, VELQ_RegisterOutputDataCallBack, (void* hHandle, VelqOutputCB pfn, void* pUser))                        \
    X(int32_t, VELQ_AutoSwitch, (void* hHandle, uint32_t nMode, uint32_t nValue))                                      \
    X(int32_t, VELQ_ManualSwitch, (void* hHandle, const char* pszFile))                                                \
    X(int32_t, VELQ_ResetPackInfo, (void* hHandle, const void* pPackInfo))                                             \
    X(int32_t, VELQ_RegisterDetailDataCallBack, (void* hHandle, VelqDetailCB pfn, void* pUser))                        \
    X(int32_t, VELQ_EnableCapacity, (void* hHandle, uint32_t nCapacity))                                               \
    X(int32_t, VELQ_SetEncryptKey, (void* hHandle, uint32_t nType, const uint8_t* pKey, uint32_t nKeyBits))

#define VELQ_DECLARE_PFN(r, n, args) typedef r(*PFN_##n) args;
VELQ_API_LIST(VELQ_DECLARE_PFN)
#undef VELQ_DECLARE_PFN

struct VELQ_API {
#define VELQ_DECLARE_ENTRY(r, n, args) PFN_##n p##n = nullptr;
    VELQ_API_LIST(VELQ_DECLARE_ENTRY)
#undef VELQ_DECLARE_ENTRY
};
