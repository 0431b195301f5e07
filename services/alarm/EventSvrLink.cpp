/*
 * Shares one TCP link per event-server host among the alarm sessions that use it. Attach finds or
 * opens the link and adds the session; the link's thread reads messages with CEventSvrReader and
 * dispatches alarms, losses and reconnects to each session still alive. Detach removes a session
 * and closes the link when none is left. Three locks divide the state: the registry lock covers
 * the map of links, each link's socket lock covers its socket and stop, and its list lock covers
 * its sessions.
 */
#include "services/alarm/EventSvrLink.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "runtime/mox.h"
#include "services/alarm/CAlarmChanSession.h"
#include "services/alarm/ChannelIo.h"

namespace gafren {

namespace {

// Read at each connect, so a change affects new links and reconnects but not a connection already
// open.
std::atomic<uint16_t> g_uPort{EVENTSVR_DEFAULT_PORT};

// One connection with its thread. The thread starts in Open and runs until Close, reconnecting by
// itself in between, so the sessions stay attached through a loss.
class CLink {
public:
    explicit CLink(std::string strHost) : m_strHost(std::move(strHost)) {}
    ~CLink() { Close(); }

    // Connects, logs in and starts the link thread: the socket id or -1.
    int32_t Open() {
        MOX_SOCKET s = Connect();
        if (s == MOX_INVALID_SOCKET) return -1;
        {
            std::lock_guard<std::mutex> guard(m_sockLock);
            m_hSocket = s;
        }
        // If the thread cannot start, the socket is closed here, and Attach drops the link without
        // registering it.
        if (MOX_Thread_Create(&m_hThread, ThreadMain, this, MOX_STACK_WORKER, 0) != MOX_OK) {
            m_hThread = nullptr;
            CloseSocket();
            return -1;
        }
        return SocketId();
    }

    void Close() {
        {
            std::lock_guard<std::mutex> guard(m_sockLock);
            // Set under the socket lock, so WaitStop cannot miss the wake-up between its test and
            // its wait. The socket is only shut down here, because the link thread may still be
            // reading from it.
            m_bStop = true;
            if (m_hSocket != MOX_INVALID_SOCKET) MOX_SocketShutdown(m_hSocket);
        }
        m_cv.notify_all();
        const bool own = OwnsThread(MOX_Thread_GetSelfId());
        if (m_hThread != nullptr) CSessionReaper::Get().JoinOrDefer(m_hThread, m_uTid.load());
        if (!own) CloseSocket();  // on its own thread the link is closed by its last owner, after the join
    }

    int32_t SocketId() {
        std::lock_guard<std::mutex> guard(m_sockLock);
        return m_hSocket == MOX_INVALID_SOCKET ? -1 : static_cast<int32_t>(m_hSocket);
    }

