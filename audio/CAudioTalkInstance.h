// CAudioTalkInstance: two-way voice talk with a device over the library's
// own RTSP client: DESCRIBE, SETUP (TCP interleaved), PLAY and TEARDOWN on
// one connection with Digest login, the microphone's frames sent as RTP on
// channel 0 and the device's RTP audio played as it comes back.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "audio/CRingBuffer.h"
#include "core/engine/CEngineSession.h"
#include "runtime/mox.h"
#include "siblings/abi/SonmereApi.h"

namespace gafren {

enum ERtspTalkConst : uint32_t {
    RTSP_TALK_TCP_BUFFER = 8192,
    RTSP_TALK_REPLY_BUFFER = 4096,
    RTSP_TALK_WORK_BUFFER = 1024,  // one interleaved record or one reply with its body
    RTSP_TALK_REQUEST_MAX = 1023,
    RTSP_TALK_THREAD_STACK = 256 * 1024,
    RTSP_TALK_SEND_TIMEOUT_MS = 3000,
    RTSP_TALK_REPLY_TIMEOUT_MS = 30000,
    RTSP_TALK_CONNECT_TIMEOUT_MS = 30000,
    RTSP_TALK_START_ROUNDS = 30,
    RTSP_TALK_START_ROUND_MS = 500,
    RTSP_TALK_TEARDOWN_WAIT_MS = 1000,
    RTSP_TALK_RECV_WAIT_MS = 200,
    RTSP_TALK_SEM_MAX = 65535,
    RTSP_INTERLEAVE_HEAD = 4,
    RTP_HEADER_SIZE = 12,
    RTP_PAYLOAD_MAX = 1012,
    RTP_SSRC = 0x55667788u,
    RTP_VERSION_BYTE = 0x80,
    RTP_MARKER = 0x80,
    RTSP_REALM_MAX = 79,
    RTSP_NONCE_MAX = 63,
    RTSP_STATUS_OK = 200,
    RTSP_STATUS_UNAUTHORIZED = 401,
};

class CAudioTalkInstance : public CEngineSession {
public:
    explicit CAudioTalkInstance(int32_t iIndex);
    ~CAudioTalkInstance() override;

    // 0 once PLAY was answered; -1 with everything stopped and released.
    int32_t StartTalk(const char* szUrl, const char* szCredential, int32_t iTalkMode);
    // 1.
    int32_t StopTalk();

    void WakeForStop() override;
    int32_t StopSession() override;
    bool OnSessionThread() const override;

    // The stream parser, for one block of at most 1024 received bytes.
    void ParseTcpData(const uint8_t* pData, uint32_t uLength);
    // The Digest answer (RFC 2069 form) to a challenge line; false when the
    // realm or nonce is missing or too long.
    static bool BuildDigest(const std::string& strChallenge, const char* pszMethod, const std::string& strUri,
                            const std::string& strUser, const std::string& strPassword, std::string* pAnswer);
    // The audio control URL of a description, resolved against the talk
    // URL; empty when the description has none.
    static std::string AudioControlUrl(const std::string& strReply, const std::string& strUrl);
    // The value of a reply's header (name case-insensitive), empty when absent.
    static std::string ReplyHeader(const std::string& strReply, const char* pszName);
    // A reply taken whole by the parser, for tests; empty when none.
    std::string TakeReply();

private:
    int32_t StartAudio();
    void StopAudio();
    int32_t ConnectServer();
    void CloseSocket();
    static uint32_t RtspThread(void* pArg);
    static uint32_t TcpRecvThread(void* pArg);
    void DoRtspSession();
    void TcpRecv();
    // Builds, sends and waits for the reply of one request: true with the
    // reply text.
    bool SendRtspRequest(const char* pszMethod, const std::string& strUri, std::string* pReply,
                         uint32_t uWaitMs = RTSP_TALK_REPLY_TIMEOUT_MS);
    bool SendLocked(const void* pData, uint32_t uLength);
    void SendTeardown();
    void EndThreads();
    static void AudioCaptureCallBack(uint32_t nHandle, const uint8_t* pData, uint32_t uLength, uint32_t uType,
                                     void* pUser);

    CRingBuffer* m_pTcpBuffer = nullptr;
    CRingBuffer* m_pReplyBuffer = nullptr;
    std::mutex m_lock;      // the reply buffer
    std::mutex m_lockSend;  // one writer of the socket at a time
    int32_t m_iCSeq = 0;
    int32_t m_iCapture = -1;
    int32_t m_iPlay = -1;
    bool m_bCapturing = false;
    bool m_bPlaying = false;
    int32_t m_iSendCount = 0;
    MOX_HANDLE m_hRtspThread = nullptr;
    MOX_HANDLE m_hRecvThread = nullptr;
    std::atomic<uint32_t> m_uRtspThreadId{0};
    std::atomic<uint32_t> m_uRecvThreadId{0};
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strUrl;
    std::string m_strSession;
    std::string m_strChallenge;      // the WWW-Authenticate value answered
    std::string m_strAuthorization;  // the last "Authorization: " answer, without the name
    std::atomic<MOX_SOCKET> m_hSocket{MOX_INVALID_SOCKET};
    MOX_SEM_T m_semReply{};
    MOX_SEM_T m_semStart{};
    bool m_bSems = false;
    std::atomic<bool> m_bPlayDone{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bLostReported{false};
    std::atomic<bool> m_bRecvEnded{false};
    std::atomic<uint32_t> m_uRecvCount{0};
    uint32_t m_uSkip = 0;  // bytes of an oversize record still to drop
    uint32_t m_uRtpSeq = 1;
    uint32_t m_uRtpStartTick = 0;
    uint32_t m_uPayloadType = 0;
    uint32_t m_uClockRate = 0;
    int32_t m_iTalkMode = 0;
    AUDIO_PARAM m_param{};
};

}  // namespace gafren
