// Runtime families against what a user would otherwise pick: message-queue
// round trip and thread-pool dispatch against a plain std::mutex +
// std::condition_variable queue, memory-pool allocation against malloc.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "runtime/mox_families.h"

namespace {

// The baseline: a plain locked queue.
class CStdQueue {
public:
    void Put(int v) {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_items.push_back(v);
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex. One wake-up is enough, since each queue here has a single reader.
        m_cv.notify_one();
    }
    int Get() {
        std::unique_lock<std::mutex> lk(m_lock);
        // The condition is tested before sleeping and after each wake-up, which covers an item put
        // earlier as well as a spurious wake-up.
        m_cv.wait(lk, [this] { return !m_items.empty(); });
        const int v = m_items.front();
        m_items.pop_front();
        return v;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<int> m_items;
};

// Runs a callable on a runtime thread for the length of a scope. Only a pointer to the callable is
// kept, so it must outlive this object.
class CThread {
public:
    template <class F>
    explicit CThread(F* body) {
        // The lambda captures nothing and so converts to a plain function pointer; the callable
        // itself travels as the void* argument and is cast back to F*.
        MOX_Thread_Create(
            &m_h,
            [](void* p) -> uint32_t {
                (*static_cast<F*>(p))();
                return 0;
            },
            body, 0, 0);
    }
    // Blocks until the body returns. Every user therefore has to send STOP before the scope
    // closes, or this wait would not end.
    ~CThread() { MOX_Thread_Wait(m_h); }

private:
    MOX_HANDLE m_h = nullptr;
};

// Ends the helper threads, as a message type or as a queue item. It must differ from the 1 that
// the measured loops send.
enum : int { STOP = -1 };

void BM_MsgQRoundTrip_Mox(benchmark::State& state) {
    MOX_MSGQ_T req = nullptr;
    MOX_MSGQ_T resp = nullptr;
    MOX_MsgQCreate(&req);
    MOX_MsgQCreate(&resp);
    auto echo = [&] {
        MOX_MSG_T m;
        for (;;) {
            m.length = MOX_MSG_DATA_MAX;
            // Leaves on a failed receive as well as on STOP, and sends no answer to either.
            if (MOX_MsgQReceive(req, &m, MOX_INFINITE) != MOX_OK || m.type == STOP) return;
            MOX_MsgQSend(resp, &m);
        }
    };
    {
        // The inner block ends with the wait for the echo thread, so the queues are destroyed only
        // after their other user is gone.
        CThread t(&echo);
        MOX_MSG_T m;
        m.priority = 0;
        for (auto _ : state) {
            m.type = 1;
            m.length = 8;
            MOX_MsgQSend(req, &m);
            // One structure serves both directions: the length is 8 for sending and goes back to
            // the full capacity before receiving.
            m.length = MOX_MSG_DATA_MAX;
            MOX_MsgQReceive(resp, &m, MOX_INFINITE);
        }
        m.type = STOP;
        m.length = 0;
        MOX_MsgQSend(req, &m);
    }
    MOX_MsgQDestroy(req);
    MOX_MsgQDestroy(resp);
}

void BM_MsgQRoundTrip_Std(benchmark::State& state) {
    CStdQueue req;
    CStdQueue resp;
    auto echo = [&] {
        for (;;) {
            const int v = req.Get();
            if (v == STOP) return;
            resp.Put(v);
        }
    };
    {
        CThread t(&echo);
        for (auto _ : state) {
            req.Put(1);
            benchmark::DoNotOptimize(resp.Get());
        }
        req.Put(STOP);
    }
}

// A signal that resets itself. Two calls of Set before a Wait would merge into one, so the
// benchmarks keep a single piece of work under way at a time.
struct SDone {
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bDone = false;
    void Set() {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_bDone = true;
        }
        m_cv.notify_one();
    }
    void Wait() {
        std::unique_lock<std::mutex> lk(m_lock);
        m_cv.wait(lk, [this] { return m_bDone; });
        // Cleared under the lock that Set takes, so the next Wait really waits for the next Set.
        m_bDone = false;
    }
};

void BM_PoolDispatch_Mox(benchmark::State& state) {
    MOX_THREADPOOL_T pool = MOX_ThreadPool_Create(1, 1, 0);
    SDone done;
    for (auto _ : state) {
        // The single thread may still be marking itself idle: retry until it takes the work.
        while (MOX_ThreadPool_Work(
                   pool, [](void* d) { static_cast<SDone*>(d)->Set(); }, &done) != MOX_OK) {
        }
        // Includes the way back: the measured time runs from handing over the work until this
        // thread has seen it finished.
        done.Wait();
    }
    MOX_ThreadPool_Destroy(pool);
}

void BM_FlexPoolDispatch_Mox(benchmark::State& state) {
    // The callback is fixed at creation, so each dispatch below passes only its data pointer.
    MOX_FLEXPOOL_T pool =
        MOX_FlexThreadPool_CreateEx([](void* d) { static_cast<SDone*>(d)->Set(); }, nullptr, 1, 10000);
    SDone done;
    for (auto _ : state) {
        MOX_FlexThreadPool_Work(pool, &done);
        done.Wait();
    }
    MOX_FlexThreadPool_Destroy(pool, MOX_INFINITE);
}

// The baseline for both pools. It signals through the same SDone, so the completion costs the same
// on each side of the ratio.
void BM_PoolDispatch_Std(benchmark::State& state) {
    CStdQueue work;
    SDone done;
    auto worker = [&] {
        while (work.Get() != STOP)
            done.Set();
    };
    {
        CThread t(&worker);
        for (auto _ : state) {
            work.Put(1);
            done.Wait();
        }
        work.Put(STOP);
    }
}

void BM_MemPoolAlloc_Mox(benchmark::State& state) {
    // Built outside the timed loop, so only Alloc and Free are measured.
    mox::MOX_MemoryPoolEx pool(65536, 1, 1024, -1, true, false);
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = pool.Alloc(size);
        benchmark::DoNotOptimize(p);
        pool.Free(p);
    }
}

