/*
 * Opens a GET request to a camera, keeps its response open and passes each information item it can
 * parse to NotifyFishMessage. StartFishListener stores the request and opens it on the caller's
 * thread; ReceiveLoop then reads frames until a stop or a failure and closes the client. After a
 * loss it hands over through LostConnection, and Reopen sends the stored request again. The stored
 * strings must therefore stay unchanged while a channel thread exists.
 */
#include "services/channels/CFishInfoSession.h"

#include <vector>

#include "core/device/ResponseStatus.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"
#include "services/alarm/ChannelIo.h"
#include "services/channels/ChannelReaders.h"

namespace gafren {

namespace {
std::atomic<uint32_t> g_uFishReconnectMs{FISH_RECONNECT_INTERVAL_MS};
}  // namespace

void CFishInfoSession::SetReconnectIntervalMs(uint32_t uMs) { g_uFishReconnectMs.store(uMs); }

CFishInfoSession::CFishInfoSession(int32_t iIndex) : CReconnectingChannel(iIndex) {}

// Stopped here because the channel threads call this class's overrides and use its strings, which
// are gone once this destructor has finished.
CFishInfoSession::~CFishInfoSession() {
    if (HasThreads()) StopFishListener();
}

uint32_t CFishInfoSession::ReconnectIntervalMs() const { return g_uFishReconnectMs.load(); }

int32_t CFishInfoSession::StartFishListener(const char* szUrl, const char* szCredential, const char* szBody) {
    if (szUrl == nullptr || szCredential == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (HasThreads() || m_bRunning.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // Cleared before the open, because OpenListener hands this flag to the wait for the response
    // head.
    m_bStopping.store(false);
    m_strUrl = szUrl;
    m_strCredential = szCredential;
    // Null and empty bodies differ: null sends no content type, while an empty string goes out as
    // application/xml with length 0.
    m_bHasBody = szBody != nullptr;
    m_strBody = m_bHasBody ? std::string(szBody) : std::string();
    int32_t error = 0;
    if (OpenListener(&error) != 0) {
        // Zero means OpenListener had no code of its own to report, so the last error is left as
        // it stands.
        if (error != 0) SetSDKLastError(static_cast<uint32_t>(error));
        return -1;
    }
    return BeginReceiving() ? 0 : -1;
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

int32_t CFishInfoSession::Reopen(int32_t* pError) { return OpenListener(pError); }

void CFishInfoSession::OnReopened() { WriteDebugLog("Reconnect SUCC"); }

void CFishInfoSession::OnReopenFailed(int32_t iError) {
    (void)iError;
    WriteDebugLog("Reconnect failed");
}

void CFishInfoSession::ReceiveLoop() {
    CFishFrameReader reader;
    CClientByteSource source(m_client);
    std::vector<uint8_t> record, data;
    bool lost = false;
    while (!m_bStopping.load()) {
        const int32_t r = reader.ReadFrame(source, FISH_FRAME_TIMEOUT_MS);
        // Here lost stays false, so running out of memory ends the listener without a reconnect.
        if (r == CHANNEL_FRAME_NOMEM) {
            WriteDebugLog("CFishInfoSession::DoRecvFishInfo() no memory for a frame");
            break;
        }
        // An idle result counts as a loss too: if no heartbeat or other frame starts within 15 s,
        // the connection is given up.
        if (r != CHANNEL_FRAME_OK) {
            lost = true;
            break;
        }
        if (reader.Type() == FISH_FRAME_HEARTBEAT) continue;
        if (reader.Type() != FISH_FRAME_INFO) {
            WriteDebugLog("CFishInfoSession::DoRecvFishInfo() frame type %u", reader.Type());
            continue;
        }
        // The record holds a pointer into data, so data must stay unchanged until the notification
        // returns.
        if (ParseFishInfo(reader.Body(), reader.BodyLength(), &record, &data)) {
            NotifyFishMessage(GetIndex(), record.data(), FISH_RECORD_SIZE);
        }
    }
    // Closed before a reconnect thread may take the client over.
    m_client.Close();
    if (lost) LostConnection();
}

int32_t CFishInfoSession::StopFishListener() {
    // Woken before the join, which would otherwise wait for a read or a reconnect pause to run
    // out.
    WakeForStop();
    JoinChannelThreads();
    return 0;
}

}  // namespace gafren
