/*
 * Runs HTTP requests over one plain or TLS transport: Open parses the URL, prepares the login and
 * connects, then a send method and a read method follow. Bytes read behind the head stay in the
 * head buffer as leftover, and the body readers take them before they turn to the transport. The
 * last request is recorded so that a Digest 401 can be answered by reconnecting and repeating it
 * once. The lock covers replacing, closing and shutting down the transport, which lets Shutdown
 * reach a connection another thread is using.
 */
#include "core/http/CHttpClient.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/http/AuthBasic.h"
#include "core/http/AuthSession.h"
#include "core/http/CHttpChunkedDecoder.h"
#include "core/http/CTcpTransport.h"
#include "core/http/CTlsTransport.h"
#include "core/tls/COpenSslBinding.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {

// Besides the regular CRLF pair, these accept heads with bare LF line ends and a bare LF line
// followed by a CRLF blank line.
const char* const kHeadEnds[] = {"\r\n\r\n", "\n\n", "\n\r\n"};

bool StartsWithNoCase(const char* text, const char* prefix) {
    return MOX_Strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

CHttpClient::CHttpClient() = default;

CHttpClient::~CHttpClient() { Close(); }

// Splits the URL into scheme, host, port and request URI. Host and URI are stored after the last
// check, but the SSL flag, port and family may already have changed when it fails, so the object
// must not connect after -1.
int32_t CHttpClient::ParseUrl(const char* szUrl) {
    if (szUrl == nullptr) {
        return -1;
    }
    // A byte that could end the request line or a header early is refused.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szUrl); *p != 0; ++p) {
        if (*p <= 0x20 || *p == 0x7F) {
            return -1;
        }
    }
    const char* p = szUrl;
    m_bUseSSL = 0;
    if (StartsWithNoCase(p, "http://")) {
        p += 7;
    } else if (StartsWithNoCase(p, "https://")) {
        p += 8;
        m_bUseSSL = 1;
    }
    // The scheme sets the default port; an explicit one replaces it below.
    m_uPort = m_bUseSSL ? HTTPS_DEFAULT_PORT : HTTP_DEFAULT_PORT;
    size_t authLen = std::strcspn(p, "/?#");
    const char* authEnd = p + authLen;
    const char* hostEnd = nullptr;
    const char* portStart = nullptr;
    // An IPv6 address needs brackets, as its colons would be taken for the port separator.
    // "[::1]:8080" gives host "[::1]" and port 8080; the brackets stay in m_szHost and Connect
    // removes them.
    if (*p == '[') {
        const char* close = static_cast<const char*>(std::memchr(p, ']', authLen));
        if (close == nullptr || close == p + 1) {
            return -1;
        }
        hostEnd = close + 1;
        if (hostEnd < authEnd) {
            if (*hostEnd != ':') {
                return -1;
            }
            portStart = hostEnd + 1;
        }
        m_iFamily = MOX_AF_INET6;
    } else {
        const char* colon = static_cast<const char*>(std::memchr(p, ':', authLen));
        hostEnd = colon != nullptr ? colon : authEnd;
        portStart = colon != nullptr ? colon + 1 : nullptr;
        m_iFamily = MOX_AF_INET;
    }
    size_t hostLen = static_cast<size_t>(hostEnd - p);
    if (hostLen == 0 || hostLen > HTTP_HOST_MAX) {
        return -1;
    }
    if (portStart != nullptr) {
        // A colon without digits behind it is refused instead of falling back to the default port.
        size_t portLen = static_cast<size_t>(authEnd - portStart);
        if (portLen == 0 || portLen > HTTP_PORT_TEXT_MAX) {
            return -1;
        }
        uint32_t port = 0;
        for (const char* q = portStart; q < authEnd; ++q) {
            if (*q < '0' || *q > '9') {
                return -1;
            }
            port = port * 10 + static_cast<uint32_t>(*q - '0');
            // Checked after each digit, so a long number cannot wrap round into the valid range.
            if (port > 65535) {
                return -1;
            }
        }
        if (port == 0) {
            return -1;
        }
        m_uPort = static_cast<uint16_t>(port);
    }
    std::string uri = *authEnd == '/' ? std::string(authEnd) : "/" + std::string(authEnd);
    if (uri.size() > HTTP_URI_MAX) {
        return -1;
    }
    for (char mark : {';', '?', '#'}) {
        // Refuses a URI whose first ';', '?' or '#' is also its last character: "/a?" fails,
        // "/a?b" passes.
        size_t at = uri.find(mark);
        if (at != std::string::npos && at + 1 == uri.size()) {
            return -1;
        }
    }
    std::memcpy(m_szHost, p, hostLen);
    m_szHost[hostLen] = '\0';
    std::memcpy(m_szRequestUri, uri.c_str(), uri.size() + 1);
    return 0;
}

