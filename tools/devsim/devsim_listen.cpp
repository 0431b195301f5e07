/*
 * Opens listening sockets and runs a threaded server on them. One accept thread polls for
 * connections, asks the owner's callback for the work of each, and starts a thread for it. A
 * socket sits in m_working, keyed by accept index, until its work closes it or Finish either
 * closes it or moves it to m_kept for Stop to close. m_lock guards both containers and the thread
 * list, while the stop flag belongs to the owner and is shared by reference.
 */
#include "tools/devsim/devsim_listen.h"

#include <utility>

namespace devsim {

namespace {
enum : int32_t { LISTEN_BACKLOG = 16 };
}

MOX_SOCKET OpenListener(const std::string& strHost, uint16_t uPort, uint16_t* pBoundPort) {
    const int32_t family = strHost.find(':') != std::string::npos ? MOX_AF_INET6 : MOX_AF_INET;
    MOX_ADDR_T addr;
    if (pBoundPort == nullptr || MOX_MakeAddrByString(family, strHost.c_str(), uPort, &addr) != MOX_OK) {
        return MOX_INVALID_SOCKET;
    }
    MOX_SOCKET s = MOX_SocketCreate(family, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s == MOX_INVALID_SOCKET) {
        return MOX_INVALID_SOCKET;
    }
    MOX_SetReuseAddr(s);
    MOX_ADDR_T local;
    // The local address is read back because with port 0 the system picks the port.
    if (MOX_SocketBind(s, &addr) != MOX_OK || MOX_SocketListen(s, LISTEN_BACKLOG) != MOX_OK ||
        MOX_GetLocalAddr(s, &local) != MOX_OK) {
        MOX_SocketClose(s);
        return MOX_INVALID_SOCKET;
    }
    *pBoundPort = static_cast<uint16_t>(MOX_GetAddrPort(&local));
    return s;
}

CConnListener::Accept CConnListener::ServeEach(std::function<void(MOX_SOCKET s)> fnServe, After eAfter) {
    // Captures by value, since the work runs on another thread after ServeEach has returned.
    return [fnServe, eAfter](MOX_SOCKET s, size_t) -> Work {
        return [fnServe, eAfter, s] {
            fnServe(s);
            return eAfter;
        };
    };
}

std::function<void()> CConnListener::Notify(std::mutex& lock, std::condition_variable& cv) {
    // Captures by reference, so lock and cv must outlive the returned function.
    return [&lock, &cv] {
        std::lock_guard<std::mutex> guard(lock);
        cv.notify_all();
    };
}

CConnListener::~CConnListener() { Stop(); }

bool CConnListener::Start(const std::string& strHost, uint16_t uPort, const Options& options, Accept fnAccept,
                          uint16_t* pBoundPort) {
    if (Running() || !fnAccept) return false;
    // OpenListener refuses a null port pointer, so a local takes the port and callers of Start may
    // pass null.
    uint16_t uBound = 0;
    m_hListen = OpenListener(strHost, uPort, &uBound);
    if (m_hListen == MOX_INVALID_SOCKET) return false;
    if (pBoundPort != nullptr) *pBoundPort = uBound;
    m_options = options;
    m_fnAccept = std::move(fnAccept);
    // Cleared before the thread starts, or a restart after Stop would leave AcceptLoop at once.
    m_bStop = false;
    m_accept = std::thread([this] { AcceptLoop(); });
    return true;
}

void CConnListener::Stop(const std::function<void()>& fnWake) {
    if (!Running()) return;
    m_bStop = true;
    // Once the accept thread has ended, no new connection can enter the lists below.
    if (m_accept.joinable()) m_accept.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_options.bStopShutsWorking) {
            for (const auto& entry : m_working)
                MOX_SocketShutdown(entry.second);
        }
        for (MOX_SOCKET s : m_kept)
            MOX_SocketShutdown(s);
        threads.swap(m_threads);
    }
    if (fnWake) fnWake();
    // Joined without m_lock, because Finish takes it on these threads. m_kept is collected
    // afterwards, since work that ends now may still add to it.
    for (std::thread& t : threads)
        t.join();
    std::vector<MOX_SOCKET> kept;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        kept.swap(m_kept);
    }
    for (MOX_SOCKET s : kept) {
        MOX_SocketClose(s);
        --m_uOpen;
    }
    MOX_SocketClose(m_hListen);
    m_hListen = MOX_INVALID_SOCKET;
}

void CConnListener::ShutdownAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& entry : m_working)
        MOX_SocketShutdown(entry.second);
    for (MOX_SOCKET s : m_kept)
        MOX_SocketShutdown(s);
}

void CConnListener::Close(MOX_SOCKET s) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_working.begin();
        while (it != m_working.end() && it->second != s)
            ++it;
        if (it == m_working.end()) return;
        // With the entry gone, Finish finds nothing for this connection and does not close the
        // socket twice.
        m_working.erase(it);
    }
    MOX_SocketClose(s);
    --m_uOpen;
}

size_t CConnListener::Kept() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_kept.size();
}

void CConnListener::AcceptLoop() {
    while (!m_bStop) {
        MOX_ADDR_T peer{};
        MOX_SOCKET s = MOX_AcceptWithTimeOut(m_hListen, &peer, m_options.uAcceptPollMs);
        if (s == MOX_INVALID_SOCKET) continue;
        if (m_options.bNoDelay) MOX_SetNoDelay(s);
        const size_t uIndex = m_uAccepted++;
        ++m_uOpen;
        Work work = m_fnAccept(s, uIndex);
        std::lock_guard<std::mutex> lock(m_lock);
        // Entered before the thread starts, so that Close called from the work finds the socket.
        m_working.emplace(uIndex, s);
        m_threads.emplace_back([this, uIndex, work] { Finish(uIndex, work()); });
    }
}

void CConnListener::Finish(size_t uIndex, After eAfter) {
    MOX_SOCKET s = MOX_INVALID_SOCKET;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_working.find(uIndex);
        if (it == m_working.end()) return;  // the work closed it
        s = it->second;
        m_working.erase(it);
        if (eAfter == After::Keep) {
            m_kept.push_back(s);
            return;
        }
    }
    MOX_SocketClose(s);
    --m_uOpen;
}

}  // namespace devsim
