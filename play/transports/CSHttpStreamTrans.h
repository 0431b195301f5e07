// One stream of the private stream protocol over HTTP: a GET whose body is a
// binary open command; the device answers with an HTTP head, a binary
// response head, the play head and then the stream without end, while
// heartbeats and playback commands go up the same connection. The receive
// thread hands the stream to the owner through StreamTransDataCallBack.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/http/CHttpClient.h"
#include "play/transports/IStreamTransport.h"
#include "play/transports/MediaHeader.h"
#include "play/transports/SHttpCommand.h"
#include "play/transports/CSHttpFrameReader.h"
#include "play/transports/CSHttpReframer.h"
#include "play/transports/SHttpResponse.h"
#include "play/transports/SHttpUrl.h"
#include "runtime/mox.h"

namespace gafren {

using SHttpHeadSwitch = StreamHeadSwitch;

// Waits of the protocol, in milliseconds; the defaults are the protocol's.
struct SHttpTimings {
    uint32_t uConnectMs = 10000;
    uint32_t uSendMs = 15000;
    uint32_t uHeadMs = 15000;
    uint32_t uReplyReadMs = 5000;
    uint32_t uCommandReplyMs = 3000;
    uint32_t uPlayHeadWaitMs = 5000;
    uint32_t uHeartbeatMs = 3000;
    uint32_t uHeartbeatSendMs = 1000;
    uint32_t uCommandSendMs = 5000;
    uint32_t uLiveReadMs = 2000;
    uint32_t uAudioReadMs = 200;
    uint32_t uPlaybackReadMs = 3000;
    uint32_t uSeekReadMs = 50;
    uint32_t uSeekPauseMs = 200;
    uint32_t uPausePollMs = 10;
};

enum : uint32_t {
    SHTTP_LIVE_EMPTY_READS = 30,
    SHTTP_AUDIO_EMPTY_READS = 76,
    SHTTP_PLAYBACK_EMPTY_READS = 10,
    SHTTP_LIVE_REPLY_EMPTY_READS = 5,
    SHTTP_AUDIO_READ_MAX = 5120,
    SHTTP_TLS_READ_SLICE_MS = 20,      // a TLS read holds the session this long before writers get a turn
    SHTTP_PLAYER_BUF = 2097152,        // player source buffer of a stream of this protocol
    SHTTP_RECV_BUFFER_FIRST = 0x4000,  // first read buffer; it grows to what one read brings
};

class CSHttpStreamTrans : public IStreamTransport {
public:
    CSHttpStreamTrans();
    ~CSHttpStreamTrans() override;
    CSHttpStreamTrans(const CSHttpStreamTrans&) = delete;
    CSHttpStreamTrans& operator=(const CSHttpStreamTrans&) = delete;

    // The owner's receiver, and for playbacks its head-switch pair (null:
    // a changed play head is delivered at once). Set before Open/OpenAudio.
    void SetDataCallBack(StreamTransDataCallBack fnCallBack, SHttpHeadSwitch* pHeadSwitch);
    void SetTimings(const SHttpTimings& timings) { m_struTimings = timings; }

    // Takes "/transcoding" out of the URL (in place) and keeps the 28-byte
    // record for the next playback open; otherwise clears the transcoding.
    void SetTransParam(char* szUrl, const uint8_t* pTransParam);

    // Opens a live or playback stream and copies its play head: 0, or -1
    // with the last error set. *pHeaderLen is the buffer size on entry.
    int32_t Open(const char* szUrl, const char* szCredential, uint8_t* pHeader, uint32_t* pHeaderLen, void* pUser,
                 const char* szStartTime, const char* szEndTime, const char* szUrlSuffix);
    // Opens an audio-only stream and copies its 44-byte play head.
    int32_t OpenAudio(const char* szUrl, const char* szCredential, uint8_t* pHeader, uint32_t* pHeaderLen, void* pUser);
    int32_t StartRecv();

    int32_t Pause();
    int32_t Resume();
    int32_t SetTime(const char* szStartTime, const char* szEndTime);
    bool IsReceiving() const { return m_bReceiving.load() != 0; }
    int32_t Close();

    uint32_t GetStreamKind() const { return m_uStreamKind; }
    int32_t GetPacketMode() const { return m_iPacketMode; }
    bool HasResponseHeads() const { return m_byRetHead != 0; }
    int32_t IsIPv6() const { return m_iIPv6; }
    bool IsOpened() const { return m_bOpened.load() != 0; }
    // Bytes the transport holds for its session now (buffers are made when
    // the stream needs them and freed with it).
    size_t HeldBufferBytes() const;

    // The play port's interface. The device has no rate: the player alone
    // changes the speed.
    const STREAM_TRANSPORT_TRAITS& Traits() const override;
    int32_t OpenStream(const STREAM_OPEN_PARAMS& params, uint8_t* pHeader, uint32_t* pHeaderLen) override;
    int32_t StartStream(const char*, const char*, float) override { return StartRecv(); }
    int32_t PauseStream() override;
    int32_t ResumeStream(float fRate, int32_t nVod, bool bFromSingleFrame, float* pfApplied) override;
    int32_t SeekStream(const char* pszStart, const char* pszEnd) override { return SetTime(pszStart, pszEnd); }
    int32_t SetStreamRate(float, int32_t) override { return 0; }
    bool IsStreamFlowing() const override { return m_bPaused.load() == 0; }
    void WakeForStop() override;
    int32_t CloseStream() override { return Close(); }

private:
    static uint32_t RecvThread(void* pArg);
    static uint32_t HeartbeatThread(void* pArg);
    static void ReframedPacket(void* pContext, const uint8_t* pPacket, uint32_t uLen);

