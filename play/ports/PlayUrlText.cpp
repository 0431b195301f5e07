#include "play/ports/PlayUrlText.h"

#include <cstring>

std::string LowerUrlPrefix(const char* pszUrl, size_t nMax) {
    std::string strLower;
    if (!pszUrl)
        return strLower;
    for (size_t i = 0; i < nMax && pszUrl[i]; ++i) {
        const char c = pszUrl[i];
        strLower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return strLower;
}

std::string UrlForLog(const char* pszUrl) {
    if (!pszUrl)
        return std::string();
    std::string strUrl(pszUrl);
    // A query may carry a user name and password as well.
    const size_t nQuery = strUrl.find('?');
    if (nQuery != std::string::npos)
        strUrl.erase(nQuery);
    const size_t nScheme = strUrl.find("//");
    const size_t nStart = nScheme == std::string::npos ? 0 : nScheme + 2;
    // The authority ends at the first '/', '?' or '#' after the scheme.
    size_t nEnd = strUrl.find_first_of("/?#", nStart);
    if (nEnd == std::string::npos)
        nEnd = strUrl.size();
    const size_t nAt = strUrl.rfind('@', nEnd == 0 ? 0 : nEnd - 1);
    if (nAt == std::string::npos || nAt < nStart)
        return strUrl;
    return strUrl.substr(0, nStart) + strUrl.substr(nAt + 1);
}
