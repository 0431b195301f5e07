/*
 * Measures how many interleaved RTSP blocks per second a plain socket loop and CStreamTrans take
 * from a simulated device over loopback, and prints the transport's rate as a fraction of the
 * loop's. Both benchmarks start their own server without a frame interval and open a new stream in
 * every iteration. PlainRun parses the socket data itself, while TransportRun waits on a Counter
 * that the transport's callback fills. Report leaves the rates in file-level variables, which main
 * reads once the benchmarks have finished.
 */
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "play/transports/CStreamTrans.h"
#include "play/transports/CTransUnitMgr.h"
#include "runtime/mox.h"
#include "tools/devsim/rtsp_server.h"

using namespace gafren;

namespace {

// Five iterations of 20000 blocks make 100000 blocks per benchmark. The wait applies to a single
// connect, send or receive; TransportRun allows four times as much, 20 seconds, for a whole run.
enum : uint32_t { FRAMES_PER_RUN = 20000, IO_WAIT_MS = 5000 };

double g_dPlainRate = 0;           // blocks per second of the baseline
double g_adTransRate[2] = {0, 0};  // modes 2 and 1

devsim::RtspServerOptions FastServer() {
    devsim::RtspServerOptions options;
    options.uFrameIntervalMs = 0;  // as fast as the socket takes it
    return options;
}

// The baseline: RTSP set-up by hand, then read interleaved records.
uint64_t PlainRun(devsim::CRtspServer& server) {
    MOX_ADDR_T addr;
    MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", server.Port(), &addr);
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (MOX_ConnectWithTimeOut(s, &addr, IO_WAIT_MS) != MOX_OK) {
        MOX_SocketClose(s);
        return 0;
    }
    const std::string url = server.Url("/live");
    // Carries unread bytes from one reply to the next and on into the media loop, since a receive
    // may end anywhere in a message.
    std::string in;
    char buf[65536];
    const char* methods[] = {"DESCRIBE", "SETUP", "PLAY"};
    for (int i = 0; i < 3; ++i) {
        // CSeq runs from 1 to 3. Only SETUP carries a Transport header, which asks for the media
        // on channels 0 and 1 of this same connection.
        std::string req = std::string(methods[i]) + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(i + 1) +
                          (i == 1 ? "\r\nTransport: RTP/AVP/TCP;interleaved=0-1" : "") + "\r\n\r\n";
        MOX_Sendn(s, req.data(), static_cast<int32_t>(req.size()), IO_WAIT_MS);
        for (;;) {
            size_t end = in.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t body = 0;
                size_t cl = in.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". The test against end ignores a header
                // that belongs to later data; without the header the body counts as empty.
                if (cl != std::string::npos && cl < end) body = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
                // With the blank line at offset 100 and a body of 50 bytes, the reply is complete
                // at 154 bytes.
                if (in.size() >= end + 4 + body) {
                    // Removes just this reply, because media records may already follow the answer
                    // to PLAY in the same buffer.
                    in.erase(0, end + 4 + body);
                    break;
                }
            }
            int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), IO_WAIT_MS);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
        }
    }
    uint32_t uFrames = 0;
    uint64_t uBytes = 0;
    size_t pos = 0;
    while (uFrames < FRAMES_PER_RUN) {
        while (in.size() - pos >= 4) {
            // A record starts with a marker byte, a channel byte and a big-endian length: 0x05
            // 0x78 means 1400 payload bytes. The casts stop bytes above 0x7F from being
            // sign-extended.
            const size_t len = (static_cast<uint8_t>(in[pos + 2]) << 8) | static_cast<uint8_t>(in[pos + 3]);
            // The record is incomplete; it stays in the buffer until the next receive adds the
            // rest.
            if (in.size() - pos < 4 + len) break;
            benchmark::DoNotOptimize(in.data() + pos + 4);
            uBytes += len;
            ++uFrames;
            pos += 4 + len;
        }
        // Consumed records are erased once per batch, which avoids moving the remaining bytes
        // after every record.
        in.erase(0, pos);
        pos = 0;
        if (uFrames >= FRAMES_PER_RUN) break;
        int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), IO_WAIT_MS);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    MOX_SocketClose(s);
    return uBytes;
}

