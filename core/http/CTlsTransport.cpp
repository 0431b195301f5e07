/*
 * Runs an OpenSSL client session over the socket of m_tcp. Send, Recv, Connect and Close each set
 * a deadline with StartOperation and then call OpenSSL, which comes back through the BIO callbacks
 * into BioRead and BioWrite; these wait no longer than RemainingMs allows. The BIO side reports
 * through its retry flags and m_bPeerClosed, from which the outer methods derive their HTTP_IO
 * results. Connect has to succeed before data can move, and Close returns the object to its
 * initial state.
 */
#include "core/http/CTlsTransport.h"

#include <climits>
#include <mutex>

#include "core/tls/COpenSslBinding.h"
#include "core/tls/SslBio.h"
#include "core/state/DebugLog.h"
#include "gafren.h"
#include "runtime/mox_winerr.h"

namespace {

// Finds the transport through the pointer that Connect stores in the BIO. Without one it returns
// -1 and sets no retry flag, which OpenSSL takes as a hard failure.
int TlsBioWrite(bio_st* pBio, const char* pBuf, int iLength) {
    auto* pTransport = static_cast<gafren::CTlsTransport*>(gafren::ssl_bio::GetData(pBio));
    return pTransport == nullptr ? -1 : pTransport->BioWrite(pBio, pBuf, iLength);
}

int TlsBioRead(bio_st* pBio, char* pBuf, int iLength) {
    auto* pTransport = static_cast<gafren::CTlsTransport*>(gafren::ssl_bio::GetData(pBio));
    return pTransport == nullptr ? -1 : pTransport->BioRead(pBio, pBuf, iLength);
}

long TlsBioCtrl(bio_st* pBio, int iCmd, long, void*) {
    // OpenSSL flushes the BIO during the hand-shake and cannot go on unless the answer is
    // positive.
    if (iCmd == gafren::ssl_bio::BIO_CTRL_FLUSH_CODE) {
        return 1;  // every write goes straight to the socket
    }
    // Lets OpenSSL tell the end of the stream from a read error after BioRead has returned 0.
    if (iCmd == gafren::ssl_bio::BIO_CTRL_EOF_CODE) {
        auto* pTransport = static_cast<gafren::CTlsTransport*>(gafren::ssl_bio::GetData(pBio));
        return pTransport != nullptr && pTransport->PeerClosed() ? 1 : 0;
    }
    return 0;
}

bio_method_st* BioMethod() { return gafren::ssl_bio::SocketMethod(TlsBioWrite, TlsBioRead, TlsBioCtrl); }

}  // namespace

