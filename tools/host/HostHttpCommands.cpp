// The page's HTTP requests to devices:
//   http <method> <url> <credential> [<body>]
//                           GF_SendHttpSynRequest; prints status and body.
//                           Credential: -, basic:<user>:<password>,
//                           digest:<user>:<password>, session:<cookie>, raw:<base64>
//   httperror               GF_GetHTTPErrorInfo: body of the last failed answer
#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

#include "tools/host/HostCommands.h"
#include "tools/host/HostCredential.h"
#include "tools/host/HostOutput.h"

namespace host {

namespace {

// The library's HTTP method numbers, as the page passes them.
enum HOST_HTTP_METHOD : int32_t {
    HOST_HTTP_GET = 1,
    HOST_HTTP_POST = 2,
    HOST_HTTP_HEAD = 3,
    HOST_HTTP_PUT = 5,
    HOST_HTTP_DELETE = 6,
};

enum : int32_t {
    HOST_HTTP_TIMEOUT_MS = 5000,
    HOST_HTTP_STATUS_DIGITS = 3,
};

// The name must match exactly, in upper case; an unknown one returns false and leaves iMethod as
// it was.
bool ParseHttpMethod(const std::string& strName, int32_t& iMethod) {
    static const std::map<std::string, int32_t> kMethods = {
        {"GET", HOST_HTTP_GET}, {"POST", HOST_HTTP_POST},     {"HEAD", HOST_HTTP_HEAD},
        {"PUT", HOST_HTTP_PUT}, {"DELETE", HOST_HTTP_DELETE},
    };
    auto it = kMethods.find(strName);
    if (it == kMethods.end()) return false;
    iMethod = it->second;
    return true;
}

// Each line of the text gets its own CHostLine, so output from other threads can fall between two
// body lines but not inside one. Empty text prints nothing.
void PrintIndented(const std::string& strText) {
    std::istringstream lines(strText);
    for (std::string strLine; std::getline(lines, strLine);)
        CHostLine() << "  | " << strLine;
}

bool Http(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strMethod, strUrl, strCredential, strBody, strError;
    in >> strMethod >> strUrl >> strCredential;
    // The body is the rest of the line, inner spaces included; skipping the leading white space
    // keeps the separator out of it. With no body the read fails and strBody stays empty.
    std::getline(in >> std::ws, strBody);
    int32_t iMethod = 0;
    HOST_CREDENTIAL credential;
    // The checks stop at the first failure, so a bad method or a missing URL prints the bare
    // usage; only a refused credential can add its reason.
    if (!ParseHttpMethod(strMethod, iMethod) || strUrl.empty() ||
        !ParseHostCredential(strCredential, credential, strError)) {
        std::cerr << "gafren-host: http <GET|POST|HEAD|PUT|DELETE> <url> <credential> [<body>]"
                  << (strError.empty() ? "" : ": " + strError) << "\n";
        return false;
    }
    char* pResult = nullptr;
    ctx.m_iResult = ctx.m_exports.pSendHttpSynRequest(
        iMethod, strUrl.c_str(), credential.strBase64.empty() ? nullptr : credential.strBase64.c_str(),
        strBody.empty() ? nullptr : strBody.c_str(), HOST_HTTP_TIMEOUT_MS, &pResult);
    ctx.Report("GF_SendHttpSynRequest(" + strMethod + ", " + MaskUrl(strUrl) + ", " + credential.strMasked +
               (strBody.empty() ? std::string() : ", " + std::to_string(strBody.size()) + " body bytes") + ")");
    // Cleared before the answer is looked at, so a call without one leaves status 0 and no text
    // for expectstatus and expecttext, not those of an earlier request.
    ctx.m_iLastStatus = 0;
    ctx.m_strLastText.clear();
    if (pResult) {
        // Three status digits, then the body, ended by the buffer's zero bytes.
        const std::string strAnswer = pResult;
        ctx.m_exports.pDataFree(pResult);
        // An answer of "404Not found" gives status 404 and the text "Not found"; one shorter than
        // three characters leaves status 0 and empty text.
        if (strAnswer.size() >= HOST_HTTP_STATUS_DIGITS)
            ctx.m_iLastStatus = std::atoi(strAnswer.substr(0, HOST_HTTP_STATUS_DIGITS).c_str());
        ctx.m_strLastText =
            strAnswer.size() > HOST_HTTP_STATUS_DIGITS ? strAnswer.substr(HOST_HTTP_STATUS_DIGITS) : std::string();
        CHostLine() << "  status " << ctx.m_iLastStatus;
        PrintIndented(ctx.m_strLastText);
    }
    return true;
}

bool HttpError(CHostContext& ctx, const std::string&, std::istringstream&) {
    // One byte more than the size passed to the library, so a zero still ends the text if the
    // library fills that whole size.
    std::vector<char> vecText(GF_HTTP_ERROR_INFO_SIZE + 1, '\0');
    ctx.m_iResult = ctx.m_exports.pGetHTTPErrorInfo(vecText.data(), GF_HTTP_ERROR_INFO_SIZE);
    ctx.m_strLastText = vecText.data();
    ctx.Report("GF_GetHTTPErrorInfo()");
    PrintIndented(ctx.m_strLastText);
    return true;
}

}  // namespace

const HOST_COMMAND_TABLE& HttpCommands() {
    static const HOST_COMMAND_TABLE kTable = {
        {"http", &Http},
        {"httperror", &HttpError},
    };
    return kTable;
}

}  // namespace host
