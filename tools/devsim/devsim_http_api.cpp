/*
 * Serves the simulator's HTTP or HTTPS interface from a background thread. Start binds the port
 * and runs the listener; each request for a registered method then enters Handle, which applies
 * the misbehaviour in force, has Authenticate check the credentials, records the request and
 * passes it to Route for the answer. A login in Route creates a session that Authenticate accepts
 * on later requests. Handlers and the controlling test share the request records, the sessions and
 * the stall flags, all guarded by m_lock, while m_cv wakes stalled handlers. Stop has to release
 * those before it joins the thread.
 */
#include "tools/devsim/devsim_http_api.h"

#include <chrono>

namespace devsim {

namespace {

std::string Header(const httplib::Request& req, const char* name) {
    // httplib compares header names without case.
    return req.has_header(name) ? req.get_header_value(name) : std::string();
}

// Walks the items between semicolons and returns the value of the first whose name matches, or an
// empty string. For "a=1; WebSession=xyz" the first item is "a=1", the blank is skipped, and the
// second gives "xyz". Comparing with the "=" included keeps a longer name such as "WebSession2"
// from matching.
std::string CookieValue(const std::string& cookies, const std::string& name) {
    size_t pos = 0;
    while (pos < cookies.size()) {
        while (pos < cookies.size() && (cookies[pos] == ' ' || cookies[pos] == ';'))
            ++pos;
        size_t end = cookies.find(';', pos);
        std::string item = cookies.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return std::string();
}

}  // namespace

// The status code here goes into the XML body only; the caller sets the HTTP status on the
// response itself.
std::string ResponseStatusXml(const std::string& strUrl, int iStatusCode, const std::string& strStatusString,
                              const std::string& strSubStatus) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ResponseStatus version=\"1.0\">\n<requestURL>" +
           strUrl + "</requestURL>\n<statusCode>" + std::to_string(iStatusCode) + "</statusCode>\n<statusString>" +
           strStatusString + "</statusString>\n<subStatusCode>" + strSubStatus +
           "</subStatusCode>\n</ResponseStatus>\n";
}

CHttpApi::CHttpApi(CDevSim& owner) : m_owner(owner), m_strOpaque(RandomHex(8)) {
    const DevSimOptions& o = owner.m_options;
    // TLS needs both files named; with just one of them the server speaks plain HTTP.
    if (!o.strCertFile.empty() && !o.strKeyFile.empty()) {
        m_pServer.reset(new httplib::SSLServer(o.strCertFile.c_str(), o.strKeyFile.c_str()));
    } else {
        m_pServer.reset(new httplib::Server());
    }
    httplib::Server& server = *m_pServer;
    // One handler takes every path of these four methods, so that each such request is recorded
    // and authenticated before Route looks at the path. A method not registered, such as PATCH, is
    // answered by httplib and leaves no record.
    auto h = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    server.Get(R"(/.*)", h);
    server.Post(R"(/.*)", h);
    server.Put(R"(/.*)", h);
    server.Delete(R"(/.*)", h);
    server.set_keep_alive_max_count(100);
}

CHttpApi::~CHttpApi() { Stop(); }

bool CHttpApi::Start(const std::string& strHost, uint16_t uPort) {
    httplib::Server& server = *m_pServer;
    if (!server.is_valid()) {
        return false;  // unreadable certificate or key
    }
    // Binding happens here and not on the thread, so a failure can be returned and the port picked
    // for uPort 0 is known before Start returns.
    int port = uPort == 0 ? server.bind_to_any_port(strHost.c_str())
                          : (server.bind_to_port(strHost.c_str(), uPort) ? uPort : -1);
    if (port <= 0) {
        return false;
    }
    m_uPort = static_cast<uint16_t>(port);
    m_thread = std::thread([this] { m_pServer->listen_after_bind(); });
    // The server's stop() does nothing until its loop runs, so a stop that
    // came first would leave the join waiting for ever: wait for the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;  // Stop() still finds the thread and ends it
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The flag is set under the lock so that a handler about to wait cannot miss it. Stalled handlers
// must be let go first: the listening loop waits for its workers when it ends, so one still held
// would block the join. A second call, as from the destructor, finds no thread to join.
void CHttpApi::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStopping = true;
    }
    m_cv.notify_all();
    m_pServer->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Setting any mode arms the stall afresh. A request already held is not freed by a change of mode;
// it waits for ReleaseStall or Stop.
void CHttpApi::SetMisbehaviour(Misbehaviour m) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_eMisbehaviour = m;
    m_bStallReleased = false;
}

