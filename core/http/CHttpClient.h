// The library's one HTTP/1.1 client: one connection to one device, the
// request being sent, the response head that came back and the login state.
// Used by one thread at a time; takes no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/http/CHttpMessage.h"
#include "core/http/CDigestAuth.h"
#include "core/http/AuthMode.h"
#include "core/http/CHttpTransport.h"

namespace gafren {

enum : uint32_t {
    HTTP_HEAD_BUFFER_SIZE = 16384,
    HTTP_HEAD_POLL_MS = 100,        // default wait of one head-read poll
    HTTP_HEAD_WAIT_UNIT_MS = 100,   // time-out ms per allowed empty poll
    HTTP_RESEND_BODY_MAX = 262147,  // body kept for the Digest resend
    HTTP_ERROR_BODY_SIZE = 102400,  // error body area, terminator included
    HTTP_ERROR_BODY_WAIT_MS = 1000,
    HTTP_ERROR_BODY_EMPTY_WAITS = 3,
    HTTP_DEFAULT_PORT = 80,
    HTTPS_DEFAULT_PORT = 443,
    HTTP_PORT_TEXT_MAX = 15,
};

// Results of the head-and-body read.
enum : int32_t {
    HTTP_HEAD_OK = 0,
    HTTP_HEAD_READ_ERROR = -1,
    HTTP_HEAD_TIMEOUT = -2,
};

struct HttpLastRequest {
    std::string strContentType;
    uint8_t bNoBody = 1;
    std::vector<uint8_t> body;  // at most HTTP_RESEND_BODY_MAX bytes
    uint32_t uBodyLen = 0;      // length as sent
    uint32_t uConnectTimeout = 0;
    uint32_t uSendTimeout = 0;
    uint32_t iReqTimeoutCount = 0;  // 1 while a Digest resend is under way
    uint32_t iAuthMode = HTTP_AUTH_NONE;
};

class CHttpClient {
public:
    CHttpClient();
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Parses the URL, sets up the login, fills the request and connects.
    // 0, or -1 with the last error set (25 URL, 15 socket, 21 resolve,
    // 16 connect, or the TLS errors).
    int32_t Open(int32_t iMethod, const char* szUrl, const char* szCredential, uint32_t uConnectTimeoutMs);

    // Sends the request head and body; 0, or -1 with error 17.
    int32_t SendRequest(const char* szContentType, const void* pBody, uint32_t uBodyLen, uint32_t uTimeoutMs);
    // The request head of a body that the owner streams without a length
    // (it runs to the close): no Content-Length goes out. 0, or -1 with 17.
    int32_t SendStreamHead(uint32_t uTimeoutMs);
    // One write of a body the owner streams itself: bytes written, 0 on
    // time-out, -1 on error.
    int32_t Send(const void* pData, uint32_t uLen, uint32_t uTimeoutMs);

    // Reads and parses the response head; answers one Digest challenge.
    // 0, or -1 (time-out, read error, peer closed, quit, head too long; a
    // head whose Content-Length values disagree, with error 18).
    int32_t RecvHead_Ex(uint32_t uTimeoutMs, const std::atomic<bool>* pQuit = nullptr, uint32_t uPollMs = 0);
    // Head and a body of announced length (or chunked) into the head buffer,
    // answering one Digest challenge. HTTP_HEAD_OK, HTTP_HEAD_READ_ERROR,
    // HTTP_HEAD_TIMEOUT.
    int32_t RecvHeadBody_Ex(uint32_t uTimeoutMs);

    const HttpResponseInfo& GetResponse() const { return m_message.m_struResponseInfo; }

    // Leftover bytes first, else one Recv.
    int32_t RecvContent(void* pBuffer, uint32_t uSize, uint32_t uTimeoutMs);
    // One read: > 0 bytes, 0 on time-out, -1 on error, -2 when the peer closed.
    int32_t Recv(void* pBuffer, uint32_t uSize, uint32_t uTimeoutMs);
    // Exactly n bytes: n, -1 (buffer too small, time-out, error) or -2 (closed).
    int32_t RecvExact(void* pBuffer, uint32_t uSize, uint32_t uTimeoutMs, uint32_t n);

