// Local recording through one play port (the port's recording hand-over,
// the stream converter and the stand-in converter's own thread writing the
// file) against a plain write of the same blocks, one write each; and the
// time one JPEG or BMP capture of a playing port takes, file written. The
// stream from the simulator stalls after its first frame, so the recording
// sees only the blocks handed to it here. Figures are printed next to their
// goals, never asserted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gafren.h"
#include "play/ports/CGafrenMgr.h"
#include "runtime/mox.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "tools/devsim/rtsp_server.h"

using namespace gafren;

namespace {

enum : uint32_t {
    BENCH_BLOCKS = 50000,
    BENCH_RUNS = 3,
    BENCH_CAPTURES = 200,
    BENCH_RECORD_TARGET = 3,
    BENCH_RECORD_HEAD = 8,  // the stand-in converter's record head
    BENCH_FILE_MODE = 0600,
    BENCH_WAIT_MS = 10000,
    BENCH_POLL_MS = 10,
};

const char kStandinDir[] = GAFREN_STANDIN_DIR;
const double kRecordGoal = 0.9;

uint64_t NowUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int64_t FileSize(const std::string& strPath) {
    MOX_HANDLE hFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
    if (!hFile) return -1;
    MOX_FILESTAT_T stat = {};
    const bool bStat = MOX_FileStat(hFile, &stat) == MOX_OK;
    MOX_CloseFile(hFile);
    return bStat ? static_cast<int64_t>(stat.size) : -1;
}

// One write call per block, as a plain program would store them.
uint64_t PlainWrite(const std::string& strPath, const std::vector<std::vector<uint8_t>>& blocks) {
    const uint64_t uStart = NowUs();
    MOX_HANDLE hFile =
        MOX_OpenFile(strPath.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, BENCH_FILE_MODE);
    if (!hFile) return 0;
    for (const std::vector<uint8_t>& block : blocks) {
        uint32_t uWritten = 0;
        MOX_WriteFile(hFile, block.data(), static_cast<uint32_t>(block.size()), &uWritten);
    }
    MOX_CloseFile(hFile);
    return NowUs() - uStart;
}

// The blocks through the port's recording, from the start to the stop that
// has every one of them in the file.
// *pHandOverUs: the part until the last block was handed over.
uint64_t Record(int32_t iIndex, CGafren& port, const std::string& strPath,
                const std::vector<std::vector<uint8_t>>& blocks, uint64_t* pHandOverUs) {
    const uint64_t uStart = NowUs();
    if (GF_StartSave(iIndex, strPath.c_str(), BENCH_RECORD_TARGET, 0) != 0) return 0;
    for (const std::vector<uint8_t>& block : blocks)
        port.WriteRecordData(block.data(), static_cast<uint32_t>(block.size()));
    *pHandOverUs = NowUs() - uStart;
    if (GF_StopSave(iIndex) != 0) return 0;
    return NowUs() - uStart;
}

uint64_t MedianCaptureUs(int32_t iIndex, const std::string& strPath, bool bJpeg) {
    std::vector<uint64_t> samples;
    for (uint32_t i = 0; i < BENCH_CAPTURES; ++i) {
        const uint64_t uStart = NowUs();
        const int32_t iResult =
            bJpeg ? GF_JPEGCapture(iIndex, strPath.c_str()) : GF_BMPCapture(iIndex, strPath.c_str());
        if (iResult != 0) return 0;
        samples.push_back(NowUs() - uStart);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main() {
    const char* pszTemp = std::getenv("TMPDIR");
    const std::string strDir = std::string(pszTemp && *pszTemp ? pszTemp : "/tmp") + "/gafren-bench-capture-" +
                               std::to_string(MOX_GetTickMs());
    if (MOX_MakeDir(strDir.c_str()) != MOX_OK) {
        std::fprintf(stderr, "bench_capture: cannot make %s\n", strDir.c_str());
        return 1;
    }
    if (GF_InitLib(kStandinDir) != 0) {
        std::fprintf(stderr, "bench_capture: GF_InitLib failed (%u)\n", GF_GetLastError());
        return 1;
    }
    devsim::CRtspServer server;
    server.SetAction(devsim::RtspStreamAction::Stall, 1);
    if (!server.Start()) return 1;
    static int s_iWindow = 0;
    const int32_t iIndex = GF_Play(server.Url("/live/channels/1").c_str(), "", 2, &s_iWindow, nullptr, nullptr, 0,
                                   nullptr, nullptr, -1, nullptr);
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().Find(iIndex);
    if (iIndex < 0 || !pPort) {
        std::fprintf(stderr, "bench_capture: GF_Play failed (%u)\n", GF_GetLastError());
        return 1;
    }
    // A picture needs a frame shown.
    const uint64_t uDeadline = MOX_GetTickMs() + BENCH_WAIT_MS;
    while (GF_GetPlayedTime(iIndex) == 0 && MOX_GetTickMs() < uDeadline && server.FramesSent() == 0)
        MOX_Sleep(BENCH_POLL_MS);

    std::vector<std::vector<uint8_t>> blocks;
    uint64_t uBytes = 0, uExpected = synthstream::SYNTH_MEDIA_HEADER;
    for (uint32_t n = 0; n < BENCH_BLOCKS; ++n) {
        blocks.push_back(synthstream::MakeFrame(n, n * 40u, synthstream::DefaultPayloadLength(n)));
        uBytes += blocks.back().size();
        uExpected += BENCH_RECORD_HEAD + blocks.back().size();
    }
    const std::string strRecord = strDir + "/record.bin";
    const std::string strPlain = strDir + "/plain.bin";
    uint64_t uRecordUs = UINT64_MAX, uPlainUs = UINT64_MAX, uHandOverUs = 0;
    bool bWhole = true;
    for (uint32_t uRun = 0; uRun < BENCH_RUNS; ++uRun) {
        uint64_t uHandOver = 0;
        const uint64_t uRec = Record(iIndex, *pPort, strRecord, blocks, &uHandOver);
        bWhole = bWhole && uRec != 0 && FileSize(strRecord) == static_cast<int64_t>(uExpected);
        if (uRec && uRec < uRecordUs) {
            uRecordUs = uRec;
            uHandOverUs = uHandOver;
        }
        const uint64_t uPlain = PlainWrite(strPlain, blocks);
        if (uPlain) uPlainUs = std::min(uPlainUs, uPlain);
    }
    const double dMiB = static_cast<double>(uBytes) / (1024.0 * 1024.0);
    std::printf("local recording of %u blocks (%.1f MiB), fastest of %u runs:\n", BENCH_BLOCKS, dMiB, BENCH_RUNS);
    std::printf("  through the play port's recording %10.1f MiB/s%s\n", dMiB / (uRecordUs / 1e6),
                bWhole ? "" : "  (the file missed blocks!)");
    std::printf("    of which handing the blocks over %10.1f ms (the rest: the converter writing)\n",
                static_cast<double>(uHandOverUs) / 1e3);
    std::printf("  plain write, one call a block     %10.1f MiB/s\n", dMiB / (uPlainUs / 1e6));
    std::printf("  ratio (recording / plain)         %10.2fx (goal %.2fx)\n",
                static_cast<double>(uPlainUs) / static_cast<double>(uRecordUs), kRecordGoal);

    const std::string strPicture = strDir + "/picture";
    std::printf("\npicture capture of a playing port, median of %u:\n", BENCH_CAPTURES);
    std::printf("  GF_JPEGCapture                    %10.0f us a picture\n",
                static_cast<double>(MedianCaptureUs(iIndex, strPicture + ".jpg", true)));
    std::printf("  GF_BMPCapture                     %10.0f us a picture\n",
                static_cast<double>(MedianCaptureUs(iIndex, strPicture + ".bmp", false)));

    pPort.reset();
    GF_Stop(iIndex);
    server.Stop();
    GF_FiniLib();
    for (const std::string& strFile : {strRecord, strPlain, strPicture + ".jpg", strPicture + ".bmp"})
        MOX_DeleteFile(strFile.c_str());
    MOX_RemoveDir(strDir.c_str());
    return bWhole ? 0 : 1;
}
