// gafren-host: loads libgafren.so, registers the page callbacks and runs
// commands from a script file (or "-" for standard input), one per line:
//   # comment               echo <text>
//   calllog <file>          the stand-ins write their call log there
//   init [<dir>]            GF_InitLib ("null" passes a null folder)
//   fini                    GF_FiniLib
//   calls                   print and clear the stand-ins' call log
//   displaybuf <n>          GF_SetDisplayBuf
//   decodemode <type> <engine>  GF_SetDecodeOrDisplayMode
//   expect <result> [<error>]   stop with status 1 unless the last command
//                               returned <result> (and left <error>)
//   devsim <user> <password> [<login mode>...]
//                           start the embedded device simulator (HTTP API,
//                           private stream server, RTSP server) on free
//                           loopback ports; modes basic, digest-md5,
//                           digest-sha256 (the default), session; the stream
//                           servers ask for Basic on a Basic-only device,
//                           else for Digest
//   devsim requests         print and clear what the simulator received
//   devsim stop             stop it (${DEVSIM} keeps its old address)
//   http <method> <url> <credential> [<body>]
//                           GF_SendHttpSynRequest; prints status and body.
//                           Credential: -, basic:<user>:<password>,
//                           digest:<user>:<password>, session:<cookie>, raw:<base64>
//   httperror               GF_GetHTTPErrorInfo: body of the last failed answer
//   expectstatus <status>   stop with status 1 unless the last http answer had it
//   expecttext <text>       ... unless the last http body or error text holds <text>
//   devsim stream <live|playback> <seconds> [drop|seek|end]
//                           what the simulator's private stream server plays
//                           next: the numbered stream at 25 frames a second,
//                           then it holds, drops the connection, plays on from
//                           a seek, or sends the playback end block
//   devsim commands         what came up the stream connections
//   devsim rtsp <normal|drop|stall|garbage|end> [<after frames>]
//                           what the simulator's RTSP server does with each
//                           stream after that many frames (25 a second)
//   play <url> <link type> <credential> <seconds> [<start time> <end time>]
//                           GF_Play (playback with a start time), then watch
//   watch <seconds> [until frames <n> | until message <code> [<count>]]
//                           print frames and bytes as the player takes them
//                           (the player stand-in's own figures, reached in
//                           the copy the library loaded; without it the
//                           played time the library reports);
//                           with until, stop with status 1 unless it happens
//                           before the deadline (frames since the watch began,
//                           messages of the last play index since its start)
//   pause|resume|fast|slow|step|stop|scale <index>
//                           GF_Pause, GF_Resume, GF_Fast, GF_Slow,
//                           GF_FrameForward, GF_Stop, GF_GetScale
//   settime <index> <start time> [<end time>]   (also: seek) GF_SetTime
//   reconnect <index> <credential>              GF_SetReconnectInfo
// "${LIBDIR}" in a line becomes the folder of the loaded library, "${DEVSIM}"
// the base URL of the device simulator, "${DEVSIM_STREAM}" that of its
// private stream server, "${DEVSIM_RTSP}" that of its RTSP server (live
// streams under /live/channels/<n>, playbacks of 10 s under
// /playback/tracks/<n>), "${PLAY}" the last play index. Credentials are
// printed masked.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gafren.h"
#include "runtime/mox.h"
#include "tools/devsim/DevSim.h"
#include "tools/devsim/private_stream_server.h"
#include "tools/devsim/rtsp_server.h"
#include "tools/host/HostCredential.h"
#include "tools/host/HostOutput.h"
#include "tools/host/HostPlayerQuery.h"
#include "tools/host/HostStreamScript.h"

