// The simulator's HTTP voice talk endpoints on a plain socket: the open and
// close PUTs with an empty body, the data PUT whose body is the endless
// uplink (kept byte for byte), and the data GET whose body is the endless
// downlink, framed with a 4-byte big-endian length or not, written in
// pieces of any size. Basic or Digest login (the simulator's own checks).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/devsim/devsim_auth.h"
#include "tools/devsim/talk_conn_server.h"

namespace devsim {

enum class TalkAuth { None, Basic, Digest };

struct VoiceTalkServerOptions {
    std::string strUser = "admin";
    std::string strPassword = "Secret12";
    std::string strRealm = "ZEDRA-talk";
    TalkAuth eAuth = TalkAuth::Basic;
    std::string strBindHost = "127.0.0.1";
    int iOpenStatus = 200;
    int iCloseStatus = 200;
    int iDataStatus = 200;                       // of both data requests
    std::vector<std::vector<uint8_t>> downlink;  // blocks the GET sends, in order
    bool bFramedDownlink = false;                // each block after its 4-byte length
    uint32_t uPieceBytes = 0;                    // write the downlink in pieces this long (0: whole)
    uint32_t uIntervalMs = 2;                    // between two writes
    bool bDropAfterDownlink = false;             // close the GET once the blocks are sent
};

struct TalkRequest {
    std::string strMethod;
    std::string strPath;
    std::string strHead;  // as received
    bool bAuthorized = false;
};

// The paths: "<prefix>/open", "<prefix>/close", "<prefix>/audioData".
class CVoiceTalkServer : public CTalkConnServer {
public:
    explicit CVoiceTalkServer(VoiceTalkServerOptions options = VoiceTalkServerOptions());
    ~CVoiceTalkServer() override;

    bool Start(uint16_t uPort = 0) { return CTalkConnServer::Start(m_options.strBindHost, uPort); }
    std::string Url(const std::string& strPath) const;

    std::vector<TalkRequest> Requests() const;
    std::vector<uint8_t> Uplink() const;  // every body byte of the data PUTs
    uint64_t DownlinkSent() const;        // body bytes the GET wrote
    bool DownlinkDone() const;            // every block was written
    const VoiceTalkServerOptions& Options() const { return m_options; }

private:
    void Serve(MOX_SOCKET s) override;
    bool Authorized(const std::string& strHead, const std::string& strMethod, const std::string& strPath);
    std::string Challenge();
    void Sink(MOX_SOCKET s, std::string strIn);
    void Source(MOX_SOCKET s);

    VoiceTalkServerOptions m_options;
    CDigestVerifier m_digest;
    mutable std::mutex m_lock;
    std::vector<TalkRequest> m_requests;
    std::vector<uint8_t> m_uplink;
    uint64_t m_uDownlink = 0;
    bool m_bDownlinkDone = false;
};

}  // namespace devsim
