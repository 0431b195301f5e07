// CTransferServer for test builds whose platform cannot run the simulator
// itself (Windows under wine): the same interface, served by a server that
// the Linux-side control server (devsim --control) runs for this object.
// Replies set before Start reach the server when it starts.
#include "tools/devsim/control_wire.h"
#include "tools/devsim/remote/RemoteLink.h"
#include "tools/devsim/remote/RemoteRecords.h"
#include "tools/devsim/transfer_server.h"

namespace devsim {

namespace {
using remote::Command;
using remote::Number;

std::vector<std::string> ReplyWords(const std::string& strPath, const TransferReply& reply) {
    std::vector<std::string> words{"TR_REPLY", strPath};
    control::AppendTransferReplyWords(reply, &words);
    return words;
}
}  // namespace

CTransferServer::~CTransferServer() {
    Stop();
    remote::Unlink(this);
}

bool CTransferServer::Start(const std::string& strHost) {
    if (remote::Linked(this) || !remote::Link(this)) return false;
    std::map<std::string, TransferReply> replies;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        replies = m_replies;
    }
    m_uPort = remote::StartServer(this, m_lock, "TR_START", strHost);
    if (m_uPort == 0) {
        remote::Unlink(this);
        return false;
    }
    for (const auto& r : replies) {
        if (!Command(this, m_lock, ReplyWords(r.first, r.second))) return false;
    }
    m_bStop = false;
    return true;
}

void CTransferServer::Stop() {
    if (m_bStop.exchange(true) || !remote::Linked(this)) return;
    Command(this, m_lock, {"TR_STOP"});
}

std::string CTransferServer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

void CTransferServer::SetReply(const std::string& strPath, const TransferReply& reply) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_replies[strPath] = reply;
    }
    if (remote::Linked(this)) Command(this, m_lock, ReplyWords(strPath, reply));
}

std::vector<RecordedRequest> CTransferServer::Requests() const {
    return remote::Records<RecordedRequest>(this, m_lock, "TR_REQCOUNT", "TR_REQUEST", remote::ReadRequest);
}

size_t CTransferServer::HeldCount() const { return static_cast<size_t>(Number(this, m_lock, {"TR_HELD"})); }

}  // namespace devsim