namespace {

struct HOST_EXPORTS {
    decltype(&GF_InitLib) pInitLib = nullptr;
    decltype(&GF_FiniLib) pFiniLib = nullptr;
    decltype(&GF_GetLastError) pGetLastError = nullptr;
    decltype(&GF_SetMessageHandler) pSetMessageHandler = nullptr;
    decltype(&GF_SetDisplayBuf) pSetDisplayBuf = nullptr;
    decltype(&GF_SetDecodeOrDisplayMode) pSetDecodeOrDisplayMode = nullptr;
    decltype(&GF_SendHttpSynRequest) pSendHttpSynRequest = nullptr;
    decltype(&GF_GetHTTPErrorInfo) pGetHTTPErrorInfo = nullptr;
    decltype(&GF_Data_Free) pDataFree = nullptr;
    decltype(&GF_Play) pPlay = nullptr;
    decltype(&GF_Stop) pStop = nullptr;
    decltype(&GF_Pause) pPause = nullptr;
    decltype(&GF_Resume) pResume = nullptr;
    decltype(&GF_Fast) pFast = nullptr;
    decltype(&GF_Slow) pSlow = nullptr;
    decltype(&GF_FrameForward) pFrameForward = nullptr;
    decltype(&GF_SetTime) pSetTime = nullptr;
    decltype(&GF_GetScale) pGetScale = nullptr;
    decltype(&GF_GetPlayedTime) pGetPlayedTime = nullptr;
    decltype(&GF_SetReconnectInfo) pSetReconnectInfo = nullptr;
};

// The library's HTTP method numbers, as the page passes them.
enum HOST_HTTP_METHOD : int32_t {
    HOST_HTTP_GET = 1,
    HOST_HTTP_POST = 2,
    HOST_HTTP_HEAD = 3,
    HOST_HTTP_PUT = 5,
    HOST_HTTP_DELETE = 6,
};

enum : int32_t {
    HOST_HTTP_TIMEOUT_MS = 5000,
    HOST_HTTP_STATUS_DIGITS = 3,
};

enum : uint32_t {
    HOST_WATCH_STEP_MS = 500,       // one progress line at most this often
    HOST_WATCH_MAX_SECONDS = 3600,
    HOST_MS_PER_SECOND = 1000,
};

// The private stream server's login, by the simulator's login modes.
enum : uint32_t {
    HOST_STREAM_AUTH_BASIC = 1,
    HOST_STREAM_AUTH_DIGEST_MD5 = 2,
};

// The RTSP server sends in real time: one frame per frame time.
enum : uint32_t {
    HOST_RTSP_FRAME_MS = host::HOST_STREAM_FRAME_MS,
    HOST_RTSP_PLAYBACK_FRAMES = 250,
};

bool ParseLinkType(const std::string& strText, int32_t& iLinkType) {
    static const std::map<std::string, int32_t> kNames = {
        {"shttp", PRT_SHTTP}, {"svr", PRT_SVR}, {"tvr", PRT_TVR}, {"blg", PRT_BLG}, {"vkp", PRT_VKP},
    };
    auto it = kNames.find(strText);
    if (it != kNames.end()) {
        iLinkType = it->second;
        return true;
    }
    if (strText.empty() || strText.find_first_not_of("0123456789") != std::string::npos || strText.size() > 9)
        return false;
    iLinkType = std::atoi(strText.c_str());
    return true;
}

bool ParseSeconds(const std::string& strText, uint32_t& uSeconds) {
    if (strText.empty() || strText.size() > 4 || strText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uSeconds = static_cast<uint32_t>(std::atoi(strText.c_str()));
    return uSeconds <= HOST_WATCH_MAX_SECONDS;
}

const char* MessageName(int32_t iCode) {
    switch (iCode) {
    case GF_PLAY_EXCEPTION: return "play exception";
    case GF_PLAY_RECONNECT: return "reconnecting";
    case GF_PLAYBACK_END: return "playback end";
    case GF_PLAY_ENCRYPT_NOTICE: return "encrypt notice";
    case GF_PLAY_RUNTIME_NOTICE: return "run-time notice";
    case GF_PLAY_MODULE_NOTICE: return "module notice";
    case GF_PLAY_MODULE_ERROR: return "module error";
    default: return "";
    }
}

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

// The page's messages: printed as they arrive, counted by play index and
// code for the script's waits.
class CHostMessages {
public:
    static void Handler(int32_t iIndex, int32_t iCode, void* pRecord) {
        const char* pszName = MessageName(iCode);
        host::CHostLine() << "message: index " << iIndex << " code " << iCode << (*pszName ? " (" : "") << pszName
                          << (*pszName ? ")" : "");
        GF_MESSAGE_RECORD* pMessageRecord = static_cast<GF_MESSAGE_RECORD*>(pRecord);
        if (pMessageRecord && pMessageRecord->pUser)
            static_cast<CHostMessages*>(pMessageRecord->pUser)->Add(iIndex, iCode);
    }
    size_t Count(int32_t iIndex, int32_t iCode) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_counts.find({iIndex, iCode});
        return it == m_counts.end() ? 0 : it->second;
    }
    // Taken before a play starts, so that its messages count from zero
    // whatever index it gets.
    std::map<std::pair<int32_t, int32_t>, size_t> Snapshot() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counts;
    }
    // Returns when a message arrives or uMs have passed.
    void Wait(uint32_t uMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        const uint64_t uSeen = m_uTotal;
        m_cv.wait_for(lock, std::chrono::milliseconds(uMs), [&] { return m_uTotal != uSeen; });
    }

private:
    void Add(int32_t iIndex, int32_t iCode) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counts[{iIndex, iCode}];
        ++m_uTotal;
        m_cv.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::map<std::pair<int32_t, int32_t>, size_t> m_counts;
    uint64_t m_uTotal = 0;
};

// Never destroyed: the library's threads may still call back while the
// process exits.
CHostMessages& Messages() {
    static CHostMessages* s_pMessages = new CHostMessages();
    return *s_pMessages;
}

// What a watch waits for.
struct HOST_WATCH_UNTIL {
    enum { NOTHING, FRAMES, MESSAGE } eKind = NOTHING;
    uint32_t uFrames = 0;
    int32_t iCode = 0;
    size_t uCount = 1;
};

bool ParseHttpMethod(const std::string& strName, int32_t& iMethod) {
    static const std::map<std::string, int32_t> kMethods = {
        {"GET", HOST_HTTP_GET}, {"POST", HOST_HTTP_POST}, {"HEAD", HOST_HTTP_HEAD},
        {"PUT", HOST_HTTP_PUT}, {"DELETE", HOST_HTTP_DELETE},
    };
    auto it = kMethods.find(strName);
    if (it == kMethods.end())
        return false;
    iMethod = it->second;
    return true;
}

