// The simulated device's HTTP API under "/ZEDRA/" on cpp-httplib.
#pragma once

#include <httplib.h>

#include "tools/devsim/DevSim.h"
#include "tools/devsim/devsim_auth.h"

namespace devsim {

// Holds its owner by reference, so the CDevSim passed in must outlive this object.
class CHttpApi {
public:
    explicit CHttpApi(CDevSim& owner);
    ~CHttpApi();
    bool Start(const std::string& strHost, uint16_t uPort);
    void Stop();
    uint16_t Port() const { return m_uPort; }

    void SetMisbehaviour(Misbehaviour m);
    void ReleaseStall();
    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();
    CDevSim::Session CreateSession();

private:
    void Handle(const httplib::Request& req, httplib::Response& res);
    bool Authenticate(const httplib::Request& req, RecordedRequest& rec);
    void Challenge(httplib::Response& res);
    void Route(const httplib::Request& req, httplib::Response& res);

    CDevSim& m_owner;
    std::unique_ptr<httplib::Server> m_pServer;
    // Destroying a joinable std::thread terminates the process, and members are destroyed in
    // reverse order, so this thread must be joined before destruction gets to the members it uses.
    std::thread m_thread;
    uint16_t m_uPort = 0;
    CDigestVerifier m_digest;
    std::string m_strOpaque;

    // Declared mutable so that const methods such as Requests() can lock it.
    mutable std::mutex m_lock;
    // A wait can wake spuriously, so the flags it waits for must be checked again after each wake.
    std::condition_variable m_cv;
    Misbehaviour m_eMisbehaviour = Misbehaviour::None;
    bool m_bStallReleased = false;
    bool m_bStopping = false;
    std::vector<RecordedRequest> m_requests;
    std::vector<CDevSim::Session> m_sessions;
};

// A ResponseStatus document as the device writes it.
std::string ResponseStatusXml(const std::string& strUrl, int iStatusCode, const std::string& strStatusString,
                              const std::string& strSubStatus);

}  // namespace devsim
