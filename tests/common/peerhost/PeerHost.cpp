// gafren-peerhost: starts the real peer programs (lighttpd, apache2) on this
// side for a test process that cannot (the Windows build under wine). One
// control connection per peer, on the simulator's control protocol: the peer
// stops when its connection ends.
//   LIGHTTPD <user> <password> -> OK <port>   (ERR <why>)
//   APACHE <user> <password>   -> OK <port>
//   LOG                        -> OK <the peer's log>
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
#include "tools/devsim/control_wire.h"

using devsim::control::CLineChannel;

namespace {

enum : uint32_t { ACCEPT_LOOK_MS = 100, ANSWER_SEND_MS = 10000 };
enum : int32_t { LISTEN_BACKLOG = 16 };

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

std::string Answer(const std::vector<std::string>& words, std::unique_ptr<testpeers::CHttpdPeer>* pPeer) {
    using devsim::control::JoinWords;
    if (words.size() == 3 && (words[0] == "LIGHTTPD" || words[0] == "APACHE")) {
        if (*pPeer) return JoinWords({"ERR", "a peer runs on this connection already"});
        std::string why;
        if (words[0] == "LIGHTTPD") {
            std::unique_ptr<testpeers::CLighttpd> p(new testpeers::CLighttpd());
            if (!p->Start(words[1], words[2], &why)) return JoinWords({"ERR", why});
            *pPeer = std::move(p);
        } else {
            std::unique_ptr<testpeers::CApache> p(new testpeers::CApache());
            if (!p->Start(words[1], words[2], &why)) return JoinWords({"ERR", why});
            *pPeer = std::move(p);
        }
        return JoinWords({"OK", std::to_string((*pPeer)->Port())});
    }
    if (words.size() == 1 && words[0] == "LOG") {
        return JoinWords({"OK", *pPeer ? (*pPeer)->Log() : std::string()});
    }
    return JoinWords({"ERR", "unknown command"});
}

struct Client {
    std::unique_ptr<CLineChannel> pChannel;
    std::thread thread;
    std::atomic<bool> bDone{false};
};

void Serve(Client& c, const std::atomic<bool>& bStop) {
    std::unique_ptr<testpeers::CHttpdPeer> peer;
    std::string line;
    std::vector<std::string> words;
    while (c.pChannel->ReadLine(&line, MOX_INFINITE, &bStop)) {
        const std::string answer = devsim::control::SplitWords(line, &words)
                                       ? Answer(words, &peer)
                                       : devsim::control::JoinWords({"ERR", "bad escape"});
        if (!c.pChannel->WriteLine(answer, ANSWER_SEND_MS)) break;
    }
    peer.reset();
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
