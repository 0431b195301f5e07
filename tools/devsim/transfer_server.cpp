/*
 * Answers one request per connection with the bytes scripted for its path, and logs what was
 * asked. Start gives the listener a work that runs Serve, which reads the head and the body, looks
 * up the reply, writes it in pieces and returns whether the socket is closed or kept. The reply
 * table and the request log are shared with the calling threads under m_lock. A reply has to be
 * set before its request has been read, since a path without one gets a 404.
 */
#include "tools/devsim/transfer_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/devsim/devsim_listen.h"

namespace devsim {

namespace {

enum : uint32_t {
    ACCEPT_POLL_MS = 20,
    READ_POLL_MS = 50,
    REQUEST_WAIT_MS = 5000,
    SEND_WAIT_MS = 10000,
    HEAD_MAX = 65536,
    // The socket error that the read loop takes as an empty poll instead of a failure.
    SOCKET_TIMEOUT_CODE = 10060,
};

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

CTransferServer::~CTransferServer() { Stop(); }

bool CTransferServer::Start(const std::string& strHost) {
    CConnListener::Options options;
    options.uAcceptPollMs = ACCEPT_POLL_MS;
    // A transfer under way ends on the stop flag between its reads and writes.
    options.bStopShutsWorking = false;
    const auto accept = [this](MOX_SOCKET s, size_t) -> CConnListener::Work { return [this, s] { return Serve(s); }; };
    return m_listener.Start(strHost, 0, options, accept, &m_uPort);
}

void CTransferServer::Stop() { m_listener.Stop(); }

std::string CTransferServer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

void CTransferServer::SetReply(const std::string& strPath, const TransferReply& reply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_replies[strPath] = reply;
}

std::vector<RecordedRequest> CTransferServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

size_t CTransferServer::HeldCount() const { return m_listener.Kept(); }

// Takes m_lock itself, so it must not be called with the lock held.
bool CTransferServer::AnswersAtHead(const std::string& strTarget) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_replies.find(strTarget.substr(0, strTarget.find('?')));
    return it != m_replies.end() && it->second.bAnswerAtHead;
}

CConnListener::After CTransferServer::Serve(MOX_SOCKET s) {
    // The request: head, then a body of its Content-Length.
    std::string data;
    char buf[8192];
    // One deadline covers head and body together; data that keeps trickling in does not extend it.
    const uint64_t uDeadline = MOX_GetTickMs() + REQUEST_WAIT_MS;
    size_t uHeadEnd = std::string::npos;
    size_t uBodyLen = 0;
    RecordedRequest rec;
    while (!m_bStop && MOX_GetTickMs() < uDeadline) {
        if (uHeadEnd == std::string::npos) {
            uHeadEnd = data.find("\r\n\r\n");
            if (uHeadEnd != std::string::npos) {
                const std::string head = data.substr(0, uHeadEnd);
                size_t uLineEnd = head.find("\r\n");
                const std::string first = head.substr(0, uLineEnd);
                const size_t sp1 = first.find(' ');
                const size_t sp2 = first.find(' ', sp1 + 1);
                rec.strMethod = first.substr(0, sp1);
                // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 6 - 3 - 1 =
                // 2 characters from 4.
                rec.strPath = first.substr(sp1 + 1, sp2 - sp1 - 1);
                // The head was cut before its final line break, so a request line without headers
                // has no line end and the header loop is skipped.
                size_t pos = uLineEnd == std::string::npos ? head.size() : uLineEnd + 2;
                while (pos < head.size()) {
                    size_t e = head.find("\r\n", pos);
                    if (e == std::string::npos) e = head.size();
                    const std::string line = head.substr(pos, e - pos);
                    const size_t colon = line.find(':');
                    if (colon != std::string::npos) {
                        std::string value = line.substr(colon + 1);
                        while (!value.empty() && value[0] == ' ')
                            value.erase(0, 1);
                        rec.headers.emplace(line.substr(0, colon), value);
                        if (Lower(line.substr(0, colon)) == "content-length")
                            uBodyLen = static_cast<size_t>(std::strtoull(value.c_str(), nullptr, 10));
                    }
                    pos = e + 2;
                }
                // From here uHeadEnd is the offset of the first body byte. As it is no longer
                // npos, the head is parsed just once.
                uHeadEnd += 4;
            }
        }
        // A reply marked bAnswerAtHead ends the reading here, however much body was announced.
        if (uHeadEnd != std::string::npos && (data.size() >= uHeadEnd + uBodyLen || AnswersAtHead(rec.strPath))) break;
        // Until the head is complete uBodyLen is 0, so this bounds the head alone; afterwards the
        // announced body is allowed on top.
        if (data.size() > HEAD_MAX + uBodyLen) break;
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), READ_POLL_MS);
        if (n > 0)
            data.append(buf, static_cast<size_t>(n));
        else if (MOX_GetLastSocketError() != SOCKET_TIMEOUT_CODE)
            break;
    }
    // Without a complete head nothing is logged or answered. A complete head with a short body
    // goes on, and the log gets the part that came.
    if (uHeadEnd == std::string::npos) return CConnListener::After::Close;
    rec.strBody = data.substr(uHeadEnd, std::min(uBodyLen, data.size() - uHeadEnd));
    TransferReply reply;
    bool bFound = false;
    {
        // The reply is copied out so that the slow sending runs without the lock. The request is
        // logged before the first byte goes out, so a client that has its answer can already find
        // it in Requests().
        std::lock_guard<std::mutex> lock(m_lock);
        const std::string path = rec.strPath.substr(0, rec.strPath.find('?'));
        auto it = m_replies.find(path);
        if (it != m_replies.end()) {
            reply = it->second;
            bFound = true;
        }
        m_requests.push_back(rec);
    }
    if (!bFound) reply.strBytes = HttpAnswer("not found", "", 404, "Not Found");
    // An empty reply makes the piece size 0 too, which is harmless because the loop below then has
    // no pass.
    const size_t uPiece = reply.uPieceSize == 0 ? reply.strBytes.size() : reply.uPieceSize;
    for (size_t at = 0; at < reply.strBytes.size() && !m_bStop; at += uPiece) {
        const size_t n = std::min(uPiece, reply.strBytes.size() - at);
        if (MOX_Sendn(s, reply.strBytes.data() + at, static_cast<int32_t>(n), SEND_WAIT_MS) != static_cast<int32_t>(n))
            break;
    }
    // A kept socket is left open without a shutdown, so the client sees a stall and not an end;
    // HeldCount counts it.
    if (reply.bHoldOpen && !m_bStop) return CConnListener::After::Keep;
    MOX_SocketShutdown(s);
    return CConnListener::After::Close;
}

}  // namespace devsim
