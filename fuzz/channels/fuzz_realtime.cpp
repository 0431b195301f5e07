// Real-time messages read from a byte stream.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "services/channels/ChannelReaders.h"

using namespace gafren;

// Reads up to 256 messages; empty and skipped ones do not end the loop, any other result without a
// message does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    CMemoryByteSource source(copy.data(), static_cast<uint32_t>(copy.size()));
    CRealTimeReader reader;
    for (int i = 0; i < 256; ++i) {
        const int32_t r = reader.ReadMessage(source, 0);
        if (r == REALTIME_READ_MESSAGE) {
            uint32_t len = 0;
            // The leading four bytes must give the size of the whole message, themselves included,
            // and stay within REALTIME_DELIVER_MAX.
            std::memcpy(&len, reader.Message().data(), sizeof(len));
            if (len != reader.Message().size() || len > REALTIME_DELIVER_MAX) __builtin_trap();
        } else if (r != REALTIME_READ_EMPTY && r != REALTIME_READ_SKIPPED) {
            break;
        }
    }
    return 0;
}
