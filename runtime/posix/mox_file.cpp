// Files on file descriptors. A file handle is the descriptor itself, so the
// invalid handle (all ones) is the descriptor -1.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/mox.h"
#include "runtime/posix/mox_posix.h"

namespace {

// Opens, reads, writes, copies and moves files by turning each call into system calls on a
// descriptor carried inside the handle. Two pieces of state live outside the descriptor: a locked
// table of paths to remove at close, filled by MOX_OpenFile and emptied by MOX_CloseFile, and this
// flag, which MOX_ReadFile sets and MOX_IsEndOfFile reports. The flag belongs to the thread, not
// to a handle, so it must be asked for on the reading thread before that thread reads another
// file.
thread_local bool t_bLastReadAtEnd = false;

// Files opened with MOX_MODE_DELETE_ON_CLOSE, by descriptor, with the
// absolute path removed when the handle closes.
std::mutex g_deleteLock;
// Created by the first file that needs it and guarded by g_deleteLock; null means no such file has
// been opened yet.
std::unordered_map<int, std::string>* g_pDeleteOnClose = nullptr;

// The path is made absolute at open time, so a later change of the current directory cannot
// redirect the removal. If realpath fails, the path is kept as given.
void remember_delete_on_close(int fd, const char* path) {
    char* abs = realpath(path, nullptr);
    std::lock_guard<std::mutex> lock(g_deleteLock);
    if (g_pDeleteOnClose == nullptr) g_pDeleteOnClose = new std::unordered_map<int, std::string>();
    (*g_pDeleteOnClose)[fd] = abs != nullptr ? abs : path;
    std::free(abs);
}

// Finds and erases the entry under one lock, so a path is handed out once. An empty string means
// the descriptor has nothing to remove.
std::string take_delete_on_close(int fd) {
    std::lock_guard<std::mutex> lock(g_deleteLock);
    if (g_pDeleteOnClose == nullptr) return std::string();
    auto it = g_pDeleteOnClose->find(fd);
    if (it == g_pDeleteOnClose->end()) return std::string();
    std::string path = std::move(it->second);
    g_pDeleteOnClose->erase(it);
    return path;
}

int fd_of(MOX_HANDLE h) { return h == MOX_INVALID_FILE ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(h)); }

// Descriptor 0 becomes a null handle, so success has to be tested against MOX_INVALID_FILE and not
// against null.
MOX_HANDLE handle_of(int fd) {
    return fd < 0 ? MOX_INVALID_FILE : reinterpret_cast<MOX_HANDLE>(static_cast<intptr_t>(fd));
}

