/*
 * gafren.h - the C interface of libgafren.
 *
 * Every export returns 0 on success and -1 on failure unless its comment
 * says otherwise; the cause of a failure is read with GF_GetLastError().
 * Texts are 8-bit and passed through unchanged. Integers are 32-bit, window
 * handles, callbacks and user values are pointer-sized. Only fixed-width
 * types are used, so the same prototypes hold on LP64 and LLP64 systems.
 *
 * Callbacks run synchronously on the library's or a sibling library's
 * threads, never on the host's own thread; data handed to a callback is
 * valid only during the call.
 */
#ifndef GAFREN_H
#define GAFREN_H

#include <stddef.h>
#include <stdint.h>

/* Exports keep default visibility in a build whose symbols are hidden by
 * default; on Windows they are exported from Gafren.dll and imported by its
 * users (the library's own build defines GAFREN_EXPORTS). A platform that
 * marks exports differently defines GF_API first. */
#ifndef GF_API
#if defined(_WIN32)
#if defined(GAFREN_EXPORTS)
#define GF_API __declspec(dllexport)
#else
#define GF_API __declspec(dllimport)
#endif
#else
#define GF_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Error numbers read with GF_GetLastError().                                */
/* ------------------------------------------------------------------------ */
enum GF_ErrorCode {
    GF_ERROR_NONE = 0,
    GF_ERROR_LOADSDK_ERROR = 1,
    GF_ERROR_LOADPLAYERSDK_ERROR = 2,
    GF_ERROR_STREAMCONVERT_LOAD_ERROR = 3,
    GF_ERROR_PARAMETER_ERROR = 5,
    GF_ERROR_ORDER_ERROR = 6,
    GF_ERROR_ALLOC_ERROR = 7,
    GF_ERROR_NOSUPPORT_ERROR = 9,
    GF_ERROR_FILE_OPEN_ERROR = 10,
    GF_ERROR_FILE_WRITE_ERROR = 11,
    GF_ERROR_FILE_READ_ERROR = 12,
    GF_ERROR_RUNTIME_INIT_ERROR = 13,
    GF_ERROR_PLAY_SOUND_ERROR = 14,
    GF_ERROR_NETWORK_SOCKET_ERROR = 15,
    GF_ERROR_NETWORK_CONNECT_ERROR = 16,
    GF_ERROR_NETWORK_SEND_ERROR = 17,
    GF_ERROR_NETWORK_RECV_ERROR = 18,
    GF_ERROR_NETWORK_SEND_TIMEOUT = 19,
    GF_ERROR_NETWORK_RESOLVE_ERROR = 21,
    GF_ERROR_XML_PARSE_ERROR = 22,
    GF_ERROR_XML_CONTENT_ERROR = 23,
    GF_ERROR_URL_ERROR = 25,
    GF_ERROR_LOADTRANSSDKPROC_ERROR = 26,
    GF_ERROR_LOADPLAYERSDKPROC_ERROR = 27,
    GF_ERROR_DISK_FULL_ERROR = 33,
    GF_ERROR_BUFFER_SMALL_ERROR = 35,
    GF_ERROR_LOADSTREAMLIB_ERROR = 36,
    GF_ERROR_LOADGATEWAYCLIENT_ERROR = 38,
    GF_ERROR_LOADSECONDPLAYER_ERROR = 39,
    GF_ERROR_PATH_TOO_LONG_ERROR = 40,
    GF_ERROR_TRANSSDK_INIT_ERROR = 50,
    /* Stream transport library errors: its 13 becomes 51, its 5..12 become 52..59. */
    GF_ERROR_TRANSSDK_FIRST = 51,
    GF_ERROR_TRANSSDK_CODE13 = 51,
    GF_ERROR_TRANSSDK_CODE5 = 52,
    GF_ERROR_TRANSSDK_DESCRIBE_ERROR = 53,
    GF_ERROR_TRANSSDK_LAST = 59,
    /* A player call failed: 100 + the player's own error number. */
    GF_ERROR_PLAYER_BASE = 100,
    GF_ERROR_MIX_INPUT_ERROR = 129,
    GF_ERROR_STREAMCONVERT_HEAD_ERROR = 181,
    GF_ERROR_STREAMCONVERT_SWITCH_ERROR = 182,
    /* A device refused a request (device status numbers). */
    GF_ERROR_DEVICE_FORBIDDEN = 403,
    GF_ERROR_DEVICE_STATUS_FIRST = 7002,
    GF_ERROR_DEVICE_STATUS_LAST = 7050,
    GF_ERROR_AUDIOSDK_ERROR = 600,
    GF_ERROR_PLUGINSDK_ERROR = 700,
    /* The private stream protocol answered with status 3. */
    GF_ERROR_STREAM_STATUS3_ERROR = 2203,
    GF_ERROR_LIBSSL_ERROR = 2500,
    GF_ERROR_LIBCRYPTO_ERROR = 2501,
    GF_ERROR_UPGRATE_FILE_ERROR = 2502,
    GF_ERROR_HARDKEY_NODEVICE = 6001,
    /* A USB library call failed: 10000 + the USB library's own number. */
    GF_ERROR_USBSDK_BASE = 10000,
    GF_ERROR_STREAMLIB_CALL_ERROR = -1,
    GF_ERROR_STREAMLIB_PROC_ERROR = -5,
    GF_ERROR_FORMATCONVERT_LOAD_ERROR = -10
};

