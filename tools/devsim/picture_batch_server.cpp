/*
 * Plays the receiving end of a picture upload and lets a test decide, by picture index, how each
 * one is answered. A connection runs through Serve: it collects the request head, sends the
 * configured first answer, then loops over picture heads and data until an error, a drop or a
 * stop. Bytes read too early stay in a pending string that passes from step to step, so packet
 * borders do not matter. Settings, records and the hold counters are shared with the test's
 * threads under m_lock, and m_cv wakes the connections that wait for a release or the stop.
 */
#include "tools/devsim/picture_batch_server.h"

#include <algorithm>
#include <cstring>

namespace devsim {

namespace {

// The picture head adds up as a 4-byte mark and six 4-byte words (28), the 256-byte name (284) and
// the closing mark (288).
enum : uint32_t {
    ACCEPT_POLL_MS = 20,
    READ_POLL_MS = 50,
    SEND_WAIT_MS = 10000,
    REQUEST_HEAD_MAX = 65536,
    SOCKET_TIMEOUT_CODE = 10060,
    PIC_HEAD_SIZE = 288,
    PIC_NAME_AT = 28,
    PIC_NAME_SIZE = 256,
    PIC_END_MARK_AT = 284,
    PIC_MARK_SIZE = 4,
};

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
const char kBadHead[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";

// The bytes 20 01 00 00 (hex) give 0x120, or 288. The cast through unsigned char keeps bytes from
// 0x80 up from being sign-extended. There is no bounds check: the caller must have at + 4 bytes.
uint32_t Le32(const std::string& s, size_t at) {
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

RecordedRequest ParseRequestHead(const std::string& strHead) {
    RecordedRequest rec;
    const size_t uLineEnd = strHead.find("\r\n");
    const std::string first = strHead.substr(0, uLineEnd);
    const size_t sp1 = first.find(' ');
    const size_t sp2 = first.find(' ', sp1 + 1);
    rec.strMethod = first.substr(0, sp1);
    // With one space in the line sp2 is npos, the count wraps to a huge number and substr stops at
    // the line's end. With no space the whole line becomes the method and the path stays empty.
    rec.strPath = sp1 == std::string::npos ? std::string() : first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = uLineEnd == std::string::npos ? strHead.size() : uLineEnd + 2;
    while (pos < strHead.size()) {
        size_t e = strHead.find("\r\n", pos);
        // The caller cuts the head before the blank line, so the last header has no line end; e +
        // 2 then lies past the end and finishes the loop.
        if (e == std::string::npos) e = strHead.size();
        const std::string line = strHead.substr(pos, e - pos);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value[0] == ' ')
                value.erase(0, 1);
            rec.headers.emplace(line.substr(0, colon), value);
        }
        pos = e + 2;
    }
    return rec;
}

// Nothing to send counts as success, and a partial send counts as failure.
bool SendAll(MOX_SOCKET s, const std::string& strBytes) {
    return strBytes.empty() || MOX_Sendn(s, strBytes.data(), static_cast<int32_t>(strBytes.size()), SEND_WAIT_MS) ==
                                   static_cast<int32_t>(strBytes.size());
}

}  // namespace

CPictureBatchServer::~CPictureBatchServer() { Stop(); }

bool CPictureBatchServer::Start(const std::string& strHost) {
    CConnListener::Options options;
    options.uAcceptPollMs = ACCEPT_POLL_MS;
    // The listener gets one closure per connection, which serves it to its end and then asks for
    // the close. The port passed is 0 and the bound one comes back in m_uPort.
    const auto accept = [this](MOX_SOCKET s, size_t uConnection) -> CConnListener::Work {
        return [this, s, uConnection] {
            Serve(s, uConnection);
            return CConnListener::After::Close;
        };
    };
    return m_listener.Start(strHost, 0, options, accept, &m_uPort);
}

// The lock and the condition variable go along because connections may be sleeping on m_cv until
// m_bStop is set.
void CPictureBatchServer::Stop() {
    m_listener.Stop(CConnListener::Notify(m_lock, m_cv));
}

std::string CPictureBatchServer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

void CPictureBatchServer::SetRequestAnswer(const std::string& strBytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_strRequestAnswer = strBytes;
}

void CPictureBatchServer::SetReply(uint32_t uIndex, const PictureReply& reply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_replies[uIndex] = reply;
}

void CPictureBatchServer::SetDefaultReply(const PictureReply& reply) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_defaultReply = reply;
}

// A counter and not a flag, so nothing has to be reset: a picture held at count 3 goes on at 4,
// while one held after that waits for 5.
void CPictureBatchServer::Release() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_uReleases;
    }
    m_cv.notify_all();
}

std::vector<ReceivedPicture> CPictureBatchServer::Pictures() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pictures;
}

std::vector<RecordedRequest> CPictureBatchServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

size_t CPictureBatchServer::Connections() const { return m_listener.Accepted(); }

size_t CPictureBatchServer::BadHeads() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uBadHeads;
}

size_t CPictureBatchServer::HeldCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uHeld;
}

