// The two threads of a port: the reconnect of a failed live stream and the
// playback control that throttles the device by the player's buffer level.
#include <chrono>
#include <cstring>
#include <string>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "play/ports/CGafren.h"
#include "play/transports/StreamUrl.h"

namespace gafren {

namespace {

const float kSuspendFactor = 0.9f;
const float kSuspendFactorSingleFrame = 0.8f;
const float kResumeFactor = 0.1f;
const float kSingleFrameResumeScale = 0.5f;

bool IsRefusedForGood(uint32_t uError) {
    return uError >= PLAY_RECONNECT_REFUSED_FIRST && uError <= PLAY_RECONNECT_REFUSED_LAST;
}

bool IsFlowState(int32_t iState) {
    return iState == PLAY_STATE_PLAYING || iState == PLAY_STATE_SINGLE_FRAME || iState == PLAY_STATE_REVERSE;
}

}  // namespace

uint32_t CGafren::ReconnectThread(void* pArg) {
    CGafren* pThis = static_cast<CGafren*>(pArg);
    // Kept alive to the end even when the page stops the port from one of
    // this thread's messages.
    std::shared_ptr<CGafren> pKeep = pThis->weak_from_this().lock();
    pThis->m_uReconnectThreadId.store(MOX_Thread_GetSelfId());
    pThis->DoReconnect();
    return 0;
}

void CGafren::DoReconnect() {
    for (;;) {
        const bool bStarted = ReconnectRound();
        {
            // Credentials that came for this reconnect are in place; a later
            // reconnect waits its whole time again.
            std::lock_guard<std::mutex> guard(m_lockWake);
            m_bReconnectInfoChanged.store(false);
            m_bReconnecting.store(false);
        }
        // The new stream may have failed while this thread still counted as
        // the reconnect; that failure was not followed, so it is followed
        // here, unless a failure arriving since has started its own.
        if (!bStarted || !m_bFailedWhileReconnecting.exchange(false) || m_bStopThreads.load() ||
            m_bReconnecting.exchange(true))
            return;
        WriteDebugLog("CGafren::DoReconnect stream failed during its start, index[%d]\n", m_iPlayIndex);
        SendMessage(GF_PLAY_RECONNECT);
    }
}

bool CGafren::WaitForWake(uint32_t uMs, bool bReconnectInfo) {
    std::unique_lock<std::mutex> lock(m_lockWake);
    m_cvWake.wait_for(lock, std::chrono::milliseconds(uMs),
                      [&] { return m_bStopThreads.load() || (bReconnectInfo && m_bReconnectInfoChanged.load()); });
    return m_bStopThreads.load();
}

bool CGafren::ReconnectRound() {
    std::unique_lock<std::mutex> start(m_lockStart);
    // A failed start is stopped by the table, which joins this thread.
    if (m_bStopThreads.load()) return false;
    CloseTransport();
    ClosePlayerByMode();
    m_bPlaying.store(false);
    for (;;) {
        if (start.owns_lock()) start.unlock();
        if (WaitForWake(PLAY_RECONNECT_WAIT_MS, true)) return false;
        start.lock();
        if (m_bStopThreads.load()) return false;
        char szUrl[PLAY_URL_FIELD];
        char szAuth[PLAY_AUTH_FIELD];
        GF_SR_PARAM srParams;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
            std::memcpy(szUrl, m_szURL, sizeof(szUrl));
            std::memcpy(szAuth, m_szAuth, sizeof(szAuth));
            srParams = m_SrParams;
            std::lock_guard<std::mutex> wake(m_lockWake);
            m_bReconnectInfoChanged.store(false);
        }
        const std::string strLogUrl = gafren::StreamUrlForLog(szUrl);
        WriteDebugLog("Start reconnect, url:%s\n", strLogUrl.c_str());
        // Failures of the streams closed so far are over and done with.
        m_bFailedWhileReconnecting.store(false);
        if (StartPlayLocked(szUrl, szAuth, m_iLinkType.load(), m_hPlayWnd.load(), nullptr, nullptr, m_iMode.load(),
                            nullptr, &srParams, -1, m_hWaveform) == 0) {
            WriteDebugLog("Reconnect succeed, url:%s\n", strLogUrl.c_str());
            return true;
        }
        std::memset(szAuth, 0, sizeof(szAuth));
        start.unlock();  // the page may act on the messages below
        if (m_bStopThreads.load()) return false;
        if (IsRefusedForGood(GetSDKLastError())) {
            SendMessage(GF_PLAY_EXCEPTION);
            return false;
        }
        SendMessage(GF_PLAY_RECONNECT);
        WriteDebugLog("Reconnect failed, url:%s\n", strLogUrl.c_str());
    }
}

