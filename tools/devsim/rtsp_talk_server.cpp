/*
 * Answers a talk client's RTSP requests on one TCP connection and moves audio both ways between
 * the replies. Serve is the read loop: TakeUplink strips whole '$' records off the front of the
 * input, then a request head is parsed, logged and answered. The first authorized PLAY starts a
 * second thread that runs SendDownlink, so sending audio does not hold up reading. The logs and
 * the done flag are shared with the getters and touched under m_lock.
 */
#include "tools/devsim/rtsp_talk_server.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "tools/devsim/devsim_auth.h"

namespace devsim {

namespace {

// An oversize record only needs to pass the 1 KiB a talk packet can hold:
// the split downlink sends every byte in its own few-byte write.
enum : uint32_t { READ_POLL_MS = 5, RTP_HEAD = 12, OVERSIZE_RECORD = 1200 };

// Steady clock for arrival and send times alike, so the two can be subtracted and no change of the
// wall clock shifts them.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t Fnv1a(const std::vector<uint8_t>& v) {
    uint32_t h = 2166136261u;
    for (uint8_t b : v)
        h = (h ^ b) * 16777619u;
    return h;
}

std::string Field(const std::string& strAuth, const std::string& strKey) {
    std::map<std::string, std::string> fields;
    if (!ParseDigestAuthorization(strAuth, fields)) return std::string();
    auto it = fields.find(strKey);
    return it == fields.end() ? std::string() : it->second;
}

// The length field counts the 12-byte RTP head but not the four bytes before it: 160 payload bytes
// give n = 172, sent as 00 AC. Its 16 bits limit a payload to 65523 bytes.
std::string RtpPacket(uint8_t uType, uint16_t uSeq, uint32_t uStamp, const std::vector<uint8_t>& payload) {
    std::string s;
    const uint32_t n = static_cast<uint32_t>(RTP_HEAD + payload.size());
    s += '$';
    s += '\0';
    s += static_cast<char>(n >> 8);
    s += static_cast<char>(n & 0xFF);
    // Version 2 without padding, extension or CSRC; the marker bit is set on each packet, so type
    // 8 goes out as 0x88. The SSRC is fixed.
    const uint8_t head[RTP_HEAD] = {0x80,
                                    static_cast<uint8_t>(0x80 | uType),
                                    static_cast<uint8_t>(uSeq >> 8),
                                    static_cast<uint8_t>(uSeq),
                                    static_cast<uint8_t>(uStamp >> 24),
                                    static_cast<uint8_t>(uStamp >> 16),
                                    static_cast<uint8_t>(uStamp >> 8),
                                    static_cast<uint8_t>(uStamp),
                                    0x11,
                                    0x22,
                                    0x33,
                                    0x44};
    s.append(reinterpret_cast<const char*>(head), RTP_HEAD);
    s.append(payload.begin(), payload.end());
    return s;
}

std::string Record(uint8_t uChannel, size_t uLength, char cFill) {
    std::string s;
    s += '$';
    s += static_cast<char>(uChannel);
    s += static_cast<char>(uLength >> 8);
    s += static_cast<char>(uLength & 0xFF);
    s.append(uLength, cFill);
    return s;
}

}  // namespace

CRtspTalkServer::CRtspTalkServer(RtspTalkServerOptions options) : m_options(std::move(options)) {}
// Stops here and not only in the base class, whose destructor runs after m_lock and the logs that
// Serve uses are destroyed.
CRtspTalkServer::~CRtspTalkServer() { Stop(); }

std::string CRtspTalkServer::Url(const std::string& strPath) const {
    return "rtsp://127.0.0.1:" + std::to_string(Port()) + strPath;
}

std::vector<RtspTalkRequest> CRtspTalkServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

std::vector<RtpPacketSeen> CRtspTalkServer::Uplink() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uplink;
}

std::vector<DownlinkSent> CRtspTalkServer::DownlinkTimes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_downlinkTimes;
}

bool CRtspTalkServer::DownlinkDone() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bDownlinkDone;
}

std::string CRtspTalkServer::DigestResponse(const std::string& strUser, const std::string& strRealm,
                                            const std::string& strPassword, const std::string& strNonce,
                                            const std::string& strMethod, const std::string& strUri) {
    const std::string ha1 = HexDigest(false, strUser + ":" + strRealm + ":" + strPassword);
    const std::string ha2 = HexDigest(false, strMethod + ":" + strUri);
    return HexDigest(false, ha1 + ":" + strNonce + ":" + ha2);
}

