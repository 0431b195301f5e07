/*
 * Turns request fields into HTTP/1.1 request text and response head text into a status and a
 * header list. AddHeader and RemoveHeader edit the request list, which BuildRequest joins with the
 * method, URI, host and body in one reusable buffer. ParseResponse works on its own copy of the
 * head and refills the response list, so IsChunkedResponse speaks for the last head parsed. The
 * free functions hold the rules for header names, values and lengths, and AddHeader applies the
 * first two before a field enters the request list.
 */
#include "core/http/CHttpMessage.h"

#include <cstring>
#include <new>

#include "runtime/mox.h"

namespace gafren {

namespace {

// The method number is the index, so the order must follow the HTTP_METHOD_ constants.
const char* const kMethodNames[] = {"UNKNOWN", "GET", "POST", "HEAD", "OPTIONS", "PUT", "DELETE", "TRACE", "CONNECT"};

// Each line carries its own CRLF because BuildRequest appends the caller's headers directly behind
// this block.
const char kFixedBlock[] = "User-Agent: GF-HTTP/1.0\r\n"
                           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*.*;q=0.8\r\n"
                           "Accept-Language: ZH-cn;zh;q=0.5\r\n"
                           "Accept-Charset: gb2312,utf8;q=0.7,*;q=0.7\r\n";

bool IsTokenChar(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) {
        return false;
    }
    // strchr also matches the terminating zero of its string; a zero byte never gets here because
    // the range test above refuses it.
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

}  // namespace

const char* HttpMethodName(int32_t iMethod) {
    if (iMethod < HTTP_METHOD_UNKNOWN || iMethod > HTTP_METHOD_CONNECT) {
        return kMethodNames[HTTP_METHOD_UNKNOWN];
    }
    return kMethodNames[iMethod];
}

// For these responses the head alone ends the message, whatever length it announces, so waiting
// for a body would stall.
bool HttpResponseHasNoBody(int32_t iMethod, int32_t iStatus) {
    return iMethod == HTTP_METHOD_HEAD ||
           (iStatus >= HTTP_STATUS_INFORMATIONAL_FIRST && iStatus < HTTP_STATUS_SUCCESS_FIRST) ||
           iStatus == HTTP_STATUS_NO_CONTENT || iStatus == HTTP_STATUS_NOT_MODIFIED;
}

bool IsHttpHeaderName(const char* szName) {
    if (szName == nullptr || szName[0] == '\0') {
        return false;
    }
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szName); *p != 0; ++p) {
        if (!IsTokenChar(*p)) {
            return false;
        }
    }
    return true;
}

// Refuses control characters except tab, so a CR or LF in a value cannot end the line early and
// start another header. An empty value and bytes from 0x80 up pass.
bool IsHttpHeaderValue(const char* szValue) {
    if (szValue == nullptr) {
        return false;
    }
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(szValue); *p != 0; ++p) {
        if ((*p < 0x20 && *p != '\t') || *p == 0x7F) {
            return false;
        }
    }
    return true;
}

// Accepts one run of digits with blanks around it: " 42 " gives 42, while "+5", "12, 12" and an
// empty value fail. *pLength is written only on success.
bool ParseHttpContentLength(const char* szValue, uint64_t* pLength) {
    if (szValue == nullptr || pLength == nullptr) {
        return false;
    }
    const char* p = szValue;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    uint64_t v = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so v is at most 2^53 before the next multiplication by ten and
        // cannot wrap 64 bits.
        if (v > (1ull << 53)) {
            return false;
        }
        ++p;
    }
    if (p == digits) {
        return false;
    }
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    if (*p != '\0') {
        return false;
    }
    *pLength = v;
    return true;
}

