// Plain TCP under CHttpClient, on the runtime's sockets.
#pragma once

#include "core/http/CHttpTransport.h"

namespace gafren {

enum : int32_t {
    // Connect asks for this size, 262144 bytes, in each direction.
    HTTP_SOCKET_BUFFER_BYTES = 256 * 1024,
};

// Owns its socket: the destructor closes it, and copying is deleted so that two objects cannot
// close the same handle.
class CTcpTransport : public CHttpTransport {
public:
    CTcpTransport() = default;
    ~CTcpTransport() override;
    CTcpTransport(const CTcpTransport&) = delete;
    CTcpTransport& operator=(const CTcpTransport&) = delete;

    int32_t Connect(int32_t family, const char* host, uint16_t port, uint32_t timeoutMs) override;
    int32_t SendAll(const void* data, uint32_t length, uint32_t timeoutMs) override;
    int32_t Send(const void* data, uint32_t length, uint32_t timeoutMs) override;
    int32_t Recv(void* buffer, uint32_t size, uint32_t timeoutMs) override;
    // Recv writes straight into the caller's buffer, so no bytes are held back here.
    uint32_t Pending() const override { return 0; }
    void Close() override;
    bool IsOpen() const override { return m_hSocket != MOX_INVALID_SOCKET; }
    MOX_SOCKET Socket() const override { return m_hSocket; }

private:
    // Valid only between a successful Connect and the next Close.
    MOX_SOCKET m_hSocket = MOX_INVALID_SOCKET;
};

}  // namespace gafren
