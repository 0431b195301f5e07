// Reads the page's Base64 credential: which of the five login modes it asks
// for, the text that mode needs, and what goes on the request.
#pragma once

#include <cstdint>
#include <string>

namespace gafren {

enum HttpAuthMode : uint32_t {
    HTTP_AUTH_NONE = 0,
    HTTP_AUTH_BASIC = 1,
    HTTP_AUTH_DIGEST = 2,
    HTTP_AUTH_SESSION = 3,
    HTTP_AUTH_TOKEN = 4,
};

struct HttpAuthChoice {
    uint32_t uMode = HTTP_AUTH_NONE;  // other values behave as none
    std::string strAuth;              // credential text for that mode
    std::string strCookie;            // "WebSession=" value, empty when none
    std::string strSessionTag;        // "SessionTag" value, empty when none
    bool bTokenInUri = false;         // strAuth goes into the URI as token
};

HttpAuthChoice ChooseHttpAuth(const char* szCredential);

}  // namespace gafren
