// What the host's commands share: the library's exports, the script's
// variables, the result of the last export call, and the state of the
// simulator and of the play ports that several command families touch.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "gafren.h"
#include "runtime/mox.h"
#include "tools/devsim/DevSim.h"
#include "tools/devsim/private_stream_server.h"
#include "tools/devsim/rtsp_server.h"
#include "tools/host/HostPlayerQuery.h"

namespace host {

// The exports the host calls, resolved by name from the loaded library.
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

// Every export the host needs, each named when the library lacks it;
// false when one is missing.
bool ResolveHostExports(MOX_HANDLE hLib, HOST_EXPORTS& exports);

// The page's messages: printed as they arrive, counted by play index and
// code for the script's waits.
class CHostMessages {
public:
    static void Handler(int32_t iIndex, int32_t iCode, void* pRecord);
    size_t Count(int32_t iIndex, int32_t iCode);
    // Taken before a play starts, so that its messages count from zero
    // whatever index it gets.
    std::map<std::pair<int32_t, int32_t>, size_t> Snapshot();
    // Returns when a message arrives or uMs have passed.
    void Wait(uint32_t uMs);

private:
    void Add(int32_t iIndex, int32_t iCode);

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::map<std::pair<int32_t, int32_t>, size_t> m_counts;
    uint64_t m_uTotal = 0;
};

// Never destroyed: the library's threads may still call back while the
// process exits.
CHostMessages& Messages();

enum : uint32_t {
    HOST_WATCH_MAX_SECONDS = 3600,  // the largest count a script gives
};

// A count of at most four digits and HOST_WATCH_MAX_SECONDS (seconds, frames).
bool ParseSeconds(const std::string& strText, uint32_t& uSeconds);

class CHostContext {
public:
    CHostContext(const HOST_EXPORTS& exports, const std::string& strLibDir);
    CHostContext(const CHostContext&) = delete;
    CHostContext& operator=(const CHostContext&) = delete;

    // Prints the call with the result in m_iResult and the error it left.
    bool Report(const std::string& strCall);
    // The line with every "${NAME}" replaced by its variable.
    std::string Expand(std::string strLine) const;
    // A script that ended early leaves its ports playing: they are stopped
    // before the simulator and the host go away under them.
    void StopLeftPorts();

    // An export of the loaded library that a command family resolves itself;
    // false (with a line on stderr) when the library lacks it.
    template <typename PFN>
    bool ResolveExport(const char* pszName, PFN& pfn) const {
        pfn = m_hLib ? reinterpret_cast<PFN>(MOX_GetDSoSymbol(m_hLib, pszName)) : nullptr;
        if (!pfn) std::cerr << "gafren-host: the library lacks " << pszName << "\n";
        return pfn != nullptr;
    }

    HOST_EXPORTS m_exports;
    MOX_HANDLE m_hLib = nullptr;  // the library the host loaded, for ResolveExport
    std::map<std::string, std::string> m_vars;
    std::string m_strCallLog;
    int32_t m_iResult = 0;
    int32_t m_iError = 0;
    // the last http answer's status, and its body or the last error text
    int32_t m_iLastStatus = 0;
    std::string m_strLastText;
    // the embedded device simulator
    std::unique_ptr<devsim::CDevSim> m_pDevSim;
    std::unique_ptr<devsim::CPrivateStreamServer> m_pStream;
    std::unique_ptr<devsim::CRtspServer> m_pRtsp;
    devsim::RtspAuth m_eRtspAuth = devsim::RtspAuth::None;
    devsim::PrivateStreamScript m_streamScript;
    // the play ports and the player the library loaded
    CHostPlayerQuery m_query;
    std::string m_strPlayerDir;
    int32_t m_iPlay = -1;
    std::map<std::pair<int32_t, int32_t>, size_t> m_messagesBefore;
    std::set<int32_t> m_setPlaying;
};

}  // namespace host
