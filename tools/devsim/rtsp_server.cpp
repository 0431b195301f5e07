/*
 * Serves synthetic media over RTSP, with the frames interleaved on the same TCP connection as the
 * requests, and can drop, stall, garble or end a stream on demand. The listener hands each
 * accepted socket to Serve, which alternates between reading input and sending the frame that is
 * due. TakeRequests cuts whole requests out of the input, HandleRequest records and answers them,
 * and a PLAY makes SendFrame run on its timer. State of one client lives in a Connection local to
 * Serve; the script settings, redirects and records are shared and guarded by m_lock.
 */
#include "tools/devsim/rtsp_server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "siblings/synthstream/SyntheticStream.h"

namespace devsim {

namespace {

// Sent in the Public header for OPTIONS and in the Allow header of a 405, so it has to match the
// methods HandleRequest answers.
const char kServedMethods[] = "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN";

enum : uint32_t {
    ACCEPT_POLL_MS = 50,
    // The longest single wait for input, and so also the delay before Serve looks at its stop flag
    // or the frame timer again.
    RECV_POLL_MS = 2,
    SEND_TIMEOUT_MS = 3000,
    // Limit on buffered input that has no end of head yet; one byte more ends the connection.
    HEAD_MAX = 65536,
    GARBAGE_BYTES = 4096,
    VIDEO_FORMAT_OFFSET = 10,  // u16 of the media header; 0: no video
};

const char kAudioPathPrefix[] = "/audio";

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    // The carriage return is trimmed only at the end: lines split at the newline still carry it
    // there.
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string HexText(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

std::string PathOf(const std::string& strUri) {
    // rtsp://host:port/path?query -> /path
    size_t n = strUri.find("://");
    size_t p = n == std::string::npos ? 0 : strUri.find('/', n + 3);
    if (p == std::string::npos) return "/";
    std::string path = strUri.substr(p);
    size_t q = path.find('?');
    return q == std::string::npos ? path : path.substr(0, q);
}

}  // namespace

// State of one client, held by Serve for as long as the connection lasts. The counters are not
// reset by PAUSE or a second PLAY, so a resumed stream goes on with the next frame.
struct CRtspServer::Connection {
    MOX_SOCKET s = MOX_INVALID_SOCKET;
    bool bPlaying = false;
    bool bPlayback = false;
    bool bAudio = false;
    bool bClose = false;
    // Once set it stays set: requests are still answered, but no more frames go out on this
    // connection.
    bool bStalled = false;
    bool bPeerGone = false;  // a send failed: the client has gone
    // Number of the next frame, from which its content and time stamps are made.
    uint32_t uFrame = 0;
    // Frames sent on this connection, compared with the playback length and the action's
    // threshold.
    uint32_t uSentHere = 0;
    // Counts every packet, foreign ones included, and wraps from 65535 to 0.
    uint16_t uSeq = 0;
    uint64_t uNextTick = 0;
    double dScale = 1.0;
    std::string strSession;
};

CRtspServer::CRtspServer(RtspServerOptions options)
    : m_options(std::move(options)), m_uAnnouncedSsrc(synthstream::SYNTH_RTP_SSRC) {
    m_header = m_options.header.empty() ? synthstream::MakeMediaHeader() : m_options.header;
    // The audio header is the synthetic one with both bytes of the video format cleared, which
    // marks a stream without video.
    m_audioHeader = synthstream::MakeMediaHeader();
    m_audioHeader[VIDEO_FORMAT_OFFSET] = 0;
    m_audioHeader[VIDEO_FORMAT_OFFSET + 1] = 0;
}

CRtspServer::~CRtspServer() { Stop(); }

bool CRtspServer::Start(uint16_t uPort) {
    MOX_Init();
    // Set even if the listener then fails to start, so that Stop still balances the MOX_Init
    // above.
    m_bStarted = true;
    CConnListener::Options options;
    options.uAcceptPollMs = ACCEPT_POLL_MS;
    // A connection ends on the stop flag within one receive poll.
    options.bStopShutsWorking = false;
    const auto serve = [this](MOX_SOCKET s) { Serve(s); };
    return m_listener.Start(m_options.strBindHost, uPort, options,
                            CConnListener::ServeEach(serve, CConnListener::After::Close), &m_uPort);
}

void CRtspServer::Stop() {
    // The listener is stopped before MOX_Fini because it works with sockets. The flag keeps a
    // second Stop, such as the destructor's, from calling MOX_Fini again.
    m_listener.Stop();
    if (m_bStarted) {
        m_bStarted = false;
        MOX_Fini();
    }
}

std::string CRtspServer::Url(const std::string& strPath) const {
    const std::string& h = m_options.strBindHost;
    std::string host = h.find(':') != std::string::npos ? "[" + h + "]" : h;
    return "rtsp://" + host + ":" + std::to_string(m_uPort) + strPath;
}

void CRtspServer::SetRedirect(const std::string& strPath, const std::string& strLocation) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The key is compared exactly with the request's path, without host or query; an empty
    // location acts as no redirect.
    m_redirects[strPath] = strLocation;
}

// Read again before each frame, so it also reaches connections already playing. The threshold
// counts frames per connection: 0 acts before the first frame, 5 after five.
void CRtspServer::SetAction(RtspStreamAction eAction, uint32_t uAfterFrames) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_eAction = eAction;
    m_uAfterFrames = uAfterFrames;
}

