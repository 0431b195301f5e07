/*
 * Implements the entry-by-entry zip reader on minizip: a handle is minizip's own unzFile, and its
 * status codes become plain booleans, null or -1. The caller moves to an entry, opens it, reads
 * until 0 and closes it.
 */
#include <unzip.h>

#include "services/upgrade/ZipArchive.h"

namespace gafren {

namespace {
enum : uint32_t { ZIP_ATTR_DIRECTORY = 0x10, ZIP_FLAG_ENCRYPTED = 0x1 };
}  // namespace

ZipHandle ZipOpen(const char* szPath) { return szPath ? unzOpen64(szPath) : nullptr; }

// An entry may still be open when a reader gives up halfway, so it is closed before the archive.
// Null is accepted.
void ZipClose(ZipHandle h) {
    if (h) {
        unzCloseCurrentFile(h);
        unzClose(h);
    }
}

bool ZipFirst(ZipHandle h) { return unzGoToFirstFile(h) == UNZ_OK; }
bool ZipNext(ZipHandle h) { return unzGoToNextFile(h) == UNZ_OK; }

bool ZipInfo(ZipHandle h, ZipEntryInfo* pInfo) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    pInfo->uSize = info.uncompressed_size;
    pInfo->bDirectory = (info.external_fa & ZIP_ATTR_DIRECTORY) != 0;
    pInfo->bEncrypted = (info.flag & ZIP_FLAG_ENCRYPTED) != 0;
    return true;
}

bool ZipOpenEntry(ZipHandle h) { return unzOpenCurrentFile(h) == UNZ_OK; }

// Folds minizip's various negative error codes into the single -1.
int32_t ZipRead(ZipHandle h, void* pBuf, uint32_t uLen) {
    const int iRead = unzReadCurrentFile(h, pBuf, uLen);
    return iRead < 0 ? -1 : iRead;
}

bool ZipCloseEntry(ZipHandle h) { return unzCloseCurrentFile(h) == UNZ_OK; }

}  // namespace gafren
