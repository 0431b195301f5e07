// The mix's calls into the system-stream transform library on its own
// handles: the library's result, or nothing when the entry is missing.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/libs/ResultPolicies.h"
#include "play/convert/VelquistUnit.h"

namespace gafren {

template <typename PFN, typename... Args>
std::optional<int32_t> MixVelq(PFN VELQ_API::*pEntry, const char* pszOp, Args&&... args) {
    return VelquistUnit().Call(pEntry, LIB_CALL(pszOp, LIB_REPORT_SILENT), ResultIfReached<int32_t>(),
                               std::forward<Args>(args)...);
}

// The code a log line shows for a result (0 for a missing entry).
inline unsigned MixVelqCode(const std::optional<int32_t>& iResult) {
    return iResult ? static_cast<unsigned>(*iResult) : 0u;
}

inline bool MixVelqOk(const std::optional<int32_t>& iResult) { return iResult && *iResult == 0; }

}  // namespace gafren
