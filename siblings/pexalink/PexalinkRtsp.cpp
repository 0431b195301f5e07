// Test equipment: plain TCP sockets through the stand-ins' platform layer and
// the stand-ins' own digest and Base64, never the library's own code.
#include "siblings/pexalink/PexalinkRtsp.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "siblings/common/StandinCodec.h"
#include "siblings/common/StandinPlatform.h"

namespace pexalink {

namespace {

// Waits are in milliseconds, maxima in bytes. POLL_SLICE_MS caps a single wait on the socket, so a
// waiting loop looks at m_bStop about every 50 ms instead of sleeping through a stop.
enum : uint32_t {
    CONNECT_TIMEOUT_MS = 5000,
    RESPONSE_TIMEOUT_MS = 5000,
    POLL_SLICE_MS = 50,
    RESPONSE_HEAD_MAX = 65536,
    RESPONSE_BODY_MAX = 65536,
    HEADER_HEX_CHARS = 80,
};

// Chunk sizes of the raw byte stream: records split at many boundaries.
const uint32_t kRawChunks[] = {13, 997, 4096, 1, 333, 64, 1500};

// tolower is undefined for negative values other than EOF, so a byte above 0x7F goes through
// unsigned char first.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The tail also loses CR and LF, because a line cut by getline at '\n' still ends in '\r'.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The value of a header (first occurrence, name without case), or "".
std::string HeaderValue(const std::string& strHead, const char* pszName) {
    // The split is at the first colon, so a value with colons of its own, such as the URL in
    // Location, comes back whole.
    std::istringstream in(strHead);
    std::string line;
    const std::string name = Lower(pszName);
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == name)
            return Trim(line.substr(colon + 1));
    }
    return std::string();
}

using standin::Base64Decode;
using standin::Base64Encode;
using standin::Md5Hex;

// name=value pairs of a challenge ("Digest realm=\"x\", nonce=\"y\", ...").
std::string ChallengeParam(const std::string& strChallenge, const char* pszName) {
    // The search runs on a lower-case copy but the value is cut from the original: a nonce must
    // enter the hash with its case unchanged. Both strings have the same length, so offsets fit
    // either.
    const std::string lower = Lower(strChallenge);
    const std::string key = Lower(pszName) + "=";
    size_t p = 0;
    while ((p = lower.find(key, p)) != std::string::npos) {
        // The name must start the text or follow a blank or comma; otherwise "nonce=" would also
        // match inside "cnonce=".
        if (p == 0 || lower[p - 1] == ' ' || lower[p - 1] == ',') {
            // Example: in realm="x", nonce="y" the key nonce= is found at 11, p becomes 17 (the
            // quote), the closing quote is at 19, and the one character at 18 is returned.
            p += key.size();
            if (p < strChallenge.size() && strChallenge[p] == '"') {
                size_t e = strChallenge.find('"', p + 1);
                return e == std::string::npos ? std::string() : strChallenge.substr(p + 1, e - p - 1);
            }
            size_t e = strChallenge.find_first_of(", \r", p);
            return strChallenge.substr(p, e == std::string::npos ? std::string::npos : e - p);
        }
        // Stepping past the rejected match keeps the loop from finding it again forever.
        p += key.size();
    }
    return std::string();
}

// Unset, empty, non-numeric, zero and negative settings all give 10000 ms.
uint32_t EnvTimeoutMs() {
    const char* psz = std::getenv("GAFREN_STANDIN_PEXALINK_TIMEOUT_MS");
    if (!psz || !*psz) return 10000;
    long n = std::strtol(psz, nullptr, 10);
    return n > 0 ? static_cast<uint32_t>(n) : 10000;
}

