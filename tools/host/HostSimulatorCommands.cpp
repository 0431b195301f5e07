// The device simulator embedded in the host:
//   devsim <user> <password> [<login mode>...]
//                           start it (HTTP API, private stream server, RTSP
//                           server) on free loopback ports; modes basic,
//                           digest-md5, digest-sha256 (the default), session;
//                           the stream servers ask for Basic on a Basic-only
//                           device, else for Digest
//   devsim requests         print and clear what the simulator received
//   devsim stop             stop it (${DEVSIM} keeps its old address)
//   devsim stream <live|playback> <seconds> [drop|seek|end]
//                           what the simulator's private stream server plays
//                           next: the numbered stream at 25 frames a second,
//                           then it holds, drops the connection, plays on from
//                           a seek, or sends the playback end block
//   devsim commands         what came up the stream connections
//   devsim rtsp <normal|drop|stall|garbage|end> [<after frames>]
//                           what the simulator's RTSP server does with each
//                           stream after that many frames (25 a second)
// It sets "${DEVSIM}" (the HTTP base URL), "${DEVSIM_STREAM}" (the private
// stream server) and "${DEVSIM_RTSP}" (the RTSP server: live streams under
// /live/channels/<n>, playbacks of 10 s under /playback/tracks/<n>).
#include <iostream>
#include <map>
#include <vector>

#include "tools/host/HostCommands.h"
#include "tools/host/HostCredential.h"
#include "tools/host/HostOutput.h"
#include "tools/host/HostStreamScript.h"

