// Directories: create, remove, and walk the entries of one folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "runtime/mox.h"
#include "runtime/posix/mox_posix.h"

// Walks one folder entry by entry, and makes, removes and measures folders by path. MOX_OpenDir
// allocates a MOX_DIR_T around an open directory stream, each MOX_ReadDir call takes the next name
// from that stream and fills in kind, mode, size and times, and MOX_CloseDir ends the stream and
// frees the object. The caller owns the pointer in between and must not use it after the close.
// The time conversion is shared with the file status code.
struct MOX_DIR_T {
    DIR* m_pDir = nullptr;
    std::string m_strFolder;  // the path with one trailing '/'
};

void mox_posix_fill_times(const struct statx& sx, MOX_FILESTAT_T* out) {
    // Whole microseconds, with the rest of the nanoseconds dropped: 1 s and 500000999 ns give
    // 1000000 + 500000 = 1500000.
    auto us = [](const struct statx_timestamp& t) {
        return static_cast<int64_t>(t.tv_sec) * 1000000 + static_cast<int64_t>(t.tv_nsec) / 1000;
    };
    out->accessTimeUs = us(sx.stx_atime);
    out->createTimeUs = (sx.stx_mask & STATX_BTIME) != 0 ? us(sx.stx_btime) : us(sx.stx_ctime);
    out->writeTimeUs = us(sx.stx_mtime);
}

int32_t MOX_MakeDir(const char* path) {
    if (path == nullptr) return MOX_ERROR;
    return ::mkdir(path, 0777) == 0 ? MOX_OK : MOX_ERROR;
}

// rmdir takes only an empty folder, so one that still has entries gives MOX_ERROR.
int32_t MOX_RemoveDir(const char* path) {
    if (path == nullptr) return MOX_ERROR;
    return ::rmdir(path) == 0 ? MOX_OK : MOX_ERROR;
}

MOX_DIR_T* MOX_OpenDir(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    MOX_DIR_T* dir = new (std::nothrow) MOX_DIR_T;
    if (dir == nullptr) return nullptr;
    dir->m_pDir = ::opendir(path);
    if (dir->m_pDir == nullptr) {
        delete dir;
        return nullptr;
    }
    dir->m_strFolder = path;
    if (dir->m_strFolder.back() != '/') dir->m_strFolder += '/';
    return dir;
}

int32_t MOX_ReadDir(MOX_DIR_T* dir, MOX_DIRENT_T* entry) {
    if (dir == nullptr || entry == nullptr) return MOX_ERROR;
    const struct dirent* de = ::readdir(dir->m_pDir);
    if (de == nullptr) return MOX_ERROR;
    // Zeroed first, so the fields that are not filled below read as 0 when the entry's status
    // cannot be had.
    std::memset(entry, 0, sizeof(*entry));
    const size_t len = std::strlen(de->d_name);
    if (len >= sizeof(entry->name)) return MOX_ERROR;
    std::memcpy(entry->name, de->d_name, len + 1);

    struct statx sx;
    // Looked up relative to the open folder, so the walk does not depend on the current directory;
    // a symbolic link is described itself, not its target.
    const bool known =
        statx(dirfd(dir->m_pDir), de->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
    // Without a status record only the folder type is told apart; other entry types count as a
    // plain file.
    const mode_t m = known ? sx.stx_mode : (de->d_type == DT_DIR ? S_IFDIR : S_IFREG);
    if (S_ISLNK(m))
        entry->stat.kind = MOX_KIND_ENTRY_LINK;
    else if (S_ISDIR(m))
        entry->stat.kind = MOX_KIND_ENTRY_DIR;
    else if (S_ISCHR(m) || S_ISBLK(m))
        entry->stat.kind = MOX_KIND_ENTRY_DEVICE;
    else
        entry->stat.kind = MOX_KIND_ENTRY_FILE;
    if (!known) return MOX_OK;  // the entry went away meanwhile: name and kind only
    entry->stat.mode = (m & S_IWUSR) != 0 ? MOX_MODE_WRITABLE : MOX_MODE_READONLY;
    const bool dotEntry = std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0;
    // A leading dot marks an entry hidden, as in ".cache", but "." and ".." are left out of that
    // rule.
    if (entry->name[0] == '.' && !dotEntry) entry->stat.mode |= MOX_MODE_HIDDEN;
    entry->stat.size = sx.stx_size;
    mox_posix_fill_times(sx, &entry->stat);
    return MOX_OK;
}

int32_t MOX_CloseDir(MOX_DIR_T* dir) {
    if (dir == nullptr) return MOX_ERROR;
    ::closedir(dir->m_pDir);
    delete dir;
    return MOX_OK;
}

// Counts the blocks open to unprivileged users, so space reserved for root is left out. Both
// factors are widened before the product: 1000 blocks of 4096 bytes give 4096000.
int32_t MOX_GetDiskFreeBytes(const char* path, uint64_t* freeBytes) {
    if (path == nullptr || freeBytes == nullptr) return MOX_ERROR;
    struct statvfs st;
    if (::statvfs(path, &st) != 0) return MOX_ERROR;
    *freeBytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
    return MOX_OK;
}
