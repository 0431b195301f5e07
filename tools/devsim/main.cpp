// devsim: the device simulator as a program, for the demo and by hand.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/devsim/DevSim.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    devsim::DevSimOptions options;
    uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = static_cast<uint16_t>(std::atoi(argv[++i]));
        } else if (a == "--user" && i + 1 < argc) {
            options.strUser = argv[++i];
        } else if (a == "--password" && i + 1 < argc) {
            options.strPassword = argv[++i];
        } else if (a == "--cert" && i + 1 < argc) {
            options.strCertFile = argv[++i];
        } else if (a == "--key" && i + 1 < argc) {
            options.strKeyFile = argv[++i];
        } else {
            std::fprintf(stderr, "usage: devsim [--port N] [--user NAME] [--password TEXT] [--cert PEM --key PEM]\n");
            return 2;
        }
    }
    devsim::CDevSim sim(options);
    if (!sim.Start(port)) {
        std::fprintf(stderr, "devsim: cannot listen\n");
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::printf("devsim: HTTP API on %s/ZEDRA/ (raw listener on port %u)\n", sim.BaseUrl().c_str(),
                static_cast<unsigned>(sim.RawPort()));
    std::fflush(stdout);
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    sim.Stop();
    return 0;
}
