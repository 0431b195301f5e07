// The device side of the long-lived channel responses (alarm, fisheye
// information, real-time data): a raw-socket HTTP/1.1 listener that reads
// each request (GET or PUT with its body), records it, and answers with a
// scripted head and a scripted stream. Each connection takes the next
// script of a queue (the last one stays for every later connection), so a
// test can script a drop, refusals and a recovery in order. Writes can be
// split at odd boundaries; a stream can stall, drop or stay open.
// Its own small parsing only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/mox.h"
#include "tools/devsim/devsim_listen.h"

namespace devsim {

struct ChannelStep {
    enum Kind {
        Send,   // the bytes, in writes of uPiece bytes (0: the script's piece size)
        Stall,  // hold until ReleaseStall() or the client leaves
        Close,  // shut the connection down now
        Pause,  // wait uMs before the next step
    };
    Kind eKind = Send;
    std::string strBytes;
    uint32_t uPiece = 0;
    uint32_t uMs = 0;
};

struct ChannelScript {
    enum Start { Answer, Drop, Stall } eStart = Answer;
    int32_t iStatus = 200;
    std::string strReason;        // empty: a reason for the status
    std::string strContentType;   // empty: no Content-Type header
    std::string strExtraHeaders;  // whole "Name: value\r\n" lines
    std::string strBody;          // refusals and one-shot bodies: sent with a Content-Length
    bool bContentLength = false;  // announce strBody's length even with status 200
    uint32_t uPiece = 0;          // default write size of the stream (0: whole)
    std::vector<ChannelStep> steps;
    bool bHoldAtEnd = true;  // keep the response open after the steps
};

struct ChannelRequest {
    std::string strMethod;
    std::string strPath;
    std::string strHead;
    std::string strBody;
    uint64_t uTickMs = 0;  // when the request was read (monotonic)
};

class CChannelServer {
public:
    CChannelServer();
    ~CChannelServer();
    CChannelServer(const CChannelServer&) = delete;
    CChannelServer& operator=(const CChannelServer&) = delete;

    bool Start(const std::string& strHost = "127.0.0.1", uint16_t uPort = 0);
    void Stop();
    uint16_t Port() const { return m_uPort; }
    std::string BaseUrl() const;

    // Replaces the queue; each connection takes the front script, the last stays.
    void SetScripts(const std::vector<ChannelScript>& scripts);
    void SetScript(const ChannelScript& script) { SetScripts({script}); }
    // Ends one stall of every connection whose request is recorded: the one it
    // is in, or else its next one.
    void ReleaseStall();

    std::vector<ChannelRequest> Requests() const;
    size_t RequestCount() const;
    bool WaitForRequests(size_t uCount, uint32_t uTimeoutMs) const;
    // Connections whose client has closed (or that the server closed).
    size_t ClosedCount() const;
    bool WaitForClosed(size_t uCount, uint32_t uTimeoutMs) const;

private:
    void Serve(MOX_SOCKET s);
    bool SendBytes(MOX_SOCKET s, const std::string& bytes, uint32_t uPiece);

    uint16_t m_uPort = 0;
    std::string m_strHost;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    std::deque<ChannelScript> m_scripts;
    uint64_t m_uStallGeneration = 0;
    std::vector<ChannelRequest> m_requests;
    size_t m_uClosed = 0;
    CConnListener m_listener{m_bStop};
};

// The local event server: a TCP listener that reads the 144-byte login of
// each connection, records it, then plays scripted bytes (little-endian
// messages built with the helpers of channel_streams.h).
struct EventServerScript {
    bool bDropAtLogin = false;  // close as soon as the login arrived
    std::vector<ChannelStep> steps;
    bool bHoldAtEnd = true;
};

class CEventServer {
public:
    CEventServer();
    ~CEventServer();
    CEventServer(const CEventServer&) = delete;
    CEventServer& operator=(const CEventServer&) = delete;

    // uPort 0: a free port (the library's default is 9120).
    bool Start(const std::string& strHost = "127.0.0.1", uint16_t uPort = 0);
    void Stop();
    uint16_t Port() const { return m_uPort; }
    void SetScripts(const std::vector<EventServerScript>& scripts);
    void SetScript(const EventServerScript& script) { SetScripts({script}); }
    // Shuts every accepted connection down (the server stays up); one still
    // in the listen backlog is not reached: wait for its login first.
    void DropConnections();

    std::vector<std::string> Logins() const;
    bool WaitForLogins(size_t uCount, uint32_t uTimeoutMs) const;
    size_t ClosedCount() const;
    bool WaitForClosed(size_t uCount, uint32_t uTimeoutMs) const;

private:
    void Serve(MOX_SOCKET s);

    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    std::deque<EventServerScript> m_scripts;
    std::vector<std::string> m_logins;
    size_t m_uClosed = 0;
    CConnListener m_listener{m_bStop};
};

}  // namespace devsim