/* ------------------------------------------------------------------------ */
/* Message codes of the message handler (GF_SetMessageHandler).              */
/* ------------------------------------------------------------------------ */
enum GF_MessageCode {
    GF_PLAY_EXCEPTION = 0,
    GF_PLAY_RECONNECT = 1,
    GF_PLAYBACK_END = 2,
    VOICE_EXCEPTION = 3,
    GF_PLAY_ENCRYPT_NOTICE = 7,
    GF_PLAY_RUNTIME_NOTICE = 8,
    GF_AUDIO_PLAYBACK_END = 9,
    GF_AUDIO_PLAY_EXCEPTION = 11,
    GF_AUDIO_LIVE_EXCEPTION = 12,
    GF_PLAY_MODULE_NOTICE = 15,
    GF_POKAV_FINISH = 16,
    GF_PLAY_MODULE_ERROR = 17
};

/* Codes of the alarm callback (GF_SetDVRMessageCallBack) besides the
 * alarm command numbers. */
enum GF_AlarmCallBackCode {
    GF_ALARM_RECONNECT = 4,        /* connection lost, reconnecting (null, 0) */
    GF_ALARM_RECONNECT_SUCC = 5,   /* reconnected (null, 0) */
    GF_ALARM_RECONNECT_DENIED = 6, /* reconnect refused with 403; the channel is given up */
    GF_ALARM_FACE_PART = 14,       /* text body of a face multipart part */
    GF_ALARM_EVENTSVR = 179,       /* event-server alarm record, 1264 bytes */
    GF_ALARM_ZEDRA_BODY = 10000    /* the one body of a protoType 1 channel */
};

/* First argument of the other feature callbacks. */
enum GF_CallBackType {
    GF_FISH_MSG_RECORD = 2,        /* fisheye record, 88 bytes */
    GF_VOICE_MSG_LEVEL = 10,       /* audio play level */
    GF_VOICE_ADDITION_DATA = 13,   /* audio play addition record, 32 bytes */
    GF_UPLOAD_PICTURE_INFO = 1999, /* UploadInformation XML text */
    GF_UPLOAD_IMPORT_INFO = 3000   /* ImportInfo XML text */
};

/* Fingerprint enrolment messages (GF_USB_SetFingerMessageCallback). */
enum GF_FingerMessageCode {
    GF_FINGER_TEMPLATE = 99, /* data: Base64 text of the template */
    GF_FINGER_MSG_100 = 100,
    GF_FINGER_MSG_101 = 101,
    GF_FINGER_MSG_102 = 102
};

/* Link types of GF_Play and GF_ReversePlay: values below PRT_SHTTP are the
 * transport mode of an RTSP session. */
enum GF_LinkType { PRT_SHTTP = 2013, PRT_SVR = 2014, PRT_TVR = 2015, PRT_BLG = 2016, PRT_VKP = 2017 };

/* Codes of a RealTimeEvent delivered by the real-time data callback. */
enum GF_RealTimeEventCode {
    GF_REALTIME_URL_EMPTY = 10,
    GF_REALTIME_OPEN_FAILED = 11,
    GF_REALTIME_SEND_FAILED = 12,
    GF_REALTIME_HEAD_FAILED = 13,
    GF_REALTIME_THREAD_FAILED = 14,
    GF_REALTIME_NO_MEMORY = 15,
    GF_REALTIME_BODY_FAILED = 16,
    GF_REALTIME_IDLE_TIMEOUT = 17,
    GF_REALTIME_RECONNECTED = 20,
    GF_REALTIME_RECONNECT_FAILED = 21
};

/* A real-time data callback that returns this ends the session's receive loop. */
#define GF_REALTIME_STOP_RECEIVE (-2)

/* CurrentState of a picture batch (GF_GetUpLoadFilesProgress, UploadInformation):
 * ended by a stop or a failure, running, or worked through. */
enum GF_UploadFilesState { GF_UPLOAD_FILES_ENDED = 0, GF_UPLOAD_FILES_RUNNING = 1, GF_UPLOAD_FILES_DONE = 2 };

/* GF_SetUploadState: hold a picture batch before its next picture, or let it go on. */
enum GF_UploadState { GF_UPLOAD_PAUSE = 0, GF_UPLOAD_RESUME = 1 };

/* GF_SetLanguage: GF_LANGUAGE_ENGLISH selects English texts, any other value Chinese. */
enum GF_Language { GF_LANGUAGE_CHINESE = 0, GF_LANGUAGE_ENGLISH = 1 };

/* Sizes of the fixed buffers that exports fill or read. */
enum GF_BufferSize {
    GF_MAX_PLAY_INDEX = 512,
    GF_HTTP_ERROR_INFO_SIZE = 102400,
    GF_UPLOAD_ERROR_INFO_SIZE = 102400,
    GF_IMPORT_ERROR_INFO_SIZE = 102400,
    GF_FORM_UPLOAD_ERROR_SIZE = 10240,
    GF_DOWNLOAD_FILES_SIZE = 10240,
    GF_ALARM_PIC_FOLDER_SIZE = 256,
    GF_SECRET_KEY_BLOCK_SIZE = 100,
    GF_USB_SERIAL_TEXT_SIZE = 52,
    GF_USB_AUTH_KEY_TEXT_SIZE = 12,
    GF_USB_DEVICE_RECORD_SIZE = 648,
    GF_USB_MAX_DEVICES = 64,
    GF_USB_CONFIG_IN_SIZE = 80,
    GF_USB_CONFIG_OUT_SIZE = 72,
    GF_USB_TRANS_CONFIG_SIZE = 2368,
    GF_POKAV_DESC_SIZE = 3152,
    GF_POKAV_OUTPUT_PATHS_SIZE = 2048,
    GF_LOGIN_AUTH_XML_SIZE = 8192,
    GF_FISH_RECORD_SIZE = 88,
    GF_FEC_PARAM_SIZE = 104,
    GF_VOICE_ADDITION_SIZE = 32,
    GF_FEC_MAX_VIEWS = 9,
    GF_SYC_MAX_AUDIO_FILES = 49,
    GF_ENCRYPT_OUTPUT_SIZE = 321, /* GF_Encrypt: 320 characters and the NUL */
    GF_DECRYPT_OUTPUT_SIZE = 160, /* GF_Decrypt: 160 bytes, no NUL */
    GF_NETWORK_INFO_SIZE = 256    /* GF_GetNetworkInfo: the document and its NUL */
};

