// CDevSim for test builds whose platform cannot run the simulator itself
// (Windows under wine): the same interface, served by a simulator that the
// Linux-side control server (devsim --control) runs for this object.
#include <mutex>

#include "tools/devsim/DevSim.h"
#include "tools/devsim/control_wire.h"
#include "tools/devsim/remote/RemoteLink.h"

namespace devsim {

namespace {
// The words the control server is sent for each mode. None leaves the switch and shares the final
// return, which also gives any value outside the enum a defined word.
const char* MisbehaviourWord(Misbehaviour m) {
    switch (m) {
    case Misbehaviour::Stall: return "stall";
    case Misbehaviour::Status401: return "401";
    case Misbehaviour::Status403: return "403";
    case Misbehaviour::Status500: return "500";
    case Misbehaviour::None: break;
    }
    return "none";
}

const char* RawActionWord(RawAction a) {
    switch (a) {
    case RawAction::Drop: return "drop";
    case RawAction::Stall: return "stall";
    case RawAction::Garbage: return "garbage";
    case RawAction::Reply: break;
    }
    return "reply";
}
}  // namespace

// Here the HTTP API is the control connection to the remote simulator.
class CHttpApi {
public:
    CHttpApi() = default;
    // The link is registered under this object's own address, so the object must stay where it was
    // created while linked.
    ~CHttpApi() { remote::Unlink(this); }  // the control server stops what this connection ran
    bool Open() { return remote::Link(this); }

