// CPrivateStreamServer for test builds whose platform cannot run the
// simulator itself (Windows under wine): the same interface, served by a
// private stream server that the Linux-side control server (devsim --control)
// runs for this object. The script is kept here too, so that one set before
// Start reaches the server when it starts.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "tools/devsim/control_wire.h"
#include "tools/devsim/private_stream_server.h"

namespace devsim {

struct CPrivateStreamServer::DigestState {};

namespace {
enum : uint32_t { CONNECT_MS = 5000, COMMAND_MS = 30000 };

// The control connection of each server, by the object that stands for it
// here; the object's own lock keeps one command at a time on it.
std::mutex g_linksLock;
std::map<const CPrivateStreamServer*, std::unique_ptr<control::CLineChannel>> g_links;

control::CLineChannel* LinkOf(const CPrivateStreamServer* pServer) {
    std::lock_guard<std::mutex> links(g_linksLock);
    auto it = g_links.find(pServer);
    return it == g_links.end() ? nullptr : it->second.get();
}

// One command; a wait on the server side gets its own time on top.
bool Command(const CPrivateStreamServer* pServer, std::mutex& lock, const std::vector<std::string>& words,
             std::vector<std::string>* pAnswer = nullptr, uint32_t uExtraMs = 0) {
    std::lock_guard<std::mutex> hold(lock);
    control::CLineChannel* link = LinkOf(pServer);
    if (link == nullptr) return false;
    std::string line;
    std::vector<std::string> answer;
    if (!link->WriteLine(control::JoinWords(words), COMMAND_MS) || !link->ReadLine(&line, COMMAND_MS + uExtraMs) ||
        !control::SplitWords(line, &answer) || answer.empty()) {
        std::fprintf(stderr, "devsim: control connection lost at %s\n", words[0].c_str());
        return false;
    }
    if (answer[0] != "OK") {
        std::fprintf(stderr, "devsim: %s refused: %s\n", words[0].c_str(), answer.size() > 1 ? answer[1].c_str() : "");
        return false;
    }
    if (pAnswer != nullptr) pAnswer->assign(answer.begin() + 1, answer.end());
    return true;
}

bool SendScript(const CPrivateStreamServer* pServer, std::mutex& lock, const PrivateStreamScript& script) {
    std::vector<std::string> words{"PS_SCRIPT"};
    const std::vector<std::string> rest = control::PsScriptWords(script);
    words.insert(words.end(), rest.begin(), rest.end());
    return Command(pServer, lock, words);
}

// A number answered alone; 0 when the server cannot be asked.
uint64_t Number(const CPrivateStreamServer* pServer, std::mutex& lock, const std::vector<std::string>& words,
                uint32_t uExtraMs = 0) {
    std::vector<std::string> answer;
    uint64_t n = 0;
    if (!Command(pServer, lock, words, &answer, uExtraMs) || answer.size() != 1 ||
        !control::ParseNumber(answer[0], UINT64_MAX, &n)) {
        return 0;
    }
    return n;
}
}  // namespace

CPrivateStreamServer::CPrivateStreamServer() {}

CPrivateStreamServer::~CPrivateStreamServer() {
    Stop();
    std::unique_ptr<control::CLineChannel> link;
    {
        std::lock_guard<std::mutex> links(g_linksLock);
        auto it = g_links.find(this);
        if (it == g_links.end()) return;
        link = std::move(it->second);
        g_links.erase(it);
    }
    link.reset();
    MOX_Fini();
}

bool CPrivateStreamServer::Start(const std::string& strHost, uint16_t uPort) {
    if (LinkOf(this) == nullptr) {
        const char* where = std::getenv(control::kControlEnv);
        if (where == nullptr || *where == '\0') {
            std::fprintf(stderr,
                         "devsim: %s is not set; this build reaches the simulator through `devsim --control` "
                         "on the Linux side (scripts/run-wine-tests.sh starts it)\n",
                         control::kControlEnv);
            return false;
        }
        MOX_Init();
        std::unique_ptr<control::CLineChannel> link = control::CLineChannel::Connect(where, CONNECT_MS);
        if (!link) {
            std::fprintf(stderr, "devsim: no control server at %s\n", where);
            MOX_Fini();
            return false;
        }
        std::lock_guard<std::mutex> links(g_linksLock);
        g_links[this] = std::move(link);
    }
    PrivateStreamScript script;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        script = m_script;
    }
    std::vector<std::string> answer;
    uint64_t port = 0;
    if (!SendScript(this, m_lock, script) ||
        !Command(this, m_lock, {"PS_START", strHost, std::to_string(uPort)}, &answer) || answer.size() != 1 ||
        !control::ParseNumber(answer[0], UINT16_MAX, &port)) {
        return false;
    }
    m_strHost = strHost;
    m_uPort = static_cast<uint16_t>(port);
    m_bStop = false;
    return true;
}

void CPrivateStreamServer::Stop() {
    if (m_bStop || LinkOf(this) == nullptr) return;
    m_bStop = true;
    Command(this, m_lock, {"PS_STOP"});
}

std::string CPrivateStreamServer::BaseUrl() const { return "http://" + m_strHost + ":" + std::to_string(m_uPort); }

void CPrivateStreamServer::SetScript(const PrivateStreamScript& script) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_script = script;
    }
    if (LinkOf(this) != nullptr) SendScript(this, m_lock, script);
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