/* ------------------------------------------------------------------------ */
/* Handles, records and callback types.                                      */
/* ------------------------------------------------------------------------ */

/* A window handle: an opaque value owned by the host. */
typedef void* GF_HWND;

/* Message callback: (index, message code, record). The record is the
 * library's message handler record; its user value is pUser. */
typedef void (*GF_MessageCallBack)(int32_t iIndex, int32_t iCode, void* pRecord);

/* Leading members of the record handed to GF_MessageCallBack. */
typedef struct GF_MESSAGE_RECORD {
    GF_MessageCallBack pfnCallBack;
    void* pUser;
} GF_MESSAGE_RECORD;

/* Alarm channel and event-server link: (command, session id, data, length). */
typedef void (*GF_DVRMessageCallBack)(int32_t iCommand, int32_t iSessionId, char* pData, int32_t iLength);
/* Fisheye information: (GF_FISH_MSG_RECORD, session id, 88-byte record, 88). */
typedef void (*GF_FishMsgCallBack)(int32_t iType, int32_t iSessionId, void* pRecord, int32_t iLength);
/* Asynchronous HTTP result: (session id, status digits and body, length, value);
 * a failed request gives (session id, "", 0, 0). */
typedef void (*HttpRequestCallBack)(int32_t iSessionId, char* pResult, int32_t iLength, int32_t iStatus);
/* Audio play level: (GF_VOICE_MSG_LEVEL, session id, level, 1). */
typedef void (*GF_VoiceMsgCallBack)(int32_t iType, int32_t iSessionId, float fLevel, uint8_t byFlag);
/* Audio play addition data: (GF_VOICE_ADDITION_DATA, session id, record, 32). */
typedef void (*GF_VoiceAdditionDataCallBack)(int32_t iType, int32_t iSessionId, void* pRecord, int32_t iLength);
/* Picture upload and configuration import reports: (1999 or 3000, session id, XML text, length). */
typedef void (*GF_UploadFaceDataCallBack)(int32_t iCode, int32_t iSessionId, char* pXml, int32_t iLength);
/* Fingerprint enrolment: (code, data or null, length). */
typedef void (*GF_FingerMessageCallBack)(int32_t iCode, char* pData, int32_t iLength);
/* Real-time data: (data, length, session id, user). Length 8 is a
 * RealTimeEvent, 16 or more a whole device message. */
typedef int32_t (*GF_RealTimeDataCallBack)(void* pData, uint32_t uLength, int32_t iSessionId, void* pUser);

/* Play-port callbacks, called on the player's threads with the play index. */
typedef void (*GF_DrawCallBack)(int32_t iIndex, void* hContext, void* pUser);
typedef void (*GF_AdditionDataCallBack)(int32_t iIndex, const uint8_t* pData, void* pUser, uint32_t uType,
                                        uint32_t uLength);
typedef void (*GF_DisplayCallBack)(int32_t iIndex, const uint8_t* pBuf, uint32_t uSize, uint32_t uWidth,
                                   uint32_t uHeight, uint32_t uStamp, uint32_t uType, void* pUser);
typedef void (*GF_AudioDrawCallBack)(int32_t iIndex, const uint8_t* pWave, uint32_t uLength, void* pUser);
/* Fisheye view draw callback, handed to the player as given: (sub-port, context, user). */
typedef void (*GF_FECDrawCallBack)(int32_t iSubPort, void* hContext, void* pUser);

/* GF_FEC_CapturePIC: the player's view capture record, handed to it as
 * given; the player writes the picture (its first argument: 0 JPEG, 1 BMP)
 * into pBuf and its length to *pWritten. */
typedef struct GF_FEC_CAPTURE {
    uint8_t* pBuf;
    uint32_t uBufSize;
    uint32_t* pWritten;
} GF_FEC_CAPTURE;

/* Event of the real-time data callback (length 8). */
typedef struct RealTimeEvent {
    uint32_t uCode;     /* GF_RealTimeEventCode */
    uint32_t uReserved; /* 0 */
} RealTimeEvent;

/* Super-resolution parameters of GF_Play (12 bytes). */
typedef struct GF_SR_PARAM {
    uint8_t byEnable;
    uint8_t byRes[3];
    uint32_t uDecodeEngine;
    uint32_t uMode;
} GF_SR_PARAM;

/* Transcoding parameters of GF_Play for the private stream protocol (28 bytes):
 * the two 32-bit values travel big-endian, the other bytes as given. */
