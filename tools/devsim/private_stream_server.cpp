/*
 * Acts as a streaming device whose behaviour on a connection is set by a script. Serve takes its
 * own copy of the script, reads the HTTP request, checks the login, sends the opening reply that
 * fits the command in the body and then runs the scripted steps. Once the request is in, a second
 * thread, ReadCommands, takes over receiving and records the client's later commands. The two
 * threads and the test's waiting calls meet in the connection records under m_lock; a change to
 * commands, the pause flag or the client-gone flag is followed by a notify on m_cv.
 */
#include "tools/devsim/private_stream_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tools/devsim/devsim_auth.h"

namespace devsim {

namespace {

// A command's code sits in bytes 12 to 15, so 16 bytes is the shortest command that can be read.
enum : uint32_t {
    PS_ACCEPT_POLL_MS = 50,
    PS_READ_POLL_MS = 50,
    PS_HEAD_WAIT_MS = 5000,
    PS_HEAD_MAX = 65536,
    PS_BODY_MAX = 4096,
    PS_COMMAND_MIN = 16,
    PS_COMMAND_MAX = 4096,
    PS_SEND_WAIT_MS = 5000,
    PS_STEP_WAIT_MS = 5000,
    PS_PIECE_GAP_MS = 2,
    PS_GARBAGE_BYTES = 3000,
};

const char kRealm[] = "ZEDRA-device";

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char may hold; hence the unsigned
    // char parameter.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The value of a header of the request head, "" when absent.
std::string HeaderValue(const std::string& head, const std::string& name) {
    // The search starts at the first line end, which skips the request line. Names are compared
    // without regard to case, the first match wins, and spaces before the value are dropped.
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

}  // namespace

// Shared by the list of connections, the serving closure and the reader thread, so it lives as
// long as the last of them. The pause flag and the record are guarded by m_lock. Entries are not
// removed from the list, which keeps an index valid after its client has left.
struct CPrivateStreamServer::Conn {
    MOX_SOCKET s = MOX_INVALID_SOCKET;
    bool bPaused = false;
    PsConnection rec;
    std::thread reader;
};

// One verifier serves all connections: a 401 closes its connection, so the answer to a nonce
// arrives on a later one.
struct CPrivateStreamServer::DigestState {
    CDigestVerifier verifier;
};

CPrivateStreamServer::CPrivateStreamServer() : m_pDigest(new DigestState) {}

CPrivateStreamServer::~CPrivateStreamServer() { Stop(); }

bool CPrivateStreamServer::Start(const std::string& strHost, uint16_t uPort) {
    CConnListener::Options options;
    options.uAcceptPollMs = PS_ACCEPT_POLL_MS;
    options.bNoDelay = true;
    const auto accept = [this](MOX_SOCKET s, size_t) { return Accept(s); };
    if (!m_listener.Start(strHost, uPort, options, accept, &m_uPort)) {
        return false;
    }
    m_strHost = strHost;
    return true;
}

void CPrivateStreamServer::Stop() {
    m_listener.Stop(CConnListener::Notify(m_lock, m_cv));
}

std::string CPrivateStreamServer::BaseUrl() const { return "http://" + m_strHost + ":" + std::to_string(m_uPort); }

// Takes effect for connections whose serving starts afterwards; a running one keeps the copy it
// made.
void CPrivateStreamServer::SetScript(const PrivateStreamScript& script) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_script = script;
}

std::vector<PsConnection> CPrivateStreamServer::Connections() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<PsConnection> out;
    for (const auto& c : m_conns)
        out.push_back(c->rec);
    return out;
}

size_t CPrivateStreamServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_conns.size();
}

size_t CPrivateStreamServer::CommandCount(uint32_t uCode) const {
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const auto& c : m_conns) {
        for (const auto& cmd : c->rec.commands)
            n += cmd.uCode == uCode ? 1 : 0;
    }
    return n;
}

// Counts over all connections, including commands that came before the call, so it may return at
// once. False means the time ran out.
bool CPrivateStreamServer::WaitForCommands(uint32_t uCode, size_t uCount, uint32_t uTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(uTimeoutMs), [&] {
        size_t n = 0;
        for (const auto& c : m_conns) {
            for (const auto& cmd : c->rec.commands)
                n += cmd.uCode == uCode ? 1 : 0;
        }
        return n >= uCount;
    });
}

