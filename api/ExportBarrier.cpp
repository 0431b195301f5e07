#include "api/ExportBarrier.h"

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

using namespace gafren;

void ExportBarrierFault(const char* pszExport) noexcept {
    // The logger drops a line it has no memory for, so neither call throws.
    WriteDebugLog("%s------exception stopped at the export", pszExport);
    SetSDKLastError(GF_ERROR_ALLOC_ERROR);
}
