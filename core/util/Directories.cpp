/*
 * Creates directory paths from the leftmost level down, checks path texts for parent steps and
 * measures free disk space. MakeDirectories works on a copy with forward slashes and consults
 * IsDirectory before each create and again when one fails. A failed disk query counts as 0 free
 * bytes, so IsDiskSpaceEnough then answers false.
 */
#include "core/util/Directories.h"

#include "runtime/mox.h"

namespace gafren {

namespace {

bool IsDirectory(const std::string& strPath) {
    MOX_DIR_T* pDir = MOX_OpenDir(strPath.c_str());
    if (pDir == nullptr) {
        return false;
    }
    MOX_CloseDir(pDir);
    return true;
}

}  // namespace

int32_t MakeDirectories(const std::string& strPath) {
    // An embedded zero byte would cut the path short at c_str().
    if (strPath.empty() || strPath.size() >= MAKE_DIRECTORIES_PATH_MAX || strPath.find('\0') != std::string::npos) {
        return -1;
    }
    std::string strWork(strPath);
    for (char& c : strWork) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (IsDirectory(strWork)) {
        return 0;
    }
    // The closing separator lets the loop treat the last level like the others: "a/b" becomes
    // "a/b/" and yields "a", then "a/b".
    if (strWork.back() != '/') {
        strWork.push_back('/');
    }
    for (size_t nSlash = strWork.find('/'); nSlash != std::string::npos; nSlash = strWork.find('/', nSlash + 1)) {
        if (nSlash == 0 || strWork[nSlash - 1] == '/') {
            continue;  // the root, or a doubled separator
        }
        const std::string strLevel = strWork.substr(0, nSlash);
        if (IsDirectory(strLevel)) {
            continue;
        }
        // Another thread or process may create the level at the same time.
        if (MOX_MakeDir(strLevel.c_str()) != MOX_OK && !IsDirectory(strLevel)) {
            return -1;
        }
    }
    return 0;
}

bool HasNoParentDirRef(const std::string& strPath) {
    return strPath.find("..\\") == std::string::npos && strPath.find("../") == std::string::npos;
}

uint64_t GetDiskFreeBytes(const char* pszPath) {
    if (!pszPath) {
        MOX_OutputDebug("GetLocalDiskFreeSpace disk is null!--1");
        return 0;
    }
    uint64_t ullFree = 0;
    if (MOX_GetDiskFreeBytes(pszPath, &ullFree) != MOX_OK) {
        MOX_OutputDebug("GetDiskFreeSpaceEx failed! err:%d", -1);
        return 0;
    }
    return ullFree;
}

bool IsDiskSpaceEnough(const char* pszPath, uint64_t ullLimit) {
    const uint64_t ullFree = GetDiskFreeBytes(pszPath);
    MOX_OutputDebug("Disk free space:%lld, limit:%lld", static_cast<long long>(ullFree),
                    static_cast<long long>(ullLimit));
    // Strictly more: free space equal to the limit is not enough.
    return ullFree > ullLimit;
}

}  // namespace gafren
