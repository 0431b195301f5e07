#include "play/transports/StreamUrl.h"

#include <algorithm>
#include <cstring>

#include "core/state/DebugLog.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

const char* const kSecondHostMarks[] = {"/qorvantis://", "dvrhp="};

// The first address that is not the loopback "::1", as text.
bool FirstAddress(const std::string& strHost, std::string* pAddress) {
    MOX_ADDRESSINFO_T* list = nullptr;
    if (MOX_GetAddressInfo(strHost.c_str(), nullptr, nullptr, &list) != MOX_OK || list == nullptr) {
        if (list != nullptr) {
            MOX_FreeAddressInfo(list);
        }
        return false;
    }
    pAddress->clear();
    for (MOX_ADDRESSINFO_T* p = list; p != nullptr; p = p->next) {
        if (p->family != MOX_AF_INET && p->family != MOX_AF_INET6) {
            continue;
        }
        char text[MOX_ADDR_TEXT_MAX] = {};
        if (MOX_AddrToString(&p->addr, text, sizeof(text)) == nullptr || std::strcmp(text, "::1") == 0) {
            continue;
        }
        *pAddress = text;
        break;
    }
    MOX_FreeAddressInfo(list);
    return !pAddress->empty();
}

}  // namespace

bool ReResolveStreamHost(const std::string& strUrl, const StreamUrlRule& rule, std::string* pNewUrl, bool* pIPv6) {
    const size_t schemeLen = rule.uSchemeLen;
    if (schemeLen >= strUrl.size()) {
        return false;
    }
    // A user part ends before the path: an '@' in the path or query is no host mark.
    const size_t pathStart = strUrl.find('/', schemeLen);
    const size_t atSign = strUrl.find('@', schemeLen);
    size_t hostStart = schemeLen;
    if (atSign != std::string::npos && (pathStart == std::string::npos || atSign < pathStart)) {
        hostStart = atSign + 1;
    }
    if (hostStart >= strUrl.size()) {
        return false;
    }
    size_t second = std::string::npos;
    for (const char* mark : kSecondHostMarks) {
        const size_t m = strUrl.find(mark);
        if (m != std::string::npos) {
            second = m + std::strlen(mark);
            break;
        }
    }
    const bool literal = strUrl[hostStart] == '[';
    std::string host;
    size_t restStart = std::string::npos;  // the URL after the host and its closing ']'
    if (literal) {
        const size_t close = strUrl.find(']', hostStart);
        if (close == std::string::npos) {
            return false;
        }
        host = strUrl.substr(hostStart + 1, close - hostStart - 1);
        if (strUrl.find_first_of(":/", close) == std::string::npos) {
            return false;
        }
        hostStart += 1;  // the prefix keeps its '['
        restStart = close + 1;
        if (second != std::string::npos) {
            second += 1;
        }
    } else {
        size_t hostEnd = strUrl.find(':', hostStart);
        if (hostEnd == std::string::npos) {
            hostEnd = strUrl.find('/', hostStart);
        }
        if (hostEnd == std::string::npos) {
            return false;
        }
        host = strUrl.substr(hostStart, hostEnd - hostStart);
        restStart = hostEnd;
    }
    if (host.empty() || host.size() > STREAM_HOST_TEXT_MAX) {
        return false;
    }
    std::string address;
    if (!FirstAddress(host, &address)) {
        return false;
    }
    const bool ipv6 = address.find(':') != std::string::npos;
    if (literal && !ipv6) {
        return false;  // "[1.2.3.4]" is no URL a device can be reached by
    }
    std::string out = strUrl.substr(0, hostStart);
    if (ipv6 && (out.empty() || out.back() != '[')) {
        out += '[';
    }
    out += address;
    if (ipv6) {
        out += ']';
    }
    if (second == std::string::npos || second < restStart || second + host.size() > strUrl.size()) {
        out += strUrl.substr(restStart);
    } else {
        out += strUrl.substr(restStart, second - restStart);
        out += address;
        out += strUrl.substr(second + host.size());
    }
    if (out.size() > rule.uUrlMax) {
        return false;
    }
    WriteDebugLog("New URL:%s\n", StreamUrlForLog(out).c_str());
    *pNewUrl = out;
    *pIPv6 = ipv6;
    return true;
}

std::string StreamUrlForLog(const std::string& strUrl) {
    // A query or fragment may carry a login or a token: neither is shown.
    std::string text = strUrl.substr(0, strUrl.find_first_of("?#"));
    // Every authority in the text (a relay URL names a second one) loses
    // its user part; an authority ends at the next '/'.
    for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const size_t start = scheme + 3;
        const size_t end = std::min(text.find('/', start), text.size());
        const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start && at < end) {
            text.erase(start, at + 1 - start);
        }
    }
    return text;
}

}  // namespace gafren
