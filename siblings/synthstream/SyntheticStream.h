// The one synthetic stream format shared by the device simulator and the
// stand-ins. After the 40-byte media header a stream is a series of frames:
//
//   offset 0  4 bytes  "SYNF"
//          4  u32 LE   frame number (0, 1, 2, ... within one stream)
//          8  u32 LE   time stamp in milliseconds
//         12  u32 LE   payload length
//         16  u32 LE   checksum of the payload (FNV-1a)
//         20  payload  bytes derived from the frame number
//
// so a receiver can count frames and detect loss, reordering or corruption.
// Over RTSP each frame is the payload of one RTP packet (12-byte header).
// Header-only, self-contained: no dependency on the library's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace synthstream {

enum : uint32_t {
    SYNTH_FRAME_HEAD = 20,
    SYNTH_MEDIA_HEADER = 40,
    SYNTH_RTP_HEADER = 12,
    SYNTH_RTP_PAYLOAD_TYPE = 96,
    SYNTH_RTP_SSRC = 0x11223344u,  // the marker the transport's TCP framing expects
    SYNTH_FRAME_MAX_PAYLOAD = 1u << 20,
};

inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline uint32_t Checksum(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// A media header of the synthetic stream: "ZOWP", version, system format and
// the audio fields given; everything else zero.
inline std::vector<uint8_t> MakeMediaHeader(uint16_t uSystemFormat = 2, uint16_t uVersion = 0x103,
                                            uint16_t uAudioFormat = 1, uint8_t uFlag = 0) {
    std::vector<uint8_t> h(SYNTH_MEDIA_HEADER, 0);
    std::memcpy(h.data(), "ZOWP", 4);
    PutLe16(&h[4], uVersion);
    PutLe16(&h[6], 0x5359);  // device id
    PutLe16(&h[8], uSystemFormat);
    PutLe16(&h[10], 0x0100);  // video format
    PutLe16(&h[12], uAudioFormat);
    h[14] = 1;   // channels
    h[15] = 16;  // bits per sample
    PutLe32(&h[16], 8000);
    PutLe32(&h[20], 64000);
    h[24] = uFlag;
    return h;
}

// Frame payload length for a frame number: varies so that frames split at
// many different boundaries.
inline uint32_t DefaultPayloadLength(uint32_t uNumber) { return 100 + (uNumber * 37u) % 1300u; }

inline std::vector<uint8_t> MakeFrame(uint32_t uNumber, uint32_t uTimeMs, uint32_t uPayload) {
    std::vector<uint8_t> f(SYNTH_FRAME_HEAD + uPayload);
    std::memcpy(f.data(), "SYNF", 4);
    PutLe32(&f[4], uNumber);
    PutLe32(&f[8], uTimeMs);
    PutLe32(&f[12], uPayload);
    for (uint32_t i = 0; i < uPayload; ++i)
        f[SYNTH_FRAME_HEAD + i] = static_cast<uint8_t>((uNumber * 131u + i * 7u) & 0xFF);
    PutLe32(&f[16], Checksum(f.data() + SYNTH_FRAME_HEAD, uPayload));
    return f;
}

struct FrameInfo {
    uint32_t uNumber = 0;
    uint32_t uTimeMs = 0;
    uint32_t uPayload = 0;
};

// True when the bytes are exactly one intact frame.
inline bool CheckFrame(const uint8_t* p, size_t n, FrameInfo* pInfo) {
    if (!p || n < SYNTH_FRAME_HEAD || std::memcmp(p, "SYNF", 4) != 0) return false;
    const uint32_t uPayload = GetLe32(p + 12);
    if (uPayload > SYNTH_FRAME_MAX_PAYLOAD || n != SYNTH_FRAME_HEAD + static_cast<size_t>(uPayload)) return false;
    if (Checksum(p + SYNTH_FRAME_HEAD, uPayload) != GetLe32(p + 16)) return false;
    if (pInfo) {
        pInfo->uNumber = GetLe32(p + 4);
        pInfo->uTimeMs = GetLe32(p + 8);
        pInfo->uPayload = uPayload;
    }
    return true;
}

// An RTP packet (version 2, no extension) carrying one frame.
inline std::vector<uint8_t> MakeRtpPacket(const std::vector<uint8_t>& payload, uint16_t uSeq, uint32_t uTimestamp,
                                          uint32_t uSsrc = SYNTH_RTP_SSRC) {
    std::vector<uint8_t> p(SYNTH_RTP_HEADER + payload.size());
    p[0] = 0x80;
    p[1] = SYNTH_RTP_PAYLOAD_TYPE;
    PutBe16(&p[2], uSeq);
    PutBe32(&p[4], uTimestamp);
    PutBe32(&p[8], uSsrc);
    if (!payload.empty()) std::memcpy(&p[SYNTH_RTP_HEADER], payload.data(), payload.size());
    return p;
}

// A frame inside an RTP packet of MakeRtpPacket.
inline bool CheckRtpFrame(const uint8_t* p, size_t n, FrameInfo* pInfo) {
    if (!p || n < SYNTH_RTP_HEADER || (p[0] & 0xC0) != 0x80) return false;
    return CheckFrame(p + SYNTH_RTP_HEADER, n - SYNTH_RTP_HEADER, pInfo);
}

}  // namespace synthstream
