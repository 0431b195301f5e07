/*
 * Turns a device's ResponseStatus XML into one error number. The string overload measures its text
 * and passes it to the length overload, which parses it and tries the sources from weakest to
 * strongest: the subStatusCode text through the table, then MErrCode, MErrDevSelfEx and
 * Extensions/detailedStatusCode. Each later source that qualifies overwrites the number, so the
 * order of these steps is the priority. The functions keep no state between calls.
 */
#include "core/device/DeviceStatus.h"

#include <cstring>

#include "core/state/DebugLog.h"
#include "runtime/mox.h"
#include "core/xml/XMLNode.h"
#include "gafren.h"

namespace gafren {

namespace {

struct DeviceStatusEntry {
    const char* m_szText;
    int32_t m_iNumber;
};

// Order matters only for documentation: the texts are all distinct.
const DeviceStatusEntry kDeviceStatusTable[] = {
    {"noMemory", GF_ERROR_BUFFER_SMALL_ERROR},
    {"serviceUnavailable", 7002},
    {"upgrading", 7003},
    {"deviceBusy", 7004},
    {"deviceError", 7005},
    {"badFlash", 7006},
    {"notSupport", 7007},
    {"lowPrivilege", GF_ERROR_DEVICE_FORBIDDEN},
    {"badAuthorization", 7009},
    {"methodNotAllowed", 7010},
    {"notSetHdiskRedund", 7011},
    {"invalidOperation", 7012},
    {"badXmlFormat", 7013},
    {"badParameters", 7014},
    {"badHostAddress", 7015},
    {"badXmlContent", 7016},
    {"badIPv4Address", 7017},
    {"badIPv6Address", 7018},
    {"conflictIPv4Address", 7019},
    {"conflictIPv6Address", 7020},
    {"badDomainName", 7021},
    {"connectSreverFail", 7022},
    {"conflictDomainName", 7023},
    {"badPort", 7024},
    {"portError", 7025},
    {"importErrorData", 7026},
    {"badNetMask", 7027},
    {"badVersion", 7028},
    {"badDevType", 7029},
    {"badLanguage", 7030},
    {"rebootRequired", 7031},
    {"formatting", 7032},
    {"typeDuplicate", 7033},
    {"writeHDError", 7034},
    {"picResError", 7035},
    {"typeMis", 7036},
    {"invalidHD", 7037},
    {"maxFileNum", 7038},
    {"maxFileSize", 7039},
    {"maxFileNameLen", 7040},
    {"importing", 7041},
    {"fileLenZero", 7042},
    {"lowUpgradeVersion", 7043},
    {"streamLimit", 7044},
    {"limitPreviewNumber", 7045},
    {"notEncodeOrFail", 7046},
    {"batteryLowUpgradingFailed", 7047},
    {"exporting", 7048},
    {"deviceSeriesMismatch", 7049},
    {"noDeviceCommonParameterFile", GF_ERROR_DEVICE_STATUS_LAST},
};

// Decimal value of a child's text, or false when the child or its text is missing.
bool ChildDecimal(const XMLNode& parent, const char* szName, int32_t& iValue) {
    // A missing child needs no test of its own: its text comes back null or empty and is caught
    // below.
    XMLNode child = parent.getChildByName(szName);
    const char* szText = child.getText();
    // On this path iValue keeps its old content, so callers must look at the return value first.
    if (szText == nullptr || szText[0] == '\0') {
        return false;
    }
    // The sign and range are not judged here; each caller decides whether zero or a negative value
    // counts.
    iValue = MOX_Strtol(szText, nullptr, 10);
    return true;
}

}  // namespace

int32_t LookupDeviceStatusText(const std::string& strText) {
    // Linear scan that stops at the first match: "deviceBusy" gives 7004, while "DeviceBusy" runs
    // off the end and gives 0.
    for (const DeviceStatusEntry& entry : kDeviceStatusTable) {
        if (strText == entry.m_szText) {
            return entry.m_iNumber;
        }
    }
    return 0;
}

int32_t ParseDeviceStatusCode(const char* pText, size_t nLength) {
    // The length is tested before pText[0] is read, because a buffer of length 0 may have no first
    // byte.
    if (pText == nullptr || nLength == 0 || pText[0] == '\0') {
        return 0;
    }
    XMLParseResults results{};
    XMLNode status = XMLNode::parseBuffer(pText, nLength, "ResponseStatus", &results);
    // Results up to and including XML_WARN_UNMATCHED_END_TAG are accepted, so a document with that
    // warning is still read. ReadResponseStatus is stricter and accepts XML_ERR_NONE alone.
    if (status.isEmpty() || results.error > XML_WARN_UNMATCHED_END_TAG) {
        return 0;
    }
    int32_t iNumber = 0;
    const char* szSub = status.getChildByName("subStatusCode").getText();
    if (szSub != nullptr && szSub[0] != '\0') {
        iNumber = LookupDeviceStatusText(szSub);
    }
    int32_t iValue = 0;
    // A positive number replaces the table's result; with subStatusCode "deviceBusy" and MErrCode
    // 0, the 7004 stays.
    if (ChildDecimal(status, "MErrCode", iValue) && iValue > 0) {
        iNumber = iValue;
        WriteDebugLog("ParseDeviceStatusCode MErrCode:%d", iNumber);
    }
    // Tested after MErrCode, so when both are positive this one wins.
    if (ChildDecimal(status, "MErrDevSelfEx", iValue) && iValue > 0) {
        iNumber = iValue;
        WriteDebugLog("ParseDeviceStatusCode MErrDevSelfEx:%d", iNumber);
    }
    XMLNode extensions = status.getChildByName("Extensions");
    // Unlike the two numbers above, this one is taken whatever its sign, as long as the element
    // has text.
    if (ChildDecimal(extensions, "detailedStatusCode", iValue)) {
        iNumber = iValue;
    }
    return iNumber;
}

int32_t ParseDeviceStatusCode(const char* szText) {
    // std::strlen must not be given a null pointer, so null is answered here.
    if (szText == nullptr) {
        return 0;
    }
    return ParseDeviceStatusCode(szText, std::strlen(szText));
}

}  // namespace gafren
