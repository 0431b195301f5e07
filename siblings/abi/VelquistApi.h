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

// What a demultiplexing handle hands to the detail callback for each frame
// it found (80 bytes on 64-bit builds; the record belongs to the library).
typedef struct VELQ_DETAIL_INFO {
    const uint8_t* pData;  // the frame
    uint32_t nDataLen;
    uint16_t nSubType;
    uint16_t nDetailType;
    uint32_t nTimeStamp;
    uint32_t anReserved[3];
    uint32_t nFrameNum;
    uint32_t anGlobalTime[7];  // year, month (1-12), day, hour, minute, second, millisecond
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nFrameRate;
    uint32_t nEncryptFlag;
} VELQ_DETAIL_INFO;

// The capacity record of VELQ_EnableCapacity.
typedef struct VELQ_CAPACITY {
    uint32_t nCapacity;
    uint32_t anReserved[7];
} VELQ_CAPACITY;

}  // extern "C"

static_assert(sizeof(void*) != 8 || sizeof(VELQ_DETAIL_INFO) == 80, "the detail record is 80 bytes");

enum : uint32_t {
    VELQ_HEADER_LEN = 40,
    VELQ_PACK_INFO_SIZE = 64,
    VELQ_CONFIG_SIZE = 200,
    VELQ_TARGET_MPEG4_RESERVE = 14,
    VELQ_RECORD_HEAD = 8,  // a target file's record: u32 type tag, u32 length, the bytes
    VELQ_OUTPUT_DATA = 0,
    VELQ_OUTPUT_HEAD = 1,
    VELQ_TARGET_DEMUX = 0,    // a handle that splits a stream into frames for the detail callback
    VELQ_DEMUX_EXTRA = 4096,  // the create record's extra value of a demultiplexing handle
    VELQ_TARGET_MIX = 2,      // the target of an output fed with frames
    VELQ_CAPACITY_AUDIO = 8,  // the capacity record of an audio source
    // A mixed target file: after the header one record per frame, u32 data
    // type (video or audio frame), u32 time stamp, u32 length, the frame.
    VELQ_MIX_RECORD_HEAD = 12,
    VELQ_VIDEO_INFO_SIZE = 56,
    VELQ_AUDIO_INFO_SIZE = 32,
    VELQ_VIDEO_INFO_STAMP_AT = 4,   // the time stamp inside a video information block
    VELQ_AUDIO_INFO_STAMP_AT = 16,  // the time stamp inside an audio information block
    VELQ_KEY_BITS = 128,
};

// Data types of VELQ_InputData.
enum : int32_t {
    VELQ_DATA_STREAM = 0,
    VELQ_DATA_VIDEO_FRAME = 1,
    VELQ_DATA_AUDIO_FRAME = 2,
    VELQ_DATA_VIDEO_INFO = 4,
    VELQ_DATA_AUDIO_INFO = 5,
};

// Detail types and sub-types of a detail record.
enum : uint16_t {
    VELQ_DETAIL_VIDEO_KEY = 0,
    VELQ_DETAIL_VIDEO = 1,
    VELQ_DETAIL_VIDEO_CRYPT = 3,  // carries the stream's encryption flag
    VELQ_DETAIL_AUDIO = 4,
    VELQ_SUBTYPE_NO_FRAME = 1,  // a type-3 record that carries no frame
};

// The result of an input the handle cannot read without a key.
enum : uint32_t { VELQ_ERR_NEED_KEY = 0x80000015u };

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
    X(int32_t, VELQ_EnableCapacity, (void* hHandle, const VELQ_CAPACITY* pCapacity))                                   \
    X(int32_t, VELQ_SetEncryptKey, (void* hHandle, uint32_t nType, const uint8_t* pKey, uint32_t nKeyBits))

#define VELQ_DECLARE_PFN(r, n, args) typedef r(*PFN_##n) args;
VELQ_API_LIST(VELQ_DECLARE_PFN)
#undef VELQ_DECLARE_PFN

struct VELQ_API {
#define VELQ_DECLARE_ENTRY(r, n, args) PFN_##n p##n = nullptr;
    VELQ_API_LIST(VELQ_DECLARE_ENTRY)
#undef VELQ_DECLARE_ENTRY
};
