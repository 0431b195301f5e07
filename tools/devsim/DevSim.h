// The device simulator: plays the device side of the library's protocols
// over loopback. Test equipment, built only into tests and the demo; it
// shares no HTTP, XML or codec code with the library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devsim {

// Login modes the simulated device accepts (bit set).
enum : uint32_t {
    DEVSIM_AUTH_NONE = 0,  // no login needed
    DEVSIM_AUTH_BASIC = 1u << 0,
    DEVSIM_AUTH_DIGEST_MD5 = 1u << 1,
    DEVSIM_AUTH_DIGEST_SHA256 = 1u << 2,
    DEVSIM_AUTH_SESSION = 1u << 3,  // "WebSession=" cookie
    DEVSIM_AUTH_TAG = 1u << 4,      // "SessionTag" header (with the cookie)
    DEVSIM_AUTH_TOKEN = 1u << 5,    // "token" query parameter
};

// Ways the HTTP API can be told to misbehave for the next requests.
enum class Misbehaviour {
    None,
    Stall,      // accept the request, answer nothing until released or stopped
    Status401,  // 401 even to good logins
    Status403,  // 403 with a ResponseStatus body
    Status500,  // 500 with a ResponseStatus body
};

// What the raw listener does with each connection after reading a head.
enum class RawAction {
    Reply,    // write the scripted bytes, then close
    Drop,     // close at once
    Stall,    // hold the connection open until stopped
    Garbage,  // write bytes that are no HTTP, then close
};

struct RecordedRequest {
    std::string strMethod;
    std::string strPath;  // with the query, as received
    std::string strBody;
    std::multimap<std::string, std::string> headers;  // names as received
    bool bAuthenticated = false;
    std::string strLoginMode;  // "basic", "digest", "session", "tag", "token", ""
};

struct DevSimOptions {
    std::string strUser = "admin";
    std::string strPassword = "Secret12";
    std::string strRealm = "ZEDRA-device";
    uint32_t uAuthModes = DEVSIM_AUTH_BASIC | DEVSIM_AUTH_DIGEST_MD5 | DEVSIM_AUTH_DIGEST_SHA256 | DEVSIM_AUTH_SESSION |
                          DEVSIM_AUTH_TAG | DEVSIM_AUTH_TOKEN;
    bool bDigestOpaque = true;     // send an opaque value with the challenge
    bool bQuoteAlgorithm = false;  // algorithm="SHA-256" instead of algorithm=SHA-256
    std::string strBindHost = "127.0.0.1";
    // PEM files; when both are set the API is served over TLS ("https://").
    std::string strCertFile;
    std::string strKeyFile;
};

class CHttpApi;
class CRawListener;

class CDevSim {
public:
    explicit CDevSim(DevSimOptions options = DevSimOptions());
    ~CDevSim();
    CDevSim(const CDevSim&) = delete;
    CDevSim& operator=(const CDevSim&) = delete;

    // Starts the HTTP API (port 0: any free port) and the raw listener. False on failure.
    bool Start(uint16_t uHttpPort = 0, uint16_t uRawPort = 0);
    void Stop();

    uint16_t HttpPort() const;
    uint16_t RawPort() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>", "https://..." with a certificate

    void SetMisbehaviour(Misbehaviour m);
    void ReleaseStall();
    void SetRawAction(RawAction action, const std::string& strReply = std::string());

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();
    size_t RawConnections() const;

    // Sessions created by the login resource: cookie value, tag and token.
    struct Session {
        std::string strCookie;
        std::string strTag;
        std::string strToken;
    };
    Session CreateSession();

    const DevSimOptions& Options() const { return m_options; }

private:
    friend class CHttpApi;
    DevSimOptions m_options;
    std::unique_ptr<CHttpApi> m_pHttp;
    std::unique_ptr<CRawListener> m_pRaw;
};

}  // namespace devsim
