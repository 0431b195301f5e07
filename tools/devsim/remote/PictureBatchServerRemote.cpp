// CPictureBatchServer for test builds whose platform cannot run the
// simulator itself (Windows under wine): the same interface, served by a
// server that the Linux-side control server (devsim --control) runs for this
// object. Replies set before Start reach the server when it starts.
#include "tools/devsim/control_wire.h"
#include "tools/devsim/picture_batch_server.h"
#include "tools/devsim/remote/RemoteLink.h"
#include "tools/devsim/remote/RemoteRecords.h"

namespace devsim {

namespace {
using remote::Command;

// Takes the leading words by value, so callers can pass a braced list with the command and, for
// one picture's reply, its index; the reply's words are added behind them.
std::vector<std::string> PictureWords(std::vector<std::string> words, const PictureReply& reply) {
    control::AppendPictureReplyWords(reply, &words);
    return words;
}

// One of the "PB_COUNTS" answer's numbers; 0 when the server cannot be asked.
enum : size_t { COUNT_CONNECTIONS, COUNT_BAD_HEADS, COUNT_HELD, COUNT_WORDS };
// One command fetches all the counters and uWhich picks one, so the enum's order must match the
// order of the answer. COUNT_WORDS is 3 by its place at the end, and an answer of any other length
// is turned down before it is indexed.
size_t PictureCount(const void* pServer, std::mutex& lock, size_t uWhich) {
    std::vector<std::string> answer;
    uint64_t n = 0;
    if (!Command(pServer, lock, {"PB_COUNTS"}, &answer) || answer.size() != COUNT_WORDS ||
        !control::ParseNumber(answer[uWhich], UINT64_MAX, &n)) {
        return 0;
    }
    return static_cast<size_t>(n);
}
}  // namespace

CPictureBatchServer::~CPictureBatchServer() {
    Stop();
    remote::Unlink(this);
}

bool CPictureBatchServer::Start(const std::string& strHost) {
    // Stop leaves the link open, so an object that has started once returns false here until it is
    // destroyed.
    if (remote::Linked(this) || !remote::Link(this)) return false;
    std::string requestAnswer;
    std::map<uint32_t, PictureReply> replies;
    PictureReply defaultReply;
    {
        // A copy of all three settings is taken in one go, and the lock is released before the
        // commands below, which take it themselves.
        std::lock_guard<std::mutex> lock(m_lock);
        requestAnswer = m_strRequestAnswer;
        replies = m_replies;
        defaultReply = m_defaultReply;
    }
    m_uPort = remote::StartServer(this, m_lock, "PB_START", strHost);
    if (m_uPort == 0) {
        // Dropping the link lets a later Start pass the check at the top again.
        remote::Unlink(this);
        return false;
    }
    // These go over after the server runs, since the port comes first, but Start returns true only
    // once each has been acknowledged. A caller that waits for that before sending pictures meets
    // the replies set earlier.
    if (!Command(this, m_lock, {"PB_REQUEST_ANSWER", control::HexOfText(requestAnswer)}) ||
        !Command(this, m_lock, PictureWords({"PB_DEFAULT"}, defaultReply))) {
        return false;
    }
    for (const auto& r : replies) {
        if (!Command(this, m_lock, PictureWords({"PB_REPLY", std::to_string(r.first)}, r.second))) return false;
    }
    m_bStop = false;
    return true;
}

void CPictureBatchServer::Stop() {
    // The exchange tests and sets the flag in one step, so of several callers only one sends the
    // stop command. Start clears it again at its end.
    if (m_bStop.exchange(true) || !remote::Linked(this)) return;
    Command(this, m_lock, {"PB_STOP"});
}

std::string CPictureBatchServer::Url(const std::string& strPath) const {
    // The path is appended as given and has to bring its own leading slash.
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

void CPictureBatchServer::SetRequestAnswer(const std::string& strBytes) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Stored even while linked, and the lock is let go before the command is sent, because
        // Command locks the same mutex.
        m_strRequestAnswer = strBytes;
    }
    if (remote::Linked(this)) Command(this, m_lock, {"PB_REQUEST_ANSWER", control::HexOfText(strBytes)});
}

void CPictureBatchServer::SetReply(uint32_t uIndex, const PictureReply& reply) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A second reply for the same index replaces the first, here and in what Start would send.
        m_replies[uIndex] = reply;
    }
    if (remote::Linked(this)) Command(this, m_lock, PictureWords({"PB_REPLY", std::to_string(uIndex)}, reply));
}

void CPictureBatchServer::SetDefaultReply(const PictureReply& reply) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_defaultReply = reply;
    }
    if (remote::Linked(this)) Command(this, m_lock, PictureWords({"PB_DEFAULT"}, reply));
}

void CPictureBatchServer::Release() { Command(this, m_lock, {"PB_RELEASE"}); }

std::vector<ReceivedPicture> CPictureBatchServer::Pictures() const {
    return remote::Records<ReceivedPicture>(
        this, m_lock, "PB_PICCOUNT", "PB_PICTURE", [](const std::vector<std::string>& words, ReceivedPicture* pPic) {
            size_t at = 0;
            // A record counts only if the reader used up all its words; leftovers mean it was not
            // understood as a whole.
            return control::ReceivedPictureFromWords(words, &at, pPic) && at == words.size();
        });
}

std::vector<RecordedRequest> CPictureBatchServer::Requests() const {
    return remote::Records<RecordedRequest>(this, m_lock, "PB_REQCOUNT", "PB_REQUEST", remote::ReadRequest);
}

size_t CPictureBatchServer::Connections() const { return PictureCount(this, m_lock, COUNT_CONNECTIONS); }

size_t CPictureBatchServer::BadHeads() const { return PictureCount(this, m_lock, COUNT_BAD_HEADS); }

size_t CPictureBatchServer::HeldCount() const { return PictureCount(this, m_lock, COUNT_HELD); }

}  // namespace devsim
