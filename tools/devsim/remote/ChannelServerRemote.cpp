// CChannelServer and CEventServer for test builds whose platform cannot run
// the simulator itself (Windows under wine): the same interface, served by
// servers that the Linux-side control server (devsim --control) runs for
// these objects. Scripts set before Start reach the server when it starts.
#include "tools/devsim/channel_server.h"
#include "tools/devsim/control_wire.h"
#include "tools/devsim/remote/RemoteLink.h"

namespace devsim {

namespace {
using remote::Command;
using remote::Number;

// Both servers share this for their script queues. The message is flat: the command, the number of
// scripts, then the words fnAppend adds for each script in queue order, so two scripts give the
// command, "2", the first script's words and the second's. The caller must not hold `lock`,
// because Command takes it and a std::mutex cannot be locked twice by one thread.
template <class Script, class Append>
bool SendScripts(const void* pServer, std::mutex& lock, const char* pszCommand, const std::deque<Script>& scripts,
                 Append fnAppend) {
    std::vector<std::string> words{pszCommand, std::to_string(scripts.size())};
    for (const Script& s : scripts)
        fnAppend(s, &words);
    return Command(pServer, lock, words);
}

// "<prefix>START <host> <port>" on a fresh or kept link: the port, 0 on failure.
uint16_t StartRemote(const void* pServer, std::mutex& lock, const char* pszCommand, const std::string& strHost,
                     uint16_t uPort) {
    std::vector<std::string> answer;
    uint64_t port = 0;
    // The answer has to be a single word, parsed with UINT16_MAX as its limit so that the cast
    // below loses nothing. A port answered as "0" looks the same as a failure to the callers,
    // which test for 0.
    if (!Command(pServer, lock, {pszCommand, strHost, std::to_string(uPort)}, &answer) || answer.size() != 1 ||
        !control::ParseNumber(answer[0], UINT16_MAX, &port)) {
        return 0;
    }
    return static_cast<uint16_t>(port);
}

// Count and timeout travel as decimal words: 3 requests within 2000 ms become the command, "3" and
// "2000".
std::vector<std::string> WaitWords(const char* pszCommand, size_t uCount, uint32_t uTimeoutMs) {
    return {pszCommand, std::to_string(uCount), std::to_string(uTimeoutMs)};
}
}  // namespace

// Starts the queue with one default script, so that a Start without any SetScripts still has one
// to send.
CChannelServer::CChannelServer() { m_scripts.push_back(ChannelScript()); }

CChannelServer::~CChannelServer() {
    // The stop command needs the link, so it goes first. Unlink has to follow before the object is
    // gone: links are found by address, and a new object at the same address would otherwise count
    // as linked already.
    Stop();
    remote::Unlink(this);
}

bool CChannelServer::Start(const std::string& strHost, uint16_t uPort) {
    // Asked before Link, since after it the answer is true for new and kept connections alike.
    const bool bFresh = !remote::Linked(this);
    if (!remote::Link(this)) return false;
    std::deque<ChannelScript> scripts;
    {
        // Copies the queue and lets go of the lock at the end of the block, because the commands
        // below lock the same mutex themselves.
        std::lock_guard<std::mutex> lock(m_lock);
        scripts = m_scripts;
    }
    // The queue goes over once: later changes follow SetScripts.
    if (bFresh && !SendScripts(this, m_lock, "CH_SCRIPTS", scripts, control::AppendChannelScriptWords)) return false;
    m_uPort = StartRemote(this, m_lock, "CH_START", strHost, uPort);
    if (m_uPort == 0) return false;
    m_strHost = strHost;
    m_bStop = false;
    return true;
}

void CChannelServer::Stop() {
    if (m_bStop || !remote::Linked(this)) return;
    // Set before sending, so a second Stop returns at once. The link stays open, which lets the
    // recorded requests and counts still be asked for afterwards and lets a later Start reuse it.
    m_bStop = true;
    Command(this, m_lock, {"CH_STOP"});
}

std::string CChannelServer::BaseUrl() const { return "http://" + m_strHost + ":" + std::to_string(m_uPort); }

void CChannelServer::SetScripts(const std::vector<ChannelScript>& scripts) {
    std::deque<ChannelScript> queue(scripts.begin(), scripts.end());
    // An empty list becomes one default script, as in the constructor, so the stored queue is
    // never empty.
    if (queue.empty()) queue.push_back(ChannelScript());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_scripts = queue;
    }
    if (remote::Linked(this)) SendScripts(this, m_lock, "CH_SCRIPTS", queue, control::AppendChannelScriptWords);
}

void CChannelServer::ReleaseStall() { Command(this, m_lock, {"CH_RELEASE"}); }

