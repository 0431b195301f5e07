/*
 * Runs the two listeners of the simulated device, an HTTP API and a raw one, behind a single
 * object. They exist only between Start and Stop; outside that time the ports read 0, lists come
 * back empty and settings are dropped, so misbehaviour and raw actions must be set after Start.
 */
#include "tools/devsim/DevSim.h"

#include "tools/devsim/devsim_http_api.h"
#include "tools/devsim/devsim_raw.h"

namespace devsim {

CDevSim::CDevSim(DevSimOptions options) : m_options(std::move(options)) {}

CDevSim::~CDevSim() { Stop(); }

bool CDevSim::Start(uint16_t uHttpPort, uint16_t uRawPort) {
    MOX_Init();
    m_pHttp.reset(new CHttpApi(*this));
    m_pRaw.reset(new CRawListener());
    if (!m_pHttp->Start(m_options.strBindHost, uHttpPort) || !m_pRaw->Start(m_options.strBindHost, uRawPort)) {
        Stop();
        return false;
    }
    return true;
}

void CDevSim::Stop() {
    // Noted before the pointers are reset, so that MOX_Fini runs once for each MOX_Init, also
    // after a half-failed Start or when the destructor stops again.
    bool started = m_pHttp || m_pRaw;
    if (m_pHttp) m_pHttp->Stop();
    if (m_pRaw) m_pRaw->Stop();
    m_pHttp.reset();
    m_pRaw.reset();
    if (started) MOX_Fini();
}

uint16_t CDevSim::HttpPort() const { return m_pHttp ? m_pHttp->Port() : 0; }
uint16_t CDevSim::RawPort() const { return m_pRaw ? m_pRaw->Port() : 0; }
std::string CDevSim::BaseUrl() const {
    const std::string& h = m_options.strBindHost;
    // An IPv6 address needs brackets to keep its colons apart from the port: "::1" becomes
    // "[::1]".
    std::string host = h.find(':') != std::string::npos ? "[" + h + "]" : h;
    const char* scheme = m_options.strCertFile.empty() ? "http://" : "https://";
    return scheme + host + ":" + std::to_string(HttpPort());
}

void CDevSim::SetMisbehaviour(Misbehaviour m) {
    if (m_pHttp) m_pHttp->SetMisbehaviour(m);
}
void CDevSim::ReleaseStall() {
    if (m_pHttp) m_pHttp->ReleaseStall();
}
void CDevSim::SetRawAction(RawAction action, const std::string& strReply) {
    if (m_pRaw) m_pRaw->SetAction(action, strReply);
}
std::vector<RecordedRequest> CDevSim::Requests() const {
    return m_pHttp ? m_pHttp->Requests() : std::vector<RecordedRequest>();
}
void CDevSim::ClearRequests() {
    if (m_pHttp) m_pHttp->ClearRequests();
}
size_t CDevSim::RawConnections() const { return m_pRaw ? m_pRaw->Connections() : 0; }
CDevSim::Session CDevSim::CreateSession() { return m_pHttp ? m_pHttp->CreateSession() : Session(); }

}  // namespace devsim
