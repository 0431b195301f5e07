// 512 play ports at once, each fed 10 s of the numbered stream by the
// simulator's private stream server and played in real time by the player
// stand-in. Reports the blocks taken per second over all ports, CPU time
// and resident memory per port, the player's frame check (every port must
// show every frame, none lost, repeated or corrupted), and how long GF_Stop
// of a playing port takes (median, 99th percentile, all 512 one after
// another). The figures are printed next to their goals, never asserted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "gafren.h"
#include "play/ports/CGafrenMgr.h"
#include "runtime/mox.h"
#include "siblings/kinemod/KinemodStandinQuery.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tools/devsim/private_stream_server.h"

using namespace gafren;

namespace {

// Measures 512 ports playing one shared stream in a single pass. The stream is built once and
// served inside this process; the ports are opened one after another on the same URL and then
// polled until every started port has shown all its frames or a deadline passes. Each poll turns
// port indexes into player port numbers through CGafrenMgr and reads the player's own counters,
// while /proc/self/status supplies memory and thread counts. The order matters: baselines are
// taken before the first port opens, counters are read before any port stops, and the library is
// shut down before the simulator and the player handle go.
enum : uint32_t {
    BENCH_PORTS = GF_MAX_PLAY_INDEX,
    BENCH_STREAM_SECONDS = 10,
    BENCH_FRAME_MS = 40,
    BENCH_FRAMES = BENCH_STREAM_SECONDS * 1000 / BENCH_FRAME_MS,
    BENCH_PIECE = 1400,      // bytes per simulator write
    BENCH_GRACE_MS = 30000,  // beyond the stream's own length
    BENCH_POLL_MS = 50,
    BENCH_RSS_GOAL_KB = 2048,
    BENCH_STOP_MEDIAN_GOAL_US = 10000,
    BENCH_STOP_ALL_GOAL_MS = 2000,
    BENCH_PERCENT = 100,
    BENCH_P99 = 99,
};

const char kStandinDir[] = GAFREN_STANDIN_DIR;

// A "Name:   value kB" line of /proc/self/status.
long StatusValue(const char* pszName) {
    // Opened afresh on every call, so each reading shows the process as it is at that moment.
    std::ifstream status("/proc/self/status");
    // The colon makes the whole field name match, so a longer name that merely starts the same is
    // passed over.
    const std::string strName = std::string(pszName) + ":";
    // atol skips the blanks after the colon and stops at the unit, so only the number is returned.
    for (std::string strLine; std::getline(status, strLine);)
        if (strLine.compare(0, strName.size(), strName) == 0) return std::atol(strLine.c_str() + strName.size());
    return -1;
}

// Joins frames 0 to 249 into one byte string. The number and the time stamp both follow from n, so
// frame 3 is stamped 120 ms and the last one 9960 ms.
std::string Stream() {
    std::string out;
    for (uint32_t n = 0; n < BENCH_FRAMES; ++n) {
        const std::vector<uint8_t> f =
            synthstream::MakeFrame(n, n * BENCH_FRAME_MS, synthstream::DefaultPayloadLength(n));
        out.append(reinterpret_cast<const char*>(f.data()), f.size());
    }
    return out;
}

// The value below which uPercent of the sorted samples lie (nearest rank).
uint64_t Percentile(const std::vector<uint64_t>& sorted, uint32_t uPercent) {
    if (sorted.empty()) return 0;
    // Integer division rounded up. For 512 samples the 99th percentile is (50688 + 99) / 100 =
    // 507, the 507th smallest value; the median is the 256th.
    size_t nRank = (sorted.size() * uPercent + BENCH_PERCENT - 1) / BENCH_PERCENT;
    // A percentage of 0 gives rank 0, and the subtraction below would then wrap around; rank 1
    // picks the smallest sample instead.
    nRank = std::max<size_t>(nRank, 1);
    return sorted[std::min(nRank, sorted.size()) - 1];
}

// Steady clock, so only differences mean anything. Stops are timed in microseconds because a
// millisecond tick is too coarse for a single short call.
uint64_t NowUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// std::clock adds up the processor time of all threads in the process, so the simulator's work is
// part of the figure.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Totals over the ports at one poll. uPorts counts the ports whose counters could be read,
// uComplete those among them that have shown the full stream.
struct PORT_FIGURES {
    uint32_t uPorts = 0, uComplete = 0;
    uint64_t uBlocks = 0, uBytes = 0, uFrames = 0;
    uint64_t uLost = 0, uDuplicated = 0, uCorrupted = 0, uRefused = 0;
};

// Starts from zero on every call, because the player's counters are already running totals for
// each port; adding successive polls together would count blocks twice.
PORT_FIGURES Collect(const std::vector<int32_t>& indexes, PFN_Kinevo_StandinQuery pfnQuery) {
    PORT_FIGURES fig;
    for (int32_t iIndex : indexes) {
        // The shared pointer keeps the port object alive while its number is read and the player
        // is queried.
        std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
        KINEVO_STANDIN_STATS stats = {};
        stats.uStructSize = sizeof(stats);
        // A port that has no player port yet is left out of this round and tried again at the next
        // poll. It cannot count as complete meanwhile, so the caller goes on waiting for it.
        if (!pPort || pPort->GetPlayPort() < 0 || !pfnQuery(pPort->GetPlayPort(), &stats)) continue;
        ++fig.uPorts;
        fig.uComplete += stats.uFramesShown >= BENCH_FRAMES ? 1 : 0;
        fig.uBlocks += stats.uBlocksIn;
        fig.uBytes += stats.uBytesIn;
        fig.uFrames += stats.uFramesShown;
        fig.uLost += stats.uLost;
        fig.uDuplicated += stats.uDuplicated;
        fig.uCorrupted += stats.uCorrupted;
        fig.uRefused += stats.uRefused;
    }
    return fig;
}

void BM_ConcurrentPlayPorts(benchmark::State& state) {
    for (auto _ : state) {
        if (GF_InitLib(kStandinDir) != 0) {
            state.SkipWithError("the library does not start on the stand-ins");
            return;
        }
        MOX_HANDLE hPlayer = MOX_LoadDSo((std::string(kStandinDir) + "/libKinemod.so").c_str());
        PFN_Kinevo_StandinQuery pfnQuery =
            hPlayer ? reinterpret_cast<PFN_Kinevo_StandinQuery>(MOX_GetDSoSymbol(hPlayer, KINEVO_STANDIN_QUERY_NAME))
                    : nullptr;
        devsim::CPrivateStreamServer server;
        // GF_InitLib has already succeeded here, so this exit has to undo it, unlike the one
        // above.
        if (!pfnQuery || !server.Start()) {
            state.SkipWithError("no player query or no stream server");
            GF_FiniLib();
            return;
        }
        devsim::PrivateStreamScript script;
        devsim::PsStep step;
        step.strBytes = Stream();
        step.uPiece = BENCH_PIECE;
        // Copied, not moved: step.strBytes is needed again after the run for the simulator's share
        // of the memory.
        script.steps.push_back(step);
        // Set before the first GF_Play, so that the first connection already finds the stream.
        server.SetScript(script);
        const std::string strUrl = server.BaseUrl() + "/SDK/Play/101/001";
        // Static, so the address given to every GF_Play stays valid for the life of the program.
        static int s_iWindow = 0;

        // Read after the library, the simulator and the stream are in place, so their fixed cost
        // is not charged to the ports.
        const long lRssBefore = StatusValue("VmRSS");
        const long lThreadsBefore = StatusValue("Threads");
        const double dCpuBefore = CpuSeconds();
        const uint64_t uStart = MOX_GetTickMs();
        std::vector<int32_t> indexes;
        for (uint32_t i = 0; i < BENCH_PORTS; ++i) {
            const int32_t iIndex = GF_Play(strUrl.c_str(), "", 0, &s_iWindow, "", "", 0, nullptr, nullptr, -1, nullptr);
            // The first refusal ends the opening. The run goes on with fewer ports, and the goals
            // then read "NOT met" because they require all 512.
            if (iIndex < 0) break;
            indexes.push_back(iIndex);
        }
        const uint64_t uStarted = MOX_GetTickMs();

        // The peak: every port holds its whole stream once the simulator has
        // written it; the resident size is read then.
        long lRssPeak = lRssBefore, lThreadsPeak = lThreadsBefore;
        // 10 s of stream plus 30 s of grace: at the latest 40 s after the last port was opened.
        const uint64_t uDeadline = uStarted + BENCH_STREAM_SECONDS * 1000u + BENCH_GRACE_MS;
        PORT_FIGURES fig;
        for (;;) {
            fig = Collect(indexes, pfnQuery);
            const long lRss = StatusValue("VmRSS");
            // Threads are read only at a new memory peak, so both figures describe the same
            // moment.
            if (lRss > lRssPeak) {
                lRssPeak = lRss;
                lThreadsPeak = StatusValue("Threads");
            }
            // Compared with the ports actually started, not with 512, so a shortfall does not wait
            // out the deadline. With no port at all, 0 equals 0 and the loop ends at once.
            if (fig.uComplete == indexes.size() || MOX_GetTickMs() >= uDeadline) break;
            MOX_Sleep(BENCH_POLL_MS);  // sampling step of the deadline wait
        }
        // Taken before the first GF_Stop, which keeps the stopping out of both run time and CPU
        // time.
        const uint64_t uEnd = MOX_GetTickMs();
        const double dCpu = CpuSeconds() - dCpuBefore;
        uint32_t uStopFailures = 0;
        std::vector<uint64_t> stopsUs;
        stopsUs.reserve(indexes.size());
        for (size_t i = 0; i < indexes.size(); ++i) {
            const uint64_t uBefore = NowUs();
            // A failed stop is counted, yet its duration still joins the samples.
            uStopFailures += GF_Stop(indexes[i]) != 0 ? 1 : 0;
            stopsUs.push_back(NowUs() - uBefore);
        }
        const uint64_t uStopped = MOX_GetTickMs();
        std::vector<uint64_t> sortedUs = stopsUs;
        std::sort(sortedUs.begin(), sortedUs.end());
        const uint64_t uMedianUs = Percentile(sortedUs, BENCH_PERCENT / 2);
        const uint64_t uP99Us = Percentile(sortedUs, BENCH_P99);
        const uint64_t uMaxUs = sortedUs.empty() ? 0 : sortedUs.back();
        const uint64_t uFiniStart = MOX_GetTickMs();
        GF_FiniLib();
        const uint64_t uFiniMs = MOX_GetTickMs() - uFiniStart;
        server.Stop();
        MOX_UnloadDSo(hPlayer);

        const double dSeconds = static_cast<double>(uEnd - uStart) / 1000.0;
        // 1 stands in for 0 so that the divisions below stay defined when no port started.
        const double nPorts = indexes.empty() ? 1.0 : static_cast<double>(indexes.size());
        // The simulator keeps a copy of the stream per connection; that is
        // the device's memory, not the port's.
        const double dSimKb = static_cast<double>(step.strBytes.size()) / 1024.0;
        // Peak growth shared out evenly, so one-time costs of the first ports are spread over all
        // of them.
        const double dRssPerPort = static_cast<double>(lRssPeak - lRssBefore) / nPorts;
        const double dThreadsPerPort = static_cast<double>(lThreadsPeak - lThreadsBefore) / nPorts;
        state.SetIterationTime(dSeconds);
        state.counters["ports"] = static_cast<double>(indexes.size());
        state.counters["complete"] = fig.uComplete;
        state.counters["blocks_per_s"] = static_cast<double>(fig.uBlocks) / dSeconds;
        // For example, 6.4 s of CPU over 512 ports gives 12.5 ms each; over a 12.8 s run that is
        // about 0.1% of one core per port.
        state.counters["cpu_ms_per_port"] = dCpu * 1000.0 / nPorts;
        state.counters["rss_kb_per_port"] = dRssPerPort - dSimKb;
        state.counters["stop_s"] = static_cast<double>(uStopped - uEnd) / 1000.0;
        state.counters["stop_median_ms"] = static_cast<double>(uMedianUs) / 1000.0;
        state.counters["stop_p99_ms"] = static_cast<double>(uP99Us) / 1000.0;
        // Sums lost, repeated and corrupted frames, the same total that the printed goal requires
        // to be 0.
        state.counters["lost"] = static_cast<double>(fig.uLost + fig.uDuplicated + fig.uCorrupted);
        std::printf(
            "play ports: %zu started in %.1f s, %u showed all %u frames; run %.1f s\n"
            "  blocks taken: %llu (%.0f blocks/s in total), %llu bytes, %llu frames shown\n"
            "  frame check: lost %llu, duplicated %llu, corrupted %llu; input refused %llu times\n"
            "  CPU: %.1f ms per port over the run (%.1f%% of one core per port; simulator included)\n"
            "  resident: %.0f kB per port (%.0f kB less the simulator's %.0f kB stream copy per connection),\n"
            "            %.1f threads per port (library, player and simulator; only touched stack pages count)\n"
            "  goal: all %u ports with no loss, under %u kB per port: %s\n"
            "  GF_Stop of a playing port: median %.2f ms, p99 %.2f ms, longest %.2f ms; %u failed\n"
            "  stopping all %zu ports one after another: %.2f s; GF_FiniLib after them: %llu ms\n"
            "  goal: median under %u ms: %s; all %u under %u s: %s\n",
            indexes.size(), static_cast<double>(uStarted - uStart) / 1000.0, fig.uComplete,
            static_cast<unsigned>(BENCH_FRAMES), dSeconds, static_cast<unsigned long long>(fig.uBlocks),
            static_cast<double>(fig.uBlocks) / dSeconds, static_cast<unsigned long long>(fig.uBytes),
            static_cast<unsigned long long>(fig.uFrames), static_cast<unsigned long long>(fig.uLost),
            static_cast<unsigned long long>(fig.uDuplicated), static_cast<unsigned long long>(fig.uCorrupted),
            static_cast<unsigned long long>(fig.uRefused), dCpu * 1000.0 / nPorts, dCpu * 100.0 / dSeconds / nPorts,
            dRssPerPort, dRssPerPort - dSimKb, dSimKb, dThreadsPerPort, static_cast<unsigned>(BENCH_PORTS),
            static_cast<unsigned>(BENCH_RSS_GOAL_KB),
            indexes.size() == BENCH_PORTS && fig.uComplete == BENCH_PORTS &&
                    fig.uLost + fig.uDuplicated + fig.uCorrupted == 0 && dRssPerPort - dSimKb < BENCH_RSS_GOAL_KB
                ? "met"
                : "NOT met",
            static_cast<double>(uMedianUs) / 1000.0, static_cast<double>(uP99Us) / 1000.0,
            static_cast<double>(uMaxUs) / 1000.0, uStopFailures, indexes.size(),
            static_cast<double>(uStopped - uEnd) / 1000.0, static_cast<unsigned long long>(uFiniMs),
            static_cast<unsigned>(BENCH_STOP_MEDIAN_GOAL_US / 1000),
            uMedianUs < BENCH_STOP_MEDIAN_GOAL_US ? "met" : "NOT met", static_cast<unsigned>(BENCH_PORTS),
            static_cast<unsigned>(BENCH_STOP_ALL_GOAL_MS / 1000),
            indexes.size() == BENCH_PORTS && uStopped - uEnd < BENCH_STOP_ALL_GOAL_MS ? "met" : "NOT met");
    }
}
// One iteration keeps the benchmark library from repeating the long run. Manual time makes it
// report the value given to SetIterationTime, which leaves out setup and stopping.
BENCHMARK(BM_ConcurrentPlayPorts)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