// Starts a new request: it drops the old connection and login headers, parses the URL, sets up the
// chosen login and connects. The order matters, because the Digest comparison needs the host and
// port from ParseUrl, and the token is appended to the parsed URI.
int32_t CHttpClient::Open(int32_t iMethod, const char* szUrl, const char* szCredential, uint32_t uConnectTimeoutMs) {
    Close();
    {
        std::lock_guard<std::mutex> guard(m_lockTransport);
        // Cleared here and not in Close, so a Shutdown that arrives during a Digest reconnect
        // still takes effect.
        m_bShutdownPending = false;
    }
    m_struLastReq.iAuthMode = HTTP_AUTH_NONE;
    m_struLastReq.iReqTimeoutCount = 0;
    m_strAuth.clear();
    // Nothing of the previous request's login or length may reach this one.
    for (const char* name : {"Authorization", "Cookie", "SessionTag", "Content-Length", "Content-Type"}) {
        // Repeats until nothing is removed, because a header may be present more than once.
        while (m_message.RemoveHeader(name) == 0) {
        }
    }
    if (ParseUrl(szUrl) != 0) {
        SetSDKLastError(GF_ERROR_URL_ERROR);
        return -1;
    }
    HttpAuthChoice auth = ChooseHttpAuth(szCredential);
    m_struLastReq.iAuthMode = auth.uMode;
    // Basic needs the original text: for a ":::1:" credential ChooseHttpAuth leaves strAuth empty.
    // The pointer cannot be null in this mode.
    m_strAuth = auth.uMode == HTTP_AUTH_BASIC ? std::string(szCredential) : auth.strAuth;
    std::string uri = m_szRequestUri;
    bool bad = false;
    switch (auth.uMode) {
    case HTTP_AUTH_BASIC: {
        std::string value = BuildBasicAuthorization(m_strAuth);
        bad = value.empty() || m_message.AddHeader("Authorization", value.c_str()) != 0;
        break;
    }
    case HTTP_AUTH_DIGEST: {
        // The held challenge belongs to this host, port and credential. With the same three, the
        // next request is answered at once with the next nonce count; any change forgets the
        // challenge.
        std::string peer = std::string(m_szHost) + ":" + std::to_string(m_uPort) + ":" + m_strAuth;
        if (peer != m_strDigestPeer) {
            m_digest.Reset();
            m_strDigestPeer.clear();
        }
        break;
    }
    case HTTP_AUTH_SESSION:
    case HTTP_AUTH_TOKEN:
        if (!auth.strCookie.empty()) {
            std::string cookie = BuildSessionCookie(auth.strCookie);
            bad = cookie.empty() || m_message.AddHeader("Cookie", cookie.c_str()) != 0;
        }
        if (!bad && !auth.strSessionTag.empty()) {
            bad = !IsValidSessionTag(auth.strSessionTag) ||
                  m_message.AddHeader("SessionTag", auth.strSessionTag.c_str()) != 0;
        }
        if (!bad && auth.bTokenInUri) {
            uri = AppendTokenToUri(uri, m_strAuth);
            // The token can make the URI too long after ParseUrl has checked it, so the limit is
            // tested again before the copy into the fixed buffer.
            bad = uri.size() > HTTP_URI_MAX;
        }
        break;
    default: break;
    }
    // A request in another mode ends the Digest login, and a later Digest request starts without a
    // challenge.
    if (auth.uMode != HTTP_AUTH_DIGEST) {
        m_digest.Reset();
        m_strDigestPeer.clear();
    }
    if (bad) {
        SetSDKLastError(GF_ERROR_URL_ERROR);
        return -1;
    }
    std::memcpy(m_szRequestUri, uri.c_str(), uri.size() + 1);
    m_message.m_struRequestInfo.iMethod = iMethod;
    m_message.m_struRequestInfo.strUri = m_szRequestUri;
    m_message.m_struRequestInfo.strHost = m_szHost;
    m_struLastReq.uConnectTimeout = uConnectTimeoutMs;
    return Connect();
}

namespace {
// When set, this function supplies the transport in place of the TCP and TLS ones.
std::atomic<HttpTransportMaker> g_pfnTransportMaker{nullptr};
}  // namespace

