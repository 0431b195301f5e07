// HTTP round trip and download throughput on loopback nginx: the library
// against libcurl's easy interface doing the same work.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/http/CHttpClient.h"
#include "gafren.h"
#include "runtime/mox.h"
#include "tests/common/testpeers_tls.h"

using namespace gafren;

namespace {

// Compares the library with libcurl on two jobs against a local nginx: fetching a tiny file, and
// downloading a large one in pieces. main starts the server with both files and publishes it
// through g_pNginx, which the benchmark functions read, so it has to be set before they run. Each
// function marks itself as failed if a transfer does not complete, which keeps a broken run out of
// the ratios. CRatioReporter pairs the two sides by the registered name, operation/side.
enum : size_t { THROUGHPUT_BYTES = 100u * 1024u * 1024u, READ_PIECE = 256u * 1024u };
const int kRepetitions = 5;

testpeers::CTestCa* g_pCa = nullptr;
// Points to a local of main, so it is valid only while main runs.
testpeers::CNginxTls* g_pNginx = nullptr;

// Called by libcurl for each piece of body. It must return the full piece size, since any other
// value makes libcurl abort the transfer; the caller's counter arrives through pUser.
size_t DiscardBody(char*, size_t nSize, size_t nCount, void* pUser) {
    *static_cast<size_t*>(pUser) += nSize * nCount;
    return nSize * nCount;
}

// A new connection per request, as the library does.
void RoundTripGafren(benchmark::State& st) {
    const std::string strUrl = g_pNginx->PlainUrl("/hello.txt");
    for (auto _ : st) {
        char* pResult = nullptr;
        if (GF_SendHttpSynRequest(1, strUrl.c_str(), nullptr, nullptr, 5000, &pResult) != 0) {
            // A benchmark has to leave its loop after SkipWithError, hence the return.
            st.SkipWithError("request failed");
            return;
        }
        benchmark::DoNotOptimize(pResult[0]);
        // The result is handed over to the caller, so each iteration frees its own.
        std::free(pResult);
    }
}

// One GET on a new easy handle (so a new connection); true when the whole
// body of nExpected bytes came. lBufferSize 0 keeps libcurl's default.
bool CurlGet(const std::string& strUrl, size_t nExpected, long lBufferSize) {
    CURL* pCurl = curl_easy_init();
    if (pCurl == nullptr) {
        return false;
    }
    size_t nBytes = 0;
    curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, DiscardBody);
    curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &nBytes);
    // Closes the connection after the transfer. Together with the new handle, which starts with an
    // empty connection cache, this makes each call pay for a connect.
    curl_easy_setopt(pCurl, CURLOPT_FORBID_REUSE, 1L);
    if (lBufferSize != 0) {
        // curl_easy_setopt is variadic and reads a long for this option, so the parameter has to
        // be a long.
        curl_easy_setopt(pCurl, CURLOPT_BUFFERSIZE, lBufferSize);
    }
    const CURLcode rc = curl_easy_perform(pCurl);
    curl_easy_cleanup(pCurl);
    // CURLE_OK alone does not check what was served: an error page is also a successful transfer,
    // and the byte count is what exposes it.
    return rc == CURLE_OK && nBytes == nExpected;
}

void RoundTripCurl(benchmark::State& st) {
    const std::string strUrl = g_pNginx->PlainUrl("/hello.txt");
    for (auto _ : st) {
        // 5 is the length of "hello", the content main gives to hello.txt.
        if (!CurlGet(strUrl, 5, 0)) {
            st.SkipWithError("curl request failed");
            return;
        }
    }
}

