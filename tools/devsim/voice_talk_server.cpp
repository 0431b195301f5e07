/*
 * Plays the device end of an HTTP voice talk. Serve answers a run of requests on one connection,
 * checks the login of each, and hands the socket to Sink or Source once a data request is
 * accepted. Sink collects the uplink until the client leaves, and Source writes the configured
 * downlink blocks. The connection ends after either, so a close request that follows the data
 * comes on another one. The log, the uplink and the counters gather over all connections under
 * m_lock, while the options are fixed at construction and read without it.
 */
#include "tools/devsim/voice_talk_server.h"

#include <algorithm>

namespace devsim {

namespace {

enum : uint32_t { SINK_POLL_MS = 20, FRAME_HEAD = 4 };

bool EndsWith(const std::string& s, const std::string& strEnd) {
    // The length test comes first because the unsigned subtraction would wrap for a text shorter
    // than the ending.
    return s.size() >= strEnd.size() && s.compare(s.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

// A status from 300 up carries the XML body and its length whatever bEmptyBody says. Below 300 the
// flag decides between "Content-Length: 0" and no length line. strExtra must end its own lines.
std::string StatusHead(int iStatus, const std::string& strExtra, bool bEmptyBody) {
    std::string strBody;
    if (iStatus >= 300)
        strBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ResponseStatus><statusCode>4</statusCode>"
                  "<statusString>Invalid Operation</statusString><subStatusCode>notSupport</subStatusCode>"
                  "</ResponseStatus>\r\n";
    std::string s = "HTTP/1.1 " + std::to_string(iStatus) + (iStatus < 300 ? " OK" : " Error") + "\r\n" + strExtra;
    if (bEmptyBody || !strBody.empty()) s += "Content-Length: " + std::to_string(strBody.size()) + "\r\n";
    return s + "\r\n" + strBody;
}

}  // namespace

CVoiceTalkServer::CVoiceTalkServer(VoiceTalkServerOptions options) : m_options(std::move(options)) {}

// Stops here, while the Serve override and the members its threads use still exist.
CVoiceTalkServer::~CVoiceTalkServer() { Stop(); }

std::string CVoiceTalkServer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + strPath;
}

std::vector<TalkRequest> CVoiceTalkServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

std::vector<uint8_t> CVoiceTalkServer::Uplink() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uplink;
}

uint64_t CVoiceTalkServer::DownlinkSent() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uDownlink;
}

bool CVoiceTalkServer::DownlinkDone() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bDownlinkDone;
}

std::string CVoiceTalkServer::Challenge() {
    if (m_options.eAuth == TalkAuth::Basic) return "WWW-Authenticate: Basic realm=\"" + m_options.strRealm + "\"\r\n";
    // Each Digest challenge carries a new nonce from m_digest, the same object that later verifies
    // the client's answer.
    return "WWW-Authenticate: Digest realm=\"" + m_options.strRealm + "\", qop=\"auth\", nonce=\"" +
           m_digest.NewNonce() + "\", algorithm=MD5\r\n";
}

bool CVoiceTalkServer::Authorized(const std::string& strHead, const std::string& strMethod,
                                  const std::string& strPath) {
    const std::string strAuth = HeadValue(strHead, "Authorization");
    switch (m_options.eAuth) {
    case TalkAuth::None: return true;
    case TalkAuth::Basic:
        // The prefix is tested first because substr(6) would throw on a shorter text, such as the
        // empty one HeadValue gives when the header is absent.
        return strAuth.compare(0, 6, "Basic ") == 0 &&
               Base64DecodeText(strAuth.substr(6)) == m_options.strUser + ":" + m_options.strPassword;
    case TalkAuth::Digest: {
        std::string strReason;
        return strAuth.compare(0, 7, "Digest ") == 0 &&
               m_digest.Verify(strAuth, strMethod, strPath, m_options.strUser, m_options.strPassword,
                               m_options.strRealm, std::string(), &strReason);
    }
    }
    return false;
}

