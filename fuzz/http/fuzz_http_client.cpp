// The HTTP client's whole request/response cycle against a device whose
// answers are the input: heads, bodies by length and chunked, error bodies,
// the Digest resend on a second connection, every login mode, and the
// request session that builds the page's result buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/codec/Base64.h"
#include "core/device/CHttpRequestSession.h"
#include "core/device/ResponseStatus.h"
#include "core/http/CHttpClient.h"
#include "fuzz/common/MemoryTransport.h"
#include "runtime/mox.h"

using namespace gafren;

namespace {

// Decoded credentials, one per login mode the page can ask for.
const char* const kCredentials[] = {
    nullptr,                              // no login
    "admin:Secr3t",                       // Basic
    "admin:Secr3t:digest",                // Digest
    "admin:Secr3t:session=WS0123456789",  // session cookie
    ":::3:WS0123456789",                  // session by number
    ":::4:tok/en+=value",                 // token in the URI
    "admin:Secr3t:sessionTag:tag123:x",   // session tag
};
const char* const kUrls[] = {"http://127.0.0.1:8080/ZEDRA/System/status", "https://[::1]/ZEDRA/x?y=1",
                             "http://dev.example:65535/a/b;c"};
enum : uint32_t { FUZZ_TIMEOUT_MS = 300 };

void DriveClient(uint32_t uMethod, const char* szUrl, const char* szCredential, uint8_t byPath) {
    gafren::CHttpClient client;
    if (client.Open(static_cast<int32_t>(uMethod), szUrl, szCredential, FUZZ_TIMEOUT_MS) != 0) return;
    client.AddHeader("Connection", "keep-alive");
    static const char kBody[] = "<?xml version=\"1.0\"?><a>b</a>";
    const bool bBody = (byPath & 1) != 0;
    if (client.SendRequest(bBody ? "application/xml" : nullptr, bBody ? kBody : nullptr, bBody ? sizeof(kBody) - 1 : 0,
                           FUZZ_TIMEOUT_MS) != 0) {
        return;
    }
    if ((byPath & 2) != 0) {
        gafren::ResponseStatus status;
        if (gafren::RecvHeadBodyStatus(client, FUZZ_TIMEOUT_MS, &status) == gafren::HTTP_HEAD_OK) {
            std::vector<char> out(64);
            client.RecvContent(out.data(), static_cast<uint32_t>(out.size()), 0);
        }
        return;
    }
    if (client.RecvHead_Ex(FUZZ_TIMEOUT_MS, nullptr, 0) != 0) return;
    client.GetResponseHeader("Content-Length");
    client.Message().IsChunkedResponse();
    if (client.GetResponse().iStatusCode >= 300) {
        gafren::ReadHttpErrorBody(client);
        return;
    }
    std::vector<char> buf(4096);
    for (int i = 0; i < 64; ++i) {
        if (client.RecvContent(buf.data(), static_cast<uint32_t>(buf.size()), FUZZ_TIMEOUT_MS) <= 0) break;
    }
}

void DriveSession(uint32_t uMethod, const char* szUrl, const char* szCredential, bool bBody) {
    CHttpRequestSession session(0);
    char* pResult = nullptr;
    session.SendSynRequest(static_cast<int32_t>(uMethod), szUrl, szCredential, bBody ? "<a>1</a>" : nullptr,
                           FUZZ_TIMEOUT_MS, &pResult);
    std::free(pResult);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MOX_Init();
    gafren::SetHttpTransportMaker(&fuzzmem::CMemoryTransport::Make);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzmem::CInput in(data, size);
    const uint8_t byLogin = in.Byte();
    const uint8_t byPath = in.Byte();
    const uint8_t byRead = in.Byte();
    const uint8_t byTimeouts = in.Byte();
    fuzzmem::CScript::Get().Load(in.Rest(), in.RestSize(), byRead % 4 == 0 ? 0u : 1u + byRead / 4,
                                 byTimeouts % 8 == 0 ? 0u : 1u + byTimeouts % 8);
    const char* szDecoded = kCredentials[byLogin % (sizeof(kCredentials) / sizeof(kCredentials[0]))];
    char* szCredential = szDecoded != nullptr ? Base64Encode(0, szDecoded) : nullptr;
    const char* szUrl = kUrls[(byLogin / 8) % (sizeof(kUrls) / sizeof(kUrls[0]))];
    const uint32_t uMethod = 1u + (byPath / 8) % 6;  // GET, POST, HEAD, OPTIONS, PUT, DELETE
    if ((byPath & 4) != 0) {
        DriveSession(uMethod, szUrl, szCredential, (byPath & 1) != 0);
    } else {
        DriveClient(uMethod, szUrl, szCredential, byPath);
    }
    std::free(szCredential);
    return 0;
}