// Returns a copy, so the connection can use the reply without the lock, and a later SetReply does
// not alter a picture already being handled.
PictureReply CPictureBatchServer::ReplyFor(uint32_t uIndex) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_replies.find(uIndex);
    return it != m_replies.end() ? it->second : m_defaultReply;
}

// Appends whatever arrives and waits without an overall deadline; the short receive timeout is
// there so that m_bStop is looked at between tries.
bool CPictureBatchServer::ReadMore(MOX_SOCKET s, std::string& strPending) {
    char buf[65536];
    while (!m_bStop) {
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), READ_POLL_MS);
        if (n > 0) {
            strPending.append(buf, static_cast<size_t>(n));
            return true;
        }
        if (MOX_GetLastSocketError() != SOCKET_TIMEOUT_CODE) return false;
    }
    return false;
}

// Surplus bytes stay for the next call: with 300 pending and 288 wanted, 12 remain. On failure the
// output gets the partial data and the pending string is emptied. A count of 0 succeeds without
// reading.
bool CPictureBatchServer::ReadExact(MOX_SOCKET s, std::string& strPending, size_t uCount, std::string* pOut) {
    while (strPending.size() < uCount) {
        if (!ReadMore(s, strPending)) {
            *pOut = strPending;
            strPending.clear();
            return false;
        }
    }
    *pOut = strPending.substr(0, uCount);
    strPending.erase(0, uCount);
    return true;
}

void CPictureBatchServer::Serve(MOX_SOCKET s, size_t uConnection) {
    std::string pending;
    size_t uHeadEnd = std::string::npos;
    while ((uHeadEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        // The limit is tested before a read, so the buffer can pass it by up to one read.
        if (pending.size() > REQUEST_HEAD_MAX || !ReadMore(s, pending)) {
            MOX_SocketShutdown(s);
            return;
        }
    }
    std::string strAnswer;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back(ParseRequestHead(pending.substr(0, uHeadEnd)));
        strAnswer = m_strRequestAnswer;
    }
    // What follows the blank line may already be the start of the first picture, so it is kept.
    pending.erase(0, uHeadEnd + 4);
    if (!SendAll(s, strAnswer)) {
        MOX_SocketShutdown(s);
        return;
    }
    while (!m_bStop) {
        std::string head;
        if (!ReadExact(s, pending, PIC_HEAD_SIZE, &head)) break;
        // Once a mark is wrong there is no telling where the next head starts, so the connection
        // ends here.
        if (head.compare(0, PIC_MARK_SIZE, "TQUZ") != 0 || head.compare(PIC_END_MARK_AT, PIC_MARK_SIZE, "ZUQT") != 0) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                ++m_uBadHeads;
            }
            SendAll(s, kBadHead);
            break;
        }
        ReceivedPicture pic;
        pic.uTotal = Le32(head, 4);
        pic.uIndex = Le32(head, 8);
        pic.uLength = Le32(head, 12);
        pic.uOption1 = Le32(head, 16);
        pic.uOption2 = Le32(head, 20);
        pic.uReserved = Le32(head, 24);
        const std::string field = head.substr(PIC_NAME_AT, PIC_NAME_SIZE);
        pic.strName = field.substr(0, field.find('\0'));
        // For "a.jpg" the search starts at byte 5 and must find nothing but NULs. A name that
        // fills all 256 bytes has no padding and passes too.
        pic.bNamePadded = field.find_first_not_of('\0', pic.strName.size()) == std::string::npos;
        pic.uConnection = uConnection;
        // Chosen before the data is read, because StopReading has to leave the data in the socket.
        const PictureReply reply = ReplyFor(pic.uIndex);
        if (reply.eAnswer == PictureAnswer::StopReading) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_pictures.push_back(pic);
            }
            std::unique_lock<std::mutex> lock(m_lock);
            // Release also wakes this wait, but the condition lets it end on the stop alone.
            m_cv.wait(lock, [this] { return m_bStop.load(); });
            break;
        }
        pic.bWhole = ReadExact(s, pending, pic.uLength, &pic.strData);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Recorded before the answer goes out, so a client that has its answer can already
            // find the picture in Pictures(). A picture cut short is recorded as well, with bWhole
            // false.
            m_pictures.push_back(pic);
        }
        if (!pic.bWhole || reply.eAnswer == PictureAnswer::Drop) break;
        if (reply.eAnswer == PictureAnswer::Silent) continue;
        if (reply.eAnswer == PictureAnswer::Hold) {
            std::unique_lock<std::mutex> lock(m_lock);
            ++m_uHeld;
            // Taken under the same lock that raises m_uHeld: a test that sees the picture in
            // HeldCount and then calls Release cannot be missed.
            const uint64_t uRelease = m_uReleases;
            m_cv.wait(lock, [&] { return m_uReleases != uRelease || m_bStop.load(); });
            --m_uHeld;
        }
        if (!SendAll(s, reply.strBytes.empty() ? std::string(kOk) : reply.strBytes)) break;
    }
    MOX_SocketShutdown(s);  // the listener closes it
}

}  // namespace devsim