void SetHttpTransportMaker(HttpTransportMaker pfnMaker) { g_pfnTransportMaker.store(pfnMaker); }

// Makes a new transport for the stored host, port and scheme. Open uses it, and so does
// AnswerDigest for the repeat, so it must not depend on Open's arguments. On failure m_pTransport
// stays empty.
int32_t CHttpClient::Connect() {
    ClearLeftover();
    {
        std::lock_guard<std::mutex> guard(m_lockTransport);
        m_pTransport.reset();
    }
    std::unique_ptr<CHttpTransport> pTransport;
    if (HttpTransportMaker pfnMaker = g_pfnTransportMaker.load()) {
        pTransport = pfnMaker(m_bUseSSL != 0);
        if (!pTransport) {
            SetSDKLastError(GF_ERROR_NETWORK_CONNECT_ERROR);
            return -1;
        }
    } else if (m_bUseSSL) {
        if (!COpenSslBinding::IsSslLoaded()) {
            SetSDKLastError(GF_ERROR_LIBSSL_ERROR);
            return -1;
        }
        // A bracketed IPv6 address is no host name, so the TLS transport gets null instead.
        pTransport.reset(new CTlsTransport(m_szHost[0] == '[' ? nullptr : m_szHost));
    } else {
        pTransport.reset(new CTcpTransport());
    }
    std::string host = m_szHost;
    // Brackets belong to the URL form; the transport gets "::1" for "[::1]".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Connected outside the lock (a shut-down cannot cut a connect short),
    // then handed over under it.
    int32_t rc = pTransport->Connect(m_iFamily, host.c_str(), m_uPort, m_struLastReq.uConnectTimeout);
    if (rc != GF_ERROR_NONE) {
        SetSDKLastError(static_cast<uint32_t>(rc));
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_lockTransport);
    m_pTransport = std::move(pTransport);
    // A Shutdown during the connect found no transport to act on, so it is carried out now.
    // Connect still returns 0, and the following send or read meets the shut-down socket.
    if (m_bShutdownPending && m_pTransport->Socket() != MOX_INVALID_SOCKET) {
        MOX_SocketShutdown(m_pTransport->Socket());
    }
    return 0;
}

// Records the request for a possible Digest repeat, sets the content headers and sends head and
// body together. A null body counts as length 0 whatever uBodyLen says.
int32_t CHttpClient::SendRequest(const char* szContentType, const void* pBody, uint32_t uBodyLen, uint32_t uTimeoutMs) {
    if (pBody == nullptr) {
        uBodyLen = 0;
    }
    HttpLastRequest& last = m_struLastReq;
    last.bNoBody = 1;
    last.strContentType.clear();
    last.body.clear();
    if (szContentType != nullptr) {
        last.strContentType = szContentType;
        if (m_message.AddHeader("Content-Type", szContentType) != 0) {
            SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
            return -1;
        }
    }
    if (pBody != nullptr) {
        last.bNoBody = 0;
        const uint8_t* b = static_cast<const uint8_t*>(pBody);
        // The copy is cut at HTTP_RESEND_BODY_MAX while uBodyLen below keeps the full length.
        // AnswerDigest compares the two to see whether a repeat is possible.
        last.body.assign(b, b + std::min<uint32_t>(uBodyLen, HTTP_RESEND_BODY_MAX));
    }
    last.uBodyLen = uBodyLen;
    last.uSendTimeout = uTimeoutMs;
    if (uBodyLen != 0) {
        m_message.AddHeader("Content-Length", std::to_string(uBodyLen).c_str());
    } else {
        int32_t m = m_message.m_struRequestInfo.iMethod;
        // A POST or PUT without a length would leave the server waiting for a body.
        if ((m == HTTP_METHOD_POST || m == HTTP_METHOD_PUT) &&
            CHttpMessage::FindHeader(m_message.m_struRequestInfo.headers, "Content-Length") == nullptr) {
            m_message.AddHeader("Content-Length", "0");
        }
    }
    return BuildAndSend(pBody, uBodyLen);
}

// Sends the head alone, for a body that the caller passes on with Send. Its length is not known
// here, so Content-Length is removed, and a Digest repeat sends just the head again.
int32_t CHttpClient::SendStreamHead(uint32_t uTimeoutMs) {
    HttpLastRequest& last = m_struLastReq;
    last.bNoBody = 1;
    last.strContentType.clear();
    last.body.clear();
    last.uBodyLen = 0;
    last.uSendTimeout = uTimeoutMs;
    m_message.RemoveHeader("Content-Length");
    return BuildAndSend(nullptr, 0);
}