// The expected response is computed again from the options, the request's method and the header's
// own uri field, so a response made for DESCRIBE does not pass for SETUP.
bool CRtspTalkServer::Authorized(const std::string& strHead, const std::string& strMethod) {
    if (!m_options.bDigest) return true;
    const std::string strAuth = HeadValue(strHead, "Authorization");
    if (strAuth.compare(0, 7, "Digest ") != 0 || m_options.bRefuseDigest) return false;
    return Field(strAuth, "username") == m_options.strUser && Field(strAuth, "realm") == m_options.strRealm &&
           Field(strAuth, "nonce") == m_options.strNonce &&
           Field(strAuth, "response") == DigestResponse(m_options.strUser, m_options.strRealm, m_options.strPassword,
                                                        m_options.strNonce, strMethod, Field(strAuth, "uri"));
}

bool CRtspTalkServer::Reply(MOX_SOCKET s, const std::string& strText) {
    if (!m_options.bSplitReplies) return SendAll(s, strText.data(), strText.size());
    const size_t uHalf = strText.size() / 2;
    if (!SendAll(s, strText.data(), uHalf)) return false;
    MOX_Sleep(READ_POLL_MS);  // two TCP reads on the other side
    return SendAll(s, strText.data() + uHalf, strText.size() - uHalf);
}

// Takes complete records and leaves a partial one for the next read. With the length bytes 00 AC,
// n is 172 and nothing is taken until 176 bytes are there; the payload is then 160 bytes. It stops
// at a byte other than '$', which Serve treats as the start of a request.
void CRtspTalkServer::TakeUplink(std::string* pIn) {
    while (pIn->size() >= 4 && (*pIn)[0] == '$') {
        const size_t n = (static_cast<uint8_t>((*pIn)[2]) << 8) | static_cast<uint8_t>((*pIn)[3]);
        if (pIn->size() < 4 + n) return;
        RtpPacketSeen p;
        p.iArrivalUs = NowUs();
        p.uChannel = static_cast<uint8_t>((*pIn)[1]);
        // A record shorter than an RTP header is still logged, with only its channel and arrival
        // time set.
        if (n >= RTP_HEAD) {
            const uint8_t* r = reinterpret_cast<const uint8_t*>(pIn->data() + 4);
            p.uFirst = r[0];
            p.uMarkerType = r[1];
            p.uSeq = static_cast<uint16_t>((r[2] << 8) | r[3]);
            p.uStamp = (static_cast<uint32_t>(r[4]) << 24) | (r[5] << 16) | (r[6] << 8) | r[7];
            p.uSsrc = (static_cast<uint32_t>(r[8]) << 24) | (r[9] << 16) | (r[10] << 8) | r[11];
            p.payload.assign(r + RTP_HEAD, r + n);
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_uplink.push_back(p);
        }
        pIn->erase(0, 4 + n);
    }
}

// With uPieceBytes 0 each packet is written by itself, behind any noise, and its time is logged.
// Otherwise the first loop only collects bytes and logs no times, and the whole downlink is then
// cut without regard to packet borders: 500 bytes in pieces of 200 go as 200, 200, 100.
void CRtspTalkServer::SendDownlink(MOX_SOCKET s) {
    std::string wire;
    uint16_t uSeq = 100;
    uint32_t uStamp = 0;
    for (const std::vector<uint8_t>& payload : m_options.downlink) {
        if (m_options.bNoisyDownlink) {
            wire += Record(1, 20, 'r');               // a receiver report: not audio
            wire += Record(0, 8, 's');                // too short for an RTP header
            wire += Record(0, OVERSIZE_RECORD, 'o');  // larger than any packet of the talk
        }
        wire += RtpPacket(m_options.uDownlinkPayloadType, uSeq++, uStamp, payload);
        // One tick per payload byte: payloads of 160 bytes carry the stamps 0, 160, 320.
        uStamp += static_cast<uint32_t>(payload.size());
        if (!m_options.uPieceBytes) {
            if (!SendAll(s, wire.data(), wire.size())) return;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_downlinkTimes.push_back(DownlinkSent{Fnv1a(payload), NowUs()});
            }
            // Must leave wire empty: the piece loop below steps by uPieceBytes, which is 0 here,
            // and would not end if bytes remained.
            wire.clear();
            MOX_Sleep(m_options.uIntervalMs);  // device pacing
        }
    }
    for (size_t at = 0; at < wire.size(); at += m_options.uPieceBytes) {
        const size_t n = std::min<size_t>(m_options.uPieceBytes, wire.size() - at);
        if (!SendAll(s, wire.data() + at, n)) return;
        MOX_Sleep(m_options.uIntervalMs);
    }
    // Reached only when no send failed, since each failure returns earlier; an empty downlink list
    // is done at once.
    std::lock_guard<std::mutex> lock(m_lock);
    m_bDownlinkDone = true;
}