// A value of 0 turns the foreign packets off.
void CRtspServer::SetForeignSsrc(uint32_t uSsrc) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_uForeignSsrc = uSsrc;
}

// Used both in the SETUP reply and in the packets. Changing it after a client's SETUP makes the
// packets differ from what that client was told.
void CRtspServer::SetAnnouncedSsrc(uint32_t uSsrc) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_uAnnouncedSsrc = uSsrc;
}

size_t CRtspServer::Connections() const { return m_listener.Accepted(); }
size_t CRtspServer::OpenConnections() const { return m_listener.Open(); }
// Video frames only: audio has a counter of its own, and foreign packets are not counted.
uint32_t CRtspServer::FramesSent() const { return m_uFrames.load(); }

std::vector<RtspRecord> CRtspServer::Records() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
}

bool CRtspServer::SendText(Connection& c, const std::string& strText) {
    // A partial send counts as a failure too. The flag it leaves tells Serve to read what the
    // client sent before it went.
    if (MOX_Sendn(c.s, strText.data(), static_cast<int32_t>(strText.size()), SEND_TIMEOUT_MS) ==
        static_cast<int32_t>(strText.size()))
        return true;
    c.bPeerGone = true;
    return false;
}

std::string CRtspServer::Description(bool bAudio) const {
    // A header text from the options is put in as it stands, without a hex check, and only for
    // video.
    std::string hex = bAudio ? HexText(m_audioHeader)
                             : (m_options.strHeaderText.empty() ? HexText(m_header) : m_options.strHeaderText);
    std::ostringstream o;
    o << "v=0\r\n"
      << "o=- 1 1 IN IP4 " << m_options.strBindHost << "\r\n"
      << "s=Synthetic stream\r\n"
      << "t=0 0\r\n"
      << "a=control:*\r\n"
      << "a=x-mediainfo:" << hex << "\r\n"
      << (bAudio ? "m=audio 0 RTP/AVP/TCP 97\r\n" : "m=video 0 RTP/AVP/TCP 96\r\n")
      << (bAudio ? "a=rtpmap:97 SYNF/8000\r\n" : "a=rtpmap:96 SYNF/90000\r\n") << "a=control:trackID=0\r\n";
    return o.str();
}