    // The body of the response whose head was read (by length, chunked, or
    // to the close), at most `cap` bytes kept: true when it was read whole.
    bool ReadBodyText(size_t cap, std::string* pBody);
    std::string GetResponseBodyXml() const { return m_strResponseXml; }

    void Close();
    void CloseSSLConnection();
    // Any thread: shuts the connection down in both directions, so that a
    // read or write blocked on the owner's thread returns at once; a
    // connection being made is shut down as soon as it stands (until the
    // next Open). The owner still closes it.
    void Shutdown();

    int32_t AddHeader(const char* szName, const char* szValue) { return m_message.AddHeader(szName, szValue); }
    int32_t RemoveHeader(const char* szName) { return m_message.RemoveHeader(szName); }
    const char* GetResponseHeader(const char* szName) const;

    CHttpMessage& Message() { return m_message; }
    int32_t GetMethod() const { return m_message.m_struRequestInfo.iMethod; }
    const char* GetMethodName() const { return HttpMethodName(m_message.m_struRequestInfo.iMethod); }
    uint32_t GetAuthMode() const { return m_struLastReq.iAuthMode; }
    const std::string& GetAuth() const { return m_strAuth; }
    const char* GetHost() const { return m_szHost; }
    uint16_t GetPort() const { return m_uPort; }
    const char* GetRequestUri() const { return m_szRequestUri; }
    int32_t GetFamily() const { return m_iFamily; }
    bool UseSSL() const { return m_bUseSSL != 0; }
    bool IsOpen() const { return m_pTransport && m_pTransport->IsOpen(); }
    const char* GetHeadBuffer() const { return m_szHeadBuf; }
    std::string GetHeadText() const { return std::string(m_szHeadBuf, m_iHeadLen); }
    uint32_t GetHeadLen() const { return m_iHeadLen; }
    uint32_t GetMsgLen() const { return m_iHttpMsgLen; }
    uint32_t GetLeftoverCount() const { return m_uLeftover; }
    const std::string& GetDigestAlgorithm() const { return m_digest.Algorithm(); }
    const HttpLastRequest& GetLastRequest() const { return m_struLastReq; }

private:
    int32_t ParseUrl(const char* szUrl);
    int32_t Connect();
    int32_t BuildAndSend(const void* pBody, uint32_t uBodyLen);
    int32_t ReadHead(uint32_t uTimeoutMs, const std::atomic<bool>* pQuit, uint32_t uPollMs, bool bTimeoutCode);
    int32_t AnswerDigest(uint32_t uTimeoutMs, const std::atomic<bool>* pQuit, bool bWithBody);
    void SetResponseXmlFromHead();
    void ClearLeftover() {
        m_pLeftover = nullptr;
        m_uLeftover = 0;
    }

    int32_t m_iFamily = MOX_AF_INET;
    CHttpMessage m_message;
    char m_szHost[HTTP_HOST_MAX + 1] = {};
    uint16_t m_uPort = HTTP_DEFAULT_PORT;
    char m_szRequestUri[HTTP_URI_MAX + 1] = {};
    // Changes of m_pTransport and of its socket happen under this lock, so
    // that Shutdown from another thread never meets a closed socket.
    std::mutex m_lockTransport;
    bool m_bShutdownPending = false;
    std::unique_ptr<CHttpTransport> m_pTransport;
    uint32_t m_iHttpMsgLen = 0;
    uint32_t m_uLeftover = 0;
    const char* m_pLeftover = nullptr;
    uint32_t m_iHeadLen = 0;
    uint8_t m_bUseSSL = 0;
    char m_szHeadBuf[HTTP_HEAD_BUFFER_SIZE] = {};
    std::string m_strAuth;
    HttpLastRequest m_struLastReq;
    std::string m_strResponseXml;
    CDigestAuth m_digest;
    std::string m_strDigestPeer;  // host:port:credential the held challenge belongs to
};

}  // namespace gafren