namespace gafren {

// A null name becomes an empty one, because std::string cannot be built from null; Connect then
// checks against its own host argument.
CTlsTransport::CTlsTransport(const char* szExpectedHost)
    : m_strExpectedHost(szExpectedHost == nullptr ? "" : szExpectedHost) {}

// Runs before m_tcp is destroyed, so Close can still send close_notify over its socket.
CTlsTransport::~CTlsTransport() { Close(); }

// Call this before each OpenSSL operation. One SSLRead may need several socket reads, so the limit
// is kept as a point in time that they all share. Old entries in the error queue are dropped
// because SSLGetError consults that queue and would blame them on the new call.
void CTlsTransport::StartOperation(uint32_t timeoutMs) {
    m_uDeadlineMs = MOX_GetTickMs() + timeoutMs;
    m_bTimedOut = false;
    COpenSslBinding::ClearErrors();
}

uint32_t CTlsTransport::RemainingMs() const {
    const uint64_t uNow = MOX_GetTickMs();
    if (uNow >= m_uDeadlineMs) {
        return 0;
    }
    const uint64_t uLeft = m_uDeadlineMs - uNow;
    // Capped so that a bounded wait does not turn into MOX_INFINITE, even when the caller passed
    // that value. Normally the plain difference is returned: deadline 10000 and now 9400 give 600.
    return uLeft >= MOX_INFINITE ? MOX_INFINITE - 1 : static_cast<uint32_t>(uLeft);
}

// Returns the byte count, 0 at the end of the stream, or -1. With -1 the retry flags make the
// difference: set for a time-out, clear for a failure.
int32_t CTlsTransport::BioRead(bio_st* pBio, char* pBuf, int32_t iLength) {
    // Flags left from an earlier time-out would make a hard error look like one worth retrying.
    gafren::ssl_bio::ClearFlags(pBio, gafren::ssl_bio::BIO_FLAG_RWS | gafren::ssl_bio::BIO_FLAG_SHOULD_RETRY);
    if (pBuf == nullptr || iLength <= 0 || !m_tcp.IsOpen()) {
        return -1;
    }
    const uint32_t uLeft = RemainingMs();
    if (uLeft == 0) {
        m_bTimedOut = true;
        gafren::ssl_bio::SetFlags(pBio, gafren::ssl_bio::BIO_FLAG_READ | gafren::ssl_bio::BIO_FLAG_SHOULD_RETRY);
        return -1;
    }
    const int32_t n = MOX_RecvWithTimeOut(m_tcp.Socket(), pBuf, iLength, uLeft);
    if (n > 0) {
        return n;
    }
    const int32_t iError = MOX_GetLastSocketError();
    if (iError == MOX_WSAETIMEDOUT) {
        m_bTimedOut = true;
        gafren::ssl_bio::SetFlags(pBio, gafren::ssl_bio::BIO_FLAG_READ | gafren::ssl_bio::BIO_FLAG_SHOULD_RETRY);
        return -1;
    }
    if (n == 0 || iError == MOX_WSAEDISCON) {
        // Remembered for two users: Recv reports HTTP_IO_CLOSED from it, and Close then sends no
        // close_notify.
        m_bPeerClosed = true;
        return 0;
    }
    return -1;
}

int32_t CTlsTransport::BioWrite(bio_st* pBio, const char* pBuf, int32_t iLength) {
    gafren::ssl_bio::ClearFlags(pBio, gafren::ssl_bio::BIO_FLAG_RWS | gafren::ssl_bio::BIO_FLAG_SHOULD_RETRY);
    if (pBuf == nullptr || iLength <= 0 || !m_tcp.IsOpen()) {
        return -1;
    }
    const uint32_t uLeft = RemainingMs();
    int32_t n = 0;
    if (uLeft > 0) {
        n = MOX_Sendn(m_tcp.Socket(), pBuf, iLength, uLeft);
        if (n > 0) {
            return n;
        }
    }
    // The order matters: with no time left no send was made, so the last socket error would belong
    // to some earlier call and is not consulted.
    if (uLeft == 0 || n == 0 || MOX_GetLastSocketError() == MOX_WSAETIMEDOUT) {
        m_bTimedOut = true;
        gafren::ssl_bio::SetFlags(pBio, gafren::ssl_bio::BIO_FLAG_WRITE | gafren::ssl_bio::BIO_FLAG_SHOULD_RETRY);
    }
    return -1;
}

int32_t CTlsTransport::Connect(int32_t family, const char* host, uint16_t port, uint32_t timeoutMs) {
    Close();
    WriteDebugLog("OpenSSLConnection");
    const int32_t iMissing = COpenSslBinding::CheckClientEntries();
    if (iMissing != 0) {
        return iMissing;
    }
    ssl_ctx_st* pCtx = COpenSslBinding::GetClientContext();
    bio_method_st* pMethod = BioMethod();
    if (pCtx == nullptr || pMethod == nullptr) {
        return GF_ERROR_LIBSSL_ERROR;
    }
    // Started before the TCP connect so that both stages share the limit: if 3000 of 5000 ms go to
    // TCP, the hand-shake has 2000 left.
    StartOperation(timeoutMs);
    const int32_t iTcp = m_tcp.Connect(family, host, port, timeoutMs);
    if (iTcp != GF_ERROR_NONE) {
        return iTcp;
    }
    m_bPeerClosed = false;
    m_pSsl = COpenSslBinding::SSLNew(pCtx);
    bio_st* pBio = m_pSsl == nullptr ? nullptr : gafren::ssl_bio::New(pMethod);
    // The host cannot be null here, since m_tcp.Connect has already refused a null or empty one.
    const std::string strPeer = m_strExpectedHost.empty() ? std::string(host) : m_strExpectedHost;
    if (m_pSsl == nullptr || pBio == nullptr) {
        // Until SetBio hands it over, the BIO does not belong to the session and needs its own
        // Free.
        if (pBio != nullptr) {
            gafren::ssl_bio::Free(pBio);
        }
        Close();
        return GF_ERROR_NETWORK_CONNECT_ERROR;
    }
    // The BIO keeps this object's address, so the transport must stay in place while the session
    // lives.
    gafren::ssl_bio::SetData(pBio, this);
    gafren::ssl_bio::SetInit(pBio, 1);
    gafren::ssl_bio::SetBio(m_pSsl, pBio);
    // Partial writes let SSLWrite return after one record, which gives Send a real byte count. The
    // second mode allows a timed-out write to be repeated from another address, though with the
    // same bytes.
    gafren::ssl_bio::SetMode(m_pSsl, gafren::ssl_bio::SSL_MODE_ENABLE_PARTIAL_WRITE_FLAG |
                                         gafren::ssl_bio::SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER_FLAG);
    // Has to come before SSLConnect, because the certificate is checked against this name during
    // the hand-shake.
    if (!COpenSslBinding::SetExpectedPeer(m_pSsl, strPeer.c_str())) {
        WriteDebugLog("OpenSSLConnection: the expected peer name cannot be set");
        Close();
        return GF_ERROR_NETWORK_CONNECT_ERROR;
    }
    const int32_t iConnect = COpenSslBinding::SSLConnect(m_pSsl);
    WriteDebugLog("hSSLConnect: %d", iConnect);
    const int64_t iVerify = COpenSslBinding::SSLGetVerifyResult(m_pSsl);
    if (iVerify != 0) {
        WriteDebugLog("SSL_get_verify_result failed! Error:%d (%s)", static_cast<int32_t>(iVerify),
                      COpenSslBinding::VerifyResultText(iVerify));
    }
    // Both conditions must hold: a finished hand-shake alone does not prove that the certificate
    // was verified.
    if (iConnect != 1 || iVerify != 0) {
        if (iConnect != 1 && m_bTimedOut) {
            WriteDebugLog("OpenSSLConnection: hand-shake timed out");
        }
        Close();
        return GF_ERROR_NETWORK_CONNECT_ERROR;
    }
    // A session without a peer certificate verified nothing.
    x509_st* pCert = COpenSslBinding::SSLGetPeerCertificate(m_pSsl);
    if (pCert == nullptr) {
        WriteDebugLog("OpenSSLConnection: the peer sent no certificate");
        Close();
        return GF_ERROR_NETWORK_CONNECT_ERROR;
    }
    // OpenSSL hands out the certificate with a reference of its own, which must be given back.
    COpenSslBinding::X509Free(pCert);
    m_bEstablished = true;
    return GF_ERROR_NONE;
}

int32_t CTlsTransport::Send(const void* data, uint32_t length, uint32_t timeoutMs) {
    if (!IsOpen()) {
        return HTTP_IO_ERROR;
    }
    if (length == 0) {
        return 0;
    }
    StartOperation(timeoutMs);
    const int32_t iWant = length > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int32_t>(length);
    const int32_t n = COpenSslBinding::SSLWrite(m_pSsl, data, iWant);
    if (n > 0) {
        return n;
    }
    const int32_t iError = COpenSslBinding::SSLGetError(m_pSsl, n);
    // BioRead and BioWrite ask for a retry only when time has run out, so either WANT code means a
    // time-out. A write may also want a read, as TLS can have protocol messages to take in first.
    if (iError == SSL_ERROR_WANT_WRITE_CODE || iError == SSL_ERROR_WANT_READ_CODE) {
        return HTTP_IO_TIMEOUT;
    }
    WriteDebugLog("CHttpclient::Send---SSL error:%d", iError);
    return HTTP_IO_ERROR;
}

// Each Send gets a fresh timeoutMs. With full records of 16384 bytes, 40000 bytes go out as 16384,
// 16384 and 7232. For length 0 the result only tells whether the connection is open.
int32_t CTlsTransport::SendAll(const void* data, uint32_t length, uint32_t timeoutMs) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t uDone = 0;
    while (uDone < length) {
        const int32_t n = Send(p + uDone, length - uDone, timeoutMs);
        if (n <= 0) {
            return HTTP_IO_ERROR;
        }
        uDone += static_cast<uint32_t>(n);
    }
    return IsOpen() ? 0 : HTTP_IO_ERROR;
}

