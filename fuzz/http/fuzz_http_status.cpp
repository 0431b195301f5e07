// ResponseStatus documents read into their fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/device/ResponseStatus.h"

using namespace gafren;

// The copy into a string supplies the terminating NUL that the raw input lacks; the reader sees
// the text up to its first NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    gafren::ResponseStatus status;
    gafren::ReadResponseStatus(text.c_str(), &status);
    return 0;
}
