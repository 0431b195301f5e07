/*
 * Plays a script to each connection: one request line in, then OK or ERR, then a series of typed,
 * length-prefixed blocks. Accept copies the current script into a new Conn and returns the work
 * that runs Serve. Serve writes its progress into the Conn's record under m_lock and notifies
 * m_cv; the Wait methods sleep on the same pair, so a caller can follow a connection by its index
 * in m_conns.
 */
#include "tools/devsim/source_stream_server.h"

#include <chrono>
#include <functional>
#include <cstring>
#include <thread>

#include "siblings/synthstream/SyntheticStream.h"

namespace devsim {

namespace {

enum : uint32_t {
    SRC_ACCEPT_POLL_MS = 50,
    SRC_READ_POLL_MS = 50,
    SRC_SEND_WAIT_MS = 5000,
    SRC_REQUEST_MAX = 2048,
    SRC_REQUEST_WAIT_MS = 5000,
};

bool WaitFor(std::mutex& lock, std::condition_variable& cv, uint32_t uTimeoutMs, const std::function<bool()>& fn) {
    std::unique_lock<std::mutex> guard(lock);
    return cv.wait_for(guard, std::chrono::milliseconds(uTimeoutMs), fn);
}

}  // namespace

// Owned jointly by m_conns and the work that serves it, so the record stays readable after the
// socket is gone. The record needs m_lock; the script is written only in Accept.
struct CSourceStreamServer::Conn {
    MOX_SOCKET s = MOX_INVALID_SOCKET;
    SourceStreamScript script;
    SourceStreamConnection record;
};

CSourceStreamServer::~CSourceStreamServer() { Stop(); }

bool CSourceStreamServer::Start(const std::string& strHost, uint16_t uPort) {
    CConnListener::Options options;
    options.uAcceptPollMs = SRC_ACCEPT_POLL_MS;
    const auto accept = [this](MOX_SOCKET s, size_t) { return Accept(s); };
    return m_listener.Start(strHost, uPort, options, accept, &m_uPort);
}

void CSourceStreamServer::Stop() {
    m_listener.Stop(CConnListener::Notify(m_lock, m_cv));
}

// Affects connections accepted from now on; those already running keep their copy.
void CSourceStreamServer::SetScript(const SourceStreamScript& script) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_script = script;
}

std::vector<SourceStreamConnection> CSourceStreamServer::Connections() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<SourceStreamConnection> v;
    for (const auto& c : m_conns)
        v.push_back(c->record);
    return v;
}

bool CSourceStreamServer::WaitForConnections(size_t uCount, uint32_t uTimeoutMs) const {
    return WaitFor(m_lock, m_cv, uTimeoutMs, [&] { return m_conns.size() >= uCount; });
}

// An index not accepted yet is simply waited for, which is why the bounds test comes first.
bool CSourceStreamServer::WaitForEnded(size_t uIndex, uint32_t uTimeoutMs) const {
    return WaitFor(m_lock, m_cv, uTimeoutMs, [&] { return uIndex < m_conns.size() && m_conns[uIndex]->record.bEnded; });
}

// A stream that ends with fewer frames does not end the wait early; it runs to the time-out and
// gives false.
bool CSourceStreamServer::WaitForFramesSent(size_t uIndex, uint32_t uFrames, uint32_t uTimeoutMs) const {
    return WaitFor(m_lock, m_cv, uTimeoutMs,
                   [&] { return uIndex < m_conns.size() && m_conns[uIndex]->record.uFramesSent >= uFrames; });
}

CConnListener::Work CSourceStreamServer::Accept(MOX_SOCKET s) {
    auto conn = std::make_shared<Conn>();
    conn->s = s;
    std::lock_guard<std::mutex> guard(m_lock);
    conn->script = m_script;
    m_conns.push_back(conn);
    m_cv.notify_all();
    return [this, conn] {
        Serve(conn);
        return CConnListener::After::Close;
    };
}

