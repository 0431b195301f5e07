// A plain client end on the runtime's sockets for the simulator's own tests.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/mox.h"
#include "tests/common/Wait.h"

namespace devsimtest {

enum : uint32_t { CLIENT_POLL_MS = 20 };

// A client end on the runtime's sockets.
class CClient {
public:
    CClient() : m_s(MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP)) {}
    explicit CClient(uint16_t uPort) : CClient() { Connect(uPort); }
    ~CClient() {
        if (m_s != MOX_INVALID_SOCKET) MOX_SocketClose(m_s);
    }
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    void Connect(uint16_t uPort) {
        MOX_ADDR_T addr;
        m_bConnected = m_s != MOX_INVALID_SOCKET &&
                       MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", uPort, &addr) == MOX_OK &&
                       MOX_ConnectWithTimeOut(m_s, &addr, gftest::WAIT_DEFAULT_MS) == MOX_OK;
    }
    bool Connected() const { return m_bConnected; }
    bool Send(const std::string& strBytes) {
        return MOX_Sendn(m_s, strBytes.data(), static_cast<int32_t>(strBytes.size()), gftest::WAIT_DEFAULT_MS) ==
               static_cast<int32_t>(strBytes.size());
    }
    // True once strWant has come (within uMs).
    bool Receives(const std::string& strWant, uint32_t uMs = gftest::WAIT_DEFAULT_MS) {
        return gftest::WaitUntil(
            [&] {
                ReadOnce();
                return m_strIn.find(strWant) != std::string::npos;
            },
            uMs);
    }
    // True once the server's end is closed or shut down (data before it is read).
    bool Ended(uint32_t uMs = gftest::WAIT_DEFAULT_MS) {
        return gftest::WaitUntil([&] { return ReadOnce(); }, uMs);
    }
    const std::string& Received() const { return m_strIn; }

private:
    bool ReadOnce() {
        char buf[256];
        const int32_t n = MOX_RecvWithTimeOut(m_s, buf, sizeof(buf), CLIENT_POLL_MS);
        if (n > 0) {
            m_strIn.append(buf, static_cast<size_t>(n));
            return false;
        }
        return n == 0 || MOX_GetLastSocketError() != MOX_WSAETIMEDOUT;
    }

    MOX_SOCKET m_s;
    bool m_bConnected = false;
    std::string m_strIn;
};

}  // namespace devsimtest