// The common last step of first sends and Digest repeats. Without a held challenge the request
// goes out with no Authorization, and the server's 401 then supplies the challenge.
int32_t CHttpClient::BuildAndSend(const void* pBody, uint32_t uBodyLen) {
    if (m_struLastReq.iAuthMode == HTTP_AUTH_DIGEST && m_digest.HasChallenge()) {
        size_t colon = m_strAuth.find(':');
        if (colon != std::string::npos) {
            // Split at the first colon, so a password may contain more: "admin:a:b" is user
            // "admin" with password "a:b". The URI must be the one in the request line, since the
            // response hash covers it.
            std::string value = m_digest.BuildAuthorization(m_strAuth.substr(0, colon), m_strAuth.substr(colon + 1),
                                                            GetMethodName(), m_szRequestUri);
            // No answer (no random client nonce): nothing goes out.
            if (value.empty() || m_message.AddHeader("Authorization", value.c_str()) != 0) {
                SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
                return -1;
            }
        }
    }
    // The order counts: IsOpen is tested before m_pTransport is used, and the text must be built
    // before it is sent.
    if (!IsOpen() || m_message.BuildRequest(pBody, uBodyLen) < 0 ||
        m_pTransport->SendAll(m_message.RequestText(), static_cast<uint32_t>(m_message.RequestLength()),
                              m_struLastReq.uSendTimeout) != 0) {
        SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
        return -1;
    }
    return 0;
}

// Passes the transport's result on unchanged, so the caller has to compare it with uLen;
// SetSDKLastError is not called here.
int32_t CHttpClient::Send(const void* pData, uint32_t uLen, uint32_t uTimeoutMs) {
    if (!IsOpen() || (pData == nullptr && uLen != 0)) {
        return -1;
    }
    return m_pTransport->Send(pData, uLen, uTimeoutMs);
}

// Keeps the text from the first "<?xml" to the end of the received bytes. After a head read that
// may be just the start of the document.
void CHttpClient::SetResponseXmlFromHead() {
    const char* xml = MOX_Memfind(m_szHeadBuf, m_iHttpMsgLen, "<?xml", 5);
    if (xml == nullptr) {
        m_strResponseXml.clear();
    } else {
        m_strResponseXml.assign(xml, static_cast<size_t>(m_szHeadBuf + m_iHttpMsgLen - xml));
    }
}

