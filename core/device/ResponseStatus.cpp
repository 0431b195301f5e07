/*
 * Reads device answers in two ways. ReadResponseStatus copies the XML fields into a struct, and
 * RecvHeadBodyStatus feeds it the buffer of a response just received. ReadHttpErrorBody instead
 * reduces a failed response to one number through ParseDeviceStatusCode and keeps the body as the
 * HTTP error text.
 */
#include "core/device/ResponseStatus.h"

#include <cstring>

#include "core/device/DeviceStatus.h"
#include "core/http/CHttpClient.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "core/xml/XMLNode.h"
#include "gafren.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

int32_t DecimalOf(const char* szText) {
    if (szText == nullptr) {
        return 0;
    }
    return MOX_Strtol(szText, nullptr, 10);
}

}  // namespace

int32_t ReadResponseStatus(const char* szText, ResponseStatus* pStatus) {
    if (szText == nullptr || pStatus == nullptr) {
        return -1;
    }
    // The text may begin with an HTTP head, as it does from RecvHeadBodyStatus, so parsing starts
    // at the XML declaration. Without one the result is -1 and no error number is stored.
    const char* xml = std::strstr(szText, "<?xml");
    if (xml == nullptr) {
        return -1;
    }
    XMLParseResults results{};
    XMLNode doc = XMLNode::parseString(xml, nullptr, &results);
    if (results.error != XML_ERR_NONE || doc.isEmpty()) {
        WriteDebugLog("Parse xml failed! Error:%d, line:%d, column:%d\n", static_cast<int>(results.error),
                      results.nLine, results.nColumn);
        SetSDKLastError(GF_ERROR_XML_PARSE_ERROR);
        return -1;
    }
    XMLNode status = doc.getChildByName("ResponseStatus");
    if (status.isEmpty()) {
        SetSDKLastError(GF_ERROR_XML_CONTENT_ERROR);
        return -1;
    }
    struct IntField {
        const char* name;
        int32_t* target;
    };
    // One table drives the four numeric fields; a new one needs just a name and a target. An
    // element that is present without text sets its field to 0, while an absent one leaves it
    // alone.
    for (const IntField& f :
         {IntField{"statusCode", &pStatus->m_iStatusCode}, IntField{"subStatusCode", &pStatus->m_iSubStatusCode},
          IntField{"seq", &pStatus->m_iSeq}, IntField{"errCode", &pStatus->m_iErrCode}}) {
        XMLNode node = status.getChildByName(f.name);
        if (!node.isEmpty()) {
            *f.target = DecimalOf(node.getText());
        }
    }
    struct TextField {
        const char* name;
        std::string* target;
    };
    for (const TextField& f :
         {TextField{"statusString", &pStatus->m_strStatusString}, TextField{"fileName", &pStatus->m_strFileName},
          TextField{"errDesc", &pStatus->m_strErrDesc}}) {
        XMLNode node = status.getChildByName(f.name);
        if (!node.isEmpty()) {
            // The null test matters because a std::string must not be built from a null pointer.
            const char* text = node.getText();
            *f.target = text == nullptr ? std::string() : text;
        }
    }
    return 0;
}

int32_t ReadHttpErrorBody(CHttpClient& client) {
    const int32_t status = client.GetResponse().iStatusCode;
    std::string body;
    if (!client.ReadBodyText(HTTP_ERROR_BODY_SIZE - 1, &body)) {
        // Dropping the old text keeps an earlier request's error from being taken for this one's.
        g_HTTPLastError.Clear();
        return status;
    }
    SetHTTPLastError(body.c_str());
    // The device number takes precedence: a 403 whose body names "deviceBusy" returns 7004, and
    // one with an unrecognised body returns 403.
    int32_t code = ParseDeviceStatusCode(body.data(), body.size());
    return code != 0 ? code : status;
}

int32_t RecvHeadBodyStatus(CHttpClient& client, uint32_t uTimeoutMs, ResponseStatus* pStatus) {
    int32_t result = client.RecvHeadBody_Ex(uTimeoutMs);
    if (pStatus != nullptr) {
        // Runs whatever the receive returned, and its own result is dropped. A parse failure
        // therefore shows in the last error, not in the return value.
        ReadResponseStatus(client.GetHeadBuffer(), pStatus);
    }
    return result;
}

}  // namespace gafren