// The steady clock does not jump when the system time is set, so differences are good for
// deadlines; the value itself is no time of day.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// Nothing runs until Start. From then on the session thread owns m_in and m_raw and makes the
// callbacks, while API threads enter through Command and Stop. m_lock guards the hand-over of
// answers and the state changes that m_cv waits for; m_sendLock keeps requests apart. Start uses
// shared_from_this, so the object has to be held by a shared_ptr.
CPexalinkRtsp::CPexalinkRtsp(int32_t nSession, PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData)
    : m_nSession(nSession), m_pfnMsg(pfnMsg), m_pfnData(pfnData) {}

CPexalinkRtsp::~CPexalinkRtsp() {
    Stop();
    if (m_thread.joinable()) m_thread.detach();  // only when the last owner was the receive thread itself
    // The socket is closed here and not in Stop, which just shuts it down. The descriptor number
    // therefore cannot be reused while the session thread may still read from it.
    if (m_fd != standin::NO_SOCKET) standin::CloseSocket(m_fd);
}

bool CPexalinkRtsp::Connect(const std::string& strHost, uint16_t uPort) {
    // A stop ends a connect in progress.
    const standin::SocketHandle fd = standin::ConnectTcp(strHost, uPort, CONNECT_TIMEOUT_MS, &m_bStop);
    if (fd == standin::NO_SOCKET) return false;
    // Stop looks at m_fd under the same lock. If it came before this store it found no socket to
    // shut down, and the read loop ends on m_bStop instead.
    std::lock_guard<std::mutex> lock(m_lock);
    m_fd = fd;
    return true;
}

// Callers hold m_sendLock, so the bytes of two requests cannot mix on the connection.
bool CPexalinkRtsp::SendAll(const std::string& strText) {
    return standin::SendAll(m_fd, strText.data(), strText.size());
}

// Returns a complete header line, or nothing until TakeChallenge has chosen a scheme. Under Digest
// the result depends on method and URI, so it has to be computed anew for every request.
std::string CPexalinkRtsp::Authorization(const std::string& strMethod, const std::string& strUri) {
    if (m_bBasic) return "Authorization: Basic " + Base64Encode(m_strUserPass) + "\r\n";
    if (!m_bDigest) return std::string();
    // Only the first colon separates, so a password may contain colons; without any colon the
    // whole text is the user and the password is empty.
    const size_t colon = m_strUserPass.find(':');
    const std::string user = m_strUserPass.substr(0, colon);
    const std::string pass = colon == std::string::npos ? std::string() : m_strUserPass.substr(colon + 1);
    const std::string ha1 = Md5Hex(user + ":" + m_strRealm + ":" + pass);
    const std::string ha2 = Md5Hex(strMethod + ":" + strUri);
    std::string value = "Digest username=\"" + user + "\", realm=\"" + m_strRealm + "\", nonce=\"" + m_strNonce +
                        "\", uri=\"" + strUri + "\"";
    if (!m_strQop.empty()) {
        char nc[9];
        // TakeChallenge sets the counter to 0, so the first request under a nonce carries
        // nc=00000001. Eight digits and the terminator fill the 9 bytes.
        std::snprintf(nc, sizeof(nc), "%08x", ++m_uNc);
        char cnonce[17];
        // The counter forms the second half, so two requests under one nonce differ even if rand()
        // repeats. The text hashed below must hold the same nc and cnonce as the header.
        std::snprintf(cnonce, sizeof(cnonce), "%08x%08x", static_cast<unsigned>(std::rand()), m_uNc);
        value += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\", response=\"" +
                 Md5Hex(ha1 + ":" + m_strNonce + ":" + nc + ":" + cnonce + ":auth:" + ha2) + "\"";
    } else {
        value += ", response=\"" + Md5Hex(ha1 + ":" + m_strNonce + ":" + ha2) + "\"";
    }
    if (!m_strOpaque.empty()) value += ", opaque=\"" + m_strOpaque + "\"";
    return "Authorization: " + value + ", algorithm=MD5\r\n";
}

