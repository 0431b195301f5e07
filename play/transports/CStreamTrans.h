// One RTSP stream session of the stream transport library: opens an rtsp://
// URL with the owner's credential, follows redirects, waits for the stream
// description that carries the media header, then hands every data block to
// the owner. Re-frames the raw TCP byte stream of transport mode 1, filters
// packets by SSRC in mode 3, and forwards the playback controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "play/transports/IStreamTransport.h"
#include "play/transports/MediaHeader.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    STREAM_TRANS_SESSION_MAX = 2400,  // entries of the session table
    STREAM_TRANS_URL_MAX = 511,       // characters of a re-resolved URL
    STREAM_TRANS_REDIRECT_URL_SIZE = 2048,
    STREAM_TRANS_LOCATION_MAX = 1024,  // characters of a reported location
    STREAM_TRANS_HEADER_SIZE = 100,
    STREAM_TRANS_DESCRIBE_WAIT_MS = 10000,
    STREAM_TRANS_REDIRECT_MAX = 8,  // redirects one open follows
    STREAM_TRANS_TCP_BUFFER_SIZE = 0x300000,
    STREAM_TRANS_RECORD_HEAD = 4,
    STREAM_TRANS_RECORD_MIN = 16,          // a record head and the RTP SSRC marker
    STREAM_TRANS_DESCRIBE_HEX_OFFSET = 8,  // the hex text within a description record
    STREAM_TRANS_BUFFER_ROOMS = 40,
    STREAM_TRANS_SYSTEM_FORMAT_ROOMS = 4,    // system_format that needs the buffer-room setting
    STREAM_TRANS_PLAYER_BUF_LIVE = 4194304,  // player source buffer of a live or unknown stream
    STREAM_TRANS_PLAYER_BUF_PLAYBACK = 8388608,
};

// Transport modes as the play port passes them; others become MODE_DEFAULT.
enum EStreamTransMode : int32_t {
    STREAM_TRANS_MODE_0 = 0,
    STREAM_TRANS_MODE_TCP_RAW = 1,
    STREAM_TRANS_MODE_DEFAULT = 2,
    STREAM_TRANS_MODE_SSRC = 3,
    STREAM_TRANS_MODE_4 = 4,
    STREAM_TRANS_MODE_5 = 5,
};

// Message options of the stream transport library.
enum EStreamTransOption : int32_t {
    TRANS_OPT_DESCRIBE = 1,
    TRANS_OPT_SSRC = 11,
    TRANS_OPT_EXCEPTION = 62,
    TRANS_OPT_CLOSED = 100,
    TRANS_OPT_FIRST = 1,
    TRANS_OPT_LAST = 100,
};

class CStreamTrans : public IStreamTransport {
public:
    CStreamTrans();
    ~CStreamTrans() override;
    CStreamTrans(const CStreamTrans&) = delete;
    CStreamTrans& operator=(const CStreamTrans&) = delete;

    // *pHeaderLen: the caller's buffer size in, the header length out (also
    // the needed length when the buffer is too small).
    int32_t Open(const char* pszUrl, const char* pszCredential, uint8_t* pHeader, uint32_t* pHeaderLen, int32_t nMode,
                 StreamTransDataCallBack pfnCallback, void* pUser);
    int32_t Close();
    int32_t PlayEx(const char* pszStart, const char* pszEnd, float fRate);
    int32_t PauseEx();
    int32_t ResumeEx();
    int32_t RandomPlayEx(const char* pszStart, const char* pszEnd);
    int32_t ChangeRateEx(float fRate, int32_t nFlag);

    bool IsPlaying() const { return m_bPlaying.load(); }

