// The byte stream under CHttpClient: plain TCP (CTcpTransport) or TLS on top
// of it. One connection per object; used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/mox.h"

namespace gafren {

// Results of the receive and send operations of a transport.
enum : int32_t {
    HTTP_IO_TIMEOUT = 0,  // nothing moved within the time-out
    HTTP_IO_ERROR = -1,   // socket or protocol failure
    HTTP_IO_CLOSED = -2,  // the peer closed the stream
};

class CHttpTransport {
public:
    virtual ~CHttpTransport() = default;

    // Resolves `host` (no brackets), connects within `timeoutMs`, and runs any
    // hand-shake the transport needs. `family` is MOX_AF_INET or MOX_AF_INET6.
    // Returns 0, or the library error number to store (GF_ERROR_NETWORK_SOCKET_ERROR,
    // GF_ERROR_NETWORK_RESOLVE_ERROR, GF_ERROR_NETWORK_CONNECT_ERROR, or the
    // TLS errors); the transport is closed after a failure.
    virtual int32_t Connect(int32_t family, const char* host, uint16_t port, uint32_t timeoutMs) = 0;

    // Writes every byte, each wait bounded by `timeoutMs`: 0, or -1.
    virtual int32_t SendAll(const void* data, uint32_t length, uint32_t timeoutMs) = 0;

    // One write after waiting for room: bytes written (> 0), HTTP_IO_TIMEOUT or HTTP_IO_ERROR.
    virtual int32_t Send(const void* data, uint32_t length, uint32_t timeoutMs) = 0;

    // One read after waiting for data: bytes read (> 0), HTTP_IO_TIMEOUT,
    // HTTP_IO_ERROR or HTTP_IO_CLOSED.
    virtual int32_t Recv(void* buffer, uint32_t size, uint32_t timeoutMs) = 0;

    // Bytes that a Recv can hand out without touching the socket.
    virtual uint32_t Pending() const = 0;

    // Ends the connection; safe to call when closed.
    virtual void Close() = 0;

    virtual bool IsOpen() const = 0;

    // The connected socket, MOX_INVALID_SOCKET when closed.
    virtual MOX_SOCKET Socket() const = 0;
};

// Makes the transport of every new connection in place of TCP or TLS (bTls:
// the URL asked for TLS). Test and fuzz equipment uses it to put an
// in-memory peer under the client; null (the default) restores the real
// transports. Set it while no client connects.
typedef std::unique_ptr<CHttpTransport> (*HttpTransportMaker)(bool bTls);
void SetHttpTransportMaker(HttpTransportMaker pfnMaker);

}  // namespace gafren