// True means that the next BuildRequest will carry an answer to this challenge, so a retry makes
// sense; false leaves the 401 as the final result.
bool CPexalinkRtsp::TakeChallenge(const std::string& strHead) {
    if (m_strUserPass.empty()) return false;
    // Prefer Digest when the server offers both.
    std::istringstream in(strHead);
    std::string line;
    std::string basic, digest;
    // A server may send one WWW-Authenticate line per scheme, so all lines are read before
    // choosing; a later line of the same scheme replaces an earlier one.
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || Lower(Trim(line.substr(0, colon))) != "www-authenticate") continue;
        std::string value = Trim(line.substr(colon + 1));
        if (Lower(value.substr(0, 7)) == "digest ")
            digest = value.substr(7);
        else if (Lower(value.substr(0, 6)) == "basic ")
            basic = value;
    }
    if (!digest.empty()) {
        m_bDigest = true;
        m_bBasic = false;
        m_strRealm = ChallengeParam(digest, "realm");
        m_strNonce = ChallengeParam(digest, "nonce");
        m_strOpaque = ChallengeParam(digest, "opaque");
        const std::string qop = Lower(ChallengeParam(digest, "qop"));
        // An offer such as "auth,auth-int" is reduced to "auth", the form that Authorization
        // computes. An empty m_strQop selects the older response without nc and cnonce.
        m_strQop = qop.find("auth") != std::string::npos ? "auth" : "";
        // The request count belongs to one nonce and starts over with a new one.
        m_uNc = 0;
        return !m_strNonce.empty();
    }
    // m_bDigest may still be set from an earlier challenge; that does no harm because
    // Authorization tests Basic first.
    if (!basic.empty()) {
        m_bBasic = true;
        return true;
    }
    return false;
}

std::string CPexalinkRtsp::BuildRequest(const std::string& strMethod, const std::string& strUri,
                                        const std::string& strExtra) {
    std::string r = strMethod + " " + strUri + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_uCSeq) +
                    "\r\nUser-Agent: " + m_strPlayer + "\r\n";
    if (!m_strSession.empty()) r += "Session: " + m_strSession + "\r\n";
    r += Authorization(strMethod, strUri);
    r += strExtra + "\r\n";
    return r;
}

// Collects bytes in m_in until one whole response is there, then removes exactly that response.
// The 5000 ms cover the complete answer and do not restart with each piece received.
bool CPexalinkRtsp::ReadResponseSync(Response* pResponse) {
    const uint64_t uDeadline = NowMs() + RESPONSE_TIMEOUT_MS;
    for (;;) {
        size_t end = m_in.find("\r\n\r\n");
        if (end != std::string::npos) {
            // Two of the four terminator bytes stay, so the last header line ends in CRLF like the
            // others.
            std::string head = m_in.substr(0, end + 2);
            size_t nBody = static_cast<size_t>(std::strtoul(HeaderValue(head, "Content-Length").c_str(), nullptr, 10));
            // A missing length reads as 0. The limit is tested before the size is used, so the sum
            // below cannot overflow on a huge number.
            if (nBody > RESPONSE_BODY_MAX) return false;
            if (m_in.size() >= end + 4 + nBody) {
                if (head.compare(0, 9, "RTSP/1.0 ") != 0) return false;
                pResponse->nStatus = std::atoi(head.c_str() + 9);
                pResponse->strHead = head;
                pResponse->strBody = m_in.substr(end + 4, nBody);
                // Media records may follow the PLAY answer in the same read; they stay in m_in for
                // the first Demux of ReceiveLoop.
                m_in.erase(0, end + 4 + nBody);
                return true;
            }
        } else if (m_in.size() > RESPONSE_HEAD_MAX) {
            return false;
        }
        const uint64_t uNow = NowMs();
        if (uNow >= uDeadline || m_bStop) return false;
        int r = standin::WaitReadable(m_fd, static_cast<uint32_t>(std::min<uint64_t>(uDeadline - uNow, POLL_SLICE_MS)));
        if (r < 0) return false;
        if (r == 0) continue;
        char buf[4096];
        long n = standin::Receive(m_fd, buf, sizeof(buf));
        // Zero is the peer's orderly close, a negative value an error; either way the answer can
        // no longer be completed.
        if (n <= 0) return false;
        m_in.append(buf, static_cast<size_t>(n));
    }
}

