// Real peers for the tests: free loopback ports, temp folders, server
// processes started with a written config and stopped again. Under CI=true
// a missing peer fails the test; elsewhere the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/common/TestDirs.h"

namespace testpeers {

// True when CI=true: a missing peer is then a failure.
bool PeersRequired();

// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t FreeLoopbackPort();

// A socket listening on 127.0.0.1 at a port of the system's choice (in
// *pPort); -1 on failure. The caller closes it.
int ListenLoopback(int iBacklog, uint16_t* pPort);

// Full path of a program in PATH, /usr/sbin or /sbin; empty when absent.
std::string FindProgram(const std::string& strName);

// True once a TCP connect to host:port succeeds, false at the deadline.
bool WaitForPort(const std::string& strHost, uint16_t uPort, uint32_t uTimeoutMs);

void WriteFile(const std::string& strPath, const std::string& strText, int iMode = 0644);
std::string ReadFile(const std::string& strPath);

// A temp folder removed with everything in it.
using CTempDir = gftest::CTempDir;

// A child process; stopped (TERM, then KILL) by Stop or the destructor.
class CServerProcess {
public:
    ~CServerProcess();
    // argv[0] is the program path. Output goes to strLogFile.
    bool Start(const std::vector<std::string>& argv, const std::string& strLogFile);
    void Stop();
    bool Running() const { return m_iPid > 0; }

private:
    int m_iPid = -1;
};

// A web server started from a config written to its temp folder, on a free
// loopback port, serving plain HTTP.
class CHttpdPeer {
public:
    static const char* Realm() { return "ZEDRA"; }
    uint16_t Port() const { return m_uPort; }
    std::string Url(const std::string& strPath) const;
    // Its error log and its own output.
    std::string Log() const;
    // The folder of its config and files, as this process reaches it.
    std::string Folder() const;

protected:
    // Starts argv and waits for the port; false with *pReason set.
    bool Launch(const std::vector<std::string>& argv, const char* szWhat, std::string* pReason);
    CTempDir m_dir;
    CServerProcess m_proc;
    uint16_t m_uPort = 0;
};

// lighttpd with mod_auth: "/basic/" (Basic), "/digestmd5/" (Digest MD5 from an
// htdigest file), "/digestsha/" (Digest SHA-256), "/digestboth/" (both offered),
// "/open/" (no login). Each folder holds "status.xml".
class CLighttpd : public CHttpdPeer {
public:
    // Missing program: false with *pReason set.
    bool Start(const std::string& strUser, const std::string& strPassword, std::string* pReason);
};

// apache2 with mod_auth_digest (MD5, qop auth) on "/digest/", open static
// files under "/open/" and a CGI "/cgi/chunked" whose answer goes out chunked.
class CApache : public CHttpdPeer {
public:
    bool Start(const std::string& strUser, const std::string& strPassword, std::string* pReason);
};

// Base64 of the bytes (OpenSSL's encoder, not the library's).
std::string Base64Of(const std::string& strBytes);

// The MD5 "user:realm:HA1" line of an htdigest file.
std::string HtdigestLine(const std::string& strUser, const std::string& strRealm, const std::string& strPassword);

// How the Linux programs ffprobe and file read a picture file: ffprobe's
// "codec,width,height" of its first video stream and file's brief text.
// False with *pWhy when they cannot be run. (The Windows build sends a copy
// to the peer host, which runs them.)
struct PictureReading {
    std::string strProbe;
    std::string strFile;
};
bool ReadPicture(const std::string& strPath, PictureReading* pReading, std::string* pWhy);

// The nginx "http" block lines that keep every temporary file of a peer under
// strTmp (nginx would otherwise write to its compiled-in system folders).
std::string NginxTempPathLines(const std::string& strTmp);

// The lines before a peer's "http" block: one process in the foreground,
// its pid and error log in strFolder.
std::string NginxMainLines(const std::string& strFolder);

}  // namespace testpeers

// Skips the test, or fails it under CI, when a peer cannot be started.
#define TESTPEER_UNAVAILABLE(reason)                                                                                   \
    do {                                                                                                               \
        if (::testpeers::PeersRequired()) {                                                                            \
            FAIL() << "test peer missing under CI: " << (reason);                                                      \
        }                                                                                                              \
        GTEST_SKIP() << "test peer not available: " << (reason);                                                       \
    } while (0)
