#include "core/util/CodePage.h"

#include "runtime/mox.h"

namespace gafren {

// The system code page is UTF-8 here; the runtime does the conversion, so a
// later platform with another code page needs no change in this file.

char* Utf8ToAnsi(const char* szText) {
    if (szText == nullptr) {
        return nullptr;
    }
    return MOX_Utf8ToSys(szText);
}

char* AnsiToUtf8(const char* szText) {
    if (szText == nullptr || szText[0] == '\0') {
        return nullptr;
    }
    return MOX_SysToUtf8(szText);
}

std::string Utf8ToAnsiString(const char* szText) {
    char* szOut = Utf8ToAnsi(szText);
    if (szOut == nullptr) {
        return std::string();
    }
    std::string strOut(szOut);
    MOX_Free(szOut);
    return strOut;
}

std::string AnsiToUtf8String(const char* szText) {
    char* szOut = AnsiToUtf8(szText);
    if (szOut == nullptr) {
        return std::string();
    }
    std::string strOut(szOut);
    MOX_Free(szOut);
    return strOut;
}

}  // namespace gafren