// True says that an answer arrived, not that it was a success: callers must look at nStatus, which
// may still be 401.
bool CPexalinkRtsp::SyncRequest(const std::string& strMethod, const std::string& strUri, const std::string& strExtra,
                                Response* pResponse) {
    for (int nTry = 0; nTry < 2; ++nTry) {
        // The request is rebuilt on the second try, so it gets a new CSeq and the Authorization
        // header that TakeChallenge made possible.
        if (!SendAll(BuildRequest(strMethod, strUri, strExtra)) || !ReadResponseSync(pResponse)) return false;
        if (pResponse->nStatus != 401 || nTry == 1 || !TakeChallenge(pResponse->strHead)) return true;
    }
    return true;
}

// Parses everything first and creates the thread last, so an error return leaves no thread behind.
// Call it once per object: assigning to m_thread while it is joinable would terminate the program.
int32_t CPexalinkRtsp::Start(const char* pszUrl, const char* pszPlayer, int32_t nMode, const char* pszCredential) {
    if (!pszUrl || strncasecmp(pszUrl, "rtsp://", 7) != 0) return RTSP_ERR_PARAM;
    m_nMode = nMode;
    m_strPlayer = pszPlayer ? pszPlayer : "";
    m_uTimeoutMs = EnvTimeoutMs();
    // rtsp://[user:pass@]host[:port]/path
    std::string url(pszUrl);
    size_t hostStart = 7;
    size_t pathStart = url.find('/', hostStart);
    if (pathStart == std::string::npos) pathStart = url.size();
    // The last '@' before the path counts, so a password may contain one, and an '@' in the path
    // is left alone.
    size_t at = url.rfind('@', pathStart);
    if (at != std::string::npos && at >= hostStart) {
        m_strUserPass = url.substr(hostStart, at - hostStart);
        url.erase(hostStart, at + 1 - hostStart);
        pathStart -= at + 1 - hostStart;
    }
    // A credential argument replaces user information from the URL; once decoded it has the same
    // "user:password" form.
    if (pszCredential && *pszCredential) m_strUserPass = Base64Decode(pszCredential);
    std::string hostPort = url.substr(hostStart, pathStart - hostStart);
    size_t portColon = std::string::npos;
    // An IPv6 address has colons of its own, so the port colon is looked for after the bracket:
    // "[::1]:8554" gives host "::1" and portColon 5.
    if (!hostPort.empty() && hostPort[0] == '[') {
        size_t close = hostPort.find(']');
        if (close == std::string::npos) return RTSP_ERR_PARAM;
        m_strHost = hostPort.substr(1, close - 1);
        if (close + 1 < hostPort.size() && hostPort[close + 1] == ':') portColon = close + 1;
    } else {
        portColon = hostPort.find(':');
        m_strHost = hostPort.substr(0, portColon);
    }
    m_uPort = RTSP_DEFAULT_PORT;
    if (portColon != std::string::npos) {
        long n = std::strtol(hostPort.c_str() + portColon + 1, nullptr, 10);
        // A colon with no digits after it reads as 0 and is refused here, too.
        if (n <= 0 || n > 65535) return RTSP_ERR_PARAM;
        m_uPort = static_cast<uint16_t>(n);
    }
    if (m_strHost.empty()) return RTSP_ERR_PARAM;
    m_strUrl = url;
    // Like the real library, the exchange runs on the session's own thread;
    // the description, a location or the failure arrive by message.
    std::shared_ptr<CPexalinkRtsp> self = shared_from_this();
    // The captured pointer keeps the object alive until Run returns, even if the creator lets go
    // of it earlier. Callbacks may begin before Start has returned.
    m_thread = std::thread([self] { self->Run(); });
    return RTSP_OK;
}

