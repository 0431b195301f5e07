#include "services/channels/CFishInfoSession.h"

#include <vector>

#include "core/device/ResponseStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"
#include "services/alarm/ChannelIo.h"
#include "services/channels/ChannelReaders.h"

namespace gafren {

namespace {
std::atomic<uint32_t> g_uFishReconnectMs{FISH_RECONNECT_INTERVAL_MS};
void JoinThread(MOX_HANDLE h) {
    if (h != nullptr) MOX_Thread_Wait(h);
}
}  // namespace

void CFishInfoSession::SetReconnectIntervalMs(uint32_t uMs) { g_uFishReconnectMs.store(uMs); }

CFishInfoSession::CFishInfoSession(int32_t iIndex) : CEngineSession(iIndex) {
    if (MOX_SemCreateEx(&m_hStopSem, 0, MOX_SEM_MAX_COUNT) != MOX_OK) m_hStopSem = nullptr;
}

CFishInfoSession::~CFishInfoSession() {
    if (m_hRecvThread != nullptr || m_hReconnectThread != nullptr) StopFishListener();
    m_client.Close();
    if (m_hStopSem != nullptr) MOX_SemDestroy(&m_hStopSem);
}

bool CFishInfoSession::OnSessionThread() const {
    const uint32_t tid = MOX_Thread_GetSelfId();
    return tid == m_uRecvTid.load() || tid == m_uReconnectTid.load();
}

int32_t CFishInfoSession::StartFishListener(const char* szUrl, const char* szCredential, const char* szBody) {
    if (szUrl == nullptr || szCredential == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (m_hRecvThread != nullptr || m_bRunning.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    m_bStopping.store(false);
    m_strUrl = szUrl;
    m_strCredential = szCredential;
    m_bHasBody = szBody != nullptr;
    m_strBody = m_bHasBody ? std::string(szBody) : std::string();
    int32_t error = 0;
    if (OpenListener(&error) != 0) {
        if (error != 0) SetSDKLastError(static_cast<uint32_t>(error));
        return -1;
    }
    m_bRunning.store(true);
    if (!LaunchReceiveThread()) {
        m_bRunning.store(false);
        m_client.Close();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    return 0;
}

int32_t CFishInfoSession::OpenListener(int32_t* pError) {
    *pError = 0;
    if (m_client.Open(gafren::HTTP_METHOD_GET, m_strUrl.c_str(), m_strCredential.c_str(), FISH_OPEN_TIMEOUT_MS) != 0) {
        return -1;
    }
    while (m_client.RemoveHeader("Connection") == 0) {
    }
    m_client.AddHeader("Connection", "keep-alive");
    const int32_t rc = m_bHasBody ? m_client.SendRequest("application/xml", m_strBody.data(),
                                                         static_cast<uint32_t>(m_strBody.size()), FISH_SEND_TIMEOUT_MS)
                                  : m_client.SendRequest(nullptr, nullptr, 0, FISH_SEND_TIMEOUT_MS);
    if (rc != 0) {
        m_client.Close();
        return -1;
    }
    if (m_client.RecvHead_Ex(FISH_HEAD_TIMEOUT_MS, &m_bStopping, FISH_HEAD_POLL_MS) != 0) {
        *pError = GF_ERROR_NETWORK_RECV_ERROR;
        m_client.Close();
        return -1;
    }
    if (m_client.GetResponse().iStatusCode >= 300) {
        *pError = gafren::ReadHttpErrorBody(m_client);
        m_client.Close();
        return -1;
    }
    return 0;
}

bool CFishInfoSession::LaunchReceiveThread() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStopping.load()) return false;
    MOX_HANDLE h = nullptr;
    if (MOX_Thread_Create(&h, RecvThread, this, MOX_STACK_WORKER, 0) != MOX_OK) return false;
    m_hRecvThread = h;
    return true;
}

uint32_t CFishInfoSession::RecvThread(void* pArgument) {
    CFishInfoSession* self = static_cast<CFishInfoSession*>(pArgument);
    self->m_uRecvTid.store(MOX_Thread_GetSelfId());
    self->DoRecvFishInfo();
    self->m_uRecvTid.store(0);
    return 0;
}

void CFishInfoSession::DoRecvFishInfo() {
    CFishFrameReader reader;
    CClientByteSource source(m_client);
    std::vector<uint8_t> record, data;
    bool lost = false;
    while (!m_bStopping.load()) {
        const int32_t r = reader.ReadFrame(source, FISH_FRAME_TIMEOUT_MS);
        if (r == CHANNEL_FRAME_NOMEM) {
            WriteDebugLog("CFishInfoSession::DoRecvFishInfo() no memory for a frame");
            break;
        }
        if (r != CHANNEL_FRAME_OK) {
            lost = true;
            break;
        }
        if (reader.Type() == FISH_FRAME_HEARTBEAT) continue;
        if (reader.Type() != FISH_FRAME_INFO) {
            WriteDebugLog("CFishInfoSession::DoRecvFishInfo() frame type %u", reader.Type());
            continue;
        }
        if (ParseFishInfo(reader.Body(), reader.BodyLength(), &record, &data)) {
            NotifyFishMessage(GetIndex(), record.data(), FISH_RECORD_SIZE);
        }
    }
    // Closed before a reconnect thread may take the client over.
    m_client.Close();
    if (lost) LostConnection();
}

void CFishInfoSession::LostConnection() {
    if (!m_bRunning.exchange(false) || m_bStopping.load()) return;
    MOX_HANDLE old = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStopping.load() || m_bReconnecting.load()) return;
        m_bReconnecting.store(true);
        old = m_hReconnectThread;
        m_hReconnectThread = nullptr;
    }
    JoinThread(old);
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

uint32_t CFishInfoSession::ReconnectThread(void* pArgument) {
    CFishInfoSession* self = static_cast<CFishInfoSession*>(pArgument);
    self->m_uReconnectTid.store(MOX_Thread_GetSelfId());
    self->DoReconnect();
    self->m_uReconnectTid.store(0);
    return 0;
}

void CFishInfoSession::DoReconnect() {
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
            MOX_Sleep(g_uFishReconnectMs.load());
        } else if (MOX_SemTimedWait(&m_hStopSem, g_uFishReconnectMs.load()) == MOX_OK) {
            break;
        }
        if (m_bStopping.load()) break;
        int32_t error = 0;
        if (OpenListener(&error) == 0) {
            WriteDebugLog("Reconnect SUCC");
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
        WriteDebugLog("Reconnect failed");
        if (error == GF_ERROR_DEVICE_FORBIDDEN) break;
    }
    m_bReconnecting.store(false);
}

void CFishInfoSession::WakeForStop() {
    m_bRunning.store(false);
    m_bStopping.store(true);
    if (m_hStopSem != nullptr) MOX_SemPost(&m_hStopSem);
    m_client.Shutdown();
}

int32_t CFishInfoSession::StopFishListener() {
    WakeForStop();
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
    return 0;
}

}  // namespace gafren
