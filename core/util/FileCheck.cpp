/*
 * Decides whether a downloaded file's content contradicts its name, and deletes it if so.
 * CheckDownloadedFile reads the leading bytes, has GetFileExtension cut the extension out of the
 * path, and passes both to MagicMatchesExtension. A separate test for an executable image runs
 * whatever the extension says. The deletion comes last, after the handle is closed and a short
 * pause.
 */
#include "core/util/FileCheck.h"

#include <cstring>

#include "core/state/DebugLog.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

enum : uint32_t { DELETE_SETTLE_MS = 10 };

const uint8_t kMediaMagic[4] = {'Z', 'O', 'W', 'P'};
const uint8_t kPngMagic[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
const uint8_t kGzipMagic[3] = {0x1F, 0x8B, 0x08};
const uint8_t kRiffMagic[4] = {'R', 'I', 'F', 'F'};
const uint8_t kWaveFmt[8] = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
const uint8_t kXlsxMagic[8] = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00};
const uint8_t kZipMagic[4] = {0x50, 0x4B, 0x03, 0x04};
const uint8_t kExecutableMagic[2] = {'M', 'Z'};

// Compares N bytes unconditionally, so pBytes must hold at least that many; the longest signature
// here is 8 bytes and the callers pass a 16-byte buffer.
template <size_t N>
bool StartsWith(const uint8_t* pBytes, const uint8_t (&abMagic)[N]) {
    return std::memcmp(pBytes, abMagic, N) == 0;
}

}  // namespace

std::string GetFileExtension(const char* szPath) {
    if (szPath == nullptr) {
        return std::string();
    }
    std::string strName(szPath);
    // Folders are cut off before the dot is looked for; otherwise "v1.2/readme" would yield
    // "2/readme" instead of no extension.
    size_t nSlash = strName.find_last_of("\\/");
    if (nSlash != std::string::npos) {
        strName.erase(0, nSlash + 1);
    }
    size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos) {
        return std::string();
    }
    std::string strExt = strName.substr(nDot + 1);
    for (char& c : strExt) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return strExt;
}

bool MagicMatchesExtension(const std::string& strExtension, const uint8_t (&abFirst)[FILE_CHECK_MAGIC_BYTES]) {
    const uint8_t* p = abFirst;
    if (strExtension == "jpg") {
        return p[0] == 0xFF && p[1] == 0xD8;
    }
    if (strExtension == "png") {
        return StartsWith(p, kPngMagic);
    }
    if (strExtension == "gz") {
        return StartsWith(p, kGzipMagic);
    }
    if (strExtension == "aac") {
        return StartsWith(p, kMediaMagic) || (p[0] == 0xFF && (p[1] == 0xF1 || p[1] == 0xF9));
    }
    if (strExtension == "wav") {
        // Bytes 4 to 7 of a RIFF file hold its size, which varies, so they are skipped and the
        // form type is compared from byte 8.
        return StartsWith(p, kMediaMagic) ||
               (StartsWith(p, kRiffMagic) && std::memcmp(p + 8, kWaveFmt, sizeof(kWaveFmt)) == 0);
    }
    if (strExtension == "xlsx") {
        return StartsWith(p, kXlsxMagic);
    }
    if (strExtension == "zip") {
        return StartsWith(p, kZipMagic);
    }
    if (strExtension == "cal") {
        return p[8] == 'C' && (p[9] == 'M' || p[9] == 'F');
    }
    return true;
}

bool CheckDownloadedFile(const char* szPath, bool bCheckExtension) {
    if (szPath == nullptr) {
        return false;
    }
    MOX_HANDLE hFile = MOX_OpenFile(szPath, MOX_FILE_READ, MOX_MODE_READONLY);
    if (hFile == MOX_INVALID_FILE) {
        return false;
    }
    uint8_t abFirst[FILE_CHECK_MAGIC_BYTES] = {};
    uint32_t uTotal = 0;
    // A short read is not the end of the file: keep reading until 16 bytes or EOF.
    while (uTotal < FILE_CHECK_MAGIC_BYTES) {
        uint32_t uRead = 0;
        if (MOX_ReadFile(hFile, abFirst + uTotal, FILE_CHECK_MAGIC_BYTES - uTotal, &uRead) != MOX_OK || uRead == 0) {
            break;
        }
        uTotal += uRead;
    }
    bool bInvalid = false;
    // With fewer bytes the rest of abFirst is still zero and would fail the comparisons, so short
    // files skip both tests.
    if (uTotal == FILE_CHECK_MAGIC_BYTES) {
        if (bCheckExtension && !MagicMatchesExtension(GetFileExtension(szPath), abFirst)) {
            bInvalid = true;
        }
        if (StartsWith(abFirst, kExecutableMagic)) {
            bInvalid = true;
        }
    }
    MOX_CloseFile(hFile);
    if (!bInvalid) {
        // False therefore covers a file that was kept as well as one that could not be opened or
        // deleted; only true means that the file is gone.
        return false;
    }
    MOX_Sleep(DELETE_SETTLE_MS);
    if (MOX_DeleteFile(szPath) == MOX_OK) {
        WriteDebugLog("ERROR:[%s] is an invalid file, deleted\n", szPath);
        return true;
    }
    WriteDebugLog("FATAL:[%s] is an invalid file, delete failed[%d]\n", szPath, -1);
    return false;
}

}  // namespace gafren