// OPTIONS passes without credentials. The challenge is filled in before the credentials are
// examined, and the caller uses it only when the result is false.
bool CRtspServer::Authorized(const RtspRecord& rec, std::string* pChallenge) {
    if (m_options.eAuth == RtspAuth::None || rec.strMethod == "OPTIONS") return true;
    auto it = rec.headers.find("authorization");
    if (m_options.eAuth == RtspAuth::Basic) {
        *pChallenge = "WWW-Authenticate: Basic realm=\"" + m_options.strRealm + "\"\r\n";
        // The scheme name is matched in any letter case; its six characters include the space, so
        // the rest is the encoded "user:password".
        if (it == rec.headers.end() || Lower(it->second.substr(0, 6)) != "basic ") return false;
        return Base64DecodeText(Trim(it->second.substr(6))) == m_options.strUser + ":" + m_options.strPassword;
    }
    *pChallenge = "WWW-Authenticate: Digest realm=\"" + m_options.strRealm + "\", nonce=\"" + m_digest.NewNonce() +
                  "\", algorithm=MD5, qop=\"auth\"\r\n";
    if (it == rec.headers.end() || Lower(it->second.substr(0, 7)) != "digest ") return false;
    std::string reason;
    return m_digest.Verify(it->second, rec.strMethod, rec.strUri, m_options.strUser, m_options.strPassword,
                           m_options.strRealm, std::string(), &reason);
}

bool CRtspServer::HandleRequest(Connection& c, const std::string& strHead) {
    RtspRecord rec;
    std::istringstream in(strHead);
    std::string line;
    std::getline(in, line);
    {
        std::istringstream first(line);
        std::string version;
        first >> rec.strMethod >> rec.strUri >> version;
    }
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Names are stored in lower case so lookups need one spelling, and a repeated header keeps
        // its last value. Splitting at the first colon leaves later ones, as in a URL, in the
        // value.
        rec.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    }
    const std::string cseq = rec.headers.count("cseq") ? rec.headers["cseq"] : "0";
    std::string challenge;
    rec.bAuthorized = Authorized(rec, &challenge);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Recorded before any reply is sent, so a client that has its answer finds the request in
        // Records, refused ones included.
        m_records.push_back(rec);
    }
    auto reply = [&](const std::string& status, const std::string& extra, const std::string& body) {
        std::string r = "RTSP/1.0 " + status + "\r\nCSeq: " + cseq + "\r\nServer: devsim\r\n" + extra;
        // The session line appears from the first SETUP on, in every later reply on this
        // connection.
        if (!c.strSession.empty()) r += "Session: " + c.strSession + ";timeout=60\r\n";
        if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        r += "\r\n" + body;
        return SendText(c, r);
    };
    if (!rec.bAuthorized) return reply("401 Unauthorized", challenge, std::string());
    const std::string& m = rec.strMethod;
    if (m == "OPTIONS") return reply("200 OK", std::string("Public: ") + kServedMethods + "\r\n", std::string());
    if (m == "DESCRIBE") {
        std::string location;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_redirects.find(PathOf(rec.strUri));
            if (it != m_redirects.end()) location = it->second;
        }
        if (!location.empty()) return reply("302 Moved Temporarily", "Location: " + location + "\r\n", std::string());
        // No reply but the connection stays open, so the client is left waiting for its answer.
        if (!m_options.bAnswerDescribe) return true;
        // Both tests are prefix matches, so "/playback/7" is a playback as well. The choice is
        // kept on the connection and decides what a later PLAY sends.
        c.bPlayback = PathOf(rec.strUri).compare(0, 9, "/playback") == 0;
        c.bAudio = PathOf(rec.strUri).compare(0, sizeof(kAudioPathPrefix) - 1, kAudioPathPrefix) == 0;
        return reply("200 OK", "Content-Type: application/sdp\r\nContent-Base: " + rec.strUri + "/\r\n",
                     Description(c.bAudio));
    }
    if (m == "SETUP") {
        char ssrc[16];
        {
            std::lock_guard<std::mutex> lock(m_lock);
            std::snprintf(ssrc, sizeof(ssrc), "%08X", m_uAnnouncedSsrc);
        }
        // Set before the reply is built, so that this reply already names the session.
        c.strSession = RandomHex(4);
        return reply("200 OK", std::string("Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=") + ssrc + "\r\n",
                     std::string());
    }
    if (m == "PLAY") {
        std::string extra;
        if (rec.headers.count("range")) extra += "Range: " + rec.headers["range"] + "\r\n";
        if (rec.headers.count("scale")) {
            double d = std::atof(rec.headers["scale"].c_str());
            // Text that is no number gives 0 from atof and, like a negative value, leaves the
            // speed as it was; the header is echoed regardless.
            if (d > 0) c.dScale = d;
            extra += "Scale: " + rec.headers["scale"] + "\r\n";
        }
        c.bPlaying = true;
        // Makes the first frame due at once.
        c.uNextTick = MOX_GetTickMs();
        return reply("200 OK", extra, std::string());
    }
    if (m == "PAUSE") {
        c.bPlaying = false;
        return reply("200 OK", std::string(), std::string());
    }
    if (m == "TEARDOWN") {
        c.bPlaying = false;
        // Only a flag, so the reply below still goes out before Serve leaves its loop.
        c.bClose = true;
        return reply("200 OK", std::string(), std::string());
    }
    // The device serves no other method (no RECORD, ANNOUNCE or parameters):
    // the protocol's answer names the ones it does serve.
    return reply("405 Method Not Allowed", std::string("Allow: ") + kServedMethods + "\r\n", std::string());
}