void CVoiceTalkServer::Serve(MOX_SOCKET s) {
    // Kept across the rounds of the loop, since ReadHead may leave the start of the next request
    // or of a body in it.
    std::string strIn;
    std::string strHead;
    while (ReadHead(s, &strIn, &strHead)) {
        TalkRequest req;
        req.strHead = strHead;
        const std::string::size_type uSp1 = strHead.find(' ');
        const std::string::size_type uSp2 = strHead.find(' ', uSp1 + 1);
        if (uSp1 == std::string::npos || uSp2 == std::string::npos) return;
        req.strMethod = strHead.substr(0, uSp1);
        req.strPath = strHead.substr(uSp1 + 1, uSp2 - uSp1 - 1);
        req.bAuthorized = Authorized(strHead, req.strMethod, req.strPath);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Refused requests are logged as well, so a login by challenge shows up as two
            // entries, the first with bAuthorized false.
            m_requests.push_back(req);
        }
        if (!req.bAuthorized) {
            const std::string strReply = StatusHead(401, Challenge(), true);
            if (!SendAll(s, strReply.data(), strReply.size())) return;
            // The connection stays open so that the client can repeat the request with credentials
            // on it.
            continue;
        }
        const std::string strPath = req.strPath.substr(0, req.strPath.find('?'));
        // These requests must come without a body: none is read, and its bytes would be taken for
        // the next head.
        if (req.strMethod == "PUT" && (EndsWith(strPath, "/open") || EndsWith(strPath, "/close"))) {
            const std::string strReply =
                StatusHead(EndsWith(strPath, "/open") ? m_options.iOpenStatus : m_options.iCloseStatus, "", true);
            if (!SendAll(s, strReply.data(), strReply.size())) return;
            continue;
        }
        if (EndsWith(strPath, "/audioData") && (req.strMethod == "PUT" || req.strMethod == "GET")) {
            if (m_options.iDataStatus >= 300) {
                const std::string strReply = StatusHead(m_options.iDataStatus, "", true);
                SendAll(s, strReply.data(), strReply.size());
                continue;
            }
            if (req.strMethod == "PUT") {
                // The answer goes out before the body is read, because the uplink has no announced
                // end to wait for.
                const std::string strReply = StatusHead(200, "", true);
                if (!SendAll(s, strReply.data(), strReply.size())) return;
                // strIn holds the audio that arrived in the same reads as the head; without it the
                // uplink would lack its first bytes.
                Sink(s, strIn);
            } else {
                // No Content-Length is sent, so the body runs until the connection ends.
                const std::string strReply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                             "Connection: keep-alive\r\n\r\n";
                if (!SendAll(s, strReply.data(), strReply.size())) return;
                Source(s);
            }
            // Nothing marks where the data body ends, so no further head could be found on this
            // connection.
            return;
        }
        const std::string strReply = StatusHead(404, "", true);
        if (!SendAll(s, strReply.data(), strReply.size())) return;
    }
}

void CVoiceTalkServer::Sink(MOX_SOCKET s, std::string strIn) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_uplink.insert(m_uplink.end(), strIn.begin(), strIn.end());
    }
    uint8_t buf[4096];
    while (!Stopping()) {
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), SINK_POLL_MS);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_uplink.insert(m_uplink.end(), buf, buf + n);
        } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
            return;
        }
    }
}

void CVoiceTalkServer::Source(MOX_SOCKET s) {
    std::vector<uint8_t> wire;
    for (const std::vector<uint8_t>& block : m_options.downlink) {
        if (m_options.bFramedDownlink) {
            const uint32_t n = static_cast<uint32_t>(block.size());
            // Big-endian length of the block alone, without these four bytes: 320 gives 00 00 01
            // 40.
            const uint8_t head[FRAME_HEAD] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
            wire.insert(wire.end(), head, head + FRAME_HEAD);
        }
        wire.insert(wire.end(), block.begin(), block.end());
    }
    // Pieces are cut from the joined bytes, regardless of blocks. Two framed blocks of 6 bytes
    // make 20; with uPieceBytes 8 the writes are 8, 8 and 4, and the second spans the end of one
    // block, the next length and its first two bytes.
    const size_t uPiece = m_options.uPieceBytes ? m_options.uPieceBytes : std::max<size_t>(wire.size(), 1);
    for (size_t uAt = 0; uAt < wire.size() && !Stopping(); uAt += uPiece) {
        const size_t n = std::min(uPiece, wire.size() - uAt);
        if (!SendAll(s, wire.data() + uAt, n)) return;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The length heads count too, and the total runs on over several GETs.
            m_uDownlink += n;
        }
        if (m_options.uIntervalMs) MOX_Sleep(m_options.uIntervalMs);  // device pacing, not a test wait
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bDownlinkDone = true;
    }
    // Returning lets the listener close the socket, which is how the client learns that the body
    // is over.
    if (m_options.bDropAfterDownlink) return;
    uint8_t buf[256];
    // Whatever the client sends now is dropped; the reads serve to notice that it left, or that
    // the server stops.
    while (!Stopping()) {
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), SINK_POLL_MS);
        if (n <= 0 && MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) return;
    }
}

}  // namespace devsim
