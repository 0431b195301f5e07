// Construction, the URL classification, the starts and the stop of a port.
#include "play/ports/CGafren.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/engine/CSessionReaper.h"
#include "play/ports/CGafrenEventSvr.h"
#include "play/ports/CGafrenMgr.h"
#include "play/ports/PlayUrlText.h"
#include "play/transports/StreamTransportFactory.h"

namespace gafren {

namespace {

// The roads of the play port's own making, then those of the transports.
std::unique_ptr<IStreamTransport> MakePortTransport(EStreamTransportKind eKind) {
    // Only the event-server transport is built here. When its allocation fails, the null result
    // makes StartRoad return -1 with the last error already set.
    if (eKind != STREAM_TRANSPORT_EVENT_SERVER) return MakeStreamTransport(eKind);
    std::unique_ptr<IStreamTransport> pTrans(new (std::nothrow) CGafrenEventSvr());
    if (!pTrans) SetSDKLastError(GF_ERROR_ALLOC_ERROR);
    return pTrans;
}

}  // namespace

CGafren::CGafren(int32_t iPlayIndex)
    : CEngineSession(iPlayIndex), m_iPlayIndex(iPlayIndex), m_pPlayer(GetKinemodMgr(KINEMOD_TYPE_MAIN)) {
    std::memset(m_szURL, 0, sizeof(m_szURL));
    std::memset(m_szAuth, 0, sizeof(m_szAuth));
    std::memset(m_byHeader, 0, sizeof(m_byHeader));
    std::memset(&m_SrParams, 0, sizeof(m_SrParams));
}

CGafren::~CGafren() {
    // The stop has joined the threads and closed the transport and the
    // player port; the transport object goes with the port.
    StopRecording();
    ReleaseStuckConverts();
}

// The first match wins, so the order of the tests matters: "sdk/playback" contains "sdk/play" and
// must be tested before it, or a playback URL would count as live. Some matches also replace the
// link type the caller gave.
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
    // Stands before the playback words, so a URL with both "channels" and "tracks" counts as live.
    if (has("channels") || has("qorvantis")) return PLAY_STREAM_LIVE;
    if (has("/vkp/playback/camera")) {
        m_iLinkType.store(PRT_VKP);
        m_bVod = 1;
        return PLAY_STREAM_PLAYBACK;
    }
    if (has("tracks") || has("vod") || has("ssd") || has("filename")) {
        if (has("vod")) m_bVod = 1;
        return PLAY_STREAM_PLAYBACK;
    }
    return PLAY_STREAM_UNKNOWN;
}

int32_t CGafren::CheckMediaInfo() {
    // The received header may be shorter than the structure. The zero-filled copy gives
    // ParseMediaHeader a full block in which missing bytes read as zero.
    uint8_t abHeader[QOR_MEDIAINFO_SIZE] = {};
    std::memcpy(abHeader, m_byHeader, m_uHeaderLen < QOR_MEDIAINFO_SIZE ? m_uHeaderLen : QOR_MEDIAINFO_SIZE);
    QOR_MEDIAINFO info;
    ParseMediaHeader(abHeader, &info);
    WriteDebugLog("CGafren::CheckMediaInfo version[0x%04x] system_format[%u] video_format[%u] audio_format[%u] "
                  "channels[%u] bits[%u] samplerate[%u] bitrate[%u] flag[0x%02x]\n",
                  info.media_version, info.system_format, info.video_format, info.audio_format, info.audio_channels,
                  info.audio_bits_per_sample, info.audio_samplesrate, info.audio_bitrate, info.flag);
    // Version and flag must both match; a new enough header with any other flag leaves the format
    // conversion off.
    m_bUseFormatConvert = info.media_version >= QOR_FORMAT_CONVERT_VERSION &&
                          (info.flag == QOR_FORMAT_CONVERT_FLAG_A || info.flag == QOR_FORMAT_CONVERT_FLAG_B);
    return 0;
}

