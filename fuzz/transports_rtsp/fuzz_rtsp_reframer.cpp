// The raw record stream of transport mode 1, cut into blocks at the sizes the
// input's first bytes choose; every delivered record must lie inside the
// buffer and be at least the marker long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "play/transports/CStreamTrans.h"

using namespace gafren;

namespace {

struct Bounds {
    const uint8_t* pBegin;
    const uint8_t* pEnd;
};

void Check(const uint8_t* pData, uint32_t nLength, void* pUser) {
    const Bounds* pBounds = static_cast<const Bounds*>(pUser);
    if (pData < pBounds->pBegin || pData + nLength > pBounds->pEnd ||
        nLength + STREAM_TRANS_RECORD_HEAD < STREAM_TRANS_RECORD_MIN)
        std::abort();
    volatile uint8_t uSink = 0;
    for (uint32_t i = 0; i < nLength; ++i)
        uSink = static_cast<uint8_t>(uSink ^ pData[i]);
    (void)uSink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static CStreamTrans::CTcpAssembler* s_pAsm = [] {
        auto* p = new CStreamTrans::CTcpAssembler(false);
        p->Allocate();
        return p;
    }();
    s_pAsm->Reset();
    if (nSize < 2) return 0;
    const uint32_t nStep = 1u + (static_cast<uint32_t>(pData[0]) << 2);
    pData += 1;
    nSize -= 1;
    Bounds bounds = {s_pAsm->Data(), s_pAsm->Data() + STREAM_TRANS_TCP_BUFFER_SIZE};
    for (size_t nPos = 0; nPos < nSize; nPos += nStep) {
        const size_t n = nSize - nPos < nStep ? nSize - nPos : nStep;
        s_pAsm->Input(pData + nPos, static_cast<uint32_t>(n), &Check, &bounds, 0);
        if (s_pAsm->Fill() >= STREAM_TRANS_TCP_BUFFER_SIZE) std::abort();
    }
    return 0;
}
