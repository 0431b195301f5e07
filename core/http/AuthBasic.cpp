/*
 * Prefixes the credential unchanged with the scheme name; empty text, an embedded NUL or an unfit
 * header value gives an empty string.
 */
#include "core/http/AuthBasic.h"

#include "core/http/CHttpMessage.h"

namespace gafren {

std::string BuildBasicAuthorization(const std::string& strCredential) {
    if (strCredential.empty() || strCredential.find('\0') != std::string::npos ||
        !IsHttpHeaderValue(strCredential.c_str())) {
        return std::string();
    }
    return "Basic " + strCredential;
}

}  // namespace gafren
