// The simulator's RTSP voice talk server, in the reply shape of a device:
// 401 with a Digest challenge (RFC 2069, no qop), a description with an
// audio control line, a SETUP reply whose Session line carries a time-out,
// interleaved RTP both ways on the one connection. Every request byte is
// kept, and every uplink RTP packet with its header fields.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/devsim/talk_conn_server.h"

namespace devsim {

struct RtspTalkServerOptions {
    std::string strUser = "admin";
    std::string strPassword = "Secret12";
    std::string strRealm = "ZEDRA-talk";
    std::string strNonce = "5f2a7c09e1d34b8a";
    bool bDigest = true;
    bool bRefuseDigest = false;            // a second 401 even to a good answer
    std::string strControl = "trackID=2";  // the audio control value of the description
    std::string strSession = "12345678;timeout=60";
    std::vector<std::vector<uint8_t>> downlink;  // RTP payloads sent on channel 0 after PLAY
    uint8_t uDownlinkPayloadType = 8;
    uint32_t uPieceBytes = 0;         // write the downlink in pieces this long (0: per packet)
    uint32_t uIntervalMs = 2;         // between two downlink writes
    bool bSplitReplies = false;       // every reply in two writes
    bool bNoisyDownlink = false;      // channel-1 records, short records and an oversize record between the packets
    bool bDropAfterDownlink = false;  // close the connection once the downlink is sent
    std::string strBindHost = "127.0.0.1";
};

struct RtspTalkRequest {
    std::string strMethod;
    std::string strUri;
    std::string strText;  // the whole request as received
    bool bAuthorized = false;
};

struct RtpPacketSeen {
    uint8_t uChannel = 0;
    uint8_t uFirst = 0;       // version, padding, extension, CSRC count
    uint8_t uMarkerType = 0;  // marker bit and payload type
    uint16_t uSeq = 0;
    uint32_t uStamp = 0;
    uint32_t uSsrc = 0;
    std::vector<uint8_t> payload;
    int64_t iArrivalUs = 0;  // steady clock, when the server had the whole packet
};

// When the server wrote one downlink packet: FNV-1a of its payload and the
// steady-clock microseconds after the write.
struct DownlinkSent {
    uint32_t uHash = 0;
    int64_t iSentUs = 0;
};

class CRtspTalkServer : public CTalkConnServer {
public:
    explicit CRtspTalkServer(RtspTalkServerOptions options = RtspTalkServerOptions());
    ~CRtspTalkServer() override;

    bool Start(uint16_t uPort = 0) { return CTalkConnServer::Start(m_options.strBindHost, uPort); }
    std::string Url(const std::string& strPath) const;  // "rtsp://127.0.0.1:<port><path>"

    std::vector<RtspTalkRequest> Requests() const;
    std::vector<RtpPacketSeen> Uplink() const;
    bool DownlinkDone() const;
    std::vector<DownlinkSent> DownlinkTimes() const;
    const RtspTalkServerOptions& Options() const { return m_options; }
    // The Digest response a correct client sends.
    static std::string DigestResponse(const std::string& strUser, const std::string& strRealm,
                                      const std::string& strPassword, const std::string& strNonce,
                                      const std::string& strMethod, const std::string& strUri);

private:
    void Serve(MOX_SOCKET s) override;
    bool Authorized(const std::string& strHead, const std::string& strMethod);
    bool Reply(MOX_SOCKET s, const std::string& strText);
    void SendDownlink(MOX_SOCKET s);
    void TakeUplink(std::string* pIn);

    RtspTalkServerOptions m_options;
    mutable std::mutex m_lock;
    std::vector<RtspTalkRequest> m_requests;
    std::vector<RtpPacketSeen> m_uplink;
    bool m_bDownlinkDone = false;
    std::vector<DownlinkSent> m_downlinkTimes;
};

}  // namespace devsim
