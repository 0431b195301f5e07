/*
 * Plays scripted servers for tests: one answers HTTP requests and then streams further bytes, the
 * other takes a fixed-size login and pushes events. Each connection copies the next script,
 * records what the client sent, runs the steps and is counted as closed. One mutex guards scripts,
 * records and counters, and one condition variable wakes the waiting test whenever a record or a
 * counter changes. Set the scripts before the client connects, since a connection keeps the script
 * it started with.
 */
#include "tools/devsim/channel_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace devsim {

namespace {

enum : uint32_t {
    CH_ACCEPT_POLL_MS = 50,
    CH_READ_POLL_MS = 50,
    CH_HEAD_WAIT_MS = 5000,
    CH_HEAD_MAX = 65536,
    CH_BODY_MAX = 1u << 20,
    CH_SEND_WAIT_MS = 5000,
    CH_PIECE_GAP_MS = 2,
    CH_LOGIN_SIZE = 144,
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The search starts at the first line break and so skips the request line. Names match in any
// case, the first match wins, and leading blanks are cut: "content-length:  12" gives "12" for
// "Content-Length". A missing header gives an empty string.
std::string HeadValue(const std::string& head, const std::string& name) {
    const std::string want = Lower(name);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const size_t start = pos + 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == want) {
            size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            return line.substr(v);
        }
        pos = end;
    }
    return std::string();
}

const char* Reason(int32_t status) {
    switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// False once the peer has closed (or the socket broke); true on a quiet poll.
bool PeerStillThere(MOX_SOCKET s) {
    char sink[512];
    // Bytes the client sends after its request are read and thrown away. On a quiet connection the
    // call takes up to CH_READ_POLL_MS, which paces the loops built on it.
    const int32_t n = MOX_RecvWithTimeOut(s, sink, sizeof(sink), CH_READ_POLL_MS);
    if (n > 0) return true;
    return MOX_GetLastSocketError() == MOX_WSAETIMEDOUT;
}

bool SendPieces(MOX_SOCKET s, const std::string& bytes, uint32_t uPiece, const std::atomic<bool>& stop) {
    size_t off = 0;
    while (off < bytes.size()) {
        if (stop) return false;
        // A piece size of 0 sends everything in one write. Otherwise 10 bytes with size 4 go out
        // as 4, 4 and 2, with a gap after the first two.
        const size_t n = uPiece == 0 ? bytes.size() - off : std::min<size_t>(uPiece, bytes.size() - off);
        if (MOX_Sendn(s, bytes.data() + off, static_cast<int32_t>(n), CH_SEND_WAIT_MS) != static_cast<int32_t>(n)) {
            return false;
        }
        off += n;
        if (uPiece != 0 && off < bytes.size()) MOX_Sleep(CH_PIECE_GAP_MS);  // separate writes the reader meets
    }
    return true;
}

// Each connection's socket stays open until Stop, also once its script ended.
CConnListener::Options ConnOptions() {
    CConnListener::Options options;
    options.uAcceptPollMs = CH_ACCEPT_POLL_MS;
    options.bNoDelay = true;
    return options;
}

}  // namespace

// The script list is never empty: this default fills it, SetScripts puts one back for an empty
// list, and Serve removes a script only while another follows. So front() is always valid, and the
// last script serves all later connections.
CChannelServer::CChannelServer() { m_scripts.push_back(ChannelScript()); }
CChannelServer::~CChannelServer() { Stop(); }

bool CChannelServer::Start(const std::string& strHost, uint16_t uPort) {
    MOX_Init();
    const auto serve = [this](MOX_SOCKET s) { Serve(s); };
    if (!m_listener.Start(strHost, uPort, ConnOptions(), CConnListener::ServeEach(serve, CConnListener::After::Keep),
                          &m_uPort)) {
        // Balances MOX_Init here, because Stop returns early when the listener is not running.
        MOX_Fini();
        return false;
    }
    m_strHost = strHost;
    return true;
}

void CChannelServer::Stop() {
    if (!m_listener.Running()) return;
    m_listener.Stop(CConnListener::Notify(m_lock, m_cv));
    MOX_Fini();
}

std::string CChannelServer::BaseUrl() const { return "http://" + m_strHost + ":" + std::to_string(m_uPort); }

void CChannelServer::SetScripts(const std::vector<ChannelScript>& scripts) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_scripts.assign(scripts.begin(), scripts.end());
    if (m_scripts.empty()) m_scripts.push_back(ChannelScript());
}

void CChannelServer::ReleaseStall() {
    std::lock_guard<std::mutex> lock(m_lock);
    // A counter instead of a flag lets one release free all connections that are stalled now,
    // while a stall entered later with the new count waits for the next one.
    ++m_uStallGeneration;
    m_cv.notify_all();
}

std::vector<ChannelRequest> CChannelServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

size_t CChannelServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests.size();
}