    // Sends one command; the answer's words after "OK", or false (with a
    // line on stderr) when the command failed or the connection broke.
    bool Command(const std::vector<std::string>& words, std::vector<std::string>* pAnswer = nullptr) {
        return remote::Command(this, m_lock, words, pAnswer);
    }
    uint16_t m_uPort = 0;

private:
    // Held by remote::Command for a whole exchange, so commands from several threads go out one
    // after another.
    std::mutex m_lock;
};

// The raw listener runs beside the remote HTTP API; only its port is kept here.
class CRawListener {
public:
    uint16_t m_uPort = 0;
};

CDevSim::CDevSim(DevSimOptions options) : m_options(std::move(options)) {}

CDevSim::~CDevSim() { Stop(); }

bool CDevSim::Start(uint16_t uHttpPort, uint16_t uRawPort) {
    // A restart begins from nothing: the old simulator is stopped and its connection dropped
    // before a new one is opened, so no settings or records are carried over by this object.
    Stop();
    std::unique_ptr<CHttpApi> pHttp(new CHttpApi());
    // On failure the local pointer destroys the unlinked CHttpApi, and m_pHttp stays null as Stop
    // left it.
    if (!pHttp->Open()) return false;
    // Moving the unique_ptr leaves the CHttpApi at its address, so the link opened above is still
    // found.
    m_pHttp = std::move(pHttp);
    m_pRaw.reset(new CRawListener());
    const DevSimOptions& o = m_options;
    // The options go over as name and value pairs ahead of START, with flags written as "1" or
    // "0". They are read from m_options on every Start.
    const std::vector<std::vector<std::string>> sets = {
        {"SET", "user", o.strUser},
        {"SET", "password", o.strPassword},
        {"SET", "realm", o.strRealm},
        {"SET", "modes", std::to_string(o.uAuthModes)},
        {"SET", "opaque", o.bDigestOpaque ? "1" : "0"},
        {"SET", "quotealg", o.bQuoteAlgorithm ? "1" : "0"},
        {"SET", "bind", o.strBindHost},
        {"SET", "cert", o.strCertFile},
        {"SET", "key", o.strKeyFile},
    };
    std::vector<std::string> ports;
    bool ok = true;
    // After the first refused setting `ok` stays false, and the short circuit keeps the remaining
    // settings and START from being sent.
    for (const auto& set : sets)
        ok = ok && m_pHttp->Command(set);
    uint64_t http = 0, raw = 0;
    // START must answer with exactly two ports, HTTP first and raw second. Both are parsed into
    // locals, so the members change only when the whole answer was good.
    ok = ok && m_pHttp->Command({"START", std::to_string(uHttpPort), std::to_string(uRawPort)}, &ports) &&
         ports.size() == 2 && control::ParseNumber(ports[0], UINT16_MAX, &http) &&
         control::ParseNumber(ports[1], UINT16_MAX, &raw);
    if (!ok) {
        Stop();
        return false;
    }
    m_pHttp->m_uPort = static_cast<uint16_t>(http);
    m_pRaw->m_uPort = static_cast<uint16_t>(raw);
    return true;
}

void CDevSim::Stop() {
    if (!m_pHttp) return;
    m_pHttp->Command({"STOP"});
    // Destroying the CHttpApi unlinks it, so STOP has to be sent before. The null pointers
    // afterwards make the other calls do nothing or return empty results, and both ports read 0.
    m_pHttp.reset();
    m_pRaw.reset();
}

uint16_t CDevSim::HttpPort() const { return m_pHttp ? m_pHttp->m_uPort : 0; }
uint16_t CDevSim::RawPort() const { return m_pRaw ? m_pRaw->m_uPort : 0; }
std::string CDevSim::BaseUrl() const {
    const std::string& h = m_options.strBindHost;
    std::string host = h.find(':') != std::string::npos ? "[" + h + "]" : h;
    const char* scheme = m_options.strCertFile.empty() ? "http://" : "https://";
    return scheme + host + ":" + std::to_string(HttpPort());
}

void CDevSim::SetMisbehaviour(Misbehaviour m) {
    if (m_pHttp) m_pHttp->Command({"MISBEHAVE", MisbehaviourWord(m)});
}
void CDevSim::ReleaseStall() {
    if (m_pHttp) m_pHttp->Command({"RELEASE"});
}
void CDevSim::SetRawAction(RawAction action, const std::string& strReply) {
    if (m_pHttp) m_pHttp->Command({"RAW", RawActionWord(action), strReply});
}

std::vector<RecordedRequest> CDevSim::Requests() const {
    std::vector<RecordedRequest> out;
    std::vector<std::string> words;
    uint64_t count = 0;
    if (!m_pHttp || !m_pHttp->Command({"REQUESTS"}, &words) || words.empty() ||
        !control::ParseNumber(words[0], words.size(), &count)) {
        return out;
    }
    size_t at = 1;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t n = 0;
        // Each record is preceded by its own word count, limited here to the words left after it,
        // so the range copied below cannot run past the end.
        if (at >= words.size() || !control::ParseNumber(words[at], words.size() - at - 1, &n)) break;
        const std::vector<std::string> one(words.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                           words.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
        RecordedRequest r;
        if (!control::RequestFromWords(one, 0, &r)) break;
        out.push_back(std::move(r));
        // Steps over the length word and the record. With 8 words and records of 2 and 3 words,
        // `at` goes from 1 to 4 and then to 8, the end.
        at += 1 + n;
    }
    return out;
}

void CDevSim::ClearRequests() {
    if (m_pHttp) m_pHttp->Command({"CLEAR"});
}

size_t CDevSim::RawConnections() const {
    std::vector<std::string> words;
    uint64_t n = 0;
    if (!m_pHttp || !m_pHttp->Command({"RAWCOUNT"}, &words) || words.size() != 1 ||
        !control::ParseNumber(words[0], UINT32_MAX, &n)) {
        // Zero stands both for no connections and for a simulator that is not running or did not
        // answer properly.
        return 0;
    }
    return static_cast<size_t>(n);
}

CDevSim::Session CDevSim::CreateSession() {
    std::vector<std::string> words;
    // A session takes exactly three words, handed on in the order of the answer; anything else
    // gives a default Session.
    if (!m_pHttp || !m_pHttp->Command({"SESSION"}, &words) || words.size() != 3) return Session();
    return Session{words[0], words[1], words[2]};
}

}  // namespace devsim
