/*
 * Lowers the leading characters of a URL for case-blind searching, and gives an empty string for
 * null.
 */
#include "play/ports/PlayUrlText.h"

#include <cstring>

namespace gafren {

std::string LowerUrlPrefix(const char* pszUrl, size_t nMax) {
    std::string strLower;
    if (!pszUrl) return strLower;
    for (size_t i = 0; i < nMax && pszUrl[i]; ++i) {
        const char c = pszUrl[i];
        strLower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return strLower;
}

}  // namespace gafren
