/*
 * Makes the certificates and local servers that TLS and HTTP client tests connect to. The
 * certificate class runs the openssl program in its temp folder, and the resulting paths are then
 * handed to the nginx or s_server class, so making the certificates comes first. Those two pick a
 * free port, start a child process and wait until it accepts connections before reporting success.
 * The remaining two peers need no program: they listen on a socket inside the test process, one
 * staying silent, the other playing scripted bytes from its own thread until its destructor stops
 * it.
 */
#include "tests/common/testpeers_tls.h"

#include <algorithm>

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace testpeers {

namespace {

const char kLeafExtensions[] = "basicConstraints=CA:FALSE\n"
                               "keyUsage=digitalSignature,keyEncipherment\n"
                               "extendedKeyUsage=serverAuth\n";

// The folder is ".", so these paths resolve only because Run changes into the temp folder first.
// With copy_extensions off, a leaf's extensions come from its own .ext file and not from its
// request. The policy asks for a common name alone, which is the one field Leaf puts in a subject.
const char kCaConfig[] = "[ ca ]\n"
                         "default_ca = testca\n"
                         "[ testca ]\n"
                         "dir = .\n"
                         "database = $dir/index.txt\n"
                         "new_certs_dir = $dir/issued\n"
                         "serial = $dir/serial\n"
                         "certificate = $dir/ca.pem\n"
                         "private_key = $dir/ca.key\n"
                         "default_md = sha256\n"
                         "policy = anything\n"
                         "copy_extensions = none\n"
                         "unique_subject = no\n"
                         "[ anything ]\n"
                         "commonName = supplied\n";

// Keeps spaces and shell characters in a path literal. The text itself must hold no single quote,
// as that would end the quoting early.
std::string Quote(const std::string& strText) { return "'" + strText + "'"; }

}  // namespace

// The shell is a child, so its cd leaves the test process where it was. Output is appended to one
// log, so a failure reason shows the earlier steps too. The redirect binds to the last command, so
// strCommand should be a single one.
bool CTestCa::Run(const std::string& strCommand, std::string* pReason) const {
    const std::string strFull =
        "cd " + Quote(m_dir.Path()) + " && " + strCommand + " >>" + Quote(m_dir.File("openssl.log")) + " 2>&1";
    if (std::system(strFull.c_str()) != 0) {
        if (pReason != nullptr) {
            *pReason = "openssl step failed: " + strCommand + "\n" + ReadFile(m_dir.File("openssl.log"));
        }
        return false;
    }
    return true;
}

// Makes a key and request, then has the CA sign it. strName serves as file stem and common name
// and goes into the shell unquoted, so it must be a plain word.
bool CTestCa::Leaf(const std::string& strName, const std::string& strSubjectAltName, bool bExpired,
                   std::string* pReason) {
    WriteFile(m_dir.File(strName + ".ext"),
              std::string(kLeafExtensions) + "subjectAltName=" + strSubjectAltName + "\n");
    if (!Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + strName +
                 ".key -out " + strName + ".csr -subj /CN=" + strName,
             pReason)) {
        return false;
    }
    // The expired case gets a fixed one-day window in January 2020, which is past on a correctly
    // set clock; the others are valid for three days from now.
    const std::string strDates = bExpired ? "-startdate 20200101000000Z -enddate 20200102000000Z" : "-days 3";
    return Run("openssl ca -batch -notext -config ca.cnf " + strDates + " -extfile " + strName + ".ext -in " + strName +
                   ".csr -out " + strName + ".pem",
               pReason);
}

bool CTestCa::Make(std::string* pReason) {
    if (FindProgram("openssl").empty()) {
        *pReason = "openssl program not installed";
        return false;
    }
    // openssl ca reads its config, database and serial from disk, so these three must exist before
    // the first Leaf. The empty index means nothing issued yet. Serials are hexadecimal and count
    // up: good gets 1000, wrongname 1001, expired 1002.
    WriteFile(m_dir.File("ca.cnf"), kCaConfig);
    WriteFile(m_dir.File("index.txt"), "");
    WriteFile(m_dir.File("serial"), "1000\n");
    // The chain stops at the first failing step, and its order matters: the issued folder and the
    // CA pair must be there before a leaf can be signed. The last certificate is signed with its
    // own key, so trusting ca.pem does not make it valid.
    if (!Run("mkdir -p issued", pReason) ||
        !Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 "
             "-keyout ca.key -out ca.pem -subj '/C=DE/O=Gafren Test/CN=Gafren Test CA' "
             "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
             pReason) ||
        !Leaf("good", "DNS:localhost,IP:127.0.0.1,IP:::1", false, pReason) ||
        !Leaf("wrongname", "DNS:wrong.example", false, pReason) ||
        !Leaf("expired", "DNS:localhost,IP:127.0.0.1", true, pReason) ||
        !Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 "
             "-keyout selfsigned.key -out selfsigned.pem -subj /CN=localhost "
             "-addext subjectAltName=DNS:localhost,IP:127.0.0.1",
             pReason)) {
        return false;
    }
    // Set only after the last step succeeded, so CaPem stays empty until then.
    m_strCaPem = m_dir.File("ca.pem");
    return true;
}

