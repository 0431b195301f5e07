/*
 * Keeps a PUT request open to a device and hands its messages, along with events about the session
 * itself, to one callback. Start connects on the caller's thread and then creates the receive
 * thread, whose loop reads messages, delivers them and calls TryReconnect after a loss. Both paths
 * go through Connect, which leaves m_bHeadRead false when the response head is still to come. The
 * callback has to be set before Start, since Start reports its own failures through it. m_bStop
 * ends the waits and loops.
 */
#include "services/channels/CRealTimeSession.h"

#include <vector>

#include "core/device/ResponseStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "services/alarm/ChannelIo.h"
#include "services/channels/ChannelReaders.h"

namespace gafren {

namespace {
// Shared by all sessions and read at each use, so a new value also reaches sessions already
// running.
std::atomic<uint32_t> g_uPauseMs{REALTIME_RECONNECT_PAUSE_MS};
std::atomic<uint32_t> g_uSilenceMs{REALTIME_SILENCE_MS};
}  // namespace

void CRealTimeSession::SetReconnectPauseMs(uint32_t uMs) { g_uPauseMs.store(uMs); }
void CRealTimeSession::SetSilenceMs(uint32_t uMs) { g_uSilenceMs.store(uMs); }

CRealTimeSession::CRealTimeSession(int32_t iIndex) : CEngineSession(iIndex) {}

CRealTimeSession::~CRealTimeSession() {
    if (m_hThread != nullptr) _Stop();
    m_client.Close();
}

void CRealTimeSession::SetCallBack(GF_RealTimeDataCallBack pfnCallBack, void* pUser) {
    std::lock_guard<std::recursive_mutex> guard(m_cbLock);
    m_pfnCallBack = pfnCallBack;
    m_pUser = pUser;
}

// Returns 0 when no callback is set, so the message is dropped and the loop reads on.
int32_t CRealTimeSession::Deliver(void* pData, uint32_t uLength) {
    std::lock_guard<std::recursive_mutex> guard(m_cbLock);
    if (m_pfnCallBack == nullptr) return 0;
    return m_pfnCallBack(pData, uLength, GetIndex(), m_pUser);
}

// Events use the same callback as messages, told apart by content and size alone. The callback's
// result is ignored here, so a stop request returned for an event has no effect.
void CRealTimeSession::SendEvent(uint32_t uCode) {
    RealTimeEvent event{uCode, 0};
    Deliver(&event, sizeof(event));
}

int32_t CRealTimeSession::Start(const char* szUrl, const char* szCredential, const char* szBody) {
    if (szUrl == nullptr || *szUrl == '\0') {
        WriteDebugLog("szURL == NULL || strlen(szURL) == 0");
        SendEvent(GF_REALTIME_URL_EMPTY);
        return -1;
    }
    // Also covers a receive thread that ended by itself: m_bStarted stays true until _Stop, which
    // clears up the old handle before a new thread is created.
    if (m_bStarted.load() && _Stop() != 0) return -1;
    // Copied because every reconnect sends them again, long after the caller's pointers may have
    // gone.
    m_strUrl = szUrl;
    m_strCredential = szCredential == nullptr ? std::string() : std::string(szCredential);
    m_strBody = szBody == nullptr ? std::string() : std::string(szBody);
    // The flag starts out true and is left true by a stop; unless it is cleared before Connect,
    // the receive loop would end at once.
    m_bStop.store(false);
    int32_t event = 0;
    if (Connect(&event) != 0) {
        // No event means that the device refused the request; Connect has then already set the
        // last error.
        if (event != 0) SendEvent(static_cast<uint32_t>(event));
        return -1;
    }
    if (MOX_Thread_Create(&m_hThread, RecvThread, this, MOX_STACK_WORKER, 0) != MOX_OK) {
        m_hThread = nullptr;
        m_client.Close();
        WriteDebugLog("Fail to Create Thread _Thread_RecvRealData");
        SendEvent(GF_REALTIME_THREAD_FAILED);
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    m_bStarted.store(true);
    return 0;
}

int32_t CRealTimeSession::Connect(int32_t* pEvent) {
    *pEvent = 0;
    // Belongs to one connection, so each new attempt has to wait for its own head.
    m_bHeadRead.store(false);
    if (m_client.Open(gafren::HTTP_METHOD_PUT, m_strUrl.c_str(), m_strCredential.c_str(), REALTIME_OPEN_TIMEOUT_MS) !=
        0) {
        *pEvent = GF_REALTIME_OPEN_FAILED;
        return -1;
    }
    while (m_client.RemoveHeader("Connection") == 0) {
    }
    m_client.AddHeader("Connection", "keep-alive");
    const int32_t rc = m_strBody.empty()
                           ? m_client.SendRequest(nullptr, nullptr, 0, REALTIME_SEND_TIMEOUT_MS)
                           : m_client.SendRequest("application/xml", m_strBody.data(),
                                                  static_cast<uint32_t>(m_strBody.size()), REALTIME_SEND_TIMEOUT_MS);
    if (rc != 0) {
        *pEvent = GF_REALTIME_SEND_FAILED;
        m_client.Close();
        return -1;
    }
    // A head that does not come within the wait is read by the receive
    // thread before the first message, so its bytes are never taken for one.
    if (m_client.RecvHead_Ex(REALTIME_STATUS_WAIT_MS, &m_bStop, REALTIME_HEAD_POLL_MS) == 0) {
        // With no head within 1 s the code below still returns 0 and leaves m_bHeadRead false, so
        // a slow device does not hold up Start.
        if (m_client.GetResponse().iStatusCode >= 300) {
            SetSDKLastError(static_cast<uint32_t>(gafren::ReadHttpErrorBody(m_client)));
            m_client.Close();
            return -1;
        }
        m_bHeadRead.store(true);
    }
    return 0;
}

uint32_t CRealTimeSession::RecvThread(void* pArgument) {
    CRealTimeSession* self = static_cast<CRealTimeSession*>(pArgument);
    self->m_uTid.store(MOX_Thread_GetSelfId());
    self->DoRecvRealData();
    // Cleared on the way out, so a later thread given the same id is not mistaken for this one.
    self->m_uTid.store(0);
    return 0;
}

// True when stopped, false when the time ran out. The condition is tested before waiting, so a
// stop that came earlier returns at once.
bool CRealTimeSession::WaitStop(uint32_t uMs) {
    std::unique_lock<std::mutex> lock(m_stopLock);
    return m_stopCv.wait_for(lock, std::chrono::milliseconds(uMs), [this] { return m_bStop.load(); });
}

// Each pass of the outer loop serves one connection, each pass of the inner loop one read.
// Failures set lost, which leaves the inner loop and leads to the reconnect.
void CRealTimeSession::DoRecvRealData() {
    CRealTimeReader reader;
    CClientByteSource source(m_client);
    uint64_t last = MOX_GetTickMs();
    while (!m_bStop.load()) {
        bool lost = false;
        if (!m_bHeadRead.load()) {
            if (m_client.RecvHead_Ex(REALTIME_LATE_HEAD_WAIT_MS, &m_bStop, REALTIME_HEAD_POLL_MS) != 0 ||
                m_client.GetResponse().iStatusCode >= 300) {
                // A stop also makes the wait for the head fail, and must not be reported as a lost
                // head.
                if (m_bStop.load()) break;
                SendEvent(GF_REALTIME_HEAD_FAILED);
                lost = true;
            } else {
                m_bHeadRead.store(true);
                last = MOX_GetTickMs();
            }
        }
        while (!lost && !m_bStop.load()) {
            const int32_t r = reader.ReadMessage(source, REALTIME_RECV_TIMEOUT_MS);
            // Tested before the result, because the stop's Shutdown can make the read fail and
            // would otherwise be reported as a loss.
            if (m_bStop.load()) {
                WriteDebugLog("Force Quit.");
                return;
            }
            if (r == REALTIME_READ_IDLE) {
                // Idle reads add up to the silence limit. With 5 s reads and a 30 s limit, the
                // sixth ends at about 30000 ms; exactly 30000 is not over the limit, so a seventh
                // may be needed.
                if (MOX_GetTickMs() - last > g_uSilenceMs.load()) {
                    SendEvent(GF_REALTIME_IDLE_TIMEOUT);
                    WriteDebugLog("Heart Beat TimeOut.");
                    lost = true;
                }
                continue;
            }
            if (r == REALTIME_READ_HEAD_LOST) {
                WriteDebugLog("Fail to Recv netRealTimeHead, or its length %u is refused", reader.HeadLength());
                SendEvent(GF_REALTIME_HEAD_FAILED);
                lost = true;
                continue;
            }
            if (r == REALTIME_READ_NOMEM) {
                WriteDebugLog("Fail to new pDataBuf");
                SendEvent(GF_REALTIME_NO_MEMORY);
                lost = true;
                continue;
            }
            if (r == REALTIME_READ_BODY_LOST) {
                WriteDebugLog("Error while Recv Data");
                SendEvent(GF_REALTIME_BODY_FAILED);
                lost = true;
                continue;
            }
            // Empty and skipped messages get here too, so they count as signs of life although the
            // callback does not see them.
            last = MOX_GetTickMs();
            if (r == REALTIME_READ_MESSAGE) {
                // The callback gets a writable copy that lasts only for the call.
                std::vector<uint8_t> message = reader.Message();
                // The callback can end the session's receiving for good: this path returns without
                // a reconnect.
                if (Deliver(message.data(), static_cast<uint32_t>(message.size())) == GF_REALTIME_STOP_RECEIVE) {
                    WriteDebugLog("_DoRecvRealData m_pFunCB ret -2,quit _DoRecvRealData!");
                    m_client.Close();
                    return;
                }
            }
        }
        m_client.Close();
        if (!lost || !TryReconnect()) break;
        // Restarts the silence clock, or the time spent reconnecting would count against the new
        // connection.
        last = MOX_GetTickMs();
    }
}

bool CRealTimeSession::TryReconnect() {
    while (!m_bStop.load()) {
        // The pause comes before the first attempt as well, and a stop during it ends the wait
        // early.
        if (WaitStop(g_uPauseMs.load())) return false;
        int32_t event = 0;
        const int32_t rc = Connect(&event);
        WriteDebugLog("TryReconnect; ret %d", rc);
        if (m_bStop.load()) return false;
        // Success can be reported before the response head has arrived. A refusal by the device
        // counts as a failed attempt like any other and is tried again.
        SendEvent(rc == 0 ? GF_REALTIME_RECONNECTED : GF_REALTIME_RECONNECT_FAILED);
        if (rc == 0) return true;
    }
    return false;
}

void CRealTimeSession::WakeForStop() {
    {
        // Setting the flag under the lock keeps the stop from falling between WaitStop's test and
        // its sleep, where the notification would be missed and the whole pause waited out.
        std::lock_guard<std::mutex> guard(m_stopLock);
        m_bStop.store(true);
    }
    m_stopCv.notify_all();
    m_client.Shutdown();
}

bool CRealTimeSession::OnSessionThread() const {
    const uint32_t tid = m_uTid.load();
    return tid != 0 && tid == MOX_Thread_GetSelfId();
}

int32_t CRealTimeSession::_Stop() {
    WakeForStop();
    const bool own = OnSessionThread();
    // The client is closed only after this, so that a joined thread is no longer using it.
    if (m_hThread != nullptr) CSessionReaper::Get().JoinOrDefer(m_hThread, m_uTid.load());
    if (!own) m_client.Close();  // on its own thread the loop closes it on the way out
    m_bStarted.store(false);
    return 0;
}

int32_t CRealTimeSession::StopSession() {
    _Stop();
    // Cleared last, so the callback can still be called while the thread is being joined. After a
    // stop from inside the callback, the thread still winding down finds no callback to call.
    SetCallBack(nullptr, nullptr);
    return 0;
}

}  // namespace gafren
