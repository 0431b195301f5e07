// What the transform stand-in reads from the synthetic stream's media header
// when it splits a stream into frames, and the fixed values of its detail
// records. Shared by the stand-in and the tests that build its sources;
// header-only, no dependency on the library.
#pragma once

#include <cstdint>
#include <cstring>

namespace velqstandin {

enum : uint32_t {
    // Byte 26 of the media header: 0 plain, else the encryption flag the
    // stream reports (its video frames come as detail type 3).
    HEADER_CRYPT_AT = 26,
    // Bytes 32-39: u64 LE, the wall-clock time (ms since 1970-01-01 UTC) of
    // time stamp 0; 0 means DEFAULT_BASE_MS.
    HEADER_BASE_AT = 32,
    // A header whose video_format (bytes 10-11) is 0, or whose byte 27 is
    // HEADER_KIND_AUDIO, describes an audio-only stream: its frames come as
    // detail type 4.
    HEADER_VIDEO_FORMAT_AT = 10,
    HEADER_KIND_AT = 27,
    HEADER_KIND_AUDIO = 1,
    KEY_FRAME_INTERVAL = 25,  // every 25th video frame is a key frame (detail type 0)
    DETAIL_WIDTH = 704,
    DETAIL_HEIGHT = 576,
    DETAIL_FRAME_RATE = 25,
    // A record of the stand-in's own target files may hold a frame of at most this size.
    RECORD_MAX = (1u << 20) + 64,
};

// 2026-03-01 10:00:00.000 UTC
const uint64_t DEFAULT_BASE_MS = 1772359200000ull;

inline void PutBaseMs(uint8_t* pHeader, uint64_t uMs) {
    for (int i = 0; i < 8; ++i)
        pHeader[HEADER_BASE_AT + i] = static_cast<uint8_t>(uMs >> (8 * i));
}
inline uint64_t GetBaseMs(const uint8_t* pHeader) {
    uint64_t uMs = 0;
    for (int i = 7; i >= 0; --i)
        uMs = (uMs << 8) | pHeader[HEADER_BASE_AT + i];
    return uMs ? uMs : DEFAULT_BASE_MS;
}

// The calendar fields (year, month 1-12, day, hour, minute, second,
// millisecond) of a UTC time in ms since 1970.
inline void BreakDownMs(uint64_t uMs, uint32_t* pFields) {
    const int64_t iDays = static_cast<int64_t>(uMs / 86400000ull);
    uint64_t uRest = uMs % 86400000ull;
    // days to civil date, proleptic Gregorian
    const int64_t z = iDays + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    pFields[0] = static_cast<uint32_t>(y);
    pFields[1] = static_cast<uint32_t>(m);
    pFields[2] = static_cast<uint32_t>(d);
    pFields[3] = static_cast<uint32_t>(uRest / 3600000ull);
    uRest %= 3600000ull;
    pFields[4] = static_cast<uint32_t>(uRest / 60000ull);
    uRest %= 60000ull;
    pFields[5] = static_cast<uint32_t>(uRest / 1000ull);
    pFields[6] = static_cast<uint32_t>(uRest % 1000ull);
}

}  // namespace velqstandin