void CPexalinkRtsp::Fail(int32_t nError) {
    // Stored before the message goes out, so a handler that asks for the error already finds it.
    m_nError = nError;
    {
        // Changing the flag under the lock keeps a waiter in Command from testing it just before
        // the change and then missing the notification.
        std::lock_guard<std::mutex> lock(m_lock);
        m_bClosed = true;
    }
    m_cv.notify_all();
    // Called with no lock held, so the handler may call Stop.
    if (!m_bStop) m_pfnMsg(m_nSession, RTSP_OPT_CLOSED, nullptr, 0, nullptr, nullptr);
}

void CPexalinkRtsp::Run() {
    const int32_t nResult = Setup();
    // A redirect ends the session without the closed message: Setup has already reported the new
    // location, and the code stays readable through LastError.
    if (nResult == RTSP_ERR_REDIRECT) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bClosed = true;
        m_nError = nResult;
        m_cv.notify_all();
        return;
    }
    if (nResult != RTSP_OK) {
        Fail(nResult);
        return;
    }
    {
        // From here on answers reach Command through m_responses, so the flag may be set only
        // after the last synchronous read.
        std::lock_guard<std::mutex> lock(m_lock);
        m_bRunning = true;
    }
    m_cv.notify_all();
    ReceiveLoop();
}

