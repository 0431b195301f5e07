// The face and local-alarm multipart scanners fed in pieces, and the JSON
// scan of the mixed-target text. No save folder is set, so nothing is written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/alarm/AlarmMultipart.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = 1 + data[0] % 97;
    const std::string boundary = (data[1] & 1) ? "bnd" : "b";
    std::vector<uint8_t> copy(data + 2, data + size);
    CFacePartScanner face;
    CLocalAlarmStore local;
    size_t delivered = 0;
    for (size_t off = 0; off < copy.size(); off += piece) {
        const uint32_t n = static_cast<uint32_t>(std::min(piece, copy.size() - off));
        std::vector<uint8_t> chunk(copy.begin() + static_cast<std::ptrdiff_t>(off),
                                   copy.begin() + static_cast<std::ptrdiff_t>(off + n));
        face.Feed(boundary, chunk.data(), n, [&](const char*, uint32_t) { ++delivered; });
        local.Feed(boundary, chunk.data(), n);
    }
    const std::string text(copy.begin(), copy.end());
    local.ParseMixedTargetJson(text);
    JsonSearchValue(text, "pId1", JSON_VALUE_STRING);
    JsonSearchValue(text, "portNo", JSON_VALUE_NUMBER);
    size_t start = 0, end = 0;
    if (JsonFindBlock(text, 0, &start, &end) && (start >= end || end > text.size())) __builtin_trap();
    return 0;
}