bool CChannelServer::WaitForRequests(size_t uCount, uint32_t uTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    // The count is a total, not new arrivals: after two requests, pass 3 to wait for another. The
    // condition variable is also notified for closed connections and releases, so the predicate
    // checks again on each wake. False means the time ran out.
    return m_cv.wait_for(lock, std::chrono::milliseconds(uTimeoutMs), [&] { return m_requests.size() >= uCount; });
}

size_t CChannelServer::ClosedCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uClosed;
}

bool CChannelServer::WaitForClosed(size_t uCount, uint32_t uTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(uTimeoutMs), [&] { return m_uClosed >= uCount; });
}

bool CChannelServer::SendBytes(MOX_SOCKET s, const std::string& bytes, uint32_t uPiece) {
    return SendPieces(s, bytes, uPiece, m_bStop);
}

// Reads one request, records it, answers by the script and ends. Every way out must go through
// finish, or WaitForClosed would miss the connection.
void CChannelServer::Serve(MOX_SOCKET sock) {
    ChannelScript s;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        s = m_scripts.front();
        if (m_scripts.size() > 1) m_scripts.pop_front();
    }
    // The socket is shut down before the count rises, so a test that sees the new count knows the
    // shutdown was already made.
    auto finish = [&] {
        MOX_SocketShutdown(sock);
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_uClosed;
        m_cv.notify_all();
    };
    // The releases this connection has seen, from when its request was
    // recorded: a release the test sends once it sees the request reaches a
    // stall the connection has not entered yet.
    uint64_t uSeenReleases = 0;
    // Holds until the client leaves, the server stops or (bStall) a release.
    auto hold = [&](bool bStall) {
        while (!m_bStop && PeerStillThere(sock)) {
            if (bStall) {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_uStallGeneration != uSeenReleases) {
                    uSeenReleases = m_uStallGeneration;
                    return true;
                }
            }
        }
        return false;
    };
    // The request head and its body.
    std::string data;
    char chunk[4096];
    // One deadline covers the head and the body together.
    const uint64_t deadline = MOX_GetTickMs() + CH_HEAD_WAIT_MS;
    size_t headEnd = std::string::npos;
    while (!m_bStop && MOX_GetTickMs() < deadline && data.size() < CH_HEAD_MAX) {
        // All data is searched again after each read, since the blank line may be split between
        // two of them.
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) break;
        const int32_t n = MOX_RecvWithTimeOut(sock, chunk, sizeof(chunk), CH_READ_POLL_MS);
        if (n > 0) {
            data.append(chunk, static_cast<size_t>(n));
        } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
            break;
        }
    }
    // Without a complete head nothing is recorded, but the connection still counts as closed.
    if (headEnd == std::string::npos) {
        finish();
        return;
    }
    ChannelRequest req;
    req.strHead = data.substr(0, headEnd + 4);
    req.uTickMs = MOX_GetTickMs();
    // For "GET /a HTTP/1.1" the blanks are at 3 and 6, which gives the method "GET" and the path
    // "/a". If there are not two blanks both stay empty, and the request is recorded all the same.
    const size_t sp1 = req.strHead.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : req.strHead.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) {
        req.strMethod = req.strHead.substr(0, sp1);
        req.strPath = req.strHead.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    // A missing or unreadable length becomes 0, so no body is waited for; a huge one is capped at
    // CH_BODY_MAX.
    const size_t want =
        std::min<size_t>(std::strtoul(HeadValue(req.strHead, "Content-Length").c_str(), nullptr, 10), CH_BODY_MAX);
    // The reads for the head may already have brought the start of the body.
    req.strBody = data.substr(headEnd + 4);
    while (!m_bStop && req.strBody.size() < want && MOX_GetTickMs() < deadline) {
        const int32_t n = MOX_RecvWithTimeOut(sock, chunk, sizeof(chunk), CH_READ_POLL_MS);
        if (n > 0) {
            req.strBody.append(chunk, static_cast<size_t>(n));
        } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back(req);
        // Must be read in the same locked block that records the request. If the count is 4 here,
        // a release made on seeing the request gives 5 and ends the stall; read later, 5 would
        // look old and the stall would go on.
        uSeenReleases = m_uStallGeneration;
        m_cv.notify_all();
    }
    if (s.eStart == ChannelScript::Drop) {
        finish();
        return;
    }
    if (s.eStart == ChannelScript::Stall) {
        // The result is not needed: released or not, the connection ends without a reply.
        hold(true);
        finish();
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(s.iStatus) + " " +
                       (s.strReason.empty() ? std::string(Reason(s.iStatus)) : s.strReason) + "\r\n";
    if (!s.strContentType.empty()) head += "Content-Type: " + s.strContentType + "\r\n";
    // These are added as they are, so each extra header must bring its own line break.
    head += s.strExtraHeaders;
    // The length is left out only for a status below 300 with an empty body and bContentLength
    // off. The steps can then stream a body that ends when the connection does. The length covers
    // strBody alone, not bytes sent by steps.
    if (s.bContentLength || s.iStatus >= 300 || !s.strBody.empty()) {
        head += "Content-Length: " + std::to_string(s.strBody.size()) + "\r\n";
    }
    head += "\r\n";
    // Head and body go out as one string, so a piece may hold the end of one and the start of the
    // other.
    bool ok = SendBytes(sock, head + s.strBody, s.uPiece);
    for (const ChannelStep& step : s.steps) {
        if (!ok || m_bStop) break;
        switch (step.eKind) {
        case ChannelStep::Send: ok = SendBytes(sock, step.strBytes, step.uPiece != 0 ? step.uPiece : s.uPiece); break;
        case ChannelStep::Stall: ok = hold(true); break;
        // Not a failure: clearing ok ends the loop and also skips the hold at the end.
        case ChannelStep::Close: ok = false; break;
        case ChannelStep::Pause: {
            const uint64_t until = MOX_GetTickMs() + step.uMs;
            // Polling instead of sleeping notices a client that leaves. The time is checked
            // between polls, so a pause of 20 ms can last about 50.
            while (ok && !m_bStop && MOX_GetTickMs() < until)
                ok = PeerStillThere(sock);
            break;
        }
        }
    }
    if (ok && s.bHoldAtEnd && s.iStatus < 300) hold(false);
    finish();
}

// ---------------------------------------------------------------------------
// Event server
// ---------------------------------------------------------------------------

CEventServer::CEventServer() { m_scripts.push_back(EventServerScript()); }
CEventServer::~CEventServer() { Stop(); }

bool CEventServer::Start(const std::string& strHost, uint16_t uPort) {
    MOX_Init();
    const auto serve = [this](MOX_SOCKET s) { Serve(s); };
    if (!m_listener.Start(strHost, uPort, ConnOptions(), CConnListener::ServeEach(serve, CConnListener::After::Keep),
                          &m_uPort)) {
        MOX_Fini();
        return false;
    }
    return true;
}

void CEventServer::Stop() {
    if (!m_listener.Running()) return;
    m_listener.Stop(CConnListener::Notify(m_lock, m_cv));
    MOX_Fini();
}

void CEventServer::DropConnections() { m_listener.ShutdownAll(); }

void CEventServer::SetScripts(const std::vector<EventServerScript>& scripts) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_scripts.assign(scripts.begin(), scripts.end());
    if (m_scripts.empty()) m_scripts.push_back(EventServerScript());
}