// Kept apart from CheckMediaInfo because a reverse start skips that check but still needs the
// audio format.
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
    // A null credential counts as an empty one, so it clears whatever an earlier start had kept.
    if (!pszAuth) pszAuth = "";
    const size_t nUrl = std::strlen(pszUrl);
    const size_t nAuth = std::strlen(pszAuth);
    // A text as long as its field is refused too, since the terminator needs the last byte. Both
    // lengths are tested before either field changes, so a refusal leaves the old pair whole.
    if (nUrl >= PLAY_URL_FIELD || nAuth >= PLAY_AUTH_FIELD) {
        WriteDebugLog("CGafren::StartPlay url or credential too long\n");
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // When the source is the field itself, clearing it first would erase the text about to be
    // copied.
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
                           const char* pszStart, const char* pszEnd, int32_t iMode, const GF_TRANSCODE_PARAM* pTrans,
                           const GF_SR_PARAM* pSrParams, int32_t iSycGroup, void* hWaveform) {
    // Without this lock two starts could both find m_bPlaying false and set up the same port. The
    // mutex is not recursive, so code that already holds it has to call StartPlayLocked.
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
    m_bRecvEnd.store(false);
    m_bEndSent.store(false);
    m_hWaveform = hWaveform;
    if (!KeepStreamTexts(pszUrl, pszAuth)) return -1;
    m_iMode.store(iMode);
    // Stored before ClassifyURL runs, because that call may replace it with PRT_SHTTP or PRT_VKP;
    // the other order would undo its choice.
    m_iLinkType.store(iLinkType);
    m_hPlayWnd.store(hWnd);
    m_iStreamType.store(ClassifyURL(m_szURL));
    m_fScale.store(1.0f);
    if (pSrParams) std::memcpy(&m_SrParams, pSrParams, sizeof(m_SrParams));
    // The cast folds two range checks into one: a group of -1 becomes 4294967295 and fails the
    // upper limit. Without a start time the group is dropped as well.
    m_iSycGroup = pszStart && static_cast<uint32_t>(iSycGroup) <= PLAY_SYNC_GROUP_MAX ? iSycGroup : -1;
    m_HeadSwitch.byPending.store(0);
    m_HeadSwitch.byDrained.store(0);
    if (StartRoad(true, pszStart, pszEnd, pTrans, false) != 0) return -1;
    FinishStart(false);
    return RestoreFishEyeViews();
}

int32_t CGafren::ReversePlay(const char* pszUrl, const char* pszAuth, int32_t iLinkType, GF_HWND hWnd,
                             const char* pszStart, const char* pszEnd) {
    std::lock_guard<std::mutex> guard(m_lockStart);
    m_iLinkType.store(iLinkType);
    m_hPlayWnd.store(hWnd);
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
    if (!KeepStreamTexts(pszUrl, pszAuth)) return -1;
    m_iMode.store(PLAY_MODE_NORMAL);
    m_iStreamType.store(ClassifyURL(m_szURL));
    // The sign carries the direction to StartStream, which receives this scale but no separate
    // reverse flag.
    m_fScale.store(-1.0f);
    m_HeadSwitch.byPending.store(0);
    m_HeadSwitch.byDrained.store(0);
    // A reverse start has no event-server road.
    if (StartRoad(false, pszStart, pszEnd, nullptr, true) != 0) return -1;
    FinishStart(true);
    return 0;
}

