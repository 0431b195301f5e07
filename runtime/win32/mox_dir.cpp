// Directories: create, remove, and walk the entries of one folder with the
// kernel's find functions.
#include "runtime/win32/mox_win32.h"

#include <cstring>
#include <new>
#include <string>

// Walks a folder through a find handle, and creates or removes directories and reports free disk
// space by direct system calls. Opening a folder already fetches its first entry, so the pending
// flag makes the first MOX_ReadDir hand that one out before later calls advance the search.
// MOX_CloseDir must end each successful open.
struct MOX_DIR_T {
    HANDLE m_hFind = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA m_data;
    bool m_bPending = false;  // m_data holds an entry not yet handed out
};

int32_t MOX_MakeDir(const char* path) {
    if (path == nullptr) return MOX_ERROR;
    return CreateDirectoryA(path, nullptr) ? MOX_OK : MOX_ERROR;
}

int32_t MOX_RemoveDir(const char* path) {
    if (path == nullptr) return MOX_ERROR;
    return RemoveDirectoryA(path) ? MOX_OK : MOX_ERROR;
}

// "C:\temp" is searched as "C:\temp\*". An empty path is refused, since adding the separator would
// turn it into the root of the current drive.
MOX_DIR_T* MOX_OpenDir(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    std::string pattern(path);
    if (pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    pattern += '*';
    if (pattern.size() >= MOX_PATH_MAX) return nullptr;  // refused, never cut
    MOX_DIR_T* dir = new (std::nothrow) MOX_DIR_T;
    if (dir == nullptr) return nullptr;
    dir->m_hFind = FindFirstFileA(pattern.c_str(), &dir->m_data);
    if (dir->m_hFind == INVALID_HANDLE_VALUE) {
        delete dir;
        return nullptr;
    }
    dir->m_bPending = true;
    return dir;
}

// Both the end of the listing and a failure return MOX_ERROR. The "." and ".." entries are not
// filtered out.
int32_t MOX_ReadDir(MOX_DIR_T* dir, MOX_DIRENT_T* entry) {
    if (dir == nullptr || entry == nullptr) return MOX_ERROR;
    if (!dir->m_bPending && !FindNextFileA(dir->m_hFind, &dir->m_data)) return MOX_ERROR;
    // Cleared before the name length check, so an entry refused there is used up and the next call
    // moves past it.
    dir->m_bPending = false;
    const WIN32_FIND_DATAA& d = dir->m_data;
    std::memset(entry, 0, sizeof(*entry));
    const size_t len = std::strlen(d.cFileName);
    if (len >= sizeof(entry->name)) return MOX_ERROR;
    std::memcpy(entry->name, d.cFileName, len + 1);
    const DWORD a = d.dwFileAttributes;
    // Tested first because a junction or directory link also carries the directory attribute and
    // would otherwise be reported as a plain folder.
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        entry->stat.kind = MOX_KIND_ENTRY_LINK;
    else if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0)
        entry->stat.kind = MOX_KIND_ENTRY_DIR;
    else if ((a & FILE_ATTRIBUTE_DEVICE) != 0)
        entry->stat.kind = MOX_KIND_ENTRY_DEVICE;
    else
        entry->stat.kind = MOX_KIND_ENTRY_FILE;
    entry->stat.mode = (a & FILE_ATTRIBUTE_READONLY) != 0 ? MOX_MODE_READONLY : MOX_MODE_WRITABLE;
    if ((a & FILE_ATTRIBUTE_HIDDEN) != 0) entry->stat.mode |= MOX_MODE_HIDDEN;
    if ((a & FILE_ATTRIBUTE_SYSTEM) != 0) entry->stat.mode |= MOX_MODE_SYSTEM;
    entry->stat.size = MOX_MakeUint64(d.nFileSizeHigh, d.nFileSizeLow);
    entry->stat.accessTimeUs = mox_win32_filetime_us(d.ftLastAccessTime);
    entry->stat.createTimeUs = mox_win32_filetime_us(d.ftCreationTime);
    entry->stat.writeTimeUs = mox_win32_filetime_us(d.ftLastWriteTime);
    return MOX_OK;
}

// Frees the object, so the pointer must not be used again.
int32_t MOX_CloseDir(MOX_DIR_T* dir) {
    if (dir == nullptr) return MOX_ERROR;
    FindClose(dir->m_hFind);
    delete dir;
    return MOX_OK;
}

// Gives the bytes available to the calling user, which quotas can make smaller than the disk's
// total free space.
int32_t MOX_GetDiskFreeBytes(const char* path, uint64_t* freeBytes) {
    if (path == nullptr || freeBytes == nullptr) return MOX_ERROR;
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(path, &available, nullptr, nullptr)) return MOX_ERROR;
    *freeBytes = available.QuadPart;
    return MOX_OK;
}