std::string CTestCa::Cert(Kind eKind) const {
    // Indexed by Kind, so the order must match the enum, here and in Key: EXPIRED is 2 and gives
    // expired.pem. The path is built without looking for the file; Make has to succeed first.
    static const char* const kNames[] = {"good", "wrongname", "expired", "selfsigned"};
    return m_dir.File(std::string(kNames[eKind]) + ".pem");
}

std::string CTestCa::Key(Kind eKind) const {
    static const char* const kNames[] = {"good", "wrongname", "expired", "selfsigned"};
    return m_dir.File(std::string(kNames[eKind]) + ".key");
}

// Needs a finished Make, since it copies m_strCaPem. An existing certs folder is accepted, and an
// earlier testca.pem in it is overwritten.
bool CTestCa::InstallInto(const std::string& strLibraryDir) const {
    const std::string strCommand = "mkdir -p " + Quote(strLibraryDir + "/certs") + " && cp " + Quote(m_strCaPem) + " " +
                                   Quote(strLibraryDir + "/certs/testca.pem");
    return std::system(strCommand.c_str()) == 0;
}

// Start places this inside a single-quoted nginx string. The text must therefore hold no
// apostrophe, which would end the string, and no dollar sign, which nginx would read as a
// variable. The same goes for MissingBody.
const char* CNginxTls::ForbiddenBody() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus version=\"2.0\">"
           "<statusCode>4</statusCode><statusString>Invalid Operation</statusString>"
           "<subStatusCode>lowPrivilege</subStatusCode></ResponseStatus>";
}

const char* CNginxTls::MissingBody() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus version=\"2.0\">"
           "<statusCode>4</statusCode><subStatusCode>notSupport</subStatusCode></ResponseStatus>";
}

// Kept in memory until Start writes it out, so add files before starting. A repeated name replaces
// the earlier content.
void CNginxTls::AddFile(const std::string& strName, const std::string& strContent) { m_files[strName] = strContent; }

