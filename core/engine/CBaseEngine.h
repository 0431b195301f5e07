// CBaseEngine: a fixed table of N session slots and one lock. The lock
// guards every read and change of a slot and is never held across a wait:
// sessions are constructed under it but stopped and destroyed outside it.
//
// A slot is empty, used, or claimed by a stop in progress. A claimed slot is
// invisible to lookups, cannot be claimed again (a second stop gets -1) and
// is not handed out; the claim either frees it or, when the stop failed,
// gives it back.
//
// Every stop follows one rule (StopAndFreeSession): claim the slot, wake
// every wait of the session at once, join its threads outside every lock
// (never the calling thread itself: that goes to the reaper), free the slot
// last. A stop on one of the session's own threads leaves the session's last
// reference to the reaper, so the session never dies on its own thread.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/LastError.h"

namespace gafren {

enum ESessionAlloc : int32_t {
    SESSION_ALLOC_OK = 0,
    SESSION_ALLOC_FULL = -1,    // no free slot, or no id pointer
    SESSION_ALLOC_FAILED = -2,  // the session could not be made
};

enum ESessionStop : int32_t {
    SESSION_STOPPED = 0,
    SESSION_STOP_FAILED = -1,  // the session's stop reported a failure
    SESSION_NOT_FOUND = -2,    // no live session, or another stop holds it
};

// What a failed stop does with the slot.
enum EStopFailure {
    STOP_FAILURE_KEEPS_SESSION,  // the session goes back; a later stop may succeed
    STOP_FAILURE_FREES_SLOT,     // the slot is freed all the same
};

template <class T, uint32_t N>
class CBaseEngine {
    static_assert(N > 0, "a manager has at least one slot");

    struct Slot {
        std::shared_ptr<T> pSession;
        bool bClaimed = false;
    };

public:
    enum : uint32_t { SLOT_COUNT = N };

    // A stop in progress on one slot. Release() frees the slot; a claim that
    // is dropped without Release() puts the session back.
    class CClaim {
    public:
        CClaim() = default;
        CClaim(CClaim&& other) noexcept { *this = std::move(other); }
        CClaim& operator=(CClaim&& other) noexcept {
            if (this != &other) {
                Restore();
                m_pEngine = std::exchange(other.m_pEngine, nullptr);
                m_iId = other.m_iId;
                m_pSession = std::move(other.m_pSession);
            }
            return *this;
        }
        ~CClaim() { Restore(); }

        explicit operator bool() const { return m_pSession != nullptr; }
        T* operator->() const { return m_pSession.get(); }
        T& operator*() const { return *m_pSession; }
        const std::shared_ptr<T>& Get() const { return m_pSession; }
        template <class U>
        std::shared_ptr<U> As() const {
            return std::dynamic_pointer_cast<U>(m_pSession);
        }
        int32_t Id() const { return m_iId; }

        // Empties the slot; the session dies with its last reference, on
        // the reaper when the calling thread is one of the session's own.
        void Release() {
            std::shared_ptr<T> pDoomed;
            if (m_pEngine) {
                pDoomed = m_pEngine->FinishClaim(m_iId, false);
                m_pEngine = nullptr;
            }
            if (m_pSession && m_pSession->OnSessionThread()) {
                pDoomed.reset();
                CSessionReaper::Get().DeferRelease(std::move(m_pSession));
            }
            m_pSession.reset();
        }

    private:
        friend class CBaseEngine;
        CClaim(CBaseEngine* pEngine, int32_t iId, std::shared_ptr<T> pSession)
            : m_pEngine(pEngine), m_iId(iId), m_pSession(std::move(pSession)) {}
        void Restore() {
            if (m_pEngine) {
                m_pEngine->FinishClaim(m_iId, true);
                m_pEngine = nullptr;
            }
            m_pSession.reset();
        }

        CBaseEngine* m_pEngine = nullptr;
        int32_t m_iId = -1;
        std::shared_ptr<T> m_pSession;
    };

    CBaseEngine() : m_pSlots(new Slot[N]) {}

    // Live sessions are left alone (neither stopped nor deleted): the host
    // stops them before unloading, and a session that outlives its manager
    // must not be joined from a static destructor.
    virtual ~CBaseEngine() {
        std::lock_guard<std::mutex> guard(m_lock);
        for (uint32_t i = 0; i < N; ++i) {
            if (m_pSlots[i].pSession) return;  // the table stays, and with it the live sessions
        }
        delete[] m_pSlots;
        m_pSlots = nullptr;
    }

    CBaseEngine(const CBaseEngine&) = delete;
    CBaseEngine& operator=(const CBaseEngine&) = delete;

    // Constructs U(index, args...) in the lowest free slot. 0 with the id
    // written to *pId, or -1 (null pId, full table, failed construction);
    // no error number is stored.
    template <class U = T, class... Args>
    int32_t AllocSession(int32_t* pId, Args&&... args) {
        return TryAllocSession<U>(pId, std::forward<Args>(args)...) == SESSION_ALLOC_OK ? 0 : -1;
    }

