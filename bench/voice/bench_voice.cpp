// RTSP voice talk over loopback against the simulator: the delay between a
// frame the intercom stand-in captured and its RTP packet at the device, and
// between a packet the device wrote and its arrival at the play handle.
// Both sides stamp the steady clock; frames and packets are matched by the
// hash of their bytes. Goal: under 2 ms at the 99th percentile each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gafren.h"
#include "tools/devsim/rtsp_talk_server.h"

namespace {

const char kCredential[] = "OmFkbWluOlNlY3JldDEy";  // ":admin:Secret12"
const double kGoalMs = 2.0;
enum : uint32_t { PACKETS = 1500, PAYLOAD = 80, RUN_MS = 4000 };

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

void Print(const char* pszWhat, const std::vector<double>& ms) {
    const double p99 = Percentile(ms, 0.99);
    std::printf("%-34s n=%zu  median %.3f ms  p99 %.3f ms  max %.3f ms  p99/goal %.2f (goal %.1f ms)\n", pszWhat,
                ms.size(), Percentile(ms, 0.5), p99, Percentile(ms, 1.0), p99 / kGoalMs, kGoalMs);
}

}  // namespace

int main() {
    char szTimes[] = "/tmp/bench_voice_times_XXXXXX";
    const int fd = mkstemp(szTimes);
    if (fd < 0) return 1;
    close(fd);
    setenv("GAFREN_SONMERE_TIMES", szTimes, 1);
    if (GF_InitLib(GAFREN_STANDIN_DIR) != 0) {
        std::printf("bench_voice: the library does not start on %s (error %u)\n", GAFREN_STANDIN_DIR,
                    GF_GetLastError());
        return 1;
    }
    devsim::RtspTalkServerOptions options;
    for (uint32_t i = 0; i < PACKETS; ++i) {
        std::vector<uint8_t> p(PAYLOAD);
        for (uint32_t k = 0; k < PAYLOAD; ++k)
            p[k] = static_cast<uint8_t>((i * 131 + k * 7 + (i >> 8)) & 0xFF);
        p[0] = static_cast<uint8_t>(i);
        p[1] = static_cast<uint8_t>(i >> 8);
        options.downlink.push_back(p);
    }
    options.uIntervalMs = 2;
    devsim::CRtspTalkServer server(options);
    if (!server.Start()) return 1;
    const int32_t iId = GF_StartRtspVoiceTalk(server.Url("/talk/channels/1").c_str(), kCredential, 1);
    if (iId < 0) {
        std::printf("bench_voice: the talk does not start (error %u)\n", GF_GetLastError());
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_MS);
    while (!server.DownlinkDone() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the run's length, not a test wait
    GF_StopRtspVoiceTalk(iId);
    GF_FiniLib();

    std::multimap<uint32_t, long long> captured, played;
    std::ifstream in(szTimes);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        char cKind = 0;
        long long llUs = 0;
        uint32_t uHash = 0;
        if (!(fields >> cKind >> llUs >> uHash)) continue;
        (cKind == 'C' ? captured : played).emplace(uHash, llUs);
    }
    std::remove(szTimes);

    auto hash = [](const std::vector<uint8_t>& v) {
        uint32_t h = 2166136261u;
        for (uint8_t b : v)
            h = (h ^ b) * 16777619u;
        return h;
    };
    std::vector<double> up, down;
    for (const devsim::RtpPacketSeen& p : server.Uplink()) {
        // frames of the tone repeat: the latest capture of these bytes
        // before the packet arrived is the one it carries
        auto range = captured.equal_range(hash(p.payload));
        long long llBest = -1;
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second <= p.iArrivalUs && it->second > llBest) llBest = it->second;
        }
        if (llBest >= 0) up.push_back((p.iArrivalUs - llBest) / 1000.0);
    }
    for (const devsim::DownlinkSent& s : server.DownlinkTimes()) {
        auto it = played.find(s.uHash);
        if (it != played.end()) down.push_back((it->second - s.iSentUs) / 1000.0);
    }
    std::printf("bench_voice: RTSP voice talk over loopback, G.711 A-law, 10 ms frames\n");
    Print("captured frame -> RTP on the wire", up);
    Print("received packet -> play handle", down);
    return 0;
}