    void AddSession(const std::shared_ptr<CAlarmChanSession>& p) {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_sessions.push_back(p);
    }
    // False when no session is left.
    bool RemoveSession(const CAlarmChanSession* p) {
        std::lock_guard<std::mutex> guard(m_listLock);
        // Expired entries go along with the named one. This also covers a session detaching from
        // its own destructor, whose weak pointer can no longer be locked, and keeps dead sessions
        // from holding the link open.
        m_sessions.erase(std::remove_if(m_sessions.begin(), m_sessions.end(),
                                        [p](const std::weak_ptr<CAlarmChanSession>& w) {
                                            std::shared_ptr<CAlarmChanSession> s = w.lock();
                                            return !s || s.get() == p;
                                        }),
                         m_sessions.end());
        return !m_sessions.empty();
    }
    // Zero stands for no running thread, so it must not match the id of a link whose thread has
    // not started or has ended.
    bool OwnsThread(uint32_t uTid) const { return uTid != 0 && m_uTid.load() == uTid; }

private:
    MOX_SOCKET Connect() {
        uint8_t v4[4];
        // The host has to parse as an IPv4 address. An empty host is refused too, so no link is
        // registered under an empty name.
        if (m_strHost.empty() || MOX_Ipv4AddrByString(m_strHost.c_str(), v4) != MOX_OK) return MOX_INVALID_SOCKET;
        MOX_ADDR_T addr;
        if (MOX_MakeAddrByString(MOX_AF_INET, m_strHost.c_str(), g_uPort.load(), &addr) != MOX_OK) {
            return MOX_INVALID_SOCKET;
        }
        MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
        if (s == MOX_INVALID_SOCKET) return s;
        MOX_SetReuseAddr(s);
        if (MOX_ConnectWithTimeOut(s, &addr, EVENTSVR_CONNECT_TIMEOUT_MS) != MOX_OK) {
            MOX_SocketClose(s);
            return MOX_INVALID_SOCKET;
        }
        // The login starts with its total size and the command as two 4-byte words, then a single
        // 1 right after the head; all other bytes stay zero. Head and body are sent separately,
        // and a short send of either gives the connection up.
        uint8_t login[EVENTSVR_LOGIN_SIZE] = {};
        const uint32_t size = EVENTSVR_LOGIN_SIZE, command = EVENTSVR_LOGIN_COMMAND;
        std::memcpy(login, &size, sizeof(size));
        std::memcpy(login + 4, &command, sizeof(command));
        login[EVENTSVR_LOGIN_HEAD_SIZE] = 1;
        if (MOX_Sendn(s, login, EVENTSVR_LOGIN_HEAD_SIZE, EVENTSVR_SEND_TIMEOUT_MS) != EVENTSVR_LOGIN_HEAD_SIZE ||
            MOX_Sendn(s, login + EVENTSVR_LOGIN_HEAD_SIZE, EVENTSVR_LOGIN_SIZE - EVENTSVR_LOGIN_HEAD_SIZE,
                      EVENTSVR_SEND_TIMEOUT_MS) != EVENTSVR_LOGIN_SIZE - EVENTSVR_LOGIN_HEAD_SIZE) {
            WriteDebugLog("EventSvrLink: sending the login failed");
            MOX_SocketClose(s);
            return MOX_INVALID_SOCKET;
        }
        return s;
    }

    // Takes the socket out under the lock and closes it afterwards, so two callers cannot close
    // the same one, and Close cannot shut down a handle already given back.
    void CloseSocket() {
        MOX_SOCKET s;
        {
            std::lock_guard<std::mutex> guard(m_sockLock);
            s = m_hSocket;
            m_hSocket = MOX_INVALID_SOCKET;
        }
        if (s != MOX_INVALID_SOCKET) MOX_SocketClose(s);
    }

    // The list lock is never held during a call: a session that leaves
    // meanwhile refuses the event itself (see OnEventSvrMessage).
    void Dispatch(int32_t iCode, const void* pData, int32_t iLength) {
        std::vector<std::weak_ptr<CAlarmChanSession>> sessions;
        {
            std::lock_guard<std::mutex> guard(m_listLock);
            sessions = m_sessions;
        }
        for (const auto& w : sessions) {
            // The locked pointer keeps the session alive for the length of the call; sessions
            // already gone are passed over.
            if (std::shared_ptr<CAlarmChanSession> p = w.lock()) p->OnEventSvrMessage(iCode, pData, iLength);
        }
    }

