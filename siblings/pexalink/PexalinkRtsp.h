// The stand-in's RTSP/1.0 client: one session over TCP with interleaved
// data. OPTIONS, DESCRIBE (Basic or Digest on a 401, redirects reported as
// locations), SETUP, PLAY, PAUSE, TEARDOWN; the media header is read from the
// description and reported with the SSRC; data blocks and end messages are
// delivered on the client's own receive thread, never after Stop returns.
// A session silent for GAFREN_STANDIN_PEXALINK_TIMEOUT_MS (default 10000)
// raises the exception message once per silence.
#pragma once

#include "siblings/common/StandinPlatform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "siblings/abi/PexalinkApi.h"

namespace pexalink {

// The library's error numbers that a session reports.
enum ERtspError : int32_t {
    RTSP_OK = 0,
    RTSP_ERR_PARAM = 3,
    RTSP_ERR_ORDER = 5,
    RTSP_ERR_DESCRIBE = 6,
    RTSP_ERR_CONNECT = 7,
    RTSP_ERR_AUTH = 8,
    RTSP_ERR_REDIRECT = 10,
    RTSP_ERR_TIMEOUT = 11,
    RTSP_ERR_COMMAND = 12,
};

// Message options the client raises.
enum ERtspOption : int32_t {
    RTSP_OPT_DESCRIBE = 1,
    RTSP_OPT_SSRC = 11,
    RTSP_OPT_EXCEPTION = 62,
    RTSP_OPT_CLOSED = 100,
};

enum : uint32_t {
    RTSP_DESCRIBE_RECORD_HEAD = 8,  // u32 LE text length, u32 reserved, then the header text
    RTSP_MODE_RAW_TCP = 1,          // the session delivers the raw record byte stream
    RTSP_DEFAULT_PORT = 554,
    RTSP_REDIRECT_TEXT_MAX = 1024,
};

class CPexalinkRtsp : public std::enable_shared_from_this<CPexalinkRtsp> {
public:
    CPexalinkRtsp(int32_t nSession, PexalinkMsgCB pfnMsg, PexalinkDataCB pfnData);
    ~CPexalinkRtsp();
    CPexalinkRtsp(const CPexalinkRtsp&) = delete;
    CPexalinkRtsp& operator=(const CPexalinkRtsp&) = delete;

    // Checks the URL and starts the session thread: RTSP_OK or RTSP_ERR_PARAM.
    // The exchange's outcome arrives by message; LastError() names a failure.
    int32_t Start(const char* pszUrl, const char* pszPlayer, int32_t nMode, const char* pszCredential);
    int32_t Play(const char* pszStart, const char* pszEnd, float fRate);
    int32_t Pause();
    int32_t Resume();
    int32_t Seek(const char* pszStart, const char* pszEnd);
    int32_t ChangeRate(float fRate);
    // Ends the session; no callback runs once it returns (except when it is
    // called from the session's own receive thread, which then just ends).
    void Stop();
    int32_t LastError() const { return m_nError.load(); }

private:
    struct Response {
        int32_t nStatus = 0;
        std::string strHead;
        std::string strBody;
    };
    void Run();
    int32_t Setup();
    void Fail(int32_t nError);
    bool Connect(const std::string& strHost, uint16_t uPort);
    bool SendAll(const std::string& strText);
    std::string BuildRequest(const std::string& strMethod, const std::string& strUri, const std::string& strExtra);
    // Before the receive thread runs: send and read the answer here.
    bool SyncRequest(const std::string& strMethod, const std::string& strUri, const std::string& strExtra,
                     Response* pResponse);
    bool ReadResponseSync(Response* pResponse);
    // While the receive thread runs: send, then wait for it to hand over the answer.
    int32_t Command(const std::string& strMethod, const std::string& strExtra);
    std::string Authorization(const std::string& strMethod, const std::string& strUri);
    bool TakeChallenge(const std::string& strHead);
    void ReceiveLoop();
    // Consumes complete records and responses from m_in; false on a fatal framing error.
    bool Demux();
    void DeliverRecord(uint8_t uChannel, const uint8_t* pBody, uint32_t nLength);
    void FlushRaw();

    const int32_t m_nSession;
    PexalinkMsgCB m_pfnMsg;
    PexalinkDataCB m_pfnData;
    standin::SocketHandle m_fd = standin::NO_SOCKET;
    int32_t m_nMode = 0;
    std::string m_strHost;
    uint16_t m_uPort = 0;
    std::atomic<int32_t> m_nError{0};
    std::string m_strUrl;      // request URL (no user information)
    std::string m_strControl;  // SETUP target
    std::string m_strSession;
    std::string m_strUserPass;  // "user:password" for the challenges
    std::string m_strPlayer;
    std::string m_strRealm, m_strNonce, m_strOpaque, m_strQop;
    bool m_bDigest = false;
    bool m_bBasic = false;
    uint32_t m_uNc = 0;
    uint32_t m_uCSeq = 0;
    uint32_t m_uTimeoutMs = 10000;
    std::mutex m_sendLock;  // one request at a time on the connection
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<Response> m_responses;
    std::string m_in;
    std::vector<uint8_t> m_raw;
    uint32_t m_uRawChunk = 0;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bClosed{false};
};

}  // namespace pexalink
