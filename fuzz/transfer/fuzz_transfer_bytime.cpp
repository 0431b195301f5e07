// A by-time body fed whole and then in two pieces: both give the same
// parts and bytes, and no part writes more than its head and its data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/transfer/ByTimePartReader.h"

using namespace gafren;

namespace {

class CCollect : public IByTimePartSink {
public:
    bool NewPart(uint32_t) override {
        m_parts.emplace_back();
        return true;
    }
    bool Write(const uint8_t* p, uint32_t n) override {
        m_parts.back().append(reinterpret_cast<const char*>(p), n);
        return true;
    }
    std::vector<std::string> m_parts = std::vector<std::string>(1);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t n = size - 1;
    const size_t split = n == 0 ? 0 : data[0] % (n + 1);
    const uint8_t* p = data + 1;
    CByTimePartReader whole;
    CCollect a;
    const int32_t ra = whole.Feed(p, static_cast<uint32_t>(n), a);
    CByTimePartReader parts;
    CCollect b;
    int32_t rb = parts.Feed(p, static_cast<uint32_t>(split), b);
    if (rb == BYTIME_FEED_OK) rb = parts.Feed(p + split, static_cast<uint32_t>(n - split), b);
    if (ra != rb || a.m_parts != b.m_parts) std::abort();
    size_t total = 0;
    for (const std::string& s : a.m_parts)
        total += s.size();
    // Each part turns its 64-byte head into a 40-byte media header.
    if (total > n) std::abort();
    return 0;
}
