// Key-service plug-in stand-in: scales the mean of the two input frames to
// the output size (planar YUV 4:2:0, nearest sample) and derives the result
// file from the data file and T_pitch, reporting its progress in ten steps.
//
// Option POKAV_STEP_MS:<n>: time one step takes (default 0).
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "siblings/abi/PokavApi.h"
#include "siblings/common/StandinFrame.h"

namespace {
const char kLib[] = "Okavel";
// BAD_INPUT answers unusable arguments; FAIL_CODE is the code handed to CallFails for failures a
// test asks for.
enum : int32_t { BAD_INPUT = 3, FAIL_CODE = 9, STEPS = 10, STANDIN_VERSION = 0x0100 };

struct PLUGIN {
    uint32_t nW, nH, nOutW, nOutH;
    // Atomic because a caller may poll the progress from another thread while POKAV_Plugin_Process
    // is still running.
    std::atomic<int32_t> nProgress{0};
};

// One plane of the output: each sample the mean of the two frames' nearest ones.
void ScalePlane(const uint8_t* pA, const uint8_t* pB, uint32_t nW, uint32_t nH, uint8_t* pOut, uint32_t nOutW,
                uint32_t nOutH) {
    for (uint32_t y = 0; y < nOutH; ++y) {
        // Multiplying in 64 bits avoids overflow, and y < nOutH keeps the row below nH. Scaling 4
        // rows to 6 reads rows 0, 0, 1, 2, 2, 3.
        const uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * nH / nOutH);
        for (uint32_t x = 0; x < nOutW; ++x) {
            const uint32_t sx = static_cast<uint32_t>(static_cast<uint64_t>(x) * nW / nOutW);
            const size_t n = static_cast<size_t>(sy) * nW + sx;
            // The sum is formed as int, so it cannot wrap: 255 and 254 give 509 / 2 = 254.
            pOut[static_cast<size_t>(y) * nOutW + x] = static_cast<uint8_t>((pA[n] + pB[n]) / 2);
        }
    }
}
}  // namespace

STANDIN_EXPORT int32_t POKAV_GetVersion(void) {
    standin::LogCall(kLib, "POKAV_GetVersion", "%s", "");
    return STANDIN_VERSION;
}

STANDIN_EXPORT int32_t POKAV_Plugin_Create(POKAV_INPUT* pInput, void** phPlugin) {
    int32_t nCode = 0;
    if (!pInput || !phPlugin) {
        standin::LogCall(kLib, "POKAV_Plugin_Create", "null");
        return BAD_INPUT;
    }
    if (standin::CallFails(kLib, "POKAV_Plugin_Create", FAIL_CODE, &nCode,
                           "W=%u,H=%u,w=%u,h=%u,p2=%u,p11=%u,pitch=%.2f", pInput->aParams[POKAV_PARAM_W],
                           pInput->aParams[POKAV_PARAM_H], pInput->aParams[POKAV_PARAM_OUT_W],
                           pInput->aParams[POKAV_PARAM_OUT_H], pInput->aParams[2], pInput->aParams[11],
                           static_cast<double>(pInput->fPitch)))
        return nCode;
    PLUGIN* p = new PLUGIN;
    p->nW = pInput->aParams[POKAV_PARAM_W];
    p->nH = pInput->aParams[POKAV_PARAM_H];
    p->nOutW = pInput->aParams[POKAV_PARAM_OUT_W];
    p->nOutH = pInput->aParams[POKAV_PARAM_OUT_H];
    // Each side must be at least 2 because the chroma planes are half as wide and high, and a side
    // of 1 would halve to 0. On refusal the new object is deleted and *phPlugin stays unchanged.
    if (p->nW < 2 || p->nH < 2 || p->nOutW < 2 || p->nOutH < 2 || !pInput->pFrames || !pInput->pData) {
        delete p;
        return BAD_INPUT;
    }
    *phPlugin = p;
    return 0;
}

STANDIN_EXPORT int32_t POKAV_Plugin_Process(void* hPlugin, POKAV_INPUT* pInput, POKAV_OUTPUT* pOutput) {
    int32_t nCode = 0;
    if (standin::CallFails(kLib, "POKAV_Plugin_Process", FAIL_CODE, &nCode, "%s", hPlugin ? "handle" : "null"))
        return nCode;
    PLUGIN* p = static_cast<PLUGIN*>(hPlugin);
    if (!p || !pInput || !pOutput || !pOutput->pResult || !pOutput->pFrame) return BAD_INPUT;
    int32_t nStepMs = 0;
    standin::OptionSet("POKAV_STEP_MS", 0, &nStepMs);
    // A 4:2:0 frame has a full luma plane and two quarter-size chroma planes. At 640x480 that is
    // 460800 bytes, and the second frame starts right behind the first.
    const size_t nInFrame = static_cast<size_t>(p->nW) * p->nH * 3 / 2;
    const uint8_t* pA = pInput->pFrames;
    const uint8_t* pB = pInput->pFrames + nInFrame;
    const size_t nInY = static_cast<size_t>(p->nW) * p->nH;
    const size_t nOutY = static_cast<size_t>(p->nOutW) * p->nOutH;
    for (int32_t nStep = 1; nStep <= STEPS; ++nStep) {
        if (nStepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(nStepMs));
        if (nStep == 1) ScalePlane(pA, pB, p->nW, p->nH, pOutput->pFrame, p->nOutW, p->nOutH);
        if (nStep == 2) {
            for (int plane = 0; plane < 2; ++plane) {
                // The chroma planes follow the luma: at 640x480 they start at 307200 and 384000.
                const size_t nInAt = nInY + plane * (nInY / 4);
                const size_t nOutAt = nOutY + plane * (nOutY / 4);
                ScalePlane(pA + nInAt, pB + nInAt, p->nW / 2, p->nH / 2, pOutput->pFrame + nOutAt, p->nOutW / 2,
                           p->nOutH / 2);
            }
        }
        if (nStep == 3) {
            // The fraction is dropped, so pitches 1.25 and 1.75 give the same result file.
            const uint8_t nPitch = static_cast<uint8_t>(pInput->fPitch);
            // The data repeats when the result is longer, while the index's low byte varies the
            // output.
            for (uint32_t i = 0; i < POKAV_RESULT_SIZE; ++i)
                pOutput->pResult[i] = static_cast<uint8_t>(pInput->pData[i % POKAV_DATA_SIZE] ^ nPitch ^ (i & 0xFF));
        }
        // Stored after the step's work, so a poller sees a step counted only once its output is
        // written.
        p->nProgress.store(nStep * (static_cast<int32_t>(POKAV_PROGRESS_DONE) / STEPS));
    }
    return 0;
}

STANDIN_EXPORT int32_t POKAV_Plugin_GetProgress(void* hPlugin) {
    PLUGIN* p = static_cast<PLUGIN*>(hPlugin);
    // A null handle reads as no progress, not as an error.
    return p ? p->nProgress.load() : 0;
}

STANDIN_EXPORT int32_t POKAV_Plugin_Release(void** phPlugin) {
    standin::LogCall(kLib, "POKAV_Plugin_Release", "%s", phPlugin && *phPlugin ? "handle" : "null");
    if (!phPlugin || !*phPlugin) return BAD_INPUT;
    // POKAV_Plugin_Process uses the object until it returns, so it must have finished before this.
    // Clearing the caller's handle afterwards makes a second release return BAD_INPUT instead of
    // deleting twice.
    delete static_cast<PLUGIN*>(*phPlugin);
    *phPlugin = nullptr;
    return 0;
}

STANDIN_LIBRARY("Okavel")
