/*
 * Backs the host's commands with what they share: the resolved library exports, the record of
 * messages from playing ports, and the context that is passed to the commands. A command puts an
 * export's return value in m_iResult and then calls Report, which fetches the last error and
 * prints both. Messages take another path: a static handler prints them and adds them to counters
 * behind one mutex, and threads waiting for a message are woken. Script variables live in a map in
 * the context, which commands write to and Expand reads.
 */
#include "tools/host/HostContext.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "tools/host/HostOutput.h"

namespace host {

namespace {

template <typename PFN>
bool Resolve(MOX_HANDLE hLib, const char* pszName, PFN& pfn) {
    pfn = reinterpret_cast<PFN>(MOX_GetDSoSymbol(hLib, pszName));
    if (!pfn) std::cerr << "gafren-host: the library lacks " << pszName << "\n";
    return pfn != nullptr;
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

}  // namespace

bool ResolveHostExports(MOX_HANDLE hLib, HOST_EXPORTS& exports) {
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
    return nMissing == 0;
}

// Being static, it finds its object through the record's pUser. A message with a null record or a
// null pUser is printed but not counted.
void CHostMessages::Handler(int32_t iIndex, int32_t iCode, void* pRecord) {
    const char* pszName = MessageName(iCode);
    CHostLine() << "message: index " << iIndex << " code " << iCode << (*pszName ? " (" : "") << pszName
                << (*pszName ? ")" : "");
    GF_MESSAGE_RECORD* pMessageRecord = static_cast<GF_MESSAGE_RECORD*>(pRecord);
    if (pMessageRecord && pMessageRecord->pUser) static_cast<CHostMessages*>(pMessageRecord->pUser)->Add(iIndex, iCode);
}

size_t CHostMessages::Count(int32_t iIndex, int32_t iCode) {
    std::lock_guard<std::mutex> guard(m_lock);
    // find is used because operator[] would add a zero entry for a pair that was only asked about.
    auto it = m_counts.find({iIndex, iCode});
    return it == m_counts.end() ? 0 : it->second;
}

std::map<std::pair<int32_t, int32_t>, size_t> CHostMessages::Snapshot() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
}

void CHostMessages::Wait(uint32_t uMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t uSeen = m_uTotal;
    // The lock is released while waiting, which lets Add in. Comparing with the total seen at
    // entry ignores spurious wake-ups, and a message with any index or code ends the wait.
    m_cv.wait_for(lock, std::chrono::milliseconds(uMs), [&] { return m_uTotal != uSeen; });
}

void CHostMessages::Add(int32_t iIndex, int32_t iCode) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_counts[{iIndex, iCode}];
    ++m_uTotal;
    m_cv.notify_all();
}

CHostMessages& Messages() {
    static CHostMessages* s_pMessages = new CHostMessages();
    return *s_pMessages;
}

// "3600" passes and "3601" fails, but the latter has already been written to uSeconds, so the
// value counts only after true.
bool ParseSeconds(const std::string& strText, uint32_t& uSeconds) {
    if (strText.empty() || strText.size() > 4 || strText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    uSeconds = static_cast<uint32_t>(std::atoi(strText.c_str()));
    return uSeconds <= HOST_WATCH_MAX_SECONDS;
}

CHostContext::CHostContext(const HOST_EXPORTS& exports, const std::string& strLibDir) : m_exports(exports) {
    m_vars["LIBDIR"] = strLibDir;
}

// m_iResult must be set before the call. The return value is always true, so a handler can end
// with return ctx.Report(...) even when the export failed.
bool CHostContext::Report(const std::string& strCall) {
    m_iError = m_exports.pGetLastError();
    CHostLine() << strCall << " = " << m_iResult << " (last error " << m_iError << ")";
    return true;
}

std::string CHostContext::Expand(std::string strLine) const {
    for (const auto& var : m_vars) {
        const std::string strVar = "${" + var.first + "}";
        // Stepping over the inserted value keeps a value that contains its own name from looping
        // forever. Names that sort later in the map are still replaced inside it, while unknown
        // names stay as they are.
        for (std::string::size_type n = 0; (n = strLine.find(strVar, n)) != std::string::npos; n += var.second.size())
            strLine.replace(n, strVar.size(), var.second);
    }
    return strLine;
}

void CHostContext::StopLeftPorts() {
    for (int32_t iIndex : m_setPlaying)
        m_exports.pStop(iIndex);
    // Emptying the set makes a second call do nothing.
    m_setPlaying.clear();
}

}  // namespace host
