// A long-lived HTTP response read on the session's own thread and opened
// again on a reconnect thread when it is lost, until it succeeds, the device
// refuses with 403 or the session stops. The alarm channel and the fisheye
// information listener share it.
//
// Stop discipline: the flags are atomics; the wake sets them, posts the stop
// semaphore and shuts the socket down; the stop then joins every thread
// outside the session lock (a thread of the session's own is handed to the
// reaper) and closes the connection only after the joins. Threads hand over
// to each other under the session lock, which re-checks the stop, so no
// thread is started after a stop has begun.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/engine/CEngineSession.h"
#include "core/http/CHttpClient.h"
#include "runtime/mox.h"

namespace gafren {

class CReconnectingChannel : public CEngineSession {
public:
    explicit CReconnectingChannel(int32_t iIndex);
    ~CReconnectingChannel() override;

    void WakeForStop() override;
    bool OnSessionThread() const override;
    bool IsRunning() const { return m_bRunning.load(); }
    bool IsReconnecting() const { return m_bReconnecting.load(); }

protected:
    // The receive loop, on the receive thread; it ends with the link closed
    // and calls LostConnection() when the device went away.
    virtual void ReceiveLoop() = 0;
    // Opens the request and reads its head again: 0, or -1 with the error
    // number the call produced in *pError.
    virtual int32_t Reopen(int32_t* pError) = 0;
    virtual uint32_t ReconnectIntervalMs() const = 0;
    virtual void OnLost() {}
    virtual void OnReopened() {}
    virtual void OnReopenFailed(int32_t iError) { (void)iError; }

    // Starts the receive thread under the session lock: false when a stop
    // has begun or the thread cannot start.
    bool LaunchReceiveThread();
    // After the receive loop lost the link: one reconnect thread at a time.
    void LostConnection();
    // The start's tail once the request is open: the flag, then the thread.
    // False (error 7 stored, the link closed) when the thread cannot start.
    bool BeginReceiving();
    // Joins the threads (or defers the caller's own) and closes the link
    // unless the caller is one of the threads, which closes it on its way out.
    void JoinChannelThreads();
    bool HasThreads() const { return m_hRecvThread != nullptr || m_hReconnectThread != nullptr; }

    CHttpClient m_client;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStopping{false};

private:
    static uint32_t RecvThread(void* pArgument);
    static uint32_t ReconnectThread(void* pArgument);
    void DoReconnect();

    std::mutex m_lock;  // thread handles and the hand-overs between threads
    MOX_HANDLE m_hRecvThread = nullptr;
    MOX_HANDLE m_hReconnectThread = nullptr;
    std::atomic<uint32_t> m_uRecvTid{0};
    std::atomic<uint32_t> m_uReconnectTid{0};
    MOX_SEM_T m_hStopSem = nullptr;
    std::atomic<bool> m_bReconnecting{false};
};

}  // namespace gafren