typedef struct GF_TRANSCODE_PARAM {
    uint8_t byHead[4];
    uint32_t uValue1;
    uint32_t uValue2;
    uint8_t byTail[16];
} GF_TRANSCODE_PARAM;

/* Stream system time of GF_GetSystemTime. */
typedef struct GF_SYSTEM_TIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} GF_SYSTEM_TIME;

/* Picture time of GF_GetOSDTime. */
typedef struct GF_OSD_TIME {
    uint32_t uYear;
    uint32_t uMonth;
    uint32_t uDay;
    uint32_t uHour;
    uint32_t uMinute;
    uint32_t uSecond;
} GF_OSD_TIME;

/* Display region rectangle of GF_SetDisplayRegion. */
typedef struct GF_RECT {
    int32_t iLeft;
    int32_t iTop;
    int32_t iRight;
    int32_t iBottom;
} GF_RECT;

/* Overlay geometry record of GF_SetPicInfoToPlayerEx. */
typedef struct GF_PIC_OVERLAY_INFO {
    const void* pPicData;
    uint32_t uDataLen;
    uint32_t uPicWidth;
    uint32_t uPicHeight;
    uint32_t uPicType; /* 0..3, other values become 0 */
    uint32_t uValue;   /* handed on to the player */
    float fTopLeftX;
    float fTopLeftY;
    float fWidth;
    float fHeight;
} GF_PIC_OVERLAY_INFO;

/* Record of GF_StartFormAsynUpload (4096 bytes, NUL-terminated texts). */
typedef struct FormUploadInfo {
    char szUrl[512];         /* URL of the POST, required */
    char szFieldName[512];   /* name of the file's form field; empty: "file" */
    char szCredential[1024]; /* Base64 credential text */
    char szFormFields[1024]; /* name=value pairs joined by '&'; may be empty */
    char szFilePath[1024];   /* local file path, required */
} FormUploadInfo;

/* Login record of GF_USB_LoginUSBDevice (372 bytes). */
typedef struct GF_USB_LOGIN_INFO {
    uint32_t dwSize;           /* 372 */
    uint32_t dwTimeout;        /* milliseconds */
    uint32_t dwDeviceValue[3]; /* from the device record, offsets 4, 8, 12 */
    char szUserName[32];
    char szPassword[16];
    uint8_t byDeviceData[48];    /* from the device record, offsets 80..127 */
    uint8_t byUseDefaultAccount; /* 1: log in with the default account */
    uint8_t byRes[255];
} GF_USB_LOGIN_INFO;

/* ------------------------------------------------------------------------ */
/* Library, global settings and codecs.                                      */
/* ------------------------------------------------------------------------ */
GF_API int32_t GF_InitLib(const char* szDir);
GF_API int32_t GF_FiniLib(void);
GF_API int32_t GF_GetLastError(void);
GF_API int32_t GF_GetHTTPErrorInfo(char* pBuffer, int32_t iSize);
GF_API int32_t GF_GetZedraResponseBodyXml(char* pBuffer, uint32_t uSize);
GF_API int32_t GF_SetMessageHandler(GF_MessageCallBack pfnCallBack, void* pUser);
/* Returns 1. */
GF_API int32_t GF_SetDVRMessageCallBack(GF_DVRMessageCallBack pfnCallBack);
GF_API int32_t GF_SetFishMsgCallBack(GF_FishMsgCallBack pfnCallBack);
GF_API int32_t GF_SetHttpRequestCallBack(HttpRequestCallBack pfnCallBack);
GF_API int32_t GF_SetVoiceMsgCallBack(GF_VoiceMsgCallBack pfnCallBack);
GF_API int32_t GF_SetVoiceAdditionDataCallBack(GF_VoiceAdditionDataCallBack pfnCallBack);
GF_API int32_t GF_SetUploadFaceDataCallBack(GF_UploadFaceDataCallBack pfnCallBack);
GF_API void GF_SetLanguage(int32_t iLanguage);
GF_API int32_t GF_SetDecodeOrDisplayMode(uint32_t uDecodeType, uint32_t uDisplayEngine);
GF_API int32_t GF_SetDecodeEngine(uint32_t uEngine);
GF_API int32_t GF_SetDisplayBuf(uint32_t uCount);
GF_API int32_t GF_SetSecretKey(uint32_t uType, const char* szKey);
/* pOutput holds GF_ENCRYPT_OUTPUT_SIZE bytes; GF_Decrypt's GF_DECRYPT_OUTPUT_SIZE;
   GF_GetNetworkInfo's GF_NETWORK_INFO_SIZE. */
GF_API int32_t GF_Encrypt(int32_t iMode, const char* szInput, char* pOutput, uint32_t* pOutputLen, void* pReserved,
                          int32_t iSubMode);
GF_API int32_t GF_Decrypt(int32_t iMode, const char* szInput, char* pOutput, uint32_t* pOutputLen);
GF_API int32_t GF_GetNetworkInfo(char* pBuffer);
GF_API int32_t GF_Data_Free(void* pBuffer);

/* ------------------------------------------------------------------------ */
/* Play ports: play and playback control. Play index 0..511.                */
/* ------------------------------------------------------------------------ */
/* Returns the play index, or -1. */
GF_API int32_t GF_Play(const char* szUrl, const char* szCredential, int32_t iLinkType, GF_HWND hWnd,
                       const char* szStartTime, const char* szEndTime, int32_t iMode,
                       const GF_TRANSCODE_PARAM* pTransParam, const GF_SR_PARAM* pSrParam, int32_t iSycGroup,
                       void* hWaveform);
