// Entry points of the three stream-source client libraries, each in its
// unit's look-up order.
#pragma once

#include <stdint.h>

extern "C" {

// Shared by two of the client libraries. pData is untyped, so a handler has to go by nMessage
// before it reads anything through it, and must stay within nLen bytes.
typedef void (*StreamClientMsgCB)(int32_t nHandle, int32_t nMessage, void* pData, uint32_t nLen, void* pUser);
// Takes the same kinds of arguments as the message callback except for the const uint8_t pointer,
// which is what lets the compiler reject a message handler passed as a data handler.
typedef void (*StreamClientDataCB)(int32_t nHandle, int32_t nType, const uint8_t* pData, uint32_t nLen, void* pUser);

// A time of the playback client: six u32 (year, month, day, hour, minute, second).
typedef struct DUNMARC_TIME {
    // Six 32-bit fields make 24 bytes without padding. The time is split into calendar parts, so
    // adding seconds means carrying by hand: 23:59:50 plus 20 seconds is 00:00:10 with the day
    // moved on, and perhaps month and year too.
    uint32_t nYear;
    uint32_t nMonth;
    uint32_t nDay;
    uint32_t nHour;
    uint32_t nMinute;
    uint32_t nSecond;
} DUNMARC_TIME;

}  // extern "C"

// Messages of the network stream client's message callback (nMessage).
enum : int32_t {
    // Is 32769, positive in the int32_t that nMessage uses. Stored in a 16-bit signed variable it
    // would become -32767 and no longer match.
    TVR_MSG_CONNECTION_LOST = 0x8001,  // the session's stream ended without a close
};

// The two values differ in the lowest bit only and aren't flags: 0x9001 & 0x9000 is non-zero, so
// compare for equality.
enum : int32_t {
    DUNMARC_LIVE = 0x9000,
    DUNMARC_PLAYBACK = 0x9001,
};

// Dunmarc_CreateSession takes no arguments, so its result is the only way to get the session
// number the other session entries ask for. Both callbacks are set through separate calls on that
// number, which puts them after the creation; setting them before Dunmarc_Start or
// Dunmarc_PlayBackByTime leaves no gap in which data could arrive with no handler set.
#define DUNMARC_API_LIST(X)                                                                                            \
    X(int32_t, Dunmarc_InitLib, (void))                                                                                \
    X(int32_t, Dunmarc_FiniLib, (void))                                                                                \
    X(int32_t, Dunmarc_CreateSession, (void))                                                                          \
    X(int32_t, Dunmarc_DestroySession, (int32_t nSession))                                                             \
    X(int32_t, Dunmarc_SetMsgCallBack, (int32_t nSession, StreamClientMsgCB pfn, void* pUser))                         \
    X(int32_t, Dunmarc_SetDataCallBack, (int32_t nSession, StreamClientDataCB pfn, void* pUser))                       \
    X(int32_t, Dunmarc_PlayBackByTime,                                                                                 \
      (int32_t nSession, const char* pszUrl, const char* pszName, int32_t nType, const char* pszUser,                  \
       const char* pszPassword, const DUNMARC_TIME* pStart, const DUNMARC_TIME* pEnd))                                 \
    X(int32_t, Dunmarc_Start,                                                                                          \
      (int32_t nSession, const char* pszUrl, const char* pszName, int32_t nType, const char* pszUser,                  \
       const char* pszPassword))                                                                                       \
    X(int32_t, Dunmarc_Stop, (int32_t nSession))

// The handle comes from TVR_Create and is passed to each other entry. The data callback has no
// setter of its own here: it goes in with TVR_Open, while the message callback has a separate
// call. Give both a pUser that outlives their use.
#define TVR_API_LIST(X)                                                                                                \
    X(int32_t, TVR_Create, (const char* pszUrl, int32_t nFlag))                                                        \
    X(int32_t, TVR_Destroy, (int32_t nHandle))                                                                         \
    X(int32_t, TVR_SetTransmitMode, (int32_t nHandle, int32_t nMode, int32_t nFlag))                                   \
    X(int32_t, TVR_SetTimeout, (int32_t nHandle, int32_t nMs))                                                         \
    X(int32_t, TVR_SetInfoV1, (int32_t nHandle, const void* pInfo))                                                    \
    X(int32_t, TVR_SetMsgCallBack, (int32_t nHandle, StreamClientMsgCB pfn, void* pUser))                              \
    X(int32_t, TVR_Open, (int32_t nHandle, StreamClientDataCB pfn, void* pUser))                                       \
    X(int32_t, TVR_Close, (int32_t nHandle))

// Works with two numbers: the one from BRNT_Login and the one from a start call, and both stop
// entries need the pair, in that order. Both are int32_t, so swapping them compiles. The login and
// start records are const void pointers, so the compiler can't check that the right record is
// passed.
#define BRNT_API_LIST(X)                                                                                               \
    X(int32_t, BRNT_Init, (void))                                                                                      \
    X(int32_t, BRNT_Destroy, (void))                                                                                   \
    X(int32_t, BRNT_Login, (const void* pLogin))                                                                       \
    X(int32_t, BRNT_StartRealStreamEx, (int32_t nLogin, const void* pParam))                                           \
    X(int32_t, BRNT_StopRealStreamEx, (int32_t nLogin, int32_t nStream))                                               \
    X(int32_t, BRNT_StartPlayBackEx, (int32_t nLogin, const void* pParam))                                             \
    X(int32_t, BRNT_StopPlayBackEx, (int32_t nLogin, int32_t nStream))

