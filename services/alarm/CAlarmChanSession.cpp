/*
 * Runs an alarm channel in one of two ways. A start text containing the event-server mark attaches
 * the session to a shared link, whose thread then calls OnEventSvrMessage; otherwise the session
 * opens its own HTTP request and the base class runs ReceiveLoop on a receive thread. Loss and
 * recovery of the HTTP link go through the base class, which calls back into Reopen, OnLost,
 * OnReopened and OnReopenFailed. Both ways report to the page through NotifySnapMessage. A second
 * start needs a StopAlarmChan first, since a session still holding a thread handle or a link is
 * refused.
 */
#include "services/alarm/CAlarmChanSession.h"

#include <cstring>
#include <new>

#include "core/device/ResponseStatus.h"
#include "core/http/HttpSearch.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"
#include "services/alarm/AlarmFrameReader.h"
#include "services/alarm/AlarmRecords.h"
#include "services/alarm/EventSvrLink.h"

namespace gafren {

namespace {

// Shared by all sessions and read before each wait, so a new value applies from the next reconnect
// pause, not to one already running.
std::atomic<uint32_t> g_uReconnectMs{ALARM_RECONNECT_INTERVAL_MS};

// Searched for anywhere in the start text, while the two words below must be the whole text.
const char kEventSvrMark[] = "EventSvr";
const char kFaceText[] = "facealarm";
const char kLocalText[] = "localAlarm";

}  // namespace

void CAlarmChanSession::SetReconnectIntervalMs(uint32_t uMs) { g_uReconnectMs.store(uMs); }
uint32_t CAlarmChanSession::GetReconnectIntervalMs() { return g_uReconnectMs.load(); }

CAlarmChanSession::CAlarmChanSession(int32_t iIndex) : CReconnectingChannel(iIndex) {}

CAlarmChanSession::~CAlarmChanSession() {
    // A session is normally stopped before it dies; a failed start left no thread.
    if (HasThreads() || !m_strEventSvrHost.empty()) StopAlarmChan();
}

std::string CAlarmChanSession::EventSvrHost(const char* szUrl) {
    std::string url = szUrl == nullptr ? std::string() : std::string(szUrl);
    const size_t zedra = url.find("/ZEDRA");
    if (zedra != std::string::npos) url.resize(zedra);
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) url.erase(0, scheme + 3);
    const size_t colon = url.find(':');
    if (colon != std::string::npos) url.resize(colon);
    return url;
}

// The thread of an event-server link counts as the session's own, because events reach the page on
// it. The host test comes first, so a plain HTTP session does not take the link registry's lock.
bool CAlarmChanSession::OnSessionThread() const {
    return CReconnectingChannel::OnSessionThread() || (!m_strEventSvrHost.empty() && eventsvr::OnLinkThread());
}

