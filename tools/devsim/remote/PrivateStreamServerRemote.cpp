// CPrivateStreamServer for test builds whose platform cannot run the
// simulator itself (Windows under wine): the same interface, served by a
// private stream server that the Linux-side control server (devsim --control)
// runs for this object. The script is kept here too, so that one set before
// Start reaches the server when it starts.
#include "tools/devsim/control_wire.h"
#include "tools/devsim/private_stream_server.h"
#include "tools/devsim/remote/RemoteLink.h"

namespace devsim {

// Nothing here needs digest state, but the header holds a unique_ptr to this type, and the
// constructor and destructor below can only be compiled once it is complete. The pointer itself
// stays null.
struct CPrivateStreamServer::DigestState {};

namespace {
using remote::Command;
using remote::Number;

bool SendScript(const CPrivateStreamServer* pServer, std::mutex& lock, const PrivateStreamScript& script) {
    std::vector<std::string> words{"PS_SCRIPT"};
    const std::vector<std::string> rest = control::PsScriptWords(script);
    // One script only, so its words follow the command directly without a count.
    words.insert(words.end(), rest.begin(), rest.end());
    return Command(pServer, lock, words);
}
}  // namespace

CPrivateStreamServer::CPrivateStreamServer() {}

CPrivateStreamServer::~CPrivateStreamServer() {
    // Stop has to come before Unlink, which takes away the connection the stop command travels on.
    Stop();
    remote::Unlink(this);
}

bool CPrivateStreamServer::Start(const std::string& strHost, uint16_t uPort) {
    if (!remote::Link(this)) return false;
    PrivateStreamScript script;
    {
        // The copy is made in its own block so that m_lock is free again when SendScript and
        // Command lock it.
        std::lock_guard<std::mutex> lock(m_lock);
        script = m_script;
    }
    std::vector<std::string> answer;
    uint64_t port = 0;
    // The short circuit fixes the order: the script is accepted first and only then is the server
    // started, so its first connection already finds the script. It is sent on every Start, also
    // over a link kept from an earlier one.
    if (!SendScript(this, m_lock, script) ||
        !Command(this, m_lock, {"PS_START", strHost, std::to_string(uPort)}, &answer) || answer.size() != 1 ||
        !control::ParseNumber(answer[0], UINT16_MAX, &port)) {
        return false;
    }
    // Host, port and flag change only after a good answer, so a failed Start leaves the values
    // BaseUrl uses as they were.
    m_strHost = strHost;
    m_uPort = static_cast<uint16_t>(port);
    m_bStop = false;
    return true;
}

void CPrivateStreamServer::Stop() {
    if (m_bStop || !remote::Linked(this)) return;
    // Marks the server stopped before asking, so repeated calls send nothing. The link is kept,
    // and the recorded connections can still be fetched.
    m_bStop = true;
    Command(this, m_lock, {"PS_STOP"});
}

std::string CPrivateStreamServer::BaseUrl() const { return "http://" + m_strHost + ":" + std::to_string(m_uPort); }

void CPrivateStreamServer::SetScript(const PrivateStreamScript& script) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_script = script;
    }
    if (remote::Linked(this)) SendScript(this, m_lock, script);
}

std::vector<PsConnection> CPrivateStreamServer::Connections() const {
    std::vector<PsConnection> out;
    std::vector<std::string> words;
    uint64_t count = 0;
    if (!Command(this, m_lock, {"PS_CONNECTIONS"}, &words) || words.empty() ||
        !control::ParseNumber(words[0], words.size(), &count)) {
        return out;
    }
    size_t at = 1;
    for (uint64_t i = 0; i < count; ++i) {
        PsConnection c;
        if (!control::PsConnectionFromWords(words, &at, &c)) break;
        out.push_back(std::move(c));
    }
    return out;
}

size_t CPrivateStreamServer::ConnectionCount() const {
    return static_cast<size_t>(Number(this, m_lock, {"PS_CONNCOUNT"}));
}

size_t CPrivateStreamServer::CommandCount(uint32_t uCode) const {
    return static_cast<size_t>(Number(this, m_lock, {"PS_COUNT", std::to_string(uCode)}));
}

bool CPrivateStreamServer::WaitForCommands(uint32_t uCode, size_t uCount, uint32_t uTimeoutMs) const {
    // The server does the waiting and answers 1 when the commands came, so a lost connection, read
    // as 0, also gives false. The last argument lengthens the reading of the answer by the same
    // timeout; without it a long wait could be taken for a broken connection.
    return Number(this, m_lock,
                  {"PS_WAIT_COMMANDS", std::to_string(uCode), std::to_string(uCount), std::to_string(uTimeoutMs)},
                  uTimeoutMs) == 1;
}

bool CPrivateStreamServer::WaitForClientGone(size_t uIndex, uint32_t uTimeoutMs) const {
    return Number(this, m_lock, {"PS_WAIT_GONE", std::to_string(uIndex), std::to_string(uTimeoutMs)}, uTimeoutMs) == 1;
}

bool CPrivateStreamServer::WaitForConnections(size_t uCount, uint32_t uTimeoutMs) const {
    return Number(this, m_lock, {"PS_WAIT_CONNS", std::to_string(uCount), std::to_string(uTimeoutMs)}, uTimeoutMs) == 1;
}

}  // namespace devsim