bool CNginxTls::Start(const std::string& strCert, const std::string& strKey, std::string* pReason) {
    const std::string strNginx = FindProgram("nginx");
    if (strNginx.empty()) {
        *pReason = "nginx not installed";
        return false;
    }
    const std::string strRoot = m_dir.File("www");
    const std::string strMkdir = "mkdir -p " + Quote(strRoot) + " " + Quote(m_dir.File("tmp"));
    if (std::system(strMkdir.c_str()) != 0) {
        *pReason = "cannot make the nginx folders";
        return false;
    }
    for (const auto& file : m_files) {
        WriteFile(strRoot + "/" + file.first, file.second);
    }
    // The variable ssi_x is not set, so nginx puts in the default and the client reads
    // "chunk-one-two". The substitution changes the length while the answer is being sent, so
    // nginx drops Content-Length and uses chunks for HTTP/1.1.
    WriteFile(strRoot + "/chunked.shtml", "chunk-<!--# echo var=\"ssi_x\" default=\"one\" -->-two");
    m_uTlsPort = FreeLoopbackPort();
    m_uPlainPort = FreeLoopbackPort();
    // A port is only free at the moment of asking and nothing holds it yet, so the second call may
    // return the first number again. TLS and plain HTTP cannot share one address and port.
    while (m_uPlainPort == m_uTlsPort) {
        m_uPlainPort = FreeLoopbackPort();
    }
    const std::string strTmp = m_dir.File("tmp");
    // Used by both server blocks, so the two ports answer the same paths alike. An exact "location
    // =" wins over the regex and the document root, and "return" answers whatever the method,
    // unlike static files, which refuse POST.
    const std::string strServerBody = "    root " + strRoot +
                                      ";\n"
                                      "    location = /ZEDRA/forbidden { default_type application/xml; return 403 '" +
                                      std::string(ForbiddenBody()) +
                                      "'; }\n"
                                      "    location = /ZEDRA/missing { default_type application/xml; return 404 '" +
                                      std::string(MissingBody()) +
                                      "'; }\n"
                                      "    location = /echo { default_type text/plain; return 200 'ok'; }\n"
                                      "    location ~ \\.shtml$ { ssi on; ssi_types *; }\n";
    const std::string strConfig = testpeers::NginxMainLines(m_dir.Path()) +
                                  "http {\n"
                                  "  access_log off;\n" +
                                  testpeers::NginxTempPathLines(strTmp) +
                                  "  client_max_body_size 1m;\n"
                                  "  keepalive_timeout 5;\n"
                                  "  server {\n"
                                  "    listen 127.0.0.1:" +
                                  std::to_string(m_uTlsPort) +
                                  " ssl;\n"
                                  "    listen [::1]:" +
                                  std::to_string(m_uTlsPort) +
                                  " ssl;\n"
                                  "    ssl_certificate " +
                                  strCert +
                                  ";\n"
                                  "    ssl_certificate_key " +
                                  strKey + ";\n" + strServerBody +
                                  "  }\n"
                                  "  server {\n"
                                  "    listen 127.0.0.1:" +
                                  std::to_string(m_uPlainPort) + ";\n" + strServerBody +
                                  "  }\n"
                                  "}\n";
    WriteFile(m_dir.File("nginx.conf"), strConfig);
    // The -e option sends errors to our log even before the config has been read, so a config
    // mistake shows up in Log().
    if (!m_proc.Start({strNginx, "-p", m_dir.Path(), "-e", m_dir.File("error.log"), "-c", m_dir.File("nginx.conf")},
                      m_dir.File("stdout.log"))) {
        *pReason = "nginx did not start";
        return false;
    }
    // Both ports must answer, with up to 10 seconds for each. On failure the process is stopped
    // here, so a false result leaves no server running.
    if (!WaitForPort("127.0.0.1", m_uTlsPort, 10000) || !WaitForPort("127.0.0.1", m_uPlainPort, 10000)) {
        *pReason = "nginx did not listen: " + Log();
        m_proc.Stop();
        return false;
    }
    return true;
}

// The host goes in unchanged, so an IPv6 address needs its brackets, as in "[::1]". It is also the
// name a client checks against the certificate: "localhost" fits the good one but not the
// wrongname one.
std::string CNginxTls::TlsUrl(const std::string& strHost, const std::string& strPath) const {
    return "https://" + strHost + ":" + std::to_string(m_uTlsPort) + strPath;
}

std::string CNginxTls::PlainUrl(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPlainPort) + strPath;
}

std::string CNginxTls::Log() const { return ReadFile(m_dir.File("error.log")); }

bool COpensslServer::Start(const std::string& strCert, const std::string& strKey, std::string* pReason,
                           const std::string& strSniName, const std::string& strSniCert, const std::string& strSniKey) {
    const std::string strOpenssl = FindProgram("openssl");
    if (strOpenssl.empty()) {
        *pReason = "openssl program not installed";
        return false;
    }
    m_uPort = FreeLoopbackPort();
    std::vector<std::string> vecArgs = {
        strOpenssl, "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(m_uPort),
        "-cert",    strCert,    "-key",   strKey,    "-www"};
    // The second certificate and key count only when a name is given; with an empty strSniName
    // they are ignored and strCert is served to everyone.
    if (!strSniName.empty()) {
        vecArgs.insert(vecArgs.end(), {"-servername", strSniName, "-cert2", strSniCert, "-key2", strSniKey});
    }
    if (!m_proc.Start(vecArgs, m_dir.File("s_server.log"))) {
        *pReason = "openssl s_server did not start";
        return false;
    }
    if (!WaitForPort("127.0.0.1", m_uPort, 10000)) {
        *pReason = "openssl s_server did not listen: " + ReadFile(m_dir.File("s_server.log"));
        m_proc.Stop();
        return false;
    }
    return true;
}

CSilentListener::~CSilentListener() {
    if (m_iFd >= 0) {
        close(static_cast<int>(m_iFd));
    }
}

