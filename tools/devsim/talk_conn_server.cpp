/*
 * Runs a derived class's Serve on each connection the shared listener accepts, and closes the
 * socket afterwards. ReadHead and SendAll are the helpers for such a Serve: one cuts a request
 * head off a buffer the caller keeps between calls, the other sends a whole block or fails. Reads
 * wait in short polls so that the stop flag is noticed between them.
 */
#include "tools/devsim/talk_conn_server.h"

#include <cctype>

namespace devsim {

namespace {
enum : uint32_t { ACCEPT_POLL_MS = 20, READ_POLL_MS = 20, SEND_TIMEOUT_MS = 3000 };
}

// The derived part is already gone here and Serve is pure virtual again, so a derived class has to
// call Stop in its own destructor.
CTalkConnServer::~CTalkConnServer() { Stop(); }

size_t CTalkConnServer::Connections() const { return m_listener.Accepted(); }
size_t CTalkConnServer::OpenConnections() const { return m_listener.Open(); }

bool CTalkConnServer::Start(const std::string& strHost, uint16_t uPort) {
    CConnListener::Options options;
    options.uAcceptPollMs = ACCEPT_POLL_MS;
    const auto serve = [this](MOX_SOCKET s) { Serve(s); };
    return m_listener.Start(strHost, uPort, options, CConnListener::ServeEach(serve, CConnListener::After::Close),
                            &m_uPort);
}

void CTalkConnServer::Stop() { m_listener.Stop(); }

bool CTalkConnServer::SendAll(MOX_SOCKET s, const void* p, size_t n) {
    return n == 0 || MOX_Sendn(s, p, static_cast<int32_t>(n), SEND_TIMEOUT_MS) == static_cast<int32_t>(n);
}

bool CTalkConnServer::ReadHead(MOX_SOCKET s, std::string* pIn, std::string* pHead) {
    char buf[2048];
    for (;;) {
        // The buffer is searched before the socket is read, so a second request that arrived
        // together with the first is found without waiting.
        const std::string::size_type uEnd = pIn->find("\r\n\r\n");
        if (uEnd != std::string::npos) {
            *pHead = pIn->substr(0, uEnd + 4);
            // What follows the blank line stays in *pIn: the start of a body, or the next head.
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
    // The leading line break ties the name to the start of a line, so "Name" is not found inside
    // "X-Name".
    const std::string strKey = "\r\n" + LowerText(strName) + ":";
    std::string::size_type uAt = strLower.find(strKey);
    if (uAt == std::string::npos) return std::string();
    // Lower-casing keeps the length, so an offset found in the copy also fits strHead, whose value
    // keeps its case.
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
