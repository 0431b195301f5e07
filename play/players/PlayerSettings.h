// Settings shared by every later player open, set by the library-wide
// exports at any time; a player port reads them once when it opens.
#pragma once

#include <cstdint>

namespace gafren {

enum : int32_t {
    PLAYER_DISPLAY_BUF_DEFAULT = 6,
    PLAYER_DISPLAY_BUF_MIN = 1,
    PLAYER_DISPLAY_BUF_MAX = 50,
    PLAYER_DECODE_TYPE_DEFAULT = 0,
    PLAYER_DISPLAY_ENGINE_DEFAULT = 3,
    PLAYER_DECODE_ENGINE_DEFAULT = 0,
    PLAYER_SECRET_KEY_TYPE_NONE = -1,
    PLAYER_SECRET_KEY_FIELD = 100,  // bytes of the key field: 99 characters and a terminator
};

struct PLAYER_SETTINGS {
    int32_t iDisplayBufNum;
    int32_t iDecodeType;
    int32_t iDisplayEngine;
    int32_t iDecodeEngine;
    int32_t iSecretKeyType;
    char szSecretKey[PLAYER_SECRET_KEY_FIELD];
};

void SetPlayerDisplayBuf(uint32_t uCount);
void SetPlayerDecodeOrDisplayMode(uint32_t uDecodeType, uint32_t uDisplayEngine);
void SetPlayerDecodeEngine(uint32_t uEngine);
// Reads at most PLAYER_SECRET_KEY_FIELD bytes of szKey (never past its end)
// and keeps at most 99 characters. False for a null key (nothing changes).
bool SetPlayerSecretKey(uint32_t uType, const char* szKey);
// A consistent copy of every setting.
PLAYER_SETTINGS GetPlayerSettings();
// The picture file of the library folder a player port shows by default.
const char* GetDefaultPicturePath();

}  // namespace gafren
