// The fisheye-information listener: a long-lived HTTP response on which a
// fisheye camera pushes big-endian frames; each information item reaches
// the page as an 88-byte record. A lost connection is opened again every
// 15 s on a reconnect thread until it succeeds, the device refuses with
// 403 or the session stops; the page is not told.
#pragma once

#include <cstdint>
#include <string>

#include "services/alarm/CReconnectingChannel.h"

namespace gafren {

enum : uint32_t {
    FISH_OPEN_TIMEOUT_MS = 10000,
    FISH_SEND_TIMEOUT_MS = 15000,
    FISH_HEAD_TIMEOUT_MS = 15000,
    FISH_HEAD_POLL_MS = 100,
    FISH_FRAME_TIMEOUT_MS = 15000,
    FISH_RECONNECT_INTERVAL_MS = 15000,
};

class CFishInfoSession : public CReconnectingChannel {
public:
    explicit CFishInfoSession(int32_t iIndex);
    ~CFishInfoSession() override;

    // 0, or -1 with the last error set (5 null URL or credential, the HTTP
    // client's or the device's error, 7 when the thread cannot start).
    int32_t StartFishListener(const char* szUrl, const char* szCredential, const char* szBody);
    // Always 0.
    int32_t StopFishListener();
    int32_t StopSession() override { return StopFishListener(); }

    static void SetReconnectIntervalMs(uint32_t uMs);

private:
    int32_t OpenListener(int32_t* pError);
    void ReceiveLoop() override;
    int32_t Reopen(int32_t* pError) override;
    uint32_t ReconnectIntervalMs() const override;
    void OnReopened() override;
    void OnReopenFailed(int32_t iError) override;

    std::string m_strUrl;
    std::string m_strCredential;
    std::string m_strBody;
    bool m_bHasBody = false;
};

}  // namespace gafren