bool CRtspServer::SendFrame(Connection& c) {
    RtspStreamAction action;
    uint32_t after;
    uint32_t foreign;
    uint32_t announced;
    {
        // The settings are copied so the lock is not held during a send, which may wait up to
        // SEND_TIMEOUT_MS.
        std::lock_guard<std::mutex> lock(m_lock);
        action = m_eAction;
        after = m_uAfterFrames;
        foreign = m_uForeignSsrc;
        announced = m_uAnnouncedSsrc;
    }
    // Checked before sending: with 3 playback frames, the fourth call sends the end marker instead
    // of a frame.
    bool bEnd = c.bPlayback && c.uSentHere >= m_options.uPlaybackFrames;
    if (action != RtspStreamAction::Normal && c.uSentHere >= after) {
        switch (action) {
        case RtspStreamAction::Drop: return false;
        case RtspStreamAction::Stall: c.bStalled = true; return true;
        case RtspStreamAction::Garbage: {
            std::string g(GARBAGE_BYTES, '\0');
            for (size_t i = 0; i < g.size(); ++i)
                g[i] = static_cast<char>((i * 7919u + 13u) & 0xFF);
            g[0] = '$';  // looks like a record, with a length past the garbage
            g[1] = 0;
            // These two bytes announce 65535 bytes while only 4092 follow, so a reader that trusts
            // the length waits until the connection closes.
            g[2] = static_cast<char>(0xFF);
            g[3] = static_cast<char>(0xFF);
            SendText(c, g);
            return false;
        }
        // Ends a live stream in the same way as a playback.
        case RtspStreamAction::EndPlayback: bEnd = true; break;
        case RtspStreamAction::Normal: break;
        }
    }
    std::vector<uint8_t> body;
    if (bEnd) {
        static const uint8_t kEnd[8] = {'$', 'z', 'o', 'l', 0x04, 0x03, 0x02, 0x01};
        body.assign(kEnd, kEnd + 8);
    } else {
        const uint32_t n = c.uFrame;
        std::vector<uint8_t> frame = synthstream::MakeFrame(
            n, n * 40u,
            c.bAudio ? m_options.uAudioPayload
                     : (m_options.uVideoPayload ? m_options.uVideoPayload : synthstream::DefaultPayloadLength(n)));
        // With a foreign SSRC set, packets with odd sequence numbers carry it. The frame number
        // does not advance for those, so frame 1 goes out foreign as packet 1 and again under the
        // announced SSRC as packet 2.
        const uint32_t ssrc = (foreign != 0 && (c.uSeq & 1u)) ? foreign : announced;
        // 3600 ticks per frame are 40 ms on the 90000 clock in the video description, whatever the
        // sending interval is.
        body = synthstream::MakeRtpPacket(frame, c.uSeq, n * 3600u, ssrc);
        const bool bForeign = ssrc != announced;
        ++c.uSeq;
        if (!bForeign) {
            ++c.uFrame;
            ++c.uSentHere;
            ++(c.bAudio ? m_uAudioFrames : m_uFrames);
        }
    }
    std::string rec(4 + body.size(), '\0');
    rec[0] = '$';
    rec[1] = 0;
    // Interleaved framing: a dollar sign, channel 0, then the length with the high byte first, so
    // the body must stay below 65536 bytes. The 8-byte end marker gets 00 08.
    rec[2] = static_cast<char>((body.size() >> 8) & 0xFF);
    rec[3] = static_cast<char>(body.size() & 0xFF);
    std::copy(body.begin(), body.end(), rec.begin() + 4);
    if (!SendText(c, rec)) return false;
    return !bEnd;  // the end of a playback closes the connection
}

