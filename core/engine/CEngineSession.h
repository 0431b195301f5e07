// Base of every session held by a CBaseEngine manager. Sessions are owned
// through std::shared_ptr: the slot holds one reference, each lookup takes
// another, and the object dies with the last one.
#pragma once

#include <cstdint>

namespace gafren {

class CEngineSession {
public:
    explicit CEngineSession(int32_t iIndex) : m_iIndex(iIndex) {}
    virtual ~CEngineSession() = default;
    CEngineSession(const CEngineSession&) = delete;
    CEngineSession& operator=(const CEngineSession&) = delete;

    // The session id: the index of the slot that holds it.
    int32_t GetIndex() const { return m_iIndex; }

    // Called by a stop right after it claimed the slot, before anything is
    // joined, on any thread: every wait of the session returns at once
    // (socket shut down, semaphore posted, condition signalled) and the
    // session starts nothing new. It neither blocks nor joins.
    virtual void WakeForStop() {}

    // Ends the session's work and joins its threads outside every lock; on
    // one of its own threads it hands that thread to the reaper instead.
    // 0, or -1 when the session could not stop and stays.
    virtual int32_t StopSession() = 0;

    // True when the calling thread is one of the session's own: a stop
    // there leaves the session's last reference to the reaper.
    virtual bool OnSessionThread() const { return false; }

private:
    const int32_t m_iIndex;
};

}  // namespace gafren
