// The player stand-in's picture overlay of a port. Both records the library
// hands over (a picture file's, and the one with position and size) carry
// the picture's address at byte 0, its length at byte 8 and its type at
// byte 20; the stand-in copies the picture and reports what it holds in
// the call log:
//   Kinemod overlay(port=P,bytes=N,type=T,mode=M,sum=S)   (bytes=0: removed)
#include <cstring>

#include "siblings/common/StandinFrame.h"
#include "siblings/kinemod/KinemodPort.h"

namespace kinemod {
namespace {

enum : uint32_t {
    KINEVO_OVERLAY_AT_LENGTH = 8,
    KINEVO_OVERLAY_AT_TYPE = 20,
    KINEVO_OVERLAY_TYPE_MAX = 3,
    KINEVO_OVERLAY_MAX = 32u * 1024u * 1024u,  // the largest picture the stand-in copies
};

uint32_t GetU32(const uint8_t* p) {
    uint32_t u;
    std::memcpy(&u, p, sizeof(u));
    return u;
}

}  // namespace

int32_t CKinevoPort::OverlayPicture(const void* pRecord, uint32_t nMode, uint8_t nEnable, int64_t nArg) {
    (void)nArg;
    if (!m_bOpen) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    if (!pRecord || !nEnable) {
        if (pRecord == nullptr && nEnable) {
            m_nLastError = KINEVO_PARA_OVER;
            return 0;
        }
        m_overlay.clear();
        m_nOverlayType = 0;
        standin::LogCall("Kinemod", "overlay", "port=%d,bytes=0,type=0,mode=%u,sum=0", m_nPort, nMode);
        return 1;
    }
    const uint8_t* pBytes = static_cast<const uint8_t*>(pRecord);
    const uint8_t* pPicture = nullptr;
    std::memcpy(&pPicture, pBytes, sizeof(pPicture));
    const uint32_t nLength = GetU32(pBytes + KINEVO_OVERLAY_AT_LENGTH);
    const uint32_t nType = GetU32(pBytes + KINEVO_OVERLAY_AT_TYPE);
    if (!pPicture || nLength == 0 || nType > KINEVO_OVERLAY_TYPE_MAX) {
        m_nLastError = KINEVO_PARA_OVER;
        return 0;
    }
    if (nLength > KINEVO_OVERLAY_MAX) {
        m_nLastError = KINEVO_BUF_OVER;
        return 0;
    }
    m_overlay.assign(pPicture, pPicture + nLength);
    m_nOverlayType = nType;
    uint32_t uSum = 0;
    for (uint8_t b : m_overlay)
        uSum = uSum * 31u + b;
    standin::LogCall("Kinemod", "overlay", "port=%d,bytes=%u,type=%u,mode=%u,sum=%u", m_nPort, nLength, nType, nMode,
                     uSum);
    return 1;
}

}  // namespace kinemod
