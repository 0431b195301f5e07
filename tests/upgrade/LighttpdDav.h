// lighttpd with WebDAV behind a Digest login on "/dav/" (files stored in
// its folder) and open static files under "/open/" (a status document).
#pragma once

#include <filesystem>
#include <string>

#include "tests/common/TestEnv.h"
#include "tests/common/testpeers.h"

namespace upgradetest {

// Each object runs one server whose password file, configuration, error log and two served folders
// sit under m_dir. Start writes them before launching, because lighttpd reads its configuration
// once at start-up; Stored then looks at the outcome on disk.
class CLighttpdDav : public testpeers::CHttpdPeer {
public:
    inline bool Start(const std::string& strUser, const std::string& strPassword, std::string* pReason) {
        // lighttpd runs on the Linux side only: there the peer host starts
        // this same server.
        if (!testenv::RunsLinuxPrograms()) return Launch({"UPGRADEDAV", strUser, strPassword}, "lighttpd", pReason);
        const std::string strProgram = testpeers::FindProgram("lighttpd");
        // Distributions often package mod_webdav apart from lighttpd, so finding the program is
        // not enough: with the module missing, this configuration could not be loaded.
        if (strProgram.empty() || !std::filesystem::exists("/usr/lib/lighttpd/mod_webdav.so")) {
            *pReason = "lighttpd with mod_webdav not installed";
            return false;
        }
        const std::string d = m_dir.Path();
        std::error_code ec;
        std::filesystem::create_directories(d + "/www/dav", ec);
        std::filesystem::create_directories(d + "/www/open", ec);
        // The digest hash covers user, realm and password together, so Realm() has to give the
        // same "ZEDRA" that auth.require names below, or no login succeeds. The file lies beside
        // www, outside the document root, and is therefore not served.
        testpeers::WriteFile(d + "/htdigest", testpeers::HtdigestLine(strUser, Realm(), strPassword));
        testpeers::WriteFile(d + "/www/open/status.xml",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<upgradeStatus><upgrading>true</upgrading>"
                             "<percent>60</percent></upgradeStatus>\n");
        // Picked before the configuration text is built, which carries it as server.port.
        m_uPort = testpeers::FreeLoopbackPort();
        const std::string strConf = "server.document-root = \"" + d +
                                    "/www\"\n"
                                    "server.bind = \"127.0.0.1\"\n"
                                    "server.port = " +
                                    std::to_string(m_uPort) +
                                    "\n"
                                    "server.errorlog = \"" +
                                    d +
                                    "/error.log\"\n"
                                    "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
                                    "server.max-request-size = 65536\n"
                                    "mimetype.assign = (\".xml\" => \"application/xml\")\n"
                                    "auth.backend = \"htdigest\"\n"
                                    "auth.backend.htdigest.userfile = \"" +
                                    d +
                                    "/htdigest\"\n"
                                    "$HTTP[\"url\"] =~ \"^/dav/\" { webdav.activate = \"enable\" }\n"
                                    "auth.require = (\"/dav/\" => (\"method\" => \"digest\", \"realm\" => \"ZEDRA\", "
                                    "\"require\" => \"valid-user\", \"algorithm\" => \"MD5\"))\n";
        testpeers::WriteFile(d + "/lighttpd.conf", strConf);
        // -D keeps lighttpd in the foreground, so the launched process is the server itself and
        // not a parent that exits after forking.
        return Launch({strProgram, "-D", "-f", d + "/lighttpd.conf"}, "lighttpd", pReason);
    }
    // Reads from the disk and not over HTTP, so a test sees the bytes mod_webdav wrote.
    inline std::string Stored(const std::string& strName) const {
        return testpeers::ReadFile(Folder() + "/www/dav/" + strName);
    }
};

}  // namespace upgradetest
