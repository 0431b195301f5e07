// A playback stream's typed frames and a packet-mode-4 stream, split into
// reads of the sizes the first bytes choose.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "play/transports/CSHttpFrameReader.h"
#include "play/transports/CSHttpReframer.h"

using namespace gafren;

namespace {

void CheckPacket(void* ctx, const uint8_t* p, uint32_t n) {
    (void)ctx;
    // A packet is at least an RTP header; touching it all lets ASan check the bounds.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    if (n < SHTTP_RECORD_MIN - SHTTP_RECORD_HEAD_LEN) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint32_t pieceA = 1u + data[0] % 64u;
    const uint32_t pieceB = 1u + data[1] % 17u;
    data += 2;
    size -= 2;

    CSHttpFrameReader reader;
    size_t off = 0;
    bool flip = false;
    while (off < size && !reader.Finished()) {
        const uint32_t want = reader.Want();
        if (want == 0 || want > SHTTP_READ_PIECE_MAX) abort();
        uint32_t n = std::min<uint32_t>(want, flip ? pieceA : pieceB);
        n = static_cast<uint32_t>(std::min<size_t>(n, size - off));
        flip = !flip;
        const SHttpFrameEvent ev = reader.Feed(data + off, n);
        if (ev.uConsumed != n) abort();
        // Stream bytes point into the read, except a gathered 8-byte body.
        const bool inRead = ev.pData >= data + off && ev.pData + ev.uLen <= data + off + n;
        if (ev.eCode == SHTTP_FRAME_EV_STREAM_DATA && !inRead && ev.uLen != SHTTP_FRAME_GATHERED_BODY) {
            abort();
        }
        if (ev.eCode == SHTTP_FRAME_EV_STREAM_DATA || ev.eCode == SHTTP_FRAME_EV_PLAY_HEAD) {
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < ev.uLen; ++i)
                sum = static_cast<uint8_t>(sum + ev.pData[i]);
        }
        off += ev.uConsumed;
    }

    // One buffer for every input: the allocation would dominate the run.
    static CSHttpReframer reframer;
    if (!reframer.HasBuffer() && !reframer.Allocate()) {
        return 0;
    }
    reframer.Reset();
    for (size_t at = 0; at < size; at += pieceA) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(pieceA, size - at));
        reframer.Feed(data + at, n, CheckPacket, nullptr);
        if (reframer.Fill() >= SHTTP_REFRAME_BUFFER_SIZE) abort();
    }
    return 0;
}
