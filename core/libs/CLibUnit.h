// The one shape of every binding to a sibling library: the module handle,
// a reference count and the entry-point table under the unit's own lock,
// and one call path into the library.
//
// The first load resolves every entry by its exact name (a missing name only
// leaves its entry null); the last unload finishes the library, frees it and
// clears the table, so a stale call reports a missing entry, never jumps.
//
// Every call into the library goes through Call(): it holds the unit for
// the length of the call, so an unload waits for running calls to leave
// before the library's code is freed. A call that finds the unit closing is
// not let in. Holds nest (a result rule may call the library again); the one
// thing a call must not do is unload its own unit, which would wait for
// itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

#include "runtime/mox.h"

namespace gafren {

// The runtime's loader does not report the platform's reason for a failed
// load, so the load-failure line carries this value.
enum : int32_t { LIB_SYSERR_UNKNOWN = 0 };
// A unit whose load failure stores no error number.
enum : uint32_t { LIB_NO_LOAD_ERROR = 0 };

// The unit's log lines; each takes the new count (the load failure: the
// platform's error code).
struct LIB_UNIT_TEXTS {
    const char* pszAlreadyLoaded;  // "... Already Load, m_iInitCount = %d"
    const char* pszLoadSucc;       // "... Load Succ, m_iInitCount = %d"
    const char* pszNotLoaded;      // "... Not Load, m_iInitCount = %d"
    const char* pszUnloaded;       // "..., m_iInitCount = %d"
    const char* pszLoadFailed;     // "Load ... failed[syserr: %d]"
};

// How the unit's calls report that they could not reach the library.
struct LIB_CALL_TEXTS {
    // "<Class>::%s dll(<file>) Not Load" with the operation; the call fails
    // without a new error number. Null: the unit tests only the entry, so a
    // call while not loaded reports the missing entry.
    const char* pszNotLoaded;
    // "<Class>::%s ..." with the operation, written before the missing-entry
    // error is stored when the call site asks for it (or always, below).
    const char* pszMissing;
    bool bAlwaysLogMissing;
};

// What a call site reports when it cannot reach its entry.
enum ELibReport : int32_t {
    LIB_REPORT_DEFAULT = 0,   // the unit's lines and its missing-entry error
    LIB_REPORT_MISSING_LINE,  // the unit's missing-entry line as well
    LIB_REPORT_SILENT,        // nothing: the caller has its own fallback
};

// One call site: the operation named by the unit's lines.
struct LIB_CALL {
    LIB_CALL(const char* pszOp) : pszOperation(pszOp) {}  // a bare name is the common site
    LIB_CALL(const char* pszOp, ELibReport eHow) : pszOperation(pszOp), eReport(eHow) {}
    const char* pszOperation;
    ELibReport eReport = LIB_REPORT_DEFAULT;
};

class CLibUnit {
public:
    CLibUnit(const LIB_UNIT_TEXTS& texts, const LIB_CALL_TEXTS& callTexts, uint32_t uLoadError, uint32_t uMissingError,
             uint32_t uPauseMs);
    virtual ~CLibUnit() = default;
    CLibUnit(const CLibUnit&) = delete;
    CLibUnit& operator=(const CLibUnit&) = delete;

    // True when the library is usable afterwards; on failure the last error
    // holds the unit's load error (or the one its initialisation stored).
    bool Load(const char* pszPath);
    // Drops one reference; the last one finishes the library, waits for the
    // calls inside it to leave, pauses and frees it. Always true.
    bool Unload();

    bool IsLoaded() const { return m_bOpen.load(); }
    int32_t GetInitCount() const;
    uint32_t GetMissingError() const { return m_uMissingError; }
    // Calls inside the library right now (for tests).
    int32_t GetCallsInside() const { return m_iCallers.load(); }

    // Holds the unit for one call. Converts to false (and holds nothing)
    // when the library is not loaded or is being unloaded.
    class CHold {
    public:
        explicit CHold(const CLibUnit& unit) : m_unit(unit), m_bHeld(unit.Enter()) {}
        ~CHold() {
            if (m_bHeld) m_unit.Leave();
        }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;
        explicit operator bool() const { return m_bHeld; }

    private:
        const CLibUnit& m_unit;
        const bool m_bHeld;
    };

protected:
    // Opens the library file (the OpenSSL units also try the system loader).
    virtual MOX_HANDLE OpenModule(const char* pszPath);
    // Fills the entry table from the freshly loaded module.
    virtual void ResolveEntries(MOX_HANDLE hModule) = 0;
    // Empties the entry table (the module is about to be freed).
    virtual void ClearEntries() = 0;
    // The library's own initialisation; false frees the library again. It
    // runs with the unit open, so it calls through Call() like any other.
    virtual bool InitLibrary() { return true; }
    // The library's own finishing call, made by the last user while open.
    virtual void FiniLibrary() {}

