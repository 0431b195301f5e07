// The device side of the stream-source clients' own small protocol (the
// real client libraries are closed, so their stand-ins and this server
// share one of our own). A client connects, sends one request line:
//
//   <client> <words...>\n      e.g. "DUNMARC LIVE /cam/1 admin pass"
//
// and gets one answer line, "OK\n" or "ERR <negative code>\n". After OK the
// server sends blocks, each a kind byte ('H' media header, 'D' stream data,
// 'X' a side block the client may drop), a big-endian u32 length and the
// bytes: the synthetic media header, then the scripted frames. It then
// holds the connection until the client goes, or closes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/mox.h"
#include "tools/devsim/devsim_listen.h"

namespace devsim {

enum : uint8_t {
    SRC_BLOCK_HEADER = 'H',
    SRC_BLOCK_DATA = 'D',
    SRC_BLOCK_SIDE = 'X',
};

struct SourceStreamScript {
    int32_t iRefuse = 0;            // non-zero: answer "ERR <iRefuse>" and close
    uint32_t uFrames = 50;          // synthetic frames after the header
    uint32_t uSideBlocks = 0;       // side blocks sent right after the header
    uint32_t uFrameGapMs = 2;       // pause between frames
    bool bCloseAtEnd = false;       // else hold until the client goes
    bool bDropAfterFrames = false;  // close without a word after the frames
    std::string strPassword;        // when set, a DUNMARC request's last word must match
    uint32_t uHeaderLength = 0;     // above 40: the media header padded with zeros to this length
    // When set, these blocks (kind, bytes) go instead of the media header:
    // the descriptions a network stream client hands out before the frames.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> vLead;
};

struct SourceStreamConnection {
    std::string strRequest;  // the request line without its line end
    uint32_t uFramesSent = 0;
    bool bEnded = false;  // the client went, or the server closed
};

class CSourceStreamServer {
public:
    CSourceStreamServer() = default;
    ~CSourceStreamServer();
    CSourceStreamServer(const CSourceStreamServer&) = delete;
    CSourceStreamServer& operator=(const CSourceStreamServer&) = delete;

    bool Start(const std::string& strHost = "127.0.0.1", uint16_t uPort = 0);
    void Stop();
    uint16_t Port() const { return m_uPort; }
    // Applies to the connections accepted from now on.
    void SetScript(const SourceStreamScript& script);

    std::vector<SourceStreamConnection> Connections() const;
    bool WaitForConnections(size_t uCount, uint32_t uTimeoutMs) const;
    bool WaitForEnded(size_t uIndex, uint32_t uTimeoutMs) const;
    bool WaitForFramesSent(size_t uIndex, uint32_t uFrames, uint32_t uTimeoutMs) const;

private:
    struct Conn;
    CConnListener::Work Accept(MOX_SOCKET s);
    void Serve(std::shared_ptr<Conn> conn);
    bool SendBlock(Conn& conn, uint8_t byKind, const std::vector<uint8_t>& bytes);
    void WaitClientGone(Conn& conn);

    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    SourceStreamScript m_script;
    std::vector<std::shared_ptr<Conn>> m_conns;  // every connection accepted, in order
    CConnListener m_listener{m_bStop};
};

}  // namespace devsim