int32_t CPexalinkRtsp::Setup() {
    if (!Connect(m_strHost, m_uPort)) return RTSP_ERR_CONNECT;
    // Held for the whole exchange. A Stop made from one of the callbacks below does not wait for
    // it, because m_bRunning is still false and no TEARDOWN is sent.
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    Response resp;
    // The status is not tested; a 401 answered here already sets up the credentials for DESCRIBE.
    if (!SyncRequest("OPTIONS", m_strUrl, std::string(), &resp)) return RTSP_ERR_CONNECT;
    if (!SyncRequest("DESCRIBE", m_strUrl, "Accept: application/sdp\r\n", &resp)) return RTSP_ERR_DESCRIBE;
    if (resp.nStatus == 301 || resp.nStatus == 302 || resp.nStatus == 303 || resp.nStatus == 305) {
        std::string location = HeaderValue(resp.strHead, "Location");
        if (location.empty() || location.size() > RTSP_REDIRECT_TEXT_MAX) return RTSP_ERR_DESCRIBE;
        uint32_t nLen = static_cast<uint32_t>(location.size());
        // Here the describe message carries the location and its length and no record. The pointer
        // is into a local string and is valid during the callback only.
        if (!m_bStop) m_pfnMsg(m_nSession, RTSP_OPT_DESCRIBE, nullptr, 0, &location[0], &nLen);
        return RTSP_ERR_REDIRECT;
    }
    // Still 401 after SyncRequest: there was no usable credential or challenge, or the second try
    // was refused.
    if (resp.nStatus == 401) return RTSP_ERR_AUTH;
    if (resp.nStatus != 200) return RTSP_ERR_DESCRIBE;
    // The media header travels as "a=x-mediainfo:<80 hex characters>".
    std::string text;
    {
        std::istringstream in(resp.strBody);
        std::string line;
        while (std::getline(in, line)) {
            line = Trim(line);
            if (line.compare(0, 14, "a=x-mediainfo:") == 0) text = line.substr(14, HEADER_HEX_CHARS);
        }
    }
    // 8 + 80 + 1 = 89 zeroed bytes, so even a full text is followed by a terminator. Without a
    // media line the message is still sent, with length 0.
    std::vector<uint8_t> record(RTSP_DESCRIBE_RECORD_HEAD + HEADER_HEX_CHARS + 1, 0);
    const uint32_t nText = static_cast<uint32_t>(text.size());
    std::memcpy(record.data(), &nText, sizeof(nText));
    std::memcpy(record.data() + RTSP_DESCRIBE_RECORD_HEAD, text.data(), text.size());
    if (!m_bStop) m_pfnMsg(m_nSession, RTSP_OPT_DESCRIBE, record.data(), 0, nullptr, nullptr);

    std::string base = HeaderValue(resp.strHead, "Content-Base");
    if (base.empty()) base = m_strUrl + "/";
    if (base.back() != '/') base += '/';
    m_strControl = base + "trackID=0";
    if (!SyncRequest("SETUP", m_strControl, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", &resp) ||
        resp.nStatus != 200)
        return RTSP_ERR_COMMAND;
    std::string session = HeaderValue(resp.strHead, "Session");
    // Parameters are cut off: "1234;timeout=60" leaves "1234", which BuildRequest sends from now
    // on.
    m_strSession = session.substr(0, session.find(';'));
    std::string transport = HeaderValue(resp.strHead, "Transport");
    size_t ssrc = Lower(transport).find("ssrc=");
    if (ssrc != std::string::npos) {
        // Example: in "RTP/AVP/TCP;ssrc=1A2B;mode=play" the key is at 12 and the next ';' at 21,
        // so 21 - 12 - 5 = 4 characters are taken. With no ';' the count is huge and substr stops
        // at the end.
        std::string value = transport.substr(ssrc + 5, transport.find(';', ssrc) - ssrc - 5);
        if (!m_bStop) m_pfnMsg(m_nSession, RTSP_OPT_SSRC, &value[0], 0, nullptr, nullptr);
    }
    if (!SyncRequest("PLAY", m_strUrl, std::string(), &resp) || resp.nStatus != 200) return RTSP_ERR_COMMAND;
    return RTSP_OK;
}

// Sends on the caller's thread and waits for ReceiveLoop to hand over the answer. It must not be
// called from a callback: that thread would be waiting for itself until the time limit.
int32_t CPexalinkRtsp::Command(const std::string& strMethod, const std::string& strExtra) {
    {
        // A command right after the description waits for the set-up to finish.
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait_for(lock, std::chrono::milliseconds(RESPONSE_TIMEOUT_MS),
                      [this] { return m_bRunning.load() || m_bClosed.load() || m_bStop.load(); });
        if (!m_bRunning || m_bClosed || m_bStop) return RTSP_ERR_ORDER;
    }
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    for (int nTry = 0; nTry < 2; ++nTry) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // An answer that came in after an earlier command timed out must not be taken for this
            // one's.
            m_responses.clear();
        }
        if (!SendAll(BuildRequest(strMethod, m_strUrl, strExtra))) return RTSP_ERR_COMMAND;
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(RESPONSE_TIMEOUT_MS),
                           [this] { return !m_responses.empty() || m_bClosed || m_bStop; }))
            return RTSP_ERR_TIMEOUT;
        // Woken without an answer means that the session closed or was stopped.
        if (m_responses.empty()) return RTSP_ERR_COMMAND;
        Response resp = m_responses.front();
        m_responses.clear();
        lock.unlock();
        if (resp.nStatus == 200) return RTSP_OK;
        if (resp.nStatus != 401 || nTry == 1 || !TakeChallenge(resp.strHead))
            return resp.nStatus == 401 ? RTSP_ERR_AUTH : RTSP_ERR_COMMAND;
    }
    return RTSP_ERR_COMMAND;
}

// No start means no Range header, so just the speed is sent; a missing end leaves the range open,
// as in "clock=START-".
int32_t CPexalinkRtsp::Play(const char* pszStart, const char* pszEnd, float fRate) {
    std::string extra;
    if (pszStart && *pszStart) extra += "Range: clock=" + std::string(pszStart) + "-" + (pszEnd ? pszEnd : "") + "\r\n";
    char scale[32];
    std::snprintf(scale, sizeof(scale), "Scale: %.3f\r\n", static_cast<double>(fRate));
    extra += scale;
    return Command("PLAY", extra);
}

int32_t CPexalinkRtsp::Pause() { return Command("PAUSE", std::string()); }
// PLAY without a Range goes on from the point of the pause.
int32_t CPexalinkRtsp::Resume() { return Command("PLAY", std::string()); }

