// The player stand-in's sound side of a port: its volume, and the audio
// waveform and addition-data callbacks raised on the port's decode thread
// with each frame shown. Like the other callbacks they end before a stop,
// a close or a new registration returns.
#include <cstring>

#include "siblings/kinemod/KinemodPort.h"

namespace kinemod {
namespace {

enum : uint32_t {
    KINEVO_WAVE_BYTES = 32,     // one waveform slice per frame
    KINEVO_ADDITION_BYTES = 8,  // frame number and time stamp, little-endian
};

void PutLe32(uint8_t* p, uint32_t u) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

int32_t CKinevoPort::SetVolume(uint16_t nVolume) {
    m_nVolume = nVolume;
    return 1;
}

void CKinevoPort::SetAudioDrawCallBack(Lock& lock, KinevoAudioDrawCB pfn, void* pUser) {
    m_pfnAudioDraw = pfn;
    m_pAudioDrawUser = pUser;
    WaitCallbacks(lock);
}

void CKinevoPort::SetAdditionCallBack(Lock& lock, uint32_t nType, KinevoAdditionDataCB pfn, int32_t nUser) {
    m_pfnAddition = pfn;
    m_nAdditionType = nType;
    m_nAdditionUser = nUser;
    WaitCallbacks(lock);
}

void CKinevoPort::RaiseFrameData(Lock& lock) {
    if (!m_bPlaying || (!m_pfnAudioDraw && !m_pfnAddition)) return;
    const uint32_t uGeneration = m_uGeneration;
    const uint32_t uNumber = m_stats.uLastNumber;
    const uint32_t uStamp = m_stats.uLastStampMs;
    KinevoAudioDrawCB pfnWave = m_pfnAudioDraw;
    void* pWaveUser = m_pAudioDrawUser;
    m_wave.resize(KINEVO_WAVE_BYTES);
    for (uint32_t i = 0; i < KINEVO_WAVE_BYTES; ++i)
        m_wave[i] = static_cast<uint8_t>(uNumber + i);
    uint8_t abAddition[KINEVO_ADDITION_BYTES];
    PutLe32(abAddition, uNumber);
    PutLe32(abAddition + 4, uStamp);
    ++m_nInCallback;
    lock.unlock();
    if (pfnWave) pfnWave(m_nPort, m_wave.data(), KINEVO_WAVE_BYTES, pWaveUser);
    lock.lock();
    // The waveform callback may have stopped or closed the stream.
    KinevoAdditionDataCB pfnData = m_bPlaying && m_uGeneration == uGeneration ? m_pfnAddition : nullptr;
    const uint32_t nType = m_nAdditionType;
    const int32_t nUser = m_nAdditionUser;
    if (pfnData) {
        lock.unlock();
        pfnData(m_nPort, nType, abAddition, KINEVO_ADDITION_BYTES, nUser);
        lock.lock();
    }
    --m_nInCallback;
    m_cv.notify_all();
}

}  // namespace kinemod