void CHttpApi::ReleaseStall() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStallReleased = true;
    }
    m_cv.notify_all();
}

std::vector<RecordedRequest> CHttpApi::Requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

void CHttpApi::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_requests.clear();
}

CDevSim::Session CHttpApi::CreateSession() {
    CDevSim::Session s{RandomHex(16), RandomHex(8), RandomHex(12)};
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessions.push_back(s);
    return s;
}

// Tries Basic, then Digest, then the sessions; a failed attempt falls through to the next kind. It
// takes m_lock for the session list, so the caller must not hold it.
bool CHttpApi::Authenticate(const httplib::Request& req, RecordedRequest& rec) {
    const DevSimOptions& o = m_owner.m_options;
    if (o.uAuthModes == DEVSIM_AUTH_NONE) {
        return true;
    }
    std::string auth = Header(req, "Authorization");
    if ((o.uAuthModes & DEVSIM_AUTH_BASIC) && auth.compare(0, 6, "Basic ") == 0) {
        if (Base64DecodeText(auth.substr(6)) == o.strUser + ":" + o.strPassword) {
            rec.strLoginMode = "basic";
            return true;
        }
    }
    if ((o.uAuthModes & (DEVSIM_AUTH_DIGEST_MD5 | DEVSIM_AUTH_DIGEST_SHA256)) && auth.compare(0, 7, "Digest ") == 0) {
        std::string alg;
        if (m_digest.Verify(auth, req.method, req.target, o.strUser, o.strPassword, o.strRealm,
                            o.bDigestOpaque ? m_strOpaque : std::string(), &alg)) {
            bool sha = alg.compare(0, 7, "SHA-256") == 0;
            // The check above lets a Digest header in if either algorithm is enabled, so the one
            // actually used is checked here. With only SHA-256 enabled, a correct MD5 answer is
            // still refused. An algorithm without the SHA-256 prefix counts as MD5.
            if ((sha && (o.uAuthModes & DEVSIM_AUTH_DIGEST_SHA256)) ||
                (!sha && (o.uAuthModes & DEVSIM_AUTH_DIGEST_MD5))) {
                rec.strLoginMode = sha ? "digest-sha256" : "digest-md5";
                return true;
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    std::string cookie = CookieValue(Header(req, "Cookie"), "WebSession");
    std::string tag = Header(req, "SessionTag");
    std::string token = req.has_param("token") ? req.get_param_value("token") : std::string();
    for (const CDevSim::Session& s : m_sessions) {
        // A token is enough alone, without the cookie.
        if ((o.uAuthModes & DEVSIM_AUTH_TOKEN) && !token.empty() && token == s.strToken) {
            rec.strLoginMode = "token";
            return true;
        }
        if (!cookie.empty() && cookie == s.strCookie) {
            if ((o.uAuthModes & DEVSIM_AUTH_TAG) && !tag.empty() && tag == s.strTag) {
                rec.strLoginMode = "tag";
                return true;
            }
            // The plain cookie counts only when no tag was sent, so a cookie with a wrong tag is
            // refused even if both modes are enabled.
            if ((o.uAuthModes & DEVSIM_AUTH_SESSION) && tag.empty()) {
                rec.strLoginMode = "session";
                return true;
            }
        }
    }
    return false;
}

// Adds one header per enabled scheme, SHA-256 first, each digest challenge with its own nonce. If
// only session, tag or token modes are enabled, the 401 carries no challenge header.
void CHttpApi::Challenge(httplib::Response& res) {
    const DevSimOptions& o = m_owner.m_options;
    res.status = 401;
    auto digest = [&](const char* alg) {
        std::string v = "Digest realm=\"" + o.strRealm + "\", qop=\"auth\", nonce=\"" + m_digest.NewNonce() + "\"";
        if (o.bDigestOpaque) v += ", opaque=\"" + m_strOpaque + "\"";
        // Gives algorithm="MD5" or algorithm=MD5, to try clients on both forms.
        v += o.bQuoteAlgorithm ? std::string(", algorithm=\"") + alg + "\"" : std::string(", algorithm=") + alg;
        res.headers.emplace("WWW-Authenticate", v);
    };
    if (o.uAuthModes & DEVSIM_AUTH_DIGEST_SHA256) digest("SHA-256");
    if (o.uAuthModes & DEVSIM_AUTH_DIGEST_MD5) digest("MD5");
    if (o.uAuthModes & DEVSIM_AUTH_BASIC) res.headers.emplace("WWW-Authenticate", "Basic realm=\"" + o.strRealm + "\"");
}

void CHttpApi::Handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.strMethod = req.method;
    rec.strPath = req.target;
    rec.strBody = req.body;
    for (const auto& h : req.headers)
        rec.headers.emplace(h.first, h.second);
    Misbehaviour m;
    {
        // The mode is copied once, so a change during the request does not affect it.
        std::lock_guard<std::mutex> lock(m_lock);
        m = m_eMisbehaviour;
    }
    if (m == Misbehaviour::Stall) {
        std::unique_lock<std::mutex> lock(m_lock);
        // Recorded before the wait, so a test can see that the request arrived while it is still
        // held. Credentials have not been checked at this point. The wait gives up m_lock, so
        // other requests carry on.
        m_requests.push_back(rec);
        m_cv.wait(lock, [this] { return m_bStallReleased || m_bStopping; });
        res.status = 503;
        return;
    }
    rec.bAuthenticated = Authenticate(req, rec);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Recorded before any answer is sent: a client that has its response will find the request
        // in Requests().
        m_requests.push_back(rec);
    }
    const char* ct = "application/xml";
    // Under Status401 the record still shows whether the credentials were good. Bad credentials
    // get 401 in the 403 and 500 modes too.
    if (m == Misbehaviour::Status401 || !rec.bAuthenticated) {
        Challenge(res);
        res.set_content(ResponseStatusXml(req.path, 4, "Invalid Operation", "notLogin"), ct);
        return;
    }
    if (m == Misbehaviour::Status403) {
        res.status = 403;
        res.set_content(ResponseStatusXml(req.path, 4, "Invalid Operation", "noPermission"), ct);
        return;
    }
    if (m == Misbehaviour::Status500) {
        res.status = 500;
        res.set_content(ResponseStatusXml(req.path, 6, "Invalid Content", "deviceError"), ct);
        return;
    }
    Route(req, res);
}

// Reached only by authenticated requests, so an unknown path without credentials gives 401, not
// 404.
void CHttpApi::Route(const httplib::Request& req, httplib::Response& res) {
    const char* ct = "application/xml";
    const std::string& path = req.path;
    if (path == "/ZEDRA/System/deviceInfo") {
        res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DeviceInfo version=\"1.0\">"
                        "<deviceName>devsim</deviceName><model>ZS-1000</model>"
                        "<firmwareVersion>V1.0.0</firmwareVersion></DeviceInfo>\n",
                        ct);
    } else if (path == "/ZEDRA/Security/sessionLogin") {
        CDevSim::Session s = CreateSession();
        res.set_header("Set-Cookie", "WebSession=" + s.strCookie + "; HttpOnly");
        res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SessionLogin><sessionID>" + s.strCookie +
                            "</sessionID><sessionTag>" + s.strTag + "</sessionTag><token>" + s.strToken +
                            "</token></SessionLogin>\n",
                        ct);
    } else if (path == "/ZEDRA/Test/echo") {
        std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "text/plain";
        res.set_content(req.body, type.c_str());
    } else if (path == "/ZEDRA/Test/chunked") {
        size_t total = req.has_param("size") ? std::stoul(req.get_param_value("size")) : 1000;
        size_t piece = req.has_param("piece") ? std::stoul(req.get_param_value("piece")) : 100;
        // A piece of 0 would send nothing and leave the offset where it is, so the body would
        // never end.
        if (piece == 0) piece = 1;
        // The provider runs after Route has returned, hence the captures by value. It is called
        // again with the offset reached so far: size 250 and piece 100 send 100, 100 and 50 bytes,
        // and the call at 250 ends the body. Each letter depends on its offset alone, so the text
        // is the same for any piece size.
        res.set_chunked_content_provider("text/plain", [total, piece](size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            size_t n = std::min(piece, total - offset);
            std::string data(n, '\0');
            for (size_t i = 0; i < n; ++i)
                data[i] = static_cast<char>('a' + (offset + i) % 26);
            sink.write(data.data(), data.size());
            return true;
        });
    } else if (path == "/ZEDRA/Test/status") {
        // The query picks the HTTP status and the sub-status: code=503&sub=busy answers 503 with
        // "busy" in the body, whose own status code stays 4.
        int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 400;
        std::string sub = req.has_param("sub") ? req.get_param_value("sub") : "badParameters";
        res.status = code;
        res.set_content(ResponseStatusXml(path, 4, "Invalid Operation", sub), ct);
    } else {
        res.status = 404;
        res.set_content(ResponseStatusXml(path, 4, "Invalid Operation", "notSupport"), ct);
    }
}

}  // namespace devsim
