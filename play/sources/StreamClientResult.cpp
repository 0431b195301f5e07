/*
 * Maps a client's result code to 0 or -1 and supplies an empty message callback.
 */
#include "play/sources/StreamClientResult.h"

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"

int32_t StreamClientResult(const char* pszUnit, const char* pszOperation, int32_t nResult) {
    if (nResult == 0)
        return 0;
    WriteDebugLog("%s::%s failed,iError=%d", pszUnit, pszOperation, nResult);
    // A negative code wraps: -2 is stored as 4294967294.
    SetSDKLastError(static_cast<uint32_t>(nResult));
    return -1;
}

void IgnoreStreamClientMessage(int32_t, int32_t, void*, uint32_t, void*) {}
