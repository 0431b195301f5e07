/*
 * Keeps one process-wide set of player options behind a mutex. Setters bring their input into
 * range where needed and change the struct under the lock; GetPlayerSettings copies it under the
 * same lock, so values set together, such as a key and its type, are also read together. The
 * defaults stand until a setter replaces them.
 */
#include "play/players/PlayerSettings.h"

#include <cstring>
#include <mutex>

#include "core/libs/LibraryPathTable.h"

namespace gafren {

namespace {

std::mutex g_settingsLock;

PLAYER_SETTINGS MakeDefaults() {
    PLAYER_SETTINGS settings = {};
    settings.iDisplayBufNum = PLAYER_DISPLAY_BUF_DEFAULT;
    settings.iDecodeType = PLAYER_DECODE_TYPE_DEFAULT;
    settings.iDisplayEngine = PLAYER_DISPLAY_ENGINE_DEFAULT;
    settings.iDecodeEngine = PLAYER_DECODE_ENGINE_DEFAULT;
    settings.iSecretKeyType = PLAYER_SECRET_KEY_TYPE_NONE;
    return settings;
}

PLAYER_SETTINGS g_settings = MakeDefaults();

}  // namespace

void SetPlayerDisplayBuf(uint32_t uCount) {
    // The upper bound is tested while the value is still unsigned: 4000000000 becomes 50, whereas
    // casting first would make it negative and the lower bound would then turn it into 1. A count
    // of 0 becomes 1.
    int32_t iCount =
        uCount > static_cast<uint32_t>(PLAYER_DISPLAY_BUF_MAX) ? PLAYER_DISPLAY_BUF_MAX : static_cast<int32_t>(uCount);
    if (iCount < PLAYER_DISPLAY_BUF_MIN) iCount = PLAYER_DISPLAY_BUF_MIN;
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_settings.iDisplayBufNum = iCount;
}

void SetPlayerDecodeOrDisplayMode(uint32_t uDecodeType, uint32_t uDisplayEngine) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_settings.iDecodeType = static_cast<int32_t>(uDecodeType);
    g_settings.iDisplayEngine = static_cast<int32_t>(uDisplayEngine);
}

void SetPlayerDecodeEngine(uint32_t uEngine) {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_settings.iDecodeEngine = static_cast<int32_t>(uEngine);
}

bool SetPlayerSecretKey(uint32_t uType, const char* szKey) {
    if (!szKey) return false;
    // The caller's text may be a 100-byte block without a terminator.
    const void* pEnd = std::memchr(szKey, '\0', PLAYER_SECRET_KEY_FIELD);
    size_t nLength = pEnd ? static_cast<size_t>(static_cast<const char*>(pEnd) - szKey)
                          : static_cast<size_t>(PLAYER_SECRET_KEY_FIELD);
    if (nLength > PLAYER_SECRET_KEY_FIELD - 1) nLength = PLAYER_SECRET_KEY_FIELD - 1;
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_settings.iSecretKeyType = static_cast<int32_t>(uType);
    // Clearing the whole field drops the tail of a longer old key and, as at most 99 bytes are
    // copied, leaves a terminator behind the new one.
    std::memset(g_settings.szSecretKey, 0, sizeof(g_settings.szSecretKey));
    std::memcpy(g_settings.szSecretKey, szKey, nLength);
    return true;
}

PLAYER_SETTINGS GetPlayerSettings() {
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_settings;
}

const char* GetDefaultPicturePath() { return GetLibraryPath(LIB_ROW_PICTURE); }

}  // namespace gafren
