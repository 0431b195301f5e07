/*
 * Takes a library through its life: open, fill the entry table, let calls in, initialise; later
 * finish, shut calls out, drain and free. Load and Unload hold m_lock from start to end, while
 * calls pass on the atomic flag and caller count without taking it. The reference count leaves 0
 * only after the initialisation has succeeded.
 */
#include "core/libs/CLibUnit.h"

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"

namespace gafren {

CLibUnit::CLibUnit(const LIB_UNIT_TEXTS& texts, const LIB_CALL_TEXTS& callTexts, uint32_t uLoadError,
                   uint32_t uMissingError, uint32_t uPauseMs)
    : m_texts(texts), m_callTexts(callTexts), m_uLoadError(uLoadError), m_uMissingError(uMissingError),
      m_uPauseMs(uPauseMs) {}

int32_t CLibUnit::GetInitCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_iInitCount;
}

MOX_HANDLE CLibUnit::OpenModule(const char* pszPath) { return pszPath ? MOX_LoadDSo(pszPath) : nullptr; }

bool CLibUnit::Load(const char* pszPath) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_iInitCount >= 1) {
        ++m_iInitCount;
        WriteDebugLog(m_texts.pszAlreadyLoaded, m_iInitCount);
        return true;
    }
    if (m_hModule) return true;
    m_hModule = OpenModule(pszPath);
    if (!m_hModule) {
        WriteDebugLog(m_texts.pszLoadFailed, LIB_SYSERR_UNKNOWN);
        if (m_uLoadError != LIB_NO_LOAD_ERROR) SetSDKLastError(m_uLoadError);
        return false;
    }
    ResolveEntries(m_hModule);
    m_bOpen.store(true);  // publishes the filled table to the calls
    // The count is still 0 and m_lock is held, so the hook may use Call() but must not load or
    // unload this unit.
    if (!InitLibrary()) {
        // Other threads may have entered since the flag went up, so a failed start drains too
        // before the code is freed.
        CloseAndDrain();
        FreeModule();
        return false;
    }
    ++m_iInitCount;
    WriteDebugLog(m_texts.pszLoadSucc, m_iInitCount);
    return true;
}

bool CLibUnit::Unload() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_iInitCount == 0) {
        WriteDebugLog(m_texts.pszNotLoaded, m_iInitCount);
        return true;
    }
    if (m_iInitCount <= 1) {
        if (!m_hModule) return true;
        // Runs before the close, since Enter() would refuse the hook's own calls afterwards.
        FiniLibrary();
        CloseAndDrain();
        if (m_uPauseMs) MOX_Sleep(m_uPauseMs);  // the library's own threads wind down first
        FreeModule();
    }
    --m_iInitCount;
    WriteDebugLog(m_texts.pszUnloaded, m_iInitCount);
    return true;
}

// The caller count goes up before the open flag is read and the unload
// clears the flag before it reads the count (both sequentially consistent):
// either the call sees the unit closing, or the unload sees the call.
bool CLibUnit::Enter() const {
    m_iCallers.fetch_add(1);
    if (m_bOpen.load()) return true;
    Leave();
    return false;
}

void CLibUnit::Leave() const {
    // fetch_sub gives the value before the subtraction, so 1 means the last caller left. Taking
    // m_drainLock keeps the notify from falling between the waiter's test and its sleep, where it
    // would be lost.
    if (m_iCallers.fetch_sub(1) == 1 && !m_bOpen.load()) {
        std::lock_guard<std::mutex> guard(m_drainLock);
        m_drained.notify_all();
    }
}

void CLibUnit::CloseAndDrain() {
    m_bOpen.store(false);
    std::unique_lock<std::mutex> guard(m_drainLock);
    m_drained.wait(guard, [this] { return m_iCallers.load() == 0; });
}

void CLibUnit::FreeModule() {
    ClearEntries();
    MOX_UnloadDSo(m_hModule);
    m_hModule = nullptr;
}

void CLibUnit::ReportNotReached(const LIB_CALL& site, bool bHeld) const {
    if (site.eReport == LIB_REPORT_SILENT) return;
    // Without a not-loaded text, a call that was not let in falls through and reports the missing
    // entry.
    if (!bHeld && m_callTexts.pszNotLoaded) {
        WriteDebugLog(m_callTexts.pszNotLoaded, site.pszOperation);
        return;
    }
    if (m_callTexts.pszMissing && (site.eReport == LIB_REPORT_MISSING_LINE || m_callTexts.bAlwaysLogMissing))
        WriteDebugLog(m_callTexts.pszMissing, site.pszOperation);
    SetSDKLastError(m_uMissingError);
}

}  // namespace gafren
