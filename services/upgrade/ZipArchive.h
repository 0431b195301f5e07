// Reading zip packages one entry at a time, in archive order. Behind this
// seam sits minizip where the build has it; a build without it opens no zip
// file, so a zip package is simply not found there.
#pragma once

#include <cstdint>

namespace gafren {

struct ZipEntryInfo {
    uint64_t uSize = 0;  // uncompressed bytes
    bool bDirectory = false;
    bool bEncrypted = false;
};

using ZipHandle = void*;

// Null when the file is not a readable zip archive (or zip support is not built).
ZipHandle ZipOpen(const char* szPath);
void ZipClose(ZipHandle h);
// The first or the next entry: true when there is one.
bool ZipFirst(ZipHandle h);
bool ZipNext(ZipHandle h);
bool ZipInfo(ZipHandle h, ZipEntryInfo* pInfo);
bool ZipOpenEntry(ZipHandle h);
// Bytes read from the open entry, 0 at its end, -1 on error.
int32_t ZipRead(ZipHandle h, void* pBuf, uint32_t uLen);
// False when the entry failed its CRC check.
bool ZipCloseEntry(ZipHandle h);

}  // namespace gafren
