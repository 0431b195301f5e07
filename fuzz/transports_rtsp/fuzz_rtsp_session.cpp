// The RTSP road's device-side texts and blocks as the stream transport
// library hands them over: the stream description with its media header,
// redirect locations, SSRC texts and data blocks in every transport mode,
// through CStreamTrans's open, filter and re-framing paths.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "play/transports/CStreamTrans.h"
#include "play/transports/CTransUnitMgr.h"
#include "runtime/mox.h"

using namespace gafren;

extern "C" void FuzzPexalink_SetScript(const uint8_t* pData, size_t nSize);
extern "C" void FuzzPexalink_WaitIdle();

namespace {

std::atomic<uint64_t> g_uBytes{0};

int OnStream(int msg, int, const uint8_t* buf, uint32_t len, void*) {
    if (msg == TRANS_MSG_DATA) {
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < len; ++i)
            sum = static_cast<uint8_t>(sum + buf[i]);
        g_uBytes += len;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MOX_Init();
    if (!CTransUnitMgr::LoadTransUnitLib(FUZZ_PEXALINK_PATH)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t nMode = data[0] % 6;
    const uint8_t byBuffer = data[1];
    FuzzPexalink_SetScript(data + 2, size - 2);
    CStreamTrans trans;
    uint8_t abHeader[STREAM_TRANS_HEADER_SIZE];
    uint32_t nHeaderLen = (byBuffer & 1) != 0 ? 8 : sizeof(abHeader);  // a short buffer is refused
    if (trans.Open("rtsp://127.0.0.1:554/Streaming/Channels/101?transportmode=unicast", nullptr, abHeader, &nHeaderLen,
                   nMode, &OnStream, nullptr) == 0) {
        if ((byBuffer & 2) != 0) trans.PlayEx("20240102T030405Z", "20240102T235958Z", 1.0f);
        FuzzPexalink_WaitIdle();  // every event delivered before the close
        trans.Close();
    }
    FuzzPexalink_WaitIdle();
    return 0;
}