template <typename PFN>
bool Resolve(MOX_HANDLE hLib, const char* pszName, PFN& pfn) {
    pfn = reinterpret_cast<PFN>(MOX_GetDSoSymbol(hLib, pszName));
    if (!pfn)
        std::cerr << "gafren-host: the library lacks " << pszName << "\n";
    return pfn != nullptr;
}

std::string DirName(const std::string& strPath) {
    std::string::size_type n = strPath.find_last_of('/');
    return n == std::string::npos ? std::string(".") : strPath.substr(0, n);
}

std::string Expand(std::string strLine, const std::map<std::string, std::string>& vars) {
    for (const auto& var : vars) {
        const std::string strVar = "${" + var.first + "}";
        for (std::string::size_type n = 0; (n = strLine.find(strVar, n)) != std::string::npos; n += var.second.size())
            strLine.replace(n, strVar.size(), var.second);
    }
    return strLine;
}

class CHost {
public:
    CHost(const HOST_EXPORTS& exports, const std::string& strLibDir) : m_exports(exports) {
        m_vars["LIBDIR"] = strLibDir;
    }

    // False when the script must stop.
    bool Run(const std::string& strRaw) {
        std::string strLine = Expand(strRaw, m_vars);
        std::istringstream in(strLine);
        std::string strCommand;
        in >> strCommand;
        if (strCommand.empty() || strCommand[0] == '#')
            return true;
        if (strCommand == "echo") {
            std::string strRest;
            std::getline(in, strRest);
            host::CHostLine() << (strRest.empty() ? strRest : strRest.substr(1));
            return true;
        }
        if (strCommand == "calllog") {
            in >> m_strCallLog;
            std::ofstream(m_strCallLog, std::ios::trunc);
            setenv("GAFREN_STANDIN_LOG", m_strCallLog.c_str(), 1);
            return true;
        }
        if (strCommand == "calls") {
            std::ifstream log(m_strCallLog);
            std::string strCall;
            while (std::getline(log, strCall))
                host::CHostLine() << "  " << strCall;
            std::ofstream(m_strCallLog, std::ios::trunc);
            return true;
        }
        if (strCommand == "init") {
            std::string strDir;
            in >> strDir;
            m_iResult = m_exports.pInitLib(strDir == "null" ? nullptr : strDir.c_str());
            // The player's query is reached only in the copy the library loaded.
            if (m_iResult == 0 && strDir != "null")
                m_strPlayerDir = strDir;
            return Report("GF_InitLib(" + strDir + ")");
        }
        if (strCommand == "fini") {
            // The library unloads its player: the host lets go of it first.
            m_query.Detach();
            m_strPlayerDir.clear();
            m_setPlaying.clear();
            m_iResult = m_exports.pFiniLib();
            return Report("GF_FiniLib()");
        }
        if (strCommand == "displaybuf") {
            uint32_t uCount = 0;
            in >> uCount;
            m_iResult = m_exports.pSetDisplayBuf(uCount);
            return Report("GF_SetDisplayBuf(" + std::to_string(uCount) + ")");
        }
        if (strCommand == "decodemode") {
            uint32_t uType = 0, uEngine = 0;
            in >> uType >> uEngine;
            m_iResult = m_exports.pSetDecodeOrDisplayMode(uType, uEngine);
            return Report("GF_SetDecodeOrDisplayMode(" + std::to_string(uType) + ", " + std::to_string(uEngine) + ")");
        }
        if (strCommand == "expect") {
            int32_t iResult = 0, iError = 0;
            in >> iResult;
            bool bError = static_cast<bool>(in >> iError);
            if (iResult != m_iResult || (bError && iError != m_iError)) {
                std::cerr << "gafren-host: expected " << iResult << (bError ? " error " + std::to_string(iError) : "")
                          << ", got " << m_iResult << " error " << m_iError << "\n";
                return false;
            }
            return true;
        }
        if (strCommand == "devsim")
            return DevSim(in);
        if (strCommand == "http")
            return Http(in);
        if (strCommand == "play")
            return Play(in);
        if (strCommand == "watch")
            return Watch(in);
        if (strCommand == "settime" || strCommand == "seek")
            return SetTime(in);
        if (strCommand == "reconnect")
            return Reconnect(in);
        if (IsPortCommand(strCommand))
            return PortCommand(strCommand, in);
        if (strCommand == "httperror") {
            std::vector<char> vecText(GF_HTTP_ERROR_INFO_SIZE + 1, '\0');
            m_iResult = m_exports.pGetHTTPErrorInfo(vecText.data(), GF_HTTP_ERROR_INFO_SIZE);
            m_strLastText = vecText.data();
            Report("GF_GetHTTPErrorInfo()");
            PrintIndented(m_strLastText);
            return true;
        }
        if (strCommand == "expectstatus") {
            int32_t iStatus = 0;
            in >> iStatus;
            if (iStatus != m_iLastStatus) {
                std::cerr << "gafren-host: expected status " << iStatus << ", got " << m_iLastStatus << "\n";
                return false;
            }
            return true;
        }
        if (strCommand == "expecttext") {
            std::string strText;
            std::getline(in >> std::ws, strText);
            if (strText.empty() || m_strLastText.find(strText) == std::string::npos) {
                std::cerr << "gafren-host: expected the text \"" << strText << "\"\n";
                return false;
            }
            return true;
        }
        std::cerr << "gafren-host: unknown command: " << strCommand << "\n";
        return false;
    }