// Reads until a blank line ends the head, then parses it and keeps what came behind it as
// leftover. It neither answers a 401 nor reads a body; both are left to its callers.
int32_t CHttpClient::ReadHead(uint32_t uTimeoutMs, const std::atomic<bool>* pQuit, uint32_t uPollMs,
                              bool bTimeoutCode) {
    // The limit is a number of empty reads and not a measured time: each empty read of uPollMs
    // uses up one unit. A timeout below one unit ends at the first empty read.
    const uint32_t allowed = uTimeoutMs / HTTP_HEAD_WAIT_UNIT_MS;
    const uint32_t poll = uPollMs == 0 ? HTTP_HEAD_POLL_MS : uPollMs;
    // An interim answer has no body: bytes read behind it (the final answer
    // came in the same read) start the next head.
    const int32_t iLastStatus = m_message.m_struResponseInfo.iStatusCode;
    uint32_t carried = 0;
    if (iLastStatus >= HTTP_STATUS_INFORMATIONAL_FIRST && iLastStatus < HTTP_STATUS_SUCCESS_FIRST &&
        m_pLeftover != nullptr && m_uLeftover > 0 && m_uLeftover < HTTP_HEAD_BUFFER_SIZE) {
        carried = m_uLeftover;
        // The leftover may lie in this same buffer, so the ranges can overlap and memcpy would not
        // do. ClearLeftover has to wait until the bytes are moved.
        std::memmove(m_szHeadBuf, m_pLeftover, carried);
    }
    m_iHttpMsgLen = carried;
    m_iHeadLen = 0;
    std::memset(m_szHeadBuf + carried, 0, sizeof(m_szHeadBuf) - carried);
    ClearLeftover();
    // A reply without a status line must not be read with the status of the
    // one before it (a Digest resend would keep the first 401).
    m_message.m_struResponseInfo = HttpResponseInfo{};
    m_message.m_lstResponseHeaders.clear();
    uint32_t empty = 0;
    int32_t result = -1;
    uint32_t headEnd = 0;
    bool bCarried = carried != 0;
    while (true) {
        if (pQuit != nullptr && pQuit->load()) {
            WriteDebugLog("CHttpclient::RecvHead_Ex---force quit!");
            break;
        }
        // One byte is kept free for the NUL written after each read.
        if (m_iHttpMsgLen >= HTTP_HEAD_BUFFER_SIZE - 1) {
            break;  // no head end within the buffer
        }
        // The carried bytes are looked at before anything more is read.
        int32_t n = bCarried ? 0 : Recv(m_szHeadBuf + m_iHttpMsgLen, HTTP_HEAD_BUFFER_SIZE - 1 - m_iHttpMsgLen, poll);
        if (n < 0) {
            break;
        }
        if (n == 0 && !bCarried) {
            // The count is not reset when data arrives, so the allowance covers the whole head and
            // a slow sender cannot extend it.
            if (++empty >= allowed) {
                WriteDebugLog("CHttpclient::RecvHead_Ex---select timeout!");
                if (bTimeoutCode) {
                    result = HTTP_HEAD_TIMEOUT;
                }
                break;
            }
            continue;
        }
        bCarried = false;
        m_iHttpMsgLen += static_cast<uint32_t>(n);
        m_szHeadBuf[m_iHttpMsgLen] = '\0';
        // The whole buffer is searched each time, because the end mark may be split between two
        // reads.
        for (const char* pattern : kHeadEnds) {
            size_t plen = std::strlen(pattern);
            const char* at = MOX_Memfind(m_szHeadBuf, m_iHttpMsgLen, pattern, plen);
            if (at != nullptr) {
                // The mark belongs to the head: found at offset 38 with 4 bytes, it gives a head
                // of 42 bytes.
                headEnd = static_cast<uint32_t>(at - m_szHeadBuf + plen);
                break;
            }
        }
        if (headEnd != 0) {
            result = 0;
            break;
        }
    }
    if (result == 0) {
        m_iHeadLen = headEnd;
        if (m_iHttpMsgLen > m_iHeadLen) {
            m_pLeftover = m_szHeadBuf + m_iHeadLen;
            m_uLeftover = m_iHttpMsgLen - m_iHeadLen;
        }
    }
    // Done after a failed read too, so the XML of an earlier answer does not remain.
    SetResponseXmlFromHead();
    if (result == 0 && m_message.ParseResponse(m_szHeadBuf, m_iHeadLen) != 0) {
        WriteDebugLog("CHttpclient::RecvHead_Ex---no status line");
        result = HTTP_HEAD_READ_ERROR;
    }
    if (result == 0 && !HttpContentLengthsAgree(m_message.m_lstResponseHeaders)) {
        // No owner may frame a body by one of the lengths: nothing of this
        // answer is kept, and the connection is out of step.
        WriteDebugLog("CHttpclient::RecvHead_Ex---conflicting Content-Length");
        m_message.m_struResponseInfo = HttpResponseInfo{};
        m_message.m_lstResponseHeaders.clear();
        ClearLeftover();
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        result = HTTP_HEAD_READ_ERROR;
    }
    return result;
}

// Reports a timeout as plain -1, unlike RecvHeadBody_Ex. The head it leaves behind is the final
// one: after a Digest repeat it is that of the second answer.
int32_t CHttpClient::RecvHead_Ex(uint32_t uTimeoutMs, const std::atomic<bool>* pQuit, uint32_t uPollMs) {
    if (ReadHead(uTimeoutMs, pQuit, uPollMs, false) != 0) {
        return -1;
    }
    return AnswerDigest(uTimeoutMs, pQuit, false);
}

