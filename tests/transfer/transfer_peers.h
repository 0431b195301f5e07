// The servers the transfer tests move files to and from: nginx serving
// static files, lighttpd serving them behind Digest logins, and the
// simulator's transfer server for what only a device speaks. Their folders
// are the peers' own (on the Linux side for the Windows build, reached there
// through its drive of the Linux file system).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/common/testpeers.h"

namespace transfertest {

// nginx serving the files of its www folder with Content-Length.
class CNginxFiles : public testpeers::CHttpdPeer {
public:
    bool Start(std::string* pReason);
    std::string Root() const { return Folder() + "/www"; }
};

// lighttpd with the Digest folders of testpeers::CLighttpd.
class CLighttpdFiles : public testpeers::CLighttpd {
public:
    std::string Root() const { return Folder() + "/www"; }
};

// lighttpd taking PUT uploads (mod_webdav) under "/md5/" (Digest MD5),
// "/sha/" (Digest SHA-256) and "/open/" (no login).
class CLighttpdDav : public testpeers::CHttpdPeer {
public:
    bool Start(const std::string& strUser, const std::string& strPassword, std::string* pReason);
    std::string Root() const { return Folder() + "/www"; }
};

// apache2 running a CGI "/cgi/form" that reads a multipart/form-data POST
// with Python's standard form parser: it stores the method, content type
// and length ("meta", one per line), the raw body ("body"), each part's
// name ("names", one per line) and value ("part0", "part1", ...) in Store(),
// then answers with the CGI output in Store()/answer (headers, empty line,
// body).
class CFormCgi : public testpeers::CHttpdPeer {
public:
    bool Start(std::string* pReason);
    std::string Store() const { return Folder() + "/store"; }
    void SetAnswer(const std::string& strCgiOutput) const;
};

// The texts the upload callback delivered, each as "code/session:text".
class CUploadReports {
public:
    static CUploadReports& Get();
    static void CallBack(int32_t iCode, int32_t iSessionId, char* pXml, int32_t iLength);
    // The reports once there are uCount of them, or at the deadline.
    std::vector<std::string> WaitFor(size_t uCount);
    void Clear();

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::string> m_reports;
};

// Random bytes of a fixed seed.
std::string RandomBytes(size_t uSize, uint32_t uSeed);

// The Base64 credential text of a Digest login.
std::string DigestCredential(const std::string& strUser, const std::string& strPassword);

}  // namespace transfertest
