// Alarm frames read from a byte stream, and each frame's payload converted
// into the page's record; the first two bytes also pick a command for one
// direct conversion of the rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/alarm/AlarmFrameReader.h"
#include "services/alarm/AlarmRecords.h"
#include "services/alarm/ChannelIo.h"

using namespace gafren;

namespace {
const uint32_t kCommands[] = {2, 102, 125, 126, 127, 128, 153, 170, 171, 176, 183, 247, 990, 991};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);  // exactly `size` bytes on the heap
    CMemoryByteSource source(copy.data(), static_cast<uint32_t>(copy.size()));
    CAlarmFrameReader reader;
    std::vector<uint8_t> block;
    for (int i = 0; i < 64; ++i) {
        if (reader.ReadFrame(source, 0) != ALARM_FRAME_OK) break;
        BuildAlarmBlock(reader.Command(), reader.Payload(), reader.PayloadLength(), &block);
    }
    if (size >= 2) {
        const uint32_t cmd = kCommands[data[0] % (sizeof(kCommands) / sizeof(kCommands[0]))];
        std::vector<uint8_t> payload(data + 2, data + size);
        if (BuildAlarmBlock(cmd, payload.data(), static_cast<uint32_t>(payload.size()), &block) && !block.empty()) {
            volatile uint8_t sink = block.back();  // the whole block is readable
            (void)sink;
        }
    }
    return 0;
}
