// Choosing the sound device a session uses.
#pragma once

#include <cstdint>

namespace gafren {

enum EAudioDeviceConst : uint32_t {
    AUDIO_DEVICE_TRIES = 10,  // devices asked for their name, at most
    AUDIO_DEVICE_NAME = 256,
};

// The first of at most ten capture (or play) devices below the library's
// count that gives its name: its index and name. 0, or -1 (no device, or
// none answers; error 600 or the library's).
int32_t PickAudioDevice(bool bCapture, uint32_t* pIndex, char* pszName);

}  // namespace gafren