void CRtspTalkServer::Serve(MOX_SOCKET s) {
    MOX_SetNoDelay(s);
    std::string strIn;
    std::thread downlink;
    bool bPlaying = false;
    char buf[2048];
    while (!Stopping()) {
        // Runs before a request is looked for: audio may contain the bytes of a blank line, so a
        // buffer that still begins with '$' is never parsed as a head.
        TakeUplink(&strIn);
        const std::string::size_type uEnd = strIn.find("\r\n\r\n");
        if (!strIn.empty() && strIn[0] != '$' && uEnd != std::string::npos) {
            const std::string strHead = strIn.substr(0, uEnd + 4);
            strIn.erase(0, uEnd + 4);
            RtspTalkRequest req;
            req.strText = strHead;
            const std::string::size_type uSp1 = strHead.find(' ');
            const std::string::size_type uSp2 = strHead.find(' ', uSp1 + 1);
            // Without any space uSp1 + 1 wraps to 0 and both finds fail; a head with fewer than
            // two spaces ends the connection unlogged and unanswered.
            if (uSp1 == std::string::npos || uSp2 == std::string::npos) break;
            req.strMethod = strHead.substr(0, uSp1);
            req.strUri = strHead.substr(uSp1 + 1, uSp2 - uSp1 - 1);
            req.bAuthorized = Authorized(strHead, req.strMethod);
            {
                // Logged before the reply, so a client that has its answer can already find the
                // request here, refused ones included.
                std::lock_guard<std::mutex> lock(m_lock);
                m_requests.push_back(req);
            }
            const std::string strCSeq = "CSeq: " + HeadValue(strHead, "CSeq") + "\r\n";
            std::string strReply;
            if (!req.bAuthorized) {
                strReply = "RTSP/1.0 401 Unauthorized\r\n" + strCSeq + "WWW-Authenticate: Digest realm=\"" +
                           m_options.strRealm + "\", nonce=\"" + m_options.strNonce + "\"\r\n\r\n";
            } else if (req.strMethod == "DESCRIBE") {
                const std::string strSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Talk\r\nt=0 0\r\n"
                                           "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\n"
                                           "m=audio 0 RTP/AVP 8\r\na=control:" +
                                           m_options.strControl + "\r\na=range:npt=0-\r\n";
                strReply = "RTSP/1.0 200 OK\r\n" + strCSeq +
                           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(strSdp.size()) +
                           "\r\n\r\n" + strSdp;
            } else if (req.strMethod == "SETUP") {
                strReply = "RTSP/1.0 200 OK\r\n" + strCSeq + "Session: " + m_options.strSession +
                           "\r\nServer: ZEDRA-sim\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
            } else if (req.strMethod == "PLAY" || req.strMethod == "TEARDOWN") {
                strReply = "RTSP/1.0 200 OK\r\n" + strCSeq + "Session: " + m_options.strSession + "\r\n\r\n";
            } else {
                strReply = "RTSP/1.0 405 Method Not Allowed\r\n" + strCSeq + "\r\n";
            }
            if (!Reply(s, strReply)) break;
            // The thread may start only after the PLAY reply is written, or audio could arrive
            // ahead of the answer. bPlaying keeps it to one thread per connection: assigning to a
            // std::thread that is still joinable would terminate the process.
            if (req.bAuthorized && req.strMethod == "PLAY" && !bPlaying) {
                bPlaying = true;
                downlink = std::thread([this, s] {
                    SendDownlink(s);
                    if (m_options.bDropAfterDownlink) MOX_SocketShutdown(s);
                });
            }
            continue;
        }
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), READ_POLL_MS);
        if (n > 0)
            strIn.append(buf, static_cast<size_t>(n));
        else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT)
            break;
    }
    if (downlink.joinable()) {
        // Shutting down first makes a blocked send in the downlink thread fail, so that join can
        // return. The thread uses s and this, so it must have ended before Serve returns.
        MOX_SocketShutdown(s);
        downlink.join();
    }
}

}  // namespace devsim
