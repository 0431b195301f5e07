// The link to a local event server (TCP, port 9120 by default): one link
// per host, shared by every alarm session that uses that host, kept in a
// lock-guarded registry. The link logs in with a fixed message, receives
// little-endian messages, and routes each alarm record to every session
// attached to it. A lost link is reported to the sessions and connected
// again every second on the link's own thread until it succeeds or the
// last session leaves; the last one to leave stops and joins that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/alarm/ChannelIo.h"

namespace gafren {

class CAlarmChanSession;

enum : uint32_t {
    EVENTSVR_DEFAULT_PORT = 9120,
    EVENTSVR_LOGIN_SIZE = 144,
    EVENTSVR_LOGIN_HEAD_SIZE = 16,
    EVENTSVR_LOGIN_COMMAND = 0x4001,
    EVENTSVR_MSG_HEAD_SIZE = 8,
    EVENTSVR_MSG_ALARM = 18,
    EVENTSVR_ALARM_MSG_SIZE = 1272,
    EVENTSVR_ALARM_RECORD_SIZE = 1264,
    EVENTSVR_MSG_MAX = 65536,  // the longest message a server may announce
    EVENTSVR_CONNECT_TIMEOUT_MS = 10000,
    EVENTSVR_SEND_TIMEOUT_MS = 5000,
    EVENTSVR_RECV_TIMEOUT_MS = 5000,
    EVENTSVR_IDLE_LIMIT = 3,  // empty head reads in a row before the link counts as lost
    EVENTSVR_RECONNECT_MS = 1000,
};

// Codes the link hands to its sessions.
enum : int32_t {
    EVENTSVR_CODE_RECONNECTED = 0,
    EVENTSVR_CODE_LOST = -103,
    EVENTSVR_CODE_ALARM = 179,
};

enum : int32_t {
    EVENTSVR_READ_ALARM = 1,    // an alarm record
    EVENTSVR_READ_SKIPPED = 2,  // another message, drained
    EVENTSVR_READ_IDLE = 0,     // no message started within the time
    EVENTSVR_READ_LOST = -1,    // broken: read failure, part-way read, bad length
};

// The event server's messages: u32 type, u32 whole length (little-endian), body.
class CEventSvrReader {
public:
    int32_t ReadMessage(IChannelByteSource& source, uint32_t uTimeoutMs);
    const uint8_t* Record() const { return m_body.data(); }
    uint32_t Type() const { return m_uType; }
    uint32_t Length() const { return m_uLength; }

private:
    std::vector<uint8_t> m_body = std::vector<uint8_t>(EVENTSVR_ALARM_RECORD_SIZE);
    uint32_t m_uType = 0;
    uint32_t m_uLength = 0;
};

namespace eventsvr {

// Attaches a session to the link of a host, connecting it when it is the
// first: the link's socket id, or -1 (empty or non-IPv4 host, connect or
// login failure, no thread).
int32_t Attach(const std::string& strHost, const std::shared_ptr<CAlarmChanSession>& pSession);
// Detaches the session. The last session closes the link and joins its
// thread outside the registry lock.
void Detach(const std::string& strHost, const CAlarmChanSession* pSession);
// True on a link's own thread (a stop there could not join it).
bool OnLinkThread();
// Number of open links.
size_t LinkCount();

// The server port (EVENTSVR_DEFAULT_PORT); tests use a free one.
void SetPort(uint16_t uPort);
uint16_t GetPort();

}  // namespace eventsvr

}  // namespace gafren
