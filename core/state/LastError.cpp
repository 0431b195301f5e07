/*
 * Keeps one error number for the whole process, not per thread, so the latest store from any
 * thread wins.
 */
#include "core/state/LastError.h"

#include <atomic>

#include "core/state/DebugLog.h"

namespace gafren {

namespace {
std::atomic<uint32_t> g_SDKLastError{GF_ERROR_NONE};
}

void SetSDKLastError(uint32_t uError) {
    WriteDebugLog("SetSDKLastError: %d", static_cast<int>(uError));
    // Relaxed order is enough: the number publishes no other data.
    g_SDKLastError.store(uError, std::memory_order_relaxed);
}

uint32_t GetSDKLastError() { return g_SDKLastError.load(std::memory_order_relaxed); }

uint32_t GetSDKVersion() { return GF_SDK_VERSION; }

}  // namespace gafren
