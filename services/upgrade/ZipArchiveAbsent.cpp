// The build without minizip: no zip archive can be opened, so the package
// search passes zip files by as packages it cannot read.
#include "core/state/DebugLog.h"
#include "services/upgrade/ZipArchive.h"

namespace gafren {

ZipHandle ZipOpen(const char* szPath) {
    WriteDebugLog("zip packages are not supported by this build: %s", szPath ? szPath : "");
    return nullptr;
}

void ZipClose(ZipHandle) {}
bool ZipFirst(ZipHandle) { return false; }
bool ZipNext(ZipHandle) { return false; }
bool ZipInfo(ZipHandle, ZipEntryInfo*) { return false; }
bool ZipOpenEntry(ZipHandle) { return false; }
int32_t ZipRead(ZipHandle, void*, uint32_t) { return -1; }
bool ZipCloseEntry(ZipHandle) { return false; }

}  // namespace gafren
