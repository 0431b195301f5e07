// The transfer peers started here: nginx, lighttpd with WebDAV and apache2
// with the form CGI, each from a config written to its own folder. The peer
// host (tests/common/peerhost) starts them the same way for the Windows build.
#include <unistd.h>

#include <filesystem>

#include "tests/transfer/transfer_peers.h"

namespace transfertest {

// Looks for the program before writing anything, so a machine without nginx gets false and a
// reason. Otherwise it prepares the folders, writes the config and leaves the process to Launch().
bool CNginxFiles::Start(std::string* pReason) {
    const std::string strNginx = testpeers::FindProgram("nginx");
    if (strNginx.empty()) {
        *pReason = "nginx not installed";
        return false;
    }
    // The document root and the folder for temporary files have to exist before nginx is launched
    // with a config that names them.
    std::filesystem::create_directories(m_dir.File("www"));
    std::filesystem::create_directories(m_dir.File("tmp"));
    // Chosen before the config is put together, because the text below contains the number.
    m_uPort = testpeers::FreeLoopbackPort();
    const std::string strTmp = m_dir.File("tmp");
    // A body size of 0 lifts nginx's default limit of 1 MB, which would refuse larger uploads with
    // 413. As the root is www, /dav/x is stored as www/dav/x; create_full_put_path makes the dav
    // folder at the first PUT.
    const std::string strConfig = testpeers::NginxMainLines(m_dir.Path()) +
                                  "http {\n"
                                  "  access_log off;\n"
                                  "  sendfile on;\n"
                                  "  default_type application/octet-stream;\n" +
                                  testpeers::NginxTempPathLines(strTmp) +
                                  "  client_max_body_size 0;\n"
                                  "  server {\n"
                                  "    listen 127.0.0.1:" +
                                  std::to_string(m_uPort) +
                                  ";\n"
                                  "    root " +
                                  m_dir.File("www") +
                                  ";\n"
                                  "    location /dav/ { dav_methods PUT; create_full_put_path on; }\n"
                                  "  }\n"
                                  "}\n";
    testpeers::WriteFile(m_dir.File("nginx.conf"), strConfig);
    return Launch({strNginx, "-c", m_dir.File("nginx.conf"), "-p", m_dir.Path()}, "nginx", pReason);
}

// Sets up three folders with different logins: md5 and sha ask for digest with that algorithm, and
// open asks for none. The user and password given here go into two password files, one for each
// kind of digest.
bool CLighttpdDav::Start(const std::string& strUser, const std::string& strPassword, std::string* pReason) {
    const std::string strProg = testpeers::FindProgram("lighttpd");
    if (strProg.empty()) {
        *pReason = "lighttpd not installed";
        return false;
    }
    // A WebDAV PUT does not create missing parent folders, so they are made here.
    for (const char* szDir : {"md5", "sha", "open"})
        std::filesystem::create_directories(m_dir.File("www/") + szDir);
    // The stored hash is an MD5 over user, realm and password. The realm used here must therefore
    // equal the one in auth.require, or each login under /md5/ fails.
    testpeers::WriteFile(m_dir.File("htdigest"), testpeers::HtdigestLine(strUser, Realm(), strPassword));
    // SHA-256 digests cannot be worked out from an MD5 hash, so that folder needs the password in
    // plain text.
    testpeers::WriteFile(m_dir.File("plain"), strUser + ":" + strPassword + "\n");
    m_uPort = testpeers::FreeLoopbackPort();
    // The plain backend is the default and the URL condition swaps in htdigest for /md5/ only. A
    // max-request-size of 0 means no limit on the upload.
    const std::string strConf =
        "server.document-root = \"" + m_dir.File("www") +
        "\"\n"
        "server.bind = \"127.0.0.1\"\n"
        "server.port = " +
        std::to_string(m_uPort) +
        "\n"
        "server.errorlog = \"" +
        m_dir.File("error.log") +
        "\"\n"
        "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
        "server.max-request-size = 0\n"
        "webdav.activate = \"enable\"\n"
        "auth.backend = \"plain\"\n"
        "auth.backend.plain.userfile = \"" +
        m_dir.File("plain") +
        "\"\n"
        "auth.backend.htdigest.userfile = \"" +
        m_dir.File("htdigest") +
        "\"\n"
        "$HTTP[\"url\"] =~ \"^/md5/\" { auth.backend = \"htdigest\" }\n"
        "auth.require = (\n"
        "  \"/md5/\" => (\"method\" => \"digest\", \"realm\" => \"ZEDRA\", \"require\" => \"valid-user\","
        " \"algorithm\" => \"MD5\"),\n"
        "  \"/sha/\" => (\"method\" => \"digest\", \"realm\" => \"ZEDRA\", \"require\" => \"valid-user\","
        " \"algorithm\" => \"SHA-256\")\n"
        ")\n";
    testpeers::WriteFile(m_dir.File("lighttpd.conf"), strConf);
    // With -D lighttpd stays in the foreground, so the launched process is the server itself.
    return Launch({strProg, "-D", "-f", m_dir.File("lighttpd.conf")}, "lighttpd", pReason);
}

// Serves a script that saves what a form upload sent and answers with a prepared file. Tests can
// thus compare the raw body, the parsed parts and their names.
bool CFormCgi::Start(std::string* pReason) {
    const std::string strProg = testpeers::FindProgram("apache2");
    const std::string strMods = "/usr/lib/apache2/modules";
    const std::string strPython = "/usr/bin/python3";
    // The CGI module is checked as well, since the config loads it and apache2 would not start
    // without it.
    if (strProg.empty() || ::access((strMods + "/mod_cgid.so").c_str(), R_OK) != 0) {
        *pReason = "apache2 not installed";
        return false;
    }
    if (::access(strPython.c_str(), X_OK) != 0) {
        *pReason = "python3 not installed";
        return false;
    }
    const std::string d = m_dir.Path();
    std::filesystem::create_directories(d + "/cgi");
    std::filesystem::create_directories(Store());
    // The CGI may run as another user.
    std::filesystem::permissions(Store(), std::filesystem::perms::all);
    // Standard input can be read only once, so the script saves the raw body first and parses a
    // copy in memory. Two parts give part0 and part1, with their names one per line in names. The
    // file must be executable, as it is run through its first line.
    testpeers::WriteFile(
        d + "/cgi/form",
        "#!" + strPython +
            " -W ignore\n"
            "import cgi, os, sys\n"
            "store = '" +
            Store() +
            "'\n"
            "body = sys.stdin.buffer.read(int(os.environ.get('CONTENT_LENGTH') or 0))\n"
            "open(store + '/body', 'wb').write(body)\n"
            "open(store + '/meta', 'w').write('\\n'.join(os.environ.get(k, '') for k in\n"
            "    ('REQUEST_METHOD', 'CONTENT_TYPE', 'CONTENT_LENGTH')) + '\\n')\n"
            "import io\n"
            "form = cgi.FieldStorage(fp=io.BytesIO(body), environ=os.environ, keep_blank_values=True,\n"
            "                        encoding='latin-1')\n"
            "names = []\n"
            "for i, part in enumerate(form.list or []):\n"
            "    value = part.value if isinstance(part.value, bytes) else part.value.encode('latin-1')\n"
            "    open('%s/part%d' % (store, i), 'wb').write(value)\n"
            "    names.append(part.name)\n"
            "open(store + '/names', 'w').write(''.join(n + '\\n' for n in names))\n"
            "sys.stdout.buffer.write(open(store + '/answer', 'rb').read())\n",
        0755);
    // The script sends this text unchanged, so an answer has to bring its own header and the blank
    // line after it.
    SetAnswer("Content-Type: text/plain\r\n\r\nstored");
    m_uPort = testpeers::FreeLoopbackPort();
    std::string strConf;
    // For "alias" this gives: LoadModule alias_module /usr/lib/apache2/modules/mod_alias.so.
    for (const char* szModule : {"mpm_event", "authz_core", "alias", "cgid"})
        strConf += std::string("LoadModule ") + szModule + "_module " + strMods + "/mod_" + szModule + ".so\n";
    // Started as root, apache needs another user for its workers. That user then writes to the
    // store, which is why its permissions were opened above.
    if (::geteuid() == 0) strConf += "User www-data\nGroup www-data\n";
    // Process id, log, socket and runtime files all go into the test's own folder, away from an
    // installed apache's files.
    strConf += "ServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(m_uPort) + "\nDefaultRuntimeDir " + d +
               "\nPidFile " + d + "/httpd.pid\nErrorLog " + d + "/error.log\nScriptSock " + d +
               "/cgid.sock\nDocumentRoot " + d + "/cgi\nScriptAlias /cgi/ " + d + "/cgi/\n<Directory " + d +
               "/cgi>\n  Require all granted\n</Directory>\n";
    testpeers::WriteFile(d + "/httpd.conf", strConf);
    return Launch({strProg, "-DFOREGROUND", "-f", d + "/httpd.conf"}, "apache2", pReason);
}

}  // namespace transfertest
