/*
 * Draws a random folder name until a directory can be made under it, and later deletes the two raw
 * files and the folder. m_strPath is the only state: it is set once the directory exists and
 * emptied by Remove, so it also tells whether anything is left to clean up.
 */
#include "services/mix/CMixTempFolder.h"

#include <cstdint>
#include <cstdio>

#include "core/state/DebugLog.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

enum : uint32_t {
    TEMP_NAME_RANDOM_BYTES = 8,
    TEMP_NAME_TRIES = 8,  // a name that exists already is drawn again
};

const char kTempPrefix[] = ".gafren-mix-";
const char kVideoRawName[] = "video.raw";
const char kAudioRawName[] = "audio.raw";

}  // namespace

std::string MixFolderOf(const std::string& strPath) {
    std::string::size_type nAt = strPath.find_last_of('/');
    // A backslash counts only when the path has no '/': "a/b\c" gives "a/".
    if (nAt == std::string::npos) nAt = strPath.find_last_of('\\');
    return nAt == std::string::npos ? std::string() : strPath.substr(0, nAt + 1);
}

bool CMixTempFolder::Create(const std::string& strParent) {
    Remove();
    for (uint32_t uTry = 0; uTry < TEMP_NAME_TRIES; ++uTry) {
        uint8_t abRandom[TEMP_NAME_RANDOM_BYTES];
        if (MOX_RandBytes(abRandom, sizeof(abRandom)) != 0) return false;
        std::string strPath = strParent + kTempPrefix;
        for (uint8_t b : abRandom) {
            char szHex[3];
            std::snprintf(szHex, sizeof(szHex), "%02x", b);
            strPath += szHex;
        }
        // sizeof counts the terminating zero and the 1 is the separator; both raw names have the
        // same length, so one check covers both.
        if (strPath.size() + 1 + sizeof(kVideoRawName) > MOX_PATH_MAX) return false;  // the raw paths must fit
        if (MOX_MakeDir(strPath.c_str()) == 0) {
            m_strPath = strPath;
            return true;
        }
    }
    WriteDebugLog("Create mix temporary folder failed[syserr: %d]", MOX_GetLastError());
    return false;
}

std::string CMixTempFolder::VideoRawPath() const { return m_strPath + "/" + kVideoRawName; }

std::string CMixTempFolder::AudioRawPath() const { return m_strPath + "/" + kAudioRawName; }

void CMixTempFolder::Remove() {
    if (m_strPath.empty()) return;
    MOX_DeleteFile(VideoRawPath().c_str());
    MOX_DeleteFile(AudioRawPath().c_str());
    if (MOX_RemoveDir(m_strPath.c_str()) != 0) WriteDebugLog("Remove mix temporary folder failed");
    // Cleared even if the folder could not be removed, so it is tried once.
    m_strPath.clear();
}

}  // namespace gafren
