// CVoiceTrans: the two HTTP channels of a voice talk with a device (one PUT
// whose body is the endless captured audio, one GET whose body is the
// device's audio), the receive thread and the optional length framing; and
// the process-wide saved-audio buffer read by GF_GetSaveAudio.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum EVoiceTransConst : uint32_t {
    VOICE_URL_FIELD = 100,  // the data URL must be shorter than this
    VOICE_OPEN_TIMEOUT_MS = 10000,
    VOICE_REQUEST_TIMEOUT_MS = 15000,
    VOICE_SEND_TIMEOUT_MS = 200,
    VOICE_RECV_TIMEOUT_MS = 200,
    VOICE_RECV_BLOCK = 5120,
    VOICE_RECV_EMPTY_LIMIT = 76,  // empty reads in a row (about 15 s) end the receive
    VOICE_RECV_STACK = 2 * 1024 * 1024,
    VOICE_FRAME_HEAD = 4,  // big-endian length in front of a framed block
    VOICE_SAVED_AUDIO_MAX = 10485760,
    HTTP_STATUS_REFUSED = 300,  // a status from here on is a refusal
};

enum EVoiceDataType : int32_t {
    VOICE_DATA = 0,
    VOICE_DATA_FAILED = 1,
};

// What a talk session asks of the channels.
enum EVoiceTalkMode : int32_t {
    VOICE_TALK_BOTH = -1,  // one intercom handle, send and receive
    VOICE_TALK_SEND = 0,   // capture only: no receive channel
    VOICE_TALK_RECV = 1,   // play only: no send channel
};

typedef void (*VoiceDataCallBack)(int32_t iType, const uint8_t* pData, uint32_t uLength, void* pUser);

class CVoiceTrans {
public:
    CVoiceTrans();
    ~CVoiceTrans();
    CVoiceTrans(const CVoiceTrans&) = delete;
    CVoiceTrans& operator=(const CVoiceTrans&) = delete;

    // A PUT with an empty body; 0 below status 300, else -1 (the device's
    // error number stored for a refusal).
    static int32_t OpenTalk(const char* szUrl, const char* szCredential);
    static int32_t CloseTalk(const char* szUrl, const char* szCredential);

    // Opens the channels the talk mode needs and starts the receive thread.
    // 0, or -1 with the last error set and nothing left open.
    int32_t StartTrans(const char* szDataUrl, const char* szCredential, int32_t iTalkMode, VoiceDataCallBack pfnData,
                       void* pUser);
    void StopTrans();
    // Ends the receive thread (joined, unless called on it) and closes the
    // receive channel.
    void StopRecv();
    void CloseSend();
    // Any thread: makes every wait of both channels return at once.
    void Wake();

    // One whole block on the send channel within 200 ms: 0, else -1. The
    // caller holds the session's send lock.
    int32_t SendData(const uint8_t* pData, uint32_t uLength);
    // The block as it is (no framing), whole, within 200 ms.
    int32_t SendRaw(const uint8_t* pData, uint32_t uLength);

    void SetRecvMode(bool bFramed, uint32_t uHeadLen);
    bool IsRecvThread() const;

    // The saved-audio buffer (process-wide, under its own lock).
    static int32_t AppendAudioData(const uint8_t* pData, uint32_t uLength);
    // The saved audio as Base64 text with a terminating zero into pOut,
    // which must hold GetAudioDataTextSize() bytes; then the buffer is
    // emptied. 0, or -1 (null out, nothing saved).
    static int32_t GetAudioData(char* pOut);
    static uint32_t GetAudioDataSize();
    // Bytes GetAudioData writes now: 4 characters per 3 bytes, rounded up
    // to whole groups, and the terminator.
    static uint32_t GetAudioDataTextSize();
    static void ClearAudioData();

private:
    static uint32_t RecvThread(void* pArg);
    void DoRecvData();
    void DoRecvDataWithLen();
    void Fail();
    // Receives what the channel has (leftover body bytes first): > 0 bytes,
    // 0 nothing within the wait, < 0 failed.
    int32_t RecvSome(uint8_t* pBuf, uint32_t uWant);

    gafren::CHttpClient m_recv;
    gafren::CHttpClient m_send;
    MOX_HANDLE m_hRecvThread = nullptr;
    std::atomic<uint32_t> m_uRecvThreadId{0};
    VoiceDataCallBack m_pfnData = nullptr;
    void* m_pUser = nullptr;
    std::atomic<bool> m_bStop{false};
    bool m_bRecvOpen = false;
    bool m_bSendOpen = false;

public:
    uint8_t m_bFramed = 0;
    uint32_t m_uHeadLen = 0;
};

}  // namespace gafren