std::vector<std::string> CEventServer::Logins() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logins;
}

bool CEventServer::WaitForLogins(size_t uCount, uint32_t uTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(uTimeoutMs), [&] { return m_logins.size() >= uCount; });
}

size_t CEventServer::ClosedCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uClosed;
}

bool CEventServer::WaitForClosed(size_t uCount, uint32_t uTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(uTimeoutMs), [&] { return m_uClosed >= uCount; });
}

void CEventServer::Serve(MOX_SOCKET sock) {
    EventServerScript s;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        s = m_scripts.front();
        if (m_scripts.size() > 1) m_scripts.pop_front();
    }
    std::string login(CH_LOGIN_SIZE, '\0');
    // The login has a fixed size and must arrive whole within CH_HEAD_WAIT_MS. A shorter one is
    // not recorded and runs no steps, but the connection still counts as closed.
    bool ok = MOX_Recvn(sock, &login[0], CH_LOGIN_SIZE, CH_HEAD_WAIT_MS) == static_cast<int32_t>(CH_LOGIN_SIZE);
    if (ok) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_logins.push_back(login);
        m_cv.notify_all();
    }
    // Comes after the recording, so a dropped login still shows up in Logins.
    if (s.bDropAtLogin) ok = false;
    for (const ChannelStep& step : s.steps) {
        if (!ok || m_bStop) break;
        if (step.eKind == ChannelStep::Send) {
            // The script has no piece size of its own here, so a step with 0 is sent in one write.
            ok = SendPieces(sock, step.strBytes, step.uPiece, m_bStop);
        } else if (step.eKind == ChannelStep::Close) {
            ok = false;
        } else if (step.eKind == ChannelStep::Pause) {
            const uint64_t until = MOX_GetTickMs() + step.uMs;
            while (ok && !m_bStop && MOX_GetTickMs() < until)
                ok = PeerStillThere(sock);
        }
    }
    // The body is empty because the waiting happens inside PeerStillThere.
    while (ok && s.bHoldAtEnd && !m_bStop && PeerStillThere(sock)) {
    }
    // As in the channel server, the shutdown comes before the count that WaitForClosed looks at.
    MOX_SocketShutdown(sock);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_uClosed;
    m_cv.notify_all();
}

}  // namespace devsim
