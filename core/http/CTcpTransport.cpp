/*
 * Moves bytes over one runtime socket and turns its results into the HTTP_IO codes. Connect works
 * on a local handle and stores it in m_hSocket once the connection stands; the I/O methods test
 * that member through IsOpen before they touch the socket. Send and Recv make one runtime call
 * each and read the last socket error to tell a slow peer from a lost one, while SendAll repeats
 * Send until the whole block is out.
 */
#include "core/http/CTcpTransport.h"

#include <atomic>
#include <cstring>

#include "gafren.h"
#include "core/state/DebugLog.h"
#include "runtime/mox_winerr.h"

namespace gafren {

CTcpTransport::~CTcpTransport() { Close(); }

// A connection still held is closed first, so the object can be reused. Each failure path closes
// the local socket itself, because Close only knows m_hSocket.
int32_t CTcpTransport::Connect(int32_t family, const char* host, uint16_t port, uint32_t timeoutMs) {
    Close();
    if (host == nullptr || host[0] == '\0') {
        return GF_ERROR_NETWORK_RESOLVE_ERROR;
    }
    MOX_SOCKET s = MOX_SocketCreate(family, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s == MOX_INVALID_SOCKET) {
        WriteDebugLog("Create socket failed! Error:%d\n", MOX_GetLastSocketError());
        return GF_ERROR_NETWORK_SOCKET_ERROR;
    }
    // Set before connecting, since TCP agrees on its window scale during the connection
    // hand-shake.
    MOX_SetBuffSize(s, HTTP_SOCKET_BUFFER_BYTES, HTTP_SOCKET_BUFFER_BYTES);
    MOX_SetNoDelay(s);

    MOX_ADDRESSINFO_T* list = nullptr;
    if (MOX_GetAddressInfo(host, nullptr, nullptr, &list) != MOX_OK || list == nullptr) {
        if (list != nullptr) {
            MOX_FreeAddressInfo(list);
        }
        MOX_SocketClose(s);
        return GF_ERROR_NETWORK_RESOLVE_ERROR;
    }
    // The first address of the socket's family; loopback included, so that
    // a device on "::1" or "localhost" is reachable.
    MOX_ADDR_T addr;
    bool found = false;
    for (MOX_ADDRESSINFO_T* it = list; it != nullptr; it = it->next) {
        if (it->family == family) {
            addr = it->addr;
            found = true;
            break;
        }
    }
    MOX_FreeAddressInfo(list);
    if (!found) {
        MOX_SocketClose(s);
        return GF_ERROR_NETWORK_RESOLVE_ERROR;
    }
    MOX_SetAddrPort(&addr, port);
    if (MOX_ConnectWithTimeOut(s, &addr, timeoutMs) != MOX_OK) {
        MOX_SocketClose(s);
        return GF_ERROR_NETWORK_CONNECT_ERROR;
    }
    m_hSocket = s;
    return GF_ERROR_NONE;
}

// The time-out applies to each Send, not to the whole block: three partial writes with 1000 ms
// each may take nearly 3 seconds. A time-out midway gives -1 without telling how much went out.
int32_t CTcpTransport::SendAll(const void* data, uint32_t length, uint32_t timeoutMs) {
    if (!IsOpen()) {
        return HTTP_IO_ERROR;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    while (done < length) {
        int32_t n = Send(p + done, length - done, timeoutMs);
        if (n <= 0) {
            return HTTP_IO_ERROR;
        }
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

int32_t CTcpTransport::Send(const void* data, uint32_t length, uint32_t timeoutMs) {
    if (!IsOpen()) {
        return HTTP_IO_ERROR;
    }
    if (length == 0) {
        return 0;
    }
    // MOX_Sendn writes at most INT32_MAX per call.
    int32_t chunk = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(length);
    int32_t n = MOX_Sendn(m_hSocket, data, chunk, timeoutMs);
    if (n > 0) {
        return n;
    }
    // Nothing written: a time-out only when the socket says so, so that a
    // broken connection is not retried as if it were just slow.
    const int32_t err = MOX_GetLastSocketError();
    if (err == MOX_WSAETIMEDOUT || (n == 0 && err == 0)) {
        return HTTP_IO_TIMEOUT;
    }
    return HTTP_IO_ERROR;
}

int32_t CTcpTransport::Recv(void* buffer, uint32_t size, uint32_t timeoutMs) {
    if (!IsOpen() || buffer == nullptr || size == 0) {
        return HTTP_IO_ERROR;
    }
    int32_t want = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
    int32_t n = MOX_RecvWithTimeOut(m_hSocket, buffer, want, timeoutMs);
    if (n > 0) {
        return n;
    }
    int32_t err = MOX_GetLastSocketError();
    // Tested before n == 0, so a zero result that carries the time-out code is not taken for the
    // end of the stream.
    if (err == MOX_WSAETIMEDOUT) {
        return HTTP_IO_TIMEOUT;
    }
    if (n == 0 || err == MOX_WSAEDISCON) {
        return HTTP_IO_CLOSED;
    }
    return HTTP_IO_ERROR;
}

// Resetting the handle makes a second call, or the destructor after an explicit Close, do nothing.
void CTcpTransport::Close() {
    if (m_hSocket != MOX_INVALID_SOCKET) {
        MOX_SocketClose(m_hSocket);
        m_hSocket = MOX_INVALID_SOCKET;
    }
}

}  // namespace gafren
