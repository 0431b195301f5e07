// The simulator's control server: a test process that cannot hold a
// simulator of its own (the Windows build under wine) asks this Linux-side
// server for one over a loopback control connection. Each connection owns
// one simulator, stopped when the connection ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "tools/devsim/channel_server.h"
#include "tools/devsim/devsim_upgrade.h"
#include "tools/devsim/control_wire.h"
#include "tools/devsim/picture_batch_server.h"
#include "tools/devsim/private_stream_server.h"
#include "tools/devsim/rtsp_server.h"
#include "tools/devsim/rtsp_talk_server.h"
#include "tools/devsim/source_stream_server.h"
#include "tools/devsim/voice_talk_server.h"
#include "tools/devsim/transfer_server.h"

namespace devsim {

class CControlServer {
public:
    CControlServer() = default;
    ~CControlServer();
    CControlServer(const CControlServer&) = delete;
    CControlServer& operator=(const CControlServer&) = delete;

    bool Start(const std::string& strHost, uint16_t uPort);
    void Stop();
    uint16_t Port() const { return m_uPort; }

private:
    struct Client {
        std::unique_ptr<control::CLineChannel> pChannel;
        std::thread thread;
        std::atomic<bool> bDone{false};
    };
    void Run();
    void Serve(Client& client);
    void JoinFinished();

    MOX_SOCKET m_hListen = MOX_INVALID_SOCKET;
    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::list<Client> m_clients;
};

// What one control connection runs: a simulator (made by "START", dropped
// by "STOP", set up by "SET"), an RTSP server (the same with "RTSP_") and a
// private stream server ("PS_"; stopped, it keeps its records until the
// connection ends, as the local server does), a channel server ("CH_") and
// an event server ("EV_"), which keep their records the same way.
struct ControlSession {
    DevSimOptions options;
    std::unique_ptr<CDevSim> pSim;
    RtspServerOptions rtspOptions;
    std::unique_ptr<CRtspServer> pRtsp;
    std::unique_ptr<CPrivateStreamServer> pPs;
    bool bPsRunning = false;
    std::unique_ptr<CChannelServer> pChannel;
    bool bChannelRunning = false;
    std::unique_ptr<CEventServer> pEvent;
    bool bEventRunning = false;
    // a talk server of either kind: RTSP talk or HTTP voice talk
    std::unique_ptr<CRtspTalkServer> pRtspTalk;
    std::unique_ptr<CVoiceTalkServer> pVoiceTalk;
    bool bTalkRunning = false;
    std::unique_ptr<CSourceStreamServer> pSource;
    bool bSourceRunning = false;
    std::unique_ptr<CUpgradeDevice> pUpgrade;
    bool bUpgradeRunning = false;
    // A transfer server ("TR_") and a picture batch server ("PB_"): stopped,
    // each keeps its records until the connection ends.
    std::unique_ptr<CTransferServer> pTransfer;
    std::unique_ptr<CPictureBatchServer> pPictures;
};

// One control command against the connection's session: the answer line.
std::string HandleControlCommand(const std::vector<std::string>& words, ControlSession* pSession);

}  // namespace devsim
