// The lower-cased prefix of a URL that the play ports' classification searches.
#pragma once

#include <cstddef>
#include <string>

namespace gafren {

// At most nMax characters of the URL, in lower case (ASCII letters only).
std::string LowerUrlPrefix(const char* pszUrl, size_t nMax);

}  // namespace gafren
