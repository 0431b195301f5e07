// Files on kernel file handles. The invalid handle (all ones) is the
// kernel's INVALID_HANDLE_VALUE. Files are opened shareable for reading,
// writing and deleting, as descriptors are elsewhere.
#include "runtime/win32/mox_win32.h"

#include <cstring>

namespace {

// Wraps kernel file calls behind handles and MOX_OK or MOX_ERROR results. A handle from
// MOX_OpenFile goes through native() in the calls that take one, and is released with
// MOX_CloseFile. Copying, moving and deleting work on paths and leave no handle open. The flag
// below is the one piece of shared state: MOX_ReadFile sets it and MOX_IsEndOfFile reports it. It
// belongs to the thread, not to a handle, so ask on the reading thread before it reads anything
// else.
thread_local bool t_bLastReadAtEnd = false;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A longer read comes back short, while a longer write is split: 3000000000 bytes go out as
// 2147479552 and then 852520448.
constexpr DWORD kMaxIo = 0x7FFFF000u;  // the largest single read or write the kernel is asked for

HANDLE native(MOX_HANDLE h) { return h == MOX_INVALID_FILE ? INVALID_HANDLE_VALUE : static_cast<HANDLE>(h); }

// EXCL is tested before TRUNC, so CREATE with both gives CREATE_NEW and an existing file is never
// emptied. Without CREATE a missing file is an error.
DWORD disposition(uint32_t flags) {
    const bool create = (flags & MOX_FILE_CREATE) != 0;
    const bool trunc = (flags & MOX_FILE_TRUNC) != 0;
    if (create) {
        if ((flags & MOX_FILE_EXCL) != 0) return CREATE_NEW;
        return trunc ? CREATE_ALWAYS : OPEN_ALWAYS;
    }
    return trunc ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

// Compares volume serial and file index instead of names, so another spelling of the path or a
// hard link is still recognised. A path that can't be opened, such as a target not there yet,
// counts as different.
bool same_file(HANDLE a, const char* path) {
    // Access 0 asks for metadata only, and backup semantics let a directory be opened too.
    HANDLE b = CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (b == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    const bool same = GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
                      ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
                      ia.nFileIndexLow == ib.nFileIndexLow;
    CloseHandle(b);
    return same;
}

bool copy_handle(HANDLE in, HANDLE out) {
    char buf[65536];
    for (;;) {
        DWORD r = 0;
        if (!ReadFile(in, buf, sizeof(buf), &r, nullptr)) return false;
        if (r == 0) return true;
        // A write may take less than offered: if 40000 of 65536 bytes go out, the next pass offers
        // 25536 from offset 40000. A write of 0 bytes counts as failure, or the loop would never
        // end.
        for (DWORD done = 0; done < r;) {
            DWORD w = 0;
            if (!WriteFile(out, buf + done, r - done, &w, nullptr) || w == 0) return false;
            done += w;
        }
    }
}

}  // namespace

int64_t mox_win32_filetime_us(const FILETIME& ft) {
    return MOX_FileTimeToUs(MOX_MakeUint64(ft.dwHighDateTime, ft.dwLowDateTime));
}

MOX_HANDLE MOX_OpenFile(const char* path, uint32_t flags, uint32_t mode) {
    if (path == nullptr) return MOX_INVALID_FILE;
    // EXCL has a meaning only for a file being created, so alone it is refused before anything is
    // opened.
    if ((flags & MOX_FILE_EXCL) != 0 && (flags & MOX_FILE_CREATE) == 0) return MOX_INVALID_FILE;
    const bool rd = (flags & MOX_FILE_READ) != 0;
    const bool wr = (flags & MOX_FILE_WRITE) != 0;
    // Reading is the default when neither READ nor WRITE is given.
    DWORD access = GENERIC_READ;
    if (wr) access = rd ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_WRITE;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if ((mode & (MOX_MODE_READONLY | MOX_MODE_HIDDEN | MOX_MODE_SYSTEM)) != 0) {
        attributes = 0;
        if ((mode & MOX_MODE_READONLY) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
        if ((mode & MOX_MODE_HIDDEN) != 0) attributes |= FILE_ATTRIBUTE_HIDDEN;
        if ((mode & MOX_MODE_SYSTEM) != 0) attributes |= FILE_ATTRIBUTE_SYSTEM;
    }
    if ((mode & MOX_MODE_DELETE_ON_CLOSE) != 0) attributes |= FILE_FLAG_DELETE_ON_CLOSE;
    // Write-through still uses the system cache, so callers' buffers need no sector alignment.
    if ((flags & MOX_FILE_DIRECT) != 0) attributes |= FILE_FLAG_WRITE_THROUGH;
    HANDLE h = CreateFileA(path, access, kShareAll, nullptr, disposition(flags), attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return MOX_INVALID_FILE;
    // A file opened to be read is a file or a device, never a pipe: its reads
    // would wait on another program.
    if (!wr && GetFileType(h) == FILE_TYPE_PIPE) {
        CloseHandle(h);
        // Set after CloseHandle, so that the close can't overwrite the error the caller will read.
        SetLastError(ERROR_BAD_PIPE);
        return MOX_INVALID_FILE;
    }
    // The position moves to the end once, at opening. Later writes follow the handle's position,
    // so a seek in between moves them.
    if ((flags & MOX_FILE_APPEND) != 0) {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) {
            CloseHandle(h);
            return MOX_INVALID_FILE;
        }
    }
    return h;
}

int32_t MOX_CloseFile(MOX_HANDLE handle) {
    HANDLE h = native(handle);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return MOX_ERROR;
    return CloseHandle(h) ? MOX_OK : MOX_ERROR;
}

// Makes a single kernel read, so fewer bytes than asked for is still success. The end of the data
// is MOX_OK with 0 bytes read.
int32_t MOX_ReadFile(MOX_HANDLE handle, void* buffer, uint32_t count, uint32_t* outRead) {
    if (outRead != nullptr) *outRead = 0;
    HANDLE h = native(handle);
    if (h == INVALID_HANDLE_VALUE || (buffer == nullptr && count > 0)) return MOX_ERROR;
    DWORD r = 0;
    if (!ReadFile(h, buffer, count > kMaxIo ? kMaxIo : count, &r, nullptr)) {
        // A pipe whose writer went away is the end of its data.
        t_bLastReadAtEnd = GetLastError() == ERROR_BROKEN_PIPE;
        return t_bLastReadAtEnd ? MOX_OK : MOX_ERROR;
    }
    // A request for 0 bytes also reads 0, but says nothing about the end.
    t_bLastReadAtEnd = r == 0 && count > 0;
    if (outRead != nullptr) *outRead = r;
    return MOX_OK;
}

// Writes everything or fails. On failure outWritten stays 0, even if earlier pieces already
// reached the file.
int32_t MOX_WriteFile(MOX_HANDLE handle, const void* buffer, uint32_t count, uint32_t* outWritten) {
    if (outWritten != nullptr) *outWritten = 0;
    HANDLE h = native(handle);
    if (h == INVALID_HANDLE_VALUE || (buffer == nullptr && count > 0)) return MOX_ERROR;
    const char* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t left = count - done;
        DWORD w = 0;
        if (!WriteFile(h, p + done, left > kMaxIo ? kMaxIo : left, &w, nullptr) || w == 0) return MOX_ERROR;
        done += w;
    }
    if (outWritten != nullptr) *outWritten = done;
    return MOX_OK;
}

// An offset of 0 with MOX_SEEK_CUR reports the position without moving it. Seeking leaves the
// end-of-file flag as the last read set it.
int32_t MOX_FileSeek(MOX_HANDLE handle, int64_t offset, int32_t whence, int64_t* outPosition) {
    HANDLE h = native(handle);
    if (h == INVALID_HANDLE_VALUE) return MOX_ERROR;
    DWORD method;
    switch (whence) {
    case MOX_SEEK_SET: method = FILE_BEGIN; break;
    case MOX_SEEK_CUR: method = FILE_CURRENT; break;
    case MOX_SEEK_END: method = FILE_END; break;
    default: return MOX_ERROR;
    }
    LARGE_INTEGER distance, position;
    distance.QuadPart = offset;
    if (!SetFilePointerEx(h, distance, &position, method)) return MOX_ERROR;
    if (outPosition != nullptr) *outPosition = position.QuadPart;
    return MOX_OK;
}

int32_t MOX_FileStat(MOX_HANDLE handle, MOX_FILESTAT_T* outStat) {
    if (outStat == nullptr) return MOX_ERROR;
    std::memset(outStat, 0, sizeof(*outStat));
    HANDLE h = native(handle);
    if (h == INVALID_HANDLE_VALUE) return MOX_ERROR;
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK: outStat->kind = MOX_KIND_DISK; break;
    case FILE_TYPE_CHAR: outStat->kind = MOX_KIND_CHAR; break;
    case FILE_TYPE_PIPE: outStat->kind = MOX_KIND_PIPE; break;
    default: outStat->kind = MOX_KIND_OTHER;
    }
    // Size, times and index exist only for disk files; for other kinds they stay 0 and the call
    // still succeeds.
    if (outStat->kind != MOX_KIND_DISK) return MOX_OK;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return MOX_ERROR;
    outStat->mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? MOX_MODE_READONLY : MOX_MODE_WRITABLE;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0) outStat->mode |= MOX_MODE_HIDDEN;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0) outStat->mode |= MOX_MODE_SYSTEM;
    outStat->volume = info.dwVolumeSerialNumber;
    outStat->links = info.nNumberOfLinks;
    outStat->index = MOX_MakeUint64(info.nFileIndexHigh, info.nFileIndexLow);
    outStat->size = MOX_MakeUint64(info.nFileSizeHigh, info.nFileSizeLow);
    outStat->accessTimeUs = mox_win32_filetime_us(info.ftLastAccessTime);
    outStat->createTimeUs = mox_win32_filetime_us(info.ftCreationTime);
    outStat->writeTimeUs = mox_win32_filetime_us(info.ftLastWriteTime);
    return MOX_OK;
}