namespace host {

namespace {

// The private stream server's login, by the simulator's login modes.
enum : uint32_t {
    HOST_STREAM_AUTH_BASIC = 1,
    HOST_STREAM_AUTH_DIGEST_MD5 = 2,
};

// The RTSP server sends in real time: one frame per frame time.
enum : uint32_t {
    HOST_RTSP_FRAME_MS = HOST_STREAM_FRAME_MS,
    HOST_RTSP_PLAYBACK_FRAMES = 250,
};

const char* StreamCommandName(uint32_t uCode) {
    switch (uCode) {
    case devsim::PS_CMD_LIVE_HEARTBEAT: return "live heartbeat";
    case devsim::PS_CMD_PLAYBACK_HEARTBEAT: return "playback heartbeat";
    case devsim::PS_CMD_STARTPLAY: return "start play";
    case devsim::PS_CMD_PAUSE: return "pause";
    case devsim::PS_CMD_RESUME: return "resume";
    case devsim::PS_CMD_SEEK: return "seek";
    case devsim::PS_CMD_TRANSCODING: return "transcoding";
    default: return "other";
    }
}

// The private stream server beside the HTTP API, with the same account;
// it speaks Basic or Digest MD5, so a device that takes more than Basic
// gets Digest.
bool StartStreamServer(CHostContext& ctx, const devsim::DevSimOptions& options) {
    if (ctx.m_pStream) ctx.m_pStream->Stop();
    ctx.m_pStream.reset(new devsim::CPrivateStreamServer());
    ctx.m_streamScript = devsim::PrivateStreamScript();
    ctx.m_streamScript.uAuth =
        (options.uAuthModes & ~devsim::DEVSIM_AUTH_BASIC) == 0 ? HOST_STREAM_AUTH_BASIC : HOST_STREAM_AUTH_DIGEST_MD5;
    ctx.m_streamScript.strUser = options.strUser;
    ctx.m_streamScript.strPassword = options.strPassword;
    std::string strError;
    BuildHostStreamScript(HOST_STREAM_LIVE, 1, HOST_STREAM_HOLD, ctx.m_streamScript, strError);
    ctx.m_pStream->SetScript(ctx.m_streamScript);
    if (!ctx.m_pStream->Start()) {
        ctx.m_pStream.reset();
        return false;
    }
    ctx.m_vars["DEVSIM_STREAM"] = ctx.m_pStream->BaseUrl();
    return true;
}

bool StartRtspServer(CHostContext& ctx, const devsim::DevSimOptions& options) {
    if (ctx.m_pRtsp) ctx.m_pRtsp->Stop();
    devsim::RtspServerOptions rtsp;
    rtsp.strUser = options.strUser;
    rtsp.strPassword = options.strPassword;
    ctx.m_eRtspAuth =
        (options.uAuthModes & ~devsim::DEVSIM_AUTH_BASIC) == 0 ? devsim::RtspAuth::Basic : devsim::RtspAuth::Digest;
    rtsp.eAuth = ctx.m_eRtspAuth;
    rtsp.uFrameIntervalMs = HOST_RTSP_FRAME_MS;
    rtsp.uPlaybackFrames = HOST_RTSP_PLAYBACK_FRAMES;
    ctx.m_pRtsp.reset(new devsim::CRtspServer(rtsp));
    if (!ctx.m_pRtsp->Start()) {
        ctx.m_pRtsp.reset();
        return false;
    }
    ctx.m_vars["DEVSIM_RTSP"] = ctx.m_pRtsp->Url("");
    return true;
}

bool DevSimRtsp(CHostContext& ctx, std::istringstream& in) {
    static const std::map<std::string, devsim::RtspStreamAction> kActions = {
        {"normal", devsim::RtspStreamAction::Normal},   {"drop", devsim::RtspStreamAction::Drop},
        {"stall", devsim::RtspStreamAction::Stall},     {"garbage", devsim::RtspStreamAction::Garbage},
        {"end", devsim::RtspStreamAction::EndPlayback},
    };
    std::string strAction, strAfter;
    in >> strAction >> strAfter;
    auto it = kActions.find(strAction);
    uint32_t uAfter = 0;
    if (it == kActions.end() || (!strAfter.empty() && !ParseSeconds(strAfter, uAfter))) {
        std::cerr << "gafren-host: devsim rtsp <normal|drop|stall|garbage|end> [<after frames>]\n";
        return false;
    }
    if (!ctx.m_pRtsp) {
        std::cerr << "gafren-host: the device simulator is not running\n";
        return false;
    }
    ctx.m_pRtsp->SetAction(it->second, uAfter);
    CHostLine() << "devsim: RTSP streams: " << strAction
                << (it->second == devsim::RtspStreamAction::Normal ? std::string()
                                                                   : " after " + std::to_string(uAfter) + " frames");
    return true;
}

bool DevSimStream(CHostContext& ctx, std::istringstream& in) {
    std::string strKind, strSeconds, strEnd, strError;
    in >> strKind >> strSeconds >> strEnd;
    static const std::map<std::string, EHostStreamEnd> kEnds = {
        {"", HOST_STREAM_HOLD},
        {"drop", HOST_STREAM_DROP},
        {"seek", HOST_STREAM_SEEK},
        {"end", HOST_STREAM_CLOSE},
    };
    auto itEnd = kEnds.find(strEnd);
    uint32_t uSeconds = 0;
    if ((strKind != "live" && strKind != "playback") || !ParseSeconds(strSeconds, uSeconds) || itEnd == kEnds.end()) {
        std::cerr << "gafren-host: devsim stream <live|playback> <seconds> [drop|seek|end]\n";
        return false;
    }
    if (!ctx.m_pStream) {
        std::cerr << "gafren-host: the device simulator is not running\n";
        return false;
    }
    const EHostStreamKind eKind = strKind == "live" ? HOST_STREAM_LIVE : HOST_STREAM_PLAYBACK;
    if (!BuildHostStreamScript(eKind, uSeconds, itEnd->second, ctx.m_streamScript, strError)) {
        std::cerr << "gafren-host: " << strError << "\n";
        return false;
    }
    ctx.m_pStream->SetScript(ctx.m_streamScript);
    CHostLine() << "devsim: next streams: " << strKind << ", " << HostStreamFrames(uSeconds) << " frames"
                << (strEnd.empty() ? std::string() : ", then " + strEnd);
    return true;
}

bool DevSimCommands(CHostContext& ctx) {
    if (!ctx.m_pStream) {
        std::cerr << "gafren-host: the device simulator is not running\n";
        return false;
    }
    const std::vector<devsim::PsConnection> conns = ctx.m_pStream->Connections();
    std::map<std::string, size_t> counts;
    for (const devsim::PsConnection& conn : conns)
        for (const devsim::PsCommand& cmd : conn.commands)
            ++counts[StreamCommandName(cmd.uCode)];
    std::string strCounts;
    for (const auto& count : counts)
        strCounts += (strCounts.empty() ? "" : ", ") + count.first + " " + std::to_string(count.second);
    CHostLine() << "  stream connections " << conns.size()
                << "; commands: " << (strCounts.empty() ? std::string("none") : strCounts);
    if (ctx.m_pRtsp) {
        std::map<std::string, size_t> methods;
        for (const devsim::RtspRecord& rec : ctx.m_pRtsp->Records())
            ++methods[rec.strMethod + (rec.bAuthorized ? "" : " (refused)")];
        std::string strMethods;
        for (const auto& method : methods)
            strMethods += (strMethods.empty() ? "" : ", ") + method.first + " " + std::to_string(method.second);
        CHostLine() << "  RTSP connections " << ctx.m_pRtsp->Connections()
                    << "; requests: " << (strMethods.empty() ? std::string("none") : strMethods);
    }
    return true;
}

bool DevSim(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strUser, strPassword;
    in >> strUser;
    if (strUser == "stop") {
        if (ctx.m_pDevSim) ctx.m_pDevSim->Stop();
        ctx.m_pDevSim.reset();
        if (ctx.m_pStream) ctx.m_pStream->Stop();
        ctx.m_pStream.reset();
        if (ctx.m_pRtsp) ctx.m_pRtsp->Stop();
        ctx.m_pRtsp.reset();
        CHostLine() << "devsim: stopped";
        return true;
    }
    if (strUser == "requests") {
        // What the device saw: proof of the login the library used.
        if (!ctx.m_pDevSim) {
            std::cerr << "gafren-host: the device simulator is not running\n";
            return false;
        }
        for (const devsim::RecordedRequest& req : ctx.m_pDevSim->Requests())
            CHostLine() << "  device got " << req.strMethod << " " << MaskUrl(req.strPath) << ": "
                        << (req.bAuthenticated ? "login " + req.strLoginMode : std::string("no valid login"));
        ctx.m_pDevSim->ClearRequests();
        return true;
    }
    if (strUser == "stream") return DevSimStream(ctx, in);
    if (strUser == "commands") return DevSimCommands(ctx);
    if (strUser == "rtsp") return DevSimRtsp(ctx, in);
    in >> strPassword;
    if (strUser.empty() || strPassword.empty()) {
        std::cerr << "gafren-host: devsim <user> <password> [<login mode>...]\n";
        return false;
    }
    static const std::map<std::string, uint32_t> kModes = {
        {"basic", devsim::DEVSIM_AUTH_BASIC},
        {"digest-md5", devsim::DEVSIM_AUTH_DIGEST_MD5},
        {"digest-sha256", devsim::DEVSIM_AUTH_DIGEST_SHA256},
        {"session", devsim::DEVSIM_AUTH_SESSION},
    };
    devsim::DevSimOptions options;
    options.strUser = strUser;
    options.strPassword = strPassword;
    options.uAuthModes = 0;
    std::string strModes;
    for (std::string strMode; in >> strMode;) {
        auto it = kModes.find(strMode);
        if (it == kModes.end()) {
            std::cerr << "gafren-host: unknown login mode: " << strMode << "\n";
            return false;
        }
        options.uAuthModes |= it->second;
        strModes += (strModes.empty() ? "" : " ") + strMode;
    }
    if (options.uAuthModes == 0) {
        options.uAuthModes = devsim::DEVSIM_AUTH_DIGEST_SHA256;
        strModes = "digest-sha256";
    }
    if (ctx.m_pDevSim) ctx.m_pDevSim->Stop();
    ctx.m_pDevSim.reset(new devsim::CDevSim(options));
    if (!ctx.m_pDevSim->Start()) {
        ctx.m_pDevSim.reset();
        std::cerr << "gafren-host: the device simulator cannot listen\n";
        return false;
    }
    ctx.m_vars["DEVSIM"] = ctx.m_pDevSim->BaseUrl();
    if (!StartStreamServer(ctx, options)) {
        std::cerr << "gafren-host: the private stream server cannot listen\n";
        return false;
    }
    CHostLine() << "devsim: " << ctx.m_vars["DEVSIM"] << ", user " << strUser << ", login " << strModes;
    CHostLine() << "devsim: private streams at " << ctx.m_vars["DEVSIM_STREAM"] << ", login "
                << (ctx.m_streamScript.uAuth == HOST_STREAM_AUTH_BASIC ? "basic" : "digest-md5");
    if (!StartRtspServer(ctx, options)) {
        std::cerr << "gafren-host: the RTSP server cannot listen\n";
        return false;
    }
    CHostLine() << "devsim: RTSP at " << ctx.m_vars["DEVSIM_RTSP"] << ", login "
                << (ctx.m_eRtspAuth == devsim::RtspAuth::Basic ? "basic" : "digest");
    return true;
}

}  // namespace

const HOST_COMMAND_TABLE& SimulatorCommands() {
    static const HOST_COMMAND_TABLE kTable = {
        {"devsim", &DevSim},
    };
    return kTable;
}

}  // namespace host