    // A script that ended early leaves its ports playing: they are stopped
    // before the simulator and the host go away under them.
    void StopLeftPorts() {
        for (int32_t iIndex : m_setPlaying)
            m_exports.pStop(iIndex);
        m_setPlaying.clear();
    }

private:
    bool DevSim(std::istringstream& in) {
        std::string strUser, strPassword;
        in >> strUser;
        if (strUser == "stop") {
            if (m_pDevSim)
                m_pDevSim->Stop();
            m_pDevSim.reset();
            if (m_pStream)
                m_pStream->Stop();
            m_pStream.reset();
            if (m_pRtsp)
                m_pRtsp->Stop();
            m_pRtsp.reset();
            host::CHostLine() << "devsim: stopped";
            return true;
        }
        if (strUser == "requests") {
            // What the device saw: proof of the login the library used.
            if (!m_pDevSim) {
                std::cerr << "gafren-host: the device simulator is not running\n";
                return false;
            }
            for (const devsim::RecordedRequest& req : m_pDevSim->Requests())
                host::CHostLine() << "  device got " << req.strMethod << " " << host::MaskUrl(req.strPath) << ": "
                                  << (req.bAuthenticated ? "login " + req.strLoginMode : std::string("no valid login"));
            m_pDevSim->ClearRequests();
            return true;
        }
        if (strUser == "stream")
            return DevSimStream(in);
        if (strUser == "commands")
            return DevSimCommands();
        if (strUser == "rtsp")
            return DevSimRtsp(in);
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
        if (m_pDevSim)
            m_pDevSim->Stop();
        m_pDevSim.reset(new devsim::CDevSim(options));
        if (!m_pDevSim->Start()) {
            m_pDevSim.reset();
            std::cerr << "gafren-host: the device simulator cannot listen\n";
            return false;
        }
        m_vars["DEVSIM"] = m_pDevSim->BaseUrl();
        if (!StartStreamServer(options)) {
            std::cerr << "gafren-host: the private stream server cannot listen\n";
            return false;
        }
        host::CHostLine() << "devsim: " << m_vars["DEVSIM"] << ", user " << strUser << ", login " << strModes;
        host::CHostLine() << "devsim: private streams at " << m_vars["DEVSIM_STREAM"] << ", login "
                          << (m_streamScript.uAuth == HOST_STREAM_AUTH_BASIC ? "basic" : "digest-md5");
        if (!StartRtspServer(options)) {
            std::cerr << "gafren-host: the RTSP server cannot listen\n";
            return false;
        }
        host::CHostLine() << "devsim: RTSP at " << m_vars["DEVSIM_RTSP"] << ", login "
                          << (m_eRtspAuth == devsim::RtspAuth::Basic ? "basic" : "digest");
        return true;
    }

    bool Http(std::istringstream& in) {
        std::string strMethod, strUrl, strCredential, strBody, strError;
        in >> strMethod >> strUrl >> strCredential;
        std::getline(in >> std::ws, strBody);
        int32_t iMethod = 0;
        host::HOST_CREDENTIAL credential;
        if (!ParseHttpMethod(strMethod, iMethod) || strUrl.empty() ||
            !host::ParseHostCredential(strCredential, credential, strError)) {
            std::cerr << "gafren-host: http <GET|POST|HEAD|PUT|DELETE> <url> <credential> [<body>]"
                      << (strError.empty() ? "" : ": " + strError) << "\n";
            return false;
        }
        char* pResult = nullptr;
        m_iResult = m_exports.pSendHttpSynRequest(iMethod, strUrl.c_str(),
                                                  credential.strBase64.empty() ? nullptr : credential.strBase64.c_str(),
                                                  strBody.empty() ? nullptr : strBody.c_str(), HOST_HTTP_TIMEOUT_MS,
                                                  &pResult);
        Report("GF_SendHttpSynRequest(" + strMethod + ", " + host::MaskUrl(strUrl) + ", " + credential.strMasked +
               (strBody.empty() ? std::string() : ", " + std::to_string(strBody.size()) + " body bytes") + ")");
        m_iLastStatus = 0;
        m_strLastText.clear();
        if (pResult) {
            // Three status digits, then the body, ended by the buffer's zero bytes.
            const std::string strAnswer = pResult;
            m_exports.pDataFree(pResult);
            if (strAnswer.size() >= HOST_HTTP_STATUS_DIGITS)
                m_iLastStatus = std::atoi(strAnswer.substr(0, HOST_HTTP_STATUS_DIGITS).c_str());
            m_strLastText = strAnswer.size() > HOST_HTTP_STATUS_DIGITS ? strAnswer.substr(HOST_HTTP_STATUS_DIGITS)
                                                                       : std::string();
            host::CHostLine() << "  status " << m_iLastStatus;
            PrintIndented(m_strLastText);
        }
        return true;
    }

