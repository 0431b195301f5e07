// Turns a script's credential argument into the page's Base64 credential
// text, and into the only form of it that the host ever prints.
#pragma once

#include <string>

namespace host {

struct HOST_CREDENTIAL {
    std::string strBase64;  // what the page hands to the library; null when empty
    std::string strMasked;  // printable: the secret part replaced
};

// Accepted forms:
//   -                          no credential
//   basic:<user>:<password>    Base64 of "user:password"
//   digest:<user>:<password>   Base64 of "user:password:digest"
//   session:<cookie>           Base64 of "::cookie"
//   raw:<base64 text>          passed on as it stands
// False (with a reason) for anything else.
bool ParseHostCredential(const std::string& strSpec, HOST_CREDENTIAL& credential, std::string& strError);

std::string Base64EncodeText(const std::string& strText);

// A URL as it may be printed: the values of the query parameters that carry
// a secret (token, key) replaced.
std::string MaskUrl(const std::string& strUrl);

}  // namespace host
