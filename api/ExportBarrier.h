// The barrier at every export: a C++ exception never unwinds into the host.
// Each GF_ definition is a function-try-block closed by the one macro:
//
//   GF_API int32_t GF_Name(...) try {
//       ...
//   } GF_EXPORT_CATCH(-1)
//
// An escaping exception (an allocation failure, a thread that cannot start,
// anything else) stores the allocation error number and the export returns
// its failure value: -1, null for a pointer, nothing for void
// (GF_EXPORT_CATCH()).
#pragma once

// Logs which export failed and stores the allocation error number; never throws.
void ExportBarrierFault(const char* pszExport) noexcept;

#define GF_EXPORT_CATCH(...)                                                                                           \
    catch (...) {                                                                                                      \
        ExportBarrierFault(__func__);                                                                                  \
        return __VA_ARGS__;                                                                                            \
    }
