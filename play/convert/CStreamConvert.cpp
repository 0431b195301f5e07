/*
 * Drives a transform library handle from creation to release and routes its output back to the
 * owning converter. GreateHead creates, configures and starts the handle, then registers the
 * converter; Convert feeds it, and Close stops it, unregisters and releases it. The library gets a
 * registry position as user value instead of an object pointer, so Trampoline can look the
 * converter up under the lock and drop output for one that has gone. The registry lock also guards
 * the output pair and the count of running callbacks, which SetOutput and Unregister wait on.
 */
#include "play/convert/CStreamConvert.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/libs/CLibUnit.h"
#include "core/libs/LibraryPathTable.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "play/convert/VelquistUnit.h"

namespace gafren {

namespace {

enum : uint32_t { CONVERT_UNLOAD_PAUSE_MS = 0 };

const LIB_UNIT_TEXTS kTexts = {
    "CStreamConvert::LoadConvertLib Lib Already Load, m_iInitCount = %d",
    "CStreamConvert::LoadConvertLib Load Succ, m_iInitCount = %d",
    "CStreamConvert::UnloadConvertLib, Lib Not Load",
    "CStreamConvert::UnloadConvertLib, m_iInitCount = %d",
    "Load Velquist failed[syserr: %d]",
};
// Every call site reports its own failure lines.
const LIB_CALL_TEXTS kCallTexts = {nullptr, nullptr, false};

CTableLibUnit<VELQ_API>& Unit() { return VelquistUnit(); }

// Empty when the entry was not reached, otherwise the library's own result. Callers test for both,
// since an empty optional must not be dereferenced.
template <typename PFN, typename... Args>
std::optional<int32_t> Velq(PFN VELQ_API::*pEntry, const char* pszOp, Args&&... args) {
    return Unit().Call(pEntry, LIB_CALL(pszOp, LIB_REPORT_SILENT), ResultIfReached<int32_t>(),
                       std::forward<Args>(args)...);
}

// The registry: converters by position; the position is the user value the
// library hands back with each output. Grown, emptied and read under one
// lock, since converters of different ports come and go on their threads.
// A trampoline counts itself in on its converter under the same lock, and
// whoever empties a position or clears an output waits for those calls.
std::mutex g_registryLock;
// Shared by all converters: a wake-up may concern another one, so each waiter checks its own count
// again.
std::condition_variable g_registryIdle;
// Positions are set to null but never erased, so the indexes the library holds for other
// converters stay valid.
std::vector<CStreamConvert*> g_registry;

}  // namespace

// Built on first use, so users in other source files do not depend on the order in which globals
// are initialized.
CTableLibUnit<VELQ_API>& VelquistUnit() {
    static CTableLibUnit<VELQ_API> s_unit(kTexts, kCallTexts, LIB_NO_LOAD_ERROR, LIB_NO_LOAD_ERROR,
                                          CONVERT_UNLOAD_PAUSE_MS, LIB_UNIT_RESOLVER(VELQ_API, VELQ_API_LIST));
    return s_unit;
}

CStreamConvert::~CStreamConvert() {
    // A converter that would not stop is released all the same: it is never
    // used again, and until then it keeps its thread and its target file (which
    // Windows then cannot remove).
    if (m_hHandle && Close() != 0 && m_hHandle && Unit().Has(&VELQ_API::pVELQ_Release)) ReleaseHandle();
    // Needed for the paths where Close failed before unregistering. After a successful Close the
    // index is already -1 and only the wait is left.
    Unregister();
}

int32_t CStreamConvert::LoadConvertLib() { return Unit().Load(GetLibraryPathLogged(LIB_ROW_VELQUIST)) ? 1 : 0; }

bool CStreamConvert::UnloadConvertLib() { return Unit().Unload(); }

int32_t CStreamConvert::GetInitCount() { return Unit().GetInitCount(); }

bool CStreamConvert::HasManualSwitch() { return Unit().Has(&VELQ_API::pVELQ_ManualSwitch); }

// Counts emptied positions too, so it never goes down: two converters registered and then closed
// still give 2.
size_t CStreamConvert::RegistrySize() {
    std::lock_guard<std::mutex> guard(g_registryLock);
    return g_registry.size();
}

// Takes the first empty position before growing the list. With A at 0 and B at 1, closing A and
// starting C puts C at 0, and the size stays 2.
void CStreamConvert::Register() {
    std::lock_guard<std::mutex> guard(g_registryLock);
    for (size_t i = 0; i < g_registry.size(); ++i) {
        if (!g_registry[i]) {
            g_registry[i] = this;
            m_iIndex.store(static_cast<int32_t>(i));
            return;
        }
    }
    g_registry.push_back(this);
    m_iIndex.store(static_cast<int32_t>(g_registry.size() - 1));
}

// The wait gives up the mutex while it sleeps; Trampoline needs it to count itself out. A thread
// inside this converter's own callback must not get here, as it would wait for itself.
void CStreamConvert::WaitCallsInFlight(std::unique_lock<std::mutex>& lock) {
    g_registryIdle.wait(lock, [this] { return m_uCallsInFlight == 0; });
}

void CStreamConvert::SetOutput(StreamConvertOutputCB pfn, void* pUser) {
    std::unique_lock<std::mutex> lock(g_registryLock);
    // The new pair is stored before the wait, so a call arriving meanwhile already takes the new
    // callback, or is dropped when that is null.
    m_pfnOutput = pfn;
    m_pUser = pUser;
    WaitCallsInFlight(lock);
}

void CStreamConvert::Unregister() {
    std::unique_lock<std::mutex> lock(g_registryLock);
    const int32_t iIndex = m_iIndex.load();
    // Clears the position only if it still holds this converter. An index of -1 fails the first
    // test, which makes a second call harmless.
    if (iIndex >= 0 && static_cast<size_t>(iIndex) < g_registry.size() && g_registry[iIndex] == this)
        g_registry[iIndex] = nullptr;
    m_iIndex.store(CONVERT_NOT_REGISTERED);
    // The converter may be freed right after: no trampoline may still hold it.
    WaitCallsInFlight(lock);
}

// The output pair is read as one, and the converter cannot go while the
// owner's callback runs: a library that would not stop its handle may still
// call here after the owner gave up on it.
void CStreamConvert::Trampoline(const VELQ_OUTPUT_INFO* pInfo, void* pUser) {
    // The value is an index and is never dereferenced. Being unsigned, a converted -1 becomes a
    // huge number and fails the size test below.
    const uintptr_t uIndex = reinterpret_cast<uintptr_t>(pUser);
    CStreamConvert* pConv = nullptr;
    StreamConvertOutputCB pfn = nullptr;
    void* pOwner = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        if (uIndex < g_registry.size()) pConv = g_registry[uIndex];
        if (!pConv || !pConv->m_pfnOutput) return;
        pfn = pConv->m_pfnOutput;
        pOwner = pConv->m_pUser;
        // Counted before the lock is let go; otherwise Unregister could see zero and the converter
        // be freed between here and the callback.
        ++pConv->m_uCallsInFlight;
    }
    // Runs without the lock, so a slow callback does not hold up the other converters or their
    // registration.
    pfn(pInfo, pOwner);
    std::lock_guard<std::mutex> guard(g_registryLock);
    // The count is the last thing touched in the converter, as its owner may destroy it once the
    // lock is free.
    if (--pConv->m_uCallsInFlight == 0) g_registryIdle.notify_all();
}

