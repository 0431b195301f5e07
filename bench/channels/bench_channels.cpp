// Alarm records per second through the alarm channel into the page
// callback over loopback, against a plain socket read loop that reads and
// splits the same bytes; then 64 alarm channels open at once with their
// memory per channel. Prints the fastest of several runs and the ratios.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/EngineManagers.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "services/alarm/CAlarmChanSession.h"
#include "tools/devsim/channel_server.h"
#include "tools/devsim/channel_streams.h"

using namespace gafren;

namespace {

// Times one prepared stream of identical alarm frames in two ways, then measures the memory of
// many open channels. main loads the stream into the simulator and alternates ChannelRun, where
// CountRecord counts callbacks and wakes the waiting thread, with PlainRun, which counts frames
// itself. Both return microseconds or -1, and the smallest positive time is kept. The second part
// swaps in a script without steps, opens the channels and compares resident memory before and
// after. The request totals it waits for include those of the first part, so the order of the
// parts matters.
enum : uint32_t {
    RECORDS = 200000,
    RUNS = 5,
    OPEN_CHANNELS = 64,
    WARM_CHANNELS = 8,
    WAIT_MS = 60000,
    READ_PIECE = 65536,
};

// Atomic because the callback may add to it on another thread while ChannelRun reads it.
std::atomic<uint32_t> g_uDelivered{0};
std::mutex g_lock;
std::condition_variable g_cv;

void CountRecord(int32_t iCommand, int32_t, char* pData, int32_t iLength) {
    if (iCommand == 176 && pData != nullptr && iLength > 0) {
        // fetch_add returns the old value, so this holds for one call per run, the one that moves
        // the count from 199999 to 200000.
        if (g_uDelivered.fetch_add(1) + 1 == RECORDS) {
            // The waiter holds this mutex between testing the count and going to sleep, so taking
            // it here keeps the notification from falling into that gap and being lost.
            std::lock_guard<std::mutex> lock(g_lock);
            g_cv.notify_all();
        }
    }
}

std::string Stream() {
    const std::string frame = devsim::AlarmFrame(176, devsim::AlarmRecord176(devsim::PatternBytes(48, 1)));
    std::string all;
    all.reserve(frame.size() * RECORDS);
    for (uint32_t i = 0; i < RECORDS; ++i)
        all += frame;
    return all;
}

devsim::ChannelScript Script(const std::string& bytes) {
    devsim::ChannelScript s;
    s.strContentType = "application/octet-stream";
    devsim::ChannelStep step;
    step.strBytes = bytes;
    s.steps.push_back(step);
    return s;
}

double ChannelRun(devsim::CChannelServer& server) {
    // Must precede the start: records can be counted as soon as the channel opens, and a full
    // count left by the previous run would end the wait at once.
    g_uDelivered.store(0);
    const uint64_t t0 = MOX_GetTickUs();
    const int32_t id = GF_StartAlarmChan((server.BaseUrl() + "/ZEDRA/Event/notification/alertStream").c_str(),
                                         "admin:Secret12", nullptr, 0);
    if (id < 0) return -1;
    {
        std::unique_lock<std::mutex> lock(g_lock);
        // The count is tested before sleeping, so a run that is already complete does not wait and
        // a spurious wake-up goes back to sleep.
        g_cv.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [] { return g_uDelivered.load() >= RECORDS; });
    }
    // Read before the channel is stopped, so the stop is not part of the measured time.
    const uint64_t t1 = MOX_GetTickUs();
    GF_StopAlarmChan(id);
    return g_uDelivered.load() >= RECORDS ? static_cast<double>(t1 - t0) : -1;
}

uint32_t Be32At(const uint8_t* p) {
    // Big-endian: 00 00 01 2C gives 300. Each byte is widened before the shift so that the top one
    // cannot reach the sign bit of an int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The same request, head and frame split on a plain socket, counting frames.
double PlainRun(devsim::CChannelServer& server) {
    const uint64_t t0 = MOX_GetTickUs();
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    MOX_ADDR_T addr;
    MOX_MakeAddrByString(MOX_AF_INET, "127.0.0.1", server.Port(), &addr);
    if (MOX_ConnectWithTimeOut(s, &addr, 5000) != MOX_OK) {
        MOX_SocketClose(s);
        return -1;
    }
    const std::string req = "GET /ZEDRA/Event/notification/alertStream HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Connection: keep-alive\r\n\r\n";
    MOX_Sendn(s, req.data(), static_cast<int32_t>(req.size()), 5000);
    std::vector<uint8_t> buf(READ_PIECE * 2);
    size_t have = 0, pos = 0;
    bool head = false;
    uint32_t frames = 0;
    while (frames < RECORDS) {
        // Moves the unread tail to the front to make room for the next read: with have 70000 and
        // pos 69900, the last 100 bytes go to offset 0. The ranges may overlap, hence memmove.
        if (pos > 0) {
            std::memmove(buf.data(), buf.data() + pos, have - pos);
            have -= pos;
            pos = 0;
        }
        const int32_t n = MOX_RecvWithTimeOut(s, buf.data() + have, static_cast<int32_t>(buf.size() - have), 5000);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        if (!head) {
            // Searches everything received so far, since the blank line that ends the head may be
            // split between two reads. What follows it already belongs to the first frame.
            const std::string text(reinterpret_cast<const char*>(buf.data()), have);
            const size_t end = text.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            head = true;
            pos = end + 4;
        }
        while (have - pos >= 4) {
            const uint32_t len = Be32At(buf.data() + pos);
            // The length includes its own four bytes, as pos advances by len alone. With len 300
            // and only 250 bytes at hand, pos stays at the frame's start until more arrives.
            if (have - pos < len) break;
            ++frames;
            pos += len;
        }
    }
    MOX_SocketClose(s);
    const uint64_t t1 = MOX_GetTickUs();
    return frames >= RECORDS ? static_cast<double>(t1 - t0) : -1;
}

// Resident bytes of this process, -1 where the system does not tell.
int64_t ResidentBytes() {
    MOX_HANDLE h = MOX_OpenFile("/proc/self/statm", MOX_FILE_READ, 0);
    if (h == MOX_INVALID_FILE) return -1;
    char text[128] = {};
    uint32_t got = 0;
    // Reading one byte less than the zeroed buffer keeps the text terminated for sscanf.
    MOX_ReadFile(h, text, sizeof(text) - 1, &got);
    MOX_CloseFile(h);
    long pages = 0, resident = 0;
    if (std::sscanf(text, "%ld %ld", &pages, &resident) != 2) return -1;
    return static_cast<int64_t>(resident) * 4096;
}

}  // namespace

