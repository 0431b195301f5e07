// URL texts of the play ports: the lower-cased prefix that the URL
// classification searches, and the form of a URL that may be logged.
#pragma once

#include <cstddef>
#include <string>

// At most nMax characters of the URL, in lower case (ASCII letters only).
std::string LowerUrlPrefix(const char* pszUrl, size_t nMax);
// The URL without the user part of its authority and without its query,
// either of which may carry a user name and password.
std::string UrlForLog(const char* pszUrl);
