// A raw TCP listener that answers every connection with scripted bytes or
// misbehaves (drop, stall, garbage): the cases a well-formed server never
// produces. Runs on the runtime's sockets.
#pragma once

#include "runtime/mox.h"
#include "tools/devsim/DevSim.h"

namespace devsim {

class CRawListener {
public:
    ~CRawListener();
    bool Start(const std::string& strHost, uint16_t uPort);
    void Stop();
    uint16_t Port() const { return m_uPort; }
    void SetAction(RawAction action, const std::string& strReply);
    size_t Connections() const { return m_uConnections.load(); }

private:
    void Run();
    void Serve(MOX_SOCKET s);

    MOX_SOCKET m_hListen = MOX_INVALID_SOCKET;
    uint16_t m_uPort = 0;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<size_t> m_uConnections{0};
    std::mutex m_lock;
    RawAction m_eAction = RawAction::Drop;
    std::string m_strReply;
    std::vector<MOX_SOCKET> m_held;
};

}  // namespace devsim
