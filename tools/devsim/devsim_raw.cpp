/*
 * Serves scripted replies or faults on one thread that both accepts and answers, so connections
 * are handled one after another. Serve copies the action and reply under m_lock at its start, and
 * a later SetAction applies from the next connection on. Stalled sockets stay open in m_held until
 * Stop, which joins the thread before it closes them and the listener.
 */
#include "tools/devsim/devsim_raw.h"

#include "tools/devsim/devsim_listen.h"

namespace devsim {

namespace {
enum : uint32_t { ACCEPT_POLL_MS = 50, HEAD_WAIT_MS = 2000 };
}

CRawListener::~CRawListener() { Stop(); }

bool CRawListener::Start(const std::string& strHost, uint16_t uPort) {
    m_hListen = OpenListener(strHost, uPort, &m_uPort);
    if (m_hListen == MOX_INVALID_SOCKET) return false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CRawListener::Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_lock);
    for (MOX_SOCKET s : m_held)
        MOX_SocketClose(s);
    m_held.clear();
    if (m_hListen != MOX_INVALID_SOCKET) {
        MOX_SocketClose(m_hListen);
        m_hListen = MOX_INVALID_SOCKET;
    }
}

void CRawListener::SetAction(RawAction action, const std::string& strReply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_eAction = action;
    m_strReply = strReply;
}

void CRawListener::Run() {
    while (!m_bStop) {
        MOX_ADDR_T peer;
        MOX_SOCKET s = MOX_AcceptWithTimeOut(m_hListen, &peer, ACCEPT_POLL_MS);
        if (s == MOX_INVALID_SOCKET) continue;
        ++m_uConnections;
        Serve(s);
    }
}

void CRawListener::Serve(MOX_SOCKET s) {
    RawAction action;
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        action = m_eAction;
        reply = m_strReply;
    }
    if (action == RawAction::Drop) {
        MOX_SocketClose(s);
        return;
    }
    // Read the request head (bounded) so that the client's send completes.
    std::string head;
    char buf[4096];
    uint64_t deadline = MOX_GetTickMs() + HEAD_WAIT_MS;
    // Ends at the blank line, at 64 KiB, at the two-second deadline, or on an error other than the
    // 10060 timeout.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && MOX_GetTickMs() < deadline) {
        int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), 100);
        if (n > 0)
            head.append(buf, static_cast<size_t>(n));
        else if (MOX_GetLastSocketError() != 10060)
            break;
    }
    if (action == RawAction::Stall) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_held.push_back(s);
        return;
    }
    if (action == RawAction::Garbage) {
        reply.assign(3000, '\0');
        // The pattern is the same on each run: 7919 is 239 modulo 256, so the bytes start 0, 239,
        // 222, and the odd factor reaches all 256 values.
        for (size_t i = 0; i < reply.size(); ++i)
            reply[i] = static_cast<char>((i * 7919u) & 0xFF);
    }
    // With an empty reply the client gets no bytes, just the end of the connection.
    if (!reply.empty()) MOX_Sendn(s, reply.data(), static_cast<int32_t>(reply.size()), 2000);
    MOX_SocketShutdown(s);
    MOX_SocketClose(s);
}

}  // namespace devsim
