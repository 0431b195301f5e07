// The test peers on Windows: the server programs the suites talk to run on
// the Linux side only. The web servers are started there by gafren-peerhost
// (named in GAFREN_PEER_CONTROL by scripts/run-wine-tests.sh), one control
// connection per peer; without it a case that needs one says so and is
// skipped (testpeers.h). Ports and Base64 are the same on both sides. Files
// are plain files on both sides; a peer's folder is reached through wine's
// drive of the Linux file system.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "runtime/mox.h"
#include "tests/common/testpeers.h"
#include "tests/common/win32/RemotePeers.h"
#include "tools/devsim/control_wire.h"

namespace testpeers {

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
    remote::Stop(this);
    m_iPid = -1;
}

std::string CHttpdPeer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

std::string CHttpdPeer::Log() const { return remote::Log(&m_proc); }

std::string CHttpdPeer::Folder() const { return remote::Folder(&m_proc); }

// argv: the peer host's command and its words.
bool CHttpdPeer::Launch(const std::vector<std::string>& argv, const char* szWhat, std::string* pReason) {
    std::vector<std::string> answer;
    std::string why;
    uint64_t port = 0;
    if (!remote::Start(&m_proc, argv, &answer, &why)) {
        *pReason = std::string(szWhat) + ": " + why;
        return false;
    }
    if (answer.size() != 1 || !devsim::control::ParseNumber(answer[0], UINT16_MAX, &port)) {
        m_proc.Stop();
        *pReason = std::string(szWhat) + ": the peer host gave no port";
        return false;
    }
    m_uPort = static_cast<uint16_t>(port);
    return true;
}

// The htdigest files are read by web servers of the Linux side, which the
// peer host sets up itself: a case that reaches this must skip before.
std::string HtdigestLine(const std::string&, const std::string&, const std::string&) {
    std::fprintf(stderr, "testpeers: no web server of this side reads an htdigest file; the case must skip first\n");
    std::abort();
}

bool CLighttpd::Start(const std::string& strUser, const std::string& strPassword, std::string* pReason) {
    return Launch({"LIGHTTPD", strUser, strPassword}, "lighttpd", pReason);
}

bool CApache::Start(const std::string& strUser, const std::string& strPassword, std::string* pReason) {
    return Launch({"APACHE", strUser, strPassword}, "apache2", pReason);
}

// The picture goes to the peer host, which has the programs read a copy.
bool ReadPicture(const std::string& strPath, PictureReading* pReading, std::string* pWhy) {
    std::ifstream f(strPath, std::ios::binary);
    if (!f) {
        *pWhy = "cannot read " + strPath;
        return false;
    }
    std::stringstream bytes;
    bytes << f.rdbuf();
    std::vector<std::string> answer;
    if (!remote::Once({"PICTURE", devsim::control::HexOfText(bytes.str())}, &answer, pWhy)) {
        *pWhy = "ffprobe and file: " + *pWhy;
        return false;
    }
    if (answer.size() != 2) {
        *pWhy = "ffprobe and file: the peer host gave no reading";
        return false;
    }
    pReading->strProbe = answer[0];
    pReading->strFile = answer[1];
    return true;
}

}  // namespace testpeers
