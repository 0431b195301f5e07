// CAudioTalkSession: the session of HTTP voice talk, of microphone capture
// into the saved-audio buffer, and of audio stream playback (one use per
// session, chosen by the export that allocated it). The intercom library
// captures, encodes, decodes and plays; CVoiceTrans carries the talk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/AudioDevices.h"
#include "audio/CVoiceTrans.h"
#include "core/engine/CEngineSession.h"
#include "siblings/abi/SonmereApi.h"

namespace gafren {

enum ETalkSessionKind : int32_t {
    TALK_KIND_NONE = 0,
    TALK_KIND_VOICE,  // GF_StartVoiceTalk
    TALK_KIND_SAVE,   // GF_StartSaveAudio
    TALK_KIND_PLAY,   // GF_StartAudioPlay
};

enum EAudioTalkConst : uint32_t {
    AUDIO_ENCODE_INDEX_MAX = 9,
    AUDIO_DEFAULT_RATE = 16000,
    AUDIO_DEFAULT_BIT_RATE = 16000,
    AUDIO_DEFAULT_CODEC = 3,
    AUDIO_BITS = 16,
    AUDIO_FRAME_FLAG_TALK = 0,
    AUDIO_FRAME_FLAG_STREAM = 1,
};

// The parameters an encode index stands for.
struct AudioChoice {
    AUDIO_PARAM param{};
    bool bFramed = false;
};

class CPlayState;

class CAudioTalkSession : public CEngineSession {
public:
    explicit CAudioTalkSession(int32_t iIndex);
    ~CAudioTalkSession() override;

    void SetKind(ETalkSessionKind eKind) { m_eKind = eKind; }
    ETalkSessionKind Kind() const { return m_eKind; }

    // HTTP voice talk.
    int32_t StartTalk(const char* szOpenUrl, const char* szCloseUrl, const char* szDataUrl, const char* szCredential,
                      int32_t iEncodeIndex, int32_t iBitRate, int32_t iSampleRate, int32_t iPlayChannels,
                      int32_t iCaptureChannels, int32_t iTalkMode);
    int32_t StopTalk();
    // Microphone capture into the saved-audio buffer.
    int32_t StartSaveVideo(int32_t iEncodeIndex, int32_t iBitRate, int32_t iSampleRate, int32_t iChannels);
    int32_t StopSaveVideo();
    // Stops and releases every intercom handle; -1 when a step failed.
    int32_t StopSonmere();

    // The encode tables: the old form (rates not given) and the new one
    // (a rate or bit rate of 0 takes the table's value).
    static AudioChoice GetOldAudioParam(int32_t iEncodeIndex);
    static AudioChoice GetNewAudioParam(int32_t iEncodeIndex, int32_t iSampleRate, int32_t iBitRate);

    // Audio stream playback (CAudioTalkSession_play.cpp).
    int32_t StartAudioPlay(const char* szUrl, const char* szCredential, int32_t iType);
    int32_t StopAudioPlay();
    int32_t startSaveAudio(const char* szFile);
    int32_t stopSaveAudio();
    void WriteWaveData(const uint8_t* pData, uint32_t uLength);
    int32_t SetAudioPlayStatus(uint8_t byStatus);
    int32_t GetAudioPlayedTime();
    int32_t AudioPlayPause();
    int32_t AudioPlayResume();
    float GetAudioVolume();
    int32_t SetAudioVolume(float fVolume);
    void SetSoundFlag(uint8_t bySound) { m_bySound = bySound; }
    // The level reported for one block of levels (8-byte records, each
    // starting with a 32-bit float).
    static float PlayLevel(const uint8_t* pRecords, uint32_t uCount);

    void WakeForStop() override;
    int32_t StopSession() override;
    bool OnSessionThread() const override;

    int32_t CaptureHandle() const { return m_iCapture; }
    int32_t PlayHandle() const { return m_iPlay; }
    int32_t InterComHandle() const { return m_iInterCom; }
    const AUDIO_PARAM& EncodeParam() const { return m_encode; }
    const AUDIO_PARAM& DecodeParam() const { return m_decode; }
    bool Framed() const { return m_bFramed != 0; }

private:
    int32_t CreateSonmereHandle();
    int32_t StartSonmere();
    void ReleaseTalkHandles();
    int32_t InputStreamData(const uint8_t* pData, uint32_t uLength);

    static void SendAudioDataCallBack(uint32_t nHandle, const uint8_t* pData, uint32_t uLength, uint32_t uType,
                                      void* pUser);
    static void SaveAudioDataCallBack(uint32_t nHandle, const uint8_t* pData, uint32_t uLength, uint32_t uType,
                                      void* pUser);
    static void RevAudioDataCallBack(int32_t iType, const uint8_t* pData, uint32_t uLength, void* pUser);

    int32_t CreateAudioPlayHandle();
    int32_t SetAudioDecodeParam();
    int32_t OpenAudioPlayStream();
    void ReleaseAudioPlayHandle();
    void CloseTransports();
    void PlayFailure();
    static int CallBackMessage(int iMsg, int iDataType, const uint8_t* pBuf, uint32_t uLen, void* pUser);
    static void AudioPlayDBCallBack(uint32_t nHandle, const void* pLevels, uint32_t uCount, void* pUser);
    static void AdditionDataCallBack(uint32_t nHandle, const uint8_t* pData, uint32_t uLength, void* pUser);
    static void DecodeDataCallBack(uint32_t nHandle, const uint8_t* pData, uint32_t uLength, uint32_t uType,
                                   void* pUser);

    ETalkSessionKind m_eKind = TALK_KIND_NONE;
    int32_t m_iCapture = -1;
    int32_t m_iPlay = -1;
    int32_t m_iInterCom = -1;
    int32_t m_iTalkMode = -1;
    uint32_t m_uCaptureDevice = 0;
    uint32_t m_uPlayDevice = 0;
    AUDIO_PARAM m_decode{};
    AUDIO_PARAM m_encode{};
    std::atomic<uint8_t> m_bCapturing{0};
    std::atomic<uint8_t> m_bPlaying{0};
    std::atomic<uint8_t> m_bTalking{0};
    std::string m_strCloseUrl;
    std::string m_strCredential;
    CVoiceTrans m_trans;
    std::mutex m_lockSend;
    std::mutex m_lockRecv;
    uint8_t m_bStopped = 1;
    uint8_t m_bFramed = 0;
    uint32_t m_uHeadLen = static_cast<uint32_t>(-1);
    uint8_t m_bySound = 1;
    uint8_t m_bExceptionReported = 0;
    std::unique_ptr<CPlayState> m_pPlay;  // made by the audio-play start
};

}  // namespace gafren
