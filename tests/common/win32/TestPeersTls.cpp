// The TLS peers on Windows: the openssl program's test CA and nginx are made
// and run on the Linux side by the peer host (RemotePeers.h), which hands
// back the CA's text and its certificate files' paths there; `openssl
// s_server` is not hosted, so its cases are skipped here with the reason
// (testpeers.h). The two in-process peers, the silent listener and the
// canned answers, run here on the runtime's sockets.
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "runtime/mox.h"
#include "tests/common/testpeers_tls.h"
#include "tests/common/win32/RemotePeers.h"
#include "tools/devsim/control_wire.h"

namespace testpeers {

namespace {
enum : size_t { CA_KINDS = 4 };
// ACCEPT_LOOK_MS bounds how long Serve sits in one accept or receive before it looks at the stop
// flag again. HANG_UP_LOOK_MS is shorter because a step's pause can run over its uDelayMs by about
// one such look.
enum : uint32_t { ACCEPT_LOOK_MS = 50, HANG_UP_LOOK_MS = 10, SEND_MS = 5000 };
enum : int32_t { LISTEN_BACKLOG = 64 };

MOX_SOCKET AsSocket(intptr_t i) { return static_cast<MOX_SOCKET>(i); }

// A listening socket on 127.0.0.1 (runtime started once more); -1 on failure.
intptr_t Listen(uint16_t* pPort) {
    MOX_Init();
    MOX_ADDR_T addr, local;
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    // Port 0 lets the system pick a free port, so the local address can be asked for only after
    // the bind.
    if (s != MOX_INVALID_SOCKET && MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &addr) == MOX_OK &&
        MOX_SocketBind(s, &addr) == MOX_OK && MOX_SocketListen(s, LISTEN_BACKLOG) == MOX_OK &&
        MOX_GetLocalAddr(s, &local) == MOX_OK) {
        *pPort = static_cast<uint16_t>(MOX_GetAddrPort(&local));
        // The runtime start made above stays open with the socket; Unlisten gives both back. The
        // failure path below undoes its own start, so -1 leaves nothing to release.
        return static_cast<intptr_t>(s);
    }
    if (s != MOX_INVALID_SOCKET) MOX_SocketClose(s);
    MOX_Fini();
    return -1;
}

void Unlisten(intptr_t* pSocket) {
    // A negative value has no runtime start behind it, so a second call must not reach MOX_Fini
    // and unbalance the count.
    if (*pSocket < 0) return;
    MOX_SocketClose(AsSocket(*pSocket));
    *pSocket = -1;
    MOX_Fini();
}
}  // namespace

// The certificate and key paths of each CA, on the Linux side, by the CA
// object that stands for it here (refreshed by each Make).
std::mutex g_caLock;
std::map<const CTestCa*, std::vector<std::string>> g_caFiles;

bool CTestCa::Make(std::string* pReason) {
    std::vector<std::string> answer;
    std::string why;
    if (!remote::Once({"CA"}, &answer, &why)) {
        *pReason = "the test CA (openssl program): " + why;
        return false;
    }
    // The answer is the CA's text, then a certificate path and a key path for each kind: 1 + 2 * 4
    // = 9 words.
    if (answer.size() != 1 + 2 * CA_KINDS) {
        *pReason = "the peer host's CA answer is malformed";
        return false;
    }
    // The CA comes as text and becomes a file on this side, which InstallInto can copy. The other
    // eight words remain paths of the Linux side.
    WriteFile(m_dir.File("ca.pem"), answer[0]);
    m_strCaPem = m_dir.File("ca.pem");
    std::lock_guard<std::mutex> lock(g_caLock);
    g_caFiles[this].assign(answer.begin() + 1, answer.end());
    return true;
}