std::vector<ChannelRequest> CChannelServer::Requests() const {
    std::vector<ChannelRequest> out;
    std::vector<std::string> words;
    uint64_t count = 0;
    if (!Command(this, m_lock, {"CH_REQUESTS"}, &words) || words.empty() ||
        !control::ParseNumber(words[0], words.size(), &count)) {
        return out;
    }
    // Word 0 is the count and the records follow it directly. The reader gets `at` by pointer to
    // carry the position from one record to the next; at the first record it cannot read, the loop
    // ends and those before it are returned.
    size_t at = 1;
    for (uint64_t i = 0; i < count; ++i) {
        ChannelRequest r;
        if (!control::ChannelRequestFromWords(words, &at, &r)) break;
        out.push_back(std::move(r));
    }
    return out;
}

size_t CChannelServer::RequestCount() const { return static_cast<size_t>(Number(this, m_lock, {"CH_REQCOUNT"})); }

bool CChannelServer::WaitForRequests(size_t uCount, uint32_t uTimeoutMs) const {
    // The timeout is passed twice: in the words for the server's wait, and as extra time for
    // reading the answer, so a wait of 2000 ms allows 32000 ms for the reply. Command holds m_lock
    // all that while, so other calls on this object that need the lock block until the answer
    // comes.
    return Number(this, m_lock, WaitWords("CH_WAIT_REQUESTS", uCount, uTimeoutMs), uTimeoutMs) == 1;
}

size_t CChannelServer::ClosedCount() const { return static_cast<size_t>(Number(this, m_lock, {"CH_CLOSED"})); }

bool CChannelServer::WaitForClosed(size_t uCount, uint32_t uTimeoutMs) const {
    return Number(this, m_lock, WaitWords("CH_WAIT_CLOSED", uCount, uTimeoutMs), uTimeoutMs) == 1;
}

CEventServer::CEventServer() { m_scripts.push_back(EventServerScript()); }

CEventServer::~CEventServer() {
    Stop();
    remote::Unlink(this);
}

bool CEventServer::Start(const std::string& strHost, uint16_t uPort) {
    const bool bFresh = !remote::Linked(this);
    if (!remote::Link(this)) return false;
    std::deque<EventServerScript> scripts;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        scripts = m_scripts;
    }
    // Only a fresh link gets the queue here; on a kept one SetScripts has already sent its
    // changes.
    if (bFresh && !SendScripts(this, m_lock, "EV_SCRIPTS", scripts, control::AppendEventScriptWords)) return false;
    m_uPort = StartRemote(this, m_lock, "EV_START", strHost, uPort);
    if (m_uPort == 0) return false;
    m_bStop = false;
    return true;
}

void CEventServer::Stop() {
    if (m_bStop || !remote::Linked(this)) return;
    m_bStop = true;
    Command(this, m_lock, {"EV_STOP"});
}

void CEventServer::SetScripts(const std::vector<EventServerScript>& scripts) {
    std::deque<EventServerScript> queue(scripts.begin(), scripts.end());
    if (queue.empty()) queue.push_back(EventServerScript());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_scripts = queue;
    }
    if (remote::Linked(this)) SendScripts(this, m_lock, "EV_SCRIPTS", queue, control::AppendEventScriptWords);
}

void CEventServer::DropConnections() { Command(this, m_lock, {"EV_DROP"}); }

std::vector<std::string> CEventServer::Logins() const {
    std::vector<std::string> out;
    std::vector<std::string> words;
    uint64_t count = 0;
    if (!Command(this, m_lock, {"EV_LOGINS"}, &words) || words.empty() ||
        !control::ParseNumber(words[0], words.size() - 1, &count)) {
        return out;
    }
    for (uint64_t i = 0; i < count; ++i) {
        std::string login;
        // Logins arrive as hex text. One that does not decode ends the list, and the earlier ones
        // are kept.
        if (!control::TextOfHex(words[1 + i], &login)) break;
        out.push_back(std::move(login));
    }
    return out;
}

bool CEventServer::WaitForLogins(size_t uCount, uint32_t uTimeoutMs) const {
    return Number(this, m_lock, WaitWords("EV_WAIT_LOGINS", uCount, uTimeoutMs), uTimeoutMs) == 1;
}

size_t CEventServer::ClosedCount() const { return static_cast<size_t>(Number(this, m_lock, {"EV_CLOSED"})); }

bool CEventServer::WaitForClosed(size_t uCount, uint32_t uTimeoutMs) const {
    return Number(this, m_lock, WaitWords("EV_WAIT_CLOSED", uCount, uTimeoutMs), uTimeoutMs) == 1;
}

}  // namespace devsim
