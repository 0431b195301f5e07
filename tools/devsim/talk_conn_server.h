// The plain-socket frame shared by the simulator's talk servers: a listener,
// one thread per connection, and a stop that shuts every connection down
// at once before joining.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/mox.h"
#include "tools/devsim/devsim_listen.h"

namespace devsim {

class CTalkConnServer {
public:
    CTalkConnServer() = default;
    virtual ~CTalkConnServer();
    CTalkConnServer(const CTalkConnServer&) = delete;
    CTalkConnServer& operator=(const CTalkConnServer&) = delete;

    bool Start(const std::string& strHost, uint16_t uPort);
    void Stop();
    uint16_t Port() const { return m_uPort; }
    // Out of line: the Windows test build's remote form asks its server.
    size_t Connections() const;
    size_t OpenConnections() const;

protected:
    // Runs on the connection's own thread; the socket is closed after it.
    virtual void Serve(MOX_SOCKET s) = 0;
    bool Stopping() const { return m_bStop.load(); }
    static bool SendAll(MOX_SOCKET s, const void* p, size_t n);
    // Reads into *pIn until it holds "\r\n\r\n"; the head (with it) is cut
    // off *pIn into *pHead. False when the peer closed or the server stops.
    bool ReadHead(MOX_SOCKET s, std::string* pIn, std::string* pHead);

private:
    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    CConnListener m_listener{m_bStop};
};

// Lower-case copy of a text.
std::string LowerText(std::string s);
// The value of a header line "name: value" in a head (name case-insensitive),
// empty when absent.
std::string HeadValue(const std::string& strHead, const std::string& strName);

}  // namespace devsim
