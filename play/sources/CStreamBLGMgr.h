// The gateway stream client unit. Only -1 counts as the client's failure; a
// missing entry is reported (-5) while the wrapper answers 0.
#pragma once

#include <cstdint>

#include "siblings/abi/StreamClientApi.h"

namespace gafren {

class CStreamBLGMgr {
public:
    static bool LoadStreamBLGLib(const char* pszPath);
    static bool UnloadStreamBLGLib();
    static bool IsLoaded();
    static int32_t GetInitCount();

    static int32_t Init();
    static int32_t Destroy();
    static int32_t Login(const void* pLogin);  // the login handle
    static int32_t StartRealStreamEx(int32_t nLogin, const void* pParam);
    static int32_t StopRealStreamEx(int32_t nLogin, int32_t nStream);
    static int32_t StartPlayBackEx(int32_t nLogin, const void* pParam);
    static int32_t StopPlayBackEx(int32_t nLogin, int32_t nStream);
};

}  // namespace gafren
