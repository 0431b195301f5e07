// The texts the page hands in: URLs, Base64 credentials and the texts they
// decode to, tokens and session values, stream URLs and their time texts,
// the security parameters of a URL, ISO times and IPv4 addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/codec/Base64.h"
#include "core/http/CHttpClient.h"
#include "core/http/AuthMode.h"
#include "core/http/AuthSession.h"
#include "core/util/SecurityParams.h"
#include "core/util/TextValues.h"
#include "fuzz/common/MemoryTransport.h"
#include "play/transports/SHttpCommand.h"
#include "play/transports/SHttpUrl.h"
#include "play/transports/StreamUrl.h"
#include "runtime/mox.h"

using namespace gafren;

namespace {

void OpenWith(const char* szUrl, const char* szCredential) {
    fuzzmem::CScript::Get().Load(nullptr, 0, 0, 0);
    gafren::CHttpClient client;
    if (client.Open(gafren::HTTP_METHOD_GET, szUrl, szCredential, 100) == 0) {
        client.SendRequest(nullptr, nullptr, 0, 100);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MOX_Init();
    gafren::SetHttpTransportMaker(&fuzzmem::CMemoryTransport::Make);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t byWhat = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // may hold NULs
    const char* sz = text.c_str();
    switch (byWhat % 7) {
    case 0:  // a request URL
        OpenWith(sz, nullptr);
        break;
    case 1: {  // a credential as the page sends it, and the text it decodes to
        gafren::ChooseHttpAuth(sz);
        char* szEncoded = Base64Encode(static_cast<unsigned int>(text.size()), text.data());
        if (szEncoded != nullptr) {
            gafren::HttpAuthChoice choice = gafren::ChooseHttpAuth(szEncoded);
            if (choice.uMode != gafren::HTTP_AUTH_NONE) OpenWith("http://127.0.0.1/ZEDRA/x?a=b", szEncoded);
            std::free(szEncoded);
        }
        break;
    }
    case 2:  // tokens, session cookies and tags
        gafren::AppendTokenToUri("/ZEDRA/x", text);
        gafren::AppendTokenToUri("/ZEDRA/x?a=1", text);
        gafren::BuildSessionCookie(text);
        gafren::IsValidSessionTag(text);
        break;
    case 3: {  // a stream URL of the private protocol, and its log form
        gafren::SHttpStreamTarget target;
        gafren::ParseSHttpStreamUrl(text, &target);
        gafren::StreamUrlForLog(text);
        break;
    }
    case 4: {  // stream time texts
        gafren::SHttpTime t;
        gafren::ParseSHttpTimeText(sz, &t);
        break;
    }
    case 5: {  // security parameters of a configuration URL
        int32_t iSecurity = 0;
        uint8_t abKey[SECURITY_KEY_BYTES];
        uint8_t abIv[SECURITY_IV_BYTES];
        std::string strUrl;
        SplitSecurityParams(sz, iSecurity, abKey, abIv, strUrl);
        break;
    }
    default:  // ISO times and IPv4 addresses
        ParseIsoTime(sz);
        ParseIPv4Address(sz);
        break;
    }
    return 0;
}
