// Chunked bodies, fed whole and then in two pieces: both must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/http/CHttpChunkedDecoder.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte only places the cut. With size 5 and a first byte of 7, split is 2 and the
    // four body bytes go in as 2 and 2.
    size_t split = data[0] % size;
    const char* p = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    gafren::CHttpChunkedDecoder whole;
    std::string a;
    gafren::HttpChunkedStatus sa = whole.Feed(p, n, a);
    gafren::CHttpChunkedDecoder parts;
    std::string b;
    size_t first = split < n ? split : n;
    gafren::HttpChunkedStatus sb = parts.Feed(p, first, b);
    // The second piece is fed only while the decoder wants more, as a finished or failed body has
    // already settled its status.
    if (sb == gafren::HTTP_CHUNKED_MORE) sb = parts.Feed(p + first, n - first, b);
    if (sa != sb || a != b) std::abort();
    return 0;
}
