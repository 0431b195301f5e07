// Fisheye frames read from a byte stream and their information bodies decoded.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "services/channels/ChannelReaders.h"

using namespace gafren;

// Reads up to 64 frames and stops at the first that is not OK. Only information frames are
// decoded, and a body that fails to decode does not end the loop.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    CMemoryByteSource source(copy.data(), static_cast<uint32_t>(copy.size()));
    CFishFrameReader reader;
    std::vector<uint8_t> record, decoded;
    for (int i = 0; i < 64; ++i) {
        if (reader.ReadFrame(source, 0) != CHANNEL_FRAME_OK) break;
        if (reader.Type() == FISH_FRAME_INFO && ParseFishInfo(reader.Body(), reader.BodyLength(), &record, &decoded)) {
            uint32_t len = 0;
            // The record's bytes 8 to 11 must equal the decoded size; memcpy avoids an unaligned
            // read.
            std::memcpy(&len, record.data() + 8, sizeof(len));
            if (len != decoded.size()) __builtin_trap();
        }
    }
    return 0;
}
