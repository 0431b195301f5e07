// The one shape of every binding to a sibling library: the module handle,
// a reference count and the entry-point table under the unit's own lock.
// The first load resolves every entry by its exact name (a missing name only
// leaves its entry null); the last unload finishes the library, frees it and
// clears the table, so a stale call reports a missing entry, never jumps.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/mox.h"

// The runtime's loader does not report the platform's reason for a failed
// load, so the load-failure line carries this value.
enum : int32_t { LIB_SYSERR_UNKNOWN = 0 };

// The unit's log lines; each takes the new count (the load failure: the
// platform's error code).
struct LIB_UNIT_TEXTS {
    const char* pszAlreadyLoaded;  // "... Already Load, m_iInitCount = %d"
    const char* pszLoadSucc;       // "... Load Succ, m_iInitCount = %d"
    const char* pszNotLoaded;      // "... Not Load, m_iInitCount = %d"
    const char* pszUnloaded;       // "..., m_iInitCount = %d"
    const char* pszLoadFailed;     // "Load ... failed[syserr: %d]"
};

class CLibUnit {
public:
    CLibUnit(const LIB_UNIT_TEXTS& texts, uint32_t uLoadError, uint32_t uPauseMs);
    virtual ~CLibUnit() = default;
    CLibUnit(const CLibUnit&) = delete;
    CLibUnit& operator=(const CLibUnit&) = delete;

    // True when the library is usable afterwards; on failure the last error
    // holds the unit's load error (or the one its initialisation stored).
    bool Load(const char* pszPath);
    // Drops one reference; the last one frees the library. Always true.
    bool Unload();

    bool IsLoaded() const { return m_hModule.load() != nullptr; }
    int32_t GetInitCount() const;

protected:
    // Fills the entry table from the freshly loaded module.
    virtual void ResolveEntries(MOX_HANDLE hModule) = 0;
    // Empties the entry table (the module is about to be freed).
    virtual void ClearEntries() = 0;
    // The library's own initialisation; false frees the library again.
    virtual bool InitLibrary() { return true; }
    // The library's own finishing call, made by the last user.
    virtual void FiniLibrary() {}

private:
    void FreeModule();

    const LIB_UNIT_TEXTS m_texts;
    const uint32_t m_uLoadError;
    const uint32_t m_uPauseMs;
    mutable std::mutex m_lock;
    // Read without the lock by the wrappers' not-loaded test.
    std::atomic<MOX_HANDLE> m_hModule{nullptr};
    int32_t m_iInitCount = 0;
};

// Resolves one typed entry by its exact name.
template <typename PFN>
inline void ResolveEntry(MOX_HANDLE hModule, const char* pszName, PFN& pfn) {
    pfn = reinterpret_cast<PFN>(MOX_GetDSoSymbol(hModule, pszName));
}

// The unit over one entry table: a struct of typed pointers "p<name>" whose
// X-macro list X(result, name, arguments) gives the look-up order. The
// library's own initialisation and finishing calls are optional hooks.
template <typename API>
class CTableLibUnit final : public CLibUnit {
public:
    using PFN_RESOLVE = void (*)(MOX_HANDLE hModule, API& api);
    using PFN_INIT = bool (*)();
    using PFN_FINI = void (*)();

    CTableLibUnit(const LIB_UNIT_TEXTS& texts, uint32_t uLoadError, uint32_t uPauseMs, API& api,
                  PFN_RESOLVE pfnResolve, PFN_INIT pfnInit = nullptr, PFN_FINI pfnFini = nullptr)
        : CLibUnit(texts, uLoadError, uPauseMs), m_api(api), m_pfnResolve(pfnResolve), m_pfnInit(pfnInit),
          m_pfnFini(pfnFini) {}

protected:
    void ResolveEntries(MOX_HANDLE hModule) override { m_pfnResolve(hModule, m_api); }
    void ClearEntries() override { m_api = API(); }
    bool InitLibrary() override { return !m_pfnInit || m_pfnInit(); }
    void FiniLibrary() override {
        if (m_pfnFini)
            m_pfnFini();
    }

private:
    API& m_api;
    const PFN_RESOLVE m_pfnResolve;
    const PFN_INIT m_pfnInit;
    const PFN_FINI m_pfnFini;
};

// The resolver of an entry table from its X-macro list, in list order.
#define LIB_UNIT_RESOLVE_ONE(r, n, args) ResolveEntry(hModule, #n, api.p##n);
#define LIB_UNIT_RESOLVER(API, LIST) [](MOX_HANDLE hModule, API& api) { LIST(LIB_UNIT_RESOLVE_ONE) }
