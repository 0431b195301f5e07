/*
 * Keeps an HTTP link alive by passing it between two threads. BeginReceiving starts the receive
 * thread; when its loop reports a loss, LostConnection starts the reconnect thread, which joins
 * the old receiver, reopens the link and launches a new receiver. Each side joins its predecessor,
 * so one thread at a time reads from m_client. To stop, WakeForStop must come first, so that the
 * threads JoinChannelThreads waits for can end.
 */
#include "services/alarm/CReconnectingChannel.h"

#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {
void JoinThread(MOX_HANDLE h) {
    if (h != nullptr) MOX_Thread_Wait(h);
}
}  // namespace

CReconnectingChannel::CReconnectingChannel(int32_t iIndex) : CEngineSession(iIndex) {
    // Without a semaphore the channel still works, but a stop then has to wait out the current
    // reconnect pause.
    if (MOX_SemCreateEx(&m_hStopSem, 0, MOX_SEM_MAX_COUNT) != MOX_OK) m_hStopSem = nullptr;
}

CReconnectingChannel::~CReconnectingChannel() {
    // The derived session stops its threads before its own parts die.
    m_client.Close();
    if (m_hStopSem != nullptr) MOX_SemDestroy(&m_hStopSem);
}

bool CReconnectingChannel::OnSessionThread() const {
    const uint32_t tid = MOX_Thread_GetSelfId();
    return tid == m_uRecvTid.load() || tid == m_uReconnectTid.load();
}

bool CReconnectingChannel::LaunchReceiveThread() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Tested under the lock that JoinChannelThreads takes to collect handles, so a new thread is
    // either seen by the stop or not started.
    if (m_bStopping.load()) return false;
    MOX_HANDLE h = nullptr;
    if (MOX_Thread_Create(&h, RecvThread, this, MOX_STACK_WORKER, 0) != MOX_OK) return false;
    m_hRecvThread = h;
    return true;
}

bool CReconnectingChannel::BeginReceiving() {
    // Set before the thread exists, because LostConnection ignores a loss while the flag is false
    // and the link may fail at once.
    m_bRunning.store(true);
    if (LaunchReceiveThread()) return true;
    m_bRunning.store(false);
    m_client.Close();
    SetSDKLastError(GF_ERROR_ALLOC_ERROR);
    return false;
}

uint32_t CReconnectingChannel::RecvThread(void* pArgument) {
    CReconnectingChannel* self = static_cast<CReconnectingChannel*>(pArgument);
    self->m_uRecvTid.store(MOX_Thread_GetSelfId());
    self->ReceiveLoop();
    self->m_uRecvTid.store(0);
    return 0;
}

void CReconnectingChannel::LostConnection() {
    // The exchange lets one caller through per connection; after a stop the flag is already false.
    if (!m_bRunning.exchange(false) || m_bStopping.load()) return;
    MOX_HANDLE old = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStopping.load() || m_bReconnecting.load()) return;
        m_bReconnecting.store(true);
        old = m_hReconnectThread;
        m_hReconnectThread = nullptr;
    }
    // This is the earlier reconnect thread that launched the present receiver and may still be
    // returning. The join and the callback below run without the lock, since a callback that stops
    // the session needs it; hence the second test of the stop.
    JoinThread(old);
    OnLost();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStopping.load()) {
        m_bReconnecting.store(false);
        return;
    }
    if (MOX_Thread_Create(&m_hReconnectThread, ReconnectThread, this, MOX_STACK_WORKER, 0) != MOX_OK) {
        m_hReconnectThread = nullptr;
        m_bReconnecting.store(false);
        WriteDebugLog("Create reconnect thread failed! System error:%d\n", MOX_GetLastError());
    }
}

uint32_t CReconnectingChannel::ReconnectThread(void* pArgument) {
    CReconnectingChannel* self = static_cast<CReconnectingChannel*>(pArgument);
    self->m_uReconnectTid.store(MOX_Thread_GetSelfId());
    self->DoReconnect();
    self->m_uReconnectTid.store(0);
    return 0;
}

void CReconnectingChannel::DoReconnect() {
    // The receive thread that lost the link ends before the client is reused.
    MOX_HANDLE old = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old = m_hRecvThread;
        m_hRecvThread = nullptr;
    }
    JoinThread(old);
    m_client.Close();
    while (!m_bStopping.load()) {
        if (m_hStopSem == nullptr) {
            MOX_Sleep(ReconnectIntervalMs());
        } else if (MOX_SemTimedWait(&m_hStopSem, ReconnectIntervalMs()) == MOX_OK) {
            break;
        }
        if (m_bStopping.load()) break;
        int32_t error = 0;
        if (Reopen(&error) == 0) {
            OnReopened();
            // Both flags are settled before the launch, as a receiver that loses the new link at
            // once needs running true and reconnecting false to get past LostConnection.
            m_bRunning.store(true);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_bReconnecting.store(false);
            }
            if (!LaunchReceiveThread()) {
                m_bRunning.store(false);
                m_client.Close();
            }
            return;
        }
        OnReopenFailed(error);
        if (error == GF_ERROR_DEVICE_FORBIDDEN) break;
    }
    m_bReconnecting.store(false);
}

void CReconnectingChannel::WakeForStop() {
    m_bRunning.store(false);
    m_bStopping.store(true);
    if (m_hStopSem != nullptr) MOX_SemPost(&m_hStopSem);
    // Shut down rather than closed, since a thread may still be reading from the client.
    m_client.Shutdown();
}

void CReconnectingChannel::JoinChannelThreads() {
    const bool own = OnSessionThread();
    while (true) {
        MOX_HANDLE reconnect = nullptr, recv = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            reconnect = m_hReconnectThread;
            recv = m_hRecvThread;
            m_hReconnectThread = nullptr;
            m_hRecvThread = nullptr;
        }
        if (reconnect == nullptr && recv == nullptr) break;
        if (reconnect != nullptr) CSessionReaper::Get().JoinOrDefer(reconnect, m_uReconnectTid.load());
        if (recv != nullptr) CSessionReaper::Get().JoinOrDefer(recv, m_uRecvTid.load());
    }
    if (!own) m_client.Close();
}

}  // namespace gafren
