// Entry points of the audio intercom library, in slot order. Every function
// reports success by returning 1; handles are u32 numbers the library hands out.
#pragma once

#include <stdint.h>

extern "C" {

// The 20-byte record handed to the intercom library. Capture encodes with
// the parameters given at the registration of the capture callback.
typedef struct AUDIO_PARAM {
    // The two 16-bit fields come first and fill one 4-byte slot together, so the rest stays
    // aligned and no padding arises: 2 + 2 + 4 * 4 = 20 bytes. Widening or moving one field shifts
    // the offsets of those behind it.
    uint16_t nChannels;
    uint16_t nBitsPerSample;
    // Lies at offset 4. For uncompressed samples the byte rate follows from the first three
    // fields: 1 channel * 16 bits / 8 * 8000 samples per second = 16000 bytes per second.
    uint32_t nSampleRate;
    uint32_t nBitRate;
    uint32_t nCodec;
    // Last field, at offset 16. Set it along with the others, since a local record that isn't
    // zeroed hands over whatever the stack held.
    uint32_t nFrameFlag;
} AUDIO_PARAM;

// Unlike the other callbacks of this library it gets no handle. A handler shared by several
// captures can tell them apart only through pUser, so register a different pointer for each.
typedef void (*SonmrDataCB)(const uint8_t* pData, uint32_t nLen, void* pUser);
// Used by two registrations, the one for output data and the one for decoded data. Where one
// function serves both, pUser is the caller's own means of telling which registration a block came
// through.
typedef void (*SonmrDataExCB)(uint32_t nHandle, const uint8_t* pData, uint32_t nLen, uint32_t nType, void* pUser);
// Levels of one played block: nCount records of 8 bytes, each starting
// with the level as a 32-bit float (dB).
typedef void (*SonmrLevelCB)(uint32_t nHandle, const void* pLevels, uint32_t nCount, void* pUser);
// Differs from SonmrDataExCB only in having no nType. The two are distinct pointer types, so a
// handler written for one can't be registered as the other without a cast, which would make the
// arguments wrong.
typedef void (*SonmrAdditionCB)(uint32_t nHandle, const uint8_t* pData, uint32_t nLen, void* pUser);

}  // extern "C"

