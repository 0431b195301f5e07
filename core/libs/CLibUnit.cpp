#include "core/libs/CLibUnit.h"

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"

CLibUnit::CLibUnit(const LIB_UNIT_TEXTS& texts, uint32_t uLoadError, uint32_t uPauseMs)
    : m_texts(texts), m_uLoadError(uLoadError), m_uPauseMs(uPauseMs) {}

int32_t CLibUnit::GetInitCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_iInitCount;
}

bool CLibUnit::Load(const char* pszPath) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_iInitCount >= 1) {
        ++m_iInitCount;
        WriteDebugLog(m_texts.pszAlreadyLoaded, m_iInitCount);
        return true;
    }
    if (m_hModule.load())
        return true;
    m_hModule = pszPath ? MOX_LoadDSo(pszPath) : nullptr;
    if (!m_hModule.load()) {
        WriteDebugLog(m_texts.pszLoadFailed, LIB_SYSERR_UNKNOWN);
        SetSDKLastError(m_uLoadError);
        return false;
    }
    ResolveEntries(m_hModule.load());
    if (!InitLibrary()) {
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
        if (!m_hModule.load())
            return true;
        FiniLibrary();
        if (m_uPauseMs)
            MOX_Sleep(m_uPauseMs);  // the library's own threads wind down first
        FreeModule();
    }
    --m_iInitCount;
    WriteDebugLog(m_texts.pszUnloaded, m_iInitCount);
    return true;
}

void CLibUnit::FreeModule() {
    ClearEntries();
    MOX_UnloadDSo(m_hModule.exchange(nullptr));
}
