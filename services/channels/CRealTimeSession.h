// The real-time data session: one PUT request kept open to a device; every
// message the device streams back, and every state change of the session,
// goes to the callback given with the start. The receive thread reconnects
// itself after a loss, pausing between attempts, until an attempt succeeds
// or the session stops.
//
// Locks: the callback lock is held while the callback runs, so the stop's
// clearing of the callback waits for a delivery in progress; the stop
// never holds it (nor any lock the thread takes) while it joins. A stop
// from inside the callback hands the thread to the reaper.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "gafren.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    REALTIME_OPEN_TIMEOUT_MS = 10000,
    REALTIME_SEND_TIMEOUT_MS = 5000,
    REALTIME_STATUS_WAIT_MS = 1000,      // the start's wait for the response head
    REALTIME_LATE_HEAD_WAIT_MS = 15000,  // the receive thread's wait for a head that came late
    REALTIME_HEAD_POLL_MS = 100,
    REALTIME_RECV_TIMEOUT_MS = 5000,
    REALTIME_SILENCE_MS = 30000,  // nothing received for this long: reconnect
    REALTIME_RECONNECT_PAUSE_MS = 1000,
};

class CRealTimeSession : public CEngineSession {
public:
    explicit CRealTimeSession(int32_t iIndex);
    ~CRealTimeSession() override;

    void SetCallBack(GF_RealTimeDataCallBack pfnCallBack, void* pUser);
    // 0, or -1 (with an event to the callback: 10 empty URL, 11 open, 12
    // send, 14 thread; or the device's error as the last error).
    int32_t Start(const char* szUrl, const char* szCredential, const char* szBody);
    // Always 0; on the session's own thread (inside its callback) the
    // thread goes to the reaper.
    int32_t _Stop();
    // _Stop, then the callback is cleared under its lock.
    int32_t StopSession() override;
    void WakeForStop() override;
    bool OnSessionThread() const override;

    static void SetReconnectPauseMs(uint32_t uMs);
    static void SetSilenceMs(uint32_t uMs);

private:
    // Opens the request; 0, or -1 with the event to report in *pEvent (0: none).
    int32_t Connect(int32_t* pEvent);
    void SendEvent(uint32_t uCode);
    // The callback with the data under the callback lock; its result, or 0 when none is set.
    int32_t Deliver(void* pData, uint32_t uLength);
    static uint32_t RecvThread(void* pArgument);
    void DoRecvRealData();
    // After a loss: attempts with a pause until one succeeds (true) or the stop.
    bool TryReconnect();
    bool WaitStop(uint32_t uMs);

    gafren::CHttpClient m_client;
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uTid{0};
    std::atomic<bool> m_bStop{true};
    std::atomic<bool> m_bStarted{false};
    std::atomic<bool> m_bHeadRead{false};
    std::mutex m_stopLock;  // the stop wait only
    std::condition_variable m_stopCv;
    std::recursive_mutex m_cbLock;  // re-entered by a stop from inside the callback
    GF_RealTimeDataCallBack m_pfnCallBack = nullptr;
    void* m_pUser = nullptr;
    std::string m_strUrl;
    std::string m_strCredential;
    std::string m_strBody;
};

}  // namespace gafren
