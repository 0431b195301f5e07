// Test support of the mix: synthetic sources the transform stand-in splits,
// the mixed output read back record by record, the private folders left
// behind, and the wait for a mix's end.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gafren.h"
#include "play/transports/MediaHeader.h"
#include "runtime/mox.h"
#include "siblings/abi/VelquistApi.h"
#include "siblings/synthstream/SyntheticStream.h"
#include "siblings/velquist/VelquistStandinFormat.h"
#include "tests/common/Wait.h"
#include "tests/play/PlayTestSupport.h"

namespace mixtest {

enum : uint32_t { MIX_WAIT_MS = 60000, AUDIO_FORMAT = 7, AUDIO_RATE = 16000 };

// A base time well inside a day: 10:00:00.000.
const uint64_t BASE_MS = velqstandin::DEFAULT_BASE_MS;

// The header of a video source (video_format set) or an audio-only source.
inline std::vector<uint8_t> SourceHeader(bool bVideo, uint64_t uBaseMs, uint8_t uCrypt = 0) {
    std::vector<uint8_t> h =
        synthstream::MakeMediaHeader(2, 0x103, bVideo ? uint16_t{1} : static_cast<uint16_t>(AUDIO_FORMAT));
    if (!bVideo) {
        h[velqstandin::HEADER_KIND_AT] = velqstandin::HEADER_KIND_AUDIO;
        synthstream::PutLe32(&h[16], AUDIO_RATE);
    }
    h[velqstandin::HEADER_CRYPT_AT] = uCrypt;
    velqstandin::PutBaseMs(h.data(), uBaseMs);
    return h;
}

// A source file: the header, then one synthetic frame per time stamp.
inline void WriteSource(const std::string& strPath, const std::vector<uint8_t>& header,
                        const std::vector<uint32_t>& stamps, uint32_t uFirstNumber = 0) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    for (size_t i = 0; i < stamps.size(); ++i) {
        const uint32_t uNumber = uFirstNumber + static_cast<uint32_t>(i);
        const std::vector<uint8_t> f =
            synthstream::MakeFrame(uNumber, stamps[i], synthstream::DefaultPayloadLength(uNumber));
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
}

inline std::vector<uint32_t> Stamps(uint32_t uCount, uint32_t uStepMs, uint32_t uFirst = 0) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < uCount; ++i)
        v.push_back(uFirst + i * uStepMs);
    return v;
}

struct MIXED_FRAME {
    int32_t iType = 0;  // VELQ_DATA_VIDEO_FRAME or VELQ_DATA_AUDIO_FRAME
    uint32_t uStamp = 0;
    synthstream::FrameInfo frame;  // the synthetic frame it carries
    bool bIntact = false;
};

struct MIXED_FILE {
    std::vector<uint8_t> header;
    std::vector<MIXED_FRAME> frames;
    bool bWellFormed = false;
};

inline MIXED_FILE ReadMixed(const std::string& strPath) {
    MIXED_FILE mixed;
    const std::string strData = testpeers::ReadFile(strPath);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(strData.data());
    if (strData.size() < VELQ_HEADER_LEN) return mixed;
    mixed.header.assign(p, p + VELQ_HEADER_LEN);
    size_t uAt = VELQ_HEADER_LEN;
    while (uAt + VELQ_MIX_RECORD_HEAD <= strData.size()) {
        MIXED_FRAME f;
        uint32_t uType = 0, uLen = 0;
        std::memcpy(&uType, p + uAt, 4);
        std::memcpy(&f.uStamp, p + uAt + 4, 4);
        std::memcpy(&uLen, p + uAt + 8, 4);
        if (uAt + VELQ_MIX_RECORD_HEAD + uLen > strData.size()) return mixed;
        f.iType = static_cast<int32_t>(uType);
        f.bIntact = synthstream::CheckFrame(p + uAt + VELQ_MIX_RECORD_HEAD, uLen, &f.frame);
        mixed.frames.push_back(f);
        uAt += VELQ_MIX_RECORD_HEAD + uLen;
    }
    mixed.bWellFormed = uAt == strData.size();
    return mixed;
}

// Names in the folder that belong to a mix's private folders.
inline std::vector<std::string> MixFoldersIn(const std::string& strDir) {
    std::vector<std::string> names;
    MOX_DIR_T* pDir = MOX_OpenDir(strDir.c_str());
    if (!pDir) return names;
    MOX_DIRENT_T entry;
    while (MOX_ReadDir(pDir, &entry) == 0) {
        if (std::strncmp(entry.name, ".gafren-mix-", 12) == 0) names.push_back(entry.name);
    }
    MOX_CloseDir(pDir);
    return names;
}

struct STATUS {
    uint32_t uState = 0;
    uint32_t uProgress = 0;
    std::vector<uint32_t> seen;  // every progress value read on the way
};

// Polls until the mix failed or reached 100.
inline bool WaitForEnd(int32_t iId, STATUS* pStatus) {
    return gftest::WaitUntil(
        [&] {
            if (GF_GetSycVAStatus(iId, &pStatus->uState, &pStatus->uProgress) != 0) return false;
            if (pStatus->seen.empty() || pStatus->seen.back() != pStatus->uProgress)
                pStatus->seen.push_back(pStatus->uProgress);
            return pStatus->uState != 0 || pStatus->uProgress == 100;
        },
        MIX_WAIT_MS);
}

// Milliseconds since 1970 of a synthetic frame of a source with this base.
inline uint64_t GlobalMs(uint64_t uBaseMs, const synthstream::FrameInfo& frame) { return uBaseMs + frame.uTimeMs; }

}  // namespace mixtest