// Answers a 401 by taking the challenge, reconnecting, repeating the recorded request and reading
// the new answer. The read calls this method again, and iReqTimeoutCount ends that recursion after
// one repeat. A result of 0 does not mean success: the 401 may still stand in the response.
int32_t CHttpClient::AnswerDigest(uint32_t uTimeoutMs, const std::atomic<bool>* pQuit, bool bWithBody) {
    HttpLastRequest& last = m_struLastReq;
    if (last.iAuthMode != HTTP_AUTH_DIGEST || m_message.m_struResponseInfo.iStatusCode != 401) {
        last.iReqTimeoutCount = 0;
        return 0;
    }
    if (last.iReqTimeoutCount != 0) {
        last.iReqTimeoutCount = 0;  // the resend was refused too: the 401 stands
        return 0;
    }
    last.iReqTimeoutCount = 1;
    std::vector<std::string> values;
    for (const HttpHeaderField& field : m_message.m_lstResponseHeaders) {
        if (MOX_Strcasecmp(field.strName.c_str(), "WWW-Authenticate") == 0 && !field.strValue.empty()) {
            values.push_back(field.strValue);
        }
    }
    if (values.empty()) {
        WriteDebugLog("iStatusCode=401, but WWW-Authenticate is null");
        return -1;
    }
    DigestChallengeResult rc = m_digest.SetChallenge(values);
    // With nothing it can answer, the 401 itself is the caller's result.
    if (rc == DIGEST_CHALLENGE_NONE) {
        return 0;
    }
    if (rc != DIGEST_CHALLENGE_OK || m_strAuth.find(':') == std::string::npos) {
        m_digest.Reset();
        return -1;
    }
    // Remembered so that Open can use the challenge again for the same host, port and credential.
    m_strDigestPeer = std::string(m_szHost) + ":" + std::to_string(m_uPort) + ":" + m_strAuth;
    // A body longer than the kept copy cannot be repeated faithfully.
    if (!last.bNoBody && last.body.size() < last.uBodyLen) {
        return -1;
    }
    // A new connection is used because the 401's body may still be unread on the old one and would
    // be taken for the next head.
    Close();
    if (Connect() != 0) {
        return -1;
    }
    if (BuildAndSend(last.bNoBody ? nullptr : last.body.data(), last.bNoBody ? 0 : last.uBodyLen) != 0) {
        return -1;
    }
    // The repeat is read in the same way the caller began, with or without the body.
    return bWithBody ? RecvHeadBody_Ex(uTimeoutMs) : RecvHead_Ex(uTimeoutMs, pQuit, HTTP_HEAD_POLL_MS);
}

// Reads head and body into m_szHeadBuf, the body directly behind the head, so an answer larger
// than the buffer is an error. On success the leftover describes the whole body, and RecvContent
// can still hand it out.
int32_t CHttpClient::RecvHeadBody_Ex(uint32_t uTimeoutMs) {
    int32_t result = ReadHead(uTimeoutMs, nullptr, HTTP_HEAD_POLL_MS, true);
    if (result == HTTP_HEAD_OK && !HttpResponseHasNoBody(GetMethod(), m_message.m_struResponseInfo.iStatusCode)) {
        // What is left behind the head, less one byte for the final NUL.
        const uint32_t capacity = HTTP_HEAD_BUFFER_SIZE - 1 - m_iHeadLen;
        const uint32_t allowed = uTimeoutMs / HTTP_HEAD_WAIT_UNIT_MS;
        uint32_t empty = 0;
        char* body = m_szHeadBuf + m_iHeadLen;
        if (m_message.IsChunkedResponse()) {
            CHttpChunkedDecoder decoder;
            std::string decoded;
            // The leftover is still chunk-framed. It is decoded into a separate string and copied
            // over the raw bytes once the body is complete.
            decoder.Feed(body, m_uLeftover, decoded);
            std::vector<char> chunk(4096);
            // A single feed can take the text past the capacity, so the size is tested again
            // before the copy.
            while (decoder.Status() == HTTP_CHUNKED_MORE && decoded.size() <= capacity) {
                int32_t n = Recv(chunk.data(), static_cast<uint32_t>(chunk.size()), HTTP_HEAD_POLL_MS);
                if (n < 0) {
                    break;
                }
                if (n == 0) {
                    if (++empty >= allowed) {
                        result = HTTP_HEAD_TIMEOUT;
                        break;
                    }
                    continue;
                }
                decoder.Feed(chunk.data(), static_cast<size_t>(n), decoded);
            }
            if (decoder.Status() == HTTP_CHUNKED_DONE && decoded.size() <= capacity) {
                std::memcpy(body, decoded.data(), decoded.size());
                m_iHttpMsgLen = m_iHeadLen + static_cast<uint32_t>(decoded.size());
                m_szHeadBuf[m_iHttpMsgLen] = '\0';
                m_pLeftover = decoded.empty() ? nullptr : body;
                m_uLeftover = static_cast<uint32_t>(decoded.size());
            } else if (result == HTTP_HEAD_OK) {
                result = HTTP_HEAD_READ_ERROR;
            }
        } else {
            uint64_t length = 0;
            const HttpHeaderField* cl = CHttpMessage::FindHeader(m_message.m_lstResponseHeaders, "Content-Length");
            if (cl != nullptr && !ParseHttpContentLength(cl->strValue.c_str(), &length)) {
                result = HTTP_HEAD_READ_ERROR;
            } else if (length > capacity || length < m_uLeftover) {
                // Longer than the buffer, or more bytes than announced.
                result = HTTP_HEAD_READ_ERROR;
            }
            uint32_t have = m_uLeftover;
            while (result == HTTP_HEAD_OK && have < length) {
                // Continues behind the bytes that came with the head: with length 100 and 30
                // already there, it asks for up to 70 at body + 30.
                int32_t n = Recv(body + have, static_cast<uint32_t>(length) - have, HTTP_HEAD_POLL_MS);
                if (n < 0) {
                    result = HTTP_HEAD_READ_ERROR;
                } else if (n == 0) {
                    if (++empty >= allowed) {
                        result = HTTP_HEAD_TIMEOUT;
                    }
                } else {
                    have += static_cast<uint32_t>(n);
                }
            }
            if (result == HTTP_HEAD_OK) {
                m_iHttpMsgLen = m_iHeadLen + have;
                m_szHeadBuf[m_iHttpMsgLen] = '\0';
                m_pLeftover = length == 0 ? nullptr : body;
                m_uLeftover = static_cast<uint32_t>(length);
            }
        }
        // ReadHead took the XML before the body was complete, so it is taken again.
        SetResponseXmlFromHead();
    }
    if (result != HTTP_HEAD_OK) {
        return result;
    }
    // The same full Digest answer as the head read; the repeat is read
    // with its body too.
    return AnswerDigest(uTimeoutMs, nullptr, true);
}