int32_t CTlsTransport::Recv(void* buffer, uint32_t size, uint32_t timeoutMs) {
    if (!IsOpen() || buffer == nullptr || size == 0) {
        return HTTP_IO_ERROR;
    }
    StartOperation(timeoutMs);
    const int32_t iWant = size > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int32_t>(size);
    const int32_t n = COpenSslBinding::SSLRead(m_pSsl, buffer, iWant);
    if (n > 0) {
        return n;
    }
    const int32_t iError = COpenSslBinding::SSLGetError(m_pSsl, n);
    if (iError == SSL_ERROR_WANT_READ_CODE || iError == SSL_ERROR_WANT_WRITE_CODE) {
        return HTTP_IO_TIMEOUT;
    }
    // The peer ended the session properly with close_notify.
    if (iError == SSL_ERROR_ZERO_RETURN_CODE) {
        return HTTP_IO_CLOSED;
    }
    WriteDebugLog("CHttpclient::Recv---SSL error:%d", iError);
    // A device that drops the connection without close_notify has still closed it.
    return m_bPeerClosed ? HTTP_IO_CLOSED : HTTP_IO_ERROR;
}

int32_t CTlsTransport::GetPeerCertInfo(X509CertInfo* pInfo) const {
    if (pInfo == nullptr || m_pSsl == nullptr) {
        return -1;
    }
    x509_st* pCert = COpenSslBinding::SSLGetPeerCertificate(m_pSsl);
    return pCert == nullptr ? -1 : GetX509CertInfo(pInfo, pCert);
}

