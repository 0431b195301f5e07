// The event server's little-endian messages read from a byte stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/alarm/EventSvrLink.h"

using namespace gafren;

// Reads up to 256 messages from one source with one reader, going on after alarms and skipped
// messages and stopping at any other result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    CMemoryByteSource source(copy.data(), static_cast<uint32_t>(copy.size()));
    CEventSvrReader reader;
    for (int i = 0; i < 256; ++i) {
        const int32_t r = reader.ReadMessage(source, 0);
        if (r == EVENTSVR_READ_ALARM) {
            // Volatile keeps this load, which touches the record's last byte to prove its full
            // size readable.
            volatile uint8_t sink = reader.Record()[EVENTSVR_ALARM_RECORD_SIZE - 1];
            (void)sink;
        } else if (r != EVENTSVR_READ_SKIPPED) {
            break;
        }
    }
    return 0;
}