int32_t CPexalinkRtsp::Seek(const char* pszStart, const char* pszEnd) {
    if (!pszStart) return RTSP_ERR_PARAM;
    return Command("PLAY", "Range: clock=" + std::string(pszStart) + "-" + (pszEnd ? pszEnd : "") + "\r\n");
}

int32_t CPexalinkRtsp::ChangeRate(float fRate) {
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(fRate > 0.0f)) return RTSP_ERR_PARAM;
    char scale[32];
    std::snprintf(scale, sizeof(scale), "Scale: %.3f\r\n", static_cast<double>(fRate));
    return Command("PLAY", scale);
}

void CPexalinkRtsp::DeliverRecord(uint8_t uChannel, const uint8_t* pBody, uint32_t nLength) {
    if (uChannel != 0) return;  // only the media channel carries stream data
    if (m_nMode != static_cast<int32_t>(RTSP_MODE_RAW_TCP)) {
        // pBody points into m_in, which Demux erases right after this call, so the receiver must
        // copy what it wants to keep.
        m_pfnData(m_nSession, uChannel, 0, pBody, nLength);
        return;
    }
    // The raw form: '$', channel, u16 LE length counting the 4 head bytes.
    const uint32_t nRecord = nLength + 4;
    // The length field has 16 bits and includes the head, so bodies above 65531 bytes do not fit
    // and are dropped. A body of 1000 gives 1004 = 0x03EC, stored as EC 03.
    if (nRecord > 0xFFFF) return;
    m_raw.push_back('$');
    m_raw.push_back(uChannel);
    m_raw.push_back(static_cast<uint8_t>(nRecord & 0xFF));
    m_raw.push_back(static_cast<uint8_t>(nRecord >> 8));
    m_raw.insert(m_raw.end(), pBody, pBody + nLength);
}

// Cuts the collected bytes without regard to record limits. m_uRawChunk runs on between calls: a
// first buffer of 1100 bytes goes out as 13, 997 and the remaining 90, and the next buffer starts
// with a piece of 1.
void CPexalinkRtsp::FlushRaw() {
    size_t nPos = 0;
    while (nPos < m_raw.size()) {
        const uint32_t nChunk = kRawChunks[m_uRawChunk++ % (sizeof(kRawChunks) / sizeof(kRawChunks[0]))];
        const size_t n = std::min<size_t>(nChunk, m_raw.size() - nPos);
        m_pfnData(m_nSession, 0, 0, m_raw.data() + nPos, static_cast<uint32_t>(n));
        nPos += n;
    }
    m_raw.clear();
}

// Runs on the session thread alone. True with bytes left in m_in means that the front item is
// incomplete and needs another read.
bool CPexalinkRtsp::Demux() {
    for (;;) {
        if (m_in.empty()) return true;
        if (m_in[0] == '$') {
            if (m_in.size() < 4) return true;
            // On the wire the length is big-endian and counts the body alone: 05 DC is 1500. The
            // casts stop bytes above 0x7F from being sign-extended.
            const uint32_t nBody = (static_cast<uint8_t>(m_in[2]) << 8) | static_cast<uint8_t>(m_in[3]);
            if (m_in.size() < 4 + static_cast<size_t>(nBody)) return true;
            DeliverRecord(static_cast<uint8_t>(m_in[1]), reinterpret_cast<const uint8_t*>(m_in.data()) + 4, nBody);
            m_in.erase(0, 4 + nBody);
            continue;
        }
        if (m_in.size() >= 9 && m_in.compare(0, 9, "RTSP/1.0 ") == 0) {
            size_t end = m_in.find("\r\n\r\n");
            if (end == std::string::npos) return m_in.size() <= RESPONSE_HEAD_MAX;
            std::string head = m_in.substr(0, end + 2);
            size_t nBody = static_cast<size_t>(std::strtoul(HeaderValue(head, "Content-Length").c_str(), nullptr, 10));
            if (nBody > RESPONSE_BODY_MAX) return false;
            if (m_in.size() < end + 4 + nBody) return true;
            Response resp;
            resp.nStatus = std::atoi(head.c_str() + 9);
            resp.strHead = head;
            resp.strBody = m_in.substr(end + 4, nBody);
            m_in.erase(0, end + 4 + nBody);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_responses.push_back(resp);
            }
            m_cv.notify_all();
            continue;
        }
        if (m_in.size() < 9 && std::string("RTSP/1.0 ").compare(0, m_in.size(), m_in) == 0)
            return true;  // maybe the start of a response
        // Nothing in the framing allows finding the next item again, so no resynchronisation is
        // tried.
        return false;     // neither a record nor a response: the stream is broken
    }
}