    // The private stream server beside the HTTP API, with the same account;
    // it speaks Basic or Digest MD5, so a device that takes more than Basic
    // gets Digest.
    bool StartStreamServer(const devsim::DevSimOptions& options) {
        if (m_pStream)
            m_pStream->Stop();
        m_pStream.reset(new devsim::CPrivateStreamServer());
        m_streamScript = devsim::PrivateStreamScript();
        m_streamScript.uAuth = (options.uAuthModes & ~devsim::DEVSIM_AUTH_BASIC) == 0 ? HOST_STREAM_AUTH_BASIC
                                                                                     : HOST_STREAM_AUTH_DIGEST_MD5;
        m_streamScript.strUser = options.strUser;
        m_streamScript.strPassword = options.strPassword;
        std::string strError;
        host::BuildHostStreamScript(host::HOST_STREAM_LIVE, 1, host::HOST_STREAM_HOLD, m_streamScript, strError);
        m_pStream->SetScript(m_streamScript);
        if (!m_pStream->Start()) {
            m_pStream.reset();
            return false;
        }
        m_vars["DEVSIM_STREAM"] = m_pStream->BaseUrl();
        return true;
    }

    bool StartRtspServer(const devsim::DevSimOptions& options) {
        if (m_pRtsp)
            m_pRtsp->Stop();
        devsim::RtspServerOptions rtsp;
        rtsp.strUser = options.strUser;
        rtsp.strPassword = options.strPassword;
        m_eRtspAuth = (options.uAuthModes & ~devsim::DEVSIM_AUTH_BASIC) == 0 ? devsim::RtspAuth::Basic
                                                                           : devsim::RtspAuth::Digest;
        rtsp.eAuth = m_eRtspAuth;
        rtsp.uFrameIntervalMs = HOST_RTSP_FRAME_MS;
        rtsp.uPlaybackFrames = HOST_RTSP_PLAYBACK_FRAMES;
        m_pRtsp.reset(new devsim::CRtspServer(rtsp));
        if (!m_pRtsp->Start()) {
            m_pRtsp.reset();
            return false;
        }
        m_vars["DEVSIM_RTSP"] = m_pRtsp->Url("");
        return true;
    }

    bool DevSimRtsp(std::istringstream& in) {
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
        if (!m_pRtsp) {
            std::cerr << "gafren-host: the device simulator is not running\n";
            return false;
        }
        m_pRtsp->SetAction(it->second, uAfter);
        host::CHostLine() << "devsim: RTSP streams: " << strAction
                          << (it->second == devsim::RtspStreamAction::Normal
                                  ? std::string()
                                  : " after " + std::to_string(uAfter) + " frames");
        return true;
    }

    bool DevSimStream(std::istringstream& in) {
        std::string strKind, strSeconds, strEnd, strError;
        in >> strKind >> strSeconds >> strEnd;
        static const std::map<std::string, host::EHostStreamEnd> kEnds = {
            {"", host::HOST_STREAM_HOLD}, {"drop", host::HOST_STREAM_DROP},
            {"seek", host::HOST_STREAM_SEEK}, {"end", host::HOST_STREAM_CLOSE},
        };
        auto itEnd = kEnds.find(strEnd);
        uint32_t uSeconds = 0;
        if ((strKind != "live" && strKind != "playback") || !ParseSeconds(strSeconds, uSeconds) ||
            itEnd == kEnds.end()) {
            std::cerr << "gafren-host: devsim stream <live|playback> <seconds> [drop|seek|end]\n";
            return false;
        }
        if (!m_pStream) {
            std::cerr << "gafren-host: the device simulator is not running\n";
            return false;
        }
        const host::EHostStreamKind eKind = strKind == "live" ? host::HOST_STREAM_LIVE : host::HOST_STREAM_PLAYBACK;
        if (!host::BuildHostStreamScript(eKind, uSeconds, itEnd->second, m_streamScript, strError)) {
            std::cerr << "gafren-host: " << strError << "\n";
            return false;
        }
        m_pStream->SetScript(m_streamScript);
        host::CHostLine() << "devsim: next streams: " << strKind << ", " << host::HostStreamFrames(uSeconds)
                          << " frames" << (strEnd.empty() ? std::string() : ", then " + strEnd);
        return true;
    }

    bool DevSimCommands() {
        if (!m_pStream) {
            std::cerr << "gafren-host: the device simulator is not running\n";
            return false;
        }
        const std::vector<devsim::PsConnection> conns = m_pStream->Connections();
        std::map<std::string, size_t> counts;
        for (const devsim::PsConnection& conn : conns)
            for (const devsim::PsCommand& cmd : conn.commands)
                ++counts[StreamCommandName(cmd.uCode)];
        std::string strCounts;
        for (const auto& count : counts)
            strCounts += (strCounts.empty() ? "" : ", ") + count.first + " " + std::to_string(count.second);
        host::CHostLine() << "  stream connections " << conns.size() << "; commands: "
                          << (strCounts.empty() ? std::string("none") : strCounts);
        if (m_pRtsp) {
            std::map<std::string, size_t> methods;
            for (const devsim::RtspRecord& rec : m_pRtsp->Records())
                ++methods[rec.strMethod + (rec.bAuthorized ? "" : " (refused)")];
            std::string strMethods;
            for (const auto& method : methods)
                strMethods += (strMethods.empty() ? "" : ", ") + method.first + " " + std::to_string(method.second);
            host::CHostLine() << "  RTSP connections " << m_pRtsp->Connections() << "; requests: "
                              << (strMethods.empty() ? std::string("none") : strMethods);
        }
        return true;
    }

