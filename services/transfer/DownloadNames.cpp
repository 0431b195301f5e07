/*
 * Works out names for downloaded files and reports finished ones as text. MakeUniqueFileName
 * probes the disk through LocalFileExists and moves a counter on until a name is free,
 * SplitNameExtension and PackageName handle the parts of a download divided into packages, and
 * TakeFileListText drains a queue of paths into XML or JSON of limited size. No state is kept
 * between calls; the queue belongs to the caller, who must do any locking it needs.
 */
#include "services/transfer/DownloadNames.h"

#include <cstdio>
#include <cstdlib>

#include "core/xml/XMLNode.h"
#include "runtime/mox.h"

namespace gafren {

// Directories count as well, since a file cannot be created under a name that a directory already
// holds.
bool LocalFileExists(const std::string& strPath) {
    MOX_HANDLE h = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
    if (h != MOX_INVALID_FILE) {
        MOX_CloseFile(h);
        return true;
    }
    MOX_DIR_T* pDir = MOX_OpenDir(strPath.c_str());
    if (pDir) {
        MOX_CloseDir(pDir);
        return true;
    }
    return false;
}

namespace {

size_t LastSeparator(const std::string& strPath) { return strPath.find_last_of("/\\"); }

// The stem with its counter moved on by one: "(n)" becomes "(n+1)" for a
// counter in range, anything else gets "(1)".
std::string NextStem(const std::string& strStem) {
    // A parenthesis before the last separator belongs to a directory, so d(2/clip) becomes
    // d(2/clip)(1) instead of having its directory changed.
    const size_t uSep = LastSeparator(strStem);
    const size_t uOpen = strStem.rfind('(');
    if (uOpen == std::string::npos || (uSep != std::string::npos && uOpen < uSep) || strStem.size() < 2 ||
        strStem.back() != ')')
        return strStem + "(1)";
    const std::string strDigits = strStem.substr(uOpen + 1, strStem.size() - uOpen - 2);
    // Ten digits at most keep the conversion far inside 64 bits.
    if (strDigits.empty() || strDigits.size() > 10 || strDigits.find_first_not_of("0123456789") != std::string::npos)
        return strStem + "(1)";
    const uint64_t n = std::strtoull(strDigits.c_str(), nullptr, 10);
    if (n < 1 || n > DOWNLOAD_UNIQUE_COUNTER_MAX) return strStem + "(1)";
    // Leading zeros are lost: clip(9) becomes clip(10), and clip(007) becomes clip(8).
    return strStem.substr(0, uOpen) + "(" + std::to_string(n + 1) + ")";
}

std::string JsonEscape(const std::string& strText) {
    std::string out;
    out.reserve(strText.size());
    for (char c : strText) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters in the test below.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += '/';  // the page's paths use '/' throughout
        } else if (c == '"') {
            out += "\\\"";
        } else if (u < 0x20) {
            // An escape is six characters plus the terminator, so it fits.
            char sz[8];
            std::snprintf(sz, sizeof(sz), "\\u%04x", u);
            out += sz;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// If /v/clip.mp4 exists, /v/clip(1).mp4 is tried, then /v/clip(2).mp4. The length test bounds the
// search.
std::string MakeUniqueFileName(const std::string& strPath) {
    std::string strName = strPath;
    while (LocalFileExists(strName) && strName.size() <= DOWNLOAD_UNIQUE_NAME_MAX) {
        const size_t uSep = LastSeparator(strName);
        const size_t uDot = strName.rfind('.');
        std::string strStem = strName;
        std::string strExt;
        // A dot inside a directory name is no extension: /v.1/clip keeps its whole path as the
        // stem.
        if (uDot != std::string::npos && (uSep == std::string::npos || uDot > uSep)) {
            strStem = strName.substr(0, uDot);
            strExt = strName.substr(uDot);
        }
        strName = NextStem(strStem) + strExt;
    }
    return strName;
}

// Turns v/clip.mp4 into v/clip and mp4, without the dot. With no dot in the last element, or
// nothing after it, the result is false and the outputs stay unchanged.
bool SplitNameExtension(const std::string& strPath, std::string* pBase, std::string* pExtension) {
    const size_t uSep = LastSeparator(strPath);
    const size_t uDot = strPath.rfind('.');
    if (uDot == std::string::npos || (uSep != std::string::npos && uDot < uSep) || uDot + 1 >= strPath.size())
        return false;
    *pBase = strPath.substr(0, uDot);
    *pExtension = strPath.substr(uDot + 1);
    return true;
}

uint32_t GetPackageCount(uint64_t uContentLength, bool bChunked, uint64_t uPackageSize) {
    if (bChunked) return DOWNLOAD_CHUNKED_PACKAGES;
    if (uPackageSize == 0) return 1;
    const uint64_t uWhole = uContentLength / uPackageSize;
    // The last package takes the remainder: 2.5 packages' worth gives two.
    if (uWhole <= 1) return 1;
    // Clamped, because a plain cast would wrap a huge count to a small one.
    return uWhole > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(uWhole);
}

// Index 0 keeps the plain name: clip.mp4, then clip_1.mp4, clip_2.mp4.
std::string PackageName(const std::string& strBase, const std::string& strExtension, uint32_t uIndex) {
    std::string strName = strBase;
    if (uIndex != 0) strName += "_" + std::to_string(uIndex);
    if (!strExtension.empty()) strName += "." + strExtension;
    return strName;
}

// Moves entries from the front of the queue into the text while they fit; order numbers restart at
// 1 on each call. The newest entry is held back in two forms, because only the arrival of another
// shows that it needs a comma.
std::string TakeFileListText(std::deque<std::string>& files, int32_t iFormat, size_t uCapacity) {
    const bool bXml = iFormat == FILE_LIST_XML;
    const std::string strHead = bXml ? "<?xml version=\"1.0\" encoding=\"utf-8\"?><files>" : "{\"files\":[";
    const std::string strTail = bXml ? "</files>" : "]}";
    // One byte is kept for the terminator; the zero test prevents wrapping.
    const size_t uLimit = uCapacity == 0 ? 0 : uCapacity - 1;
    std::string strDone;  // entries before the last one, in their final form
    std::string strLast;  // the last entry taken so far
    std::string strLastWithComma;
    int32_t iOrder = 0;
    while (!files.empty()) {
        const std::string strOrder = std::to_string(iOrder + 1);
        std::string strEntry;
        std::string strEntryComma;
        if (bXml) {
            strEntry = "<file><path>" + XMLNode::escapeText(files.front().c_str()) + "</path><order>" + strOrder +
                       "</order></file>";
            strEntryComma = strEntry;
        } else {
            const std::string strEsc = JsonEscape(files.front());
            strEntry = "{\"path\":\"" + strEsc + "\", \"order\":" + strOrder + "}";
            strEntryComma = "{\"path\":\"" + strEsc + "\",\"order\":" + strOrder + "},";
        }
        // The size if this entry were the last: the previous one counts in its comma form, and the
        // closing text is included.
        const size_t uWith =
            strHead.size() + strDone.size() + strLastWithComma.size() + strEntry.size() + strTail.size();
        if (uWith > uLimit) break;  // this entry and the later ones wait for the next call
        strDone += strLastWithComma;
        strLast = strEntry;
        strLastWithComma = strEntryComma;
        ++iOrder;
        files.pop_front();
    }
    // An empty queue still gives a well-formed list with no entries.
    return strHead + strDone + strLast + strTail;
}

}  // namespace gafren