    // Reads messages until the link breaks or the stop.
    void Receive(MOX_SOCKET s) {
        CSocketByteSource source(s);
        CEventSvrReader reader;
        uint32_t idle = 0;
        while (!m_bStop.load()) {
            const int32_t r = reader.ReadMessage(source, EVENTSVR_RECV_TIMEOUT_MS);
            if (r == EVENTSVR_READ_LOST) return;
            if (r == EVENTSVR_READ_IDLE) {
                // Only idle reads in a row count, and even a skipped message sets the count back
                // to 0. Returning makes Run treat the link as lost.
                if (++idle >= EVENTSVR_IDLE_LIMIT) return;
                continue;
            }
            idle = 0;
            if (r == EVENTSVR_READ_ALARM) {
                Dispatch(EVENTSVR_CODE_ALARM, reader.Record(), EVENTSVR_ALARM_RECORD_SIZE);
            } else if (reader.Type() == EVENTSVR_MSG_ALARM) {
                WriteDebugLog("EventSvrLink: alarm message of length %u skipped", reader.Length());
            }
        }
    }

    // True when the stop was asked for, false when the time ran out. The predicate keeps a
    // spurious wake-up from ending the pause early.
    bool WaitStop(uint32_t uMs) {
        std::unique_lock<std::mutex> lock(m_sockLock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(uMs), [this] { return m_bStop.load(); });
    }

    static uint32_t ThreadMain(void* pArgument) {
        CLink* self = static_cast<CLink*>(pArgument);
        self->m_uTid.store(MOX_Thread_GetSelfId());
        self->Run();
        self->m_uTid.store(0);
        return 0;
    }

    // Alternates between reading and reconnecting. After a loss it closes the socket, tells the
    // sessions, then tries once per interval until a connect succeeds or the stop arrives.
    void Run() {
        while (!m_bStop.load()) {
            MOX_SOCKET s;
            {
                std::lock_guard<std::mutex> guard(m_sockLock);
                s = m_hSocket;
            }
            if (s != MOX_INVALID_SOCKET) Receive(s);
            if (m_bStop.load()) return;
            CloseSocket();
            Dispatch(EVENTSVR_CODE_LOST, nullptr, 0);
            while (!WaitStop(EVENTSVR_RECONNECT_MS)) {
                MOX_SOCKET fresh = Connect();
                if (fresh == MOX_INVALID_SOCKET) continue;
                {
                    std::lock_guard<std::mutex> guard(m_sockLock);
                    // Close sets the flag under this same lock, so either it finds the new socket
                    // and shuts it down, or the stop is seen here and the socket is closed.
                    if (m_bStop.load()) {
                        MOX_SocketClose(fresh);
                        return;
                    }
                    m_hSocket = fresh;
                }
                const int32_t id = SocketId();
                // The id is a local variable, so its address is good only during the dispatch;
                // sessions copy the value out.
                Dispatch(EVENTSVR_CODE_RECONNECTED, &id, sizeof(id));
                break;
            }
        }
    }

