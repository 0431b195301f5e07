// Construction, the URL classification, the starts and the stop of a port.
#include "play/ports/CGafren.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/engine/CSessionReaper.h"
#include "play/ports/CGafrenMgr.h"
#include "play/ports/PlayUrlText.h"

namespace {

const char kEventSvrMark[] = "&EventSvr";
const char kSuffixQuery[] = "?modelErrorCode=true";
const char kSuffixAmp[] = "&modelErrorCode=true";

// Keeps the error a failing step stored while its clean-up runs.
class CKeepLastError {
public:
    CKeepLastError() : m_uError(GetSDKLastError()) {}
    ~CKeepLastError() { SetSDKLastError(m_uError); }

private:
    uint32_t m_uError;
};

}  // namespace

CGafren::CGafren(int32_t iPlayIndex)
    : CEngineSession(iPlayIndex), m_iPlayIndex(iPlayIndex), m_pPlayer(GetKinemodMgr(KINEMOD_TYPE_MAIN)) {
    std::memset(m_szURL, 0, sizeof(m_szURL));
    std::memset(m_szAuth, 0, sizeof(m_szAuth));
    std::memset(m_byHeader, 0, sizeof(m_byHeader));
    std::memset(&m_SrParams, 0, sizeof(m_SrParams));
    // Without its semaphore the port could neither wait nor be woken.
    if (MOX_SemCreateEx(&m_hReconnectSem, 0, MOX_SEM_MAX_COUNT) != MOX_OK)
        throw std::bad_alloc();
    m_SHttpStreamTrans.SetDataCallBack(&CGafren::CallBackMessage, &m_HeadSwitch);
}

CGafren::~CGafren() {
    // The stop has joined the threads and closed the transports and the
    // player port; only what construction made is left.
    MOX_SemDestroy(&m_hReconnectSem);
}

int32_t CGafren::ClassifyURL(const char* pszUrl) {
    std::string strLower = LowerUrlPrefix(pszUrl, PLAY_CLASSIFY_MAX);
    auto has = [&strLower](const char* pszPart) { return strLower.find(pszPart) != std::string::npos; };
    if (has("sdk/playback")) {
        m_iLinkType.store(PRT_SHTTP);
        return PLAY_STREAM_PLAYBACK;
    }
    if (has("sdk/play")) {
        m_iLinkType.store(PRT_SHTTP);
        return PLAY_STREAM_LIVE;
    }
    if (has("channels") || has("qorvantis"))
        return PLAY_STREAM_LIVE;
    if (has("/vkp/playback/camera")) {
        m_iLinkType.store(PRT_VKP);
        m_bVod = 1;
        return PLAY_STREAM_PLAYBACK;
    }
    if (has("tracks") || has("vod") || has("ssd") || has("filename")) {
        if (has("vod"))
            m_bVod = 1;
        return PLAY_STREAM_PLAYBACK;
    }
    return PLAY_STREAM_UNKNOWN;
}

int32_t CGafren::CheckMediaInfo() {
    uint8_t abHeader[QOR_MEDIAINFO_SIZE] = {};
    std::memcpy(abHeader, m_byHeader, m_uHeaderLen < QOR_MEDIAINFO_SIZE ? m_uHeaderLen : QOR_MEDIAINFO_SIZE);
    QOR_MEDIAINFO info;
    ParseMediaHeader(abHeader, &info);
    WriteDebugLog("CGafren::CheckMediaInfo version[0x%04x] system_format[%u] video_format[%u] audio_format[%u] "
                  "channels[%u] bits[%u] samplerate[%u] bitrate[%u] flag[0x%02x]\n",
                  info.media_version, info.system_format, info.video_format, info.audio_format,
                  info.audio_channels, info.audio_bits_per_sample, info.audio_samplesrate, info.audio_bitrate,
                  info.flag);
    m_bUseFormatConvert = info.media_version >= QOR_FORMAT_CONVERT_VERSION &&
                          (info.flag == QOR_FORMAT_CONVERT_FLAG_A || info.flag == QOR_FORMAT_CONVERT_FLAG_B);
    return 0;
}