// Reads from the transport without looking at the leftover; body bytes should be taken with
// RecvContent or RecvExact, or those behind the head are passed over.
int32_t CHttpClient::Recv(void* pBuffer, uint32_t uSize, uint32_t uTimeoutMs) {
    if (!IsOpen() || pBuffer == nullptr || uSize == 0) {
        return -1;
    }
    return m_pTransport->Recv(pBuffer, uSize, uTimeoutMs);
}

// Hands out the leftover first and does not mix it with a transport read, so a call may return
// fewer bytes than uSize although more are on the way.
int32_t CHttpClient::RecvContent(void* pBuffer, uint32_t uSize, uint32_t uTimeoutMs) {
    if (pBuffer == nullptr || uSize == 0) {
        return -1;
    }
    if (m_uLeftover > 0 && m_pLeftover != nullptr) {
        uint32_t n = std::min(uSize, m_uLeftover);
        std::memcpy(pBuffer, m_pLeftover, n);
        m_pLeftover += n;
        m_uLeftover -= n;
        if (m_uLeftover == 0) {
            m_pLeftover = nullptr;
        }
        return static_cast<int32_t>(n);
    }
    return Recv(pBuffer, uSize, uTimeoutMs);
}

int32_t CHttpClient::RecvExact(void* pBuffer, uint32_t uSize, uint32_t uTimeoutMs, uint32_t n) {
    // n must fit the signed return value.
    if (pBuffer == nullptr || uSize < n || n > 0x7FFFFFFFu) {
        return -1;
    }
    uint8_t* out = static_cast<uint8_t*>(pBuffer);
    uint32_t have = 0;
    if (m_uLeftover > 0 && m_pLeftover != nullptr) {
        have = std::min(n, m_uLeftover);
        std::memcpy(out, m_pLeftover, have);
        m_pLeftover += have;
        m_uLeftover -= have;
        if (m_uLeftover == 0) {
            m_pLeftover = nullptr;
        }
    }
    // The timeout applies to each read, not to the total. An empty wait ends the call with -1 and
    // a closed connection with -2; bytes already taken are in pBuffer and are not returned to the
    // leftover.
    while (have < n) {
        int32_t r = Recv(out + have, n - have, uTimeoutMs);
        if (r == HTTP_IO_CLOSED) {
            return -2;
        }
        if (r <= 0) {
            return -1;
        }
        have += static_cast<uint32_t>(r);
    }
    return static_cast<int32_t>(n);
}

