// The fisheye-information listener: a long-lived HTTP response on which a
// fisheye camera pushes big-endian frames; each information item reaches
// the page as an 88-byte record. A lost connection is opened again every
// 15 s on a reconnect thread until it succeeds, the device refuses with
// 403 or the session stops; the page is not told. The stop follows the
// alarm channel's discipline (atomic flags, a wake of every wait, joins
// outside the session lock or by the reaper, the close after the joins).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

enum : uint32_t {
    FISH_OPEN_TIMEOUT_MS = 10000,
    FISH_SEND_TIMEOUT_MS = 15000,
    FISH_HEAD_TIMEOUT_MS = 15000,
    FISH_HEAD_POLL_MS = 100,
    FISH_FRAME_TIMEOUT_MS = 15000,
    FISH_RECONNECT_INTERVAL_MS = 15000,
};

class CFishInfoSession : public CEngineSession {
public:
    explicit CFishInfoSession(int32_t iIndex);
    ~CFishInfoSession() override;

    // 0, or -1 with the last error set (5 null URL or credential, the HTTP
    // client's or the device's error, 7 when the thread cannot start).
    int32_t StartFishListener(const char* szUrl, const char* szCredential, const char* szBody);
    // Always 0.
    int32_t StopFishListener();
    void WakeForStop() override;
    int32_t StopSession() override { return StopFishListener(); }
    bool OnSessionThread() const override;
    bool IsReconnecting() const { return m_bReconnecting.load(); }

    static void SetReconnectIntervalMs(uint32_t uMs);

private:
    int32_t OpenListener(int32_t* pError);
    bool LaunchReceiveThread();
    void LostConnection();
    static uint32_t RecvThread(void* pArgument);
    static uint32_t ReconnectThread(void* pArgument);
    void DoRecvFishInfo();
    void DoReconnect();

    gafren::CHttpClient m_client;
    std::mutex m_lock;
    MOX_HANDLE m_hRecvThread = nullptr;
    MOX_HANDLE m_hReconnectThread = nullptr;
    std::atomic<uint32_t> m_uRecvTid{0};
    std::atomic<uint32_t> m_uReconnectTid{0};
    MOX_SEM_T m_hStopSem = nullptr;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bReconnecting{false};
    std::string m_strUrl;
    std::string m_strCredential;
    std::string m_strBody;
    bool m_bHasBody = false;
};

}  // namespace gafren
