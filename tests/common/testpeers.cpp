/*
 * Runs real web servers as child processes for tests. A peer's Start finds the program, writes
 * content, password files and a config into the peer's own folder, picks a free loopback port and
 * passes the command line to Launch. Launch spawns the server through CServerProcess and returns
 * once the port accepts connections, or stops the child and reports its logs. The helpers for
 * files, ports and nginx config lines are shared by the peers, and the last part reads a picture
 * with outside programs.
 */
#include "tests/common/testpeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/common/Wait.h"

extern char** environ;

namespace testpeers {

namespace {

enum : uint32_t {
    PORT_POLL_STEP_MS = 20,  // a connect per step
    STOP_GRACE_MS = 5000,    // a TERMed server gets this long before KILL
    STOP_POLL_STEP_MS = 10,
};

// Two lowercase digits per byte, high half first: 0xA7 becomes "a7".
std::string Md5Hex(const std::string& s) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(s.data(), s.size(), md, &len, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

const char kStatusXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ResponseStatus version=\"1.0\"><statusCode>1</statusCode>"
    "<statusString>OK</statusString><subStatusCode>ok</subStatusCode></ResponseStatus>\n";

// Each folder gets the same document, so an answer differs between them only by the access rules
// the server puts on the path.
void MakeTree(const std::string& root, const std::vector<std::string>& folders) {
    for (const std::string& f : folders) {
        std::filesystem::create_directories(root + "/" + f);
        WriteFile(root + "/" + f + "/status.xml", kStatusXml);
    }
}

}  // namespace

// Only the exact text "true" counts; CI=1 or an unset variable gives false.
bool PeersRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Binding to port 0 lets the system choose a port, which getsockname then reads back. The caller
// owns the returned socket; on -1 *pPort is left as it was.
int ListenLoopback(int iBacklog, uint16_t* pPort) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, iBacklog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    *pPort = ntohs(a.sin_port);
    return s;
}

// The socket is closed again because the server has to bind the port itself. 0 means that no port
// could be had.
uint16_t FreeLoopbackPort() {
    uint16_t port = 0;
    int s = ListenLoopback(1, &port);
    if (s < 0) return 0;
    ::close(s);
    return port;
}

std::string FindProgram(const std::string& strName) {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream ss(path);
        std::string d;
        while (std::getline(ss, d, ':'))
            dirs.push_back(d);
    }
    // Searched after PATH, so a program found there wins. The sbin folders are named because
    // servers often live there and an ordinary user's PATH may leave them out.
    for (const char* d : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        dirs.push_back(d);
    for (const std::string& d : dirs) {
        std::string p = d + "/" + strName;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return std::string();
}

bool WaitForPort(const std::string& strHost, uint16_t uPort, uint32_t uTimeoutMs) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uPort);
    // Only a numeric IPv4 address is taken; a host name returns false at once, without any
    // waiting.
    if (::inet_pton(AF_INET, strHost.c_str(), &a.sin_addr) != 1) return false;
    return gftest::WaitUntil(
        [&] {
            // Each try needs a fresh socket, as one whose connect failed is not reliably usable
            // again. A connection that succeeds is closed at once: it only proves that the server
            // is listening.
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            if (s >= 0) ::close(s);
            return ok;
        },
        uTimeoutMs, PORT_POLL_STEP_MS);
}

// The chmod sets the mode exactly, whatever the umask took away when the file was created, and
// also when the file existed before.
void WriteFile(const std::string& strPath, const std::string& strText, int iMode) {
    std::ofstream f(strPath, std::ios::binary | std::ios::trunc);
    f << strText;
    f.close();
    ::chmod(strPath.c_str(), static_cast<mode_t>(iMode));
}

// A file that is missing or cannot be opened reads as empty text, so callers cannot tell it from
// an empty file.
std::string ReadFile(const std::string& strPath) {
    std::ifstream f(strPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

CServerProcess::~CServerProcess() { Stop(); }

// argv[0] must be a path, since posix_spawn does not search PATH. True means only that the process
// was created; whether it serves is found out through its port.
bool CServerProcess::Start(const std::vector<std::string>& argv, const std::string& strLogFile) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, strLogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Runs after the log is open as descriptor 1, so stderr shares that log with stdout.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    m_iPid = pid;
    return true;
}

// Does nothing when no child is held, so a second call, or the destructor after an explicit Stop,
// is harmless.
void CServerProcess::Stop() {
    if (m_iPid <= 0) return;
    ::kill(m_iPid, SIGTERM);
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs. Its pid means the child has ended
    // and is reaped, and -1 means there is nothing to wait for; both end the wait.
    const bool bEnded =
        gftest::WaitUntil([&] { return ::waitpid(m_iPid, &status, WNOHANG) != 0; }, STOP_GRACE_MS, STOP_POLL_STEP_MS);
    // SIGKILL cannot be ignored, so the blocking waitpid after it can collect the child and leave
    // no zombie.
    if (!bEnded) {
        ::kill(m_iPid, SIGKILL);
        ::waitpid(m_iPid, &status, 0);
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    m_iPid = -1;
}

std::string CHttpdPeer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_uPort) + strPath;
}