// Reads a body of at most cap bytes as text, framed by length, by chunks or by the end of the
// connection. A longer body is cut and still counts as success; a broken one gives false and an
// empty string.
bool CHttpClient::ReadBodyText(size_t cap, std::string* pBody) {
    const int32_t status = m_message.m_struResponseInfo.iStatusCode;
    enum { BY_LENGTH, BY_CHUNKS, TO_CLOSE } framing = TO_CLOSE;
    uint64_t target = 0;
    bool ok = false;
    std::string& body = *pBody;
    body.clear();
    CHttpChunkedDecoder decoder;
    const HttpHeaderField* cl = CHttpMessage::FindHeader(m_message.m_lstResponseHeaders, "Content-Length");
    if (HttpResponseHasNoBody(GetMethod(), status)) {
        // The target stays 0, so the loop ends at once with an empty text.
        framing = BY_LENGTH;
    } else if (m_message.IsChunkedResponse()) {
        // Tested before Content-Length because HTTP gives chunked coding precedence over a length.
        framing = BY_CHUNKS;
    } else if (cl != nullptr) {
        framing = BY_LENGTH;
        if (!ParseHttpContentLength(cl->strValue.c_str(), &target)) {
            return false;
        }
    }
    if (framing == BY_LENGTH && target > cap) {
        target = cap;  // the text keeps what fits
    }
    std::vector<char> chunk(8192);
    uint32_t empty = 0;
    while (true) {
        // At the cap the rest of the body stays unread, so the connection is then not ready for
        // another answer.
        if ((framing == BY_LENGTH && body.size() >= target) || body.size() >= cap) {
            ok = true;
            break;
        }
        uint32_t want = static_cast<uint32_t>(chunk.size());
        if (framing == BY_LENGTH) {
            // Asks for no more than the body still lacks, so bytes behind it are not consumed.
            want = static_cast<uint32_t>(std::min<uint64_t>(want, target - body.size()));
        }
        int32_t n = 0;
        if (m_uLeftover > 0 && framing != BY_LENGTH) {
            n = RecvContent(chunk.data(), want, 0);
        } else {
            n = RecvContent(chunk.data(), want, HTTP_ERROR_BODY_WAIT_MS);
        }
        if (n == HTTP_IO_CLOSED) {
            // The server's close ends the body properly only when neither length nor chunks frame
            // it; otherwise the body was cut short.
            ok = framing == TO_CLOSE;
            break;
        }
        if (n < 0) {
            break;
        }
        if (n == 0) {
            if (++empty >= HTTP_ERROR_BODY_EMPTY_WAITS) {
                break;
            }
            continue;
        }
        if (framing == BY_CHUNKS) {
            HttpChunkedStatus st = decoder.Feed(chunk.data(), static_cast<size_t>(n), body);
            if (st == HTTP_CHUNKED_ERROR) {
                break;
            }
            if (st == HTTP_CHUNKED_DONE) {
                ok = true;
                break;
            }
        } else {
            body.append(chunk.data(), static_cast<size_t>(n));
        }
    }
    if (!ok) {
        body.clear();
        return false;
    }
    // The decoder may add up to one read more than the cap allows.
    if (body.size() > cap) {
        body.resize(cap);
    }
    return true;
}

// The pointer belongs to the stored header list and is invalid once the next head read clears it.
// Null means there is no such header.
const char* CHttpClient::GetResponseHeader(const char* szName) const {
    const HttpHeaderField* f = CHttpMessage::FindHeader(m_message.m_lstResponseHeaders, szName);
    return f == nullptr ? nullptr : f->strValue.c_str();
}

// Closes a TLS transport but keeps the object, whereas Close also deletes it. For plain HTTP it
// does nothing.
void CHttpClient::CloseSSLConnection() {
    std::lock_guard<std::mutex> guard(m_lockTransport);
    if (m_bUseSSL && m_pTransport) {
        m_pTransport->Close();
    }
}

// May be called repeatedly. The leftover goes too, since it belongs to the connection being
// closed.
void CHttpClient::Close() {
    {
        std::lock_guard<std::mutex> guard(m_lockTransport);
        if (m_pTransport) {
            m_pTransport->Close();
            m_pTransport.reset();
        }
    }
    ClearLeftover();
}

// Meant to be callable while another thread reads or sends: it shuts the socket down but does not
// delete the transport, which Send and Recv use without taking the lock. The flag covers a connect
// still in progress.
void CHttpClient::Shutdown() {
    std::lock_guard<std::mutex> guard(m_lockTransport);
    m_bShutdownPending = true;
    if (m_pTransport && m_pTransport->Socket() != MOX_INVALID_SOCKET) {
        MOX_SocketShutdown(m_pTransport->Socket());
    }
}

}  // namespace gafren