// Forgets the handle only when the library answers 0, so HasHandle stays true after a failed
// release. The log shows 0 when the entry was not reached.
void CStreamConvert::ReleaseHandle() {
    const std::optional<int32_t> iResult = Velq(&VELQ_API::pVELQ_Release, "Release", m_hHandle);
    if (iResult && *iResult == 0)
        m_hHandle = nullptr;
    else
        WriteDebugLog("CStreamConvert::VELQ_Release fail[%#x]\n", iResult ? static_cast<unsigned>(*iResult) : 0u);
}

// Returns 0 with a started, registered handle, or -1. The order is create, pack info, optional
// config, start, register, callback, and each failure undoes the steps before it.
int32_t CStreamConvert::GreateHead(const char* pszFile, const void* pMediaInfo, uint32_t uTargetType, int32_t iToFile,
                                   uint32_t uExtra) {
    // One converter has one handle. This runs before the argument check, so a call with bad
    // arguments still ends the previous conversion.
    if (m_hHandle) Close();
    if (!pMediaInfo || (iToFile && !pszFile)) return -1;
    VELQ_CREATE_PARAM param;
    std::memset(&param, 0, sizeof(param));
    param.pMediaInfo = pMediaInfo;
    param.nHeaderLen = VELQ_HEADER_LEN;
    param.nTargetType = uTargetType;
    // The extra value reaches the library only for this one target type; for others it is dropped.
    param.nExtra = uTargetType == VELQ_TARGET_MPEG4_RESERVE ? uExtra : 0;
    void* hHandle = nullptr;
    std::optional<int32_t> iResult = Velq(&VELQ_API::pVELQ_Create, "Create", &hHandle, &param);
    if (!iResult || *iResult != 0 || !hHandle) {
        WriteDebugLog("CStreamConvert::GreateHead VELQ_Create fail[%#x]\n",
                      iResult ? static_cast<unsigned>(*iResult) : 0u);
        return -1;
    }
    m_hHandle = hHandle;

    // A handle that failed a later step is released here: nothing else
    // would ever close it.
    uint8_t abPack[VELQ_PACK_INFO_SIZE] = {};
    // Three 32-bit words go into a zeroed block: 1000 at byte 0, 1 at byte 4 and 1 at byte 28,
    // which is word 7 times 4 bytes. Copying avoids any alignment demand on the byte array.
    const uint32_t uWord0 = CONVERT_PACK_WORD_0, uWord1 = CONVERT_PACK_WORD_1, uWord7 = CONVERT_PACK_WORD_7;
    std::memcpy(abPack, &uWord0, sizeof(uWord0));
    std::memcpy(abPack + CONVERT_PACK_AT_1, &uWord1, sizeof(uWord1));
    std::memcpy(abPack + CONVERT_PACK_AT_7, &uWord7, sizeof(uWord7));
    iResult = Velq(&VELQ_API::pVELQ_ResetPackInfo, "ResetPackInfo", m_hHandle, static_cast<const void*>(abPack));
    if (!iResult || *iResult != 0) {
        WriteDebugLog("CStreamConvert::GreateHead VELQ_ResetPackInfo fail[%#x]\n",
                      iResult ? static_cast<unsigned>(*iResult) : 0u);
        ReleaseHandle();
        return -1;
    }
    // A library without the Config entry skips this step and the conversion still starts; only a
    // Config call that fails ends it.
    if (uTargetType == VELQ_TARGET_MPEG4_RESERVE && Unit().Has(&VELQ_API::pVELQ_Config)) {
        uint8_t abConfig[VELQ_CONFIG_SIZE] = {};
        const uint32_t uSize = CONVERT_MPEG4_RESERVE_SIZE;
        std::memcpy(abConfig, &uSize, sizeof(uSize));
        iResult = Velq(&VELQ_API::pVELQ_Config, "Config", m_hHandle, static_cast<const void*>(abConfig));
        if (!iResult || *iResult != 0) {
            WriteDebugLog("CStreamConvert::GreateHead VELQ_Config fail[%#x]\n",
                          iResult ? static_cast<unsigned>(*iResult) : 0u);
            ReleaseHandle();
            return -1;
        }
    }
    // With iToFile 0 the file name is passed as null even if the caller gave one, leaving the
    // callback as the way out for the data.
    iResult = Velq(&VELQ_API::pVELQ_Start, "Start", m_hHandle, static_cast<void*>(nullptr),
                   iToFile ? pszFile : static_cast<const char*>(nullptr));
    if (!iResult || *iResult != 0) {
        WriteDebugLog("CStreamConvert::GreateHead VELQ_Start fail[%#x]\n",
                      iResult ? static_cast<unsigned>(*iResult) : 0u);
        ReleaseHandle();
        return -1;
    }
    // Must come before the callback is handed over, since the position it assigns is the user
    // value and output may arrive at once.
    Register();
    iResult = Velq(&VELQ_API::pVELQ_RegisterOutputDataCallBack, "RegisterOutputDataCallBack", m_hHandle,
                   &CStreamConvert::Trampoline, reinterpret_cast<void*>(static_cast<uintptr_t>(m_iIndex.load())));
    // An empty result means the entry was not reached, and is logged differently from an error the
    // library returned.
    if (!iResult || *iResult != 0) {
        if (iResult)
            WriteDebugLog("CStreamConvert::Convert VELQ_RegisterOutputDataCallBack fail[%#x]",
                          static_cast<unsigned>(*iResult));
        else
            WriteDebugLog("CStreamConvert::GreateHead GetAddress VELQ_RegisterOutputDataCallBack fail");
        // The handle is already started here, unlike in the earlier failures, so it is stopped
        // before it is unregistered and released.
        Velq(&VELQ_API::pVELQ_Stop, "Stop", m_hHandle);
        Unregister();
        ReleaseHandle();
        return -1;
    }
    return 0;
}