namespace {
// Hands out a copy, taken under the lock. An object without a successful Make, or an index past
// the list, gives an empty string, and find adds no entry for it.
std::string CaFile(const CTestCa* pCa, size_t uIndex) {
    std::lock_guard<std::mutex> lock(g_caLock);
    auto it = g_caFiles.find(pCa);
    return it == g_caFiles.end() || uIndex >= it->second.size() ? std::string() : it->second[uIndex];
}
}  // namespace

// Certificates sit at the even places and keys right after them: the kind of value 1 has its
// certificate at 2 and its key at 3.
std::string CTestCa::Cert(Kind eKind) const { return CaFile(this, 2 * static_cast<size_t>(eKind)); }
std::string CTestCa::Key(Kind eKind) const { return CaFile(this, 2 * static_cast<size_t>(eKind) + 1); }

// Needs a successful Make first, since an empty m_strCaPem gives false. A folder that is already
// there is no error, and an earlier testca.pem is replaced, so the call can be repeated.
bool CTestCa::InstallInto(const std::string& strLibraryDir) const {
    std::error_code ec;
    std::filesystem::create_directories(strLibraryDir + "/certs", ec);
    return !ec && !m_strCaPem.empty() &&
           std::filesystem::copy_file(m_strCaPem, strLibraryDir + "/certs/testca.pem",
                                      std::filesystem::copy_options::overwrite_existing, ec) &&
           !ec;
}

const char* CNginxTls::ForbiddenBody() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus version=\"2.0\">"
           "<statusCode>4</statusCode><statusString>Invalid Operation</statusString>"
           "<subStatusCode>lowPrivilege</subStatusCode></ResponseStatus>";
}
const char* CNginxTls::MissingBody() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus version=\"2.0\">"
           "<statusCode>4</statusCode><subStatusCode>notSupport</subStatusCode></ResponseStatus>";
}
// Only gathers the file; Start sends the whole set, so a file added later does not reach a running
// server. The same name again replaces the earlier content.
void CNginxTls::AddFile(const std::string& strName, const std::string& strContent) { m_files[strName] = strContent; }

// strCert and strKey are paths on the Linux side (CTestCa above).
bool CNginxTls::Start(const std::string& strCert, const std::string& strKey, std::string* pReason) {
    // The command is flat: the two paths, then a name and a content per file, so two files make 3
    // + 2 * 2 = 7 words.
    std::vector<std::string> words{"NGINX", strCert, strKey};
    for (const auto& f : m_files) {
        words.push_back(f.first);
        words.push_back(f.second);
    }
    std::vector<std::string> answer;
    std::string why;
    uint64_t tls = 0, plain = 0;
    if (!remote::Start(&m_proc, words, &answer, &why)) {
        *pReason = "nginx: " + why;
        return false;
    }
    // The TLS port comes first, the plain one second. Both are parsed against UINT16_MAX so that
    // the casts below lose nothing.
    if (answer.size() != 2 || !devsim::control::ParseNumber(answer[0], UINT16_MAX, &tls) ||
        !devsim::control::ParseNumber(answer[1], UINT16_MAX, &plain)) {
        // The peer has been started by now, so an unusable answer has to stop it before the
        // failure is reported.
        m_proc.Stop();
        *pReason = "nginx: the peer host gave no ports";
        return false;
    }
    m_uTlsPort = static_cast<uint16_t>(tls);
    m_uPlainPort = static_cast<uint16_t>(plain);
    return true;
}
std::string CNginxTls::TlsUrl(const std::string& strHost, const std::string& strPath) const {
    return "https://" + strHost + ":" + std::to_string(m_uTlsPort) + strPath;
}
std::string CNginxTls::PlainUrl(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPlainPort) + strPath;
}
std::string CNginxTls::Log() const { return remote::Log(&m_proc); }

bool COpensslServer::Start(const std::string&, const std::string&, std::string* pReason, const std::string&,
                           const std::string&, const std::string&) {
    *pReason = std::string("openssl s_server ") + remote::kLinuxOnly;
    return false;
}

CSilentListener::~CSilentListener() { Unlisten(&m_iFd); }

