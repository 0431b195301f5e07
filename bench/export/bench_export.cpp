// Export of a 100,000-row report as a spreadsheet page against Python's csv
// writer of the same rows (the time of the write alone on both sides), and
// the package search over a folder of 1,000 files. Prints the ratios.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "services/export/CReportExporter.h"
#include "services/upgrade/FirmPackage.h"

using namespace gafren;

namespace {

// Measures two unrelated jobs inside one temporary directory: writing a large report, compared
// with a Python script that writes the same rows, and searching a folder of files for a package.
// main creates the directory and stores it in g_strDir before calling the three measuring
// functions, since they all build their paths from it. Each of them returns its best time in
// seconds or -1 on failure, and main turns a failure into the exit code after removing the
// directory.
enum : int { ROWS = 100000, SEARCH_FILES = 1000, RUNS = 3 };

std::string g_strDir;

double Seconds(const std::chrono::steady_clock::time_point& t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Row 123 gives minute 10 + 123 % 50 = 33, channel 59 and value 861. The minute stays within 10 to
// 59, so it needs no padding. The Python script repeats these formulas, so a change here must be
// made there too.
std::string Cell(int r, int c) {
    switch (c) {
    case 0: return std::to_string(r);
    case 1: return "2026-12-27 10:" + std::to_string(10 + r % 50) + ":00";
    case 2: return "motion on channel " + std::to_string(r % 64);
    default: return std::to_string(r * 7 % 1000);
    }
}

double ReportSeconds(std::string* pXml) {
    std::string& x = *pXml;
    x = "<GFTable><tHead><NameList>no,time,event,value</NameList><no>No</no><time>Time</time>"
        "<event>Event</event><value>Value</value></tHead><tBody>";
    // Must match the NameList above in spelling and order, because these become the element names
    // of each row.
    const char* const kNames[] = {"no", "time", "event", "value"};
    for (int r = 0; r < ROWS; ++r) {
        x += "<tDataItem>";
        for (int c = 0; c < 4; ++c)
            x += std::string("<") + kNames[c] + ">" + Cell(r, c) + "</" + kNames[c] + ">";
        x += "</tDataItem>";
    }
    x += "</tBody></GFTable>";
    double best = 1e9;
    for (int i = 0; i < RUNS; ++i) {
        CReportExporter exporter;
        // The clock starts once the input text and a new exporter exist, so building the rows is
        // not measured.
        const auto t0 = std::chrono::steady_clock::now();
        if (exporter.ExportReport(x.c_str(), (g_strDir + "/report.html").c_str(), REPORT_MODE_HTML) != 0) return -1;
        best = std::min(best, Seconds(t0));
    }
    return best;
}

double PythonCsvSeconds() {
    const std::string strScript = g_strDir + "/csvbench.py";
    // The stream is a temporary, destroyed at the end of this statement, which flushes and closes
    // the script before python3 opens it.
    std::ofstream(strScript) << "import csv,time,sys\n"
                                "rows=[[str(r),'2026-12-27 10:%d:00'%(10+r%50),'motion on channel %d'%(r%64),"
                                "str(r*7%1000)] for r in range("
                             << ROWS
                             << ")]\n"
                                "best=1e9\n"
                                "for i in range("
                             << RUNS
                             << "):\n"
                                "  t=time.perf_counter()\n"
                                "  with open(sys.argv[1],'w',newline='') as f:\n"
                                "    w=csv.writer(f); w.writerow(['No','Time','Event','Value']); w.writerows(rows)\n"
                                "  best=min(best,time.perf_counter()-t)\n"
                                "print(best)\n";
    const std::string strCmd = "python3 '" + strScript + "' '" + g_strDir + "/report.csv'";
    FILE* p = popen(strCmd.c_str(), "r");
    if (!p) return -1;
    double d = -1;
    // If python3 is absent or the script fails, there is no number to read and the result becomes
    // -1.
    if (std::fscanf(p, "%lf", &d) != 1) d = -1;
    pclose(p);
    return d;
}

// 999 files that are not packages and one that is, found by the search.
double SearchSeconds() {
    const std::string strFolder = g_strDir + "/pkgs";
    mkdir(strFolder.c_str(), 0755);
    std::string strJunk(4096, 'j');
    for (int i = 0; i < SEARCH_FILES - 1; ++i)
        std::ofstream(strFolder + "/file" + std::to_string(i) + ".bin", std::ios::binary) << strJunk;
    // a single package with an empty name field fits any expected name
    std::string strPkg(4096, '\0');
    uint8_t abTable[FIRM_SCRAMBLE_TABLE_LEN];
    GetFirmDescrambleTable(abTable);
    std::memcpy(&strPkg[0], FIRM_MAGIC_SINGLE, 4);
    // The same 64 ends the checksum loop and the scrambling loop below, so the three have to
    // change together.
    strPkg[8] = 64;
    // Summed while the bytes are still plain and stored at offsets 4 to 7, lowest byte first.
    // Bytes 12 to 63 are all zero here, so the sum is 0.
    uint32_t uSum = 0;
    for (int i = 12; i < 64; ++i)
        uSum += static_cast<uint8_t>(strPkg[i]);
    for (int i = 0; i < 4; ++i)
        strPkg[4 + i] = static_cast<char>((uSum >> (8 * i)) & 0xFF);
    // XOR undoes itself, so the descramble table also scrambles. The index moves on by one for
    // each 16 bytes: byte 15 uses entry 15, byte 16 uses entry 1 and byte 31 uses entry 0.
    for (size_t n = 0; n < 64; ++n)
        strPkg[n] = static_cast<char>(static_cast<uint8_t>(strPkg[n]) ^ abTable[(n + n / 16) % 16]);
    std::ofstream(strFolder + "/zz_package.bin", std::ios::binary) << strPkg;
    CFirmPackage package;
    package.Reset(strFolder, FIRM_FIRST_CHUNK_DEFAULT, false);
    // Proves that the package just built is recognised; otherwise the timed searches could miss
    // for the wrong reason.
    if (package.FindPackageInFolder(strFolder, "DS-9000") != 0) return -1;
    // the whole folder: a name no package in it has
    double best = 1e9;
    for (int i = 0; i < RUNS; ++i) {
        package.Reset(strFolder, FIRM_FIRST_CHUNK_DEFAULT, false);
        // Without the package the search has no match to stop at. Only the first pass removes a
        // file; later calls fail and their result is not needed.
        std::remove((strFolder + "/zz_package.bin").c_str());
        const auto t0 = std::chrono::steady_clock::now();
        // Here a hit is the failure, since only junk files should be left.
        if (package.FindPackageInFolder(strFolder, "DS-9000") == 0) return -1;
        best = std::min(best, Seconds(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A writable array, because mkdtemp replaces the X characters in place.
    char szTemplate[] = "/tmp/bench_export.XXXXXX";
    const char* szDir = mkdtemp(szTemplate);
    if (!szDir) return 1;
    g_strDir = szDir;
    std::string strXml;
    const double ours = ReportSeconds(&strXml);
    const double python = PythonCsvSeconds();
    // Our time over Python's, so lower is better: 0.06 s against 0.03 s prints 2.00.
    std::printf("report of %d rows as a page: %.3f s; Python csv writer: %.3f s; ratio ours/csv %.2f\n", ROWS, ours,
                python, python > 0 ? ours / python : 0.0);
    const double search = SearchSeconds();
    std::printf("package search through all of %d files: %.2f ms (%.1f us per file)\n", SEARCH_FILES, search * 1000,
                search * 1e6 / SEARCH_FILES);
    std::system(("rm -rf '" + g_strDir + "'").c_str());
    return ours < 0 || python < 0 || search < 0 ? 1 : 0;
}