void CPexalinkRtsp::ReceiveLoop() {
    uint64_t uLastData = NowMs();
    bool bReported = false;
    int32_t nEnd = RTSP_OPT_CLOSED;
    // Records that came in behind the last set-up answer.
    bool bOk = Demux();
    // Flushed even if Demux failed, so complete records ahead of the broken bytes are still
    // delivered.
    if (!m_raw.empty()) FlushRaw();
    if (!bOk) {
        nEnd = RTSP_OPT_EXCEPTION;
    }
    while (bOk && !m_bStop) {
        int r = standin::WaitReadable(m_fd, POLL_SLICE_MS);
        // Tested again after the wait, so a stop during it leads to no further read or callback.
        if (m_bStop) break;
        if (r < 0) break;
        if (r == 0) {
            // Any received byte restarts the count, answers to commands included. The message does
            // not end the session; the loop goes on waiting.
            if (!bReported && NowMs() - uLastData >= m_uTimeoutMs) {
                bReported = true;  // once per silence
                m_pfnMsg(m_nSession, RTSP_OPT_EXCEPTION, nullptr, 0, nullptr, nullptr);
            }
            continue;
        }
        char buf[16384];
        long n = standin::Receive(m_fd, buf, sizeof(buf));
        if (n <= 0) break;
        uLastData = NowMs();
        bReported = false;
        m_in.append(buf, static_cast<size_t>(n));
        bOk = Demux();
        if (!m_raw.empty()) FlushRaw();
        if (!bOk) {
            nEnd = RTSP_OPT_EXCEPTION;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bClosed = true;
    }
    m_cv.notify_all();
    if (!m_bStop) {
        m_pfnMsg(m_nSession, nEnd, nullptr, 0, nullptr, nullptr);
        // A broken stream raises two messages, exception and then closed; an ended connection
        // raises just closed.
        if (nEnd == RTSP_OPT_EXCEPTION) m_pfnMsg(m_nSession, RTSP_OPT_CLOSED, nullptr, 0, nullptr, nullptr);
    }
}

// The order matters: set the flag, send TEARDOWN while the socket still works, shut it down to
// wake the reader, wake the waiters, then join. Only the first call does this; later ones return
// at once.
void CPexalinkRtsp::Stop() {
    if (m_bStop.exchange(true)) return;
    const bool bOwnThread = m_thread.get_id() == std::this_thread::get_id();
    if (m_bRunning && !m_bClosed && !bOwnThread) {
        // Best effort: the server learns the session is over; its answer is not awaited.
        std::lock_guard<std::mutex> sendGuard(m_sendLock);
        SendAll(BuildRequest("TEARDOWN", m_strUrl, std::string()));
    }
    {
        // Passing through the lock after m_bStop was set also ensures that a waiter in Command
        // either sees the flag or is already asleep when the notification comes.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_fd != standin::NO_SOCKET) standin::ShutdownSocket(m_fd);
    }
    m_cv.notify_all();
    // Joining is what rules out later callbacks; a thread cannot join itself, so a call from a
    // callback skips it.
    if (m_thread.joinable() && !bOwnThread) m_thread.join();
}

}  // namespace pexalink