int32_t CGafren::StartRoad(bool bEventServer, const char* pszStart, const char* pszEnd,
                           const GF_TRANSCODE_PARAM* pTrans, bool bReverse) {
    if (m_bStopThreads.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // A port streams one URL on one road; a reconnect opens the same
    // transport again, so it is made once.
    if (!m_pTrans) {
        const EStreamTransportKind eKind = ChooseStreamTransport(m_szURL, m_iLinkType.load(), bEventServer);
        m_pTrans = MakePortTransport(eKind);
        if (!m_pTrans) return -1;
        m_eTransKind.store(eKind);
        // Lets WakeForStop reach the transport from another thread without touching the
        // unique_ptr. It is published before the stop flag is read again, while a stop sets the
        // flag before it reads this pointer, so at least one side sees the other and the transport
        // is woken.
        m_pTransForWake.store(m_pTrans.get());
    }
    // A stop that claimed the port while the transport was made wakes it too.
    if (m_bStopThreads.load()) m_pTrans->WakeForStop();
    const STREAM_TRANSPORT_TRAITS& traits = m_pTrans->Traits();
    // Anything but playback gets the live size, a URL of unknown kind included.
    m_uPlayBufSize = m_iStreamType.load() == PLAY_STREAM_PLAYBACK ? traits.uPlaybackBufSize : traits.uLiveBufSize;

    // New reconnect credentials may replace the kept ones at any time; the
    // open works on a copy, wiped when it is done.
    char szAuth[PLAY_AUTH_FIELD];
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        std::memcpy(szAuth, m_szAuth, sizeof(szAuth));
    }
    STREAM_OPEN_PARAMS params;
    params.pszUrl = m_szURL;
    params.pszCredential = szAuth;
    params.iLinkType = m_iLinkType.load();
    params.pszStart = pszStart;
    params.pszEnd = pszEnd;
    params.pTransParam = reinterpret_cast<const uint8_t*>(pTrans);
    params.bReverse = bReverse;
    params.pfnCallback = &CGafren::CallBackMessage;
    params.pUser = this;
    params.pHeadSwitch = &m_HeadSwitch;
    // Goes in as the room in m_byHeader and is read afterwards as the header's length. It is set
    // anew for each open, since an earlier one may have left a smaller value.
    m_uHeaderLen = PLAY_HEADER_SIZE;
    const int32_t iOpen = m_pTrans->OpenStream(params, m_byHeader, &m_uHeaderLen);
    std::memset(szAuth, 0, sizeof(szAuth));
    if (iOpen != 0) return -1;
    // A road whose header comes later opens the player when it arrives.
    if (!traits.bHeaderLater) {
        if (!bReverse) CheckMediaInfo();
        KeepAudioFormat();
        if ((bReverse ? OpenPlayer() : OpenPlayerByMode()) != 0) {
            // Keeps the error of the failed player open from being replaced by one from closing
            // the transport.
            CKeepLastError keep;
            m_pTrans->CloseStream();
            return -1;
        }
    }
    // The player is switched to reverse before the transport starts, so that the first data
    // already meets it in that mode.
    if (bReverse) {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        if (m_pPlayer->ReversePlay(m_iPlayPort.load()) != 0)
            WriteDebugLog("CGafren::ReversePlay player reverse failed\n");
    }
    // By now both ends may be open, so a failure has to close the transport and the player, or the
    // next start would find them still in use.
    if (m_pTrans->StartStream(pszStart, pszEnd, m_fScale.load()) != 0) {
        CKeepLastError keep;
        m_pTrans->CloseStream();
        ClosePlayerByMode();
        return -1;
    }
    return 0;
}

// Called only after StartRoad has succeeded. Playback alone gets the control thread, and
// m_bPlaying is what makes a second start fail with an order error until Stop clears it.
void CGafren::FinishStart(bool bReverse) {
    if (m_iStreamType.load() == PLAY_STREAM_PLAYBACK) StartPlayBackCtrlThread();
    m_bPlaying.store(true);
    m_iPlayState.store(bReverse ? PLAY_STATE_REVERSE : PLAY_STATE_PLAYING);
    m_iStartMode.store(bReverse ? PLAY_START_REVERSE : PLAY_START_FORWARD);
}

void CGafren::StartPlayBackCtrlThread() {
    std::lock_guard<std::mutex> guard(m_lockThreads);
    // Stop raises the flag first and takes the handles under this same lock afterwards. A thread
    // is therefore either created in time for Stop to join it or not created at all. A handle
    // already present means that the thread exists.
    if (m_hPlayBackCtrlThread || m_bStopThreads.load()) return;
    if (MOX_Thread_Create(&m_hPlayBackCtrlThread, &CGafren::PlayBackCtrlThread, this, MOX_STACK_DEFAULT, 0) != MOX_OK) {
        m_hPlayBackCtrlThread = nullptr;
        WriteDebugLog("Create playback contrl thread failed!");
    }
}

