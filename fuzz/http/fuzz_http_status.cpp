// ResponseStatus documents read into the client's fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/http/HttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    gafren::CHttpClient client;
    client.GetResponseCodeFromXml(text.c_str());
    return 0;
}
