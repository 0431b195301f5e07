/*
 * Drives peers on another host through line-based control connections, filed under the address of
 * the local process object each one stands for. Start opens a connection and keeps it once the
 * host says OK; Log and Folder send further commands over it, and Stop drops it, which ends the
 * peer. Each open connection holds one MOX_Init, given back by MOX_Fini after it closes. The map
 * is shared and guarded by one lock.
 */
#include "tests/common/win32/RemotePeers.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "runtime/mox.h"
#include "tools/devsim/control_wire.h"

namespace testpeers {
namespace remote {

// A namespace-scope const is local to its file by default; the extern declaration in the included
// header is what lets other files link to it.
const char kLinuxOnly[] = "runs on the Linux side only (this is the Windows build)";

namespace {
const char kPeerControlEnv[] = "GAFREN_PEER_CONTROL";
enum : uint32_t { PEER_CONNECT_MS = 5000, PEER_ANSWER_MS = 60000 };
// Wine's drive of the Linux file system's root.
const char kLinuxDrive[] = "Z:";

using devsim::control::CLineChannel;

std::mutex g_linksLock;
// The key is used just as an address and is not dereferenced. The map owns the connections.
std::map<const CServerProcess*, std::unique_ptr<CLineChannel>> g_links;

// The first word decides. "OK" hands the remaining words to *pAnswer, possibly none; otherwise the
// second word, if present, becomes *pWhy and *pAnswer is left as it was.
bool Command(CLineChannel& link, const std::vector<std::string>& words, std::vector<std::string>* pAnswer,
             std::string* pWhy) {
    std::string line;
    std::vector<std::string> answer;
    if (!link.WriteLine(devsim::control::JoinWords(words), PEER_ANSWER_MS) || !link.ReadLine(&line, PEER_ANSWER_MS) ||
        !devsim::control::SplitWords(line, &answer) || answer.empty()) {
        *pWhy = "the peer host went away";
        return false;
    }
    if (answer[0] != "OK") {
        *pWhy = answer.size() > 1 ? answer[1] : "refused";
        return false;
    }
    pAnswer->assign(answer.begin() + 1, answer.end());
    return true;
}

// A connection to the host with the runtime held for it (MOX_Fini after it
// closes); null with *pWhy.
std::unique_ptr<CLineChannel> Connect(std::string* pWhy) {
    const char* where = std::getenv(kPeerControlEnv);
    if (where == nullptr || *where == '\0') {
        *pWhy = std::string(kLinuxOnly) + " and no peer host is named in " + kPeerControlEnv;
        return nullptr;
    }
    MOX_Init();
    std::unique_ptr<CLineChannel> link = CLineChannel::Connect(where, PEER_CONNECT_MS);
    if (!link) {
        *pWhy = std::string("no peer host at ") + where;
        MOX_Fini();
    }
    return link;
}

// Takes null, which Start passes when there was no earlier connection.
void Close(std::unique_ptr<CLineChannel> link) {
    if (!link) return;
    link.reset();
    MOX_Fini();
}
}  // namespace

bool Start(const CServerProcess* pProc, const std::vector<std::string>& words, std::vector<std::string>* pAnswer,
           std::string* pWhy) {
    std::unique_ptr<CLineChannel> link = Connect(pWhy);
    if (!link) return false;
    if (!Command(*link, words, pAnswer, pWhy)) {
        Close(std::move(link));
        return false;
    }
    std::unique_ptr<CLineChannel> old;
    {
        std::lock_guard<std::mutex> lock(g_linksLock);
        // On a first start the lookup adds a null entry, so old is null. On a restart the new peer
        // is already running when the old connection is closed, after the lock is released.
        old = std::move(g_links[pProc]);
        g_links[pProc] = std::move(link);
    }
    Close(std::move(old));
    return true;
}

bool Once(const std::vector<std::string>& words, std::vector<std::string>* pAnswer, std::string* pWhy) {
    std::unique_ptr<CLineChannel> link = Connect(pWhy);
    if (!link) return false;
    const bool ok = Command(*link, words, pAnswer, pWhy);
    Close(std::move(link));
    return ok;
}

std::string Log(const CServerProcess* pProc) {
    // Held during the whole exchange, so Stop cannot destroy the link midway and two callers
    // cannot mix up their answers.
    std::lock_guard<std::mutex> lock(g_linksLock);
    auto it = g_links.find(pProc);
    std::vector<std::string> answer;
    std::string why;
    if (it == g_links.end() || !Command(*it->second, {"LOG"}, &answer, &why) || answer.size() != 1) {
        return std::string();
    }
    return answer[0];
}

std::string Folder(const CServerProcess* pProc) {
    std::lock_guard<std::mutex> lock(g_linksLock);
    auto it = g_links.find(pProc);
    std::vector<std::string> answer;
    std::string why;
    if (it == g_links.end() || !Command(*it->second, {"DIR"}, &answer, &why) || answer.size() != 1 ||
        answer[0].empty() || answer[0][0] != '/') {
        return std::string();
    }
    // For example, "/tmp/peer1" becomes "Z:\tmp\peer1". Relative or empty answers were turned away
    // above.
    std::string folder = kLinuxDrive + answer[0];
    for (char& c : folder) {
        if (c == '/') c = '\\';
    }
    return folder;
}

// Takes the link out under the lock but closes it outside, so other peers need not wait. A second
// call finds nothing and returns.
void Stop(const CServerProcess* pProc) {
    std::unique_ptr<CLineChannel> link;
    {
        std::lock_guard<std::mutex> lock(g_linksLock);
        auto it = g_links.find(pProc);
        if (it == g_links.end()) return;
        link = std::move(it->second);
        g_links.erase(it);
    }
    Close(std::move(link));
}

}  // namespace remote
}  // namespace testpeers
