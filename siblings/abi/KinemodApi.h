// Entry points of the player library, as the main backend binds them.
// The X-list keeps the prototypes, the entry table and the look-up names in
// one place; the player stand-in checks its definitions against it.
#pragma once

#include <stdint.h>

extern "C" {

// Two 4-byte floats, 8 bytes in all. Kinevo_FEC_PTZ2WindowEx takes three of these by value, so the
// field types and their order are part of the binary call; widening them to double would change
// how the arguments are passed.
typedef struct KINEVO_FEC_POINT {
    float fX;
    float fY;
} KINEVO_FEC_POINT;

// Registered with Kinevo_RigisterDrawFun, whose nUser has the same 32-bit type. A pointer does not
// fit there in a 64-bit process, so pass an index or a key and look the object up. No calling
// convention is written on these callback types, so handler and library must be built with the
// same default.
typedef void (*KinevoDrawCB)(int32_t nPort, void* hDc, int32_t nUser);
// The first argument is the sub-port, not the main port. Kinevo_FEC_SetCallBack registers for a
// pair of port and sub-port, so a handler that needs the main port must reach it through pUser. As
// pUser is a full pointer, what it points to must outlive the registration.
typedef void (*KinevoFecDrawCB)(int32_t nSubPort, void* hDc, void* pUser);
// Read at most nLen bytes from pData. The table has no entry for giving this data back, so a
// handler that needs it later should copy it before returning. nUser is 32 bits wide here too and
// cannot carry a pointer in a 64-bit process.
typedef void (*KinevoAdditionDataCB)(int32_t nPort, uint32_t nType, const uint8_t* pData, uint32_t nLen, int32_t nUser);
// There is no user argument, here or in Kinevo_SetDisplayCallBack, so the handler has to find its
// object from nPort alone. Bound reads by nSize and not by nWidth times nHeight, because the bytes
// per pixel depend on the format: 1920 x 1080 takes 8294400 bytes at four bytes a pixel but
// 3110400 at one and a half.
typedef void (*KinevoDisplayCB)(int32_t nPort, const uint8_t* pBuf, uint32_t nSize, uint32_t nWidth, uint32_t nHeight,
                                uint32_t nStamp, uint32_t nType, uint32_t nReserved);
// Kinevo_SetRunTimeInfoCallBackEx registers per port and module, and both come back as arguments,
// so one function can serve several modules by switching on nModule. pUser is a full pointer and
// needs no look-up table.
typedef void (*KinevoRunTimeInfoCB)(int32_t nPort, int32_t nModule, int32_t nInfo, int32_t nValue, void* pUser);
// Kinevo_SetEncryptTypeCallBack also takes an nType at registration that is not an argument of
// this callback by that name; a handler that needs the registered value must keep it itself, for
// instance under the key it passes as nUser.
typedef void (*KinevoEncryptTypeCB)(int32_t nPort, uint32_t nEncryptType, int32_t nUser);
// Unlike the picture draw callback, this one carries a pointer-sized pUser, so the two
// registrations cannot share one handler signature. The sample format is not among the arguments,
// and pWave is const: the handler may read the wave but not alter it in place.
typedef void (*KinevoAudioDrawCB)(int32_t nPort, const uint8_t* pWave, uint32_t nLen, void* pUser);

// The display-engine capture record the library hands to Kinevo_GetD3DCapture.
typedef struct KINEVO_D3D_CAPTURE {
    // Kinevo_GetD3DCapture takes this record as void*, so the compiler cannot catch a wrong type
    // or layout. With natural alignment a 64-bit build puts 4 bytes of padding after this field:
    // pBuf is at offset 8 and the record is 40 bytes long, against 24 bytes in a 32-bit build.
    // Both sides must use the same packing.
    uint32_t nCustomSize;  // 1: draw at nWidth x nHeight, else the picture's own size
    // Buffer, size and written count travel together, as the loose arguments pBuf, nSize and pOut
    // do in Kinevo_GetJPEG and Kinevo_GetBMP.
    uint8_t* pBuf;
    // Must describe the buffer in pBuf, so set the two together. A custom size changes the need:
    // at four bytes a pixel, 640 x 360 takes 921600 bytes and 1920 x 1080 takes 8294400.
    uint32_t nBufSize;
    // A pointer to the caller's own variable, which must stay alive until the call returns.
    // Keeping the count apart from nBufSize leaves the capacity intact when the record is used
    // again.
    uint32_t* pWritten;
    // This and nHeight matter only while nCustomSize is 1, and then both have to be filled in.
    uint32_t nWidth;
    uint32_t nHeight;
} KINEVO_D3D_CAPTURE;

// The fisheye parameter record of Kinevo_FEC_SetParam / Kinevo_FEC_GetParam:
// 26 words, word 0 the mask of the words a set applies.
enum { KINEVO_FEC_PARAM_WORDS = 26 };
// Made of 32-bit words only, so there is no padding and the size is 26 x 4 = 104 bytes in 32-bit
// and 64-bit builds alike. The set and get entries take it as void*, so a shorter buffer would
// compile and then be overrun.
typedef struct KINEVO_FEC_PARAM {
    // Valid indexes run from 0 to 25, and word n lies at byte offset 4n, the last one at 100. A
    // value changed here without its mark in word 0 is not applied by a set. Plain assignment
    // converts: storing 1.5f leaves the integer 1, so a float has to be copied in by its bits.
    uint32_t auWord[KINEVO_FEC_PARAM_WORDS];
} KINEVO_FEC_PARAM;

// The view capture record of Kinevo_FEC_Capture (the kind: 0 JPEG, 1 BMP).
typedef struct KINEVO_FEC_CAPTURE {
    // The picture kind is not part of this record; it goes to Kinevo_FEC_Capture as the separate
    // nType argument. The record is also passed as void*, and it is not a prefix of
    // KINEVO_D3D_CAPTURE, which starts with nCustomSize, so the two cannot stand in for each
    // other.
    uint8_t* pBuf;
    // On a 64-bit build with natural alignment 4 bytes of padding follow, which puts pWritten at
    // offset 16 and makes the record 24 bytes long; a 32-bit build has 12 bytes and no padding.
    uint32_t nBufSize;
    uint32_t* pWritten;
} KINEVO_FEC_CAPTURE;

}  // extern "C"

