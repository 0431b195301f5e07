// devsim: the device simulator as a program, for the demo and by hand.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/devsim/DevSim.h"
#include "tools/devsim/devsim_control.h"

namespace {
// Shared by both modes: the handler writes it and the waiting loops poll it. A handler may do very
// little in a signal's context, so the stopping itself is left to the loop's thread.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

// Control mode: serves simulators to test processes on other platforms over
// loopback until a signal; the bound port goes to stdout and to strPortFile.
int RunControl(uint16_t uPort, const std::string& strPortFile) {
    devsim::CControlServer server;
    if (!server.Start("127.0.0.1", uPort)) {
        std::fprintf(stderr, "devsim: cannot listen for control connections\n");
        return 1;
    }
    // Installed once the server listens; a signal that comes earlier still has its default action
    // and ends the process.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (!strPortFile.empty()) {
        // Written under a temporary name, then renamed: a reader never sees half a number.
        const std::string tmp = strPortFile + ".part";
        FILE* f = std::fopen(tmp.c_str(), "w");
        // The chain runs left to right, so the rename happens after the number is written and
        // fclose has flushed it.
        if (f == nullptr || std::fprintf(f, "%u\n", static_cast<unsigned>(server.Port())) < 0 || std::fclose(f) != 0 ||
            std::rename(tmp.c_str(), strPortFile.c_str()) != 0) {
            std::fprintf(stderr, "devsim: cannot write %s\n", strPortFile.c_str());
            return 1;
        }
    }
    std::printf("devsim: control on 127.0.0.1:%u\n", static_cast<unsigned>(server.Port()));
    // Into a pipe stdout is block-buffered, so without the flush a parent waiting for this line
    // would see nothing while the loop runs.
    std::fflush(stdout);
    // A signal is noticed at the next wake-up, so stopping can begin up to about 200 ms late.
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    server.Stop();
    return 0;
}

int main(int argc, char** argv) {
    devsim::DevSimOptions options;
    uint16_t port = 0;
    bool control = false;
    std::string portFile;
    // An option that takes a value also needs a following argument: "--port" as the last word
    // matches no branch, prints the usage and returns 2. A repeated option overwrites the earlier
    // value.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--control") {
            control = true;
        } else if (a == "--port-file" && i + 1 < argc) {
            portFile = argv[++i];
        } else if (a == "--port" && i + 1 < argc) {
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
            std::fprintf(stderr, "usage: devsim [--port N] [--user NAME] [--password TEXT] [--cert PEM --key PEM]\n"
                                 "       devsim --control [--port N] [--port-file FILE]\n");
            return 2;
        }
    }
    // Control mode takes the port and the port file alone; the user, password and certificate
    // options are accepted but have no effect there.
    if (control) return RunControl(port, portFile);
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
