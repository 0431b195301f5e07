// TLS peers for the tests: a test CA made at test time with the openssl
// program, nginx with TLS, `openssl s_server`, and a listener that never
// answers (for hand-shake time-outs).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include "tests/common/testpeers.h"

namespace testpeers {

// A CA and server certificates signed by it (each with its key), made in a
// temp folder: good (localhost, 127.0.0.1, ::1), wrong name, expired, and a
// self-signed one for localhost and 127.0.0.1.
class CTestCa {
public:
    enum Kind { GOOD, WRONG_NAME, EXPIRED, SELF_SIGNED };
    // Missing openssl program or a failed step: false with *pReason set.
    bool Make(std::string* pReason);
    const std::string& CaPem() const { return m_strCaPem; }
    std::string Cert(Kind eKind) const;
    std::string Key(Kind eKind) const;
    // Copies the CA certificate into <szLibraryDir>/certs/, where the
    // library looks for its extra trust.
    bool InstallInto(const std::string& strLibraryDir) const;

private:
    bool Run(const std::string& strCommand, std::string* pReason) const;
    bool Leaf(const std::string& strName, const std::string& strSubjectAltName, bool bExpired, std::string* pReason);
    CTempDir m_dir;
    std::string m_strCaPem;
};

// nginx serving HTTPS (and plain HTTP on a second port) from a document
// folder: every file written with AddFile, "/ZEDRA/forbidden" (403) and
// "/ZEDRA/missing" (404) with a ResponseStatus body, "/chunked.shtml"
// whose answer goes out chunked, and "/echo" answering 200 "ok" to any method.
class CNginxTls {
public:
    static const char* ForbiddenBody();
    static const char* MissingBody();
    void AddFile(const std::string& strName, const std::string& strContent);
    bool Start(const std::string& strCert, const std::string& strKey, std::string* pReason);
    void Stop() { m_proc.Stop(); }
    uint16_t TlsPort() const { return m_uTlsPort; }
    uint16_t PlainPort() const { return m_uPlainPort; }
    std::string TlsUrl(const std::string& strHost, const std::string& strPath) const;
    std::string PlainUrl(const std::string& strPath) const;
    std::string Log() const;

private:
    CTempDir m_dir;
    CServerProcess m_proc;
    std::map<std::string, std::string> m_files;
    uint16_t m_uTlsPort = 0;
    uint16_t m_uPlainPort = 0;
};

// `openssl s_server -www`: answers every GET with an HTTP/1.0 status page
// that ends when the connection closes (no Content-Length).
class COpensslServer {
public:
    // With strSniName set, a client that names it by SNI gets strSniCert
    // instead of strCert.
    bool Start(const std::string& strCert, const std::string& strKey, std::string* pReason,
               const std::string& strSniName = "", const std::string& strSniCert = "",
               const std::string& strSniKey = "");
    uint16_t Port() const { return m_uPort; }

private:
    CTempDir m_dir;
    CServerProcess m_proc;
    uint16_t m_uPort = 0;
};

// A loopback listener that never accepts: connects succeed (backlog), then
// nothing is ever sent back.
class CSilentListener {
public:
    CSilentListener() = default;
    ~CSilentListener();
    CSilentListener(const CSilentListener&) = delete;
    CSilentListener& operator=(const CSilentListener&) = delete;
    bool Start(std::string* pReason);
    uint16_t Port() const { return m_uPort; }

private:
    intptr_t m_iFd = -1;  // a descriptor; on Windows the runtime's socket
    uint16_t m_uPort = 0;
};

// A loopback peer that answers every connection with fixed bytes: it reads
// the request head, writes the answer and closes. For answers no real
// server sends (broken lengths, broken chunking, early close).
class CCannedPeer {
public:
    CCannedPeer() = default;
    ~CCannedPeer();
    CCannedPeer(const CCannedPeer&) = delete;
    CCannedPeer& operator=(const CCannedPeer&) = delete;
    bool Start(const std::string& strAnswer, std::string* pReason);
    // One step of an answer: wait, then send the bytes.
    struct Step {
        uint32_t uDelayMs;
        std::string strBytes;
    };
    // Connection n gets script n (the last one again for later connections);
    // the connection closes after its last step.
    bool StartScripts(const std::vector<std::vector<Step>>& scripts, std::string* pReason);
    uint16_t Port() const { return m_uPort; }
    std::string Url(const std::string& strPath) const;
    // Connections accepted so far.
    uint32_t Connections() const { return m_uConnections.load(); }

private:
    void Serve();
    std::vector<std::vector<Step>> m_scripts;
    std::atomic<uint32_t> m_uConnections{0};
    intptr_t m_iFd = -1;  // a descriptor; on Windows the runtime's socket
    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

}  // namespace testpeers