void BM_MemPoolAlloc_GlobalMox(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = MOX_MemPool_GlobalAlloc(size);
        benchmark::DoNotOptimize(p);
        MOX_MemPool_GlobalFree(p);
    }
}

void BM_MemPoolAlloc_Malloc(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        // Without this the compiler may remove the malloc and free pair altogether.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

// Part of the work happens on another thread, which the calling thread's CPU time would miss.
// UseRealTime also appends "/real_time" to the name, and main looks the results up by that full
// name.
BENCHMARK(BM_MsgQRoundTrip_Mox)->UseRealTime();
BENCHMARK(BM_MsgQRoundTrip_Std)->UseRealTime();
BENCHMARK(BM_PoolDispatch_Mox)->UseRealTime();
BENCHMARK(BM_FlexPoolDispatch_Mox)->UseRealTime();
BENCHMARK(BM_PoolDispatch_Std)->UseRealTime();
BENCHMARK(BM_MemPoolAlloc_Mox)->Arg(64)->Arg(4096);
BENCHMARK(BM_MemPoolAlloc_GlobalMox)->Arg(64)->Arg(4096);
BENCHMARK(BM_MemPoolAlloc_Malloc)->Arg(64)->Arg(4096);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keyed by the full benchmark name; a later run of the same name replaces the earlier
        // time.
        for (const Run& r : runs)
            m_times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatio(const char* what, const std::string& ours, const std::string& theirs) {
        auto a = m_times.find(ours);
        auto b = m_times.find(theirs);
        // A benchmark left out by a command-line filter has no entry, and its ratio is then
        // skipped. Otherwise 300 ns against 200 ns prints 1.50x.
        if (a == m_times.end() || b == m_times.end() || b->second <= 0) return;
        std::printf("%-44s %6.2fx  (%s / %s)\n", what, a->second / b->second, ours.c_str(), theirs.c_str());
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The runtime has to be up before the first benchmark creates a queue, thread or pool.
    if (MOX_Init() != MOX_OK) return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime ratios (below 1: the runtime is faster):\n");
    reporter.PrintRatio("message-queue round trip", "BM_MsgQRoundTrip_Mox/real_time", "BM_MsgQRoundTrip_Std/real_time");
    reporter.PrintRatio("fixed-pool dispatch latency", "BM_PoolDispatch_Mox/real_time",
                        "BM_PoolDispatch_Std/real_time");
    reporter.PrintRatio("flexible-pool dispatch latency", "BM_FlexPoolDispatch_Mox/real_time",
                        "BM_PoolDispatch_Std/real_time");
    // These must match the Arg values registered above, otherwise the lookup finds nothing and no
    // line is printed.
    for (const char* size : {"64", "4096"}) {
        const std::string s(size);
        reporter.PrintRatio(("carving pool alloc+free, " + s + " B").c_str(), "BM_MemPoolAlloc_Mox/" + s,
                            "BM_MemPoolAlloc_Malloc/" + s);
        reporter.PrintRatio(("global pool alloc+free, " + s + " B").c_str(), "BM_MemPoolAlloc_GlobalMox/" + s,
                            "BM_MemPoolAlloc_Malloc/" + s);
    }
    // The global pool is released while the runtime is still up, after the last benchmark that
    // allocates from it.
    MOX_MemPool_GlobalFini();
    MOX_Fini();
    benchmark::Shutdown();
    return 0;
}
