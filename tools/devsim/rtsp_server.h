// The simulator's RTSP server for the stream transport stand-in: live and
// playback streams of the synthetic format over interleaved TCP, the media
// header in the description, pause/resume, Range seek, Scale rate, redirect,
// 401 Basic or Digest, and switches to drop, stall, send garbage and end a
// playback. A path under "/audio" is an audio-only stream: its description
// has one audio track and a header without video, its frames audio-sized. Plain sockets of the runtime and its own small parsing.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/mox.h"
#include "tools/devsim/devsim_auth.h"
#include "tools/devsim/devsim_listen.h"

namespace devsim {

enum class RtspAuth { None, Basic, Digest };

// What the server does with the stream once it has sent uAfterFrames frames.
enum class RtspStreamAction {
    Normal,
    Drop,         // close the connection
    Stall,        // send nothing more, keep the connection
    Garbage,      // send bytes that are no interleaved records, then close
    EndPlayback,  // send the end-of-playback block, then close
};

struct RtspServerOptions {
    std::string strUser = "admin";
    std::string strPassword = "Secret12";
    std::string strRealm = "ZEDRA-rtsp";
    RtspAuth eAuth = RtspAuth::None;
    std::vector<uint8_t> header;  // empty: the synthetic default
    std::string strHeaderText;    // replaces the 80 hex characters when set
    uint32_t uFrameIntervalMs = 5;
    uint32_t uPlaybackFrames = 50;  // a "/playback" stream ends after this many frames
    bool bAnswerDescribe = true;    // false: DESCRIBE is never answered
    std::string strBindHost = "127.0.0.1";
    uint32_t uAudioPayload = 320;  // bytes of one audio frame (20 ms of 8 kHz 16-bit)
    uint32_t uVideoPayload = 0;    // bytes of one video frame; 0: lengths that vary from frame to frame
};

struct RtspRecord {
    std::string strMethod;
    std::string strUri;
    std::map<std::string, std::string> headers;  // lower-case names
    bool bAuthorized = false;
};

class CRtspServer {
public:
    explicit CRtspServer(RtspServerOptions options = RtspServerOptions());
    ~CRtspServer();
    CRtspServer(const CRtspServer&) = delete;
    CRtspServer& operator=(const CRtspServer&) = delete;

    bool Start(uint16_t uPort = 0);
    void Stop();
    uint16_t Port() const { return m_uPort; }
    std::string Url(const std::string& strPath) const;  // "rtsp://127.0.0.1:<port><path>"

    // DESCRIBE of strPath answers 302 with this location.
    void SetRedirect(const std::string& strPath, const std::string& strLocation);
    void SetAction(RtspStreamAction eAction, uint32_t uAfterFrames);
    // Every other packet carries this SSRC instead of the announced one (0: off).
    void SetForeignSsrc(uint32_t uSsrc);
    void SetAnnouncedSsrc(uint32_t uSsrc);

    std::vector<RtspRecord> Records() const;
    // Out of line: the remote form of the server asks its control server.
    size_t Connections() const;
    size_t OpenConnections() const;
    uint32_t FramesSent() const;
    const std::vector<uint8_t>& Header() const { return m_header; }
    const std::vector<uint8_t>& AudioHeader() const { return m_audioHeader; }
    uint32_t AudioFramesSent() const { return m_uAudioFrames.load(); }

private:
    struct Connection;
    void Serve(MOX_SOCKET s);
    bool HandleRequest(Connection& c, const std::string& strHead);
    bool TakeRequests(Connection& c, std::string& in);
    bool Authorized(const RtspRecord& rec, std::string* pChallenge);
    bool SendText(Connection& c, const std::string& strText);
    bool SendFrame(Connection& c);
    std::string Description(bool bAudio) const;

    RtspServerOptions m_options;
    std::vector<uint8_t> m_header;
    std::vector<uint8_t> m_audioHeader;
    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<uint32_t> m_uFrames{0};
    std::atomic<uint32_t> m_uAudioFrames{0};
    mutable std::mutex m_lock;
    std::vector<RtspRecord> m_records;
    std::map<std::string, std::string> m_redirects;
    RtspStreamAction m_eAction = RtspStreamAction::Normal;
    uint32_t m_uAfterFrames = 0;
    uint32_t m_uForeignSsrc = 0;
    uint32_t m_uAnnouncedSsrc;
    CDigestVerifier m_digest;
    bool m_bStarted = false;
    CConnListener m_listener{m_bStop};
};

}  // namespace devsim
