// Soak of the play ports: 64 live ports on the private stream protocol for
// ten minutes (--soak_seconds=N shortens it). The device drops each
// connection after 20 s of stream (the port reconnects), and every 30 s the
// 8 oldest ports are stopped and 8 new ones started. Prints the resident
// size before, its growth per hour while running, and after every port has
// stopped, next to the goals; nothing is asserted. "Before" is taken after
// one warm-up round of 64 ports started and stopped. The simulator runs in a
// child process of this program, so that its own records of every
// connection are not counted as the library's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/engine/CSessionReaper.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tools/devsim/private_stream_server.h"

using namespace gafren;

namespace {

enum : uint32_t {
    SOAK_PORTS = 64,
    SOAK_SECONDS_DEFAULT = 600,
    SOAK_DROP_SECONDS = 20,  // stream per connection before the device drops it
    SOAK_REPLACE_SECONDS = 30,
    SOAK_REPLACE_PORTS = 8,
    SOAK_FRAME_MS = 40,
    SOAK_STEP_SECONDS = 3,  // stream sent per heartbeat of the port
    SOAK_SAMPLE_MS = 1000,
    SOAK_WARMUP_SECONDS = 30,     // left out of the growth line: buffers fill, first drops
    SOAK_WARMUP_ROUND_MS = 5000,  // the warm-up round streams this long
    SOAK_AFTER_GOAL_KB = 16 * 1024,
    SOAK_GROWTH_GOAL_KB_PER_H = 20 * 1024,
    SOAK_SERVER_WAIT_MS = 10000,
    SOAK_DRAIN_WAIT_MS = 30000,
    SOAK_SECONDS_PER_HOUR = 3600,
};

const char kStandinDir[] = GAFREN_STANDIN_DIR;
const char kServeFlag[] = "--serve";
const char kSecondsFlag[] = "--soak_seconds=";

uint32_t g_uSoakSeconds = SOAK_SECONDS_DEFAULT;
std::string g_strSelf;

// A "Name:   value" line of /proc/self/status.
long StatusValue(const char* pszName) {
    std::ifstream status("/proc/self/status");
    const std::string strName = std::string(pszName) + ":";
    for (std::string strLine; std::getline(status, strLine);)
        if (strLine.compare(0, strName.size(), strName) == 0) return std::atol(strLine.c_str() + strName.size());
    return -1;
}
long RssKb() { return StatusValue("VmRSS"); }
long Threads() { return StatusValue("Threads"); }

// Waits until nothing handed to the reaper is left (ports stopped from
// their own threads die there).
void WaitForReaper() {
    const uint64_t uDeadline = MOX_GetTickMs() + SOAK_DRAIN_WAIT_MS;
    while (CSessionReaper::Get().PendingCount() != 0 && MOX_GetTickMs() < uDeadline)
        MOX_Sleep(10);  // polling step of the deadline wait
}

// One connection: the stream paced by the port's heartbeats (one every
// 3 s), then the drop.
devsim::PrivateStreamScript SoakScript() {
    devsim::PrivateStreamScript script;
    const uint32_t uFramesPerStep = SOAK_STEP_SECONDS * 1000 / SOAK_FRAME_MS;
    const uint32_t uSteps = SOAK_DROP_SECONDS / SOAK_STEP_SECONDS;
    uint32_t n = 0;
    for (uint32_t k = 1; k <= uSteps; ++k) {
        devsim::PsStep send;
        for (uint32_t i = 0; i < uFramesPerStep; ++i, ++n) {
            const std::vector<uint8_t> f =
                synthstream::MakeFrame(n, n * SOAK_FRAME_MS, synthstream::DefaultPayloadLength(n));
            send.strBytes.append(reinterpret_cast<const char*>(f.data()), f.size());
        }
        script.steps.push_back(send);
        devsim::PsStep wait;
        wait.eKind = devsim::PsStep::WaitCommand;
        wait.uCode = devsim::PS_CMD_LIVE_HEARTBEAT;
        wait.uCount = k;
        script.steps.push_back(wait);
    }
    devsim::PsStep drop;
    drop.eKind = devsim::PsStep::Close;
    script.steps.push_back(drop);
    return script;
}

// The child: serves until its standard input ends.
int Serve(const char* pszPortFile) {
    devsim::CPrivateStreamServer server;
    if (!server.Start()) return 1;
    server.SetScript(SoakScript());
    {
        std::ofstream out(std::string(pszPortFile) + ".new");
        out << server.Port() << "\n";
    }
    std::rename((std::string(pszPortFile) + ".new").c_str(), pszPortFile);
    for (std::string strLine; std::getline(std::cin, strLine);) {
    }
    server.Stop();
    return 0;
}

uint16_t WaitForPort(const std::string& strPortFile) {
    const uint64_t uDeadline = MOX_GetTickMs() + SOAK_SERVER_WAIT_MS;
    while (MOX_GetTickMs() < uDeadline) {
        std::ifstream in(strPortFile);
        unsigned uPort = 0;
        if (in >> uPort && uPort != 0) return static_cast<uint16_t>(uPort);
        MOX_Sleep(20);  // polling step of the deadline wait
    }
    return 0;
}

// Least-squares slope of the samples, kB per second.
double Slope(const std::vector<std::pair<double, double>>& samples) {
    if (samples.size() < 2) return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& s : samples) {
        sx += s.first;
        sy += s.second;
        sxx += s.first * s.first;
        sxy += s.first * s.second;
    }
    const double n = static_cast<double>(samples.size());
    const double d = n * sxx - sx * sx;
    return d == 0.0 ? 0.0 : (n * sxy - sx * sy) / d;
}

