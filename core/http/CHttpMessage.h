// The request and response record of CHttpClient: builds the request text
// and parses the response head into a status record and a header list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gafren {

enum HttpMethod : int32_t {
    HTTP_METHOD_NONE = -1,
    HTTP_METHOD_UNKNOWN = 0,
    HTTP_METHOD_GET = 1,
    HTTP_METHOD_POST = 2,
    HTTP_METHOD_HEAD = 3,
    HTTP_METHOD_OPTIONS = 4,
    HTTP_METHOD_PUT = 5,
    HTTP_METHOD_DELETE = 6,
    HTTP_METHOD_TRACE = 7,
    HTTP_METHOD_CONNECT = 8,
};

enum : size_t {
    HTTP_VERSION_MAX = 31,
    HTTP_REASON_MAX = 255,
    HTTP_URI_MAX = 511,
    HTTP_HOST_MAX = 127,
    HTTP_REQUEST_HEAD_MAX = 16383,
};

enum : int32_t {
    HTTP_STATUS_INFORMATIONAL_FIRST = 100,
    HTTP_STATUS_SUCCESS_FIRST = 200,
    HTTP_STATUS_NO_CONTENT = 204,
    HTTP_STATUS_NOT_MODIFIED = 304,
    HTTP_STATUS_CODE_MAX = 999,
};

// The method's name, "UNKNOWN" for a value outside the table.
const char* HttpMethodName(int32_t iMethod);

struct HttpHeaderField {
    std::string strName;
    std::string strValue;
};

struct HttpResponseInfo {
    int32_t iStatusCode = 0;
    char szVersion[HTTP_VERSION_MAX + 1] = {};
    char szReason[HTTP_REASON_MAX + 1] = {};
};

struct HttpRequestInfo {
    int32_t iMethod = HTTP_METHOD_NONE;
    std::string strUri;
    std::string strHost;
    std::vector<HttpHeaderField> headers;
};

// True when the text can stand as a header name (an HTTP token).
bool IsHttpHeaderName(const char* szName);
// True when the text holds no CR, LF or other control byte, so it cannot
// end a header line early.
bool IsHttpHeaderValue(const char* szValue);

// A Content-Length value: decimal digits only (surrounding blanks allowed),
// at most 2^53. False for anything else, so a bad length is refused.
bool ParseHttpContentLength(const char* szValue, uint64_t* pLength);

// False when a head carries Content-Length more than once (any letter case)
// without every value giving the same number: where its body ends is then
// anybody's guess.
bool HttpContentLengthsAgree(const std::vector<HttpHeaderField>& lstHeaders);

// True when HTTP defines the response to this method with this status as
// having no body (HEAD, 1xx, 204, 304), whatever its head announces.
bool HttpResponseHasNoBody(int32_t iMethod, int32_t iStatus);

class CHttpMessage {
public:
    // Replaces the value of the request header of that name (any case),
    // else appends it. -1 for a null or malformed name or value.
    int32_t AddHeader(const char* szName, const char* szValue);
    // Takes the request header of that name out of the list; -1 when absent.
    int32_t RemoveHeader(const char* szName);
    static const HttpHeaderField* FindHeader(const std::vector<HttpHeaderField>& list, const char* szName);

    // Request line, HOST line, the fixed block, the headers, the empty line
    // and the body. -1 when the head part exceeds HTTP_REQUEST_HEAD_MAX.
    int32_t BuildRequest(const void* pBody, uint32_t uBodyLen);
    const char* RequestText() const { return m_vecRequestText.data(); }
    size_t RequestLength() const { return m_uRequestLen; }

    // Parses uLen head bytes. -1 when the status line is malformed (the
    // status keeps its earlier value); the header lines that could be read
    // are kept either way.
    int32_t ParseResponse(const char* pHead, size_t uLen);
    // True when the parsed head names the chunked transfer coding.
    bool IsChunkedResponse() const;

    void Reset();

    HttpRequestInfo m_struRequestInfo;
    HttpResponseInfo m_struResponseInfo;
    std::vector<HttpHeaderField> m_lstResponseHeaders;

private:
    std::string m_strResponse;
    std::vector<char> m_vecRequestText;
    size_t m_uRequestLen = 0;
};

}  // namespace gafren