int32_t CAlarmChanSession::StartAlarmChan(const char* szUrl, const char* szCredential, const char* szText,
                                          int32_t iProtoType) {
    if (szUrl == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // The host string doubles as the mark of an attached session, which has no thread handles of
    // its own to show.
    if (m_bRunning.load() || HasThreads() || !m_strEventSvrHost.empty()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // An earlier stop leaves the flag set, and LaunchReceiveThread refuses to start a thread while
    // it is.
    m_bStopping.store(false);
    if (szText != nullptr && std::strstr(szText, kEventSvrMark) != nullptr) {
        const std::string host = EventSvrHost(szUrl);
        // shared_from_this() requires that a shared_ptr already owns the session; the link itself
        // keeps only a weak pointer to it.
        const int32_t id = eventsvr::Attach(host, shared_from_this());
        if (id < 0) {
            SetSDKLastError(GF_ERROR_ALLOC_ERROR);
            return -1;
        }
        m_bEventsOff.store(false);
        // Stored only after the attach succeeded, so a failed start leaves no host for a stop to
        // detach.
        m_strEventSvrHost = host;
        m_iEventSvrSocket.store(id);
        m_bRunning.store(true);
        return 0;
    }
    m_strUrl = szUrl;
    m_strCredential = szCredential == nullptr ? std::string() : std::string(szCredential);
    m_bHasText = szText != nullptr;
    m_strText = m_bHasText ? std::string(szText) : std::string();
    m_iProtoType = iProtoType;
    m_face.Reset();
    m_local.Reset();
    int32_t error = 0;
    if (OpenChannel(&error) != 0) {
        // Zero means the call produced no number of its own, as when the request could not be
        // opened; the last error is then left as it stands.
        if (error != 0) SetSDKLastError(static_cast<uint32_t>(error));
        return -1;
    }
    return BeginReceiving() ? 0 : -1;
}

int32_t CAlarmChanSession::OpenChannel(int32_t* pError) {
    *pError = 0;
    if (OpenAlarmRequest() != 0) return -1;
    // Only the frame protocol waits for the head here, so a refusal fails the start itself. With
    // the single-body protocol the open succeeds once the request is sent, and the receive thread
    // reads the head.
    if (m_iProtoType == ALARM_PROTO_FRAMES && RecvAlarmHead(pError) != 0) {
        m_client.Close();
        return -1;
    }
    return 0;
}

// The text picks both mode and method: "facealarm" and "localAlarm" select their mode and send a
// GET, any other non-empty text is sent as the XML body of a PUT, and a null or empty text gives a
// plain GET. The mode is worked out afresh on each reconnect.
int32_t CAlarmChanSession::OpenAlarmRequest() {
    m_uMode = ALARM_MODE_PLAIN;
    bool bPut = false;
    if (m_bHasText && m_strText == kFaceText) {
        m_uMode = ALARM_MODE_FACE;
    } else if (m_bHasText && m_strText == kLocalText) {
        m_uMode = ALARM_MODE_LOCAL;
    } else if (m_bHasText && !m_strText.empty()) {
        bPut = true;
    }
    const int32_t method = bPut ? gafren::HTTP_METHOD_PUT : gafren::HTTP_METHOD_GET;
    if (m_client.Open(method, m_strUrl.c_str(), m_strCredential.c_str(), ALARM_OPEN_TIMEOUT_MS) != 0) return -1;
    // Repeated for as long as a header was removed, so the one added below is the only Connection
    // header sent.
    while (m_client.RemoveHeader("Connection") == 0) {
    }
    m_client.AddHeader("Connection", "keep-alive");
    const int32_t rc = bPut ? m_client.SendRequest("application/xml", m_strText.data(),
                                                   static_cast<uint32_t>(m_strText.size()), ALARM_SEND_TIMEOUT_MS)
                            : m_client.SendRequest(nullptr, nullptr, 0, ALARM_SEND_TIMEOUT_MS);
    if (rc != 0) {
        m_client.Close();
        return -1;
    }
    return 0;
}

int32_t CAlarmChanSession::RecvAlarmHead(int32_t* pError) {
    if (m_client.RecvHead_Ex(ALARM_HEAD_TIMEOUT_MS, &m_bStopping, ALARM_HEAD_POLL_MS) != 0) {
        *pError = GF_ERROR_NETWORK_RECV_ERROR;
        return -1;
    }
    // Cleared first, so a reconnect answered without a boundary does not keep the one from the
    // previous response.
    m_strBoundary.clear();
    if (const char* type = m_client.GetResponseHeader("Content-Type")) {
        // The parser is given a complete header line, so the name is put back in front of the
        // value. It returns an array that the caller must delete.
        const std::string line = std::string("Content-Type: ") + type;
        if (char* boundary = gafren::GetMultipartBoundary(line.c_str())) {
            m_strBoundary = boundary;
            delete[] boundary;
        }
    }
    // Statuses below 300 leave the body unread for the receive loop; from 300 up the body is
    // consumed to find the error number.
    if (m_client.GetResponse().iStatusCode < 300) return 0;
    *pError = gafren::ReadHttpErrorBody(m_client);
    return -1;
}

// The mode is tested before the protocol, so face and local alarms use their own readers whatever
// protocol value was given.
void CAlarmChanSession::ReceiveLoop() {
    if (m_uMode == ALARM_MODE_FACE) {
        DoRecvFaceAlarm();
    } else if (m_uMode == ALARM_MODE_LOCAL) {
        DoRecvLocalAlarm();
    } else if (m_iProtoType == ALARM_PROTO_FRAMES) {
        DoRecvAlarm();
    } else if (m_iProtoType == ALARM_PROTO_SINGLE_BODY) {
        DoRecvAlarmZedra();
    }
}

void CAlarmChanSession::DoRecvAlarm() {
    CAlarmFrameReader reader;
    CClientByteSource source(m_client);
    std::vector<uint8_t> block;
    uint32_t idle = 0;
    bool lost = false;
    while (!m_bStopping.load()) {
        const int32_t r = reader.ReadFrame(source, ALARM_FRAME_TIMEOUT_MS);
        if (r == ALARM_FRAME_NOMEM) {
            WriteDebugLog("CAlarmChanSession::DoRecvAlarm() no memory for a frame");
            SetSDKLastError(GF_ERROR_ALLOC_ERROR);
            break;
        }
        if (r == ALARM_FRAME_LOST) {
            lost = true;
            break;
        }
        if (r == ALARM_FRAME_IDLE) {
            // Counts idle reads in a row; a complete frame, even an empty one, sets it back to 0.
            // If each read waits its full 5000 ms, the sixth ends the loop after about 30 seconds.
            if (++idle >= ALARM_FRAME_IDLE_LIMIT) {
                lost = true;
                break;
            }
            MOX_Sleep(ALARM_IDLE_SLEEP_MS);
            continue;
        }
        idle = 0;
        if (reader.PayloadLength() == 0) continue;  // nothing to dispatch
        const uint32_t command = reader.Command();
        if (command == ALARM_CMD_EXCHANGE) {
            WriteDebugLog("CAlarmChanSession::DoRecvAlarm() exchange frame");
            continue;
        }
        if (BuildAlarmBlock(command, reader.Payload(), reader.PayloadLength(), &block)) {
            NotifySnapMessage(static_cast<int32_t>(command), GetIndex(), reinterpret_cast<char*>(block.data()),
                              static_cast<int32_t>(block.size()));
        }
        if (block.capacity() > ALARM_BLOCK_KEEP_MAX)
            std::vector<uint8_t>().swap(block);  // a big record's room goes back
    }
    // Closed before a reconnect thread may take the client over.
    m_client.Close();
    // Reached with lost still false after a stop or a failed allocation, and then no reconnect is
    // started.
    if (lost) LostConnection();
}

// Delivers a single response body and ends. It does not call LostConnection, so neither success
// nor failure leads to a reconnect.
void CAlarmChanSession::DoRecvAlarmZedra() {
    if (m_client.RecvHead_Ex(ALARM_ZEDRA_TIMEOUT_MS, &m_bStopping, ALARM_HEAD_POLL_MS) != 0 ||
        m_client.GetResponse().iStatusCode >= 300) {
        WriteDebugLog("CAlarmChanSession::DoRecvAlarmZedra() no usable response head");
        m_client.Close();
        return;
    }
    const char* lengthText = m_client.GetResponseHeader("Content-Length");
    uint64_t length = 0;
    bool ok = lengthText != nullptr && *lengthText != '\0';
    for (const char* p = lengthText; ok && *p != '\0'; ++p) {
        // Testing the limit before each multiplication keeps the value far from overflow: it can
        // pass 32 MiB by one digit at most, and the range check after the loop refuses that.
        if (*p < '0' || *p > '9' || length > ALARM_ZEDRA_BODY_MAX) {
            ok = false;
        } else {
            length = length * 10 + static_cast<uint64_t>(*p - '0');
        }
    }
    if (lengthText == nullptr) {
        WriteDebugLog("RecvContentLength null ");
    } else if (!ok || length == 0 || length > ALARM_ZEDRA_BODY_MAX) {
        WriteDebugLog("CAlarmChanSession::DoRecvAlarmZedra() content length refused");
    } else {
        std::vector<uint8_t> body;
        try {
            // The extra byte keeps a zero after the data; the length passed to the page leaves it
            // out. The buffer has at least two bytes on success, so an empty one below means the
            // allocation failed.
            body.assign(static_cast<size_t>(length) + 1, 0);
        } catch (const std::bad_alloc&) {
            SetSDKLastError(GF_ERROR_ALLOC_ERROR);
            body.clear();
        }
        CClientByteSource source(m_client);
        // The body is delivered whole or not at all: an idle or broken read returns something
        // other than the length.
        if (!body.empty() && source.ReadExact(body.data(), static_cast<uint32_t>(length), ALARM_ZEDRA_TIMEOUT_MS) ==
                                 static_cast<int32_t>(length)) {
            NotifySnapMessage(GF_ALARM_ZEDRA_BODY, GetIndex(), reinterpret_cast<char*>(body.data()),
                              static_cast<int32_t>(length));
        } else if (!body.empty()) {
            WriteDebugLog("RecvContentWithLength failed!!");
        }
    }
    m_client.Close();
}

int32_t CAlarmChanSession::Reopen(int32_t* pError) { return OpenChannel(pError); }

// The base class calls this before it creates the reconnect thread, so the page hears of the loss
// before any message about the reconnect.
void CAlarmChanSession::OnLost() { NotifySnapMessage(GF_ALARM_RECONNECT, GetIndex(), nullptr, 0); }

// Runs after the old receive thread was joined and before the next one starts, so the multipart
// state can be reset without a lock. Parts half read from the old link are dropped.
void CAlarmChanSession::OnReopened() {
    m_face.Reset();
    m_local.Reset();
    NotifySnapMessage(GF_ALARM_RECONNECT_SUCC, GetIndex(), nullptr, 0);
}

// Only the refusal that ends the reconnecting is reported; after other errors the base class
// quietly tries again.
void CAlarmChanSession::OnReopenFailed(int32_t iError) {
    if (iError == GF_ERROR_DEVICE_FORBIDDEN) NotifySnapMessage(GF_ALARM_RECONNECT_DENIED, GetIndex(), nullptr, 0);
}

void CAlarmChanSession::WakeForStop() {
    m_bEventsOff.store(true);
    CReconnectingChannel::WakeForStop();
}

// The order matters. WakeForStop first turns events off, then taking the event lock waits for a
// callback already running. That lock is released before Detach, which may join the link thread
// while that thread is waiting for the same lock.
int32_t CAlarmChanSession::StopAlarmChan() {
    WakeForStop();
    if (!m_strEventSvrHost.empty()) {
        {
            std::lock_guard<std::recursive_mutex> guard(m_eventLock);  // an event in flight ends first
        }
        eventsvr::Detach(m_strEventSvrHost, this);
        m_iEventSvrSocket.store(-1);
        m_strEventSvrHost.clear();
    }
    JoinChannelThreads();
    return 0;
}

void CAlarmChanSession::OnEventSvrMessage(int32_t iCode, const void* pData, int32_t iLength) {
    std::lock_guard<std::recursive_mutex> guard(m_eventLock);
    // Tested under the lock, so once a stop on another thread has passed that lock, no further
    // event reaches the page.
    if (m_bEventsOff.load()) return;
    switch (iCode) {
    case EVENTSVR_CODE_LOST:
        if (m_iEventSvrSocket.load() != -1) NotifySnapMessage(GF_ALARM_RECONNECT, GetIndex(), nullptr, 0);
        break;
    case EVENTSVR_CODE_RECONNECTED:
        // The new socket id is taken only when the data is exactly one int32_t; the page is told
        // of the reconnect either way.
        if (pData != nullptr && iLength == static_cast<int32_t>(sizeof(int32_t))) {
            int32_t id = -1;
            std::memcpy(&id, pData, sizeof(id));
            m_iEventSvrSocket.store(id);
        }
        NotifySnapMessage(GF_ALARM_RECONNECT_SUCC, GetIndex(), nullptr, 0);
        break;
    case EVENTSVR_CODE_ALARM:
        // The link passes the same pointer to each attached session in turn, so the record must
        // not be changed through the non-const pointer.
        NotifySnapMessage(GF_ALARM_EVENTSVR, GetIndex(), static_cast<char*>(const_cast<void*>(pData)), iLength);
        break;
    default: break;
    }
}

}  // namespace gafren
