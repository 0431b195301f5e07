// CTransUnitMgr: the binding of the stream transport library. On top of the
// unit shape it starts the library, hands it the two OpenSSL paths, prepares
// each session start's credential and maps the library's error numbers.
#pragma once

#include <cstdint>

#include "siblings/abi/PexalinkApi.h"

namespace gafren {

enum : uint32_t {
    TRANS_URL_BUFFER_SIZE = 512,  // the session start's URL buffer, terminator included
};

class CTransUnitMgr {
public:
    static bool LoadTransUnitLib(const char* pszPath);
    static bool UnloadTransUnitLib();
    static bool IsLoaded();
    static int32_t GetInitCount();

    static int32_t FiniLib();
    // A new library session with the two process-wide callbacks, or -1.
    static int32_t CreateSessionEx(PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData);
    // szUrl is a TRANS_URL_BUFFER_SIZE buffer: a token credential is appended
    // to it. A URL that the token would not fit is refused (-1, error 25).
    static int32_t StartEx(int32_t nSession, char* szUrl, const char* pszCredential, int32_t nMode);
    static int32_t DestroySession(int32_t nSession);
    static int32_t Stop(int32_t nSession);
    static int32_t SetParams(int32_t nSession, const PEXALINK_PARAMS* pParams);
    static int32_t PauseEx(int32_t nSession);
    static int32_t ResumeEx(int32_t nSession);
    static int32_t PlayEx(int32_t nSession, const char* pszStart, const char* pszEnd, float fRate);
    static int32_t RandomPlayEx(int32_t nSession, const char* pszStart, const char* pszEnd);
    static int32_t ChangeRateEx(int32_t nSession, float fRate);

    // Stores a library error number as the library's last error.
    static void MapTransUnitError(int32_t nCode);
};

CTransUnitMgr* GetTransUnitMgr();

// The player name every session start announces.
extern const char* const TRANS_PLAYER_NAME;

}  // namespace gafren
