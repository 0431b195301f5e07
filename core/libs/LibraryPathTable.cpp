#include "core/libs/LibraryPathTable.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"

namespace {

struct LIB_PATH_ROW_DEF {
    const char* pszFile;
    const char* pszLogFormat;  // null: the row logs nothing
};

// The platform's names of the sibling libraries, in row order.
const LIB_PATH_ROW_DEF kRows[LIB_PATH_ROWS] = {
    {"libKinemod.so", "Kinemod path:%s\n"},
    {"libPexalink.so", "Pexalink path:%s\n"},
    {"libVelquist.so", "Velquist path:%s\n"},
    {"libLintora.so", "HttpClient path:%s\n"},
    {"libSonmere.so", "Audio path:%s\n"},
    {"libZRUSBSDK.so", "USBSDK path:%s\n"},
    {"libOkavel.so", "OkavelSDK path:%s\n"},
    {"libTabrix.so", "FormatConvertLib path:%s\n"},
    {"libSonfrey.so", "Audio path:%s\n"},
    {"libssl.so.3", "LibSSL1-1:%s\n"},
    {"libcrypto.so.3", "LibCrypto1-1:%s\n"},
    {"Pic.jpg", "GetPicPath path:%s\n"},
    {"libDunmarc.so", "Sabrelle path:%s\n"},
    {"libTesvar.so", "StreamTVR path:%s\n"},
    {"libBrontel.so", "StreamBLG path:%s\n"},
    {"librovix_kinemod.so", "ROVIXKinemod path:%s\n"},
    {"libtuvrel.so", "TUVREL path:%s\n"},
    {"libTesvar.so", nullptr},
    {"libn7_secure.so", "USBAuthKey path:%s\n"},
    {"libFingrel_SDK.so", "USBFingrel path:%s\n"},
};

char g_aszLibraryPath[LIB_PATH_ROWS][LIB_PATH_SIZE];
char g_szLibraryFolder[LIB_PATH_SIZE];
// Set by a fill, cleared when the library stops.
std::atomic<bool> g_bPathsCurrent{false};

// The folder text with '/' separators and one trailing separator dropped.
std::string NormalisedFolder(const char* szDir) {
    std::string strDir(szDir);
    for (char& c : strDir) {
        if (c == '\\')
            c = '/';
    }
    if (!strDir.empty() && strDir.back() == '/')
        strDir.pop_back();
    return strDir;
}

size_t LongestFileName() {
    size_t nLongest = 0;
    for (const LIB_PATH_ROW_DEF& row : kRows)
        nLongest = std::max(nLongest, std::strlen(row.pszFile));
    return nLongest;
}

}  // namespace

bool LibraryFolderFits(const char* szDir) {
    if (!szDir)
        return true;
    // "<folder>/<file>" and the terminator; the folder is never cut.
    return NormalisedFolder(szDir).size() + 1 + LongestFileName() < LIB_PATH_SIZE;
}

bool SetupLibraryPaths(const char* szDir) {
    if (!szDir || !LibraryFolderFits(szDir))
        return false;
    const std::string strDir = NormalisedFolder(szDir);
    for (int32_t i = 0; i < LIB_PATH_ROWS; ++i) {
        std::snprintf(g_aszLibraryPath[i], LIB_PATH_SIZE, "%s/%s", strDir.c_str(), kRows[i].pszFile);
    }
    std::snprintf(g_szLibraryFolder, sizeof(g_szLibraryFolder), "%s", strDir.c_str());
    g_bPathsCurrent.store(true);
    return true;
}

const char* GetLibraryPath(ELibPathRow eRow) {
    if (eRow < 0 || eRow >= LIB_PATH_ROWS)
        return "";
    return g_aszLibraryPath[eRow];
}

const char* GetLibraryPathLogged(ELibPathRow eRow) {
    const char* pszPath = GetLibraryPath(eRow);
    if (eRow >= 0 && eRow < LIB_PATH_ROWS && kRows[eRow].pszLogFormat)
        WriteDebugLog(kRows[eRow].pszLogFormat, pszPath);
    return pszPath;
}

const char* GetLibraryFileName(ELibPathRow eRow) {
    if (eRow < 0 || eRow >= LIB_PATH_ROWS)
        return "";
    return kRows[eRow].pszFile;
}

const char* GetLibraryFolder() { return g_szLibraryFolder; }

void MarkLibraryPathsStale() { g_bPathsCurrent.store(false); }
bool LibraryPathsCurrent() { return g_bPathsCurrent.load(); }
