// The audio-play state of a CAudioTalkSession: the stream transports, the
// play handle and parameters, the play state and the WAV recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "play/transports/CSHttpStreamTrans.h"
#include "play/transports/CStreamTrans.h"
#include "runtime/mox.h"
#include "siblings/abi/SonmereApi.h"

namespace gafren {

enum EAudioPlayConst : uint32_t {
    AUDIO_PLAY_TEXT_MAX = 256,  // URL and credential, terminator included
    AUDIO_PLAY_HEAD_MAX = 256,
    WAV_HEADER_SIZE = 44,
    WAV_RIFF_BASE = 36,
    WAV_FMT_SIZE = 16,
    WAV_FORMAT_PCM = 1,
    WAV_DATA_MAX = 0xFFFFFFFFu - WAV_RIFF_BASE,  // the RIFF size must still fit 32 bits
    AUDIO_TIME_FIELDS = 8,
    AUDIO_TIME_YEAR_MIN = 1970,
    AUDIO_TIME_YEAR_MAX = 2037,
    AUDIO_LEVEL_FLOOR = 91,  // the level scale's offset
    AUDIO_LEVEL_RECORD = 8,  // bytes per level record
    AUDIO_ADDITION_FLAG_OFFSET = 12,
};

enum EAudioPlayType : int32_t {
    AUDIO_PLAY_NONE = -1,
    AUDIO_PLAY_LIVE = 0,      // RTSP
    AUDIO_PLAY_RECORDED = 1,  // RTSP
    AUDIO_PLAY_HTTP = 2,      // private stream protocol over HTTP
};

enum EAudioPlayState : uint32_t {
    AUDIO_STATE_STOPPED = 0,
    AUDIO_STATE_PLAYING = 1,
    AUDIO_STATE_PAUSED = 2,
};

class CPlayState {
public:
    CStreamTrans m_rtsp;
    gafren::CSHttpStreamTrans m_http;
    std::atomic<uint8_t> m_bPlaying{0};
    std::atomic<uint8_t> m_bMuted{1};
    char m_szUrl[AUDIO_PLAY_TEXT_MAX] = {};
    char m_szCredential[AUDIO_PLAY_TEXT_MAX] = {};
    int32_t m_iType = AUDIO_PLAY_NONE;
    uint8_t m_head[AUDIO_PLAY_HEAD_MAX] = {};
    uint32_t m_uHeadLen = 0;
    AUDIO_PARAM m_param{};
    int32_t m_iHandle = -1;
    std::atomic<uint8_t> m_bEndReported{0};
    std::atomic<uint8_t> m_bClosed{0};
    std::atomic<uint32_t> m_uState{AUDIO_STATE_STOPPED};
    std::mutex m_lockPause;
    std::mutex m_lockWav;
    MOX_HANDLE m_hWav = MOX_INVALID_FILE;
    uint8_t m_wavHeader[WAV_HEADER_SIZE] = {};
    uint32_t m_uWavBytes = 0;
    bool m_bRtspOpen = false;
    bool m_bHttpOpen = false;

    void Wake() {
        m_bMuted = 1;
        m_rtsp.WakeForStop();
        m_http.WakeForStop();
    }
    bool OnTransportThread() const { return false; }
};

}  // namespace gafren