GF_API int32_t GF_ReversePlay(const char* szUrl, const char* szCredential, int32_t iLinkType, GF_HWND hWnd,
                              const char* szStartTime, const char* szEndTime);
GF_API int32_t GF_Play_V20(GF_HWND hWnd, const char* szStreamParamXml);
GF_API int32_t GF_Stop(int32_t iIndex);
GF_API int32_t GF_GetEngineSupport(int32_t iEngine);
GF_API int32_t GF_ResetPlayWnd(int32_t iIndex, GF_HWND hWnd);
GF_API int32_t GF_Pause(int32_t iIndex);
GF_API int32_t GF_Resume(int32_t iIndex);
GF_API int32_t GF_Fast(int32_t iIndex);
GF_API int32_t GF_Slow(int32_t iIndex);
GF_API int32_t GF_FrameForward(int32_t iIndex);
GF_API int32_t GF_SetTime(int32_t iIndex, const char* szStartTime, const char* szEndTime);
GF_API int32_t GF_ChangeRange(int32_t iIndex, const char* szStartTime, const char* szEndTime);
GF_API int32_t GF_RefreshPlay(int32_t iIndex);
/* 0.0 with error 5 for a bad index. */
GF_API float GF_GetScale(int32_t iIndex);
/* 0 with error 5 for a bad index. */
GF_API int32_t GF_GetPlayedTime(int32_t iIndex);
/* -1 with error 5 for a bad index. */
GF_API int32_t GF_GetPlayedTimeEx(int32_t iIndex);
GF_API int32_t GF_GetOSDTime(int32_t iIndex, GF_OSD_TIME* pTime, int32_t iValue);
/* 1 when the player answers 1, else the player's answer; 0 with error 5 for a bad index. */
GF_API int32_t GF_GetSystemTime(int32_t iIndex, GF_SYSTEM_TIME* pTime);
GF_API int32_t GF_SetDelayPlayTime(int32_t iIndex, int32_t iDelay);
GF_API int32_t GF_SetReconnectInfo(int32_t iIndex, const char* szCredential);
/* -10 with error -10 when the format converter library cannot be loaded. */
GF_API int32_t GF_StartSave(int32_t iIndex, const char* szFile, int32_t iTargetType, int32_t iReserved);
GF_API int32_t GF_SwitchFile(int32_t iIndex, const char* szFile);
GF_API int32_t GF_StopSave(int32_t iIndex);
/* 0 with error 5 for a bad index. */
GF_API uint32_t GF_GetRecordFileSize(int32_t iIndex);
GF_API int32_t GF_JPEGCapture(int32_t iIndex, const char* szFile);
GF_API int32_t GF_BMPCapture(int32_t iIndex, const char* szFile);
/* -2 when the display engine cannot capture. */
GF_API int32_t GF_D3DCapture(int32_t iIndex, const char* szFile, int32_t iFormat);
GF_API int32_t GF_D3DCaptureWithWH(int32_t iIndex, const char* szFile, int32_t iFormat, int32_t iWidth,
                                   int32_t iHeight);
/* *ppText is freed with GF_Data_Free; *pLength excludes the terminator. */
GF_API int32_t GF_CaptureUpload(int32_t iIndex, int32_t iFormat, char** ppText, int32_t* pLength);
GF_API int32_t GF_OpenSound(int32_t iIndex);
GF_API int32_t GF_SetVolume(int32_t iIndex, uint16_t wVolume);
/* 0 with error 5 for a bad index. */
GF_API int32_t GF_GetVolume(int32_t iIndex);
GF_API int32_t GF_GetAudioFormat(int32_t iIndex, uint32_t* pFormat);
GF_API int32_t GF_StartSycAudioPlay(int32_t iIndex, const char* szUrl, const char* szCredential, int32_t iMode);
GF_API int32_t GF_StopSycAudioPlay(int32_t iIndex);
/* Stops the sound through the port that has it; 0 when no port has it. */
GF_API int32_t GF_CloseSound(void);
GF_API int32_t GF_ConvertToJpegFile(const char* szInputFile, void* pReserved, int32_t iValue1, int32_t iValue2,
                                    int32_t iValue3, void* pValue);

/* ------------------------------------------------------------------------ */
/* Play ports: fisheye views (entries 0..8), overlays and display.           */
/* ------------------------------------------------------------------------ */
/* pParam: the player's 104-byte fisheye parameter record. Returns the entry, or -1. */
GF_API int32_t GF_FEC_Play(int32_t iIndex, GF_HWND hWnd, void* pParam, uint32_t uPlaceType, uint32_t uCorrectType);
GF_API int32_t GF_FEC_UpDateParam(int32_t iIndex, int32_t iEntry, void* pParam);
GF_API int32_t GF_FEC_GetParam(int32_t iIndex, int32_t iEntry, void* pParam);
GF_API int32_t GF_FEC_SetFinshDraw(int32_t iIndex, int32_t iEntry);
GF_API int32_t GF_FEC_IsInFinshDraw(int32_t iIndex, float fX, float fY, int32_t* pEntry);
GF_API int32_t GF_FEC_TestScan(int32_t iIndex, int32_t iEntry, float fValue, void* pValue1, void* pValue2,
                               int32_t iValue);
/* pPTZ, pCur, pOut: pairs of 32-bit values (8 bytes each). */
GF_API int32_t GF_FEC_PTZ2WindowEx(int32_t iIndex, int32_t iSrcEntry, int32_t iDstEntry, const void* pPTZ,
                                   const void* pCur, const void* pOut, void* pValue1, intptr_t lValue2);
