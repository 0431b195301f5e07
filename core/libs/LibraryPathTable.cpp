/*
 * Joins one folder with a fixed list of file names into static path buffers, which the getters
 * hand out by row number. A fill measures the folder against the longest name before it writes, so
 * a refused folder leaves the earlier rows in place. A separate atomic flag tells whether the rows
 * may still be used for loading.
 */
#include "core/libs/LibraryPathTable.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "runtime/mox_dsoname.h"

namespace gafren {

namespace {

// Rows match ELibPathRow by position, so a new file goes into both at the same place. A row left
// out at the end would have a null pszFile, which LongestFileName() passes to strlen.
struct LIB_PATH_ROW_DEF {
    const char* pszFile;
    const char* pszLogFormat;  // null: the row logs nothing
};

// The platform's names of the sibling libraries, in row order.
const LIB_PATH_ROW_DEF kRows[LIB_PATH_ROWS] = {
    {MOX_DSO_FILE("Kinemod"), "Kinemod path:%s\n"},      {MOX_DSO_FILE("Pexalink"), "Pexalink path:%s\n"},
    {MOX_DSO_FILE("Velquist"), "Velquist path:%s\n"},    {MOX_DSO_FILE("Lintora"), "HttpClient path:%s\n"},
    {MOX_DSO_FILE("Sonmere"), "Audio path:%s\n"},        {MOX_DSO_FILE("ZRUSBSDK"), "USBSDK path:%s\n"},
    {MOX_DSO_FILE("Okavel"), "OkavelSDK path:%s\n"},     {MOX_DSO_FILE("Tabrix"), "FormatConvertLib path:%s\n"},
    {MOX_DSO_FILE("Sonfrey"), "Audio path:%s\n"},        {MOX_DSO_LIBSSL_FILE, "LibSSL1-1:%s\n"},
    {MOX_DSO_LIBCRYPTO_FILE, "LibCrypto1-1:%s\n"},       {"Pic.jpg", "GetPicPath path:%s\n"},
    {MOX_DSO_FILE("Dunmarc"), "Sabrelle path:%s\n"},     {MOX_DSO_FILE("Tesvar"), "StreamTVR path:%s\n"},
    {MOX_DSO_FILE("Brontel"), "StreamBLG path:%s\n"},    {MOX_DSO_FILE("rovix_kinemod"), "ROVIXKinemod path:%s\n"},
    {MOX_DSO_FILE("tuvrel"), "TUVREL path:%s\n"},        {MOX_DSO_FILE("Tesvar"), nullptr},
    {MOX_DSO_FILE("n7_secure"), "USBAuthKey path:%s\n"}, {MOX_DSO_FILE("Fingrel_SDK"), "USBFingrel path:%s\n"},
};

// Static storage starts zeroed, so unfilled rows read as empty texts. The getters return pointers
// into these buffers, so a later fill changes the text behind a pointer already handed out.
char g_aszLibraryPath[LIB_PATH_ROWS][LIB_PATH_SIZE];
char g_szLibraryFolder[LIB_PATH_SIZE];
// Set by a fill, cleared when the library stops.
std::atomic<bool> g_bPathsCurrent{false};

// The folder text with '/' separators and one trailing separator dropped.
std::string NormalisedFolder(const char* szDir) {
    std::string strDir(szDir);
    for (char& c : strDir) {
        if (c == '\\') c = '/';
    }
    // Runs after the replacement, so a trailing backslash is dropped too: "a\b\" becomes "a/b".
    if (!strDir.empty() && strDir.back() == '/') strDir.pop_back();
    return strDir;
}

size_t LongestFileName() {
    size_t nLongest = 0;
    for (const LIB_PATH_ROW_DEF& row : kRows)
        nLongest = std::max(nLongest, std::strlen(row.pszFile));
    return nLongest;
}

}  // namespace

// If the longest name had 20 characters, a folder of 238 would pass (238 + 1 + 20 = 259) and one
// of 239 would not, as the terminator needs the last byte.
bool LibraryFolderFits(const char* szDir) {
    if (!szDir) return true;
    // "<folder>/<file>" and the terminator; the folder is never cut.
    return NormalisedFolder(szDir).size() + 1 + LongestFileName() < LIB_PATH_SIZE;
}

bool SetupLibraryPaths(const char* szDir) {
    if (!szDir || !LibraryFolderFits(szDir)) return false;
    const std::string strDir = NormalisedFolder(szDir);
    for (int32_t i = 0; i < LIB_PATH_ROWS; ++i) {
        std::snprintf(g_aszLibraryPath[i], LIB_PATH_SIZE, "%s/%s", strDir.c_str(), kRows[i].pszFile);
    }
    std::snprintf(g_szLibraryFolder, sizeof(g_szLibraryFolder), "%s", strDir.c_str());
    // Set last, so a thread that reads true also sees the finished rows.
    g_bPathsCurrent.store(true);
    return true;
}

const char* GetLibraryPath(ELibPathRow eRow) {
    if (eRow < 0 || eRow >= LIB_PATH_ROWS) return "";
    return g_aszLibraryPath[eRow];
}

const char* GetLibraryPathLogged(ELibPathRow eRow) {
    const char* pszPath = GetLibraryPath(eRow);
    // The range is tested again because GetLibraryPath() answers a bad row with an empty text,
    // while kRows must not be indexed with it.
    if (eRow >= 0 && eRow < LIB_PATH_ROWS && kRows[eRow].pszLogFormat) WriteDebugLog(kRows[eRow].pszLogFormat, pszPath);
    return pszPath;
}

// Reads the fixed list, so it works before any fill.
const char* GetLibraryFileName(ELibPathRow eRow) {
    if (eRow < 0 || eRow >= LIB_PATH_ROWS) return "";
    return kRows[eRow].pszFile;
}

const char* GetLibraryFolder() { return g_szLibraryFolder; }

void MarkLibraryPathsStale() { g_bPathsCurrent.store(false); }
bool LibraryPathsCurrent() { return g_bPathsCurrent.load(); }

}  // namespace gafren