// An index that does not exist yet counts as not gone, so the wait may start before the client
// connects.
bool CPrivateStreamServer::WaitForClientGone(size_t uIndex, uint32_t uTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(uTimeoutMs),
                         [&] { return uIndex < m_conns.size() && m_conns[uIndex]->rec.bClientGone; });
}

bool CPrivateStreamServer::WaitForConnections(size_t uCount, uint32_t uTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(uTimeoutMs), [&] { return m_conns.size() >= uCount; });
}

// The connection is listed before any of its bytes are read, so the counts include clients that
// have sent nothing yet.
CConnListener::Work CPrivateStreamServer::Accept(MOX_SOCKET s) {
    auto conn = std::make_shared<Conn>();
    conn->s = s;
    std::lock_guard<std::mutex> lock(m_lock);
    m_conns.push_back(conn);
    m_cv.notify_all();
    return [this, conn] {
        Serve(conn);
        return CConnListener::After::Close;
    };
}

// A piece size of 0 sends everything in one write; 10 bytes in pieces of 4 go out as 4, 4 and 2. A
// pause is looked at before each write, so it takes hold between pieces and never inside one.
// Empty input succeeds without a write.
bool CPrivateStreamServer::SendBytes(Conn& conn, const std::string& bytes, uint32_t uPiece, bool bHonourPause) {
    size_t off = 0;
    while (off < bytes.size()) {
        if (bHonourPause) {
            // The lock is dropped before the send, so the reader can record a resume or a pause
            // meanwhile. The wait also ends when the client is gone, as no resume could come then.
            std::unique_lock<std::mutex> lock(m_lock);
            m_cv.wait(lock, [&] { return !conn.bPaused || m_bStop || conn.rec.bClientGone; });
        }
        if (m_bStop) return false;
        const size_t n = uPiece == 0 ? bytes.size() - off : std::min<size_t>(uPiece, bytes.size() - off);
        if (MOX_Sendn(conn.s, bytes.data() + off, static_cast<int32_t>(n), PS_SEND_WAIT_MS) !=
            static_cast<int32_t>(n)) {
            return false;
        }
        off += n;
        // Separate writes, so that the reader meets the split.
        if (uPiece != 0 && off < bytes.size()) MOX_Sleep(PS_PIECE_GAP_MS);
    }
    return true;
}

// The condition also turns true on a stop or a lost client, to end the wait early; the checks
// after it turn those cases into false. With pSeen the search begins there and moves it past the
// match. Without it the count starts at the connection's first command, so an earlier command can
// satisfy the wait, and waiting for a second one of the same code needs a count of 2.
bool CPrivateStreamServer::WaitCommand(Conn& conn, uint32_t uCode, size_t uCount, size_t* pSeen, uint32_t uTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cv.wait_for(lock, std::chrono::milliseconds(uTimeoutMs),
                         [&] {
                             if (m_bStop || conn.rec.bClientGone) return true;
                             size_t n = 0;
                             for (size_t i = pSeen != nullptr ? *pSeen : 0; i < conn.rec.commands.size(); ++i) {
                                 if (conn.rec.commands[i].uCode == uCode && ++n >= uCount) {
                                     if (pSeen != nullptr) *pSeen = i + 1;
                                     return true;
                                 }
                             }
                             return false;
                         }) &&
           !m_bStop && !conn.rec.bClientGone;
}