    const std::string m_strHost;
    std::mutex m_sockLock;  // the socket, the stop flag and the wait
    std::condition_variable m_cv;
    MOX_SOCKET m_hSocket = MOX_INVALID_SOCKET;
    std::atomic<bool> m_bStop{false};
    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uTid{0};
    std::mutex m_listLock;
    // Weak pointers, so being attached does not keep a session alive.
    std::vector<std::weak_ptr<CAlarmChanSession>> m_sessions;
};

std::mutex g_registryLock;
// Callers hold g_registryLock. The map is never deleted, so it stays usable for threads still
// running while static objects are destroyed at exit.
std::map<std::string, std::shared_ptr<CLink>>& Registry() {
    static std::map<std::string, std::shared_ptr<CLink>>* p = new std::map<std::string, std::shared_ptr<CLink>>();
    return *p;
}

}  // namespace

// Reads one message and leaves the source at the start of the next. Idle is returned only before
// the first byte of a head; once a head is consumed, a body that does not arrive in full counts as
// a lost link.
int32_t CEventSvrReader::ReadMessage(IChannelByteSource& source, uint32_t uTimeoutMs) {
    uint8_t head[EVENTSVR_MSG_HEAD_SIZE];
    const int32_t r = source.ReadExact(head, sizeof(head), uTimeoutMs);
    if (r != static_cast<int32_t>(sizeof(head)))
        return r == CHANNEL_READ_IDLE ? EVENTSVR_READ_IDLE : EVENTSVR_READ_LOST;
    m_uType = ChannelLe32(head);
    m_uLength = ChannelLe32(head + 4);
    // The length includes the head, so the lower bound keeps the subtraction below from wrapping
    // around. A refused length ends the link, because where the next message begins is then
    // unknown.
    if (m_uLength < EVENTSVR_MSG_HEAD_SIZE || m_uLength > EVENTSVR_MSG_MAX) {
        WriteDebugLog("EventSvrLink: message length %u refused", m_uLength);
        return EVENTSVR_READ_LOST;
    }
    uint32_t rest = m_uLength - EVENTSVR_MSG_HEAD_SIZE;
    // Type and size must both match before the body is kept; an alarm of another size is drained
    // like any other message.
    if (m_uType == EVENTSVR_MSG_ALARM && m_uLength == EVENTSVR_ALARM_MSG_SIZE) {
        return source.ReadExact(m_body.data(), rest, uTimeoutMs) == static_cast<int32_t>(rest) ? EVENTSVR_READ_ALARM
                                                                                               : EVENTSVR_READ_LOST;
    }
    uint8_t sink[1024];
    while (rest > 0) {  // drained exactly, so the next head is read in step
        // A rest of 2500 bytes is drained as 1024, 1024 and 452.
        const uint32_t n = rest < sizeof(sink) ? rest : static_cast<uint32_t>(sizeof(sink));
        if (source.ReadExact(sink, n, uTimeoutMs) != static_cast<int32_t>(n)) return EVENTSVR_READ_LOST;
        rest -= n;
    }
    return EVENTSVR_READ_SKIPPED;
}

namespace eventsvr {

// The link is opened with the registry locked, so a second session for the same host waits and
// joins it instead of opening another. Other attaches and detaches wait as long as the connect
// takes.
int32_t Attach(const std::string& strHost, const std::shared_ptr<CAlarmChanSession>& pSession) {
    if (pSession == nullptr) return -1;
    std::lock_guard<std::mutex> guard(g_registryLock);
    auto& links = Registry();
    auto it = links.find(strHost);
    if (it == links.end()) {
        auto link = std::make_shared<CLink>(strHost);
        if (link->Open() < 0) return -1;
        it = links.emplace(strHost, link).first;
    }
    it->second->AddSession(pSession);
    return it->second->SocketId();
}

void Detach(const std::string& strHost, const CAlarmChanSession* pSession) {
    // Keeps the link alive after it leaves the map, so that it can be closed without the registry
    // lock. Its thread may need that lock in OnLinkThread before it can end.
    std::shared_ptr<CLink> doomed;
    {
        std::lock_guard<std::mutex> guard(g_registryLock);
        auto& links = Registry();
        auto it = links.find(strHost);
        if (it == links.end()) return;
        if (!it->second->RemoveSession(pSession)) {
            doomed = it->second;
            links.erase(it);
        }
    }
    if (!doomed) return;
    const bool own = doomed->OwnsThread(MOX_Thread_GetSelfId());
    doomed->Close();                                                 // joins the link thread outside the registry lock
    if (own) CSessionReaper::Get().DeferRelease(std::move(doomed));  // dies after its thread is joined
}

// True on the thread of any registered link, not just the one a given session is attached to.
bool OnLinkThread() {
    const uint32_t tid = MOX_Thread_GetSelfId();
    std::lock_guard<std::mutex> guard(g_registryLock);
    for (const auto& entry : Registry()) {
        if (entry.second->OwnsThread(tid)) return true;
    }
    return false;
}

size_t LinkCount() {
    std::lock_guard<std::mutex> guard(g_registryLock);
    return Registry().size();
}

void SetPort(uint16_t uPort) { g_uPort.store(uPort); }
uint16_t GetPort() { return g_uPort.load(); }

}  // namespace eventsvr

}  // namespace gafren
