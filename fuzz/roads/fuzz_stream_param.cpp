// The page's StreamParam text of the XML-described play, read into the
// source parameter block: every text member must end inside its field, as
// the sources copy the block whole and read its texts as C strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "play/sources/StreamParamXml.h"

using namespace gafren;

namespace {

void NeedTerminated(const char* pField, size_t nSize) {
    if (!std::memchr(pField, '\0', nSize)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    StreamSourceParam param;
    STREAM_PARAM_INFO info;
    if (ParseStreamParam(strText.c_str(), &param, &info) != STREAM_PARAM_OK) return 0;
    NeedTerminated(param.szStartTime, sizeof(param.szStartTime));
    NeedTerminated(param.szEndTime, sizeof(param.szEndTime));
    if (param.uType == STREAM_SOURCE_BLG) {
        NeedTerminated(param.u.gateway.szServerIP, sizeof(param.u.gateway.szServerIP));
        NeedTerminated(param.u.gateway.szServerIndex, sizeof(param.u.gateway.szServerIndex));
        NeedTerminated(param.u.gateway.szCameraIndex, sizeof(param.u.gateway.szCameraIndex));
    } else {
        NeedTerminated(param.u.client.szUrl, sizeof(param.u.client.szUrl));
        NeedTerminated(param.u.client.szUserName, sizeof(param.u.client.szUserName));
        NeedTerminated(param.u.client.szPassword, sizeof(param.u.client.szPassword));
    }
    if ((param.byTimeGiven != 0) != info.bPlayback) std::abort();
    return 0;
}