// Copies from the current position of `in` until a read returns 0. On false, part of the data may
// already be in `out`, and the caller has to clean up.
bool copy_fd(int in, int out) {
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(in, buf, sizeof(buf));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        // A write may take less than it was offered: with r = 1000 and a first write of 600, the
        // next one offers the 400 bytes from buf + 600.
        for (ssize_t done = 0; done < r;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// A file opened to be read is a file or a device, never a pipe (its reads
// would wait on another program) and never a folder (the Windows kernel
// refuses that open too): 0 when the handle is kept, in the usual waiting
// mode, else the error that refuses it.
int read_only_refusal(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return ENXIO;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // O_NONBLOCK served only to get through the open; it is cleared here so that later reads wait
    // for data as usual.
    const int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0 ? 0 : errno;
}

}  // namespace

// Translates the flags into open(2) flags, then checks what was opened before giving out the
// handle. Failures after the open close the descriptor first, so none leaks.
MOX_HANDLE MOX_OpenFile(const char* path, uint32_t flags, uint32_t mode) {
    if (path == nullptr) return MOX_INVALID_FILE;
    const bool create = (flags & MOX_FILE_CREATE) != 0;
    if ((flags & MOX_FILE_EXCL) != 0 && !create) return MOX_INVALID_FILE;

    const bool rd = (flags & MOX_FILE_READ) != 0;
    const bool wr = (flags & MOX_FILE_WRITE) != 0;
    int oflags = (rd && wr) ? O_RDWR : (wr ? O_WRONLY : O_RDONLY);
    oflags |= O_CLOEXEC;
    if (create) {
        oflags |= O_CREAT;
        // EXCL is tested before TRUNC, so with both set the open fails on an existing file and
        // does not empty it.
        if ((flags & MOX_FILE_EXCL) != 0)
            oflags |= O_EXCL;
        else if ((flags & MOX_FILE_TRUNC) != 0)
            oflags |= O_TRUNC;
    } else if ((flags & MOX_FILE_TRUNC) != 0) {
        oflags |= O_TRUNC;
    }
    if ((flags & MOX_FILE_DIRECT) != 0) oflags |= O_DIRECT;
    // A FIFO opened to be read waits in the open for a writer that may never
    // come; the open is made without waiting so the FIFO can be refused.
    const bool readOnly = !wr;
    if (readOnly) oflags |= O_NONBLOCK;
    // These bits apply only to a file this call creates, less the umask. A new read-only file can
    // still be written through the descriptor that created it.
    const mode_t perms = (mode & MOX_MODE_READONLY) != 0 ? 0444 : 0666;

    int fd;
    do {
        fd = ::open(path, oflags, perms);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return MOX_INVALID_FILE;
    if (readOnly) {
        const int refusal = read_only_refusal(fd);
        if (refusal != 0) {
            ::close(fd);
            // Set after the close, which may change errno itself, so the caller sees the reason
            // for the refusal.
            errno = refusal;
            return MOX_INVALID_FILE;
        }
    }
    // The position is moved to the end once, here; O_APPEND is not used, so a later MOX_FileSeek
    // can move writes elsewhere. A target that cannot seek, such as a pipe, is refused.
    if ((flags & MOX_FILE_APPEND) != 0 && ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return MOX_INVALID_FILE;
    }
    if ((mode & MOX_MODE_DELETE_ON_CLOSE) != 0) remember_delete_on_close(fd, path);
    return handle_of(fd);
}

int32_t MOX_CloseFile(MOX_HANDLE handle) {
    const int fd = fd_of(handle);
    if (fd < 0) return MOX_ERROR;
    // Taken out before the close: once the descriptor is closed, another thread's open may get the
    // same number and register its own path under it.
    const std::string doomed = take_delete_on_close(fd);
    const int rc = ::close(fd);
    if (!doomed.empty()) ::unlink(doomed.c_str());
    return rc == 0 ? MOX_OK : MOX_ERROR;
}

// Makes one successful read at most, so *outRead may be less than count before the end of the
// file. Callers that need the full amount have to loop.
int32_t MOX_ReadFile(MOX_HANDLE handle, void* buffer, uint32_t count, uint32_t* outRead) {
    if (outRead != nullptr) *outRead = 0;
    const int fd = fd_of(handle);
    if (fd < 0 || (buffer == nullptr && count > 0)) return MOX_ERROR;
    ssize_t r;
    do {
        r = ::read(fd, buffer, count);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        t_bLastReadAtEnd = false;
        return MOX_ERROR;
    }
    // Only a read that asked for bytes and got none marks the end. Reading the last 10 bytes with
    // count 100 leaves the flag false; the next read returns 0 and sets it.
    t_bLastReadAtEnd = r == 0 && count > 0;
    if (outRead != nullptr) *outRead = static_cast<uint32_t>(r);
    return MOX_OK;
}

// Loops until the full count is written. *outWritten is set only then, so after an error it is 0
// even if some bytes went out.
int32_t MOX_WriteFile(MOX_HANDLE handle, const void* buffer, uint32_t count, uint32_t* outWritten) {
    if (outWritten != nullptr) *outWritten = 0;
    const int fd = fd_of(handle);
    if (fd < 0 || (buffer == nullptr && count > 0)) return MOX_ERROR;
    const char* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t w = ::write(fd, p + done, count - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return MOX_ERROR;
        done += static_cast<uint32_t>(w);
    }
    if (outWritten != nullptr) *outWritten = done;
    return MOX_OK;
}

int32_t MOX_FileSeek(MOX_HANDLE handle, int64_t offset, int32_t whence, int64_t* outPosition) {
    const int fd = fd_of(handle);
    if (fd < 0) return MOX_ERROR;
    int w;
    switch (whence) {
    case MOX_SEEK_SET: w = SEEK_SET; break;
    case MOX_SEEK_CUR: w = SEEK_CUR; break;
    case MOX_SEEK_END: w = SEEK_END; break;
    default: return MOX_ERROR;
    }
    const off_t pos = ::lseek(fd, static_cast<off_t>(offset), w);
    if (pos < 0) return MOX_ERROR;
    if (outPosition != nullptr) *outPosition = static_cast<int64_t>(pos);
    return MOX_OK;
}

int32_t MOX_FileStat(MOX_HANDLE handle, MOX_FILESTAT_T* outStat) {
    if (outStat == nullptr) return MOX_ERROR;
    std::memset(outStat, 0, sizeof(*outStat));
    const int fd = fd_of(handle);
    if (fd < 0) return MOX_ERROR;
    struct statx sx;
    // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself, so a file
    // renamed or unlinked since its open is still found.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return MOX_ERROR;
    const mode_t m = sx.stx_mode;
    // A directory is a disk file here, as the Windows kernel counts it.
    if (S_ISREG(m) || S_ISDIR(m) || S_ISBLK(m))
        outStat->kind = MOX_KIND_DISK;
    else if (S_ISCHR(m))
        outStat->kind = MOX_KIND_CHAR;
    else if (S_ISFIFO(m) || S_ISSOCK(m))
        outStat->kind = MOX_KIND_PIPE;
    else
        outStat->kind = MOX_KIND_OTHER;
    // Taken from the owner's write bit of the file, not from how this handle was opened or who is
    // asking.
    outStat->mode = (m & S_IWUSR) != 0 ? MOX_MODE_WRITABLE : MOX_MODE_READONLY;
    outStat->volume = static_cast<uint32_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    outStat->links = sx.stx_nlink;
    outStat->index = sx.stx_ino;
    outStat->size = sx.stx_size;
    mox_posix_fill_times(sx, outStat);
    return MOX_OK;
}

int32_t MOX_FileFlush(MOX_HANDLE handle) {
    const int fd = fd_of(handle);
    if (fd < 0) return MOX_ERROR;
    return ::fsync(fd) == 0 ? MOX_OK : MOX_ERROR;
}

int32_t MOX_DeleteFile(const char* path) {
    if (path == nullptr) return MOX_ERROR;
    return ::unlink(path) == 0 ? MOX_OK : MOX_ERROR;
}

int32_t MOX_CopyFile(const char* source, const char* target, int32_t failIfExists) {
    if (source == nullptr || target == nullptr) return MOX_ERROR;
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return MOX_ERROR;
    struct stat sst;
    if (::fstat(in, &sst) != 0 || !S_ISREG(sst.st_mode)) {
        ::close(in);
        return MOX_ERROR;
    }
    // Copying a file onto itself would empty it before reading it.
    struct stat tst;
    // Device and inode are compared, not the path text, so a hard link or symbolic link to the
    // source is caught as well.
    if (::stat(target, &tst) == 0 && tst.st_dev == sst.st_dev && tst.st_ino == sst.st_ino) {
        ::close(in);
        return MOX_ERROR;
    }
    const int oflags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists != 0 ? O_EXCL : O_TRUNC);
    const int out = ::open(target, oflags, sst.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return MOX_ERROR;
    }
    const bool ok = copy_fd(in, out);
    ::close(in);
    // The result counts because a file system may report a delayed write error only at close; the
    // copy is then treated as failed.
    const bool closed = ::close(out) == 0;
    if (!ok || !closed) {
        ::unlink(target);
        return MOX_ERROR;
    }
    return MOX_OK;
}

int32_t MOX_MoveFile(const char* source, const char* target) {
    if (source == nullptr || target == nullptr) return MOX_ERROR;
    // An existing target is refused, never replaced.
    if (::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return MOX_OK;
    // EXDEV means the two paths are on different file systems, where a rename cannot work; only
    // then is the move done as copy and unlink.
    if (errno != EXDEV) return MOX_ERROR;
    // failIfExists is 1 so that the copy also refuses an existing target. The source is unlinked
    // only after a complete copy; if that unlink fails, both files remain.
    if (MOX_CopyFile(source, target, 1) != MOX_OK) return MOX_ERROR;
    return ::unlink(source) == 0 ? MOX_OK : MOX_ERROR;
}

int32_t MOX_IsEndOfFile(MOX_HANDLE handle) {
    if (fd_of(handle) < 0) return 0;
    return t_bLastReadAtEnd ? 1 : 0;
}

int32_t MOX_GetExePath(char* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) return MOX_ERROR;
    char path[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path));
    // readlink cuts silently and adds no terminator, so a result that fills the whole buffer is
    // taken as cut and refused.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(path))) return MOX_ERROR;
    // The terminator needs room too: a 9-character path fits length 10, a 10-character one does
    // not.
    if (static_cast<uint32_t>(n) + 1 > length) return MOX_ERROR;  // refused, never cut
    std::memcpy(buffer, path, static_cast<size_t>(n));
    buffer[n] = '\0';
    return MOX_OK;
}

// high is widened before the shift, which would otherwise push its bits out: high 1 and low 2 give
// 4294967298.
uint64_t MOX_MakeUint64(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }
