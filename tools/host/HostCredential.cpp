/*
 * Splits a credential argument into the text the library gets and a masked text for printing, and
 * masks secrets in URLs. The word before the first colon picks the form; the rest is put in the
 * layout that form needs and encoded as Base64, or passed on as it stands. Nothing is kept between
 * calls, and a failed parse leaves its reason in the error string.
 */
#include "tools/host/HostCredential.h"

#include <cstddef>

namespace host {

namespace {

const char kMask[] = "********";

// Query parameters whose values are secrets.
const char* const kSecretParams[] = {"token", "key", "password"};

// Only the first colon separates, so "user:a:b" gives the password "a:b". An empty user is
// refused, an empty password is not.
bool SplitUserPassword(const std::string& strRest, std::string& strUser, std::string& strPassword) {
    const std::string::size_type nColon = strRest.find(':');
    if (nColon == std::string::npos || nColon == 0) return false;
    strUser = strRest.substr(0, nColon);
    strPassword = strRest.substr(nColon + 1);
    return true;
}

}  // namespace

std::string Base64EncodeText(const std::string& strText) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    strOut.reserve((strText.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= strText.size(); i += 3) {
        // Without the unsigned char casts a byte above 127 could be sign-extended and overwrite
        // the bits of its neighbours.
        const unsigned v = static_cast<unsigned char>(strText[i]) << 16 |
                           static_cast<unsigned char>(strText[i + 1]) << 8 | static_cast<unsigned char>(strText[i + 2]);
        strOut += kAlphabet[v >> 18 & 63];
        strOut += kAlphabet[v >> 12 & 63];
        strOut += kAlphabet[v >> 6 & 63];
        strOut += kAlphabet[v & 63];
    }
    const std::size_t nLeft = strText.size() - i;
    if (nLeft > 0) {
        // "Ma" gives v = 0x4D6100 and the indexes 19, 22 and 4, so "TWE="; a single byte leaves
        // two characters and "==".
        unsigned v = static_cast<unsigned char>(strText[i]) << 16;
        if (nLeft == 2) v |= static_cast<unsigned char>(strText[i + 1]) << 8;
        strOut += kAlphabet[v >> 18 & 63];
        strOut += kAlphabet[v >> 12 & 63];
        strOut += nLeft == 2 ? kAlphabet[v >> 6 & 63] : '=';
        strOut += '=';
    }
    return strOut;
}

bool ParseHostCredential(const std::string& strSpec, HOST_CREDENTIAL& credential, std::string& strError) {
    credential = HOST_CREDENTIAL();
    if (strSpec == "-") {
        credential.strMasked = "none";
        return true;
    }
    const std::string::size_type nColon = strSpec.find(':');
    // Without a colon the whole argument is the kind and the rest is empty, so a bare "basic" gets
    // the error that shows its layout and a bare "session" the general one.
    const std::string strKind = nColon == std::string::npos ? strSpec : strSpec.substr(0, nColon);
    const std::string strRest = nColon == std::string::npos ? std::string() : strSpec.substr(nColon + 1);
    std::string strUser, strPassword;
    if (strKind == "basic" || strKind == "digest") {
        if (!SplitUserPassword(strRest, strUser, strPassword)) {
            strError = "a " + strKind + " credential is " + strKind + ":<user>:<password>";
            return false;
        }
        const std::string strPlain = strUser + ":" + strPassword + (strKind == "digest" ? ":digest" : "");
        credential.strBase64 = Base64EncodeText(strPlain);
        credential.strMasked = strKind + " " + strUser + ":" + kMask;
        return true;
    }
    if ((strKind == "session" || strKind == "raw") && !strRest.empty()) {
        credential.strBase64 = strKind == "session" ? Base64EncodeText("::" + strRest) : strRest;
        credential.strMasked = strKind + " " + kMask;
        return true;
    }
    strError = "unknown credential form (use -, basic:, digest:, session: or raw:)";
    return false;
}

std::string MaskUrl(const std::string& strUrl) {
    std::string strOut = strUrl;
    // user:password@ in the authority
    const std::string::size_type nScheme = strOut.find("://");
    const std::string::size_type nAuthority = nScheme == std::string::npos ? 0 : nScheme + 3;
    const std::string::size_type nPathStart = strOut.find_first_of("/?#", nAuthority);
    // The search runs backwards from the end of the authority, so an @ in the path or query is not
    // taken for the one after the password.
    const std::string::size_type nAt =
        strOut.rfind('@', nPathStart == std::string::npos ? std::string::npos : nPathStart);
    if (nAt != std::string::npos && nAt >= nAuthority) {
        const std::string::size_type nColon = strOut.find(':', nAuthority);
        if (nColon != std::string::npos && nColon < nAt) strOut.replace(nColon + 1, nAt - nColon - 1, kMask);
    }
    const std::string::size_type nQuery = strOut.find('?');
    if (nQuery == std::string::npos) return strOut;
    std::string::size_type nPos = nQuery + 1;
    while (nPos < strOut.size() && strOut[nPos] != '#') {
        std::string::size_type nEnd = strOut.find_first_of("&#", nPos);
        if (nEnd == std::string::npos) nEnd = strOut.size();
        const std::string::size_type nEq = strOut.find('=', nPos);
        if (nEq != std::string::npos && nEq < nEnd) {
            const std::string strName = strOut.substr(nPos, nEq - nPos);
            for (const char* szSecret : kSecretParams) {
                if (strName == szSecret) {
                    strOut.replace(nEq + 1, nEnd - nEq - 1, kMask);
                    // The mask changes the length, so the end is worked out again: in
                    // "?key=ab&x=1" it moves from 7 to 4 + 1 + 8 = 13, where the & now stands.
                    nEnd = nEq + 1 + sizeof(kMask) - 1;
                    break;
                }
            }
        }
        if (nEnd >= strOut.size() || strOut[nEnd] == '#') break;
        nPos = nEnd + 1;
    }
    return strOut;
}

}  // namespace host