/* The play index is the second parameter; pRecord: a GF_FEC_CAPTURE. */
GF_API int32_t GF_FEC_CapturePIC(int32_t iValue, int32_t iIndex, int32_t iEntry, void* pRecord);
GF_API int32_t GF_FEC_SetDrawType(int32_t iIndex, int32_t iDrawType);
GF_API int32_t GF_FEC_GetViewParam(int32_t iIndex, int32_t iEntry, int32_t iKind, float* pValue);
GF_API int32_t GF_FEC_SetViewParam(int32_t iIndex, int32_t iEntry, int32_t iKind, float fValue);
GF_API int32_t GF_FEC_SetCorrectEffect(int32_t iIndex, int32_t iEntry, int32_t iKind, float fValue);
GF_API int32_t GF_FEC_GetSpecialViewParam(int32_t iIndex, int32_t iEntry, int32_t iValue1, int32_t iValue2,
                                          void* pValue);
GF_API int32_t GF_FEC_Set3DModelParam(int32_t iIndex, int32_t iEntry, int32_t iValue, void* pParam);
GF_API int32_t GF_FEC_SetDisplayRegion(int32_t iIndex, int32_t iEntry, int32_t iValue1, int32_t iValue2, void* pRegion,
                                       intptr_t lValue, int32_t iValue3);
GF_API int32_t GF_FECRigisterDrawFun(int32_t iIndex, int32_t iEntry, GF_FECDrawCallBack pfnDraw, void* pUser);
GF_API int32_t GF_SetPanoramaDisplayEffect(int32_t iIndex, int32_t iEffect);
GF_API int32_t GF_GetPanoramaSphereViewParam(int32_t iIndex, int32_t iType, float* pValue);
GF_API int32_t GF_SetPanoramaSphereViewParam(int32_t iIndex, int32_t iType, float fValue);
GF_API int32_t GF_SR_Rotate(int32_t iIndex, void* pRotateParam);
GF_API int32_t GF_EnableIVS(int32_t iIndex, int32_t iType, int32_t iEnable);
GF_API int32_t GF_RenderPrivateDataEx(int32_t iIndex, int32_t iType, int32_t iSubType, int32_t iEnable);
GF_API int32_t GF_SetOverlayPriInfoFlag(int32_t iIndex, int32_t iType, int32_t iFlag);
GF_API int32_t GF_SetTrackDurationTime(int32_t iIndex, int32_t iTime);
GF_API int32_t GF_DrawIntelInfoFeature(int32_t iIndex, int32_t iFeatureId, int32_t iStatus, int32_t iType);
GF_API int32_t GF_SelectIntelInfoFeatureToDraw(int32_t iIndex, void* pFeatureList, int32_t iEnable, int32_t iMode,
                                               intptr_t lValue);
GF_API int32_t GF_SetPicOrRegionFillPara(int32_t iIndex, void* pFillParam);
/* iPicType 0..3; an empty file or one above 16 MiB gives error 12. */
GF_API int32_t GF_SetPicInfoToPlayer(int32_t iIndex, const char* szPicFile, int32_t iPicType, int32_t iEnable);
GF_API int32_t GF_SetPicInfoToPlayerEx(int32_t iIndex, const GF_PIC_OVERLAY_INFO* pInfo, int32_t iMode, int32_t iEnable,
                                       intptr_t lValue);
GF_API int32_t GF_RigisterDrawFun(int32_t iIndex, GF_DrawCallBack pfnDraw, void* pUser);
GF_API int32_t GF_RigisterAudioDrawFun(int32_t iIndex, GF_AudioDrawCallBack pfnDraw, void* pUser);
GF_API int32_t GF_RegAdditionFun(int32_t iIndex, int32_t iType, GF_AdditionDataCallBack pfnData, void* pUser);
GF_API int32_t GF_SetDisplayCallBack(int32_t iIndex, GF_DisplayCallBack pfnDisplay, void* pUser);
GF_API int32_t GF_SetDisplayRegion(int32_t iIndex, uint32_t uRegion, GF_RECT* pRect, GF_HWND hWnd, uint8_t byEnable);
GF_API int32_t GF_GetPictureSize(int32_t iIndex, int32_t* pWidth, int32_t* pHeight);

/* ------------------------------------------------------------------------ */
/* HTTP requests.                                                            */
/* ------------------------------------------------------------------------ */
/* Returns the session id; the result arrives at the HTTP request callback. */
GF_API int32_t GF_SubmitHttpRequest(int32_t iMethod, const char* szUrl, const char* szCredential, const char* szBody,
                                    int32_t iTimeoutMs);
/* *ppResult (status digits and body) is freed with GF_Data_Free. */
GF_API int32_t GF_SendHttpSynRequest(int32_t iMethod, const char* szUrl, const char* szCredential, const char* szBody,
                                     int32_t iTimeoutMs, char** ppResult);
GF_API int32_t GF_StopHttpRequest(int32_t iSessionId);

/* ------------------------------------------------------------------------ */
/* Alarm channel, fisheye information and real-time data.                    */
/* ------------------------------------------------------------------------ */
GF_API int32_t GF_StartAlarmChan(const char* szUrl, const char* szCredential, const char* szRequest,
                                 int32_t iProtoType);
