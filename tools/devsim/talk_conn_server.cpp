#include "tools/devsim/talk_conn_server.h"

#include <cctype>

#include "tools/devsim/devsim_listen.h"

namespace devsim {

namespace {
enum : uint32_t { ACCEPT_POLL_MS = 20, READ_POLL_MS = 20, SEND_TIMEOUT_MS = 3000 };
}

CTalkConnServer::~CTalkConnServer() { Stop(); }

bool CTalkConnServer::Start(const std::string& strHost, uint16_t uPort) {
    m_hListen = OpenListener(strHost, uPort, &m_uPort);
    if (m_hListen == MOX_INVALID_SOCKET) return false;
    m_bStop = false;
    m_accept = std::thread([this] { AcceptLoop(); });
    return true;
}

void CTalkConnServer::Stop() {
    m_bStop = true;
    if (m_accept.joinable()) m_accept.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (MOX_SOCKET s : m_live)
            MOX_SocketShutdown(s);
        workers.swap(m_workers);
    }
    for (std::thread& t : workers)
        t.join();
    if (m_hListen != MOX_INVALID_SOCKET) {
        MOX_SocketClose(m_hListen);
        m_hListen = MOX_INVALID_SOCKET;
    }
}

void CTalkConnServer::AcceptLoop() {
    while (!m_bStop) {
        MOX_ADDR_T peer;
        MOX_SOCKET s = MOX_AcceptWithTimeOut(m_hListen, &peer, ACCEPT_POLL_MS);
        if (s == MOX_INVALID_SOCKET) continue;
        ++m_uConnections;
        ++m_uOpen;
        std::lock_guard<std::mutex> lock(m_lock);
        m_live.insert(s);
        m_workers.emplace_back([this, s] {
            Serve(s);
            {
                std::lock_guard<std::mutex> inner(m_lock);
                m_live.erase(s);
            }
            MOX_SocketClose(s);
            --m_uOpen;
        });
    }
}

bool CTalkConnServer::SendAll(MOX_SOCKET s, const void* p, size_t n) {
    return n == 0 || MOX_Sendn(s, p, static_cast<int32_t>(n), SEND_TIMEOUT_MS) == static_cast<int32_t>(n);
}

bool CTalkConnServer::ReadHead(MOX_SOCKET s, std::string* pIn, std::string* pHead) {
    char buf[2048];
    for (;;) {
        const std::string::size_type uEnd = pIn->find("\r\n\r\n");
        if (uEnd != std::string::npos) {
            *pHead = pIn->substr(0, uEnd + 4);
            pIn->erase(0, uEnd + 4);
            return true;
        }
        if (m_bStop) return false;
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), READ_POLL_MS);
        if (n > 0)
            pIn->append(buf, static_cast<size_t>(n));
        else if (n == 0 || MOX_GetLastSocketError() != MOX_WSAETIMEDOUT)
            return false;
    }
}

std::string LowerText(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string HeadValue(const std::string& strHead, const std::string& strName) {
    const std::string strLower = LowerText(strHead);
    const std::string strKey = "\r\n" + LowerText(strName) + ":";
    std::string::size_type uAt = strLower.find(strKey);
    if (uAt == std::string::npos) return std::string();
    uAt += strKey.size();
    const std::string::size_type uEnd = strHead.find("\r\n", uAt);
    std::string v = strHead.substr(uAt, uEnd == std::string::npos ? std::string::npos : uEnd - uAt);
    while (!v.empty() && v.front() == ' ')
        v.erase(0, 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.pop_back();
    return v;
}

}  // namespace devsim
