// The play port's own unit of the network stream client: the same library
// file as the stream sources' unit, with its own row, table, count and lock,
// loaded on the first play of an event-server URL. Its wrappers hand back
// the library's results unchanged; the link decides what fails.
#pragma once

#include <cstdint>

#include "siblings/abi/StreamClientApi.h"

namespace gafren {

class CTesvarUnit {
public:
    // Loads the file of the row without key (error 1 on failure).
    static bool LoadTesvarUnitLib();
    static bool UnloadTesvarUnitLib();
    static bool IsLoaded();
    static int32_t GetInitCount();

    // Not loaded: -1 and the last error left alone; entry missing: 26, -1.
    static int32_t Tesvar_Creat(const char* pszUrl);
    static int32_t Tesvar_Destroy(int32_t h);
    static int32_t Tesvar_SetPullStreamType(int32_t h);
    static int32_t Tesvar_SetTransmitMode(int32_t h);
    static int32_t Tesvar_SetTimeout(int32_t h);
    static int32_t Tesvar_SetUserAgent(int32_t h, const char* pszAgent);
    static int32_t Tesvar_SetMsgCallBack(int32_t h, StreamClientMsgCB pfnMsg, void* pUser);
    static int32_t Tesvar_SetInfo(int32_t h, const void* pInfo);
    static int32_t Tesvar_SetInfoV1(int32_t h, const void* pInfo);
    static int32_t Tesvar_GetInfo(int32_t h, void* pInfo);
    static int32_t Tesvar_OpenEx(int32_t h, StreamClientDataCB pfnData, void* pUser);
    static int32_t Tesvar_Open(int32_t h, StreamClientDataCB pfnData, void* pUser);
    static int32_t Tesvar_Close(int32_t h);
    static int32_t Tesvar_ChangeScale(int32_t h, float fScale);
    static int32_t Tesvar_ChangeStatus(int32_t h, const uint32_t* pStatus);
};

}  // namespace gafren
