/*
 * Picks a sound device by asking the audio library for names in index order until one answers.
 */
#include "audio/AudioDevices.h"

#include "audio/CAudioModule.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

int32_t PickAudioDevice(bool bCapture, uint32_t* pIndex, char* pszName) {
    CAudioModule* pModule = GetAudioModule();
    uint32_t uCount = 0;
    if ((bCapture ? pModule->GetCaptureDeviceNum(&uCount) : pModule->GetPlayDeviceNum(&uCount)) != 0) return -1;
    // The count call itself succeeded here, so no error is stored yet.
    if (uCount == 0) {
        SetSDKLastError(GF_ERROR_AUDIOSDK_ERROR);
        return -1;
    }
    // With 12 devices counted, only indexes 0 to 9 are tried.
    for (uint32_t i = 0; i < uCount && i < AUDIO_DEVICE_TRIES; ++i) {
        const int32_t iResult = bCapture ? pModule->GetOneCaptureDeviceName(i, pszName, AUDIO_DEVICE_NAME)
                                         : pModule->GetOnePlayDeviceName(i, pszName, AUDIO_DEVICE_NAME);
        if (iResult == 0) {
            *pIndex = i;
            return 0;
        }
    }
    return -1;
}

}  // namespace gafren
