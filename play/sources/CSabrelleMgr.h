// The playback stream client unit. Its wrappers fail with -1 (and -5 for a
// missing entry); a failing call stores the client's own code.
#pragma once

#include <cstdint>

#include "siblings/abi/StreamClientApi.h"

namespace gafren {

class CSabrelleMgr {
public:
    static bool LoadSabrelleLib(const char* pszPath);
    static bool UnloadSabrelleLib();
    static bool IsLoaded();
    static int32_t GetInitCount();

    static int32_t InitLib();
    static int32_t FiniLib();
    static int32_t CreateSession();  // the session number, or the client's negative code
    static int32_t DestroySession(int32_t nSession);
    // The message handler ignores every message.
    static int32_t SetMsgCallBack(int32_t nSession, void* pUser);
    static int32_t SetDataCallBack(int32_t nSession, StreamClientDataCB pfnData, void* pUser);
    static int32_t PlayBackByTime(int32_t nSession, const char* pszUrl, const char* pszUser, const char* pszPassword,
                                  const DUNMARC_TIME* pStart, const DUNMARC_TIME* pEnd);
    static int32_t Start(int32_t nSession, const char* pszUrl, const char* pszUser, const char* pszPassword);
    static int32_t Stop(int32_t nSession);
};

}  // namespace gafren
