// Base of every session held by a CBaseEngine manager. Sessions are owned
// through std::shared_ptr: the slot holds one reference, each lookup takes
// another, and the object dies with the last one.
#pragma once

#include <cstdint>

class CEngineSession {
public:
    explicit CEngineSession(int32_t iIndex) : m_iIndex(iIndex) {}
    virtual ~CEngineSession() = default;
    CEngineSession(const CEngineSession&) = delete;
    CEngineSession& operator=(const CEngineSession&) = delete;

    // The session id: the index of the slot that holds it.
    int32_t GetIndex() const { return m_iIndex; }

    // Ends the session's work and joins its threads (not its own thread when
    // called on it). 0, or -1 when the session could not stop and stays.
    virtual int32_t StopSession() = 0;

private:
    const int32_t m_iIndex;
};
