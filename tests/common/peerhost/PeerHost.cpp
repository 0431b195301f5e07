// gafren-peerhost: starts the real peer programs (lighttpd, apache2, nginx
// with TLS, the openssl program's test CA) on this side for a test process
// that cannot (the Windows build under wine). One control connection per
// peer, on the simulator's control protocol: the peer stops when its
// connection ends. Test CAs live as long as the host.
//   LIGHTTPD <user> <password>  -> OK <port>   (ERR <why>)
//   APACHE <user> <password>    -> OK <port>
//   NGINX <cert> <key> [<file name> <content>]...  -> OK <TLS port> <plain port>
//   CA                          -> OK <CA PEM text> then <cert> <key> of each kind
//   NGINXFILES                  -> OK <port>   (the transfer tests' peers)
//   LIGHTTPDDAV <user> <password> -> OK <port>
//   FORMCGI                     -> OK <port>
//   UPGRADEDAV <user> <password> -> OK <port>  (the upgrade and export tests' WebDAV)
//   LOG                         -> OK <the peer's log>
//   DIR                         -> OK <the peer's folder>
//   PICTURE <hex bytes>         -> OK <ffprobe's reading> <file's reading> of a copy
//   SPREADSHEET <hex bytes>...  -> OK <soffice's CSV text of each page> of copies
#include <atomic>
#include <csignal>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/mox.h"
#include "tests/common/testpeers.h"
#include "tests/common/testpeers_tls.h"
#include "tests/export/SpreadsheetConvert.h"
#include "tests/transfer/transfer_peers.h"
#include "tests/upgrade/LighttpdDav.h"
#include "tools/devsim/control_wire.h"

using devsim::control::CLineChannel;

