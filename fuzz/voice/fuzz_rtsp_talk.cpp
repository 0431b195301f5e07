// Bytes from a device on the RTSP talk connection, cut into reads at sizes
// the input's first byte chooses: the parser never keeps a reply longer than
// its working buffer, and the reply readers take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio/CAudioTalkInstance.h"

using namespace gafren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1) return 0;
    const uint32_t uStep = 1 + pData[0] % RTSP_TALK_WORK_BUFFER;
    CAudioTalkInstance talk(0);
    for (size_t at = 1; at < nSize; at += uStep) {
        const size_t n = nSize - at < uStep ? nSize - at : uStep;
        talk.ParseTcpData(pData + at, static_cast<uint32_t>(n));
        const std::string strReply = talk.TakeReply();
        if (strReply.size() > RTSP_TALK_WORK_BUFFER) std::abort();
        if (!strReply.empty()) {
            CAudioTalkInstance::ReplyHeader(strReply, "Session");
            CAudioTalkInstance::AudioControlUrl(strReply, "rtsp://127.0.0.1:554/talk");
            std::string strAnswer;
            CAudioTalkInstance::BuildDigest(CAudioTalkInstance::ReplyHeader(strReply, "WWW-Authenticate"), "SETUP",
                                            "rtsp://127.0.0.1:554/talk", "admin", "pass", &strAnswer);
        }
    }
    return 0;
}
