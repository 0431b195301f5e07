// TLS under CHttpClient: a verified client connection over the runtime's
// sockets. OpenSSL reads and writes through a BIO of ours, so every wait
// is a runtime socket wait bounded by the caller's deadline.
#pragma once

#include <string>

#include "core/http/CHttpTransport.h"
#include "core/tls/COpenSslBinding.h"
#include "core/http/CTcpTransport.h"

struct ssl_st;
struct bio_st;

namespace gafren {

enum : uint32_t {
    TLS_SHUTDOWN_TIMEOUT_MS = 500,  // close_notify is a courtesy; never wait long for it
};

class CTlsTransport : public CHttpTransport {
public:
    // `szExpectedHost`: the name (or address literal, without brackets) that
    // the device certificate must carry; empty means the host given to Connect.
    explicit CTlsTransport(const char* szExpectedHost);
    ~CTlsTransport() override;
    CTlsTransport(const CTlsTransport&) = delete;
    CTlsTransport& operator=(const CTlsTransport&) = delete;

    // TCP connect, then the hand-shake, together within timeoutMs. A refused
    // or unverifiable peer gives GF_ERROR_NETWORK_CONNECT_ERROR; a missing
    // OpenSSL library or entry GF_ERROR_LIBSSL_ERROR / GF_ERROR_LIBCRYPTO_ERROR.
    int32_t Connect(int32_t family, const char* host, uint16_t port, uint32_t timeoutMs) override;
    int32_t SendAll(const void* data, uint32_t length, uint32_t timeoutMs) override;
    int32_t Send(const void* data, uint32_t length, uint32_t timeoutMs) override;
    int32_t Recv(void* buffer, uint32_t size, uint32_t timeoutMs) override;
    uint32_t Pending() const override;
    void Close() override;
    bool IsOpen() const override { return m_pSsl != nullptr && m_tcp.IsOpen(); }
    MOX_SOCKET Socket() const override { return m_tcp.Socket(); }

    // Issuer and subject names of the device certificate: 0, or -1.
    int32_t GetPeerCertInfo(X509CertInfo* pInfo) const;

    // BIO side: one socket read or write bounded by the current deadline.
    int32_t BioRead(bio_st* pBio, char* pBuf, int32_t iLength);
    int32_t BioWrite(bio_st* pBio, const char* pBuf, int32_t iLength);
    bool PeerClosed() const { return m_bPeerClosed; }

private:
    void StartOperation(uint32_t timeoutMs);
    uint32_t RemainingMs() const;
    void FreeSsl();

    CTcpTransport m_tcp;
    std::string m_strExpectedHost;
    ssl_st* m_pSsl = nullptr;
    uint64_t m_uDeadlineMs = 0;
    bool m_bTimedOut = false;
    bool m_bPeerClosed = false;
    bool m_bEstablished = false;  // hand-shake done: close_notify may be sent
};

}  // namespace gafren
