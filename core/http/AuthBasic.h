// HTTP Basic authentication: the page's Base64 credential goes out as is.
#pragma once

#include <string>

namespace gafren {

// "Basic " and the credential text; empty when the text could split the
// header line (the request is then refused).
std::string BuildBasicAuthorization(const std::string& strCredential);

}  // namespace gafren