// Compares each Content-Length with the first one, as numbers: "10" and "010" agree, "10" and
// "abc" do not. With no such header, or a single one even if it is no number, the result is true.
bool HttpContentLengthsAgree(const std::vector<HttpHeaderField>& lstHeaders) {
    bool bSeen = false;
    bool bFirstIsNumber = false;
    uint64_t uFirst = 0;
    for (const HttpHeaderField& field : lstHeaders) {
        if (MOX_Strcasecmp(field.strName.c_str(), "Content-Length") != 0) {
            continue;
        }
        uint64_t uLength = 0;
        const bool bNumber = ParseHttpContentLength(field.strValue.c_str(), &uLength);
        if (!bSeen) {
            bSeen = true;
            bFirstIsNumber = bNumber;
            uFirst = uLength;
        } else if (!bNumber || !bFirstIsNumber || uLength != uFirst) {
            return false;  // a value that is no number agrees with none
        }
    }
    return true;
}

// A name already in the list, in whatever case, gets the new value in its old place and keeps its
// first spelling, so the list holds no name twice. On -1 the list is unchanged.
int32_t CHttpMessage::AddHeader(const char* szName, const char* szValue) {
    if (!IsHttpHeaderName(szName) || !IsHttpHeaderValue(szValue)) {
        return -1;
    }
    for (HttpHeaderField& field : m_struRequestInfo.headers) {
        if (MOX_Strcasecmp(field.strName.c_str(), szName) == 0) {
            field.strValue = szValue;
            return 0;
        }
    }
    m_struRequestInfo.headers.push_back(HttpHeaderField{szName, szValue});
    return 0;
}

int32_t CHttpMessage::RemoveHeader(const char* szName) {
    if (szName == nullptr) {
        return -1;
    }
    auto& list = m_struRequestInfo.headers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (MOX_Strcasecmp(it->strName.c_str(), szName) == 0) {
            list.erase(it);
            return 0;
        }
    }
    return -1;
}

// The pointer leads into the list itself and is good only until that list changes. Of repeated
// names the first is returned.
const HttpHeaderField* CHttpMessage::FindHeader(const std::vector<HttpHeaderField>& list, const char* szName) {
    if (szName == nullptr) {
        return nullptr;
    }
    for (const HttpHeaderField& field : list) {
        if (MOX_Strcasecmp(field.strName.c_str(), szName) == 0) {
            return &field;
        }
    }
    return nullptr;
}

int32_t CHttpMessage::BuildRequest(const void* pBody, uint32_t uBodyLen) {
    std::string head;
    head.reserve(512);
    head += HttpMethodName(m_struRequestInfo.iMethod);
    head += ' ';
    head += m_struRequestInfo.strUri;
    head += " HTTP/1.1\r\nHOST: ";
    head += m_struRequestInfo.strHost;
    head += "\r\n";
    head += kFixedBlock;
    for (const HttpHeaderField& field : m_struRequestInfo.headers) {
        head += field.strName;
        head += ": ";
        head += field.strValue;
        head += "\r\n";
    }
    head += "\r\n";
    // Cleared before the first failure exit, so a failed build never leaves the length of an
    // earlier request behind.
    m_uRequestLen = 0;
    // The limit covers the head only; the body does not count.
    if (head.size() > HTTP_REQUEST_HEAD_MAX) {
        return -1;
    }
    if (pBody == nullptr) {
        uBodyLen = 0;
    }
    size_t total = head.size() + uBodyLen;
    // Reused while large enough, so a stream of requests does not reallocate.
    if (m_vecRequestText.size() < total + 1) {
        try {
            m_vecRequestText.assign(total + 1, '\0');
        } catch (const std::bad_alloc&) {
            // Swapping with an empty vector gives the memory back, which clear() would not do.
            std::vector<char>().swap(m_vecRequestText);
            return -1;  // no text: the send fails
        }
    }
    std::memcpy(m_vecRequestText.data(), head.data(), head.size());
    if (uBodyLen != 0) {
        std::memcpy(m_vecRequestText.data() + head.size(), pBody, uBodyLen);
    }
    // The zero is not part of the returned length. A reused buffer can hold older bytes behind it,
    // so m_uRequestLen, not the vector's size, tells where the request ends.
    m_vecRequestText[total] = '\0';
    m_uRequestLen = total;
    return static_cast<int32_t>(total);
}

