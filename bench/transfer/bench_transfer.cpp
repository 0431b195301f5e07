// Download throughput from nginx and upload throughput to lighttpd over
// loopback: the library's download and asynchronous upload sessions
// against libcurl's easy interface moving the same file to and from disk.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/engine/EngineManagers.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "services/transfer/CAsynUploadSession.h"
#include "services/transfer/CDownloadSession.h"
#include "tests/transfer/transfer_peers.h"

using namespace gafren;

namespace {

// The servers' file, the upload source and libcurl's announced upload size all take this one
// length, 268435456 bytes. The 64-bit type keeps the product with the iteration count from
// wrapping: two iterations already give 536870912.
enum : uint64_t { TRANSFER_BYTES = 256ull * 1024 * 1024 };
// The polling loops sleep this long between checks, so the end of a transfer can be noticed about
// one step late, and that delay is part of the measured time.
enum : uint32_t { WAIT_STEP_MS = 1 };
const int kRepetitions = 5;

// Benchmark functions receive nothing but the State, so the servers reach them through these
// pointers. They point at locals of main, which sets them before the benchmarks run.
transfertest::CNginxFiles* g_pNginx = nullptr;
transfertest::CLighttpdDav* g_pLighttpd = nullptr;
std::string g_strDir;

// fwrite returns whole items, and multiplying by size turns that into the byte count libcurl
// expects. A short write therefore returns less than was offered, and libcurl ends the transfer
// with a write error.
size_t WriteToFile(char* p, size_t size, size_t n, void* pFile) {
    return std::fwrite(p, size, n, static_cast<FILE*>(pFile)) * size;
}

void DownloadGafren(benchmark::State& st) {
    const std::string strUrl = g_pNginx->Url("/big.bin");
    const std::string strLocal = g_strDir + "/gafren.bin";
    for (auto _ : st) {
        const int32_t iId = GF_StartDownload_V2(strUrl.c_str(), nullptr, strLocal.c_str(), nullptr);
        if (iId < 0) {
            st.SkipWithError("start failed");
            break;
        }
        uint32_t uStatus = 0, uProgress = 0;
        // Polling ends when the query fails, when the status leaves 0 or when progress reaches
        // 100. Only the last of these counts as success below, so uProgress must keep its final
        // value after the loop.
        while (GF_GetDownloadStatus(iId, &uStatus, &uProgress) == 0 && uStatus == 0 && uProgress != 100)
            MOX_Sleep(WAIT_STEP_MS);
        // Comes before the success check so that a failed download is stopped as well.
        GF_StopDownload(iId);
        if (uProgress != 100) {
            st.SkipWithError("download failed");
            break;
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * TRANSFER_BYTES));
}

// Each iteration makes a new handle, so connecting is part of the measured time, as is closing the
// file, which flushes what stdio still buffers.
void DownloadCurl(benchmark::State& st) {
    const std::string strUrl = g_pNginx->Url("/big.bin");
    const std::string strLocal = g_strDir + "/curl.bin";
    for (auto _ : st) {
        FILE* pFile = std::fopen(strLocal.c_str(), "wb");
        CURL* pCurl = curl_easy_init();
        curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
        curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, pFile);
        const CURLcode rc = curl_easy_perform(pCurl);
        curl_easy_cleanup(pCurl);
        std::fclose(pFile);
        if (rc != CURLE_OK) {
            st.SkipWithError("curl download failed");
            break;
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * TRANSFER_BYTES));
}

void UploadGafren(benchmark::State& st) {
    const std::string strUrl = g_pLighttpd->Url("/open/gafren.bin");
    const std::string strFile = g_strDir + "/source.bin";
    for (auto _ : st) {
        const int32_t iId = GF_StartAsynUpload(strUrl.c_str(), nullptr, nullptr, strFile.c_str(), nullptr);
        if (iId < 0) {
            st.SkipWithError("start failed");
            break;
        }
        // Holding the session through a shared_ptr keeps the object alive while it is polled. A
        // null result skips the wait and is reported as a failed upload.
        std::shared_ptr<CAsynUploadSession> pSession = g_AsynUploadMgr.GetSessionAs<CAsynUploadSession>(iId);
        while (pSession && !pSession->Stopped())
            MOX_Sleep(WAIT_STEP_MS);
        // The outcome is read before the reference is dropped and the session stopped. A session
        // that stopped without being answered is a failure.
        const bool bOk = pSession && pSession->Answered();
        pSession.reset();
        GF_StopAsynUpload(iId);
        if (!bOk) {
            st.SkipWithError("upload failed");
            break;
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * TRANSFER_BYTES));
}

