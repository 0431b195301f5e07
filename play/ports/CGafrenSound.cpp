// The sound output of the process and the volume of a port. One stream at a
// time has the sound; the claim and the release happen under one lock, so
// two pages opening the sound at once never both get it. The lock is taken
// after a port's m_lockPlayer, never before it.
#include <mutex>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "play/ports/CGafren.h"
#include "play/ports/CGafrenMgr.h"

namespace gafren {

namespace {

enum : int32_t { SOUND_NO_OWNER = -1 };

struct SOUND_STATE {
    bool bSoundOn = false;
    bool bSoundShare = false;
    int32_t iSoundOwner = SOUND_NO_OWNER;
};

std::mutex& SoundLock() {
    static std::mutex s_lock;
    return s_lock;
}

SOUND_STATE& Sound() {
    static SOUND_STATE s_state;
    return s_state;
}

}  // namespace

int32_t CGafren::OpenSound() {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    std::lock_guard<std::mutex> sound(SoundLock());
    SOUND_STATE& s = Sound();
    s.bSoundShare = true;
    // A waveform target plays the sound through its own open.
    if (m_hWaveform) return 0;
    if (s.bSoundOn) {
        WriteDebugLog("CGafren::OpenSound sound already on, owner[%d]\n", s.iSoundOwner);
        SetSDKLastError(GF_ERROR_PLAY_SOUND_ERROR);
        return -1;
    }
    // The synchronous audio, when it runs, is what is heard.
    const int32_t iAudio = m_iAudioPort.load();
    if (m_pPlayer->PlaySound(iAudio >= 0 ? iAudio : m_iPlayPort.load()) != 0) return -1;
    s.bSoundOn = true;
    s.iSoundOwner = m_iPlayIndex;
    return 0;
}

int32_t CGafren::CloseSound() {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    std::lock_guard<std::mutex> sound(SoundLock());
    SOUND_STATE& s = Sound();
    if (!s.bSoundOn || s.iSoundOwner != m_iPlayIndex) return 0;
    s.bSoundShare = false;
    if (m_pPlayer->StopSound() != 0) return -1;
    s.bSoundOn = false;
    s.iSoundOwner = SOUND_NO_OWNER;
    return 0;
}

int32_t CGafren::CloseSoundOutput() {
    int32_t iOwner;
    {
        std::lock_guard<std::mutex> sound(SoundLock());
        SOUND_STATE& s = Sound();
        if (!s.bSoundOn) {
            s.bSoundShare = false;
            return 0;
        }
        iOwner = s.iSoundOwner;
    }
    std::shared_ptr<CGafren> pOwner = CGafrenMgr::GetInstance().Find(iOwner);
    if (pOwner) return pOwner->CloseSound();
    // An owner that is gone cannot hold the output; the player is told all
    // the same, and the output is free whatever it answers.
    std::lock_guard<std::mutex> sound(SoundLock());
    SOUND_STATE& s = Sound();
    if (!s.bSoundOn || s.iSoundOwner != iOwner) return 0;
    GetKinemodMgr(KINEMOD_TYPE_MAIN)->StopSound();
    s = SOUND_STATE();
    return 0;
}

// A reconnect keeps the sound: the reopened player port takes it again. Any
// other close, and the stop in every case, leaves the output free even when
// the player does not answer, since no player port of this stream plays.
void CGafren::ReleaseSoundOnClose() {
    if (m_bReconnecting.load() && !m_bStopThreads.load()) return;
    std::lock_guard<std::mutex> sound(SoundLock());
    SOUND_STATE& s = Sound();
    if (!s.bSoundOn || s.iSoundOwner != m_iPlayIndex) return;
    if (m_pPlayer->StopSound() != 0)
        WriteDebugLog("CGafren::ReleaseSoundOnClose StopSound failed[%u]\n", GetSDKLastError());
    s.bSoundOn = false;
    s.bSoundShare = false;
    s.iSoundOwner = SOUND_NO_OWNER;
}

// Failures are only logged: the audio plays on, silent, as a stream whose
// sound the page has not asked for.
void CGafren::MoveSoundToAudioPort(int32_t iAudioPort) {
    std::lock_guard<std::mutex> sound(SoundLock());
    const SOUND_STATE& s = Sound();
    if (!s.bSoundOn || s.iSoundOwner != m_iPlayIndex) return;
    if (m_pPlayer->PlaySound(iAudioPort) != 0 || ApplyKeptVolume(iAudioPort) != 0)
        WriteDebugLog("CGafren::MoveSoundToAudioPort failed[%u]\n", GetSDKLastError());
}

// The output is free afterwards whatever the player answers: the port that
// played it closes next.
void CGafren::ReleaseSoundOfAudio() {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    std::lock_guard<std::mutex> sound(SoundLock());
    SOUND_STATE& s = Sound();
    s.bSoundShare = false;
    if (!s.bSoundOn || s.iSoundOwner != m_iPlayIndex || m_iAudioPort.load() < 0) return;
    if (m_pPlayer->StopSound() != 0)
        WriteDebugLog("CGafren::ReleaseSoundOfAudio StopSound failed[%u]\n", GetSDKLastError());
    s.bSoundOn = false;
    s.iSoundOwner = SOUND_NO_OWNER;
}

int32_t CGafren::VolumeToPlayer(int32_t iPort, uint32_t uVolume) {
    if (uVolume <= PLAY_VOLUME_PERCENT_MAX) {
        const float fShare = static_cast<float>(uVolume) / static_cast<float>(PLAY_VOLUME_PERCENT_MAX);
        return m_pPlayer->SetVolume(iPort, static_cast<uint32_t>(fShare * static_cast<float>(PLAY_VOLUME_FULL)));
    }
    return m_pPlayer->AdjustWaveAudio(iPort, static_cast<int32_t>(uVolume - PLAY_VOLUME_PERCENT_MAX));
}

// With the synchronous audio running, its port is the one heard, unless a
// waveform target plays the sound: then the audio port stays silent.
int32_t CGafren::SetVolume(uint16_t wVolume) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    const int32_t iAudio = m_iAudioPort.load();
    int32_t iTarget = m_iPlayPort.load();
    if (iAudio >= 0) {
        if (!m_hWaveform)
            iTarget = iAudio;
        else if (m_pPlayer->SetVolume(iAudio, 0) != 0)
            return -1;
    }
    if (VolumeToPlayer(iTarget, wVolume) != 0) return -1;
    m_RenderValues.wVolume = wVolume;
    return 0;
}