std::string CHttpdPeer::Log() const { return ReadFile(m_dir.File("error.log")) + ReadFile(m_dir.File("stdout.log")); }

std::string CHttpdPeer::Folder() const { return m_dir.Path(); }

// m_uPort must already be set and written into the server's config. On failure the logs go into
// *pReason, which is where a config error shows up.
bool CHttpdPeer::Launch(const std::vector<std::string>& argv, const char* szWhat, std::string* pReason) {
    if (!m_proc.Start(argv, m_dir.File("stdout.log")) || !WaitForPort("127.0.0.1", m_uPort, 10000)) {
        *pReason = std::string(szWhat) + " did not start: " + Log();
        m_proc.Stop();
        return false;
    }
    return true;
}

std::string Base64Of(const std::string& strBytes) {
    // Four characters for every three bytes begun, plus one for the terminating zero
    // EVP_EncodeBlock writes. Four bytes give (4 + 2) / 3 * 4 + 1 = 9, and the resize below cuts
    // that to the 8 characters encoded.
    std::string out((strBytes.size() + 2) / 3 * 4 + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(strBytes.data()), static_cast<int>(strBytes.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Without daemon mode and master process, the spawned process is the server itself, so the pid
// held by CServerProcess is the one to signal.
std::string NginxMainLines(const std::string& strFolder) {
    return "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + strFolder + "/nginx.pid;\nerror_log " +
           strFolder + "/error.log info;\nevents { worker_connections 512; }\n";
}

// Keeps nginx's scratch files under strTmp instead of its built-in paths. "proxy" gives
// "proxy_temp_path <strTmp>/proxy;", while client_body goes to the folder "body".
std::string NginxTempPathLines(const std::string& strTmp) {
    std::string lines;
    for (const char* pszKind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        const std::string strKind = pszKind;
        lines += "  " + strKind + "_temp_path " + strTmp + "/" + (strKind == "client_body" ? "body" : strKind) + ";\n";
    }
    return lines;
}

// The hash covers user, realm and password together, so the realm here must equal the one the
// server announces, or the right password is refused.
std::string HtdigestLine(const std::string& strUser, const std::string& strRealm, const std::string& strPassword) {
    return strUser + ":" + strRealm + ":" + Md5Hex(strUser + ":" + strRealm + ":" + strPassword) + "\n";
}

// The folder "open" has no entry in auth.require and so needs no login; the other four each ask
// for a different scheme.
bool CLighttpd::Start(const std::string& strUser, const std::string& strPassword, std::string* pReason) {
    std::string prog = FindProgram("lighttpd");
    if (prog.empty()) {
        *pReason = "lighttpd not installed";
        return false;
    }
    const std::string d = m_dir.Path();
    MakeTree(d + "/www", {"basic", "digestmd5", "digestsha", "digestboth", "open"});
    WriteFile(d + "/htdigest", HtdigestLine(strUser, Realm(), strPassword));
    WriteFile(d + "/plain", strUser + ":" + strPassword + "\n");
    m_uPort = FreeLoopbackPort();
    // The plain backend is the default and htdigest is switched on only below /digestmd5/. The
    // htdigest file holds a finished MD5 hash, which cannot yield a SHA-256 one, whereas the plain
    // password lets the server compute either.
    std::string conf =
        "server.document-root = \"" + d +
        "/www\"\n"
        "server.bind = \"127.0.0.1\"\n"
        "server.port = " +
        std::to_string(m_uPort) +
        "\n"
        "server.errorlog = \"" +
        d +
        "/error.log\"\n"
        "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
        "mimetype.assign = (\".xml\" => \"application/xml\")\n"
        "auth.backend = \"plain\"\n"
        "auth.backend.plain.userfile = \"" +
        d +
        "/plain\"\n"
        "auth.backend.htdigest.userfile = \"" +
        d +
        "/htdigest\"\n"
        "$HTTP[\"url\"] =~ \"^/digestmd5/\" { auth.backend = \"htdigest\" }\n"
        "auth.require = (\n"
        "  \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"ZEDRA\", \"require\" => \"valid-user\"),\n"
        "  \"/digestmd5/\" => (\"method\" => \"digest\", \"realm\" => \"ZEDRA\", \"require\" => \"valid-user\","
        " \"algorithm\" => \"MD5\"),\n"
        "  \"/digestsha/\" => (\"method\" => \"digest\", \"realm\" => \"ZEDRA\", \"require\" => \"valid-user\","
        " \"algorithm\" => \"SHA-256\"),\n"
        "  \"/digestboth/\" => (\"method\" => \"digest\", \"realm\" => \"ZEDRA\", \"require\" => \"valid-user\","
        " \"algorithm\" => \"MD5|SHA-256\")\n"
        ")\n";
    WriteFile(d + "/lighttpd.conf", conf);
    // -D keeps lighttpd in the foreground, so it stays the child that Stop ends.
    return Launch({prog, "-D", "-f", d + "/lighttpd.conf"}, "lighttpd", pReason);
}

bool CApache::Start(const std::string& strUser, const std::string& strPassword, std::string* pReason) {
    std::string prog = FindProgram("apache2");
    const std::string mods = "/usr/lib/apache2/modules";
    // The digest module is looked for as well, because the config below loads it and the server
    // would not start without it.
    if (prog.empty() || ::access((mods + "/mod_auth_digest.so").c_str(), R_OK) != 0) {
        *pReason = "apache2 not installed";
        return false;
    }
    const std::string d = m_dir.Path();
    MakeTree(d + "/www", {"digest", "open"});
    std::filesystem::create_directories(d + "/cgi");
    // The count goes up before it is compared, so the pause falls after 100 lines, 000 to 099, and
    // 100 more follow. Mode 0755 lets the server execute the script.
    WriteFile(d + "/cgi/chunked",
              "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
              // The pause makes the server send the first half before the
              // script ends, so it cannot know the length and must chunk.
              "i=0\nwhile [ $i -lt 200 ]; do printf 'line %03d of the chunked answer\\n' $i; i=$((i+1));\n"
              "  [ $i -eq 100 ] && sleep 0.3; done\n",
              0755);
    WriteFile(d + "/htdigest", HtdigestLine(strUser, Realm(), strPassword));
    m_uPort = FreeLoopbackPort();
    std::string conf;
    // "mime" becomes "LoadModule mime_module /usr/lib/apache2/modules/mod_mime.so". These lines
    // come first because a directive is known only once its module is loaded.
    for (const char* m : {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file", "auth_digest", "alias",
                          "cgid", "mime"}) {
        conf += std::string("LoadModule ") + m + "_module " + mods + "/mod_" + m + ".so\n";
    }
    // Only a server started as root can switch its workers to another user, so other users get no
    // such lines.
    if (::geteuid() == 0) {
        conf += "User www-data\nGroup www-data\n";
    }
    // The pid file, log, script socket and runtime folder all lie in this peer's folder, which
    // keeps it apart from an installed Apache and its files.
    conf += "ServerName 127.0.0.1\n"
            "Listen 127.0.0.1:" +
            std::to_string(m_uPort) +
            "\n"
            "DefaultRuntimeDir " +
            d +
            "\n"
            "PidFile " +
            d +
            "/httpd.pid\n"
            "ErrorLog " +
            d +
            "/error.log\n"
            "ScriptSock " +
            d +
            "/cgid.sock\n"
            "TypesConfig /etc/mime.types\n"
            "DocumentRoot " +
            d +
            "/www\n"
            "<Directory " +
            d +
            "/www>\n  Require all granted\n</Directory>\n"
            "ScriptAlias /cgi/ " +
            d +
            "/cgi/\n"
            "<Directory " +
            d +
            "/cgi>\n  Require all granted\n</Directory>\n"
            "<Location /digest/>\n  AuthType Digest\n  AuthName \"ZEDRA\"\n  AuthDigestProvider file\n"
            "  AuthUserFile " +
            d + "/htdigest\n  AuthDigestQop auth\n  Require valid-user\n</Location>\n";
    WriteFile(d + "/httpd.conf", conf);
    return Launch({prog, "-DFOREGROUND", "-f", d + "/httpd.conf"}, "apache2", pReason);
}

}  // namespace testpeers

namespace testpeers {

namespace {
// The first line a command prints, or empty. The path it names is one of the
// tests' own folders, quoted.
std::string FirstLineOf(const std::string& strCommand) {
    // Empty also when the command cannot be run. A line longer than 511 characters is cut there,
    // the buffer's size less the ending zero.
    std::string strOut;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe) return strOut;
    char szLine[512] = {};
    if (std::fgets(szLine, sizeof(szLine), pPipe)) strOut = szLine;
    pclose(pPipe);
    while (!strOut.empty() && (strOut.back() == '\n' || strOut.back() == '\r'))
        strOut.pop_back();
    return strOut;
}
}  // namespace

bool ReadPicture(const std::string& strPath, PictureReading* pReading, std::string* pWhy) {
    // Both programs are checked before either runs, so a missing one is reported by name and
    // pReading stays untouched.
    for (const char* szProgram : {"ffprobe", "file"}) {
        if (FindProgram(szProgram).empty()) {
            *pWhy = std::string(szProgram) + " not installed";
            return false;
        }
    }
    // The path goes into a shell command between single quotes, and a quote inside it would end
    // the quoting early.
    if (strPath.find('\'') != std::string::npos) {
        *pWhy = "a quote in the picture's path";
        return false;
    }
    // A 640 by 480 PNG reads as "png,640,480". Through 2>&1 an error message becomes the reading
    // instead, and the result is still true: the caller has to judge the text.
    pReading->strProbe =
        FirstLineOf("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                    strPath + "' 2>&1");
    pReading->strFile = FirstLineOf("file -b '" + strPath + "'");
    return true;
}

}  // namespace testpeers
