// CBaseEngine: a fixed table of N session slots and one lock. The lock
// guards every read and change of a slot and is never held across a wait:
// sessions are constructed under it but stopped and destroyed outside it.
//
// A slot is empty, used, or claimed by a stop in progress. A claimed slot is
// invisible to lookups, cannot be claimed again (a second stop gets -1) and
// is not handed out; the claim either frees it or, when the stop failed,
// gives it back.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "core/engine/CEngineSession.h"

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
        CClaim& operator=(CClaim&& other) noexcept
        {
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
        std::shared_ptr<U> As() const { return std::dynamic_pointer_cast<U>(m_pSession); }
        int32_t Id() const { return m_iId; }

        // Empties the slot; the session dies with its last reference.
        void Release()
        {
            if (m_pEngine) {
                m_pEngine->FinishClaim(m_iId, false);
                m_pEngine = nullptr;
            }
            m_pSession.reset();
        }

    private:
        friend class CBaseEngine;
        CClaim(CBaseEngine* pEngine, int32_t iId, std::shared_ptr<T> pSession)
            : m_pEngine(pEngine), m_iId(iId), m_pSession(std::move(pSession)) {}
        void Restore()
        {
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
    virtual ~CBaseEngine()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (uint32_t i = 0; i < N; ++i) {
            if (m_pSlots[i].pSession)
                return;  // the table stays, and with it the live sessions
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
    int32_t AllocSession(int32_t* pId, Args&&... args)
    {
        static_assert(std::is_base_of<T, U>::value, "the session must derive from the manager's class");
        if (!pId)
            return -1;
        std::lock_guard<std::mutex> guard(m_lock);
        for (uint32_t i = 0; i < N; ++i) {
            Slot& slot = m_pSlots[i];
            if (slot.pSession)
                continue;
            try {
                slot.pSession = std::make_shared<U>(static_cast<int32_t>(i), std::forward<Args>(args)...);
            } catch (...) {
                return -1;
            }
            *pId = static_cast<int32_t>(i);
            return 0;
        }
        return -1;
    }

    // A reference to the live session of an id, or null (id out of range,
    // compared as unsigned; slot empty or being stopped).
    std::shared_ptr<T> GetSession(int32_t iId)
    {
        if (!InRange(iId))
            return nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        const Slot& slot = m_pSlots[iId];
        return slot.bClaimed ? nullptr : slot.pSession;
    }

    template <class U>
    std::shared_ptr<U> GetSessionAs(int32_t iId)
    {
        return std::dynamic_pointer_cast<U>(GetSession(iId));
    }

    // 0 when the id names a live session, else -1.
    int32_t IsValidSession(int32_t iId) { return GetSession(iId) ? 0 : -1; }

    // Claims the session of an id for a stop; an empty claim when the id
    // names no live session or another stop holds it.
    CClaim ClaimSession(int32_t iId)
    {
        if (!InRange(iId))
            return CClaim();
        std::lock_guard<std::mutex> guard(m_lock);
        Slot& slot = m_pSlots[iId];
        if (!slot.pSession || slot.bClaimed)
            return CClaim();
        slot.bClaimed = true;
        return CClaim(this, iId, slot.pSession);
    }

    // Empties the slot of a live session without stopping it (a failed
    // start). 0, or -1 when the id names no live session.
    int32_t FreeSession(int32_t iId)
    {
        std::shared_ptr<T> pDoomed;
        if (!InRange(iId))
            return -1;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            Slot& slot = m_pSlots[iId];
            if (!slot.pSession || slot.bClaimed)
                return -1;
            pDoomed = std::move(slot.pSession);
        }
        return 0;  // pDoomed's destructor runs here, outside the lock
    }
    int32_t ReleaseSession(int32_t iId) { return FreeSession(iId); }

    // Empties the slot that holds this session, without stopping it; the
    // session dies with its last reference. 0, or -1 when no live slot
    // holds it (null, never allocated here, already freed, being stopped).
    int32_t DestroySession(const T* pSession)
    {
        std::shared_ptr<T> pDoomed;
        if (!pSession)
            return -1;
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
    // whose stop fails is freed all the same. Returns the number stopped.
    int32_t StopAllSessions()
    {
        int32_t iStopped = 0;
        for (uint32_t i = 0; i < N; ++i) {
            CClaim claim = ClaimSession(static_cast<int32_t>(i));
            if (!claim)
                continue;
            claim->StopSession();
            claim.Release();
            ++iStopped;
        }
        return iStopped;
    }

    // Number of used slots, claimed ones included.
    uint32_t UsedCount()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        uint32_t uCount = 0;
        for (uint32_t i = 0; i < N; ++i)
            uCount += m_pSlots[i].pSession ? 1 : 0;
        return uCount;
    }

private:
    static bool InRange(int32_t iId) { return static_cast<uint32_t>(iId) < N; }

    void FinishClaim(int32_t iId, bool bRestore)
    {
        std::shared_ptr<T> pDoomed;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            Slot& slot = m_pSlots[iId];
            slot.bClaimed = false;
            if (!bRestore)
                pDoomed = std::move(slot.pSession);
        }
    }

    std::mutex m_lock;
    Slot* m_pSlots;
};