// X(result, name, parameter list); in the look-up order of the unit.
#define KINEVO_API_LIST(X)                                                                                             \
    X(int32_t, Kinevo_SetMemoryLimit, (int32_t nPort, uint32_t nLimit, uint32_t nFlags))                               \
    X(int32_t, Kinevo_OpenStream, (int32_t nPort, const uint8_t* pHeader, uint32_t nHeadLen, uint32_t nBufSize))       \
    X(int32_t, Kinevo_OpenStreamAdvanced, (int32_t nPort, int32_t nProtocol, void* pSession, uint32_t nBufSize))       \
    X(int32_t, Kinevo_CloseStream, (int32_t nPort))                                                                    \
    X(int32_t, Kinevo_PlaySound, (int32_t nPort))                                                                      \
    X(int32_t, Kinevo_StopSound, (void))                                                                               \
    X(int32_t, Kinevo_SetVolume, (int32_t nPort, uint16_t nVolume))                                                    \
    X(int32_t, Kinevo_GetVolume, (int32_t nPort))                                                                      \
    X(int32_t, Kinevo_Play, (int32_t nPort, void* hWnd))                                                               \
    X(int32_t, Kinevo_InputData, (int32_t nPort, const uint8_t* pBuf, uint32_t nSize))                                 \
    X(int32_t, Kinevo_Stop, (int32_t nPort))                                                                           \
    X(int32_t, Kinevo_SetStreamOpenMode, (int32_t nPort, uint32_t nMode))                                              \
    X(int32_t, Kinevo_GetPictureSize, (int32_t nPort, int32_t * pWidth, int32_t * pHeight))                            \
    X(int32_t, Kinevo_SetDisplayBuf, (int32_t nPort, uint32_t nNum))                                                   \
    X(int32_t, Kinevo_FEC_SetWnd, (int32_t nPort, uint32_t nSubPort, void* hWnd))                                      \
    X(int32_t, Kinevo_FEC_SetParam, (int32_t nPort, uint32_t nSubPort, void* pParam))                                  \
    X(int32_t, Kinevo_FEC_GetParam, (int32_t nPort, uint32_t nSubPort, void* pParam))                                  \
    X(int32_t, Kinevo_FEC_Scan,                                                                                        \
      (int32_t nPort, int32_t nMode, float fSpeed, int64_t nArg1, int64_t nArg2, int32_t nFlag))                       \
    X(int32_t, Kinevo_FEC_Enable, (int32_t nPort))                                                                     \
    X(int32_t, Kinevo_FEC_Disable, (int32_t nPort))                                                                    \
    X(int32_t, Kinevo_FEC_GetPort, (int32_t nPort, int32_t * pSubPort, uint32_t nPlace, uint32_t nCorrect))            \
    X(int32_t, Kinevo_FEC_DelPort, (int32_t nPort, uint32_t nSubPort))                                                 \
    X(int32_t, Kinevo_FEC_GetCurrentPTZPort, (int32_t nPort, float fX, float fY, int32_t* pOut))                       \
    X(int32_t, Kinevo_FEC_SetCurrentPTZPort, (int32_t nPort, uint32_t nSubPort))                                       \
    X(int32_t, Kinevo_FEC_Capture, (int32_t nPort, uint32_t nSubPort, uint32_t nType, void* p))                        \
    X(int32_t, Kinevo_FEC_SetPTZOutLineShowMode, (int32_t nPort, uint32_t nMode))                                      \
    X(int32_t, Kinevo_GetPort, (int32_t * pPort))                                                                      \
    X(int32_t, Kinevo_FreePort, (int32_t nPort))                                                                       \
    X(int32_t, Kinevo_GetJPEG, (int32_t nPort, uint8_t * pBuf, uint32_t nSize, uint32_t * pOut))                       \
    X(int32_t, Kinevo_GetBMP, (int32_t nPort, uint8_t * pBuf, uint32_t nSize, uint32_t * pOut))                        \
    X(int32_t, Kinevo_GetLastError, (int32_t nPort))                                                                   \
    X(int32_t, Kinevo_RigisterDrawFun, (int32_t nPort, KinevoDrawCB pfn, int32_t nUser))                               \
    X(int32_t, Kinevo_SetAdditionDataCallBack,                                                                         \
      (int32_t nPort, uint32_t nType, KinevoAdditionDataCB pfn, int32_t nUser))                                        \
    X(int32_t, Kinevo_FEC_PTZ2WindowEx,                                                                                \
      (int32_t nPort, int32_t nPtz, int32_t nCur, KINEVO_FEC_POINT a, KINEVO_FEC_POINT b, KINEVO_FEC_POINT c,          \
       int64_t nArg1, int64_t nArg2))                                                                                  \
    X(int32_t, Kinevo_FEC_SetCallBack, (int32_t nPort, uint32_t nSubPort, KinevoFecDrawCB pfn, void* pUser))           \
    X(int32_t, Kinevo_Pause, (int32_t nPort, uint32_t nPause))                                                         \
    X(int32_t, Kinevo_Fast, (int32_t nPort))                                                                           \
    X(int32_t, Kinevo_Slow, (int32_t nPort))                                                                           \
    X(int32_t, Kinevo_GetPlayedTime, (int32_t nPort))                                                                  \
    X(int32_t, Kinevo_GetSpecialData, (int32_t nPort))                                                                 \
    X(int32_t, Kinevo_ResetSourceBuffer, (int32_t nPort))                                                              \
    X(int32_t, Kinevo_GetSourceBufferRemain, (int32_t nPort))                                                          \
    X(int32_t, Kinevo_GetBufferValue, (int32_t nPort, uint32_t nKind))                                                 \
    X(int32_t, Kinevo_OneByOne, (int32_t nPort))                                                                       \
    X(int32_t, Kinevo_RefreshPlay, (int32_t nPort))                                                                    \
    X(int32_t, Kinevo_SetDisplayCallBack, (int32_t nPort, KinevoDisplayCB pfn))                                        \
    X(int32_t, Kinevo_SetTimerType, (int32_t nPort, uint32_t nType, uint32_t nFlags))                                  \
    X(int32_t, Kinevo_SetVideoWindow, (int32_t nPort, uint32_t nRegion, void* hWnd))                                   \
    X(int32_t, Kinevo_SetDisplayRegion, (int32_t nPort, uint32_t nRegion, void* pRect, void* hWnd, uint8_t bEnable))   \
    X(int32_t, Kinevo_ReversePlay, (int32_t nPort))                                                                    \
    X(int32_t, Kinevo_RenderPrivateData, (int32_t nPort, uint32_t nType, uint32_t bEnable))                            \
    X(int32_t, Kinevo_SetPicOrRegionFillPara, (int32_t nPort, void* pParam))                                           \
    X(int32_t, Kinevo_RenderPrivateDataEx, (int32_t nPort, uint32_t nIntelType, uint32_t nSubType, uint32_t bEnable))  \
    X(int32_t, Kinevo_SetOverlayPriInfoFlag, (int32_t nPort, uint32_t nType, uint32_t nFlag))                          \
    X(int32_t, Kinevo_SetDecodeFrameType, (int32_t nPort, uint32_t nType))                                             \
    X(int32_t, Kinevo_EnablePOS, (int32_t nPort, uint32_t bEnable))                                                    \
    X(int32_t, Kinevo_SetSecretKey, (int32_t nPort, uint32_t nType, const char* pKey, uint32_t nKeyBits))              \
    X(int32_t, Kinevo_SetEncryptTypeCallBack, (int32_t nPort, uint32_t nType, KinevoEncryptTypeCB pfn, int32_t nUser)) \
    X(int32_t, Kinevo_SetRunTimeInfoCallBackEx,                                                                        \
      (int32_t nPort, int32_t nModule, KinevoRunTimeInfoCB pfn, void* pUser))                                          \
    X(int32_t, Kinevo_SetRunTimeInfoCallbackType, (int32_t nPort, int32_t nModule, int32_t nType, int32_t nFlag))      \
    X(int32_t, Kinevo_SR_Rotate, (int32_t nPort, void* pParam))                                                        \
    X(int32_t, Kinevo_SR_SetConfig, (int32_t nPort, uint32_t nType, void* pConfig))                                    \
    X(int32_t, Kinevo_SetDecodeEngineEx, (int32_t nPort, uint32_t nEngine))                                            \
    X(int32_t, Kinevo_SetSycGroup, (int32_t nPort, uint32_t nGroup))                                                   \
    X(int32_t, Kinevo_FEC_GetViewParam, (int32_t nPort, uint32_t nSubPort, uint32_t nKind, float* pValue))             \
    X(int32_t, Kinevo_FEC_SetViewParam, (int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue))              \
    X(int32_t, Kinevo_FEC_SetDisplayRegion,                                                                            \
      (int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t nB, int64_t nC, int64_t nD, int32_t nE))                  \
    X(int32_t, Kinevo_FEC_SetCorrectEffect, (int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue))          \
    X(int32_t, Kinevo_GetEngineSupport, (int32_t nPort, void* pOut))                                                   \
    X(int32_t, Kinevo_GetD3DCapture, (int32_t nPort, int32_t nType, void* pOut))                                       \
    X(int32_t, Kinevo_SetTrackDurationTime, (int32_t nPort, int32_t nMs))                                              \
    X(int32_t, Kinevo_FEC_GetSpecialViewParam, (int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t nB, int64_t nC)) \
    X(int32_t, Kinevo_FEC_Set3DModelParam, (int32_t nPort, uint32_t nSubPort, int32_t nType, void* pParam))            \
    X(int32_t, Kinevo_SetDecodeOrDisplayMode, (int32_t nPort, int32_t nDecodeType, int32_t nDisplayEngine))            \
    X(int32_t, Kinevo_GetDecodeOrDisplayMode, (int32_t nPort, int32_t * pDecodeType, int32_t * pDisplayEngine))        \
    X(int32_t, Kinevo_OverlayPicture, (int32_t nPort, void* pPicture, uint32_t nSize, uint8_t nFlag, int64_t nArg))    \
    X(int32_t, Kinevo_GetSystemTime, (int32_t nPort, void* pTime))                                                     \
    X(int32_t, Kinevo_GetPlayedTimeEx, (int32_t nPort))                                                                \
    X(int32_t, Kinevo_SetDecodeERC, (int32_t nPort, uint32_t nValue))                                                  \
    X(int32_t, Kinevo_SetDelayPlayTime, (int32_t nPort, int32_t nMs))                                                  \
    X(int32_t, Kinevo_SelectIntelInfoFeatureToDraw,                                                                    \
      (int32_t nPort, void* pList, int32_t bEnable, int32_t nMode, uint64_t nValue))                                   \
    X(int32_t, Kinevo_SetStreamType, (int32_t nPort, uint32_t nType))                                                  \
    X(int32_t, Kinevo_SetAudioThreadModel, (int32_t nPort, uint32_t nModel))                                           \
    X(int32_t, Kinevo_RegisterAudioDrawFun, (int32_t nPort, KinevoAudioDrawCB pfn, void* pUser))                       \
    X(int32_t, Kinevo_PlayAudioWaveform, (int32_t nPort, void* pTarget, int64_t nArg))                                 \
    X(int32_t, Kinevo_PlaySoundShare, (int32_t nPort))                                                                 \
    X(int32_t, Kinevo_StopSoundShare, (int32_t nPort))                                                                 \
    X(int32_t, Kinevo_IdleAutoRefreshEx, (int32_t nPort, uint32_t nA, uint32_t nB, uint32_t nC))                       \
    X(int32_t, Kinevo_AdjustWaveAudio, (int32_t nPort, int32_t nGain))                                                 \
    X(int32_t, Kinevo_SetPanoramaDisplayEffect, (int32_t nPort, uint32_t nType, uint32_t nArg))                        \
    X(int32_t, Kinevo_GetPanoramaSphereViewParam, (int32_t nPort, uint32_t nType, float* pValue, uint32_t nArg))       \
    X(int32_t, Kinevo_SetPanoramaSphereViewParam, (int32_t nPort, uint32_t nType, float fValue, uint32_t nArg))        \
    X(int32_t, Kinevo_ConvertToJpegFile,                                                                               \
      (void* pSrc, uint32_t nSize, uint32_t nWidth, uint32_t nHeight, uint32_t nType, const char* pPath))              \
    X(int32_t, Kinevo_SetPrivateFrameInterpolation, (int32_t nPort, uint32_t nA, uint32_t nB, uint32_t nC))            \
    X(int32_t, Kinevo_IgnoreHeaderAudioDefine, (int32_t nPort, uint32_t nValue))                                       \
    X(int32_t, Kinevo_ResetBuffer, (int32_t nPort, uint32_t nKind))