// The kernel completes connections into the backlog of 64 without an accept, so a client connects
// and then waits for a TLS answer that does not come.
bool CSilentListener::Start(std::string* pReason) {
    m_iFd = ListenLoopback(64, &m_uPort);
    if (m_iFd < 0) {
        *pReason = "bind/listen failed";
        return false;
    }
    return true;
}

// The order matters: raise the flag, join, then close. Closing first would leave Serve polling a
// descriptor number that the system may already have given to something else. A peer that did not
// start has no thread to join.
CCannedPeer::~CCannedPeer() {
    m_bStop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_iFd >= 0) {
        close(static_cast<int>(m_iFd));
    }
}

bool CCannedPeer::Start(const std::string& strAnswer, std::string* pReason) {
    return StartScripts({{Step{0, strAnswer}}}, pReason);
}

bool CCannedPeer::StartScripts(const std::vector<std::vector<Step>>& scripts, std::string* pReason) {
    m_scripts = scripts;
    // An empty list becomes one script without steps, which closes the connection unanswered.
    // Without it, size() - 1 in Serve would wrap around and index an empty vector.
    if (m_scripts.empty()) {
        m_scripts.emplace_back();
    }
    m_iFd = ListenLoopback(16, &m_uPort);
    if (m_iFd < 0) {
        *pReason = "canned peer: bind/listen failed";
        return false;
    }
    // The thread starts last because Serve reads the scripts and the descriptor without a lock;
    // they must not change afterwards. Call this once per object: assigning over a running
    // std::thread ends the program.
    m_thread = std::thread([this] { Serve(); });
    return true;
}

std::string CCannedPeer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

// Handles one connection at a time; later clients wait in the backlog until the current script
// ends. Waits are cut into short polls so that the destructor's flag is noticed soon.
void CCannedPeer::Serve() {
    while (!m_bStop.load()) {
        pollfd pfd{static_cast<int>(m_iFd), POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) {
            continue;
        }
        const int iConn = accept(static_cast<int>(m_iFd), nullptr, nullptr);
        if (iConn < 0) {
            continue;
        }
        std::string strHead;
        char abBuf[4096];
        // Searches everything gathered so far, so a blank line split between two reads is still
        // found. If the client closes early or the read fails, the loop ends and the script plays
        // anyway.
        while (strHead.find("\r\n\r\n") == std::string::npos && !m_bStop.load()) {
            pollfd cfd{iConn, POLLIN, 0};
            if (poll(&cfd, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = recv(iConn, abBuf, sizeof(abBuf), 0);
            if (n <= 0) {
                break;
            }
            strHead.append(abBuf, static_cast<size_t>(n));
        }
        // fetch_add returns the old count, so the first connection is number 0. With two scripts,
        // connections 0, 1, 2 and 3 get scripts 0, 1, 1 and 1. Counting before sending means a
        // client that has its answer is already included in Connections().
        const uint32_t uConn = m_uConnections.fetch_add(1);
        const std::vector<Step>& script = m_scripts[std::min<size_t>(uConn, m_scripts.size() - 1)];
        bool bOpen = true;
        for (const Step& step : script) {
            // The pause is the peer's pace; a stop cuts it short.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.uDelayMs);
            while (!m_bStop.load() && std::chrono::steady_clock::now() < until) {
                // Looks every 10 ms for a client that has gone, and gives up the rest of the
                // script if so. A client that shuts down just its sending side counts as gone too.
                // With a delay of 0 this loop is skipped.
                pollfd cfd{iConn, POLLRDHUP, 0};
                poll(&cfd, 1, 10);
                if ((cfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    bOpen = false;
                    break;
                }
            }
            size_t nSent = 0;
            while (bOpen && !m_bStop.load() && nSent < step.strBytes.size()) {
                // send may take only part of the bytes, so nSent marks where to go on.
                // MSG_NOSIGNAL turns a write to a closed connection into an error return;
                // otherwise SIGPIPE could kill the whole test process.
                const ssize_t n = send(iConn, step.strBytes.data() + nSent, step.strBytes.size() - nSent, MSG_NOSIGNAL);
                if (n <= 0) {
                    bOpen = false;
                    break;
                }
                nSent += static_cast<size_t>(n);
            }
            if (!bOpen || m_bStop.load()) {
                break;
            }
        }
        close(iConn);
    }
}

}  // namespace testpeers