    // The play port's interface: the link type is the transport mode.
    const STREAM_TRANSPORT_TRAITS& Traits() const override;
    int32_t OpenStream(const STREAM_OPEN_PARAMS& params, uint8_t* pHeader, uint32_t* pHeaderLen) override;
    int32_t StartStream(const char* pszStart, const char* pszEnd, float fRate) override;
    int32_t PauseStream() override { return PauseEx(); }
    int32_t ResumeStream(float fRate, int32_t nVod, bool bFromSingleFrame, float* pfApplied) override;
    int32_t SeekStream(const char* pszStart, const char* pszEnd) override { return RandomPlayEx(pszStart, pszEnd); }
    int32_t SetStreamRate(float fRate, int32_t nVod) override { return ChangeRateEx(fRate, nVod); }
    bool IsStreamFlowing() const override { return IsPlaying(); }
    void WakeForStop() override;
    int32_t CloseStream() override;
    int32_t GetSessionId() const { return m_nSessionId.load(); }
    int32_t GetMode() const { return m_nMode; }

    static int32_t NormaliseMode(int32_t nMode);
    // The object registered under a library session id, or null.
    static CStreamTrans* FindSession(int32_t nSession);

    // The record framing of transport mode 1, re-assembled through one buffer.
    class CTcpAssembler {
    public:
        typedef void (*RecordSink)(const uint8_t* pData, uint32_t nLength, void* pUser);
        explicit CTcpAssembler(bool bThrottle = true) : m_bThrottle(bThrottle) {}
        bool Allocate();
        void Free();
        void Reset() { m_nFill = 0; }  // drops what the buffer holds
        bool IsAllocated() const { return m_pBuffer != nullptr; }
        uint32_t Fill() const { return m_nFill; }
        const uint8_t* Data() const { return m_pBuffer.get(); }
        // Appends a block and delivers every complete record without its head.
        void Input(const uint8_t* pData, uint32_t nLength, RecordSink pfnSink, void* pUser, int32_t nLogId);
        static bool IsValidHead(const uint8_t* pHead);
        static uint32_t RecordLength(const uint8_t* pHead);

    private:
        std::unique_ptr<uint8_t[]> m_pBuffer;
        uint32_t m_nFill = 0;
        bool m_bThrottle;
    };

    // The two process-wide callbacks given to the library.
    static void OnLibraryMessage(int32_t nSession, int32_t nOption, void* p1, int32_t n2, void* p3, uint32_t* pLen4);
    static void OnLibraryData(int32_t nSession, int32_t nA, int32_t nB, const uint8_t* pData, uint32_t nLength);

private:
    int32_t OpenOnce(const char* pszUrl, const char* pszCredential, int32_t nMode);
    int32_t FailOpen(const char* pszLog, uint32_t uError);
    void AbandonSession(bool bStopFirst);
    int32_t OnDescribe(void* pRecord, const char* pszLocation, const uint32_t* pLength);
    void OnSsrc(const char* pszText);
    void OnData(const uint8_t* pData, uint32_t nLength);
    void Forward(int32_t nMsg);
    bool SsrcAccepted(const uint8_t* pData, uint32_t nLength) const;
    int32_t CheckSession() const;
    static void DeliverRecord(const uint8_t* pData, uint32_t nLength, void* pUser);

    std::atomic<int32_t> m_nSessionId{-1};
    int32_t m_nMode = STREAM_TRANS_MODE_0;
    char m_szRedirectUrl[STREAM_TRANS_REDIRECT_URL_SIZE];
    std::atomic<bool> m_bWaitRedirect{false};
    MOX_SEM_T m_hRedirectSem = nullptr;
    StreamTransDataCallBack m_pfnCallback = nullptr;
    void* m_pUser = nullptr;
    MOX_SEM_T m_hHeaderSem = nullptr;
    uint8_t m_abHeader[STREAM_TRANS_HEADER_SIZE];
    uint32_t m_nHeaderLen = 0;
    MOX_MUTEX_T m_lock;
    CTcpAssembler m_tcp;
    std::atomic<bool> m_bSsrcKnown{false};
    std::atomic<uint32_t> m_uSsrc1{0};
    std::atomic<uint32_t> m_uSsrc2{0};
    std::atomic<bool> m_bSsrc2Set{false};
    std::atomic<bool> m_bPlaying{false};
    std::atomic<bool> m_bOpening{false};     // an open waits for the description
    std::atomic<bool> m_bOpenFailed{false};  // the session ended during that wait
    std::atomic<bool> m_bHeaderArrived{false};
    std::atomic<bool> m_bStopForGood{false};  // a stop woke the waits: no further open
};

}  // namespace gafren