extern "C" {
// Turns each list row into a function pointer type: the Kinevo_Stop row becomes typedef
// int32_t(*PFN_Kinevo_Stop)(int32_t nPort). The parameter list stays in its own parentheses, so
// its commas do not split the macro argument.
#define KINEVO_TYPEDEF(r, n, args) typedef r(*PFN_##n) args;
// Has to come before KINEMOD_API, whose members use these PFN_ names. The semicolon is inside the
// macro, so none follows here. A row without parameters still needs its parentheses, as
// Kinevo_StopSound has with (void).
KINEVO_API_LIST(KINEVO_TYPEDEF)
#undef KINEVO_TYPEDEF
}

// The unit's entry-point table: one pointer per distinct player function.
struct KINEMOD_API {
// The Kinevo_Stop row becomes the member PFN_Kinevo_Stop pKinevo_Stop. A name listed twice would
// declare the same member twice and stop the build.
#define KINEVO_MEMBER(r, n, args) PFN_##n p##n;
    // Members follow the order of the list, so inserting a row moves the offset of each later
    // pointer, and everything that shares the table must be rebuilt together. The pointers have no
    // initial value: a local table declared without an initialiser holds garbage, so clear it with
    // empty braces before testing an entry for null.
    KINEVO_API_LIST(KINEVO_MEMBER)
#undef KINEVO_MEMBER
};