    // The failure reports of a call that did not reach its entry.
    void ReportNotReached(const LIB_CALL& site, bool bHeld) const;

private:
    bool Enter() const;
    void Leave() const;
    // Closes the unit to new calls and waits until the running ones left.
    void CloseAndDrain();
    void FreeModule();

    const LIB_UNIT_TEXTS m_texts;
    const LIB_CALL_TEXTS m_callTexts;
    const uint32_t m_uLoadError;
    const uint32_t m_uMissingError;
    const uint32_t m_uPauseMs;
    mutable std::mutex m_lock;  // load and unload
    MOX_HANDLE m_hModule = nullptr;
    int32_t m_iInitCount = 0;
    // Set once the table is filled, cleared before the drain; a call is let
    // in only while it is set.
    std::atomic<bool> m_bOpen{false};
    mutable std::atomic<int32_t> m_iCallers{0};
    mutable std::mutex m_drainLock;
    mutable std::condition_variable m_drained;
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
class CTableLibUnit : public CLibUnit {
public:
    using PFN_RESOLVE = void (*)(MOX_HANDLE hModule, API& api);
    using PFN_INIT = bool (*)();
    using PFN_FINI = void (*)();

    CTableLibUnit(const LIB_UNIT_TEXTS& texts, const LIB_CALL_TEXTS& callTexts, uint32_t uLoadError,
                  uint32_t uMissingError, uint32_t uPauseMs, PFN_RESOLVE pfnResolve, PFN_INIT pfnInit = nullptr,
                  PFN_FINI pfnFini = nullptr)
        : CLibUnit(texts, callTexts, uLoadError, uMissingError, uPauseMs), m_pfnResolve(pfnResolve), m_pfnInit(pfnInit),
          m_pfnFini(pfnFini) {}

    // Calls one entry with the unit held and maps its result through the
    // policy (a result rule of ResultPolicies.h): policy(result) — or
    // policy() for an entry without a result — while the unit is still held,
    // and policy.Missing() when the entry could not be reached.
    template <typename PFN, typename Policy, typename... Args>
    auto Call(PFN API::*pEntry, const LIB_CALL& site, const Policy& policy, Args&&... args) const
        -> decltype(policy.Missing()) {
        CHold hold(*this);
        PFN pfn = hold ? m_api.*pEntry : nullptr;
        if (!pfn) {
            ReportNotReached(site, static_cast<bool>(hold));
            return policy.Missing();
        }
        if constexpr (std::is_void_v<decltype(pfn(std::forward<Args>(args)...))>) {
            pfn(std::forward<Args>(args)...);
            return policy();
        } else {
            return policy(pfn(std::forward<Args>(args)...));
        }
    }

    // Whether a call of the entry would reach it now; when not, the call's
    // failure is reported as Call() would (for wrappers that check their
    // arguments only once the library is known to be there).
    template <typename PFN>
    bool Reach(PFN API::*pEntry, const LIB_CALL& site) const {
        CHold hold(*this);
        if (hold && m_api.*pEntry != nullptr) return true;
        ReportNotReached(site, static_cast<bool>(hold));
        return false;
    }

    // Whether the entry can be called now (the library loaded and exporting it).
    template <typename PFN>
    bool Has(PFN API::*pEntry) const {
        CHold hold(*this);
        return hold && m_api.*pEntry != nullptr;
    }

protected:
    void ResolveEntries(MOX_HANDLE hModule) override { m_pfnResolve(hModule, m_api); }
    void ClearEntries() override { m_api = API(); }
    bool InitLibrary() override { return !m_pfnInit || m_pfnInit(); }
    void FiniLibrary() override {
        if (m_pfnFini) m_pfnFini();
    }

private:
    // Written only by load and unload while no call is inside.
    API m_api{};
    const PFN_RESOLVE m_pfnResolve;
    const PFN_INIT m_pfnInit;
    const PFN_FINI m_pfnFini;
};

// The resolver of an entry table from its X-macro list, in list order.
#define LIB_UNIT_RESOLVE_ONE(r, n, args) ResolveEntry(hModule, #n, api.p##n);
#define LIB_UNIT_RESOLVER(API, LIST) [](MOX_HANDLE hModule, API& api) { LIST(LIB_UNIT_RESOLVE_ONE) }

}  // namespace gafren
