// Base64, MD5 and SHA-256 against OpenSSL on the same inputs, in one run; the
// summary prints each pair's speed ratio (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/codec/Base64.h"
#include "core/codec/Md5.h"
#include "core/codec/Sha2.h"

using namespace gafren;

namespace {

// Runs each codec operation on both libraries at each of these sizes and prints how their times
// compare. main registers the pairs under names of the form operation/side/size, and that form is
// a contract: CRatioReporter splits the names again to find the two halves of a pair. Each
// benchmark function prepares its input before the timed loop and reports throughput in raw bytes.
// The ratios can be printed only after the run, from the times the reporter has collected.
const size_t kSizes[] = {1024, 1024 * 1024};
const int kRepetitions = 5;

std::vector<unsigned char> Input(size_t n) {
    // Seeding with the size makes the bytes repeatable, so both sides of a pair work on the same
    // data.
    std::mt19937 rng(static_cast<unsigned>(n));
    std::vector<unsigned char> b(n);
    for (auto& x : b)
        x = static_cast<unsigned char>(rng());
    return b;
}

std::string EncodedInput(size_t n) {
    std::vector<unsigned char> b = Input(n);
    // The encoder returns a malloc'd, terminated string that the caller must free; it is copied
    // into s first.
    char* p = Base64Encode(static_cast<unsigned>(n), b.data());
    std::string s = p;
    std::free(p);
    return s;
}

void OursBase64Encode(benchmark::State& st, size_t n) {
    auto in = Input(n);
    for (auto _ : st) {
        // Allocation and release are inside the timed loop because the encoder returns a new
        // buffer on each call.
        char* p = Base64Encode(static_cast<unsigned>(n), in.data());
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void OsslBase64Encode(benchmark::State& st, size_t n) {
    auto in = Input(n);
    for (auto _ : st) {
        // Same work as ours: a fresh output buffer per call.
        unsigned char* p = static_cast<unsigned char*>(std::malloc(n * 4 / 3 + 4));
        // EVP_EncodeBlock writes whole groups of four and a terminating zero. For n = 1024 that is
        // 342 * 4 + 1 = 1369 bytes, just what 1024 * 4 / 3 + 4 allocates, so the extra 4 cannot be
        // reduced for such sizes.
        benchmark::DoNotOptimize(EVP_EncodeBlock(p, in.data(), static_cast<int>(n)));
        std::free(p);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void OursBase64Decode(benchmark::State& st, size_t n) {
    std::string text = EncodedInput(n);
    std::vector<unsigned char> out(Base64DecodedMaxSize(text.size()));
    for (auto _ : st)
        benchmark::DoNotOptimize(Base64Decode(out.data(), out.size(), text.data(), text.size()));
    // Counts the n decoded bytes rather than the longer text, so decode and encode throughput use
    // the same measure.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void OsslBase64Decode(benchmark::State& st, size_t n) {
    std::string text = EncodedInput(n);
    // As long as the text, which is ample: EVP_DecodeBlock writes three bytes for every four
    // characters, padding included, so 1368 characters give 1026 bytes and not 1024.
    std::vector<unsigned char> out(text.size());
    for (auto _ : st)
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void OursMd5(benchmark::State& st, size_t n) {
    auto in = Input(n);
    char hex[MD5_HEX_SIZE];
    for (auto _ : st) {
        MD5Hex(in.data(), n, hex);
        benchmark::DoNotOptimize(hex);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void OursSha256(benchmark::State& st, size_t n) {
    auto in = Input(n);
    char hex[SHA256_HEX_SIZE];
    for (auto _ : st) {
        Sha256Hex(in.data(), n, hex);
        benchmark::DoNotOptimize(hex);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void OsslDigest(benchmark::State& st, const char* name, size_t n) {
    auto in = Input(n);
    // Looked up by name once, outside the loop, so that the timed part holds only the hashing
    // steps. The context is reused as well, since each init starts a new digest.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : st) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), n);
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

// Collects the time of every run by (operation/size, side) and prints the ratios at the end.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Of the aggregates only the "min" that main adds is kept; mean, median and the others
            // would overwrite one another under the same key.
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "min" || r.error_occurred) continue;
            std::string name = r.run_name.function_name;  // "<op>/<side>/<size>"
            // For "Base64Encode/Gafren/1024" the slashes are at 12 and 19, giving the key
            // "Base64Encode/1024" and the side "Gafren". A name with fewer than two slashes is
            // left out of the ratios.
            size_t a = name.find('/'), b = name.rfind('/');
            if (a == std::string::npos || a == b) continue;
            std::string key = name.substr(0, a) + "/" + name.substr(b + 1);
            m_times[key][name.substr(a + 1, b - a - 1)] = r.GetAdjustedRealTime();
        }
        // The base class still prints the usual table; without this call the console would show
        // only the ratios.
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nspeed relative to OpenSSL (OpenSSL time / our time; above 1 is faster):\n");
        for (const auto& it : m_times) {
            auto ours = it.second.find("Gafren"), theirs = it.second.find("OpenSSL");
            // A pair may be incomplete, for instance when a command-line filter selected one side
            // only. A time of zero is skipped because it is the divisor.
            if (ours == it.second.end() || theirs == it.second.end() || ours->second <= 0) continue;
            // Their time over ours: 3 ms against 2 ms prints 1.50x. Both times must be in the same
            // unit, which holds while neither side sets its own.
            std::printf("  %-22s %6.2fx\n", it.first.c_str(), theirs->second / ours->second);
        }
    }

private:
    // Outer key operation/size, inner key side. Being ordered, the map prints by name and not in
    // order of registration.
    std::map<std::string, std::map<std::string, double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<benchmark::internal::Benchmark*> all;
    for (size_t n : kSizes) {
        std::string s = "/" + std::to_string(n);
        // The trailing n is bound to the function as its extra argument, while the name carries
        // the same number as text for the reporter.
        all.push_back(benchmark::RegisterBenchmark(("Base64Encode/Gafren" + s).c_str(), OursBase64Encode, n));
        all.push_back(benchmark::RegisterBenchmark(("Base64Encode/OpenSSL" + s).c_str(), OsslBase64Encode, n));
        all.push_back(benchmark::RegisterBenchmark(("Base64Decode/Gafren" + s).c_str(), OursBase64Decode, n));
        all.push_back(benchmark::RegisterBenchmark(("Base64Decode/OpenSSL" + s).c_str(), OsslBase64Decode, n));
        all.push_back(benchmark::RegisterBenchmark(("MD5/Gafren" + s).c_str(), OursMd5, n));
        all.push_back(benchmark::RegisterBenchmark(("MD5/OpenSSL" + s).c_str(), OsslDigest, "MD5", n));
        all.push_back(benchmark::RegisterBenchmark(("SHA256/Gafren" + s).c_str(), OursSha256, n));
        all.push_back(benchmark::RegisterBenchmark(("SHA256/OpenSSL" + s).c_str(), OsslDigest, "SHA256", n));
    }
    // The fastest repetition is the one least disturbed by other work on the machine.
    auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    // Each benchmark repeats 5 times and reports aggregates only. The statistic's name must stay
    // "min", as the reporter selects by it.
    for (auto* b : all)
        b->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->ComputeStatistics("min", fastest);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    // Tells which implementation the SHA256 figures above were measured with.
    std::printf("SHA-2 extensions %s\n", Sha2HardwareActive() ? "in use" : "not in use");
    benchmark::Shutdown();
    return 0;
}
