/*
 * Loads the triple-DES key from a text file and puts it in force through TripleDesSetKey.
 * LoadTripleDesKeyFile builds the path, reads the file into a bounded buffer and lets
 * ParseTripleDesKeyText check and decode it. An absent file selects the built-in key, while a
 * failed read or malformed text leaves the current key alone. The local copies of text and key are
 * wiped before returning.
 */
#include "core/util/TripleDesKeyFile.h"

#include <cstring>
#include <string>

#include "core/util/HexText.h"
#include "gafren.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Key bytes must not linger on the stack once they are in force.
void Wipe(void* p, size_t n) {
    // Writing through volatile keeps the compiler from dropping the stores to a buffer that is not
    // read again.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- > 0)
        *v++ = 0;
}

// Whether the folder lists an entry of that name: tells a missing key file
// from one that cannot be opened.
bool FolderHasEntry(const char* szDir, const char* szName) {
    MOX_DIR_T* pDir = MOX_OpenDir(szDir);
    if (pDir == nullptr) return false;
    MOX_DIRENT_T entry;
    bool bFound = false;
    while (!bFound && MOX_ReadDir(pDir, &entry) == MOX_OK)
        bFound = std::strcmp(entry.name, szName) == 0;
    MOX_CloseDir(pDir);
    return bFound;
}

}  // namespace

bool ParseTripleDesKeyText(const char* pText, size_t nLength, unsigned char* pKey) {
    if (pText == nullptr || pKey == nullptr) return false;
    size_t i = 0;
    while (i < nLength && IsBlank(pText[i]))
        ++i;
    // i never exceeds nLength here, so the subtraction cannot wrap.
    if (nLength - i < TDES_KEY_HEX_DIGITS) return false;
    unsigned char abKey[TDES_KEY_SIZE];
    bool bOk = true;
    for (size_t k = 0; k < TDES_KEY_SIZE && bOk; ++k) {
        const int32_t iHigh = HexDigitValue(pText[i + 2 * k]);
        const int32_t iLow = HexDigitValue(pText[i + 2 * k + 1]);
        bOk = iHigh >= 0 && iLow >= 0;
        // The 0 avoids shifting a negative digit value; the loop then stops at the bad pair.
        abKey[k] = static_cast<unsigned char>(bOk ? (iHigh << 4) | iLow : 0);
    }
    // Anything but blanks after the digits refuses the text, including a 33rd digit.
    for (i += TDES_KEY_HEX_DIGITS; bOk && i < nLength; ++i)
        bOk = IsBlank(pText[i]);
    if (bOk) std::memcpy(pKey, abKey, TDES_KEY_SIZE);
    Wipe(abKey, sizeof(abKey));
    return bOk;
}

int32_t LoadTripleDesKeyFile(const char* szDir) {
    if (szDir == nullptr) return GF_ERROR_PARAMETER_ERROR;
    std::string strPath = szDir;
    // An empty folder gets no separator, which would turn the relative file name into one at the
    // root.
    if (!strPath.empty() && strPath.back() != '/' && strPath.back() != '\\') strPath += '/';
    strPath += TDES_KEY_FILE_NAME;
    if (strPath.size() >= MOX_PATH_MAX) return GF_ERROR_PATH_TOO_LONG_ERROR;

    MOX_HANDLE hFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
    if (hFile == MOX_INVALID_FILE) {
        // A folder that cannot be opened for listing also counts as having no key file.
        if (FolderHasEntry(szDir, TDES_KEY_FILE_NAME)) return GF_ERROR_FILE_READ_ERROR;
        TripleDesSetKey(nullptr);
        return GF_ERROR_NONE;
    }
    // One byte more than the limit tells a file that is too long.
    char abText[TDES_KEY_FILE_MAX + 1];
    uint32_t uHave = 0;
    int32_t iResult = GF_ERROR_NONE;
    // A read may return less than asked for, so reading goes on until it yields 0 bytes or the
    // buffer is full.
    while (uHave < sizeof(abText)) {
        uint32_t uRead = 0;
        if (MOX_ReadFile(hFile, abText + uHave, static_cast<uint32_t>(sizeof(abText)) - uHave, &uRead) != MOX_OK) {
            iResult = GF_ERROR_FILE_READ_ERROR;
            break;
        }
        if (uRead == 0) break;
        uHave += uRead;
    }
    MOX_CloseFile(hFile);
    unsigned char abKey[TDES_KEY_SIZE];
    if (iResult == GF_ERROR_NONE) {
        if (uHave > TDES_KEY_FILE_MAX || !ParseTripleDesKeyText(abText, uHave, abKey))
            iResult = GF_ERROR_PARAMETER_ERROR;
        else
            TripleDesSetKey(abKey);
    }
    Wipe(abKey, sizeof(abKey));
    Wipe(abText, sizeof(abText));
    return iResult;
}

}  // namespace gafren