// These bytes are already decrypted inside the session, so waiting on the socket would not
// announce them.
uint32_t CTlsTransport::Pending() const {
    if (m_pSsl == nullptr) {
        return 0;
    }
    const int32_t n = COpenSslBinding::SSLPending(m_pSsl);
    return n > 0 ? static_cast<uint32_t>(n) : 0u;
}

void CTlsTransport::FreeSsl() {
    if (m_pSsl != nullptr) {
        COpenSslBinding::SSLFree(m_pSsl);  // also frees the BIO
        m_pSsl = nullptr;
    }
}

// The order is fixed: close_notify needs both session and socket, so the session is freed next and
// the socket closed last. A session whose hand-shake did not finish is dropped without a shutdown,
// which OpenSSL does not permit at that stage.
void CTlsTransport::Close() {
    if (m_pSsl != nullptr && m_bEstablished && m_tcp.IsOpen() && !m_bPeerClosed) {
        // A fresh deadline is needed because that of the last operation may have passed, and
        // BioWrite would then refuse to send.
        StartOperation(TLS_SHUTDOWN_TIMEOUT_MS);
        COpenSslBinding::SSLShutdown(m_pSsl);
    }
    FreeSsl();
    m_tcp.Close();
    m_bPeerClosed = false;
    m_bTimedOut = false;
    m_bEstablished = false;
}

}  // namespace gafren