// Row order is slot order, so a row put in the middle shifts each slot after it. The create calls
// for capture and play take the place for the new handle first, but SONMR_CreateInterComHandle
// takes it last, after the two handles it joins; as all are u32, the two input handles can be
// swapped without a compiler error. SONMR_LoadAPMDLL gives back a module pointer that
// SONMR_UnLoadAPMDLL needs, so the caller has to keep it, whereas the other two unload entries
// take no argument.
#define SONMR_API_LIST(X)                                                                                              \
    X(int32_t, SONMR_GetSoundCardNum, (uint32_t * pNum))                                                               \
    X(int32_t, SONMR_GetOneSoundCardInfo, (uint32_t nIndex, void* pInfo))                                              \
    X(int32_t, SONMR_GetCaptureDeviceNum, (uint32_t * pNum))                                                           \
    X(int32_t, SONMR_GetOneCaptureDeviceName, (uint32_t nIndex, char* pszName, uint32_t nSize))                        \
    X(int32_t, SONMR_GetPlayDeviceNum, (uint32_t * pNum))                                                              \
    X(int32_t, SONMR_GetOnePlayDeviceName, (uint32_t nIndex, char* pszName, uint32_t nSize))                           \
    X(int32_t, SONMR_CreateCaptureHandle, (uint32_t * pHandle, const char* pszDevice))                                 \
    X(int32_t, SONMR_RegisterOutputDataCallBack, (uint32_t nHandle, SonmrDataCB pfn, void* pUser))                     \
    X(int32_t, SONMR_RegisterOutputDataCallBackEx,                                                                     \
      (uint32_t nHandle, const AUDIO_PARAM* pParam, SonmrDataExCB pfn, void* pUser))                                   \
    X(int32_t, SONMR_RegisterDecodeDataCallBackEx, (uint32_t nHandle, SonmrDataExCB pfn, void* pUser))                 \
    X(int32_t, SONMR_StartCapture, (uint32_t nHandle))                                                                 \
    X(int32_t, SONMR_StopCapture, (uint32_t nHandle))                                                                  \
    X(int32_t, SONMR_ReleaseCaptureHandle, (uint32_t nHandle))                                                         \
    X(int32_t, SONMR_CreatePlayHandle, (uint32_t * pHandle, const char* pszDevice))                                    \
    X(int32_t, SONMR_OpenStream, (uint32_t nHandle, const AUDIO_PARAM* pParam))                                        \
    X(int32_t, SONMR_OpenStreamEx, (uint32_t nHandle, const AUDIO_PARAM* pParam))                                      \
    X(int32_t, SONMR_InputStreamData, (uint32_t nHandle, const uint8_t* pData, uint32_t nLen))                         \
    X(int32_t, SONMR_StartPlay, (uint32_t nHandle))                                                                    \
    X(int32_t, SONMR_StopPlay, (uint32_t nHandle))                                                                     \
    X(int32_t, SONMR_ReleasePlayHandle, (uint32_t nHandle))                                                            \
    X(int32_t, SONMR_GetLastError, (uint32_t nHandle))                                                                 \
    X(int32_t, SONMR_RegisterAudioPlayDBCallBack, (uint32_t nHandle, SonmrLevelCB pfn, void* pUser))                   \
    X(int32_t, SONMR_RegisterAdditionDataCallBack, (uint32_t nHandle, SonmrAdditionCB pfn, void* pUser))               \
    X(int32_t, SONMR_LoadAudioDLL, (const char* pszPath))                                                              \
    X(int32_t, SONMR_UnLoadAudioDLL, (void))                                                                           \
    X(int32_t, SONMR_LoadAuRenderDLL, (const char* pszPath))                                                           \
    X(int32_t, SONMR_UnLoadAuRenderDLL, (void))                                                                        \
    X(int32_t, SONMR_SetPlayStatus, (uint32_t nHandle, int32_t nStatus))                                               \
    X(int32_t, SONMR_GetMuxGlobalSystemTime, (uint32_t nHandle, void* pTime))                                          \
    X(int32_t, SONMR_SetVolume, (uint32_t nHandle, uint32_t nLevel))                                                   \
    X(int32_t, SONMR_GetVolume, (uint32_t nHandle, uint32_t * pLevel))                                                 \
    X(int32_t, SONMR_LoadAPMDLL, (const char* pszPath, void** ppModule))                                               \
    X(int32_t, SONMR_UnLoadAPMDLL, (void* pModule))                                                                    \
    X(int32_t, SONMR_SetPlayEngine, (int32_t nEngine))                                                                 \
    X(int32_t, SONMR_ControlSound, (uint32_t nHandle, int32_t bOn))                                                    \
    X(int32_t, SONMR_OpenQORAEC, (uint32_t nHandle, int32_t bEnable))                                                  \
    X(int32_t, SONMR_CreateInterComHandle, (uint32_t nCapture, uint32_t nPlay, uint32_t * pHandle))                    \
    X(int32_t, SONMR_ReleaseInterComHandle, (uint32_t nHandle))

enum : int32_t {
    // Compare results with this value and don't test for non-zero: a result of -1 would pass a
    // plain if. The sense is also opposite to libraries where 0 means success, so a check copied
    // from such code would turn round.
    SONMR_SUCCESS = 1,
    SONMR_PLAY_ENGINE = 2,  // the engine every SetPlayEngine call asks for
};

extern "C" {
// Expands to nothing but types, so including the header creates no link dependency on the library;
// the addresses have to be put into a SONMR_API at run time.
#define SONMR_TYPEDEF(r, n, args) typedef r(*PFN_##n) args;
SONMR_API_LIST(SONMR_TYPEDEF)
#undef SONMR_TYPEDEF
}

// Holds 38 pointers, 304 bytes where a pointer has 8. Each member is the entry's name with a
// leading p, so SONMR_StartPlay is called through pSONMR_StartPlay, and a null member must not be
// called.
struct SONMR_API {
#define SONMR_MEMBER(r, n, args) PFN_##n p##n;
    // Needs the PFN_ types made above; a row added to the list gets its type and its member
    // together, with no second place to edit.
    SONMR_API_LIST(SONMR_MEMBER)
#undef SONMR_MEMBER
};
