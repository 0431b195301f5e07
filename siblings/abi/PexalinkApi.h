// Entry points of the stream transport library, in the unit's table order.
#pragma once

#include <stdint.h>

extern "C" {

// Message callback: session id, option, pointer 1, value 2, pointer 3, pointer to length 4.
typedef void (*PexalinkMsgCB)(int32_t nSession, int32_t nOption, void* p1, int32_t n2, void* p3, uint32_t* pLen4);
// Data callback: session id, two values the library keeps to itself, data, length.
typedef void (*PexalinkDataCB)(int32_t nSession, int32_t nA, int32_t nB, const uint8_t* pData, uint32_t nLen);
// Carries neither a session id nor a user pointer, and Pexalink_SetWriteLogFun takes no session
// either, so a handler can't tell from its arguments which session a line belongs to. Any state it
// needs has to be reachable without the call, for example through a global.
typedef void (*PexalinkLogCB)(const char* pszLine);

// The TLS parameter record of Pexalink_SetSSLParam.
typedef struct PEXALINK_SSL_PARAM {
    // The record holds the pointer and not the text, so the string must stay alive at least until
    // the call that takes the record has returned.
    const char* pszPath;
    uint32_t nPathLen;
    // Sets the record's size: with 8-byte pointers 8 + 4 + 260 = 272 bytes, with 4-byte pointers 4
    // + 4 + 260 = 268, with no padding in either case.
    uint8_t abReserved[260];
} PEXALINK_SSL_PARAM;

// The buffer-room record of Pexalink_SetParams (128 bytes).
typedef struct PEXALINK_PARAMS {
    uint32_t nMaxBufferRooms;
    uint8_t bFlag;
    // Fills the record up to 4 + 1 + 123 = 128 bytes. A new field has to come out of this array: a
    // uint32_t after bFlag would be aligned to offset 8 and end at 12, which leaves 116 bytes
    // here.
    uint8_t abReserved[123];
} PEXALINK_PARAMS;

}  // extern "C"

enum : int32_t {
    PEXALINK_SSL_CRYPTO = 1,
    PEXALINK_SSL_SSL = 2,
};

// One row per entry: return type, name, and the parameter list in its own parentheses, so that its
// commas don't split it into more macro arguments. Row order becomes member order in PEXALINK_API.
// Keep line comments out of the rows, as the trailing backslash would pull the next row into the
// comment.
#define PEXALINK_API_LIST(X)                                                                                           \
    X(int32_t, Pexalink_InitLib, (void))                                                                               \
    X(int32_t, Pexalink_FiniLib, (void))                                                                               \
    X(int32_t, Pexalink_CreateSession, (PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData, void* pUser))                    \
    X(int32_t, Pexalink_CreateSessionEx, (PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData, void* pUser))                  \
    X(int32_t, Pexalink_DestroySession, (int32_t nSession))                                                            \
    X(int32_t, Pexalink_SetUDPRetrans, (int32_t nSession, int32_t bEnable))                                            \
    X(int32_t, Pexalink_Start,                                                                                         \
      (int32_t nSession, const char* pszUrl, const char* pszPlayer, int32_t nMode, const char* pszCred))               \
    X(int32_t, Pexalink_Stop, (int32_t nSession))                                                                      \
    X(int32_t, Pexalink_Pause, (int32_t nSession))                                                                     \
    X(int32_t, Pexalink_Resume, (int32_t nSession))                                                                    \
    X(int32_t, Pexalink_RandomPlay, (int32_t nSession, const char* pszStart, const char* pszEnd))                      \
    X(int32_t, Pexalink_ChangeRate, (int32_t nSession, float fRate))                                                   \
    X(int32_t, Pexalink_PrivateTrans, (int32_t nSession, const void* pData, uint32_t nLen))                            \
    X(int32_t, Pexalink_ResetDataCallBack, (int32_t nSession, PexalinkDataCB pfnData))                                 \
    X(int32_t, Pexalink_ResetDataCallBackEx, (int32_t nSession, PexalinkDataCB pfnData, void* pUser))                  \
    X(int32_t, Pexalink_SetTCPPortRange, (uint16_t nMin, uint16_t nMax))                                               \
    X(int32_t, Pexalink_SetUDPPortRange, (uint16_t nMin, uint16_t nMax))                                               \
    X(int32_t, Pexalink_StartEx,                                                                                       \
      (int32_t nSession, const char* pszUrl, const char* pszPlayer, int32_t nMode, const char* pszCred))               \
    X(int32_t, Pexalink_PlayEx,                                                                                        \
      (int32_t nSession, const char* pszStart, const char* pszEnd, float fRate, int32_t nFlag))                        \
    X(int32_t, Pexalink_PauseEx, (int32_t nSession))                                                                   \
    X(int32_t, Pexalink_ResumeEx, (int32_t nSession))                                                                  \
    X(int32_t, Pexalink_RandomPlayEx, (int32_t nSession, const char* pszStart, const char* pszEnd))                    \
    X(int32_t, Pexalink_ChangeRateEx, (int32_t nSession, float fRate))                                                 \
    X(int32_t, Pexalink_GetLastError, (int32_t nSession))                                                              \
    X(int32_t, Pexalink_SetParams, (int32_t nSession, const PEXALINK_PARAMS* pParams))                                 \
    X(int32_t, Pexalink_SetWriteLogFun, (PexalinkLogCB pfnLog))                                                        \
    X(int32_t, Pexalink_SetSSLParam, (int32_t nType, const PEXALINK_SSL_PARAM* pParam))

extern "C" {
// Turns the row of Pexalink_Stop into typedef int32_t(*PFN_Pexalink_Stop)(int32_t nSession). No
// calling convention is written, so the compiler's default applies to these pointers.
#define PEXALINK_TYPEDEF(r, n, args) typedef r(*PFN_##n) args;
PEXALINK_API_LIST(PEXALINK_TYPEDEF)
#undef PEXALINK_TYPEDEF
}

// Has no default initialisers: a plain local holds indeterminate pointers until it is filled,
// while one made with = {} starts with null in each member. With 8-byte pointers the 27 rows give
// 216 bytes, and pPexalink_Start, the seventh, lies at offset 48.
struct PEXALINK_API {
// Uses only the name and takes the signature from the PFN_ typedef, so the typedefs must be
// expanded first. The semicolon belongs here because the list puts no separator between rows.
#define PEXALINK_MEMBER(r, n, args) PFN_##n p##n;
    PEXALINK_API_LIST(PEXALINK_MEMBER)
#undef PEXALINK_MEMBER
};