void UploadCurl(benchmark::State& st) {
    const std::string strUrl = g_pLighttpd->Url("/open/curl.bin");
    const std::string strFile = g_strDir + "/source.bin";
    for (auto _ : st) {
        FILE* pFile = std::fopen(strFile.c_str(), "rb");
        CURL* pCurl = curl_easy_init();
        curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
        curl_easy_setopt(pCurl, CURLOPT_UPLOAD, 1L);
        // No read callback is set, so libcurl's default one reads from this FILE* with fread.
        curl_easy_setopt(pCurl, CURLOPT_READDATA, pFile);
        // With the size known, libcurl can announce the length instead of sending the body
        // chunked. The cast matters because the argument is variadic and the option expects
        // exactly a curl_off_t.
        curl_easy_setopt(pCurl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(TRANSFER_BYTES));
        long lStatus = 0;
        const CURLcode rc = curl_easy_perform(pCurl);
        // Must precede the cleanup, which frees the handle that holds the response code.
        curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lStatus);
        curl_easy_cleanup(pCurl);
        std::fclose(pFile);
        // libcurl reports CURLE_OK even when the server answers with an HTTP error, so the status
        // is tested too: 201 passes, 403 does not.
        if (rc != CURLE_OK || lStatus >= 300) {
            st.SkipWithError("curl upload failed");
            break;
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * TRANSFER_BYTES));
}

// Keeps the fastest repetition of each run and prints libcurl time / our time.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // The library also hands over mean, median and other aggregates; only the "min"
            // statistic that main adds is kept.
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "min" || r.error_occurred) continue;
            const std::string strName = r.run_name.function_name;  // "<op>/<side>"
            const size_t nSlash = strName.find('/');
            // "Download/Gafren" is split into m_times["Download"]["Gafren"]. A name without a
            // slash is not recorded.
            if (nSlash != std::string::npos)
                m_times[strName.substr(0, nSlash)][strName.substr(nSlash + 1)] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // With 200 ms for ours and 250 ms for libcurl this prints 1.25x. The side names looked up here
    // must match the ones main registers.
    void PrintRatios() const {
        std::printf("\nspeed relative to libcurl (libcurl time / our time; above 1 is faster):\n");
        const std::map<std::string, double> kGoals = {{"Download", 1.0}, {"Upload", 0.9}};
        for (const auto& it : m_times) {
            auto ours = it.second.find("Gafren");
            auto theirs = it.second.find("libcurl");
            // A benchmark filter or an error can leave one side without a time; such an operation
            // gets no line, and a zero time is never divided by.
            if (ours == it.second.end() || theirs == it.second.end() || ours->second <= 0) continue;
            auto goal = kGoals.find(it.first);
            std::printf("  %-10s %6.2fx (goal %.1fx)\n", it.first.c_str(), theirs->second / ours->second,
                        goal == kGoals.end() ? 0.0 : goal->second);
        }
    }

private:
    // Operation, then side, to the fastest time per iteration. Both sides use the same time unit,
    // so it cancels out in the ratio.
    std::map<std::string, std::map<std::string, double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    MOX_Init();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Declared before the servers and therefore destroyed after them.
    testpeers::CTempDir dir("bench-transfer");
    g_strDir = dir.Path();
    transfertest::CNginxFiles nginx;
    transfertest::CLighttpdDav lighttpd;
    std::string strReason;
    // The || stops at the first server that fails, so strReason holds that server's message.
    if (!nginx.Start(&strReason) || !lighttpd.Start("admin", "Pa55word", &strReason)) {
        std::fprintf(stderr, "bench_transfer: %s\n", strReason.c_str());
        return 1;
    }
    // One buffer fills both the file nginx serves and the upload source, so both directions move
    // the same bytes.
    const std::string strData = transfertest::RandomBytes(TRANSFER_BYTES, 1);
    testpeers::WriteFile(nginx.Root() + "/big.bin", strData);
    testpeers::WriteFile(g_strDir + "/source.bin", strData);
    g_pNginx = &nginx;
    g_pLighttpd = &lighttpd;
    std::vector<benchmark::internal::Benchmark*> all = {
        benchmark::RegisterBenchmark("Download/Gafren", DownloadGafren),
        benchmark::RegisterBenchmark("Download/libcurl", DownloadCurl),
        benchmark::RegisterBenchmark("Upload/Gafren", UploadGafren),
        benchmark::RegisterBenchmark("Upload/libcurl", UploadCurl),
    };
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    // Five repetitions of two iterations make ten transfers per benchmark. Real time is used
    // because much of the work is waiting, which the calling thread's CPU time would not show.
    for (auto* b : all)
        b->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("min", fastest)
            ->UseRealTime()
            ->Iterations(2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