// Returns 0 only if the status line is well formed. Otherwise headers are still collected where
// lines allow, but the status fields keep their earlier values, so test the result first. A null
// head counts as empty and gives -1.
int32_t CHttpMessage::ParseResponse(const char* pHead, size_t uLen) {
    m_strResponse.assign(pHead == nullptr ? "" : pHead, pHead == nullptr ? 0 : uLen);
    m_lstResponseHeaders.clear();
    const char* p = m_strResponse.c_str();
    const char* end = p + m_strResponse.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
        ++p;
    }
    // Lines end in LF; a CR before it is dropped, so bare-LF heads read too.
    auto lineEndOf = [end](const char* from, const char** next) -> const char* {
        const char* lf = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
        if (lf == nullptr) {
            return nullptr;
        }
        *next = lf + 1;
        return (lf > from && lf[-1] == '\r') ? lf - 1 : lf;
    };
    const char* next = nullptr;
    const char* lineEnd = lineEndOf(p, &next);
    if (lineEnd == nullptr) {
        return -1;
    }
    int32_t result = -1;
    const char* sp1 = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(lineEnd - p)));
    if (sp1 != nullptr) {
        const char* digits = sp1 + 1;
        bool threeDigits = lineEnd - digits >= 3;
        for (int i = 0; threeDigits && i < 3; ++i) {
            threeDigits = digits[i] >= '0' && digits[i] <= '9';
        }
        // The code must end at the line end or a space: "HTTP/1.1 200" passes with an empty
        // reason, "HTTP/1.1 2000" fails.
        if (threeDigits && (digits + 3 == lineEnd || digits[3] == ' ')) {
            HttpResponseInfo& info = m_struResponseInfo;
            size_t vlen = static_cast<size_t>(sp1 - p);
            vlen = vlen > HTTP_VERSION_MAX ? HTTP_VERSION_MAX : vlen;
            std::memcpy(info.szVersion, p, vlen);
            info.szVersion[vlen] = '\0';
            info.iStatusCode = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
            // Without a reason text, digits + 4 would lie past the line end and the length below
            // would wrap, hence the separate case.
            const char* reason = digits + 3 == lineEnd ? lineEnd : digits + 4;
            size_t rlen = static_cast<size_t>(lineEnd - reason);
            rlen = rlen > HTTP_REASON_MAX ? HTTP_REASON_MAX : rlen;
            std::memcpy(info.szReason, reason, rlen);
            info.szReason[rlen] = '\0';
            result = 0;
        }
    }
    p = next;
    while (p < end) {
        const char* eol = lineEndOf(p, &next);
        // An empty line ends the head, so body bytes behind it are not read as headers. A last
        // line without LF is dropped.
        if (eol == nullptr || eol == p) {
            break;
        }
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(eol - p)));
        // Lines without a colon or with an empty name are skipped without failing the parse.
        // Repeated names stay separate entries, which HttpContentLengthsAgree needs.
        if (colon != nullptr && colon != p) {
            const char* v = colon + 1;
            while (v < eol && (*v == ' ' || *v == '\t')) {
                ++v;
            }
            const char* vend = eol;
            while (vend > v && (vend[-1] == ' ' || vend[-1] == '\t')) {
                --vend;
            }
            m_lstResponseHeaders.push_back(HttpHeaderField{std::string(p, colon), std::string(v, vend)});
        }
        p = next;
    }
    return result;
}

// Searches within the value, so "gzip, chunked" counts too; only the first Transfer-Encoding field
// is looked at.
bool CHttpMessage::IsChunkedResponse() const {
    const HttpHeaderField* te = FindHeader(m_lstResponseHeaders, "Transfer-Encoding");
    return te != nullptr && MOX_Strcasestr(te->strValue.c_str(), "chunked") != nullptr;
}

// Method, URI and host stay set; request headers must be added again before the next BuildRequest.
void CHttpMessage::Reset() {
    m_strResponse.clear();
    m_vecRequestText.clear();
    m_uRequestLen = 0;
    m_struRequestInfo.headers.clear();
    m_lstResponseHeaders.clear();
    m_struResponseInfo = HttpResponseInfo{};
}

}  // namespace gafren