    int32_t ReadSome(void* pBuffer, uint32_t uSize, uint32_t uTimeoutMs);
    // Exactly n bytes; false after maxEmpty empty reads in a row or a failure.
    bool ReadPart(uint8_t* pBuffer, uint32_t n, uint32_t uPerReadMs, uint32_t uMaxEmpty);
    // The whole command; 0 or -1. A write that moves nothing is retried unless
    // bFailOnStall, and the stop flag ends the retries.
    int32_t SendWhole(const std::vector<uint8_t>& cmd, uint32_t uPerSendMs, bool bFailOnStall);
    int32_t SendCommand(uint32_t uCode, const SHttpTime* pStart);
    // Pause (true) or resume the device and set the play flags to match.
    int32_t SendPlayState(bool bPause);
    // GET with the open command as body (none for audio) and the HTTP head
    // read; a failure closes the connection. 0 or -1.
    int32_t OpenConnection(const char* szUrl, const char* szCredential, const std::vector<uint8_t>* pCommand);

    int32_t ReadLiveResponse();
    int32_t RunPlaybackStart();
    void StoreHead(const uint8_t* p, uint32_t n);
    int32_t FinishOpen(uint8_t* pHeader, uint32_t* pHeaderLen, bool bHeartbeat);
    void FailOpen();
    bool BeginOpen(void* pUser);
    int32_t StartHeartbeat();
    void StopHeartbeat();
    void CloseConnection();
    // Shuts the connection's socket down so that a blocked read or write
    // returns at once; the connection stays until CloseConnection.
    void ShutdownConnection();
    // Waits up to ms or until a resume, a stop or a close.
    void WaitForWake(uint32_t uMs);

    // The read buffer holds at least uSize bytes; false when it cannot.
    bool GrowRecvBuffer(uint32_t uSize);
    void Deliver(const uint8_t* p, uint32_t n);
    void Report(int32_t iMsg, int32_t iDataType);
    void LiveLoop(uint32_t uReadMax, uint32_t uReadMs, uint32_t uEmptyReads);
    void PlaybackLoop();
    static int32_t MessageOfRead(int32_t iRead, bool bPlayback);

    std::atomic<uint8_t> m_bOpened{0};
    std::atomic<uint8_t> m_bPaused{0};
    std::atomic<uint8_t> m_bStop{0};
    std::atomic<uint8_t> m_bReceiving{0};
    uint8_t m_byRetHead = 1;
    std::atomic<uint8_t> m_bSeeking{0};
    std::atomic<uint8_t> m_bEnded{0};        // the device ended the stream (closed it or sent the end)
    std::atomic<uint8_t> m_bStopForGood{0};  // a stop woke the waits: no further open

    CHttpClient m_http;
    bool m_bConnOpen = false;  // guarded by m_sendLock
    bool m_bUseSSL = false;
    MOX_HANDLE m_hRecvThread = nullptr;
    MOX_HANDLE m_hHeartbeatThread = nullptr;
    std::atomic<uint32_t> m_uRecvThreadId{0};
    std::atomic<uint32_t> m_uHeartbeatThreadId{0};
    std::mutex m_objectLock;                 // Open, OpenAudio, Close
    std::mutex m_sendLock;                   // one writer at a time; with TLS the reads too
    std::atomic<int32_t> m_iSendWaiters{0};  // writers waiting for m_sendLock

    StreamTransDataCallBack m_fnCallBack = nullptr;
    SHttpHeadSwitch* m_pHeadSwitch = nullptr;
    void* m_pUser = nullptr;

    MOX_SEM_T m_hHeadSem = nullptr;
    MOX_SEM_T m_hHeartbeatStop = nullptr;
    MOX_SEM_T m_hWake = nullptr;      // posted by a resume, a stop and a close
    std::vector<uint8_t> m_playHead;  // as long as the play head that arrived
    uint32_t m_uPlayHeadLen = 0;
    int32_t m_iPacketMode = SHTTP_PACKET_MODE_DEFAULT;
    std::string m_strRequestUrl;
    CSHttpReframer m_reframer;
    std::vector<uint8_t> m_recvBuffer;

    uint8_t m_byTranscoding = 0;
    uint8_t m_abyTransParam[SHTTP_TRANSCODE_PARAM_LEN] = {};
    SHttpStreamTarget m_struTarget;
    int32_t m_iIPv6 = 0;
    uint32_t m_uHeartbeatCode = SHTTP_CMD_LIVE_HEARTBEAT;
    uint32_t m_uOpenCode = SHTTP_CMD_LIVE_OPEN;
    uint32_t m_uStreamKind = SHTTP_KIND_LIVE;
    SHttpTime m_struStart;
    SHttpTime m_struEnd;
    SHttpTimings m_struTimings;
};

}  // namespace gafren