    bool Play(std::istringstream& in) {
        std::string strUrl, strLink, strCredential, strSeconds, strStart, strEnd, strError;
        in >> strUrl >> strLink >> strCredential >> strSeconds >> strStart >> strEnd;
        int32_t iLinkType = 0;
        uint32_t uSeconds = 0;
        host::HOST_CREDENTIAL credential;
        if (strUrl.empty() || !ParseLinkType(strLink, iLinkType) || !ParseSeconds(strSeconds, uSeconds) ||
            !host::ParseHostCredential(strCredential, credential, strError)) {
            std::cerr << "gafren-host: play <url> <link type> <credential> <seconds> [<start time> <end time>]"
                      << (strError.empty() ? "" : ": " + strError) << "\n";
            return false;
        }
        AttachPlayer();
        KINEVO_STANDIN_STATS base;
        const bool bStats = m_query.Totals(base);
        m_messagesBefore = Messages().Snapshot();
        static int s_iWindow = 0;  // the host's window: an opaque value the library hands on
        m_iResult = m_exports.pPlay(strUrl.c_str(), credential.strBase64.c_str(), iLinkType, &s_iWindow,
                                    strStart.c_str(), strEnd.c_str(), 0, nullptr, nullptr, -1, nullptr);
        Report("GF_Play(" + host::MaskUrl(strUrl) + ", " + std::to_string(iLinkType) + ", " + credential.strMasked +
               (strStart.empty() ? std::string() : ", " + strStart + ", " + (strEnd.empty() ? "-" : strEnd)) + ")");
        if (m_iResult < 0)
            return true;
        m_vars["PLAY"] = std::to_string(m_iResult);
        m_iPlay = m_iResult;
        m_setPlaying.insert(m_iResult);
        HOST_WATCH_UNTIL until;
        return WatchFor(uSeconds, until, bStats ? &base : nullptr);
    }

    bool Watch(std::istringstream& in) {
        std::string strSeconds, strUntil, strWhat, strValue, strCount;
        in >> strSeconds >> strUntil >> strWhat >> strValue >> strCount;
        uint32_t uSeconds = 0, uValue = 0, uCount = 1;
        HOST_WATCH_UNTIL until;
        bool bOk = ParseSeconds(strSeconds, uSeconds);
        if (bOk && !strUntil.empty()) {
            bOk = strUntil == "until" && (strWhat == "frames" || strWhat == "message") &&
                  ParseSeconds(strValue, uValue) && (strCount.empty() || ParseSeconds(strCount, uCount));
            until.eKind = strWhat == "frames" ? HOST_WATCH_UNTIL::FRAMES : HOST_WATCH_UNTIL::MESSAGE;
            until.uFrames = uValue;
            until.iCode = static_cast<int32_t>(uValue);
            until.uCount = uCount;
        }
        if (!bOk) {
            std::cerr << "gafren-host: watch <seconds> [until frames <n> | until message <code> [<count>]]\n";
            return false;
        }
        AttachPlayer();
        KINEVO_STANDIN_STATS base;
        const bool bStats = m_query.Totals(base);
        if (until.eKind == HOST_WATCH_UNTIL::FRAMES && !bStats) {
            std::cerr << "gafren-host: frame counts need the player stand-in's query\n";
            return false;
        }
        return WatchFor(uSeconds, until, bStats ? &base : nullptr);
    }

    // Prints the player's progress until the deadline (or what the script
    // waits for); false when that did not happen in time.
    bool WatchFor(uint32_t uSeconds, const HOST_WATCH_UNTIL& until, const KINEVO_STANDIN_STATS* pBase) {
        const uint64_t uStart = MOX_GetTickMs();
        const uint64_t uDeadline = uStart + static_cast<uint64_t>(uSeconds) * HOST_MS_PER_SECOND;
        uint64_t uNextLine = uStart + HOST_WATCH_STEP_MS;
        KINEVO_STANDIN_STATS now = {}, printed = {};
        bool bReached = until.eKind == HOST_WATCH_UNTIL::NOTHING;
        for (;;) {
            const uint64_t uTick = MOX_GetTickMs();
            if (pBase) {
                m_query.Totals(now);
                Subtract(now, *pBase);
            }
            if (until.eKind == HOST_WATCH_UNTIL::FRAMES)
                bReached = now.uFramesShown >= until.uFrames;
            else if (until.eKind == HOST_WATCH_UNTIL::MESSAGE)
                bReached = MessagesSincePlay(until.iCode) >= until.uCount;
            const bool bDone = uTick >= uDeadline || (until.eKind != HOST_WATCH_UNTIL::NOTHING && bReached);
            if (pBase && (uTick >= uNextLine || bDone) &&
                (now.uFramesShown != printed.uFramesShown || now.uBytesIn != printed.uBytesIn)) {
                host::CHostLine() << "  " << Seconds(uTick - uStart) << " s: " << Figures(now);
                printed = now;
            }
            while (uNextLine <= uTick)
                uNextLine += HOST_WATCH_STEP_MS;
            if (bDone)
                break;
            Messages().Wait(static_cast<uint32_t>(std::min(uNextLine, uDeadline) - uTick));
        }
        const uint64_t uElapsed = MOX_GetTickMs() - uStart;
        if (pBase)
            host::CHostLine() << "  watched " << Seconds(uElapsed) << " s: " << Figures(now);
        else
            host::CHostLine() << "  watched " << Seconds(uElapsed) << " s: played time "
                              << m_exports.pGetPlayedTime(m_iPlay) << " s";
        if (!bReached) {
            std::cerr << "gafren-host: "
                      << (until.eKind == HOST_WATCH_UNTIL::FRAMES
                              ? std::to_string(until.uFrames) + " frames"
                              : "message " + std::to_string(until.iCode) + " x" + std::to_string(until.uCount))
                      << " not reached within " << uSeconds << " s\n";
            return false;
        }
        return true;
    }

