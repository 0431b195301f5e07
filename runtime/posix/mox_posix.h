// Helpers shared by the POSIX backend files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include "runtime/mox.h"

// Access, creation (birth time where the file system keeps it, else the
// last status change) and write times of a statx record.
void mox_posix_fill_times(const struct statx& sx, MOX_FILESTAT_T* out);
