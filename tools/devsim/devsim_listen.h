// The listening socket every raw-socket server of the simulator starts from,
// and the threaded listener they run on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/mox.h"

namespace devsim {

// A socket listening on strHost (an IPv6 literal when it holds ':') and
// uPort (0: the system's choice); the bound port in *pBoundPort.
// MOX_INVALID_SOCKET on failure.
MOX_SOCKET OpenListener(const std::string& strHost, uint16_t uPort, uint16_t* pBoundPort);

// A listener with an accept thread and one thread per connection. Stop ends
// them all: it sets the owner's stop flag (which the owner's connection code
// reads), shuts the connections down at once and joins every thread, so no
// connection code runs once it returns.
class CConnListener {
public:
    // What becomes of a connection's socket when its work returns.
    enum class After {
        Close,  // closed now (unless the work closed it itself)
        Keep,   // left open until Stop, which shuts it down and closes it
    };
    using Work = std::function<After()>;
    // Runs on the accept thread, in accept order (index 0 first), so that
    // the owner can record the connection before its work starts; returns
    // that work, which runs on the connection's own thread.
    using Accept = std::function<Work(MOX_SOCKET s, size_t uIndex)>;

    struct Options {
        uint32_t uAcceptPollMs = 50;
        bool bNoDelay = false;
        // False: Stop leaves connections still at work alone (their work ends
        // on the stop flag) and shuts down only the kept ones.
        bool bStopShutsWorking = true;
    };

    // An Accept for owners with nothing to record at accept: fnServe(s) on
    // the connection's thread, then eAfter.
    static Accept ServeEach(std::function<void(MOX_SOCKET s)> fnServe, After eAfter);

    explicit CConnListener(std::atomic<bool>& bStop) : m_bStop(bStop) {}
    ~CConnListener();
    CConnListener(const CConnListener&) = delete;
    CConnListener& operator=(const CConnListener&) = delete;

    // The bound port goes to *pBoundPort before the first connection can come.
    bool Start(const std::string& strHost, uint16_t uPort, const Options& options, Accept fnAccept,
               uint16_t* pBoundPort);
    // fnWake runs once the connections are shut down and before they are
    // joined: it wakes the owner's own waits.
    void Stop(const std::function<void()>& fnWake = std::function<void()>());
    // A wake for Stop that notifies cv with lock held: a wait between its
    // check of the stop flag and its sleep cannot miss the stop.
    static std::function<void()> Notify(std::mutex& lock, std::condition_variable& cv);
    bool Running() const { return m_hListen != MOX_INVALID_SOCKET; }

    // Shuts every open connection down; the listener stays up.
    void ShutdownAll();
    // From a connection's work: closes its socket now, out of Stop's reach.
    void Close(MOX_SOCKET s);

    size_t Accepted() const { return m_uAccepted.load(); }
    // Accepted and not yet closed (kept ones included).
    size_t Open() const { return m_uOpen.load(); }
    size_t Kept() const;

private:
    void AcceptLoop();
    void Finish(size_t uIndex, After eAfter);

    std::atomic<bool>& m_bStop;
    Options m_options;
    Accept m_fnAccept;
    MOX_SOCKET m_hListen = MOX_INVALID_SOCKET;
    std::thread m_accept;
    mutable std::mutex m_lock;
    std::map<size_t, MOX_SOCKET> m_working;  // by accept index: a socket number comes back once closed
    std::vector<MOX_SOCKET> m_kept;
    std::vector<std::thread> m_threads;
    std::atomic<size_t> m_uAccepted{0};
    std::atomic<size_t> m_uOpen{0};
};

}  // namespace devsim
