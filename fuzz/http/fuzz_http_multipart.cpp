// Multipart buffers: boundary, bounded searches and part splitting.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/http/HttpSearch.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // Heap copy of exactly `size` bytes, so a read past the length is caught.
    std::vector<char> buf(data, data + size);
    // An empty vector's data() may be null, so an empty string stands in.
    const char* p = buf.empty() ? "" : buf.data();
    char* boundary = gafren::GetMultipartBoundary(text.c_str());
    const char* b = boundary != nullptr ? boundary : "bnd";
    gafren::MemFind(p, static_cast<int64_t>(size), b);
    // The modulus lets the start offset run from 0 to size inclusive, so a search starting right
    // at the end is tried too.
    gafren::MemFindFrom(p, "\r\n\r\n", size > 0 ? data[0] % (size + 1) : 0, static_cast<int64_t>(size));
    int64_t offset = 0;
    for (int i = 0; i < 8 && offset < static_cast<int64_t>(size); ++i) {
        char* sub = nullptr;
        char* body = nullptr;
        int64_t len = 0, next = 0;
        // The length passed is what remains after offset, and next counts from the start of this
        // part.
        if (gafren::ParseMultipartPart(p + offset, b, &sub, &body, static_cast<int64_t>(size) - offset, &len, &next) !=
            1)
            break;
        delete[] sub;
        delete[] body;
        // Without progress the same part would be parsed again.
        if (next <= 0) break;
        offset += next;
    }
    delete[] boundary;
    return 0;
}