int32_t CStreamConvert::Convert(const uint8_t* pData, uint32_t uLen) {
    // The entry is checked apart from the call so that a missing one gets its own log line.
    if (!m_hHandle || !Unit().Has(&VELQ_API::pVELQ_InputData)) {
        WriteDebugLog("CStreamConvert::Convert GetAddress StreamConvert_InputData fail\n");
        return -1;
    }
    const std::optional<int32_t> iResult = Velq(&VELQ_API::pVELQ_InputData, "InputData", m_hHandle, 0, pData, uLen);
    if (!iResult || *iResult != 0) {
        WriteDebugLog("CStreamConvert::Convert VELQ_InputData fail %d [%#x]\n", iResult ? *iResult : -1,
                      iResult ? static_cast<unsigned>(*iResult) : 0u);
        return -1;
    }
    return 0;
}

// Passes the library's result through unchanged, where Convert turns each failure into -1.
int32_t CStreamConvert::ManualSwitch(const char* pszFile) {
    if (!m_hHandle) return -1;
    const std::optional<int32_t> iResult = Velq(&VELQ_API::pVELQ_ManualSwitch, "ManualSwitch", m_hHandle, pszFile);
    return iResult ? *iResult : -1;
}

// Returns 0 when stopped or when there was no handle, and -1 when Stop is missing or fails. After
// a failed stop the handle and the registration both stay, so output still reaches the owner until
// SetOutput clears it or the destructor runs. Do not call it from the output callback, because
// Unregister waits for that callback to return.
int32_t CStreamConvert::Close() {
    // Tested before the handle, so without the Stop entry even a converter that holds no handle
    // answers -1.
    if (!Unit().Has(&VELQ_API::pVELQ_Stop)) {
        WriteDebugLog("CStreamConvert::GreateHead GetAddress VELQ_Stop fail");
        return -1;
    }
    if (!m_hHandle) return 0;
    const std::optional<int32_t> iResult = Velq(&VELQ_API::pVELQ_Stop, "Stop", m_hHandle);
    if (!iResult || *iResult != 0) {
        WriteDebugLog("CStreamConvert::VELQ_Stop fail[%#x]", iResult ? static_cast<unsigned>(*iResult) : 0u);
        return -1;
    }
    // Comes after Stop, so that output the library delivers while stopping still finds its
    // converter.
    Unregister();
    if (Unit().Has(&VELQ_API::pVELQ_Release)) ReleaseHandle();
    return 0;
}

}  // namespace gafren
