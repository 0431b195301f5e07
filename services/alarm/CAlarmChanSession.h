// One alarm channel: a long-lived HTTP response on which a device pushes
// alarm events (or a share of the local event-server link), read on the
// session's own thread and handed to the page's alarm callback. A lost
// connection is reported and re-opened on a reconnect thread until it
// succeeds, the device refuses with 403, or the session stops.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "services/alarm/AlarmMultipart.h"
#include "services/alarm/CReconnectingChannel.h"

namespace gafren {

enum : uint32_t {
    ALARM_MODE_PLAIN = 0,
    ALARM_MODE_FACE = 1,   // "facealarm"
    ALARM_MODE_LOCAL = 2,  // "localAlarm"
    ALARM_PROTO_FRAMES = 0,
    ALARM_PROTO_SINGLE_BODY = 1,
    ALARM_OPEN_TIMEOUT_MS = 10000,
    ALARM_SEND_TIMEOUT_MS = 15000,
    ALARM_HEAD_TIMEOUT_MS = 15000,
    ALARM_HEAD_POLL_MS = 100,
    ALARM_FRAME_TIMEOUT_MS = 5000,
    ALARM_FRAME_IDLE_LIMIT = 6,  // empty length reads in a row before the link counts as lost
    ALARM_IDLE_SLEEP_MS = 10,
    ALARM_RECONNECT_INTERVAL_MS = 15000,
    ALARM_ZEDRA_TIMEOUT_MS = 5000,
    ALARM_ZEDRA_BODY_MAX = 32u * 1024 * 1024,
    ALARM_BLOCK_KEEP_MAX = 1u << 20,  // a delivered block's room kept for the next record
    ALARM_MULTIPART_TIMEOUT_MS = 1000,
    ALARM_MULTIPART_IDLE_LIMIT = 30,  // empty reads in a row before the link counts as lost
};

class CAlarmChanSession : public CReconnectingChannel, public std::enable_shared_from_this<CAlarmChanSession> {
public:
    explicit CAlarmChanSession(int32_t iIndex);
    ~CAlarmChanSession() override;

    // 0, or -1 with the last error set (5 null URL, the HTTP client's or
    // the device's error, 7 when a thread or the event-server link fails).
    int32_t StartAlarmChan(const char* szUrl, const char* szCredential, const char* szText, int32_t iProtoType);
    // Always 0.
    int32_t StopAlarmChan();
    void WakeForStop() override;
    int32_t StopSession() override { return StopAlarmChan(); }
    bool OnSessionThread() const override;

    int32_t GetEventSvrSocket() const { return m_iEventSvrSocket.load(); }
    uint32_t GetMode() const { return m_uMode; }
    int32_t GetProtoType() const { return m_iProtoType; }

    // The event-server link's events for this session (any thread).
    void OnEventSvrMessage(int32_t iCode, const void* pData, int32_t iLength);

    // The host of an event-server URL: the text between "://" and the
    // first ':' of what precedes "/ZEDRA"; empty when there is none.
    static std::string EventSvrHost(const char* szUrl);

    // The pause between reconnect attempts (ALARM_RECONNECT_INTERVAL_MS);
    // tests and the demo shorten it.
    static void SetReconnectIntervalMs(uint32_t uMs);
    static uint32_t GetReconnectIntervalMs();

private:
    // Opens the request and reads its head as the start does; 0, or -1
    // with the error number the call itself produced in *pError.
    int32_t OpenChannel(int32_t* pError);
    int32_t OpenAlarmRequest();
    int32_t RecvAlarmHead(int32_t* pError);
    // The receive thread's loop for the channel's mode and protocol.
    void ReceiveLoop() override;
    int32_t Reopen(int32_t* pError) override;
    uint32_t ReconnectIntervalMs() const override { return GetReconnectIntervalMs(); }
    void OnLost() override;
    void OnReopened() override;
    void OnReopenFailed(int32_t iError) override;

    void DoRecvAlarm();
    void DoRecvAlarmZedra();
    void DoRecvFaceAlarm();
    void DoRecvLocalAlarm();

    // Kept whole for the reconnects.
    std::string m_strUrl;
    std::string m_strCredential;
    std::string m_strText;
    bool m_bHasText = false;

    uint32_t m_uMode = ALARM_MODE_PLAIN;
    int32_t m_iProtoType = ALARM_PROTO_FRAMES;
    std::string m_strBoundary;

    // Event-server variant.
    std::string m_strEventSvrHost;
    std::atomic<int32_t> m_iEventSvrSocket{-1};
    // Held while a link event reaches the page, so none follows a stop;
    // re-entered by a stop from inside that event.
    std::recursive_mutex m_eventLock;
    std::atomic<bool> m_bEventsOff{false};

    // Multipart state, touched by the receive thread only.
    CFacePartScanner m_face;
    CLocalAlarmStore m_local;
};

}  // namespace gafren
