// CSourceStreamServer for test builds whose platform cannot run the
// simulator itself (Windows under wine): the same interface, served by a
// stream-source server that the Linux-side control server (devsim --control)
// runs for this object. The script is kept here too, so that one set before
// Start reaches the server when it starts; stopped, the server keeps its
// records until this object goes, as the local one does.
#include "tools/devsim/control_wire.h"
#include "tools/devsim/remote/RemoteLink.h"
#include "tools/devsim/source_stream_server.h"

namespace devsim {

namespace {
using remote::Command;
using remote::Number;

bool SendScript(const CSourceStreamServer* pServer, std::mutex& lock, const SourceStreamScript& script) {
    std::vector<std::string> words{"SRC_SCRIPT"};
    control::AppendSourceScriptWords(script, &words);
    return Command(pServer, lock, words);
}
}  // namespace

CSourceStreamServer::~CSourceStreamServer() {
    Stop();
    remote::Unlink(this);
}

bool CSourceStreamServer::Start(const std::string& strHost, uint16_t uPort) {
    if (!remote::Link(this)) return false;
    SourceStreamScript script;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        script = m_script;
    }
    std::vector<std::string> answer;
    uint64_t port = 0;
    if (!SendScript(this, m_lock, script) ||
        !Command(this, m_lock, {"SRC_START", strHost, std::to_string(uPort)}, &answer) || answer.size() != 1 ||
        !control::ParseNumber(answer[0], UINT16_MAX, &port)) {
        return false;
    }
    m_uPort = static_cast<uint16_t>(port);
    m_bStop = false;
    return true;
}

void CSourceStreamServer::Stop() {
    if (m_bStop || !remote::Linked(this)) return;
    m_bStop = true;
    Command(this, m_lock, {"SRC_STOP"});
}

void CSourceStreamServer::SetScript(const SourceStreamScript& script) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_script = script;
    }
    if (remote::Linked(this)) SendScript(this, m_lock, script);
}

std::vector<SourceStreamConnection> CSourceStreamServer::Connections() const {
    std::vector<SourceStreamConnection> out;
    std::vector<std::string> words;
    uint64_t count = 0;
    if (!Command(this, m_lock, {"SRC_CONNECTIONS"}, &words) || words.empty() ||
        !control::ParseNumber(words[0], words.size(), &count)) {
        return out;
    }
    size_t at = 1;
    for (uint64_t i = 0; i < count; ++i) {
        SourceStreamConnection c;
        if (!control::SourceConnectionFromWords(words, &at, &c)) break;
        out.push_back(std::move(c));
    }
    return out;
}

bool CSourceStreamServer::WaitForConnections(size_t uCount, uint32_t uTimeoutMs) const {
    return Number(this, m_lock, {"SRC_WAIT_CONNS", std::to_string(uCount), std::to_string(uTimeoutMs)}, uTimeoutMs) ==
           1;
}

bool CSourceStreamServer::WaitForEnded(size_t uIndex, uint32_t uTimeoutMs) const {
    return Number(this, m_lock, {"SRC_WAIT_ENDED", std::to_string(uIndex), std::to_string(uTimeoutMs)}, uTimeoutMs) ==
           1;
}

bool CSourceStreamServer::WaitForFramesSent(size_t uIndex, uint32_t uFrames, uint32_t uTimeoutMs) const {
    return Number(this, m_lock,
                  {"SRC_WAIT_FRAMES", std::to_string(uIndex), std::to_string(uFrames), std::to_string(uTimeoutMs)},
                  uTimeoutMs) == 1;
}

}  // namespace devsim
