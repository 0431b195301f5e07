/*
 * Takes the security mode, iv and key out of a configuration URL and yields the URL with the key
 * cut off. SplitSecurityParams finds the three markers in sequence, then checks the values, and
 * writes the mode and key material only once all checks have passed. strUrlToUse is set on failure
 * too.
 */
#include "core/util/SecurityParams.h"

#include <cstring>

#include "core/util/HexText.h"

namespace gafren {

namespace {

enum : size_t { SECURITY_HEX_DIGITS = 32 };

// This check has to come before HexToBytes16, which would silently turn wrong or missing digits
// into zeros.
bool IsHex16Text(const std::string& strText) {
    if (strText.size() != SECURITY_HEX_DIGITS) {
        return false;
    }
    for (char c : strText) {
        if (HexDigitValue(c) < 0) {
            return false;
        }
    }
    return true;
}

bool ParseSecurityNumber(const std::string& strText, int32_t& iValue) {
    // Nine digits give at most 999999999, which fits an int32_t, so the loop below cannot
    // overflow.
    if (strText.empty() || strText.size() > 9) {
        return false;
    }
    int32_t iResult = 0;
    for (char c : strText) {
        if (c < '0' || c > '9') {
            return false;
        }
        iResult = iResult * 10 + (c - '0');
    }
    iValue = iResult;
    return true;
}

}  // namespace

bool SplitSecurityParams(const char* szUrl, int32_t& iSecurity, uint8_t (&abKey)[SECURITY_KEY_BYTES],
                         uint8_t (&abIv)[SECURITY_IV_BYTES], std::string& strUrlToUse) {
    if (szUrl == nullptr) {
        strUrlToUse.clear();
        return false;
    }
    const std::string strUrl(szUrl);
    strUrlToUse = strUrl;
    static const char kSecurityQ[] = "?security=";
    static const char kSecurityA[] = "&security=";
    static const char kIv[] = "&iv=";
    static const char kKey[] = "&key=";
    size_t nSecurity = strUrl.find(kSecurityQ);
    if (nSecurity == std::string::npos) {
        nSecurity = strUrl.find(kSecurityA);
    }
    if (nSecurity == std::string::npos) {
        return false;
    }
    // Both markers have the same length, so this offset holds whichever one was found.
    const size_t nSecurityValue = nSecurity + std::strlen(kSecurityQ);
    // Each search starts behind the previous marker, which enforces the order security, iv, key.
    const size_t nIv = strUrl.find(kIv, nSecurityValue);
    if (nIv == std::string::npos) {
        return false;
    }
    const size_t nIvValue = nIv + std::strlen(kIv);
    const size_t nKey = strUrl.find(kKey, nIvValue);
    if (nKey == std::string::npos) {
        return false;
    }
    const size_t nKeyValue = nKey + std::strlen(kKey);
    // Whatever else is wrong, the key part never goes to the device.
    strUrlToUse = strUrl.substr(0, nKey);

    int32_t iValue = 0;
    if (!ParseSecurityNumber(strUrl.substr(nSecurityValue, nIv - nSecurityValue), iValue)) {
        return false;
    }
    if (iValue == SECURITY_MODE_AES) {
        const std::string strIv = strUrl.substr(nIvValue, nKey - nIvValue);
        // The key runs to the end of the URL, so any parameter after it makes the text longer than
        // 32 characters and the URL is refused.
        const std::string strKey = strUrl.substr(nKeyValue);
        // Both texts are checked before either is decoded, so a refusal leaves abKey and abIv
        // untouched. For other modes they are neither checked nor written.
        if (!IsHex16Text(strIv) || !IsHex16Text(strKey)) {
            return false;
        }
        HexToBytes16(strKey.c_str(), abKey);
        HexToBytes16(strIv.c_str(), abIv);
    }
    iSecurity = iValue;
    return true;
}

}  // namespace gafren
