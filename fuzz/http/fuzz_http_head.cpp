// Response heads as a device may send them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/http/CHttpMessage.h"

using namespace gafren;

// Goes on whatever the parse returned, and puts every header value through the length parser, not
// just Content-Length, so that parser meets arbitrary text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gafren::CHttpMessage m;
    m.ParseResponse(reinterpret_cast<const char*>(data), size);
    for (const gafren::HttpHeaderField& f : m.m_lstResponseHeaders) {
        uint64_t length = 0;
        gafren::ParseHttpContentLength(f.strValue.c_str(), &length);
    }
    gafren::CHttpMessage::FindHeader(m.m_lstResponseHeaders, "Content-Length");
    return 0;
}