// The entries of the same network stream client that only the play port's
// own unit of it uses.
#define TVR_LINK_EXTRA_API_LIST(X)                                                                                     \
    X(int32_t, TVR_SetPullStreamType, (int32_t nHandle, int32_t nType))                                                \
    X(int32_t, TVR_SetUserAgent, (int32_t nHandle, const char* pszAgent))                                              \
    X(int32_t, TVR_SetInfo, (int32_t nHandle, const void* pInfo))                                                      \
    X(int32_t, TVR_GetInfo, (int32_t nHandle, void* pInfo))                                                            \
    X(int32_t, TVR_OpenEx, (int32_t nHandle, StreamClientDataCB pfn, void* pUser, int32_t nFlag))                      \
    X(int32_t, TVR_ChangeScale, (int32_t nHandle, float fScale))                                                       \
    X(int32_t, TVR_ChangeStatus, (int32_t nHandle, const uint32_t* pStatus))

// The play port's unit: 15 entries in its look-up order.
#define TVR_LINK_API_LIST(X)                                                                                           \
    X(int32_t, TVR_Create, (const char* pszUrl, int32_t nFlag))                                                        \
    X(int32_t, TVR_Destroy, (int32_t nHandle))                                                                         \
    X(int32_t, TVR_SetPullStreamType, (int32_t nHandle, int32_t nType))                                                \
    X(int32_t, TVR_SetTransmitMode, (int32_t nHandle, int32_t nMode, int32_t nFlag))                                   \
    X(int32_t, TVR_SetTimeout, (int32_t nHandle, int32_t nMs))                                                         \
    X(int32_t, TVR_SetUserAgent, (int32_t nHandle, const char* pszAgent))                                              \
    X(int32_t, TVR_SetMsgCallBack, (int32_t nHandle, StreamClientMsgCB pfn, void* pUser))                              \
    X(int32_t, TVR_SetInfo, (int32_t nHandle, const void* pInfo))                                                      \
    X(int32_t, TVR_SetInfoV1, (int32_t nHandle, const void* pInfo))                                                    \
    X(int32_t, TVR_GetInfo, (int32_t nHandle, void* pInfo))                                                            \
    X(int32_t, TVR_OpenEx, (int32_t nHandle, StreamClientDataCB pfn, void* pUser, int32_t nFlag))                      \
    X(int32_t, TVR_Open, (int32_t nHandle, StreamClientDataCB pfn, void* pUser))                                       \
    X(int32_t, TVR_Close, (int32_t nHandle))                                                                           \
    X(int32_t, TVR_ChangeScale, (int32_t nHandle, float fScale))                                                       \
    X(int32_t, TVR_ChangeStatus, (int32_t nHandle, const uint32_t* pStatus))

extern "C" {
// One macro serves the lists of all three libraries, as their entry names carry different prefixes
// and the PFN_ names can't clash.
#define STREAMCLIENT_TYPEDEF(r, n, args) typedef r(*PFN_##n) args;
// TVR_LINK_API_LIST isn't expanded here: its 15 names are the 8 of TVR_API_LIST plus the 7 of
// TVR_LINK_EXTRA_API_LIST. A new name in it therefore also needs a row in one of those two, or its
// PFN_ type is undeclared.
DUNMARC_API_LIST(STREAMCLIENT_TYPEDEF)
TVR_API_LIST(STREAMCLIENT_TYPEDEF)
TVR_LINK_EXTRA_API_LIST(STREAMCLIENT_TYPEDEF)
BRNT_API_LIST(STREAMCLIENT_TYPEDEF)
#undef STREAMCLIENT_TYPEDEF
}

// Ignores r and args. For a list that is expanded only with this macro, such as TVR_LINK_API_LIST,
// editing a signature has no effect on the member's type and raises no error; the row that feeds
// the typedef has to change too.
#define STREAMCLIENT_MEMBER(r, n, args) PFN_##n p##n;
// Nine pointers. Like the other tables it has no initialisers, so zero it before filling if a null
// test is to tell a found entry from a missing one.
struct DUNMARC_API {
    DUNMARC_API_LIST(STREAMCLIENT_MEMBER)
};
// Not interchangeable with TVR_LINK_API although the names overlap: with 8-byte pointers
// pTVR_SetTimeout lies at offset 24 here and at 32 there, because pTVR_SetPullStreamType comes
// before it. A cast between the two would call the wrong entry.
struct TVR_API {
    TVR_API_LIST(STREAMCLIENT_MEMBER)
};
struct BRNT_API {
    BRNT_API_LIST(STREAMCLIENT_MEMBER)
};
// Shares its PFN_ types with TVR_API, so single pointers can be copied between the two by member
// name, even though their layouts part after the first two members.
struct TVR_LINK_API {
    TVR_LINK_API_LIST(STREAMCLIENT_MEMBER)
};
#undef STREAMCLIENT_MEMBER