namespace {

enum : uint32_t { ACCEPT_LOOK_MS = 100, ANSWER_SEND_MS = 10000 };
enum : int32_t { LISTEN_BACKLOG = 16 };

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// The peer a connection started, whichever kind it is.
struct Peer {
    std::unique_ptr<testpeers::CHttpdPeer> pHttpd;
    std::unique_ptr<testpeers::CNginxTls> pNginx;
    bool Running() const { return pHttpd || pNginx; }
    std::string Log() const { return pHttpd ? pHttpd->Log() : pNginx ? pNginx->Log() : std::string(); }
    std::string Folder() const { return pHttpd ? pHttpd->Folder() : std::string(); }
};

std::mutex g_casLock;
std::list<std::unique_ptr<testpeers::CTestCa>> g_cas;

std::string MakeCa() {
    using devsim::control::JoinWords;
    std::unique_ptr<testpeers::CTestCa> ca(new testpeers::CTestCa());
    std::string why;
    if (!ca->Make(&why)) return JoinWords({"ERR", why});
    std::vector<std::string> words{"OK", testpeers::ReadFile(ca->CaPem())};
    for (testpeers::CTestCa::Kind k : {testpeers::CTestCa::GOOD, testpeers::CTestCa::WRONG_NAME,
                                       testpeers::CTestCa::EXPIRED, testpeers::CTestCa::SELF_SIGNED}) {
        words.push_back(ca->Cert(k));
        words.push_back(ca->Key(k));
    }
    std::lock_guard<std::mutex> lock(g_casLock);
    g_cas.push_back(std::move(ca));
    return JoinWords(words);
}

// ffprobe's and file's reading of the bytes, written to a folder of its own.
std::string ReadPictureCopy(const std::string& strHex) {
    using devsim::control::JoinWords;
    std::string bytes, why;
    if (!devsim::control::TextOfHex(strHex, &bytes)) return JoinWords({"ERR", "bad bytes"});
    testpeers::CTempDir dir;
    const std::string path = dir.File("picture");
    testpeers::WriteFile(path, bytes);
    testpeers::PictureReading reading;
    if (!testpeers::ReadPicture(path, &reading, &why)) return JoinWords({"ERR", why});
    return JoinWords({"OK", reading.strProbe, reading.strFile});
}

// The export suite's spreadsheet reading: the CSV text soffice makes of
// each page, from copies in a folder of their own that also holds the
// program's profile, so that conversions beside each other share nothing.
std::string ReadSpreadsheetCopies(const std::vector<std::string>& words) {
    using devsim::control::JoinWords;
    testpeers::CTempDir dir;
    std::vector<std::string> pages;
    for (size_t i = 1; i < words.size(); ++i) {
        std::string bytes;
        if (!devsim::control::TextOfHex(words[i], &bytes)) return JoinWords({"ERR", "bad bytes"});
        pages.push_back(dir.File("page" + std::to_string(i) + ".html"));
        testpeers::WriteFile(pages.back(), bytes);
    }
    std::vector<std::string> answer;
    std::string why;
    if (!exporttest::ConvertPagesToCsv(pages, dir.Path(), &answer, &why)) return JoinWords({"ERR", why});
    answer.insert(answer.begin(), "OK");
    return JoinWords(answer);
}

// Words that go into the peers' config and auth files, and the names of the
// files a peer serves: anything else on the control connection is refused,
// so that no word can add a config line or reach outside the peer's folder.
bool PlainWord(const std::string& strWord) {
    for (char c : strWord) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}
bool PlainFileName(const std::string& strName) {
    return !strName.empty() && strName != "." && strName != ".." && strName.find('/') == std::string::npos &&
           PlainWord(strName);
}

// The transfer tests' peers and the upgrade tests' WebDAV, by command; null
// with *pWhy when the words do not fit the command or the peer does not start.
std::unique_ptr<testpeers::CHttpdPeer> StartTransferPeer(const std::vector<std::string>& words, std::string* pWhy) {
    const std::string& cmd = words[0];
    bool ok = false;
    std::unique_ptr<testpeers::CHttpdPeer> p;
    if (cmd == "NGINXFILES" && words.size() == 1) {
        std::unique_ptr<transfertest::CNginxFiles> n(new transfertest::CNginxFiles());
        ok = n->Start(pWhy);
        p = std::move(n);
    } else if (cmd == "LIGHTTPDDAV" && words.size() == 3) {
        std::unique_ptr<transfertest::CLighttpdDav> l(new transfertest::CLighttpdDav());
        ok = l->Start(words[1], words[2], pWhy);
        p = std::move(l);
    } else if (cmd == "UPGRADEDAV" && words.size() == 3) {
        std::unique_ptr<upgradetest::CLighttpdDav> l(new upgradetest::CLighttpdDav());
        ok = l->Start(words[1], words[2], pWhy);
        p = std::move(l);
    } else if (cmd == "FORMCGI" && words.size() == 1) {
        std::unique_ptr<transfertest::CFormCgi> f(new transfertest::CFormCgi());
        ok = f->Start(pWhy);
        p = std::move(f);
    } else {
        *pWhy = "unknown command";
    }
    if (!ok) p.reset();
    return p;
}

std::string Answer(const std::vector<std::string>& words, Peer* pPeer) {
    using devsim::control::JoinWords;
    const std::string& cmd = words.empty() ? std::string() : words[0];
    const bool bStart = cmd == "LIGHTTPD" || cmd == "APACHE" || cmd == "NGINX" || cmd == "NGINXFILES" ||
                        cmd == "LIGHTTPDDAV" || cmd == "FORMCGI" || cmd == "UPGRADEDAV";
    if (bStart && pPeer->Running()) return JoinWords({"ERR", "a peer runs on this connection already"});
    std::string why;
    for (size_t i = 1; bStart && i < words.size(); ++i) {
        // File contents (NGINX's words after the first file name, every second one) may hold anything.
        const bool bContent = cmd == "NGINX" && i >= 4 && i % 2 == 0;
        if (!bContent && !PlainWord(words[i])) return JoinWords({"ERR", "a control character or quote in a word"});
        if (cmd == "NGINX" && i >= 3 && i % 2 == 1 && !PlainFileName(words[i])) {
            return JoinWords({"ERR", "a file name with a path in it"});
        }
    }
    if (words.size() == 3 && (cmd == "LIGHTTPD" || cmd == "APACHE")) {
        std::unique_ptr<testpeers::CHttpdPeer> p;
        bool ok = false;
        if (cmd == "LIGHTTPD") {
            std::unique_ptr<testpeers::CLighttpd> l(new testpeers::CLighttpd());
            ok = l->Start(words[1], words[2], &why);
            p = std::move(l);
        } else {
            std::unique_ptr<testpeers::CApache> a(new testpeers::CApache());
            ok = a->Start(words[1], words[2], &why);
            p = std::move(a);
        }
        if (!ok) return JoinWords({"ERR", why});
        pPeer->pHttpd = std::move(p);
        return JoinWords({"OK", std::to_string(pPeer->pHttpd->Port())});
    }
    if (cmd == "NGINX" && words.size() >= 3 && words.size() % 2 == 1) {
        std::unique_ptr<testpeers::CNginxTls> n(new testpeers::CNginxTls());
        for (size_t i = 3; i + 1 < words.size(); i += 2)
            n->AddFile(words[i], words[i + 1]);
        if (!n->Start(words[1], words[2], &why)) return JoinWords({"ERR", why});
        pPeer->pNginx = std::move(n);
        return JoinWords({"OK", std::to_string(pPeer->pNginx->TlsPort()), std::to_string(pPeer->pNginx->PlainPort())});
    }
    if (bStart && cmd != "NGINX") {
        std::unique_ptr<testpeers::CHttpdPeer> p = StartTransferPeer(words, &why);
        if (!p) return JoinWords({"ERR", why});
        pPeer->pHttpd = std::move(p);
        return JoinWords({"OK", std::to_string(pPeer->pHttpd->Port())});
    }
    if (cmd == "CA" && words.size() == 1) return MakeCa();
    if (cmd == "PICTURE" && words.size() == 2) return ReadPictureCopy(words[1]);
    if (cmd == "SPREADSHEET" && words.size() >= 2) return ReadSpreadsheetCopies(words);
    if (cmd == "LOG" && words.size() == 1) return JoinWords({"OK", pPeer->Log()});
    if (cmd == "DIR" && words.size() == 1 && pPeer->Running()) return JoinWords({"OK", pPeer->Folder()});
    return JoinWords({"ERR", "unknown command"});
}

struct Client {
    std::unique_ptr<CLineChannel> pChannel;
    std::thread thread;
    std::atomic<bool> bDone{false};
};

void Serve(Client& c, const std::atomic<bool>& bStop) {
    Peer peer;
    std::string line;
    std::vector<std::string> words;
    while (c.pChannel->ReadLine(&line, MOX_INFINITE, &bStop)) {
        const std::string answer = devsim::control::SplitWords(line, &words)
                                       ? Answer(words, &peer)
                                       : devsim::control::JoinWords({"ERR", "bad escape"});
        if (!c.pChannel->WriteLine(answer, ANSWER_SEND_MS)) break;
    }
    peer = Peer();
    c.bDone = true;
}

MOX_SOCKET Listen(uint16_t* pPort) {
    MOX_ADDR_T addr, local;
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s != MOX_INVALID_SOCKET && MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", 0, &addr) == MOX_OK &&
        MOX_SocketBind(s, &addr) == MOX_OK && MOX_SocketListen(s, LISTEN_BACKLOG) == MOX_OK &&
        MOX_GetLocalAddr(s, &local) == MOX_OK) {
        *pPort = static_cast<uint16_t>(MOX_GetAddrPort(&local));
        return s;
    }
    if (s != MOX_INVALID_SOCKET) MOX_SocketClose(s);
    return MOX_INVALID_SOCKET;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--port-file") {
        std::fprintf(stderr, "usage: gafren-peerhost --port-file FILE\n");
        return 2;
    }
    MOX_Init();
    uint16_t port = 0;
    const MOX_SOCKET listener = Listen(&port);
    if (listener == MOX_INVALID_SOCKET) {
        std::fprintf(stderr, "gafren-peerhost: cannot listen\n");
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const std::string portFile = argv[2];
    testpeers::WriteFile(portFile + ".part", std::to_string(port) + "\n");
    if (std::rename((portFile + ".part").c_str(), portFile.c_str()) != 0) {
        std::fprintf(stderr, "gafren-peerhost: cannot write %s\n", portFile.c_str());
        return 1;
    }
    std::atomic<bool> bStop{false};
    std::list<Client> clients;
    while (!g_stop) {
        MOX_ADDR_T peer;
        const MOX_SOCKET s = MOX_AcceptWithTimeOut(listener, &peer, ACCEPT_LOOK_MS);
        for (auto it = clients.begin(); it != clients.end();) {
            auto next = std::next(it);
            if (it->bDone) {
                it->thread.join();
                clients.erase(it);
            }
            it = next;
        }
        if (s == MOX_INVALID_SOCKET) continue;
        clients.emplace_back();
        Client& c = clients.back();
        c.pChannel.reset(new CLineChannel(s));
        c.thread = std::thread([&c, &bStop] { Serve(c, bStop); });
    }
    bStop = true;
    for (Client& c : clients) {
        c.pChannel->Shutdown();
        c.thread.join();
    }
    MOX_SocketClose(listener);
    MOX_Fini();
    return 0;
}
