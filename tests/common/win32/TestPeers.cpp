// The test peers on Windows: the server programs the suites talk to run on
// the Linux side only. The web servers are started there by gafren-peerhost
// (named in GAFREN_PEER_CONTROL by scripts/run-wine-tests.sh), one control
// connection per peer; without it a case that needs one says so and is
// skipped (testpeers.h). Ports and Base64 are the same on both sides. Files
// are plain files on both sides.
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "runtime/mox.h"
#include "tests/common/testpeers.h"
#include "tools/devsim/control_wire.h"

namespace testpeers {

namespace {
const char kNoPrograms[] = " runs on the Linux side only (this is the Windows build)";
const char kPeerControlEnv[] = "GAFREN_PEER_CONTROL";
enum : uint32_t { PEER_CONNECT_MS = 5000, PEER_START_MS = 30000 };

using devsim::control::CLineChannel;

// The control connection of each peer started on the Linux side, by the
// process object that stands for it here.
std::mutex g_linksLock;
std::map<const CServerProcess*, std::unique_ptr<CLineChannel>> g_links;

// One command on a peer's connection: the words after "OK", or false with *pWhy.
bool PeerCommand(CLineChannel& link, const std::vector<std::string>& words, std::vector<std::string>* pAnswer,
                 std::string* pWhy) {
    std::string line;
    std::vector<std::string> answer;
    if (!link.WriteLine(devsim::control::JoinWords(words), PEER_START_MS) || !link.ReadLine(&line, PEER_START_MS) ||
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

// Starts a peer on the Linux side for *pProc: its port, or 0 with *pWhy.
uint16_t StartRemotePeer(CServerProcess* pProc, const std::vector<std::string>& words, std::string* pWhy) {
    const char* where = std::getenv(kPeerControlEnv);
    if (where == nullptr || *where == '\0') {
        *pWhy = std::string(kNoPrograms + 1) + " and no peer host is named in " + kPeerControlEnv;
        return 0;
    }
    MOX_Init();  // held while the connection lives; Stop lets go of it
    std::unique_ptr<CLineChannel> link = CLineChannel::Connect(where, PEER_CONNECT_MS);
    std::vector<std::string> answer;
    uint64_t port = 0;
    if (!link) {
        *pWhy = std::string("no peer host at ") + where;
    } else if (PeerCommand(*link, words, &answer, pWhy) &&
               (answer.size() != 1 || !devsim::control::ParseNumber(answer[0], UINT16_MAX, &port))) {
        *pWhy = "the peer host gave no port";
    }
    if (port == 0) {
        link.reset();
        MOX_Fini();
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_linksLock);
    g_links[pProc] = std::move(link);
    return static_cast<uint16_t>(port);
}
}  // namespace

bool PeersRequired() { return false; }

uint16_t FreeLoopbackPort() {
    MOX_Init();
    uint16_t port = 0;
    MOX_ADDR_T addr, local;
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s != MOX_INVALID_SOCKET && MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &addr) == MOX_OK &&
        MOX_SocketBind(s, &addr) == MOX_OK && MOX_GetLocalAddr(s, &local) == MOX_OK) {
        port = static_cast<uint16_t>(MOX_GetAddrPort(&local));
    }
    if (s != MOX_INVALID_SOCKET) MOX_SocketClose(s);
    MOX_Fini();
    return port;
}

std::string FindProgram(const std::string&) { return std::string(); }

// The mode bits have no Windows form; the file is written as given.
void WriteFile(const std::string& strPath, const std::string& strText, int) {
    std::ofstream f(strPath, std::ios::binary | std::ios::trunc);
    f << strText;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream f(strPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Written here from the alphabet, not the library's encoder, so that the two
// cannot share a fault.
std::string Base64Of(const std::string& strBytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= strBytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(strBytes[i]) << 16) | (static_cast<uint8_t>(strBytes[i + 1]) << 8) |
                           static_cast<uint8_t>(strBytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += kAlphabet[(v >> shift) & 0x3F];
    }
    const size_t rest = strBytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint8_t>(strBytes[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(strBytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

CServerProcess::~CServerProcess() { Stop(); }

// No program of the Linux side can be started from here; the web servers go
// through the peer host instead.
bool CServerProcess::Start(const std::vector<std::string>& argv, const std::string&) {
    (void)argv;
    return false;
}

// Closing the peer's control connection stops it on the Linux side.
void CServerProcess::Stop() {
    std::unique_ptr<CLineChannel> link;
    {
        std::lock_guard<std::mutex> lock(g_linksLock);
        auto it = g_links.find(this);
        if (it != g_links.end()) {
            link = std::move(it->second);
            g_links.erase(it);
        }
    }
    if (link) {
        link.reset();
        MOX_Fini();
    }
    m_iPid = -1;
}

std::string CHttpdPeer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

std::string CHttpdPeer::Log() const {
    std::lock_guard<std::mutex> lock(g_linksLock);
    auto it = g_links.find(&m_proc);
    std::vector<std::string> answer;
    std::string why;
    if (it == g_links.end() || !PeerCommand(*it->second, {"LOG"}, &answer, &why) || answer.size() != 1) {
        return std::string();
    }
    return answer[0];
}

// argv: the peer host's command and its words.
bool CHttpdPeer::Launch(const std::vector<std::string>& argv, const char* szWhat, std::string* pReason) {
    std::string why;
    m_uPort = StartRemotePeer(&m_proc, argv, &why);
    if (m_uPort == 0) {
        *pReason = std::string(szWhat) + ": " + why;
        return false;
    }
    return true;
}

bool CLighttpd::Start(const std::string& strUser, const std::string& strPassword, std::string* pReason) {
    return Launch({"LIGHTTPD", strUser, strPassword}, "lighttpd", pReason);
}

bool CApache::Start(const std::string& strUser, const std::string& strPassword, std::string* pReason) {
    return Launch({"APACHE", strUser, strPassword}, "apache2", pReason);
}

}  // namespace testpeers