int main() {
    MOX_Init();
    GF_SetDVRMessageCallBack(CountRecord);
    devsim::CChannelServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "bench_channels: the simulator did not start\n");
        return 1;
    }
    std::string bytes = Stream();
    server.SetScript(Script(bytes));
    double ours = 1e300, plain = 1e300;
    for (uint32_t i = 0; i < RUNS; ++i) {
        const double a = ChannelRun(server);
        const double b = PlainRun(server);
        if (a > 0) ours = std::min(ours, a);
        if (b > 0) plain = std::min(plain, b);
    }
    std::printf("alarm records (176, %zu bytes a frame), fastest of %u runs:\n", bytes.size() / RECORDS, RUNS);
    std::printf("  channel into the page callback  %10.0f records/s\n", RECORDS / (ours / 1e6));
    std::printf("  plain socket read loop          %10.0f records/s\n", RECORDS / (plain / 1e6));
    // Speed is the inverse of time, so the ratio is plain over ours: 40000 us against 50000 us
    // gives 0.80x.
    std::printf("  ratio (channel / plain)         %10.2fx (goal 0.80x)\n", plain / ours);

    // 64 channels open at once: the alarm manager holds 32, the rest are
    // sessions of the same class held here.
    devsim::ChannelScript quiet;
    quiet.strContentType = "application/octet-stream";
    server.SetScript(quiet);
    // Swapping with a temporary gives the stream's storage back, which clear() need not do, and
    // does it before the memory baseline is taken.
    std::string().swap(bytes);
    int64_t before = -1;
    std::vector<int32_t> ids;
    std::vector<std::shared_ptr<CAlarmChanSession>> extra;
    const std::string url = server.BaseUrl() + "/ZEDRA/Event/notification/alertStream";
    for (uint32_t i = 0; i < OPEN_CHANNELS; ++i) {
        if (i == WARM_CHANNELS) {  // the first ones warm the allocator and the simulator up
            // Each of the 5 runs made two requests, so with 8 warm channels the total to wait for
            // is 18.
            server.WaitForRequests(RUNS * 2 + WARM_CHANNELS, WAIT_MS);
            before = ResidentBytes();
        }
        const int32_t id = GF_StartAlarmChan(url.c_str(), "admin:Secret12", nullptr, 0);
        if (id >= 0) {
            ids.push_back(id);
            continue;
        }
        // Reached when the manager gives no id. The numbers continue after the manager's slots,
        // and a failed start is not stored, so its number is used again.
        auto s = std::make_shared<CAlarmChanSession>(static_cast<int32_t>(ALARMCHAN_MGR_SLOTS + extra.size()));
        if (s->StartAlarmChan(url.c_str(), "admin:Secret12", nullptr, 0) == 0) extra.push_back(s);
    }
    server.WaitForRequests(RUNS * 2 + OPEN_CHANNELS, WAIT_MS);
    const int64_t after = ResidentBytes();
    const size_t open = ids.size() + extra.size();
    std::printf("\n%zu alarm channels open at once:\n", open);
    // The baseline already contains the warm channels, so the growth is divided by the others, 64
    // - 8 = 56. The test on open also keeps the unsigned subtraction from wrapping or giving zero.
    if (before >= 0 && after >= 0 && open > WARM_CHANNELS) {
        std::printf("  resident memory per channel     %10.1f KiB (client and simulator side)\n",
                    static_cast<double>(after - before) / (open - WARM_CHANNELS) / 1024.0);
    } else {
        std::printf("  resident memory per channel     n/a on this system\n");
    }
    const uint64_t t0 = MOX_GetTickMs();
    for (int32_t id : ids)
        GF_StopAlarmChan(id);
    for (auto& s : extra)
        s->StopAlarmChan();
    std::printf("  stopping all of them took       %10llu ms\n", static_cast<unsigned long long>(MOX_GetTickMs() - t0));
    // Drops the sessions held here while the runtime is still initialised.
    extra.clear();
    server.Stop();
    GF_SetDVRMessageCallBack(nullptr);
    MOX_Fini();
    return 0;
}