GF_API int32_t GF_StopAlarmChan(int32_t iSessionId);
GF_API int32_t GF_SetLocalAlarmPicLoacation(int32_t iReserved, const char* szFolder);
GF_API int32_t GF_StartFishListener(const char* szUrl, const char* szCredential, const char* szBody);
GF_API int32_t GF_StopFishListener(int32_t iSessionId);
GF_API int32_t GF_StartRealTime(const char* szUrl, const char* szCredential, const char* szBody,
                                GF_RealTimeDataCallBack pfnData, void* pUser);
GF_API int32_t GF_StopRealTime(int32_t iSessionId);

/* ------------------------------------------------------------------------ */
/* Transfers, upgrade, configuration and report export.                      */
/* ------------------------------------------------------------------------ */
GF_API int32_t GF_StartDownload(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                const char* szBody);
GF_API int32_t GF_StartDownload_V2(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                   const char* szBody);
GF_API int32_t GF_StartDownloadEx(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                  int32_t iTransType, const char* szBody);
GF_API int32_t GF_StartDownloadEx_V2(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                     int32_t iTransType, const char* szBody);
GF_API int32_t GF_StopDownload(int32_t iSessionId);
GF_API int32_t GF_GetDownloadStatus(int32_t iSessionId, uint32_t* pStatus, uint32_t* pProgress);
/* pBuffer holds GF_DOWNLOAD_FILES_SIZE bytes; iFormat 0 XML, other JSON. */
GF_API int32_t GF_GetDownLoadFiles(int32_t iSessionId, char* pBuffer, int32_t iFormat);
/* Always -1. */
GF_API int32_t GF_Download(void);
GF_API int32_t GF_BatchStartDownLoad(const char* szCredential, const char* szRootFolder, const char* szRequestsXml);
GF_API int32_t GF_BatchStopDownLoad(int32_t iSessionId);
/* Returns the completion state, or -1. */
GF_API int32_t GF_BatchDownLoadProgress(int32_t iSessionId, uint32_t* pTotal, uint32_t* pSuccess, uint32_t* pFailure);
GF_API int32_t GF_Upload(const char* szUrl, const char* szCredential, const char* szFilePath, const char* szContentType,
                         int32_t iReserve, int32_t iPollStep);
GF_API int32_t GF_ImportDeviceConfig(const char* szUrl, const char* szCredential, const char* szFilePath,
                                     int32_t iPollStep);
/* pBuffer holds GF_IMPORT_ERROR_INFO_SIZE bytes. */
GF_API int32_t GF_GetIpcImportErrorInfo(char* pBuffer);
GF_API int32_t GF_StartAsynUpload(const char* szUrl, const char* szStatusUrl, const char* szCredential,
                                  const char* szFilePath, const char* szContentType);
GF_API int32_t GF_StopAsynUpload(int32_t iSessionId);
/* pBuffer holds GF_UPLOAD_ERROR_INFO_SIZE bytes. */
GF_API int32_t GF_GetUploadErrorInfo(int32_t iSessionId, char* pBuffer);
GF_API int32_t GF_StartFormAsynUpload(const FormUploadInfo* pInfo);
GF_API int32_t GF_StopFormAsynUpload(int32_t iSessionId);
/* pBuffer holds GF_FORM_UPLOAD_ERROR_SIZE bytes. */
GF_API int32_t GF_GetFormUploadErrorInfo(int32_t iSessionId, char* pBuffer);
GF_API int32_t GF_StartUpLoadFiles(const char* szUrl, const char* szCredential, const char* szFolder);
GF_API int32_t GF_StartUpLoadFilesEx(const char* szUrl, const char* szCredential, const char* szFolder,
                                     int32_t iMaxPictureSize);
GF_API int32_t GF_StartUpLoadFilesByOption(const char* szUrl, const char* szCredential, const char* szPath,
                                           int32_t iOption1, int32_t iOption2);
GF_API int32_t GF_GetUpLoadFilesProgress(int32_t iSessionId, uint32_t* pSuccess, uint32_t* pFailure, uint32_t* pTotal,
                                         uint32_t* pErrorCode);
GF_API int32_t GF_StopUpLoadFiles(int32_t iSessionId);
GF_API int32_t GF_SetUploadState(int32_t iSessionId, int32_t iState);
GF_API int32_t GF_ImportDeviceConfigAsyn(const char* szImportInfoXml);
GF_API int32_t GF_StopImportDeviceConfigAsyn(int32_t iSessionId);
GF_API int32_t GF_StartUpgrade(const char* szUrl, const char* szStatusUrl, const char* szCredential,
                               const char* szPackagePath, const char* szOption, const char* szDeviceType);
GF_API int32_t GF_StopUpgrade(int32_t iSessionId);
GF_API int32_t GF_UpgradeStatus(int32_t iSessionId, uint32_t* pStatus, uint32_t* pProgress);
GF_API int32_t GF_UpgradeStatusEx(int32_t iSessionId, const char* szStatusUrl, uint32_t* pStatus, uint32_t* pProgress);
GF_API int32_t GF_ExportDeviceConfig(const char* szUrl, const char* szCredential, const char* szLocalFile);
GF_API int32_t GF_ExportFile(const char* szUrl, const char* szCredential, const char* szLocalFile, const char* szBody,
                             int32_t iType, int32_t iDecrypt);
GF_API int32_t GF_ExportDeviceLog(const char* szSearchResultXml, const char* szLocalFile, int32_t iMode);
GF_API int32_t GF_ExportReport(const char* szTableXml, const char* szLocalFile, int32_t iMode);