void CGafren::KeepAudioFormat() {
    uint8_t abHeader[QOR_MEDIAINFO_SIZE] = {};
    std::memcpy(abHeader, m_byHeader, m_uHeaderLen < QOR_MEDIAINFO_SIZE ? m_uHeaderLen : QOR_MEDIAINFO_SIZE);
    QOR_MEDIAINFO info;
    ParseMediaHeader(abHeader, &info);
    m_uAudioFormat.store(info.audio_format);
}

// The URL and the credential are refused whole when they do not fit their
// fields; they may be the port's own fields (a reconnect starts again).
bool CGafren::KeepStreamTexts(const char* pszUrl, const char* pszAuth) {
    if (!pszAuth)
        pszAuth = "";
    const size_t nUrl = std::strlen(pszUrl);
    const size_t nAuth = std::strlen(pszAuth);
    if (nUrl >= PLAY_URL_FIELD || nAuth >= PLAY_AUTH_FIELD) {
        WriteDebugLog("CGafren::StartPlay url or credential too long\n");
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (pszUrl != m_szURL) {
        std::memset(m_szURL, 0, sizeof(m_szURL));
        std::memcpy(m_szURL, pszUrl, nUrl);
    }
    if (pszAuth != m_szAuth) {
        std::memset(m_szAuth, 0, sizeof(m_szAuth));
        std::memcpy(m_szAuth, pszAuth, nAuth);
    }
    return true;
}

int32_t CGafren::StartPlay(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd,
                           const char* pszStart, const char* pszEnd, int32_t iMode,
                           const GF_TRANSCODE_PARAM* pTrans, const GF_SR_PARAM* pSrParams, int32_t iSycGroup,
                           void* hWaveform) {
    std::lock_guard<std::mutex> guard(m_lockStart);
    return StartPlayLocked(pszUrl, pszAuth, iLinkType, hWnd, pszStart, pszEnd, iMode, pTrans, pSrParams, iSycGroup,
                           hWaveform);
}

int32_t CGafren::StartPlayLocked(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd,
                                 const char* pszStart, const char* pszEnd, int32_t iMode,
                                 const GF_TRANSCODE_PARAM* pTrans, const GF_SR_PARAM* pSrParams, int32_t iSycGroup,
                                 void* hWaveform) {
    if (!pszUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (m_bPlaying.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    m_bEndMarkSeen.store(false);
    m_bRecvEnd.store(false);
    m_bEndSent.store(false);
    m_hWaveform = hWaveform;
    if (!KeepStreamTexts(pszUrl, pszAuth))
        return -1;
    m_iMode.store(iMode);
    m_iLinkType.store(iLinkType);
    m_hPlayWnd.store(hWnd);
    m_iStreamType.store(ClassifyURL(m_szURL));
    m_fScale.store(1.0f);
    if (pSrParams)
        std::memcpy(&m_SrParams, pSrParams, sizeof(m_SrParams));
    m_iSycGroup = pszStart && static_cast<uint32_t>(iSycGroup) <= PLAY_SYNC_GROUP_MAX ? iSycGroup : -1;
    m_HeadSwitch.byPending.store(0);
    m_HeadSwitch.byDrained.store(0);

    int32_t iResult;
    if (std::strstr(m_szURL, kEventSvrMark)) {
        // The network stream client road is not part of this library build.
        WriteDebugLog("CGafren::StartPlay event-server url not supported\n");
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        iResult = -1;
    } else if (m_iLinkType.load() == PRT_SHTTP) {
        iResult = StartSHttp(pszStart, pszEnd, pTrans, false);
    } else {
        iResult = StartRtsp(pszStart, pszEnd, false);
    }
    if (iResult != 0)
        return -1;
    FinishStart(false);
    return 0;
}

int32_t CGafren::ReversePlay(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd,
                             const char* pszStart, const char* pszEnd) {
    std::lock_guard<std::mutex> guard(m_lockStart);
    m_iLinkType.store(iLinkType);
    m_hPlayWnd.store(hWnd);
    m_bEndMarkSeen.store(false);
    m_bRecvEnd.store(false);
    m_bEndSent.store(false);
    if (!pszUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (m_bPlaying.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (!KeepStreamTexts(pszUrl, pszAuth))
        return -1;
    m_iMode.store(PLAY_MODE_NORMAL);
    m_iStreamType.store(ClassifyURL(m_szURL));
    m_fScale.store(-1.0f);
    m_HeadSwitch.byPending.store(0);
    m_HeadSwitch.byDrained.store(0);
    const int32_t iResult = m_iLinkType.load() == PRT_SHTTP ? StartSHttp(pszStart, pszEnd, nullptr, true)
                                                             : StartRtsp(pszStart, pszEnd, true);
    if (iResult != 0)
        return -1;
    FinishStart(true);
    return 0;
}

int32_t CGafren::StartSHttp(const char* pszStart, const char* pszEnd, const GF_TRANSCODE_PARAM* pTrans,
                            bool bReverse) {
    m_uPlayBufSize = PLAY_BUF_SHTTP;
    m_bSHttpStopping.store(false);
    if (!bReverse)
        m_SHttpStreamTrans.SetTransParam(m_szURL, reinterpret_cast<const uint8_t*>(pTrans));
    const char* pszSuffix = std::strchr(m_szURL, '?') ? kSuffixAmp : kSuffixQuery;
    m_uHeaderLen = PLAY_HEADER_SIZE;
    if (m_SHttpStreamTrans.Open(m_szURL, m_szAuth, m_byHeader, &m_uHeaderLen, this, pszStart, pszEnd, pszSuffix) !=
        0)
        return -1;
    if (!bReverse)
        CheckMediaInfo();
    KeepAudioFormat();
    if ((bReverse ? OpenPlayer() : OpenPlayerByMode()) != 0) {
        CKeepLastError keep;
        m_SHttpStreamTrans.Close();
        return -1;
    }
    if (bReverse) {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        if (m_pPlayer->ReversePlay(m_iPlayPort.load()) != 0)
            WriteDebugLog("CGafren::ReversePlay player reverse failed\n");
    }
    if (m_SHttpStreamTrans.StartRecv() != 0) {
        CKeepLastError keep;
        m_SHttpStreamTrans.Close();
        ClosePlayerByMode();
        return -1;
    }
    return 0;
}

int32_t CGafren::StartRtsp(const char* pszStart, const char* pszEnd, bool bReverse) {
    m_uPlayBufSize = m_iStreamType.load() == PLAY_STREAM_PLAYBACK ? PLAY_BUF_PLAYBACK : PLAY_BUF_LIVE;
    m_uHeaderLen = PLAY_HEADER_SIZE;
    if (m_StreamTrans.Open(m_szURL, m_szAuth, m_byHeader, &m_uHeaderLen, m_iLinkType.load(),
                           &CGafren::CallBackMessage, this) != 0)
        return -1;
    if (!bReverse)
        CheckMediaInfo();
    KeepAudioFormat();
    if ((bReverse ? OpenPlayer() : OpenPlayerByMode()) != 0) {
        CKeepLastError keep;
        CloseRtsp();
        return -1;
    }
    if (bReverse) {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        if (m_pPlayer->ReversePlay(m_iPlayPort.load()) != 0)
            WriteDebugLog("CGafren::ReversePlay player reverse failed\n");
    }
    if (m_StreamTrans.PlayEx(pszStart, pszEnd, m_fScale.load()) != 0) {
        CKeepLastError keep;
        CloseRtsp();
        ClosePlayerByMode();
        return -1;
    }
    return 0;
}

void CGafren::FinishStart(bool bReverse) {
    if (m_iStreamType.load() == PLAY_STREAM_PLAYBACK)
        StartPlayBackCtrlThread();
    m_bPlaying.store(true);
    m_iPlayState.store(bReverse ? PLAY_STATE_REVERSE : PLAY_STATE_PLAYING);
    m_iStartMode.store(bReverse ? PLAY_START_REVERSE : PLAY_START_FORWARD);
}

void CGafren::StartPlayBackCtrlThread() {
    std::lock_guard<std::mutex> guard(m_lockThreads);
    if (m_hPlayBackCtrlThread || m_bStopThreads.load())
        return;
    if (MOX_Thread_Create(&m_hPlayBackCtrlThread, &CGafren::PlayBackCtrlThread, this, MOX_STACK_DEFAULT, 0) !=
        MOX_OK) {
        m_hPlayBackCtrlThread = nullptr;
        WriteDebugLog("Create playback contrl thread failed!");
    }
}

void CGafren::CloseRtsp() {
    if (m_StreamTrans.GetSessionId() != -1)
        m_StreamTrans.Close();
}

void CGafren::CloseTransport() {
    if (m_iLinkType.load() == PRT_SHTTP)
        m_SHttpStreamTrans.Close();
    else
        CloseRtsp();
}

bool CGafren::OnOwnThread(const std::atomic<uint32_t>& threadId) const {
    const uint32_t uId = threadId.load();
    return uId != 0 && uId == MOX_Thread_GetSelfId();
}

// A stop that runs on the thread itself (the page stopping the port from a
// message of that thread) cannot join it; the reaper joins it.
void CGafren::JoinThread(MOX_HANDLE& hThread, const std::atomic<uint32_t>& threadId) {
    CSessionReaper::Get().JoinOrDefer(hThread, threadId.load());
}

int32_t CGafren::Stop() {
    MOX_HANDLE hReconnect;
    MOX_HANDLE hCtrl;
    {
        std::lock_guard<std::mutex> guard(m_lockThreads);
        m_bStopThreads.store(true);
        if (m_iLinkType.load() == PRT_SHTTP)
            m_bSHttpStopping.store(true);
        hReconnect = m_hReconnectThread;
        hCtrl = m_hPlayBackCtrlThread;
        m_hReconnectThread = nullptr;
        m_hPlayBackCtrlThread = nullptr;
    }
    if (hReconnect) {
        MOX_SemPost(&m_hReconnectSem);
        JoinThread(hReconnect, m_uReconnectThreadId);
    }
    JoinThread(hCtrl, m_uPlayBackCtrlThreadId);

    int32_t iResult = 0;
    uint32_t uError = 0;
    if (m_iLinkType.load() == PRT_SHTTP) {
        m_SHttpStreamTrans.Close();
    } else if (m_StreamTrans.GetSessionId() != -1 && m_StreamTrans.Close() != 0) {
        iResult = -1;
        uError = GetSDKLastError();
    }
    m_HeadSwitch.byPending.store(0);
    m_HeadSwitch.byDrained.store(0);
    if (ClosePlayerByMode() != 0 && iResult == 0) {
        iResult = -1;
        uError = GetSDKLastError();
    }
    m_bPlaying.store(false);
    m_bRecvEnd.store(false);
    m_iPlayState.store(PLAY_STATE_STOPPED);
    m_iSycGroup = -1;
    m_hWaveform = nullptr;
    m_iStartMode.store(PLAY_START_NONE);
    // m_bStopThreads stays set: the port is about to die, and no transport
    // failure that still arrives may start another reconnect.
    if (iResult != 0)
        SetSDKLastError(uError);
    return iResult;
}

int32_t CGafren::ResetPlayWnd(GF_HWND hWnd) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    const int32_t iResult = m_pPlayer->SetVideoWindow(m_iPlayPort.load(), 0, hWnd);
    WriteDebugLog("CGafren::ResetPlayWnd last error[%u]\n", GetSDKLastError());
    m_hPlayWnd.store(hWnd);
    return iResult;
}
