// A device's binary reply to an open: response head, extended head, live body
// with its play head, playback preambles and command status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "play/transports/SHttpResponse.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < SHTTP_RET_HEAD_LEN) {
        return 0;
    }
    const SHttpRetHead head = ParseSHttpRetHead(data);
    SHttpReplyMeansNoHeads(data);
    size_t off = SHTTP_RET_HEAD_LEN;
    if (SHttpRetHeadIsV60(head) && size >= off + SHTTP_RET_HEAD_V60_EXTRA) {
        SHttpV60Error(data + off);
        off += SHTTP_RET_HEAD_V60_EXTRA;
    }
    SHttpStatusError(head.iStatus, (size & 1) != 0);
    if (SHttpLiveTotalValid(head.uTotal) && size - SHTTP_RET_HEAD_LEN >= head.uTotal - SHTTP_RET_HEAD_LEN) {
        // The body exactly as the open reads it: its own copy of total - 16 bytes.
        std::vector<uint8_t> body(data + SHTTP_RET_HEAD_LEN, data + head.uTotal);
        uint32_t headOff = 0, headLen = 0;
        uint8_t mode = 0;
        if (ParseSHttpLiveBody(body.data(), static_cast<uint32_t>(body.size()), &headOff, &headLen, &mode)) {
            if (headOff + headLen + 1 > body.size() || headLen == 0 || headLen > SHTTP_PLAY_HEAD_MAX) {
                abort();
            }
        }
    }
    for (bool withHeads : {true, false}) {
        const size_t need = withHeads ? SHTTP_PREAMBLE_WITH_HEADS : SHTTP_PREAMBLE_NO_HEADS;
        if (size - off >= need && SHttpPreambleHeadLen(data + off, withHeads) > SHTTP_PLAY_HEAD_MAX) {
            abort();
        }
    }
    return 0;
}
