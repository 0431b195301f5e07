// Fingerprint module stand-in: an enrolment takes the set number of
// captures, raising one message per capture on the module's own thread,
// and hands back a 512-byte template. No message comes once the handler is
// removed (removal waits for a message being delivered).
//
// Options: FINGREL_RESULT:<n> (what the enrolment returns, default 0),
// FINGREL_CAPTURE_MS:<n> (time one capture takes, default 0).
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "siblings/abi/UsbSdkApi.h"
#include "siblings/common/StandinFrame.h"

namespace {
const char kLib[] = "Fingrel_SDK";
enum : int32_t { CAPTURE_MESSAGE = 1, DEFAULT_TIMES = 3, FAIL_CODE = 1 };

std::mutex g_lock;         // device state
std::mutex g_handlerLock;  // the handler, held while a message is delivered
bool g_bOpen = false;
uint32_t g_nTimeout = 0;
uint32_t g_nTimes = DEFAULT_TIMES;
FingrelMessageHandler g_pfnHandler = nullptr;

int32_t Option(const char* pszName, int32_t nDefault) {
    int32_t n = nDefault;
    return standin::OptionSet(pszName, nDefault, &n) ? n : nDefault;
}

void Raise(int32_t iCode, const char* pszText) {
    std::lock_guard<std::mutex> guard(g_handlerLock);
    if (g_pfnHandler) {
        char szData[64];
        std::snprintf(szData, sizeof(szData), "%s", pszText);
        g_pfnHandler(iCode, szData);
    }
}
}  // namespace

STANDIN_EXPORT int32_t Fingrel_OpenDevice(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "Fingrel_OpenDevice", FAIL_CODE, &nCode, "%s", "")) return nCode;
    g_bOpen = true;
    return 0;
}

STANDIN_EXPORT int32_t Fingrel_CloseDevice(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "Fingrel_CloseDevice", FAIL_CODE, &nCode, "%s", "")) return nCode;
    g_bOpen = false;
    return 0;
}

STANDIN_EXPORT int32_t Fingrel_SetTimeout(uint32_t nTimeout) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "Fingrel_SetTimeout", FAIL_CODE, &nCode, "%u", nTimeout)) return nCode;
    g_nTimeout = nTimeout;
    return 0;
}

STANDIN_EXPORT int32_t Fingrel_SetCollectTimes(uint32_t nTimes) {
    std::lock_guard<std::mutex> guard(g_lock);
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "Fingrel_SetCollectTimes", FAIL_CODE, &nCode, "%u", nTimes)) return nCode;
    g_nTimes = nTimes;
    return 0;
}

STANDIN_EXPORT int32_t Fingrel_InstallMessageHandler(FingrelMessageHandler pfnHandler) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "Fingrel_InstallMessageHandler", FAIL_CODE, &nCode, "%s",
                           pfnHandler ? "handler" : "null"))
        return nCode;
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_pfnHandler = pfnHandler;
    return 0;
}

STANDIN_EXPORT int32_t Fingrel_FpEnroll(uint8_t* pTemplate) {
    uint32_t nTimes = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        int32_t nCode = 0;
        if (standin::CallFails(kLib, "Fingrel_FpEnroll", FAIL_CODE, &nCode, "times=%u,timeout=%u", g_nTimes,
                               g_nTimeout))
            return nCode;
        if (!g_bOpen || !pTemplate) return FAIL_CODE;
        nTimes = g_nTimes;
    }
    const int32_t nCaptureMs = Option("FINGREL_CAPTURE_MS", 0);
    // The module reports its captures from its own thread, which ends
    // before the enrolment returns.
    std::thread module([nTimes, nCaptureMs] {
        for (uint32_t i = 1; i <= nTimes; ++i) {
            if (nCaptureMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nCaptureMs));
            char szText[32];
            std::snprintf(szText, sizeof(szText), "capture %u/%u", i, nTimes);
            Raise(CAPTURE_MESSAGE, szText);
        }
    });
    module.join();
    for (uint32_t i = 0; i < FINGREL_TEMPLATE_SIZE; ++i)
        pTemplate[i] = static_cast<uint8_t>(i * 7 + nTimes);
    return Option("FINGREL_RESULT", FINGREL_ENROLL_OK);
}

STANDIN_LIBRARY("Fingrel_SDK")
