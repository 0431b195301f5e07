/*
 * Turns the XML description of a stream into the flat block that a stream source is initialised
 * from. ParseStreamParam finds the StreamParam element, reads the members common to the types,
 * then hands the type's own element to ReadClient or ReadGateway. Each member read answers absent,
 * set or bad, and a CMembers object gathers the answers into one result. Fields are written as
 * they are read, so a failed parse can leave the block partly filled.
 */
#include "play/sources/StreamParamXml.h"

#include <cstdlib>
#include <cstring>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/xml/XMLNode.h"
#include "gafren.h"

namespace gafren {

namespace {

// The largest uint32_t, 4294967295, has ten digits.
enum : uint32_t { PARAM_NUMBER_MAX_DIGITS = 10 };

// The first child of exactly that name (the lookups ignore case).
XMLNode ExactChild(const XMLNode& parent, const char* pszName) {
    for (int i = 0; i < parent.childCount(); ++i) {
        XMLNode child = parent.getChild(i);
        const char* pszChild = child.getName();
        if (pszChild && std::strcmp(pszChild, pszName) == 0) return child;
    }
    // An empty node stands for "not found"; callers test it with isEmpty.
    return XMLNode();
}

// The element's text ("" when it has none); null when the element is missing.
const char* ChildText(const XMLNode& parent, const char* pszName) {
    XMLNode child = ExactChild(parent, pszName);
    if (child.isEmpty()) return nullptr;
    const char* pszText = child.getText();
    return pszText ? pszText : "";
}

enum EMember { MEMBER_ABSENT, MEMBER_SET, MEMBER_BAD };

// Copies a present text into its field; one that does not fit is refused, never cut.
EMember CopyText(const XMLNode& parent, const char* pszName, char* pField, size_t nField) {
    const char* pszText = ChildText(parent, pszName);
    if (!pszText) return MEMBER_ABSENT;
    const size_t nLength = std::strlen(pszText);
    // The terminator needs a byte too, so a 32-byte field takes 31 characters at most. An element
    // without text passes and counts as set, even for a required member.
    if (nLength >= nField) return MEMBER_BAD;
    std::memcpy(pField, pszText, nLength + 1);
    return MEMBER_SET;
}

// With bEmptyIsAbsent an element without text is treated as if it were not there; otherwise it is
// bad.
EMember ReadNumber(const XMLNode& parent, const char* pszName, uint32_t* pValue, bool bEmptyIsAbsent = false) {
    const char* pszText = ChildText(parent, pszName);
    if (!pszText || (bEmptyIsAbsent && !*pszText)) return MEMBER_ABSENT;
    const size_t nLength = std::strlen(pszText);
    // strtoull alone would accept a sign or leading blanks, so "-1" and " 7" are refused here. Ten
    // digits also keep the value far below the 64-bit limit, so the conversion cannot overflow.
    // Leading zeros count as digits.
    if (nLength == 0 || nLength > PARAM_NUMBER_MAX_DIGITS || std::strspn(pszText, "0123456789") != nLength)
        return MEMBER_BAD;
    const unsigned long long ullValue = std::strtoull(pszText, nullptr, 10);
    // Ten digits can still be too many: 4294967296 is refused here.
    if (ullValue > UINT32_MAX) return MEMBER_BAD;
    *pValue = static_cast<uint32_t>(ullValue);
    return MEMBER_SET;
}

// For the type's element: -1 with 23 for a bad member, -1 alone for a missing required one.
class CMembers {
public:
    int32_t Result() const {
        // A bad member outranks a missing one, so the error number is set even when both occur.
        if (m_bBad) {
            SetSDKLastError(GF_ERROR_XML_CONTENT_ERROR);
            return STREAM_PARAM_ERROR;
        }
        return m_bMissing ? STREAM_PARAM_ERROR : STREAM_PARAM_OK;
    }
    // The flags only ever turn on, so the order of the members does not matter and reading goes on
    // after a failure.
    void Take(EMember eMember, bool bRequired) {
        m_bBad = m_bBad || eMember == MEMBER_BAD;
        m_bMissing = m_bMissing || (bRequired && eMember == MEMBER_ABSENT);
    }

private:
    bool m_bBad = false;
    bool m_bMissing = false;
};

int32_t ReadClient(const XMLNode& element, bool bWithLogin, STREAM_SOURCE_CLIENT* pClient) {
    if (element.isEmpty()) return STREAM_PARAM_ERROR;
    CMembers members;
    members.Take(CopyText(element, "url", pClient->szUrl, sizeof(pClient->szUrl)), true);
    if (bWithLogin) {
        // The login members are optional; when absent they keep the empty text from the zero-fill.
        members.Take(CopyText(element, "username", pClient->szUserName, sizeof(pClient->szUserName)), false);
        members.Take(CopyText(element, "password", pClient->szPassword, sizeof(pClient->szPassword)), false);
    }
    return members.Result();
}

int32_t ReadGateway(const XMLNode& element, STREAM_SOURCE_GATEWAY* pGateway) {
    if (element.isEmpty()) return STREAM_PARAM_ERROR;
    CMembers members;
    members.Take(CopyText(element, "serverIP", pGateway->szServerIP, sizeof(pGateway->szServerIP)), true);
    members.Take(ReadNumber(element, "serverPort", &pGateway->uServerPort), true);
    members.Take(CopyText(element, "serverIndex", pGateway->szServerIndex, sizeof(pGateway->szServerIndex)), false);
    members.Take(CopyText(element, "cameraIndex", pGateway->szCameraIndex, sizeof(pGateway->szCameraIndex)), true);
    members.Take(ReadNumber(element, "transMethod", &pGateway->uTransMethod), true);
    members.Take(ReadNumber(element, "decoderTag", &pGateway->uDecoderTag), true);
    return members.Result();
}

int32_t ContentError() {
    SetSDKLastError(GF_ERROR_XML_CONTENT_ERROR);
    return STREAM_PARAM_ERROR;
}

}  // namespace

int32_t ParseStreamParam(const char* pszText, StreamSourceParam* pParam, STREAM_PARAM_INFO* pInfo) {
    // Null arguments fail before anything is written, and the last error is left alone.
    if (!pszText || !pParam || !pInfo) return STREAM_PARAM_ERROR;
    std::memset(pParam, 0, sizeof(*pParam));
    *pInfo = STREAM_PARAM_INFO{0, false, false};
    XMLParseResults results{};
    XMLNode top = XMLNode::parseString(pszText, nullptr, &results);
    // An unmatched end tag is tolerated, and the tree read so far is used.
    if (results.error != XML_ERR_NONE && results.error != XML_WARN_UNMATCHED_END_TAG) {
        WriteDebugLog("CGafren::ParseStreamParam xml parse failed[%d]", static_cast<int>(results.error));
        SetSDKLastError(GF_ERROR_XML_PARSE_ERROR);
        return STREAM_PARAM_ERROR;
    }
    // The parser may return StreamParam itself or a node around it, so both places are tried.
    XMLNode root =
        top.getName() && std::strcmp(top.getName(), "StreamParam") == 0 ? top : ExactChild(top, "StreamParam");
    if (root.isEmpty()) return ContentError();
    const char* pszType = ChildText(root, "type");
    if (!pszType) return ContentError();

    CMembers common;
    // None of the common members is required, so only a bad one can fail here. An empty streamMode
    // leaves the mode at 0.
    common.Take(ReadNumber(root, "streamMode", &pParam->uStreamMode, true), false);
    common.Take(CopyText(root, "startTime", pParam->szStartTime, sizeof(pParam->szStartTime)), false);
    common.Take(CopyText(root, "endTime", pParam->szEndTime, sizeof(pParam->szEndTime)), false);
    if (common.Result() != STREAM_PARAM_OK) return STREAM_PARAM_ERROR;
    // One of the two times is enough to make the stream a playback.
    if (pParam->szStartTime[0] || pParam->szEndTime[0]) {
        pParam->byTimeGiven = 1;
        pInfo->bPlayback = true;
    }

    // Each branch rewrites the whole info record and passes the playback flag found above back in,
    // or it would be lost. The record is filled before the type's element is read, so it is set
    // even when that read fails.
    if (std::strcmp(pszType, "SVR") == 0) {
        pParam->uType = STREAM_SOURCE_SVR;
        *pInfo = STREAM_PARAM_INFO{PRT_SVR, true, pInfo->bPlayback};
        return ReadClient(ExactChild(root, "SVR"), true, &pParam->u.client);
    }
    if (std::strcmp(pszType, "TVR") == 0) {
        pParam->uType = STREAM_SOURCE_TVR;
        *pInfo = STREAM_PARAM_INFO{PRT_TVR, false, pInfo->bPlayback};
        return ReadClient(ExactChild(root, "TVR"), false, &pParam->u.client);
    }
    if (std::strcmp(pszType, "BLG") == 0) {
        pParam->uType = STREAM_SOURCE_BLG;
        *pInfo = STREAM_PARAM_INFO{PRT_BLG, true, pInfo->bPlayback};
        return ReadGateway(ExactChild(root, "BLG"), &pParam->u.gateway);
    }
    return STREAM_PARAM_OK;
}

}  // namespace gafren