// Nothing here ever accepts: the system completes a client's connect from the backlog, and the
// client then waits for bytes that do not come.
bool CSilentListener::Start(std::string* pReason) {
    m_iFd = Listen(&m_uPort);
    if (m_iFd < 0) {
        *pReason = "bind/listen failed";
        return false;
    }
    return true;
}

// The order matters: the flag lets Serve leave its loops, the join waits for it, and only then may
// the socket and the runtime it uses go away. After a failed start there is no thread to join.
CCannedPeer::~CCannedPeer() {
    m_bStop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    Unlisten(&m_iFd);
}

// One script of one step without a pause, so each connection gets the same answer.
bool CCannedPeer::Start(const std::string& strAnswer, std::string* pReason) {
    return StartScripts({{Step{0, strAnswer}}}, pReason);
}

bool CCannedPeer::StartScripts(const std::vector<std::vector<Step>>& scripts, std::string* pReason) {
    m_scripts = scripts;
    // At least one script must exist, because Serve picks with size() - 1, which would wrap round
    // on an empty list. The empty script just closes the connection after the request.
    if (m_scripts.empty()) {
        m_scripts.emplace_back();
    }
    m_iFd = Listen(&m_uPort);
    if (m_iFd < 0) {
        *pReason = "canned peer: bind/listen failed";
        return false;
    }
    // The thread starts last, since Serve reads m_scripts and m_iFd without a lock.
    m_thread = std::thread([this] { Serve(); });
    return true;
}

std::string CCannedPeer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

// Handles one connection at a time; further clients wait in the backlog until the current script
// is over.
void CCannedPeer::Serve() {
    while (!m_bStop.load()) {
        MOX_ADDR_T peer;
        const MOX_SOCKET conn = MOX_AcceptWithTimeOut(AsSocket(m_iFd), &peer, ACCEPT_LOOK_MS);
        if (conn == MOX_INVALID_SOCKET) {
            continue;
        }
        std::string strHead;
        char abBuf[4096];
        // Reads up to the blank line that ends the request head, without waiting for a body. The
        // search covers all the text so far, so an ending split over two receives is found too.
        while (strHead.find("\r\n\r\n") == std::string::npos && !m_bStop.load()) {
            const int32_t n = MOX_RecvWithTimeOut(conn, abBuf, sizeof(abBuf), ACCEPT_LOOK_MS);
            if (n > 0) {
                strHead.append(abBuf, static_cast<size_t>(n));
            } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
                break;
            }
        }
        const uint32_t uConn = m_uConnections.fetch_add(1);
        // Connections past the last script repeat it: with three scripts the fourth connection has
        // uConn 3 and takes min(3, 2) = 2.
        const std::vector<Step>& script = m_scripts[std::min<size_t>(uConn, m_scripts.size() - 1)];
        bool bOpen = true;
        for (const Step& step : script) {
            // The pause is the peer's pace; a stop or the client's hang-up cuts it short.
            const uint64_t until = MOX_GetTickMs() + step.uDelayMs;
            while (bOpen && !m_bStop.load() && MOX_GetTickMs() < until) {
                // The receive doubles as the sleep of the pause, and bytes that come in meanwhile
                // are dropped. A step with a delay of 0 skips this loop.
                if (MOX_RecvWithTimeOut(conn, abBuf, sizeof(abBuf), HANG_UP_LOOK_MS) < 0 &&
                    MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
                    bOpen = false;
                }
            }
            // A step without bytes is a pause only. A send that falls short counts as a lost
            // connection and ends the script.
            if (bOpen && !m_bStop.load() && !step.strBytes.empty() &&
                MOX_Sendn(conn, step.strBytes.data(), static_cast<int32_t>(step.strBytes.size()), SEND_MS) !=
                    static_cast<int32_t>(step.strBytes.size())) {
                bOpen = false;
            }
            if (!bOpen || m_bStop.load()) {
                break;
            }
        }
        MOX_SocketClose(conn);
    }
}

}  // namespace testpeers
