// The device API's ResponseStatus document: the fields a device answers
// with, read from a response that the HTTP client received.
#pragma once

#include <cstdint>
#include <string>

namespace gafren {

class CHttpClient;

struct ResponseStatus {
    int32_t m_iStatusCode = 0;
    int32_t m_iSubStatusCode = 0;
    int32_t m_iSeq = 0;
    std::string m_strFileName;
    int32_t m_iErrCode = 0;
    std::string m_strStatusString;
    std::string m_strErrDesc;
};

// The ResponseStatus fields of the XML document that starts at the first
// "<?xml" of the text into `pStatus` (a field absent from the document is
// left as it was): 0, or -1 (no document; GF_ERROR_XML_PARSE_ERROR when it
// does not parse, GF_ERROR_XML_CONTENT_ERROR when it holds no ResponseStatus).
int32_t ReadResponseStatus(const char* szText, ResponseStatus* pStatus);

// Reads the body of a failed response into the page's HTTP error text; the
// device error number it names, else the HTTP status. An unreadable body
// clears the text.
int32_t ReadHttpErrorBody(CHttpClient& client);

// The head and body of a response (one Digest challenge answered), then its
// ResponseStatus fields into `pStatus`. HTTP_HEAD_OK, HTTP_HEAD_READ_ERROR or
// HTTP_HEAD_TIMEOUT.
int32_t RecvHeadBodyStatus(CHttpClient& client, uint32_t uTimeoutMs, ResponseStatus* pStatus);

}  // namespace gafren
