// The network stream client unit of the stream sources. A missing entry is
// reported (-5) while the wrapper answers 0, so the caller goes on.
#pragma once

#include <cstdint>

#include "siblings/abi/StreamClientApi.h"

namespace gafren {

class CStreamTVRMgr {
public:
    static bool LoadStreamTVRLib(const char* pszPath);
    static bool UnloadStreamTVRLib();
    static bool IsLoaded();
    static int32_t GetInitCount();

    static int32_t Create(const char* pszUrl);  // the handle, or -1
    static int32_t Destroy(int32_t nHandle);
    static int32_t SetTransmitMode(int32_t nHandle);
    static int32_t SetTimeout(int32_t nHandle);
    static int32_t SetInfoV1(int32_t nHandle, const void* pInfo);
    // The message handler ignores every message.
    static int32_t SetMsgCallBack(int32_t nHandle, void* pUser);
    static int32_t Open(int32_t nHandle, StreamClientDataCB pfnData, void* pUser);
    static int32_t Close(int32_t nHandle);
};

}  // namespace gafren
