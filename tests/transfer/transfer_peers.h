// The servers the transfer tests move files to and from: nginx serving
// static files, lighttpd serving them behind Digest logins, and the
// simulator's transfer server for what only a device speaks.
#pragma once

#include <string>

#include "tests/common/testpeers.h"

namespace transfertest {

// nginx serving the files of its www folder with Content-Length.
class CNginxFiles : public testpeers::CHttpdPeer {
public:
    bool Start(std::string* pReason);
    std::string Root() const { return m_dir.File("www"); }
};

// lighttpd with the Digest folders of testpeers::CLighttpd.
class CLighttpdFiles : public testpeers::CLighttpd {
public:
    std::string Root() const { return m_dir.File("www"); }
};

// lighttpd taking PUT uploads (mod_webdav) under "/md5/" (Digest MD5),
// "/sha/" (Digest SHA-256) and "/open/" (no login).
class CLighttpdDav : public testpeers::CHttpdPeer {
public:
    bool Start(const std::string& strUser, const std::string& strPassword, std::string* pReason);
    std::string Root() const { return m_dir.File("www"); }
};

// Random bytes of a fixed seed.
std::string RandomBytes(size_t uSize, uint32_t uSeed);

// The Base64 credential text of a Digest login.
std::string DigestCredential(const std::string& strUser, const std::string& strPassword);

}  // namespace transfertest