    size_t MessagesSincePlay(int32_t iCode) {
        auto it = m_messagesBefore.find({m_iPlay, iCode});
        return Messages().Count(m_iPlay, iCode) - (it == m_messagesBefore.end() ? 0 : it->second);
    }

    static void Subtract(KINEVO_STANDIN_STATS& now, const KINEVO_STANDIN_STATS& base) {
        now.uFramesShown -= base.uFramesShown;
        now.uBytesIn -= base.uBytesIn;
        now.uLost -= base.uLost;
        now.uDuplicated -= base.uDuplicated;
        now.uCorrupted -= base.uCorrupted;
    }

    static std::string Figures(const KINEVO_STANDIN_STATS& stats) {
        return "frames " + std::to_string(stats.uFramesShown) + ", bytes " + std::to_string(stats.uBytesIn) +
               ", lost " + std::to_string(stats.uLost) + ", duplicated " + std::to_string(stats.uDuplicated) +
               ", corrupted " + std::to_string(stats.uCorrupted);
    }

    static std::string Seconds(uint64_t uMs) {
        char szText[32];
        std::snprintf(szText, sizeof(szText), "%.1f", static_cast<double>(uMs) / HOST_MS_PER_SECOND);
        return szText;
    }

    void AttachPlayer() {
        if (!m_query.Attached() && !m_strPlayerDir.empty())
            m_query.Attach(m_strPlayerDir);
    }

    static bool IsPortCommand(const std::string& strCommand) {
        static const char* const kNames[] = {"pause", "resume", "fast", "slow", "step", "stop", "scale"};
        return std::find_if(std::begin(kNames), std::end(kNames),
                            [&](const char* psz) { return strCommand == psz; }) != std::end(kNames);
    }

    static bool ReadIndex(std::istringstream& in, const std::string& strUsage, int32_t& iIndex) {
        std::string strIndex;
        in >> strIndex;
        const bool bNegative = !strIndex.empty() && strIndex[0] == '-';
        const std::string strDigits = bNegative ? strIndex.substr(1) : strIndex;
        if (strDigits.empty() || strDigits.size() > 9 || strDigits.find_first_not_of("0123456789") != std::string::npos) {
            std::cerr << "gafren-host: " << strUsage << "\n";
            return false;
        }
        iIndex = std::atoi(strIndex.c_str());
        return true;
    }

    bool PortCommand(const std::string& strCommand, std::istringstream& in) {
        int32_t iIndex = 0;
        if (!ReadIndex(in, strCommand + " <play index>", iIndex))
            return false;
        if (strCommand == "scale") {
            const float fScale = m_exports.pGetScale(iIndex);
            m_iResult = fScale > 0.0f ? 0 : -1;
            Report("GF_GetScale(" + std::to_string(iIndex) + ")");
            host::CHostLine() << "  scale " << fScale;
            return true;
        }
        using PFN_PORT = int32_t (*)(int32_t);
        static const std::map<std::string, std::pair<const char*, PFN_PORT HOST_EXPORTS::*>> kCalls = {
            {"pause", {"GF_Pause", &HOST_EXPORTS::pPause}},
            {"resume", {"GF_Resume", &HOST_EXPORTS::pResume}},
            {"fast", {"GF_Fast", &HOST_EXPORTS::pFast}},
            {"slow", {"GF_Slow", &HOST_EXPORTS::pSlow}},
            {"step", {"GF_FrameForward", &HOST_EXPORTS::pFrameForward}},
            {"stop", {"GF_Stop", &HOST_EXPORTS::pStop}},
        };
        const auto& call = kCalls.at(strCommand);
        m_iResult = (m_exports.*call.second)(iIndex);
        if (strCommand == "stop")
            m_setPlaying.erase(iIndex);  // a failed stop frees the slot all the same
        return Report(std::string(call.first) + "(" + std::to_string(iIndex) + ")");
    }

    bool SetTime(std::istringstream& in) {
        int32_t iIndex = 0;
        std::string strStart, strEnd;
        if (!ReadIndex(in, "settime <play index> <start time> [<end time>]", iIndex))
            return false;
        in >> strStart >> strEnd;
        if (strStart.empty()) {
            std::cerr << "gafren-host: settime <play index> <start time> [<end time>]\n";
            return false;
        }
        m_iResult = m_exports.pSetTime(iIndex, strStart.c_str(), strEnd.empty() ? nullptr : strEnd.c_str());
        return Report("GF_SetTime(" + std::to_string(iIndex) + ", " + strStart + ", " +
                      (strEnd.empty() ? "-" : strEnd) + ")");
    }