    // AllocSession telling a full table from a session that could not be made.
    template <class U = T, class... Args>
    ESessionAlloc TryAllocSession(int32_t* pId, Args&&... args) {
        static_assert(std::is_base_of<T, U>::value, "the session must derive from the manager's class");
        if (!pId) return SESSION_ALLOC_FULL;
        std::lock_guard<std::mutex> guard(m_lock);
        for (uint32_t i = 0; i < N; ++i) {
            Slot& slot = m_pSlots[i];
            if (slot.pSession) continue;
            try {
                slot.pSession = std::make_shared<U>(static_cast<int32_t>(i), std::forward<Args>(args)...);
            } catch (...) {
                return SESSION_ALLOC_FAILED;
            }
            *pId = static_cast<int32_t>(i);
            return SESSION_ALLOC_OK;
        }
        return SESSION_ALLOC_FULL;
    }

    // A reference to the live session of an id, or null (id out of range,
    // compared as unsigned; slot empty or being stopped).
    std::shared_ptr<T> GetSession(int32_t iId) {
        if (!InRange(iId)) return nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        const Slot& slot = m_pSlots[iId];
        return slot.bClaimed ? nullptr : slot.pSession;
    }

    template <class U>
    std::shared_ptr<U> GetSessionAs(int32_t iId) {
        return std::dynamic_pointer_cast<U>(GetSession(iId));
    }

    // 0 when the id names a live session, else -1.
    int32_t IsValidSession(int32_t iId) { return GetSession(iId) ? 0 : -1; }

    // Claims the session of an id for a stop; an empty claim when the id
    // names no live session (or not pOnly, when given) or another stop
    // holds it.
    CClaim ClaimSession(int32_t iId, const T* pOnly = nullptr) {
        if (!InRange(iId)) return CClaim();
        std::lock_guard<std::mutex> guard(m_lock);
        Slot& slot = m_pSlots[iId];
        if (!slot.pSession || slot.bClaimed || (pOnly && slot.pSession.get() != pOnly)) return CClaim();
        slot.bClaimed = true;
        return CClaim(this, iId, slot.pSession);
    }

    // The stop of one session, by the rule above. pOnly, when given, is the
    // session the caller started: a slot that meanwhile holds another one
    // is left alone.
    ESessionStop StopAndFreeSession(int32_t iId, EStopFailure eOnFailure, const T* pOnly = nullptr) {
        CClaim claim = ClaimSession(iId, pOnly);
        if (!claim) return SESSION_NOT_FOUND;
        claim->WakeForStop();
        const int32_t iResult = claim->StopSession();
        if (iResult != 0 && eOnFailure == STOP_FAILURE_KEEPS_SESSION)
            return SESSION_STOP_FAILED;  // the claim gives the session back
        if (iResult == 0) {
            claim.Release();
            return SESSION_STOPPED;
        }
        // The session may die with the slot; the error its stop stored stays.
        const uint32_t uError = GetSDKLastError();
        claim.Release();
        SetSDKLastError(uError);
        return SESSION_STOP_FAILED;
    }

    // Empties the slot of a live session without stopping it (a failed
    // start). 0, or -1 when the id names no live session (or not pOnly).
    int32_t FreeSession(int32_t iId, const T* pOnly = nullptr) {
        std::shared_ptr<T> pDoomed;
        if (!InRange(iId)) return -1;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            Slot& slot = m_pSlots[iId];
            if (!slot.pSession || slot.bClaimed || (pOnly && slot.pSession.get() != pOnly)) return -1;
            pDoomed = std::move(slot.pSession);
        }
        return 0;  // pDoomed's destructor runs here, outside the lock
    }
    int32_t ReleaseSession(int32_t iId) { return FreeSession(iId); }

    // Empties the slot that holds this session, without stopping it; the
    // session dies with its last reference. 0, or -1 when no live slot
    // holds it (null, never allocated here, already freed, being stopped).
    int32_t DestroySession(const T* pSession) {
        std::shared_ptr<T> pDoomed;
        if (!pSession) return -1;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (uint32_t i = 0; i < N; ++i) {
                Slot& slot = m_pSlots[i];
                if (slot.pSession.get() == pSession && !slot.bClaimed) {
                    pDoomed = std::move(slot.pSession);
                    break;
                }
            }
        }
        return pDoomed ? 0 : -1;  // destroyed here, outside the lock
    }

    // Stops and frees every live session, as at library stop; a session
    // whose stop fails is freed all the same. Every session is claimed and
    // woken before the first join, so their ends overlap. Returns the
    // number stopped.
    int32_t StopAllSessions() {
        std::vector<CClaim> claims;
        for (uint32_t i = 0; i < N; ++i) {
            CClaim claim = ClaimSession(static_cast<int32_t>(i));
            if (claim) claims.push_back(std::move(claim));
        }
        for (CClaim& claim : claims)
            claim->WakeForStop();
        for (CClaim& claim : claims) {
            claim->StopSession();
            claim.Release();
        }
        return static_cast<int32_t>(claims.size());
    }

    // Number of used slots, claimed ones included.
    uint32_t UsedCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        uint32_t uCount = 0;
        for (uint32_t i = 0; i < N; ++i)
            uCount += m_pSlots[i].pSession ? 1 : 0;
        return uCount;
    }

private:
    static bool InRange(int32_t iId) { return static_cast<uint32_t>(iId) < N; }

    // The slot's reference when it is freed, so that the caller lets it go
    // outside the lock.
    std::shared_ptr<T> FinishClaim(int32_t iId, bool bRestore) {
        std::lock_guard<std::mutex> guard(m_lock);
        Slot& slot = m_pSlots[iId];
        slot.bClaimed = false;
        if (bRestore) return nullptr;
        return std::move(slot.pSession);
    }

    std::mutex m_lock;
    Slot* m_pSlots;
};

}  // namespace gafren