void CRtspServer::Serve(MOX_SOCKET s) {
    Connection c;
    c.s = s;
    std::string in;
    char buf[4096];
    while (!m_bStop && !c.bClose) {
        // While a frame is due the wait shrinks, so a zero interval streams at full speed.
        uint32_t uWait = RECV_POLL_MS;
        if (c.bPlaying && !c.bStalled) {
            const uint64_t now = MOX_GetTickMs();
            uWait = now >= c.uNextTick ? 0 : static_cast<uint32_t>(std::min<uint64_t>(RECV_POLL_MS, c.uNextTick - now));
        }
        int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), uWait);
        if (n > 0) {
            in.append(buf, static_cast<size_t>(n));
        } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
            break;
        }
        // Requests come before the frame, so a PAUSE or TEARDOWN just read takes effect before
        // another frame is sent.
        if (!TakeRequests(c, in)) break;
        if (c.bPlaying && !c.bStalled) {
            const uint64_t now = MOX_GetTickMs();
            // Scale shortens the interval: 40 ms at scale 2 becomes 20 ms, at 0.5 it becomes 80
            // ms.
            const uint32_t interval = static_cast<uint32_t>(m_options.uFrameIntervalMs / c.dScale);
            if (now >= c.uNextTick) {
                if (!SendFrame(c)) break;
                // Counted from now and not from the missed due time, so a late frame is not
                // followed by a burst to catch up.
                c.uNextTick = now + interval;
            }
        }
    }
    // A client that stops reading, sends its last request and closes makes a
    // frame's send fail: what it sent before is still here to be read.
    if (c.bPeerGone) {
        int32_t n;
        while ((n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), 0)) > 0)
            in.append(buf, static_cast<size_t>(n));
        // The result does not matter as the connection is ending; the call is made so that the
        // last requests are recorded.
        TakeRequests(c, in);
    }
    MOX_SocketShutdown(s);  // the listener closes it
}

// Handles the whole requests at the front of the input; false when one ends
// the connection or the input is no request.
bool CRtspServer::TakeRequests(Connection& c, std::string& in) {
    while (!in.empty()) {
        if (in[0] == '$') {  // interleaved data from the client (receiver reports): skip
            // The length is in the third and fourth bytes, so fewer than four are kept until more
            // arrive. Length bytes 00 1C mean 4 + 28 = 32 bytes to skip.
            if (in.size() < 4) return true;
            size_t len = 4 + ((static_cast<uint8_t>(in[2]) << 8) | static_cast<uint8_t>(in[3]));
            if (in.size() < len) return true;
            in.erase(0, len);
            continue;
        }
        size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) return in.size() <= HEAD_MAX;
        // Keeps the line end of the last header and drops only the blank line; a partial request
        // behind it stays in the input for the next call.
        std::string head = in.substr(0, end + 2);
        in.erase(0, end + 4);
        if (!HandleRequest(c, head)) return false;
    }
    return true;
}

}  // namespace devsim