void ThroughputGafren(benchmark::State& st) {
    const std::string strUrl = g_pNginx->PlainUrl("/big.bin");
    std::vector<char> vecBuffer(READ_PIECE);
    for (auto _ : st) {
        gafren::CHttpClient client;
        // The calls depend on one another in this order, and || stops at the first that fails.
        if (client.Open(1, strUrl.c_str(), nullptr, 5000) != 0 || client.SendRequest(nullptr, nullptr, 0, 5000) != 0 ||
            client.RecvHead_Ex(5000) != 0) {
            st.SkipWithError("request failed");
            return;
        }
        size_t nTotal = 0;
        while (nTotal < THROUGHPUT_BYTES) {
            // A call may return less than a full piece, so the loop adds up what came. At best,
            // 100 MiB takes 400 calls of 256 KiB.
            const int32_t n = client.RecvContent(vecBuffer.data(), READ_PIECE, 5000);
            if (n <= 0) {
                break;
            }
            nTotal += static_cast<size_t>(n);
        }
        client.Close();
        // Catches a connection that ended or timed out early, which would otherwise count as a
        // fast download.
        if (nTotal != THROUGHPUT_BYTES) {
            st.SkipWithError("short body");
            return;
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * THROUGHPUT_BYTES));
}

void ThroughputCurl(benchmark::State& st) {
    const std::string strUrl = g_pNginx->PlainUrl("/big.bin");
    for (auto _ : st) {
        // Passes the piece size as libcurl's buffer size, so that both sides read in pieces of up
        // to 256 KiB.
        if (!CurlGet(strUrl, THROUGHPUT_BYTES, static_cast<long>(READ_PIECE))) {
            st.SkipWithError("curl request failed");
            return;
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * THROUGHPUT_BYTES));
}

// Keeps the fastest repetition of each run and prints libcurl time / our time.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Failed runs and the other aggregates are dropped, leaving one time per operation and
            // side.
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "min" || r.error_occurred) {
                continue;
            }
            const std::string strName = r.run_name.function_name;  // "<op>/<side>"
            // "RoundTrip/Gafren" splits at 9 into the operation "RoundTrip" and the side "Gafren".
            // These names carry no size, so one slash is enough.
            const size_t nSlash = strName.find('/');
            if (nSlash != std::string::npos) {
                m_times[strName.substr(0, nSlash)][strName.substr(nSlash + 1)] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nspeed relative to libcurl (libcurl time / our time; above 1 is faster):\n");
        for (const auto& it : m_times) {
            auto ours = it.second.find("Gafren");
            auto theirs = it.second.find("libcurl");
            // Skips an operation for which one side was filtered out or failed, and avoids
            // dividing by zero.
            if (ours == it.second.end() || theirs == it.second.end() || ours->second <= 0) {
                continue;
            }
            std::printf("  %-12s %6.2fx\n", it.first.c_str(), theirs->second / ours->second);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    MOX_Init();
    // Done before any easy handle exists and while the program has a single thread; the matching
    // cleanup comes after the last benchmark.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    testpeers::CTestCa ca;
    testpeers::CNginxTls nginx;
    std::string strReason;
    if (!ca.Make(&strReason)) {
        std::fprintf(stderr, "bench_http: %s\n", strReason.c_str());
        return 1;
    }
    // The files are added before the server starts, and their names must match the URLs the
    // benchmarks ask for.
    nginx.AddFile("hello.txt", "hello");
    nginx.AddFile("big.bin", std::string(THROUGHPUT_BYTES, 'z'));
    // The certificate and key are needed for the start, though the benchmarks use the plain URLs.
    if (!nginx.Start(ca.Cert(testpeers::CTestCa::GOOD), ca.Key(testpeers::CTestCa::GOOD), &strReason)) {
        std::fprintf(stderr, "bench_http: %s\n", strReason.c_str());
        return 1;
    }
    g_pCa = &ca;
    g_pNginx = &nginx;
    std::vector<benchmark::internal::Benchmark*> all = {
        benchmark::RegisterBenchmark("RoundTrip/Gafren", RoundTripGafren),
        benchmark::RegisterBenchmark("RoundTrip/libcurl", RoundTripCurl),
        benchmark::RegisterBenchmark("Throughput/Gafren", ThroughputGafren),
        benchmark::RegisterBenchmark("Throughput/libcurl", ThroughputCurl),
    };
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    for (auto* b : all) {
        // Real time is needed because the server works in another process and most of a round trip
        // is waiting, which this process's CPU time would leave out.
        b->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Has to outlive the run, as PrintRatios reads what ReportRuns stored.
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