// One kind byte, the length as four big-endian bytes, then the data: 16 bytes of data make a block
// of 21 with the length 00 00 00 10. A partial write counts as failure.
bool CSourceStreamServer::SendBlock(Conn& conn, uint8_t byKind, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> block(5 + bytes.size());
    block[0] = byKind;
    synthstream::PutBe32(&block[1], static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(&block[5], bytes.data(), bytes.size());
    return MOX_Sendn(conn.s, block.data(), static_cast<int32_t>(block.size()), SRC_SEND_WAIT_MS) ==
           static_cast<int32_t>(block.size());
}

// Reads and discards what the client sends; a time-out just leads back to the m_bStop test.
void CSourceStreamServer::WaitClientGone(Conn& conn) {
    char chunk[256];
    while (!m_bStop) {
        const int32_t n = MOX_RecvWithTimeOut(conn.s, chunk, sizeof(chunk), SRC_READ_POLL_MS);
        if (n < 0 && MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) break;
    }
}

void CSourceStreamServer::Serve(std::shared_ptr<Conn> conn) {
    // The request line, read byte by byte up to its end.
    std::string strLine;
    // One limit for the whole line, so bytes that trickle in do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SRC_REQUEST_WAIT_MS);
    bool bLine = false;
    while (!m_bStop && !bLine && strLine.size() < SRC_REQUEST_MAX && std::chrono::steady_clock::now() < deadline) {
        char c = 0;
        const int32_t n = MOX_RecvWithTimeOut(conn->s, &c, 1, SRC_READ_POLL_MS);
        if (n < 0 && MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) break;
        if (n == 1) {
            if (c == '\n')
                bLine = true;
            else
                strLine += c;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        conn->record.strRequest = strLine;
    }
    m_cv.notify_all();
    const SourceStreamScript& s = conn->script;
    // A line cut short by the deadline, the size limit or a socket error is refused with -1,
    // whatever the script says.
    int32_t iRefuse = bLine ? s.iRefuse : -1;
    if (iRefuse == 0 && !s.strPassword.empty() && strLine.rfind("DUNMARC ", 0) == 0) {
        // The password is the last word of the line. The matched prefix already holds a space, so
        // rfind finds one.
        const size_t nSpace = strLine.rfind(' ');
        if (strLine.substr(nSpace + 1) != s.strPassword) iRefuse = -10;
    }
    std::vector<uint8_t> header = synthstream::MakeMediaHeader();
    // Only lengthens, padding with zeros; a smaller uHeaderLength leaves the header as made.
    if (s.uHeaderLength > header.size()) header.resize(s.uHeaderLength, 0);
    bool bOk = false;
    if (iRefuse != 0) {
        const std::string strAnswer = "ERR " + std::to_string(iRefuse) + "\n";
        MOX_Sendn(conn->s, strAnswer.data(), static_cast<int32_t>(strAnswer.size()), SRC_SEND_WAIT_MS);
    } else if (MOX_Sendn(conn->s, "OK\n", 3, SRC_SEND_WAIT_MS) == 3) {
        bOk = true;
        // A non-empty vLead takes the place of the header block, so a script that still wants one
        // must list it there.
        if (s.vLead.empty()) bOk = SendBlock(*conn, SRC_BLOCK_HEADER, header);
        for (size_t i = 0; bOk && i < s.vLead.size(); ++i)
            bOk = SendBlock(*conn, s.vLead[i].first, s.vLead[i].second);
        for (uint32_t i = 0; bOk && i < s.uSideBlocks; ++i)
            bOk = SendBlock(*conn, SRC_BLOCK_SIDE, std::vector<uint8_t>(16, static_cast<uint8_t>(i)));
        for (uint32_t i = 0; bOk && !m_bStop && i < s.uFrames; ++i) {
            bOk = SendBlock(*conn, SRC_BLOCK_DATA,
                            synthstream::MakeFrame(i, i * 40, synthstream::DefaultPayloadLength(i)));
            // Counted only once the whole block is written, so WaitForFramesSent does not see a
            // frame that failed part-way.
            if (bOk) {
                std::lock_guard<std::mutex> guard(m_lock);
                ++conn->record.uFramesSent;
            }
            m_cv.notify_all();
            if (s.uFrameGapMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(s.uFrameGapMs));  // the stream's pace
        }
    }
    // A held connection ends when the client goes; any other now.
    if (bOk && !s.bCloseAtEnd && !s.bDropAfterFrames) WaitClientGone(*conn);
    MOX_SocketShutdown(conn->s);
    {
        // bEnded is set under the same lock as the close, so whoever sees it finds the socket
        // already given up.
        std::lock_guard<std::mutex> guard(m_lock);
        m_listener.Close(conn->s);
        conn->s = MOX_INVALID_SOCKET;
        conn->record.bEnded = true;
    }
    m_cv.notify_all();
}

}  // namespace devsim
