// The synchronous audio of a port: a second RTSP session whose audio goes
// into a second player port of the same player, played in step with the
// video's player port (or shown as a waveform), paused, resumed and sped up
// with the video and held back by the same buffer rule.
//
// A start or a stop claims the audio (m_iAudioState) and holds no lock while
// it opens or closes: the audio session calls back on its own thread, and
// the page may stop the audio or the port from the messages sent there.
#include <cstring>
#include <new>

#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "play/players/PlayerSettings.h"
#include "play/ports/CGafren.h"
#include "play/ports/CGafrenMgr.h"

namespace gafren {

namespace {

enum EAudioState : int32_t {
    AUDIO_IDLE = 0,
    AUDIO_BUSY = 1,  // a start or a stop works on it
    AUDIO_RUNNING = 2,
};

enum : int32_t {
    SYC_AUDIO_MODE_MAX = 1,  // higher modes start nothing
    AUDIO_STREAM_OPEN_MODE_FILE = 1,
    AUDIO_STREAM_TYPE_AUDIO = 1,
    AUDIO_THREAD_MODEL = 1,
    AUDIO_IDLE_REFRESH_ON = 1,
    AUDIO_IDLE_REFRESH_MS = 50,
    AUDIO_IDLE_REFRESH_MODE = 1,
    AUDIO_NO_SYNC_GROUP = -1,
    AUDIO_DEFAULT_PIC_TYPE = 0,
};

const float kAudioSuspendFactor = 0.9f;
const float kAudioSuspendFactorSingleFrame = 0.8f;
const float kAudioStartScale = 1.0f;

}  // namespace

int32_t CGafren::StartSycAudioPlay(const char* pszUrl, const char* pszAuth, int32_t iMode) {
    if (iMode > SYC_AUDIO_MODE_MAX) return 0;
    if (!pszUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iState = AUDIO_IDLE;
    if (m_bStopThreads.load() || !m_iAudioState.compare_exchange_strong(iState, AUDIO_BUSY)) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    auto giveUp = [this]() {
        m_bAudioStopAsked.store(false);
        m_iAudioState.store(AUDIO_IDLE);
        return -1;
    };
    // Every start begins afresh: a stop of the last run must not make this
    // one drop its data, and the header store offers its whole size.
    m_bAudioStop.store(false);
    m_uAudioHeaderLen = PLAY_AUDIO_HEADER_SIZE;
    if (!m_pAudioTrans) {
        m_pAudioTrans.reset(new (std::nothrow) CStreamTrans());
        if (!m_pAudioTrans) {
            SetSDKLastError(GF_ERROR_ALLOC_ERROR);
            return giveUp();
        }
        m_pAudioTransForWake.store(m_pAudioTrans.get());
    }
    // A stop that claimed the port while the session was made wakes it too.
    if (m_bStopThreads.load()) m_pAudioTrans->WakeForStop();
    if (m_pAudioTrans->Open(pszUrl, pszAuth ? pszAuth : "", m_byAudioHeader, &m_uAudioHeaderLen, STREAM_TRANS_MODE_0,
                            &CGafren::SycAudioCallBackMessage, this) != 0)
        return giveUp();
    if (OpenAudioPlayer() != 0) {
        CKeepLastError keep;
        m_pAudioTrans->CloseStream();
        return giveUp();
    }
    if (m_pAudioTrans->PlayEx(nullptr, nullptr, kAudioStartScale) != 0) {
        CKeepLastError keep;
        m_pAudioTrans->CloseStream();
        CloseAudioPlayer();
        return giveUp();
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        m_bAudioLive = true;
    }
    m_iAudioState.store(AUDIO_RUNNING);
    // A stop that came while this start ran left the closing to it.
    if (m_bStopThreads.load()) {
        StopSycAudioPlay();
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (m_bAudioStopAsked.load()) StopSycAudioPlay();
    return 0;
}

int32_t CGafren::StopSycAudioPlay() {
    m_bAudioStop.store(true);
    int32_t iState = AUDIO_RUNNING;
    if (!m_iAudioState.compare_exchange_strong(iState, AUDIO_BUSY)) {
        if (iState == AUDIO_BUSY) m_bAudioStopAsked.store(true);
        return 0;
    }
    ReleaseSoundOfAudio();
    CloseSycAudio();
    m_bAudioStopAsked.store(false);
    m_iAudioState.store(AUDIO_IDLE);
    return 0;
}

void CGafren::CloseSycAudio() {
    {
        // The controls and the flow control leave the audio alone from now on.
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        m_bAudioLive = false;
    }
    // The library calls back no more once the session is closed.
    m_pAudioTrans->CloseStream();
    CloseAudioPlayer();
}

int32_t CGafren::OpenAudioPlayer() {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (m_iAudioPort.load() >= 0) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    int32_t iPort = -1;
    if (m_pPlayer->GetPort(&iPort) != 0) {
        WriteDebugLog("CGafren::OpenAudioPlayer GetPort failed[%u]\n", GetSDKLastError());
        return -1;
    }
    auto fail = [&](const char* pszStep, bool bStreamOpen) {
        CKeepLastError keep;
        WriteDebugLog("CGafren::OpenAudioPlayer %s failed[%u]\n", pszStep, GetSDKLastError());
        if (bStreamOpen) m_pPlayer->CloseStream(iPort);
        m_pPlayer->FreePort(iPort);
        return -1;
    };
    const bool bWaveform = m_hWaveform != nullptr;
    if (m_iStreamType.load() == PLAY_STREAM_PLAYBACK) m_pPlayer->SetStreamOpenMode(iPort, AUDIO_STREAM_OPEN_MODE_FILE);
    if (bWaveform &&
        m_pPlayer->IdleAutoRefreshEx(iPort, AUDIO_IDLE_REFRESH_ON, AUDIO_IDLE_REFRESH_MS, AUDIO_IDLE_REFRESH_MODE) != 0)
        return fail("IdleAutoRefreshEx", false);
    if (m_pPlayer->SetStreamType(iPort, AUDIO_STREAM_TYPE_AUDIO) != 0) return fail("SetStreamType", false);
    if (m_pPlayer->OpenStream(iPort, m_byAudioHeader, m_uAudioHeaderLen, m_uPlayBufSize) != 0)
        return fail("OpenStream", false);
    // The player lays a picture only over an open stream.
    if (bWaveform) {
        CKeepLastError keep;
        if (SetPicInfoToPlayer(GetDefaultPicturePath(), AUDIO_DEFAULT_PIC_TYPE, 1, iPort) != 0)
            WriteDebugLog("CGafren::OpenAudioPlayer default picture failed[%u]\n", GetSDKLastError());
    }
    int32_t iGroup = m_iSycGroup;
    if (iGroup < 0) {
        CKeepLastError keep;
        m_pPlayer->SetSycGroup(AUDIO_NO_SYNC_GROUP, static_cast<uint32_t>(AUDIO_NO_SYNC_GROUP));
        iGroup = m_iPlayPort.load();
    }
    if (m_pPlayer->SetAudioThreadModel(iPort, AUDIO_THREAD_MODEL) != 0) return fail("SetAudioThreadModel", true);
    const GF_AudioDrawCallBack pfnAudioDraw = KeptCallbacks().pfnAudioDraw;
    if (pfnAudioDraw && m_pPlayer->RegisterAudioDrawFun(iPort, &CGafren::AudioDrawTrampoline, nullptr) != 0)
        WriteDebugLog("CGafren::OpenAudioPlayer RegisterAudioDrawFun failed[%u]\n", GetSDKLastError());
    if (bWaveform) {
        if (m_pPlayer->PlaySoundShare(iPort) != 0) WriteDebugLog("CGafren::OpenAudioPlayer PlaySoundShare failed\n");
        if (m_pPlayer->SetVolume(iPort, 0) != 0) WriteDebugLog("CGafren::OpenAudioPlayer SetVolume failed\n");
        if (m_pPlayer->PlayAudioWaveform(iPort, m_hWaveform, 0) != 0)
            WriteDebugLog("CGafren::OpenAudioPlayer PlayAudioWaveform failed\n");
    } else if (iGroup >= 0 && iGroup <= static_cast<int32_t>(PLAY_SYNC_GROUP_MAX)) {
        // Only a group the player has: a video player port numbered above
        // the groups names none.
        if (m_pPlayer->SetSycGroup(iPort, static_cast<uint32_t>(iGroup)) != 0)
            WriteDebugLog("CGafren::OpenAudioPlayer SetSycGroup failed[%u]\n", GetSDKLastError());
    }
    if (!bWaveform && m_pPlayer->Play(iPort, nullptr) != 0) return fail("Play", true);
    if (!bWaveform) MoveSoundToAudioPort(iPort);
    CGafrenMgr::GetInstance().MapPlayerPort(iPort, shared_from_this(), m_pPlayer);
    m_iAudioPort.store(iPort);
    return 0;
}

// The port is taken out under m_lockPlayer and closed after it is released:
// the player's close waits for an audio-draw callback in flight, which may
// call an export that takes the lock.
int32_t CGafren::CloseAudioPlayer() {
    int32_t iPort;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        iPort = m_iAudioPort.exchange(-1);
    }
    if (iPort < 0) return 0;
    // An input in flight ends before the port goes; later ones see -1.
    { std::lock_guard<std::mutex> input(m_lockAudioInput); }
    if (m_hWaveform) m_pPlayer->StopSoundShare(iPort);
    return ClosePlayerPort(iPort);
}

int CGafren::SycAudioCallBackMessage(int iMsg, int iDataType, const uint8_t* pBuf, uint32_t uLen, void* pUser) {
    (void)iDataType;
    CGafren* pThis = static_cast<CGafren*>(pUser);
    if (!pThis) return 0;
    int32_t iCode;
    switch (iMsg) {
    case TRANS_MSG_DATA: pThis->InputAudioData(pBuf, uLen); return 0;
    case TRANS_MSG_ERROR:
    case TRANS_MSG_TIMEOUT: iCode = GF_AUDIO_PLAY_EXCEPTION; break;
    case TRANS_MSG_CLOSED: iCode = GF_AUDIO_PLAYBACK_END; break;
    default: return 0;
    }
    // The audio is never reconnected. A session that a stop closes ends as
    // asked; the page hears only of an end it did not ask for.
    if (pThis->m_bAudioStop.load()) return 0;
    // The page may stop the port from this message: the port then dies on
    // the reaper's thread, not on this one.
    std::shared_ptr<CGafren> pKeep = pThis->weak_from_this().lock();
    pThis->SendMessage(iCode);
    if (pKeep && pKeep->IsStopping()) CSessionReaper::Get().DeferRelease(std::move(pKeep));
    return 0;
}

int32_t CGafren::InputAudioData(const uint8_t* pBuf, uint32_t uLen) {
    if (m_iAudioPort.load() < 0) {
        WriteDebugLog("CGafren::InputAudioData no audio port, index[%d]\n", m_iPlayIndex);
        return 0;
    }
    for (uint32_t uTry = 0; uTry < PLAY_INPUT_TRIES_LIVE; ++uTry) {
        if (!pBuf) break;
        bool bAccepted;
        {
            std::lock_guard<std::mutex> guard(m_lockAudioInput);
            const int32_t iPort = m_iAudioPort.load();
            if (iPort < 0) break;
            bAccepted = m_pPlayer->InputData(iPort, pBuf, uLen) == 0;
        }
        if (bAccepted || m_bAudioStop.load() || m_bStopThreads.load()) break;
        WriteDebugLog("CGafren::InputAudioData player refused %u bytes, try %u\n", uLen, uTry + 1);
        if (uTry + 1 < PLAY_INPUT_TRIES_LIVE && WaitForWake(PLAY_INPUT_RETRY_MS, false)) break;
    }
    return 0;
}

void CGafren::AudioPlayBackCtrl() {
    bool bDraining = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        const int32_t iPort = m_iAudioPort.load();
        const int32_t iState = m_iPlayState.load();
        if (!m_bAudioLive || iPort < 0) return;
        if (iState != PLAY_STATE_PLAYING && iState != PLAY_STATE_SINGLE_FRAME && iState != PLAY_STATE_REVERSE) return;
        const float fFactor = iState == PLAY_STATE_SINGLE_FRAME ? kAudioSuspendFactorSingleFrame : kAudioSuspendFactor;
        const int32_t iRemain = m_pPlayer->GetSourceBufferRemain(iPort);
        const float fSize = static_cast<float>(static_cast<int32_t>(m_uPlayBufSize));
        if (m_bRecvEnd.load()) {
            // The audio plays out what it holds before the video's end is looked at.
            bDraining = iRemain >= 0 || m_pPlayer->GetBufferValue(iPort, PLAY_BUFFER_KIND_AUDIO) > 0;
        } else if (static_cast<float>(iRemain) >= fSize * fFactor) {
            if (m_pAudioTrans->IsPlaying() && m_pAudioTrans->PauseEx() == 0)
                WriteDebugLog("bStartAudioPlayBackCtrl suspend getting stream,iSizeRemain=%d,m_iPlayBufSize=%d!\n",
                              iRemain, static_cast<int32_t>(m_uPlayBufSize));
        } else if (!m_pAudioTrans->IsPlaying()) {
            // No low mark: the audio flows again as soon as it is below the high one.
            if (m_pAudioTrans->ChangeRateEx(m_fScale.load(), static_cast<int32_t>(m_bVod)) == 0)
                WriteDebugLog("bStartAudioPlayBackCtrl continue getting stream!\n");
        }
    }
    if (bDraining) WaitForWake(PLAY_CTRL_ROUND_MS, false);
}

void CGafren::SycAudioPause(bool bPause) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (!m_bAudioLive) return;
    if ((bPause ? m_pAudioTrans->PauseEx() : m_pAudioTrans->ResumeEx()) != 0)
        WriteDebugLog("CGafren::SycAudioPause %s failed[%u]\n", bPause ? "pause" : "resume", GetSDKLastError());
    m_pPlayer->Pause(m_iAudioPort.load(), bPause ? 1 : 0);
}

void CGafren::SycAudioRate(float fScale, bool bFast) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (!m_bAudioLive) return;
    m_pAudioTrans->ChangeRateEx(fScale, static_cast<int32_t>(m_bVod));
    if (bFast)
        m_pPlayer->Fast(m_iAudioPort.load());
    else
        m_pPlayer->Slow(m_iAudioPort.load());
}

}  // namespace gafren
