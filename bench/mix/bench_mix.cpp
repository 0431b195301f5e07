// A 10-minute pair of recordings (video at 25 frames/s, audio at 50
// frames/s, generated in the synthetic stream format) mixed into one file
// through the exports on the transform stand-in. Prints the frames per
// second of the whole mix (split into raw files, merge, output) and, for
// scale, its time against one plain read of the sources and write of the
// output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gafren.h"
#include "runtime/mox.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "siblings/velquist/VelquistStandinFormat.h"

namespace {

// Generates a video and an audio recording, has the library mix them into one file, and relates
// the time to a plain copy of the same sources. main initialises the library, writes both sources
// once and then alternates MixOnce and CopyOnce, keeping the fastest of each. A mix runs in the
// background, so MixOnce polls its status until it finishes, fails or runs out of time. A failed
// mix ends the program with exit code 1.
enum : uint32_t {
    SECONDS = 600,
    VIDEO_STEP_MS = 40,
    AUDIO_STEP_MS = 20,
    AUDIO_PAYLOAD = 320,
    RUNS = 3,
    WAIT_MS = 600000,
};

const char kStandinDir[] = GAFREN_STANDIN_DIR;

double Seconds(const std::chrono::steady_clock::time_point& t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Returns the number of frames written: 600 s at 40 ms a frame gives 15000 for video, and at 20 ms
// gives 30000 for audio.
uint32_t WriteSource(const std::string& strPath, bool bVideo) {
    std::vector<uint8_t> h = synthstream::MakeMediaHeader();
    if (!bVideo) h[velqstandin::HEADER_KIND_AT] = velqstandin::HEADER_KIND_AUDIO;
    // The audio starts 10 ms after the video, so the base times of the two sources differ.
    velqstandin::PutBaseMs(h.data(), velqstandin::DEFAULT_BASE_MS + (bVideo ? 0 : 10));
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
    const uint32_t uStep = bVideo ? VIDEO_STEP_MS : AUDIO_STEP_MS;
    const uint32_t uFrames = SECONDS * 1000 / uStep;
    for (uint32_t n = 0; n < uFrames; ++n) {
        const std::vector<uint8_t> f =
            synthstream::MakeFrame(n, n * uStep, bVideo ? synthstream::DefaultPayloadLength(n) : AUDIO_PAYLOAD);
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    return uFrames;
}

// One mix; its time in seconds, or -1.
double MixOnce(const std::string& strVideo, const std::string& strAudio, const std::string& strOut) {
    const char* audio[] = {strAudio.c_str()};
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t iId = GF_SycVideoAndAudioFiles(strVideo.c_str(), audio, 1, strOut.c_str());
    if (iId < 0) return -1;
    uint32_t uState = 0, uProgress = 0;
    const uint64_t uEnd = MOX_GetTickMs() + WAIT_MS;
    // State 0 with progress below 100 means still running. The loop also ends when the status call
    // fails or the deadline passes, and the check at the end tells success from these.
    while (GF_GetSycVAStatus(iId, &uState, &uProgress) == 0 && uState == 0 && uProgress != 100 &&
           MOX_GetTickMs() < uEnd)
        std::this_thread::yield();
    // Taken before the stop call, so releasing the mix is not measured. Yielding instead of
    // sleeping keeps the end time from being rounded up to a sleep interval.
    const double seconds = Seconds(t0);
    GF_StopSycVAFiles(iId);
    // A failure or a timeout leaves either a state other than 0 or a progress below 100, and both
    // give -1.
    return uState == 0 && uProgress == 100 ? seconds : -1;
}

double CopyOnce(const std::string& strVideo, const std::string& strAudio, const std::string& strOut) {
    const auto t0 = std::chrono::steady_clock::now();
    std::ofstream out(strOut, std::ios::binary | std::ios::trunc);
    for (const std::string& strIn : {strVideo, strAudio}) {
        std::ifstream in(strIn, std::ios::binary);
        out << in.rdbuf();
    }
    // Closed before the clock is read, so that data still in the stream's buffer is written within
    // the measured time.
    out.close();
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char szTemplate[] = "/tmp/bench_mix.XXXXXX";
    const char* szDir = mkdtemp(szTemplate);
    // The library must be initialised before the first mix; an mkdtemp failure is caught first by
    // the short circuit.
    if (!szDir || GF_InitLib(kStandinDir) != 0) return 1;
    const std::string strDir = szDir;
    const std::string strVideo = strDir + "/video.src", strAudio = strDir + "/audio.src";
    const uint32_t uFrames = WriteSource(strVideo, true) + WriteSource(strAudio, false);
    double best = 1e9, copy = 1e9;
    for (uint32_t i = 0; i < RUNS; ++i) {
        const double t = MixOnce(strVideo, strAudio, strDir + "/out.mix");
        if (t < 0) {
            std::printf("mix failed\n");
            GF_FiniLib();
            return 1;
        }
        best = std::min(best, t);
        // Copied right after the mix, from the same sources, so both times come from similar
        // conditions.
        copy = std::min(copy, CopyOnce(strVideo, strAudio, strDir + "/copy.bin"));
    }
    // The rate uses the frames of both sources, 15000 + 30000 = 45000, so a best time of 1.5 s
    // prints 30000 frames/s.
    std::printf("mix of a %u-second video and audio pair (%u frames): %.3f s, %.0f frames/s; "
                "plain copy of the same bytes %.3f s, ratio mix/copy %.1f\n",
                static_cast<unsigned>(SECONDS), uFrames, best, uFrames / best, copy, copy > 0 ? best / copy : 0.0);
    GF_FiniLib();
    std::system(("rm -rf '" + strDir + "'").c_str());
    return 0;
}