// A port that never got a transport reports success, so stopping it is no error.
int32_t CGafren::CloseTransport() { return m_pTrans ? m_pTrans->CloseStream() : 0; }

bool CGafren::OnOwnThread(const std::atomic<uint32_t>& threadId) const {
    const uint32_t uId = threadId.load();
    // An id of 0 stands for a thread that has not recorded itself, and must not match any caller.
    return uId != 0 && uId == MOX_Thread_GetSelfId();
}

// A stop that runs on the thread itself (the page stopping the port from a
// message of that thread) cannot join it; the reaper joins it.
void CGafren::JoinThread(MOX_HANDLE& hThread, const std::atomic<uint32_t>& threadId) {
    CSessionReaper::Get().JoinOrDefer(hThread, threadId.load());
}

void CGafren::WakeForStop() {
    {
        // The flag changes under the mutex so that a thread which has just tested it and is about
        // to wait on m_cvWake cannot miss the notification.
        std::lock_guard<std::mutex> guard(m_lockWake);
        m_bStopThreads.store(true);
    }
    m_cvWake.notify_all();
    if (IStreamTransport* pTrans = m_pTransForWake.load()) pTrans->WakeForStop();
    if (CStreamTrans* pAudio = m_pAudioTransForWake.load()) pAudio->WakeForStop();
}

// Wakes first, then joins, then closes: the threads may be blocked in the transport, and they
// should be done with it and the player before either is closed. The transport goes before the
// player because it delivers the data the player consumes.
int32_t CGafren::Stop() {
    StopSycAudioPlay();
    WakeForStop();
    MOX_HANDLE hReconnect;
    MOX_HANDLE hCtrl;
    {
        // Taking the handles out and clearing them under the lock lets only one of two stops join
        // each thread. The joins come after the lock is released, so a thread that needs it can
        // still finish.
        std::lock_guard<std::mutex> guard(m_lockThreads);
        hReconnect = m_hReconnectThread;
        hCtrl = m_hPlayBackCtrlThread;
        m_hReconnectThread = nullptr;
        m_hPlayBackCtrlThread = nullptr;
    }
    JoinThread(hReconnect, m_uReconnectThreadId);
    JoinThread(hCtrl, m_uPlayBackCtrlThreadId);

    int32_t iResult = 0;
    uint32_t uError = 0;
    if (CloseTransport() != 0) {
        iResult = -1;
        uError = GetSDKLastError();
    }
    m_HeadSwitch.byPending.store(0);
    m_HeadSwitch.byDrained.store(0);
    StopRecording();
    // The player is closed even when the transport failed to close, but only the first failure is
    // reported: if both fail, the transport's error is the one returned.
    if (ClosePlayerByMode() != 0 && iResult == 0) {
        iResult = -1;
        uError = GetSDKLastError();
    }
    ReleaseSoundOnClose();  // a stop during a reconnect has no player port to close
    m_bPlaying.store(false);
    m_bRecvEnd.store(false);
    m_iPlayState.store(PLAY_STATE_STOPPED);
    m_iSycGroup = -1;
    m_hWaveform = nullptr;
    m_iStartMode.store(PLAY_START_NONE);
    // Later steps may have changed the last error, so the code of the first failure is put back
    // just before returning.
    if (iResult != 0) SetSDKLastError(uError);
    return iResult;
}

int32_t CGafren::ResetPlayWnd(GF_HWND hWnd) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    const int32_t iResult = m_pPlayer->SetVideoWindow(m_iPlayPort.load(), 0, hWnd);
    WriteDebugLog("CGafren::ResetPlayWnd last error[%u]\n", GetSDKLastError());
    // The new window is remembered whatever the player answered; the caller learns of a refusal
    // only from the result.
    m_hPlayWnd.store(hWnd);
    return iResult;
}

}  // namespace gafren