int32_t CGafren::GetVolume() {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    const int32_t iAudio = m_iAudioPort.load();
    return m_pPlayer->GetVolume(iAudio >= 0 && !m_hWaveform ? iAudio : m_iPlayPort.load());
}

int32_t CGafren::ReapplyKept(int32_t iPort, bool bFishEye) {
    const PAGE_CALLBACKS cb = KeptCallbacks();
    if (cb.pfnDisplay && m_pPlayer->SetDisplayCallBack(iPort, &CGafren::DisplayTrampoline) != 0)
        WriteDebugLog("CGafren::ReapplyKept SetDisplayCallBack failed[%u]\n", GetSDKLastError());
    if (cb.pfnDraw && m_pPlayer->RigisterDrawFun(iPort, &CGafren::DrawTrampoline, m_iPlayIndex) != 0)
        WriteDebugLog("CGafren::ReapplyKept RigisterDrawFun failed[%u]\n", GetSDKLastError());
    if (!bFishEye) {
        if (cb.pfnAddition && m_pPlayer->RegisterAdditionDataCB(iPort, cb.uAdditionType,
                                                                &CGafren::AdditionDataTrampoline, m_iPlayIndex) != 0)
            WriteDebugLog("CGafren::ReapplyKept RegisterAdditionDataCB failed[%u]\n", GetSDKLastError());
        if (cb.pfnAudioDraw && m_pPlayer->RegisterAudioDrawFun(iPort, &CGafren::AudioDrawTrampoline, nullptr) != 0)
            WriteDebugLog("CGafren::ReapplyKept RegisterAudioDrawFun failed[%u]\n", GetSDKLastError());
    }
    if (m_hWaveform || m_iAudioPort.load() >= 0) return 0;
    std::lock_guard<std::mutex> sound(SoundLock());
    const SOUND_STATE& s = Sound();
    if (!s.bSoundOn || s.iSoundOwner != m_iPlayIndex) return 0;
    if (m_pPlayer->PlaySound(iPort) != 0) return -1;
    return ApplyKeptVolume(iPort);
}

}  // namespace gafren