    bool Reconnect(std::istringstream& in) {
        int32_t iIndex = 0;
        std::string strCredential, strError;
        host::HOST_CREDENTIAL credential;
        if (!ReadIndex(in, "reconnect <play index> <credential>", iIndex))
            return false;
        in >> strCredential;
        if (!host::ParseHostCredential(strCredential, credential, strError)) {
            std::cerr << "gafren-host: reconnect <play index> <credential>: " << strError << "\n";
            return false;
        }
        m_iResult = m_exports.pSetReconnectInfo(iIndex, credential.strBase64.c_str());
        return Report("GF_SetReconnectInfo(" + std::to_string(iIndex) + ", " + credential.strMasked + ")");
    }

    static void PrintIndented(const std::string& strText) {
        std::istringstream lines(strText);
        for (std::string strLine; std::getline(lines, strLine);)
            host::CHostLine() << "  | " << strLine;
    }

    bool Report(const std::string& strCall) {
        m_iError = m_exports.pGetLastError();
        host::CHostLine() << strCall << " = " << m_iResult << " (last error " << m_iError << ")";
        return true;
    }

    HOST_EXPORTS m_exports;
    std::map<std::string, std::string> m_vars;
    std::string m_strCallLog;
    int32_t m_iResult = 0;
    int32_t m_iError = 0;
    int32_t m_iLastStatus = 0;
    std::string m_strLastText;
    std::unique_ptr<devsim::CDevSim> m_pDevSim;
    std::unique_ptr<devsim::CPrivateStreamServer> m_pStream;
    std::unique_ptr<devsim::CRtspServer> m_pRtsp;
    devsim::RtspAuth m_eRtspAuth = devsim::RtspAuth::None;
    devsim::PrivateStreamScript m_streamScript;
    host::CHostPlayerQuery m_query;
    std::string m_strPlayerDir;
    int32_t m_iPlay = -1;
    std::map<std::pair<int32_t, int32_t>, size_t> m_messagesBefore;
    std::set<int32_t> m_setPlaying;
};

}  // namespace

int main(int argc, char** argv) {
    std::string strLib, strScript;
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg == "--lib" && i + 1 < argc)
            strLib = argv[++i];
        else
            strScript = strArg;
    }
    if (strLib.empty() || strScript.empty()) {
        std::cerr << "usage: gafren-host --lib <path of libgafren.so> <script file | ->\n";
        return 2;
    }
    MOX_HANDLE hLib = MOX_LoadDSo(strLib.c_str());
    if (!hLib) {
        std::cerr << "gafren-host: cannot load " << strLib << "\n";
        return 2;
    }
    HOST_EXPORTS exports;
    // Every missing export is named before the host gives up.
    int nMissing = 0;
    nMissing += !Resolve(hLib, "GF_InitLib", exports.pInitLib);
    nMissing += !Resolve(hLib, "GF_FiniLib", exports.pFiniLib);
    nMissing += !Resolve(hLib, "GF_GetLastError", exports.pGetLastError);
    nMissing += !Resolve(hLib, "GF_SetMessageHandler", exports.pSetMessageHandler);
    nMissing += !Resolve(hLib, "GF_SetDisplayBuf", exports.pSetDisplayBuf);
    nMissing += !Resolve(hLib, "GF_SetDecodeOrDisplayMode", exports.pSetDecodeOrDisplayMode);
    nMissing += !Resolve(hLib, "GF_SendHttpSynRequest", exports.pSendHttpSynRequest);
    nMissing += !Resolve(hLib, "GF_GetHTTPErrorInfo", exports.pGetHTTPErrorInfo);
    nMissing += !Resolve(hLib, "GF_Data_Free", exports.pDataFree);
    nMissing += !Resolve(hLib, "GF_Play", exports.pPlay);
    nMissing += !Resolve(hLib, "GF_Stop", exports.pStop);
    nMissing += !Resolve(hLib, "GF_Pause", exports.pPause);
    nMissing += !Resolve(hLib, "GF_Resume", exports.pResume);
    nMissing += !Resolve(hLib, "GF_Fast", exports.pFast);
    nMissing += !Resolve(hLib, "GF_Slow", exports.pSlow);
    nMissing += !Resolve(hLib, "GF_FrameForward", exports.pFrameForward);
    nMissing += !Resolve(hLib, "GF_SetTime", exports.pSetTime);
    nMissing += !Resolve(hLib, "GF_GetScale", exports.pGetScale);
    nMissing += !Resolve(hLib, "GF_GetPlayedTime", exports.pGetPlayedTime);
    nMissing += !Resolve(hLib, "GF_SetReconnectInfo", exports.pSetReconnectInfo);
    if (nMissing)
        return 2;
    exports.pSetMessageHandler(&CHostMessages::Handler, &Messages());

    std::ifstream file;
    if (strScript != "-") {
        file.open(strScript);
        if (!file) {
            std::cerr << "gafren-host: cannot read " << strScript << "\n";
            return 2;
        }
    }
    std::istream& script = strScript == "-" ? std::cin : file;
    CHost host(exports, DirName(strLib));
    std::string strLine;
    int iStatus = 0;
    while (std::getline(script, strLine)) {
        if (!host.Run(strLine)) {
            iStatus = 1;
            break;
        }
    }
    host.StopLeftPorts();
    // The library stays loaded until exit: its static objects outlive every call.
    return iStatus;
}
