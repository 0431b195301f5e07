// Both Base64 decoders on arbitrary text into exactly sized buffers, and round trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/codec/Base64.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const char* text = reinterpret_cast<const char*>(data);

    // Plain: decoding, re-encoding and decoding again gives the same bytes.
    std::vector<unsigned char> out(Base64DecodedMaxSize(size));
    int n = Base64Decode(out.data(), out.size(), text, size);
    if (n < 0) std::abort();  // the maximum size always suffices
    if (n > 0) {
        char* again = Base64Encode(static_cast<unsigned>(n), out.data());
        if (again == nullptr) std::abort();
        size_t len = std::strlen(again);
        std::vector<unsigned char> back(Base64DecodedMaxSize(len));
        if (Base64Decode(back.data(), back.size(), again, len) != n) std::abort();
        if (std::memcmp(back.data(), out.data(), static_cast<size_t>(n)) != 0) std::abort();
        std::free(again);
    }

    // Line-broken: arbitrary text never overruns, and encoding the input decodes back to it.
    std::vector<unsigned char> crlf(Base64DecodedMaxSize(size) + 1);
    int m = Base64DecodeCrlf(text, crlf.data(), static_cast<int>(size), crlf.size());
    if (size > 0 && m < 0) std::abort();
    if (size > 0) {
        int need = Base64EncodeCrlfLength(static_cast<int>(size));
        std::vector<char> enc(static_cast<size_t>(need));
        if (Base64EncodeCrlf(data, static_cast<int>(size), enc.data(), enc.size()) != need) std::abort();
        std::vector<unsigned char> dec(Base64DecodedMaxSize(enc.size()) + 1);
        if (Base64DecodeCrlf(enc.data(), dec.data(), need, dec.size()) != static_cast<int>(size)) std::abort();
        if (std::memcmp(dec.data(), data, size) != 0) std::abort();
        // The plain decoder drops the line breaks and gets the same bytes.
        std::vector<unsigned char> plain(Base64DecodedMaxSize(enc.size()));
        if (Base64Decode(plain.data(), plain.size(), enc.data(), enc.size()) != static_cast<int>(size)) std::abort();
        if (std::memcmp(plain.data(), data, size) != 0) std::abort();
    }
    return 0;
}
