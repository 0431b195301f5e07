// The library path table: where every sibling library (and the default
// overlay picture) lies, filled once by library start from one folder.
#pragma once

#include <cstdint>

namespace gafren {

enum ELibPathRow : int32_t {
    LIB_ROW_KINEMOD = 0,
    LIB_ROW_PEXALINK,
    LIB_ROW_VELQUIST,
    LIB_ROW_HTTPCLIENT,
    LIB_ROW_AUDIO,
    LIB_ROW_USBSDK,
    LIB_ROW_OKAVELSDK,
    LIB_ROW_FORMATCONVERT,
    LIB_ROW_AUDIO_APM,
    LIB_ROW_LIBSSL,
    LIB_ROW_LIBCRYPTO,
    LIB_ROW_PICTURE,
    LIB_ROW_SABRELLE,
    LIB_ROW_STREAMTVR,
    LIB_ROW_STREAMBLG,
    LIB_ROW_ROVIXKINEMOD,
    LIB_ROW_TUVREL,
    LIB_ROW_TESVAR_UNIT,
    LIB_ROW_USBAUTHKEY,
    LIB_ROW_USBFINGREL,
    LIB_PATH_ROWS
};

enum : uint32_t {
    LIB_PATH_SIZE = 260,  // bytes of a row: at most 259 characters and the terminator
};

// Checks that every row made from szDir fits; nothing is written. A null or
// empty folder is checked by SetupLibraryPaths itself.
bool LibraryFolderFits(const char* szDir);

// Fills every row as "<folder>/<file>". szDir may use '/' or '\\'; one
// trailing separator is dropped. Returns false, leaving the table as it was,
// when a row would not fit.
bool SetupLibraryPaths(const char* szDir);

// The row itself (empty before the first fill).
const char* GetLibraryPath(ELibPathRow eRow);
// The row after its log line ("Kinemod path:%s\n" and the others).
const char* GetLibraryPathLogged(ELibPathRow eRow);
// The bare file name of a row.
const char* GetLibraryFileName(ELibPathRow eRow);
// The folder the table was filled from ('/' separators, no trailing '/').
const char* GetLibraryFolder();

// The library stop marks the rows stale: they stay readable, but nothing may
// load a library from them until the next start fills them again.
void MarkLibraryPathsStale();
bool LibraryPathsCurrent();

}  // namespace gafren
