// The TLS peers on Windows: the openssl program, nginx and `openssl s_server`
// run on the Linux side only, so their cases are skipped here with the
// reason (testpeers.h). The two in-process peers, the silent listener and the
// canned answers, run here on the runtime's sockets.
#include <algorithm>

#include "runtime/mox.h"
#include "tests/common/testpeers_tls.h"

namespace testpeers {

namespace {
const char kLinuxOnly[] = " runs on the Linux side only (this is the Windows build)";
enum : uint32_t { ACCEPT_LOOK_MS = 50, HANG_UP_LOOK_MS = 10, SEND_MS = 5000 };
enum : int32_t { LISTEN_BACKLOG = 64 };

MOX_SOCKET AsSocket(intptr_t i) { return static_cast<MOX_SOCKET>(i); }

// A listening socket on 127.0.0.1 (runtime started once more); -1 on failure.
intptr_t Listen(uint16_t* pPort) {
    MOX_Init();
    MOX_ADDR_T addr, local;
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s != MOX_INVALID_SOCKET && MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &addr) == MOX_OK &&
        MOX_SocketBind(s, &addr) == MOX_OK && MOX_SocketListen(s, LISTEN_BACKLOG) == MOX_OK &&
        MOX_GetLocalAddr(s, &local) == MOX_OK) {
        *pPort = static_cast<uint16_t>(MOX_GetAddrPort(&local));
        return static_cast<intptr_t>(s);
    }
    if (s != MOX_INVALID_SOCKET) MOX_SocketClose(s);
    MOX_Fini();
    return -1;
}

void Unlisten(intptr_t* pSocket) {
    if (*pSocket < 0) return;
    MOX_SocketClose(AsSocket(*pSocket));
    *pSocket = -1;
    MOX_Fini();
}
}  // namespace

bool CTestCa::Make(std::string* pReason) {
    *pReason = std::string("the openssl program") + kLinuxOnly;
    return false;
}
std::string CTestCa::Cert(Kind) const { return std::string(); }
std::string CTestCa::Key(Kind) const { return std::string(); }
bool CTestCa::InstallInto(const std::string&) const { return false; }

const char* CNginxTls::ForbiddenBody() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus version=\"2.0\">"
           "<statusCode>4</statusCode><statusString>Invalid Operation</statusString>"
           "<subStatusCode>lowPrivilege</subStatusCode></ResponseStatus>";
}
const char* CNginxTls::MissingBody() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus version=\"2.0\">"
           "<statusCode>4</statusCode><subStatusCode>notSupport</subStatusCode></ResponseStatus>";
}
void CNginxTls::AddFile(const std::string& strName, const std::string& strContent) { m_files[strName] = strContent; }
bool CNginxTls::Start(const std::string&, const std::string&, std::string* pReason) {
    *pReason = std::string("nginx") + kLinuxOnly;
    return false;
}
std::string CNginxTls::TlsUrl(const std::string& strHost, const std::string& strPath) const {
    return "https://" + strHost + ":" + std::to_string(m_uTlsPort) + strPath;
}
std::string CNginxTls::PlainUrl(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPlainPort) + strPath;
}
std::string CNginxTls::Log() const { return std::string(); }

bool COpensslServer::Start(const std::string&, const std::string&, std::string* pReason, const std::string&,
                           const std::string&, const std::string&) {
    *pReason = std::string("openssl s_server") + kLinuxOnly;
    return false;
}

CSilentListener::~CSilentListener() { Unlisten(&m_iFd); }

bool CSilentListener::Start(std::string* pReason) {
    m_iFd = Listen(&m_uPort);
    if (m_iFd < 0) {
        *pReason = "bind/listen failed";
        return false;
    }
    return true;
}

CCannedPeer::~CCannedPeer() {
    m_bStop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    Unlisten(&m_iFd);
}

bool CCannedPeer::Start(const std::string& strAnswer, std::string* pReason) {
    return StartScripts({{Step{0, strAnswer}}}, pReason);
}

bool CCannedPeer::StartScripts(const std::vector<std::vector<Step>>& scripts, std::string* pReason) {
    m_scripts = scripts;
    if (m_scripts.empty()) {
        m_scripts.emplace_back();
    }
    m_iFd = Listen(&m_uPort);
    if (m_iFd < 0) {
        *pReason = "canned peer: bind/listen failed";
        return false;
    }
    m_thread = std::thread([this] { Serve(); });
    return true;
}

std::string CCannedPeer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

void CCannedPeer::Serve() {
    while (!m_bStop.load()) {
        MOX_ADDR_T peer;
        const MOX_SOCKET conn = MOX_AcceptWithTimeOut(AsSocket(m_iFd), &peer, ACCEPT_LOOK_MS);
        if (conn == MOX_INVALID_SOCKET) {
            continue;
        }
        std::string strHead;
        char abBuf[4096];
        while (strHead.find("\r\n\r\n") == std::string::npos && !m_bStop.load()) {
            const int32_t n = MOX_RecvWithTimeOut(conn, abBuf, sizeof(abBuf), ACCEPT_LOOK_MS);
            if (n > 0) {
                strHead.append(abBuf, static_cast<size_t>(n));
            } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
                break;
            }
        }
        const uint32_t uConn = m_uConnections.fetch_add(1);
        const std::vector<Step>& script = m_scripts[std::min<size_t>(uConn, m_scripts.size() - 1)];
        bool bOpen = true;
        for (const Step& step : script) {
            // The pause is the peer's pace; a stop or the client's hang-up cuts it short.
            const uint64_t until = MOX_GetTickMs() + step.uDelayMs;
            while (bOpen && !m_bStop.load() && MOX_GetTickMs() < until) {
                if (MOX_RecvWithTimeOut(conn, abBuf, sizeof(abBuf), HANG_UP_LOOK_MS) < 0 &&
                    MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
                    bOpen = false;
                }
            }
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