// Shared between the transport's callback and the waiting TransportRun; both counts are accessed
// under lock.
struct Counter {
    std::mutex lock;
    std::condition_variable cv;
    uint32_t uFrames = 0;
    uint64_t uBytes = 0;
    static int Callback(int msg, int, const uint8_t*, uint32_t len, void* user) {
        Counter* p = static_cast<Counter*>(user);
        if (msg != TRANS_MSG_DATA) return 0;
        std::lock_guard<std::mutex> guard(p->lock);
        p->uBytes += len;
        // Testing for equality signals once, although blocks may keep arriving and being counted
        // afterwards.
        if (++p->uFrames == FRAMES_PER_RUN) p->cv.notify_all();
        return 0;
    }
};

uint64_t TransportRun(devsim::CRtspServer& server, int32_t nMode) {
    CStreamTrans trans;
    Counter counter;
    uint8_t abHeader[64];
    uint32_t uLen = sizeof(abHeader);
    if (trans.Open(server.Url("/live").c_str(), nullptr, abHeader, &uLen, nMode, &Counter::Callback, &counter) != 0)
        return 0;
    std::unique_lock<std::mutex> lock(counter.lock);
    // The predicate covers spurious wake-ups and the case where the count was reached before the
    // wait began.
    counter.cv.wait_for(lock, std::chrono::milliseconds(IO_WAIT_MS * 4),
                        [&] { return counter.uFrames >= FRAMES_PER_RUN; });
    const uint64_t uBytes = counter.uFrames >= FRAMES_PER_RUN ? counter.uBytes : 0;
    // The callback takes the same lock, so holding it across Close could block a callback that
    // Close has to wait for.
    lock.unlock();
    // counter is destroyed before trans at the end of the scope, so the transport is closed here
    // while its callback's target still exists.
    trans.Close();
    return uBytes;
}

// 100000 blocks in 2 seconds store a rate of 50000. If the tick count has not advanced, *pRate
// keeps its old value instead of being divided by zero.
void Report(benchmark::State& state, uint64_t uBytes, uint64_t uStartMs, double* pRate) {
    const double dSeconds = static_cast<double>(MOX_GetTickMs() - uStartMs) / 1000.0;
    const double dBlocks = static_cast<double>(state.iterations()) * FRAMES_PER_RUN;
    state.SetItemsProcessed(static_cast<int64_t>(dBlocks));
    state.SetBytesProcessed(static_cast<int64_t>(uBytes));
    state.counters["blocks/s"] = benchmark::Counter(dBlocks, benchmark::Counter::kIsRate);
    if (dSeconds > 0) *pRate = dBlocks / dSeconds;
}

void BM_PlainSocketLoop(benchmark::State& state) {
    devsim::CRtspServer server(FastServer());
    server.Start();
    uint64_t uBytes = 0;
    // Taken after the server has started, so its start-up does not lower the rate.
    const uint64_t uStart = MOX_GetTickMs();
    for (auto _ : state) {
        const uint64_t n = PlainRun(server);
        if (n == 0) state.SkipWithError("plain loop got no stream");
        uBytes += n;
    }
    Report(state, uBytes, uStart, &g_dPlainRate);
}

void BM_RtspTransport(benchmark::State& state) {
    // The library stays loaded for the second mode's run; main unloads it at the end.
    if (!CTransUnitMgr::IsLoaded() && !CTransUnitMgr::LoadTransUnitLib(GAFREN_PEXALINK_STANDIN)) {
        state.SkipWithError("stream transport stand-in not loadable");
        return;
    }
    devsim::CRtspServer server(FastServer());
    server.Start();
    uint64_t uBytes = 0;
    const int32_t nMode = static_cast<int32_t>(state.range(0));
    const uint64_t uStart = MOX_GetTickMs();
    for (auto _ : state) {
        const uint64_t n = TransportRun(server, nMode);
        if (n == 0) state.SkipWithError("transport got no stream");
        uBytes += n;
    }
    Report(state, uBytes, uStart, &g_adTransRate[nMode == 1 ? 1 : 0]);
}

BENCHMARK(BM_PlainSocketLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RtspTransport)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    MOX_Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Without a baseline, for example when a filter left it out, no ratio can be formed. A mode
    // that did not run shows as 0.00x.
    if (g_dPlainRate > 0)
        std::printf("RTSP transport / plain socket loop, blocks per second: mode 2 %.2fx, mode 1 %.2fx (goal 0.80x)\n",
                    g_adTransRate[0] / g_dPlainRate, g_adTransRate[1] / g_dPlainRate);
    if (CTransUnitMgr::IsLoaded()) CTransUnitMgr::UnloadTransUnitLib();
    MOX_Fini();
    return 0;
}
