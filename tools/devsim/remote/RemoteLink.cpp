/*
 * Keeps one line-based connection to the control server for each owner object, in a map keyed by
 * the owner's address. Link opens the connection, Command sends a line of words and reads one line
 * back, Number wraps it for single values, and Unlink closes it. The map has its own lock, while
 * the lock each caller passes in keeps that owner's exchanges apart. An owner must link first and
 * unlink after its last command.
 */
#include "tools/devsim/remote/RemoteLink.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "tools/devsim/control_wire.h"

namespace devsim {
namespace remote {

namespace {
enum : uint32_t { CONNECT_MS = 5000, COMMAND_MS = 30000 };

std::mutex g_linksLock;
std::map<const void*, std::unique_ptr<control::CLineChannel>> g_links;

// The map's lock is released on return, so the pointer is good only until the owner unlinks.
control::CLineChannel* Find(const void* pOwner) {
    std::lock_guard<std::mutex> links(g_linksLock);
    auto it = g_links.find(pOwner);
    return it == g_links.end() ? nullptr : it->second.get();
}
}  // namespace

bool Link(const void* pOwner) {
    if (Find(pOwner) != nullptr) return true;
    const char* where = std::getenv(control::kControlEnv);
    if (where == nullptr || *where == '\0') {
        std::fprintf(stderr,
                     "devsim: %s is not set; this build reaches the simulator through `devsim --control` "
                     "on the Linux side (scripts/run-wine-tests.sh starts it)\n",
                     control::kControlEnv);
        return false;
    }
    // Each MOX_Init is matched by one MOX_Fini, either on the failed connect below or in Unlink.
    MOX_Init();
    std::unique_ptr<control::CLineChannel> link = control::CLineChannel::Connect(where, CONNECT_MS);
    if (!link) {
        std::fprintf(stderr, "devsim: no control server at %s\n", where);
        MOX_Fini();
        return false;
    }
    std::lock_guard<std::mutex> links(g_linksLock);
    g_links[pOwner] = std::move(link);
    return true;
}

bool Linked(const void* pOwner) { return Find(pOwner) != nullptr; }

void Unlink(const void* pOwner) {
    std::unique_ptr<control::CLineChannel> link;
    {
        std::lock_guard<std::mutex> links(g_linksLock);
        auto it = g_links.find(pOwner);
        // A second Unlink ends here and so does not call MOX_Fini twice.
        if (it == g_links.end()) return;
        link = std::move(it->second);
        g_links.erase(it);
    }
    // Closes the connection outside the map's lock but before MOX_Fini, while the socket library
    // is still up.
    link.reset();  // the control server stops what this connection ran
    MOX_Fini();
}

bool Command(const void* pOwner, std::mutex& lock, const std::vector<std::string>& words,
             std::vector<std::string>* pAnswer, uint32_t uExtraMs) {
    // Held from the write to the answer: answers carry no mark of their command, so only strict
    // turns pair them up.
    std::lock_guard<std::mutex> hold(lock);
    control::CLineChannel* link = Find(pOwner);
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
    // Drops the "OK", so "OK 7" gives one word, "7". On failure *pAnswer is left untouched.
    if (pAnswer != nullptr) pAnswer->assign(answer.begin() + 1, answer.end());
    return true;
}

uint64_t Number(const void* pOwner, std::mutex& lock, const std::vector<std::string>& words, uint32_t uExtraMs) {
    std::vector<std::string> answer;
    uint64_t n = 0;
    if (!Command(pOwner, lock, words, &answer, uExtraMs) || answer.size() != 1 ||
        !control::ParseNumber(answer[0], UINT64_MAX, &n)) {
        return 0;
    }
    return n;
}

}  // namespace remote
}  // namespace devsim