// Runs on the connection's own thread until the client leaves, the socket is shut down or the
// server stops.
void CPrivateStreamServer::ReadCommands(std::shared_ptr<Conn> conn) {
    std::string buf;
    char chunk[4096];
    while (!m_bStop) {
        int32_t n = MOX_RecvWithTimeOut(conn->s, chunk, sizeof(chunk), PS_READ_POLL_MS);
        if (n <= 0) {
            if (MOX_GetLastSocketError() == MOX_WSAETIMEDOUT) continue;
            break;
        }
        buf.append(chunk, static_cast<size_t>(n));
        // One receive may bring several commands or part of one. The length counts the whole
        // command, its own 4 bytes included: with 40 bytes buffered and a length of 32, one
        // command is taken and 8 bytes wait for more.
        while (buf.size() >= 4) {
            const uint32_t len = PsGetU32(buf, 0);
            if (len < PS_COMMAND_MIN || len > PS_COMMAND_MAX) {
                buf.clear();  // not a command: the device ignores it
                break;
            }
            if (buf.size() < len) break;
            PsCommand cmd;
            cmd.strBytes = buf.substr(0, len);
            cmd.uCode = PsGetU32(cmd.strBytes, 12);
            buf.erase(0, len);
            std::lock_guard<std::mutex> lock(m_lock);
            // The flag changes under the same lock that records the command, so whoever sees the
            // pause in the record knows it is in force.
            if (cmd.uCode == PS_CMD_PAUSE) conn->bPaused = true;
            if (cmd.uCode == PS_CMD_RESUME) conn->bPaused = false;
            conn->rec.commands.push_back(cmd);
            m_cv.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // Also set when the loop ends because of a stop; it releases senders that wait on a pause and
    // the hold in Serve.
    conn->rec.bClientGone = true;
    m_cv.notify_all();
}

// Mode 0 lets everyone in, 1 is Basic and any other value is Digest. In the last two the challenge
// is filled in even if the login succeeds; Serve sends it just with a 401.
bool CPrivateStreamServer::CheckLogin(const PrivateStreamScript& s, const std::string& head, const std::string& method,
                                      const std::string& path, std::string* pChallenge) {
    if (s.uAuth == 0) return true;
    const std::string auth = HeaderValue(head, "Authorization");
    if (s.uAuth == 1) {
        *pChallenge = std::string("WWW-Authenticate: Basic realm=\"") + kRealm + "\"\r\n";
        // The prefix test must come first: substr(6) throws on a header shorter than 6 characters,
        // such as a missing one.
        return auth.compare(0, 6, "Basic ") == 0 && Base64DecodeText(auth.substr(6)) == s.strUser + ":" + s.strPassword;
    }
    *pChallenge = std::string("WWW-Authenticate: Digest realm=\"") + kRealm + "\", qop=\"auth\", nonce=\"" +
                  m_pDigest->verifier.NewNonce() + "\", algorithm=MD5\r\n";
    std::string alg;
    return auth.compare(0, 7, "Digest ") == 0 &&
           m_pDigest->verifier.Verify(auth, method, path, s.strUser, s.strPassword, kRealm, std::string(), &alg);
}

// The order of the cases matters: Drop acts before anything is read, Stall and Garbage after the
// request is recorded but whatever the login said, and the HTTP status counts once the login is
// good.
void CPrivateStreamServer::Serve(std::shared_ptr<Conn> conn) {
    PrivateStreamScript s;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        s = m_script;
    }
    auto finish = [&] {
        // The shutdown makes the reader's receive return, so the join can end. The join stays
        // outside the lock because the reader takes m_lock on its way out, and it precedes the
        // close so that the reader does not touch a closed socket. A thread left joinable would
        // end the program when Conn is destroyed.
        if (conn->reader.joinable()) {
            MOX_SocketShutdown(conn->s);
            conn->reader.join();
        }
        std::lock_guard<std::mutex> lock(m_lock);
        conn->rec.bClientGone = true;
        m_listener.Close(conn->s);
        m_cv.notify_all();
    };
    // It is the reader that notices a client leaving, so this may be used after the reader has
    // started and not before.
    auto hold = [&] {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [&] { return m_bStop || conn->rec.bClientGone; });
    };
    if (s.eStart == PrivateStreamScript::Drop) {
        finish();
        return;
    }
    // The request head and its body.
    std::string data;
    char chunk[4096];
    // One deadline covers the head and the body together: a head that takes 4 seconds leaves about
    // 1 for the body.
    const uint64_t deadline = MOX_GetTickMs() + PS_HEAD_WAIT_MS;
    size_t headEnd = std::string::npos;
    while (!m_bStop && MOX_GetTickMs() < deadline && data.size() < PS_HEAD_MAX) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) break;
        int32_t n = MOX_RecvWithTimeOut(conn->s, chunk, sizeof(chunk), PS_READ_POLL_MS);
        if (n > 0) {
            data.append(chunk, static_cast<size_t>(n));
        } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
            break;
        }
    }
    if (headEnd == std::string::npos) {
        finish();
        return;
    }
    // The head keeps the line end of its last header, and the body starts after the blank line
    // with whatever came in the same receive.
    const std::string head = data.substr(0, headEnd + 2);
    std::string body = data.substr(headEnd + 4);
    // A missing header reads as "", which strtoul turns into 0, so no body is awaited.
    const size_t contentLength = std::min<size_t>(
        static_cast<size_t>(std::strtoul(HeaderValue(head, "Content-Length").c_str(), nullptr, 10)), PS_BODY_MAX);
    while (!m_bStop && body.size() < contentLength && MOX_GetTickMs() < deadline) {
        // Asks for no more than the body still lacks, which leaves commands sent right behind it
        // in the socket for the reader.
        int32_t n =
            MOX_RecvWithTimeOut(conn->s, chunk, static_cast<int32_t>(contentLength - body.size()), PS_READ_POLL_MS);
        if (n > 0) {
            body.append(chunk, static_cast<size_t>(n));
        } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
            break;
        }
    }
    const size_t sp1 = head.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : head.find(' ', sp1 + 1);
    const std::string method = head.substr(0, sp1);
    // For "POST /a HTTP/1.1" the spaces are at 4 and 7, so 2 characters from 5 give "/a".
    const std::string path = sp2 == std::string::npos ? std::string() : head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string challenge;
    const bool authorized = CheckLogin(s, head, method, path, &challenge);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        conn->rec.strRequestHead = head;
        conn->rec.strPath = path;
        conn->rec.strBody = body;
        conn->rec.bAuthorized = authorized;
        m_cv.notify_all();
    }
    // Started after the last receive on this thread, so the two never compete for the same bytes.
    conn->reader = std::thread([this, conn] { ReadCommands(conn); });
    if (s.eStart == PrivateStreamScript::Stall) {
        hold();
        finish();
        return;
    }
    if (s.eStart == PrivateStreamScript::Garbage) {
        std::string junk(PS_GARBAGE_BYTES, '\0');
        // A fixed formula gives the same bytes on every run; the first two are 13 and 252.
        for (size_t i = 0; i < junk.size(); ++i)
            junk[i] = static_cast<char>((i * 7919u + 13u) & 0xFF);
        SendBytes(*conn, junk, s.uReplyPiece, false);
        hold();
        finish();
        return;
    }
    if (!authorized) {
        SendBytes(*conn, "HTTP/1.1 401 Unauthorized\r\n" + challenge + "Content-Length: 0\r\nConnection: close\r\n\r\n",
                  0, false);
        finish();
        return;
    }
    if (s.iHttpStatus != 200) {
        SendBytes(*conn,
                  "HTTP/1.1 " + std::to_string(s.iHttpStatus) + " Refused\r\nContent-Type: application/xml\r\n" +
                      "Content-Length: " + std::to_string(s.strHttpErrorBody.size()) + "\r\nConnection: close\r\n\r\n" +
                      s.strHttpErrorBody,
                  0, false);
        finish();
        return;
    }
    SendBytes(*conn,
              s.strHttpHead.empty()
                  ? "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\n"
                  : s.strHttpHead,
              0, false);
    const std::string playHead = s.strPlayHead.empty() ? DefaultPlayHead() : s.strPlayHead;
    // The script can announce a length that differs from the bytes really sent; 0 means the true
    // size.
    const uint32_t headLenField =
        s.uPlayHeadLenField != 0 ? s.uPlayHeadLenField : static_cast<uint32_t>(playHead.size());
    // A body shorter than 16 bytes yields code 0.
    const uint32_t code = PsGetU32(body, 12);
    // Negative statuses other than -1 carry three more words, 12 bytes, which makes a refused live
    // reply 28 bytes long; with -1 it stays at 16.
    const bool v60 = s.iStatus < 0 && s.iStatus != -1;
    const std::string ext = v60 ? PsU32(0) + PsU32(s.uErrCode) + PsU32(s.uDevSelfEx) : std::string();
    bool ok = true;
    // Without a command in the body the play head goes out bare, with no length in front.
    if (body.empty()) {
        ok = SendBytes(*conn, playHead, s.uReplyPiece, false);
    } else if (code == PS_CMD_LIVE_OPEN || code == PS_CMD_ZERO_CHANNEL_OPEN) {
        std::string reply;
        if (s.iStatus == 1) {
            const std::string liveBody =
                PsU32(headLenField) + playHead + std::string(1, static_cast<char>(s.byPacketMode));
            // With the default 40-byte head the live body is 4 + 40 + 1 = 45 bytes and the
            // announced total 61, unless the script sets another.
            const uint32_t total = s.uLiveTotal != 0 ? s.uLiveTotal : static_cast<uint32_t>(16 + liveBody.size());
            reply = PsRetHead(total, 0, s.iStatus) + liveBody;
        } else {
            reply = PsRetHead(static_cast<uint32_t>(16 + ext.size()), 0, s.iStatus) + ext;
            ok = false;
        }
        if (!SendBytes(*conn, reply, s.uReplyPiece, false)) ok = false;
    } else if (code == PS_CMD_PLAYBACK_OPEN || code == PS_CMD_REVERSE_OPEN) {
        std::string preamble;
        if (s.bResponseHeads) {
            std::string reply = PsRetHead(44, 0, s.iStatus) + ext;
            // On success these 28 bytes and the 16-byte head make up the announced 44.
            if (s.iStatus == 1) reply += std::string(28, '\0');
            ok = SendBytes(*conn, reply, s.uReplyPiece, false) && s.iStatus == 1;
            size_t seen = 0;
            // Goes through the client's commands in the order they came, starting with the first.
            // Codes other than the two below are passed over, and each new command gets a fresh
            // wait of 5 seconds.
            while (ok) {
                {
                    std::unique_lock<std::mutex> lock(m_lock);
                    ok = m_cv.wait_for(
                             lock, std::chrono::milliseconds(PS_STEP_WAIT_MS),
                             [&] { return m_bStop || conn->rec.bClientGone || conn->rec.commands.size() > seen; }) &&
                         !m_bStop && conn->rec.commands.size() > seen;
                }
                if (!ok) break;
                uint32_t c = 0;
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    c = conn->rec.commands[seen++].uCode;
                }
                if (c == PS_CMD_TRANSCODING) {
                    ok = SendBytes(*conn, PsU32(12) + PsU32(s.uTranscodeReply) + PsU32(1), 0, false);
                } else if (c == PS_CMD_STARTPLAY) {
                    // The status is sent whatever it is, but the play head follows just when it is
                    // the one that announces a header.
                    ok = SendBytes(*conn, PsU32(8) + PsU32(s.uStartPlayStatus), 0, false) &&
                         s.uStartPlayStatus == PS_STATUS_NEED_HEADER;
                    break;
                }
            }
            // The play head is framed in two ways: after the command exchange its length is the
            // last of four words, here the second of two. The first word gives the size of the
            // words themselves, 16 or 8.
            preamble = PsU32(16) + PsU32(0) + PsU32(0) + PsU32(headLenField);
        } else {
            SendBytes(*conn, PsU32(16) + PsU32(PS_STATUS_NEED_HEADER) + PsU32(0) + PsU32(0), s.uReplyPiece, false);
            preamble = PsU32(8) + PsU32(headLenField);
        }
        if (ok) ok = SendBytes(*conn, preamble + playHead, s.uReplyPiece, false);
    } else {
        // An unknown command gets no reply and its steps are skipped, yet the connection can still
        // be held open below.
        ok = false;
    }
    for (size_t i = 0; ok && i < s.steps.size(); ++i) {
        const PsStep& step = s.steps[i];
        if (step.eKind == PsStep::Send) {
            // Scripted data respects a client's pause; the opening replies above are sent
            // regardless of it.
            ok = SendBytes(*conn, step.strBytes, step.uPiece, true);
        } else if (step.eKind == PsStep::WaitCommand) {
            // Passes no position, so a command that arrived before this step counts too. A timeout
            // ends the remaining steps.
            ok = WaitCommand(*conn, step.uCode, step.uCount, nullptr, PS_STEP_WAIT_MS);
        } else {
            // A step of any other kind closes the connection at once, whatever bCloseAtEnd says.
            finish();
            return;
        }
    }
    // Failed exchanges come here too: unless the script closes at the end, the client keeps an
    // open, quiet connection until it leaves or the server stops.
    if (!s.bCloseAtEnd) hold();
    finish();
}

}  // namespace devsim