/* ------------------------------------------------------------------------ */
/* Voice talk and audio.                                                     */
/* ------------------------------------------------------------------------ */
GF_API int32_t GF_StartVoiceTalk(const char* szOpenUrl, const char* szCloseUrl, const char* szDataUrl,
                                 const char* szCredential, int32_t iEncodeIndex, int32_t iBitRate, int32_t iSampleRate,
                                 int32_t iPlayChannels, int32_t iCaptureChannels, int32_t iTalkMode);
GF_API int32_t GF_StopVoiceTalk(int32_t iSessionId);
GF_API int32_t GF_StartSaveAudio(int32_t iEncodeIndex, int32_t iBitRate, int32_t iSampleRate, int32_t iChannels);
GF_API int32_t GF_StopSaveAudio(int32_t iSessionId);
/* pBuffer must hold the Base64 text and its terminator: 4 * ((n + 2) / 3) + 1
 * bytes for n saved bytes (13981017 for the full 10485760-byte buffer). */
GF_API int32_t GF_GetSaveAudio(char* pBuffer);
GF_API int32_t GF_StartAudioPlay(const char* szUrl, const char* szCredential, void* pReserved, int32_t iType,
                                 int32_t iSoundFlag);
GF_API int32_t GF_StopAudioPlay(int32_t iSessionId);
/* The file comes first, the session id second. */
GF_API int32_t GF_StartAudioRecord(const char* szWavFile, int32_t iSessionId);
GF_API int32_t GF_StopAudioRecord(int32_t iSessionId);
GF_API int32_t GF_SetAudioPlayStatus(int32_t iSessionId, uint8_t byStatus);
/* Seconds since 1970, or -1. */
GF_API int32_t GF_GetAudioPlayedTime(int32_t iSessionId);
GF_API int32_t GF_AudioPlayPasue(int32_t iSessionId);
GF_API int32_t GF_AudioPlayResume(int32_t iSessionId);
/* -1.0 for a bad id. */
GF_API float GF_GetAudioVolume(int32_t iSessionId);
GF_API int32_t GF_SetAudioVolume(int32_t iSessionId, float fVolume);
GF_API int32_t GF_StartRtspVoiceTalk(const char* szUrl, const char* szCredential, int32_t iMode);
GF_API int32_t GF_StopRtspVoiceTalk(int32_t iSessionId);

/* ------------------------------------------------------------------------ */
/* USB devices, hardware key, plug-in and audio/video mix.                   */
/* ------------------------------------------------------------------------ */
GF_API int32_t GF_USB_LoginDefaultDevice(int32_t iTimeoutSec);
GF_API int32_t GF_USB_LoginUSBDevice(const GF_USB_LOGIN_INFO* pLogin, int32_t iType, uint8_t* pOutByte,
                                     uint32_t* pOutValue);
/* 1 for a used session id, 0 with error 6 for a bad one. */
GF_API int32_t GF_USB_LogoutDevice(int32_t iSessionId);
/* pList: room for GF_USB_MAX_DEVICES records of GF_USB_DEVICE_RECORD_SIZE bytes. */
GF_API int32_t GF_USB_EnumUSBDevices(int32_t* pCount, void* pList);
GF_API int32_t GF_USB_GetDeviceSerial(int32_t iSessionId, int32_t iParam, char* pSerial);
GF_API int32_t GF_USB_GetDeviceConfig(int32_t iSessionId, uint32_t uCommand, void* pInput, void* pOutput);
GF_API int32_t GF_USB_SetSeviceConfig(int32_t iSessionId, uint32_t uCommand, void* pInput, void* pOutput);
/* The session id is the third parameter. */
GF_API int32_t GF_USB_TransConfig(uint32_t* pLength, void* pBuffer, int32_t iSessionId, void* pRecord);
GF_API int32_t GF_USB_GetAuthKey(const char* szSerial, int32_t iSector, char* pKey);
/* Returns the fingerprint session id, or -1. */
GF_API int32_t GF_USB_StartEnrollFinger(void* pReserved, uint32_t uTimeout, uint32_t uTimes);
GF_API int32_t GF_USB_StopEnrollFinger(void);
GF_API int32_t GF_USB_SetFingerMessageCallback(GF_FingerMessageCallBack pfnCallBack);
/* pOutXml: GF_LOGIN_AUTH_XML_SIZE bytes; the answer is terminated. A null or
 * empty challenge gives the certificate-only answer. */
GF_API int32_t GF_GetLoginAuth(char* pOutXml, const char* szPin, const char* szChallenge, int32_t iKeyType);
/* pDesc: GF_POKAV_DESC_SIZE bytes; pOutputPaths: GF_POKAV_OUTPUT_PATHS_SIZE bytes. */
GF_API int32_t GF_POKAVPluginRun(const void* pDesc, const void* pOutputPaths);
GF_API int32_t GF_GetPokavProgress(int32_t iSessionId, char* pOutputPath1, char* pOutputPath2);
GF_API int32_t GF_POKAVRelease(int32_t iSessionId);
GF_API int32_t GF_SycVideoAndAudioFiles(const char* szVideoFile, const char** ppAudioFiles, int32_t iCount,
                                        const char* szOutputFile);
GF_API int32_t GF_StopSycVAFiles(int32_t iSessionId);
GF_API int32_t GF_GetSycVAStatus(int32_t iSessionId, uint32_t* pState, uint32_t* pProgress);

#ifdef __cplusplus
}
#endif

#endif /* GAFREN_H */