void BM_PlayPortSoak(benchmark::State& state) {
    for (auto _ : state) {
        const std::string strPortFile = "/tmp/bench_play_soak_port_" + std::to_string(MOX_Thread_GetSelfId());
        std::remove(strPortFile.c_str());
        const std::string strCommand = "'" + g_strSelf + "' " + kServeFlag + " '" + strPortFile + "'";
        FILE* pChild = popen(strCommand.c_str(), "w");
        const uint16_t uPort = pChild ? WaitForPort(strPortFile) : 0;
        if (!uPort || GF_InitLib(kStandinDir) != 0) {
            state.SkipWithError("no simulator or the library does not start on the stand-ins");
            if (pChild) pclose(pChild);
            return;
        }
        const std::string strUrl = "http://127.0.0.1:" + std::to_string(uPort) + "/SDK/Play/101/001";
        static int s_iWindow = 0;
        auto play = [&]() {
            return GF_Play(strUrl.c_str(), "", 0, &s_iWindow, "", "", 0, nullptr, nullptr, -1, nullptr);
        };

        const long lCold = RssKb();
        const long lThreadsBefore = Threads();
        uint32_t uStartFailures = 0, uStopFailures = 0, uReplaced = 0;
        // One round of every port streaming for a while and stopped first:
        // what the first round makes once (allocator arenas, the C library's
        // cache of thread stacks, the stand-ins' tables) is not growth.
        {
            std::vector<int32_t> warm;
            for (uint32_t i = 0; i < SOAK_PORTS; ++i) {
                const int32_t iIndex = play();
                if (iIndex >= 0) warm.push_back(iIndex);
            }
            MOX_Sleep(SOAK_WARMUP_ROUND_MS);  // the warm-up round's stream time
            for (int32_t iIndex : warm)
                GF_Stop(iIndex);
            WaitForReaper();
        }
        const long lBefore = RssKb();
        const uint64_t uStart = MOX_GetTickMs();
        std::deque<int32_t> ports;
        for (uint32_t i = 0; i < SOAK_PORTS; ++i) {
            const int32_t iIndex = play();
            if (iIndex < 0)
                ++uStartFailures;
            else
                ports.push_back(iIndex);
        }
        std::vector<std::pair<double, double>> samples;
        long lPeak = lBefore;
        uint64_t uNextReplace = uStart + SOAK_REPLACE_SECONDS * 1000u;
        const uint64_t uEnd = uStart + static_cast<uint64_t>(g_uSoakSeconds) * 1000u;
        for (uint64_t uNow = MOX_GetTickMs(); uNow < uEnd; uNow = MOX_GetTickMs()) {
            if (uNow >= uNextReplace) {
                for (uint32_t i = 0; i < SOAK_REPLACE_PORTS && !ports.empty(); ++i) {
                    uStopFailures += GF_Stop(ports.front()) != 0 ? 1 : 0;
                    ports.pop_front();
                }
                for (uint32_t i = 0; i < SOAK_REPLACE_PORTS; ++i) {
                    const int32_t iIndex = play();
                    if (iIndex < 0)
                        ++uStartFailures;
                    else
                        ports.push_back(iIndex);
                }
                uReplaced += SOAK_REPLACE_PORTS;
                uNextReplace += SOAK_REPLACE_SECONDS * 1000u;
            }
            const double dSeconds = static_cast<double>(uNow - uStart) / 1000.0;
            const long lRss = RssKb();
            lPeak = std::max(lPeak, lRss);
            if (dSeconds >= SOAK_WARMUP_SECONDS) samples.emplace_back(dSeconds, static_cast<double>(lRss));
            MOX_Sleep(SOAK_SAMPLE_MS);  // sampling step of the run
        }
        const long lRunning = RssKb();
        for (int32_t iIndex : ports)
            uStopFailures += GF_Stop(iIndex) != 0 ? 1 : 0;
        WaitForReaper();
        const long lAfter = RssKb();
        const long lThreadsAfter = Threads();
        long lAfterTrim = lAfter;
#if defined(__GLIBC__)
        malloc_trim(0);
        lAfterTrim = RssKb();
#endif
        const double dRun = static_cast<double>(MOX_GetTickMs() - uStart) / 1000.0;
        GF_FiniLib();
        pclose(pChild);
        std::remove(strPortFile.c_str());

        const double dGrowthKbPerH = Slope(samples) * SOAK_SECONDS_PER_HOUR;
        state.SetIterationTime(dRun);
        state.counters["rss_before_mb"] = static_cast<double>(lBefore) / 1024.0;
        state.counters["rss_after_mb"] = static_cast<double>(lAfter) / 1024.0;
        state.counters["growth_mb_per_h"] = dGrowthKbPerH / 1024.0;
        std::printf(
            "play-port soak: %u ports for %u s (each connection dropped after %u s of stream, %u ports replaced "
            "every %u s); %u replaced, %u starts and %u stops failed\n"
            "  resident before %.1f MB (%.1f MB before the warm-up round of %u ports), peak %.1f MB, at the end of "
            "the run %.1f MB; threads %ld before, %ld after\n"
            "  growth while running: %.1f MB/h (least squares over %zu samples after the first %u s)\n"
            "  after all ports stopped: %.1f MB (%+.1f MB against before; %.1f MB once the allocator gave back "
            "its free pages)\n"
            "  goal: after the stop within %u MB of before: %s; growth under %u MB/h: %s\n",
            static_cast<unsigned>(SOAK_PORTS), g_uSoakSeconds, static_cast<unsigned>(SOAK_DROP_SECONDS),
            static_cast<unsigned>(SOAK_REPLACE_PORTS), static_cast<unsigned>(SOAK_REPLACE_SECONDS), uReplaced,
            uStartFailures, uStopFailures, static_cast<double>(lBefore) / 1024.0, static_cast<double>(lCold) / 1024.0,
            static_cast<unsigned>(SOAK_PORTS), static_cast<double>(lPeak) / 1024.0,
            static_cast<double>(lRunning) / 1024.0, lThreadsBefore, lThreadsAfter, dGrowthKbPerH / 1024.0,
            samples.size(), static_cast<unsigned>(SOAK_WARMUP_SECONDS), static_cast<double>(lAfter) / 1024.0,
            static_cast<double>(lAfter - lBefore) / 1024.0, static_cast<double>(lAfterTrim) / 1024.0,
            static_cast<unsigned>(SOAK_AFTER_GOAL_KB / 1024),
            lAfter - lBefore < static_cast<long>(SOAK_AFTER_GOAL_KB) ? "met" : "NOT met",
            static_cast<unsigned>(SOAK_GROWTH_GOAL_KB_PER_H / 1024),
            dGrowthKbPerH < SOAK_GROWTH_GOAL_KB_PER_H ? "met" : "NOT met");
    }
}
BENCHMARK(BM_PlayPortSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kServeFlag) == 0) return Serve(argv[2]);
    g_strSelf = argv[0];
    // Our own flag goes before the benchmark library sees the rest.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], kSecondsFlag, std::strlen(kSecondsFlag)) == 0)
            g_uSoakSeconds = static_cast<uint32_t>(std::strtoul(argv[i] + std::strlen(kSecondsFlag), nullptr, 10));
        else
            rest.push_back(argv[i]);
    }
    int iRest = static_cast<int>(rest.size());
    benchmark::Initialize(&iRest, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