int32_t CGafren::SetReconnectInfo(const char* pszAuth) {
    if (!pszAuth) return -1;
    const size_t nAuth = std::strlen(pszAuth);
    if (nAuth >= PLAY_AUTH_FIELD) {
        // Refused whole: a cut credential would only fail at the device.
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        std::memset(m_szAuth, 0, sizeof(m_szAuth));
        std::memcpy(m_szAuth, pszAuth, nAuth);
        // One flag, not a count: any number of calls make one early attempt
        // of the running reconnect. A healthy port only keeps the credentials
        // for its next reconnect, which waits its whole time.
        std::lock_guard<std::mutex> wake(m_lockWake);
        if (m_bReconnecting.load()) m_bReconnectInfoChanged.store(true);
    }
    m_cvWake.notify_all();
    WriteDebugLog("CGafren::SetReconnectInfo index[%d] credential replaced\n", m_iPlayIndex);
    return 0;
}

uint32_t CGafren::PlayBackCtrlThread(void* pArg) {
    CGafren* pThis = static_cast<CGafren*>(pArg);
    std::shared_ptr<CGafren> pKeep = pThis->weak_from_this().lock();
    pThis->m_uPlayBackCtrlThreadId.store(MOX_Thread_GetSelfId());
    pThis->PlayBackCtrl();
    return 0;
}

// Each round reads the player's buffer level: a finished playback is
// announced once the player has played it out; a changed play head waits
// until the player is empty; a road that suspends its device by the buffer
// level is suspended near full and resumed near empty.
void CGafren::PlayBackCtrl() {
    const bool bFlowSuspend = m_pTrans->Traits().bFlowSuspend;
    bool bSuspended = false;
    while (!m_bStopThreads.load()) {
        if (m_iAudioPort.load() >= 0) AudioPlayBackCtrl();
        bool bEnded = false;
        {
            std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
            const int32_t iPort = m_iPlayPort.load();
            const int32_t iState = m_iPlayState.load();
            if (iPort >= 0 && IsFlowState(iState)) {
                const float fFactor = iState == PLAY_STATE_SINGLE_FRAME ? kSuspendFactorSingleFrame : kSuspendFactor;
                const int32_t iRemain = m_pPlayer->GetSourceBufferRemain(iPort);
                const float fRemain = static_cast<float>(iRemain);
                const float fSize = static_cast<float>(static_cast<int32_t>(m_uPlayBufSize));
                if (m_bRecvEnd.load()) {
                    if (iRemain < 0 && m_pPlayer->GetBufferValue(iPort, PLAY_BUFFER_KIND_VIDEO) <= 0 &&
                        m_pPlayer->GetBufferValue(iPort, PLAY_BUFFER_KIND_AUDIO) <= 0) {
                        WriteDebugLog("PlayBackCtrl play end, index[%d]\n", m_iPlayIndex);
                        bEnded = true;
                    }
                } else if (m_HeadSwitch.byPending.load() && iRemain <= 0) {
                    if (m_pPlayer->GetBufferValue(iPort, PLAY_BUFFER_KIND_VIDEO) <= 0) m_HeadSwitch.byDrained.store(1);
                } else if (bFlowSuspend) {
                    if (!bSuspended) {
                        if (fRemain >= fSize * fFactor) {
                            m_pTrans->PauseStream();
                            WriteDebugLog("PlayBackCtrl suspend getting stream!\n");
                            bSuspended = true;
                        }
                    } else if (fRemain < kResumeFactor * fSize) {
                        if (!m_pTrans->IsStreamFlowing()) {
                            if (m_bReceiving.load()) {
                                const float fRate =
                                    iState == PLAY_STATE_SINGLE_FRAME ? kSingleFrameResumeScale : m_fScale.load();
                                m_pTrans->SetStreamRate(fRate, static_cast<int32_t>(m_bVod));
                                m_bReceiving.store(false);
                            }
                            WriteDebugLog("PlayBackCtrl continue getting stream!\n");
                        }
                    } else if (fRemain > fSize * fFactor && m_pTrans->IsStreamFlowing()) {
                        m_pTrans->PauseStream();
                        WriteDebugLog("PlayBackCtrl suspend getting stream!\n");
                    }
                }
            }
        }
        if (bEnded) {
            SendPlaybackEnd();
            return;
        }
        if (WaitForWake(PLAY_CTRL_ROUND_MS, false)) return;
    }
}

}  // namespace gafren
