// Audio processing module stand-in: opened and closed by the intercom
// library; it counts its users.
#include <mutex>

#include "siblings/common/StandinFrame.h"

namespace {
std::mutex g_lock;
int32_t g_nOpen = 0;
int32_t g_nProcessor = 0x5f0;  // the address of this value is the module's handle
}  // namespace

STANDIN_EXPORT void* SONFR_Open(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall("Sonfrey", "SONFR_Open", "from=%s", standin::LoadedFrom(&g_nOpen).c_str());
    if (standin::ShouldFail("SONFR_Open", 0, nullptr)) return nullptr;
    ++g_nOpen;
    return &g_nProcessor;
}

STANDIN_EXPORT int32_t SONFR_Close(void* pModule) {
    std::lock_guard<std::mutex> guard(g_lock);
    standin::LogCall("Sonfrey", "SONFR_Close", "%d", g_nOpen);
    if (pModule != &g_nProcessor || g_nOpen <= 0) return 0;
    --g_nOpen;
    return 1;
}

STANDIN_LIBRARY("Sonfrey")