int32_t MOX_FileFlush(MOX_HANDLE handle) {
    HANDLE h = native(handle);
    if (h == INVALID_HANDLE_VALUE) return MOX_ERROR;
    return FlushFileBuffers(h) ? MOX_OK : MOX_ERROR;
}

int32_t MOX_DeleteFile(const char* path) {
    if (path == nullptr) return MOX_ERROR;
    return DeleteFileA(path) ? MOX_OK : MOX_ERROR;
}

// Copies the contents only: the target gets normal attributes and new times.
int32_t MOX_CopyFile(const char* source, const char* target, int32_t failIfExists) {
    if (source == nullptr || target == nullptr) return MOX_ERROR;
    HANDLE in = CreateFileA(source, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return MOX_ERROR;
    BY_HANDLE_FILE_INFORMATION info;
    // Only plain files; copying a file onto itself would empty it before reading it.
    if (!GetFileInformationByHandle(in, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        same_file(in, target)) {
        CloseHandle(in);
        return MOX_ERROR;
    }
    // Share mode 0 keeps others from opening the target while it is half written.
    HANDLE out = CreateFileA(target, GENERIC_WRITE, 0, nullptr, failIfExists != 0 ? CREATE_NEW : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return MOX_ERROR;
    }
    const bool ok = copy_handle(in, out);
    CloseHandle(in);
    // Closing can report a late write error, so it counts towards success. It must also come
    // before DeleteFileA, which the unshared handle would block.
    const bool closed = CloseHandle(out) != 0;
    if (!ok || !closed) {
        DeleteFileA(target);
        return MOX_ERROR;
    }
    return MOX_OK;
}

// MOVEFILE_COPY_ALLOWED lets a file move to another volume by copy and delete.
int32_t MOX_MoveFile(const char* source, const char* target) {
    if (source == nullptr || target == nullptr) return MOX_ERROR;
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused, never replaced.
    return MoveFileExA(source, target, MOVEFILE_COPY_ALLOWED) ? MOX_OK : MOX_ERROR;
}

int32_t MOX_IsEndOfFile(MOX_HANDLE handle) {
    if (native(handle) == INVALID_HANDLE_VALUE) return 0;
    return t_bLastReadAtEnd ? 1 : 0;
}

int32_t MOX_GetExePath(char* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) return MOX_ERROR;
    char path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    if (n == 0 || n >= sizeof(path)) return MOX_ERROR;  // a cut name is no name
    // n leaves out the terminator: a path of 20 characters needs a length of at least 21.
    if (n + 1 > length) return MOX_ERROR;               // refused, never cut
    std::memcpy(buffer, path, n + 1);
    return MOX_OK;
}

// The cast comes before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
// low 2 give 4294967298.
uint64_t MOX_MakeUint64(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }
