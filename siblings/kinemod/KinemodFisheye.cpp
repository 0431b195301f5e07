// Fisheye correction of the player stand-in. A port with correction on hands
// out sub-ports, one per corrected view; each keeps its parameter record, its
// window and its draw callback. The stand-in does not correct pictures: a
// view's position and zoom are words of its record, moved by the view
// parameters and by a running scan, and its draw callback is raised on the
// port's decode thread for every frame shown, never once the callback was
// replaced, the view deleted or the port closed.
//
// The record's update mask (word 0) says which words a set applies:
//   bit 0 word 1, bit 1 words 2 and 3, bit 2 word 8, bit 3 word 9,
//   bit 4 word 10, bit 5 words 4..7, bit 6 words 11..25.
// View parameter kinds: 1 the pan (word 2), 2 the tilt (word 3), 3 the zoom
// (word 8), each a float.
#include <cstring>
#include <string>
#include <vector>

#include "siblings/common/StandinFrame.h"
#include "siblings/kinemod/KinemodFisheyeQuery.h"
#include "siblings/kinemod/KinemodPicture.h"
#include "siblings/kinemod/KinemodPort.h"

using namespace kinemod;

namespace {

enum : uint32_t {
    FEC_WORD_PAN = 2,
    FEC_WORD_TILT = 3,
    FEC_WORD_ZOOM = 8,
    FEC_MASK_ALL = 0x7f,
    FEC_CAPTURE_JPEG = 0,
    FEC_CAPTURE_BMP = 1,
};

struct SMaskRange {
    uint32_t uBit;
    uint32_t uFirst;
    uint32_t uLast;
};
const SMaskRange kMaskRanges[] = {
    {0x01, 1, 1}, {0x02, 2, 3}, {0x04, 8, 8}, {0x08, 9, 9}, {0x10, 10, 10}, {0x20, 4, 7}, {0x40, 11, 25},
};

const uint32_t kViewKindWord[KINEVO_FEC_VIEW_KINDS + 1] = {0, FEC_WORD_PAN, FEC_WORD_TILT, FEC_WORD_ZOOM};

float WordAsFloat(uint32_t uWord) {
    float f;
    std::memcpy(&f, &uWord, sizeof(f));
    return f;
}

uint32_t FloatAsWord(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

int32_t Fail(CKinevoPort* pPort, int32_t nCode) {
    pPort->m_nLastError = nCode;
    return 0;
}

// The port of the call with correction on, and the named view of it.
struct SViewRef {
    SPortRef port;
    SFecView* pView = nullptr;
};

SPortRef EnterFec(const char* pszEntry, int32_t nPort) {
    SPortRef port = Enter(pszEntry, nPort);
    if (port && !port->m_fec.bEnabled) {
        Fail(port.operator->(), KINEVO_ORDER_ERROR);
        return SPortRef();
    }
    return port;
}

SViewRef EnterView(const char* pszEntry, int32_t nPort, uint32_t nSubPort) {
    SViewRef ref;
    ref.port = EnterFec(pszEntry, nPort);
    if (!ref.port) return ref;
    auto it = ref.port->m_fec.views.find(static_cast<int32_t>(nSubPort));
    if (it == ref.port->m_fec.views.end()) {
        Fail(ref.port.operator->(), KINEVO_PARA_OVER);
        return SViewRef();
    }
    ref.pView = &it->second;
    return ref;
}

bool ValidKind(uint32_t nKind) { return nKind >= 1 && nKind <= KINEVO_FEC_VIEW_KINDS; }

}  // namespace

// For each frame: a scanning view pans on, then every view with a window and
// a callback is drawn. The views are looked up again before each call, so a
// callback that deletes a view or closes the port ends the round.
void CKinevoPort::RaiseFecDraws(Lock& lock, uint32_t uGeneration) {
    if (!m_fec.bEnabled) return;
    std::vector<int32_t> subPorts;
    for (auto& entry : m_fec.views) {
        SFecView& view = entry.second;
        if (view.bScanning)
            view.param.auWord[FEC_WORD_PAN] =
                FloatAsWord(WordAsFloat(view.param.auWord[FEC_WORD_PAN]) + view.fScanSpeed);
        if (view.pfnDraw && view.hWnd) subPorts.push_back(entry.first);
    }
    for (int32_t nSubPort : subPorts) {
        if (m_uGeneration != uGeneration || !m_fec.bEnabled) return;
        auto it = m_fec.views.find(nSubPort);
        if (it == m_fec.views.end() || !it->second.pfnDraw || !it->second.hWnd) continue;
        const KinevoFecDrawCB pfn = it->second.pfnDraw;
        void* const hWnd = it->second.hWnd;
        void* const pUser = it->second.pDrawUser;
        ++it->second.uDrawCalls;
        ++m_nInCallback;
        lock.unlock();
        pfn(nSubPort, hWnd, pUser);
        lock.lock();
        --m_nInCallback;
        m_cv.notify_all();
    }
}

STANDIN_EXPORT int32_t Kinevo_FEC_Enable(int32_t nPort) {
    SPortRef port = Enter("Kinevo_FEC_Enable", nPort);
    if (!port) return 0;
    if (!port->IsOpen()) return Fail(port.operator->(), KINEVO_ORDER_ERROR);
    port->m_fec.bEnabled = true;
    return 1;
}

// Views still open go with the correction.
STANDIN_EXPORT int32_t Kinevo_FEC_Disable(int32_t nPort) {
    SPortRef port = EnterFec("Kinevo_FEC_Disable", nPort);
    if (!port) return 0;
    port->m_fec.bEnabled = false;
    port->m_fec.views.clear();
    port->m_fec.nCurrentPtz = -1;
    port->WaitCallbacks(port.lock);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_GetPort(int32_t nPort, int32_t* pSubPort, uint32_t nPlace, uint32_t nCorrect) {
    SPortRef port = EnterFec("Kinevo_FEC_GetPort", nPort);
    if (!port) return 0;
    if (!pSubPort) return Fail(port.operator->(), KINEVO_PARA_OVER);
    if (port->m_fec.views.size() >= KINEVO_FEC_MAX_VIEWS) return Fail(port.operator->(), KINEVO_BUF_OVER);
    const int32_t nSubPort = port->m_fec.nNextSubPort++;
    SFecView& view = port->m_fec.views[nSubPort];
    view.uPlaceType = nPlace;
    view.uCorrectType = nCorrect;
    *pSubPort = nSubPort;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_DelPort(int32_t nPort, uint32_t nSubPort) {
    SViewRef ref = EnterView("Kinevo_FEC_DelPort", nPort, nSubPort);
    if (!ref.pView) return 0;
    SFecState& fec = ref.port->m_fec;
    fec.views.erase(static_cast<int32_t>(nSubPort));
    if (fec.nCurrentPtz == static_cast<int32_t>(nSubPort)) fec.nCurrentPtz = -1;
    ref.port->WaitCallbacks(ref.port.lock);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_SetParam(int32_t nPort, uint32_t nSubPort, void* pParam) {
    SViewRef ref = EnterView("Kinevo_FEC_SetParam", nPort, nSubPort);
    if (!ref.pView) return 0;
    if (!pParam) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    KINEVO_FEC_PARAM param;
    std::memcpy(&param, pParam, sizeof(param));
    for (const SMaskRange& range : kMaskRanges)
        if (param.auWord[0] & range.uBit)
            for (uint32_t u = range.uFirst; u <= range.uLast; ++u)
                ref.pView->param.auWord[u] = param.auWord[u];
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_GetParam(int32_t nPort, uint32_t nSubPort, void* pParam) {
    SViewRef ref = EnterView("Kinevo_FEC_GetParam", nPort, nSubPort);
    if (!ref.pView) return 0;
    if (!pParam) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    KINEVO_FEC_PARAM param = ref.pView->param;
    param.auWord[0] = FEC_MASK_ALL;
    std::memcpy(pParam, &param, sizeof(param));
    return 1;
}

// No window: the view cannot be shown.
STANDIN_EXPORT int32_t Kinevo_FEC_SetWnd(int32_t nPort, uint32_t nSubPort, void* hWnd) {
    SViewRef ref = EnterView("Kinevo_FEC_SetWnd", nPort, nSubPort);
    if (!ref.pView) return 0;
    if (!hWnd) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    ref.pView->hWnd = hWnd;
    ref.port->m_hFecWnd = hWnd;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_SetCallBack(int32_t nPort, uint32_t nSubPort, KinevoFecDrawCB pfn, void* pUser) {
    SViewRef ref = EnterView("Kinevo_FEC_SetCallBack", nPort, nSubPort);
    if (!ref.pView) return 0;
    ref.pView->pfnDraw = pfn;
    ref.pView->pDrawUser = pUser;
    ref.port->WaitCallbacks(ref.port.lock);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_SetCurrentPTZPort(int32_t nPort, uint32_t nSubPort) {
    SViewRef ref = EnterView("Kinevo_FEC_SetCurrentPTZPort", nPort, nSubPort);
    if (!ref.pView) return 0;
    ref.port->m_fec.nCurrentPtz = static_cast<int32_t>(nSubPort);
    return 1;
}

// The current PTZ view, for a point inside the main picture (0..1 each way).
STANDIN_EXPORT int32_t Kinevo_FEC_GetCurrentPTZPort(int32_t nPort, float fX, float fY, int32_t* pOut) {
    SPortRef port = EnterFec("Kinevo_FEC_GetCurrentPTZPort", nPort);
    if (!port) return 0;
    if (!pOut || !(fX >= 0.0f && fX <= 1.0f) || !(fY >= 0.0f && fY <= 1.0f))
        return Fail(port.operator->(), KINEVO_PARA_OVER);
    if (port->m_fec.nCurrentPtz < 0) return Fail(port.operator->(), KINEVO_ORDER_ERROR);
    *pOut = port->m_fec.nCurrentPtz;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_SetPTZOutLineShowMode(int32_t nPort, uint32_t nMode) {
    SPortRef port = EnterFec("Kinevo_FEC_SetPTZOutLineShowMode", nPort);
    if (!port) return 0;
    port->m_fec.uOutlineMode = nMode;
    return 1;
}

// A picture of the view at the player's picture size, drawn like the main
// picture's captures.
STANDIN_EXPORT int32_t Kinevo_FEC_Capture(int32_t nPort, uint32_t nSubPort, uint32_t nType, void* p) {
    SViewRef ref = EnterView("Kinevo_FEC_Capture", nPort, nSubPort);
    if (!ref.pView) return 0;
    CKinevoPort* pPort = ref.port.operator->();
    const KINEVO_FEC_CAPTURE* pRecord = static_cast<const KINEVO_FEC_CAPTURE*>(p);
    if (!pRecord || !pRecord->pBuf || !pRecord->pWritten || (nType != FEC_CAPTURE_JPEG && nType != FEC_CAPTURE_BMP))
        return Fail(pPort, KINEVO_PARA_OVER);
    uint32_t uWidth = 0, uHeight = 0;
    PictureSize(&uWidth, &uHeight);
    const std::vector<uint8_t> picture = nType == FEC_CAPTURE_JPEG ? EncodeJpeg(uWidth, uHeight, pPort->FramesShown())
                                                                   : EncodeBmp(uWidth, uHeight, pPort->FramesShown());
    if (picture.size() > pRecord->nBufSize) return Fail(pPort, KINEVO_BUF_OVER);
    std::memcpy(pRecord->pBuf, picture.data(), picture.size());
    *pRecord->pWritten = static_cast<uint32_t>(picture.size());
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_GetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float* pValue) {
    SViewRef ref = EnterView("Kinevo_FEC_GetViewParam", nPort, nSubPort);
    if (!ref.pView) return 0;
    if (!pValue || !ValidKind(nKind)) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    *pValue = WordAsFloat(ref.pView->param.auWord[kViewKindWord[nKind]]);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_SetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue) {
    SViewRef ref = EnterView("Kinevo_FEC_SetViewParam", nPort, nSubPort);
    if (!ref.pView) return 0;
    if (!ValidKind(nKind)) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    ref.pView->param.auWord[kViewKindWord[nKind]] = FloatAsWord(fValue);
    return 1;
}

// A scan pans the view by the speed at every frame; flag 0 stops it.
STANDIN_EXPORT int32_t Kinevo_FEC_Scan(int32_t nPort, int32_t nSubPort, float fSpeed, int64_t nArg1, int64_t nArg2,
                                       int32_t nFlag) {
    SViewRef ref = EnterView("Kinevo_FEC_Scan", nPort, static_cast<uint32_t>(nSubPort));
    if (!ref.pView) return 0;
    if (!nArg1 || !nArg2) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    ref.pView->bScanning = nFlag != 0;
    ref.pView->fScanSpeed = fSpeed;
    return 1;
}

// A point of the PTZ view, taken relative to the current origin, moved to
// the target origin, is written where the first value points.
STANDIN_EXPORT int32_t Kinevo_FEC_PTZ2WindowEx(int32_t nPort, int32_t nPtz, int32_t nCur, KINEVO_FEC_POINT a,
                                               KINEVO_FEC_POINT b, KINEVO_FEC_POINT c, int64_t nArg1, int64_t) {
    SViewRef ref = EnterView("Kinevo_FEC_PTZ2WindowEx", nPort, static_cast<uint32_t>(nPtz));
    if (!ref.pView) return 0;
    if (ref.port->m_fec.views.count(nCur) == 0 || !nArg1) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    KINEVO_FEC_POINT* pOut = reinterpret_cast<KINEVO_FEC_POINT*>(static_cast<intptr_t>(nArg1));
    pOut->fX = a.fX - b.fX + c.fX;
    pOut->fY = a.fY - b.fY + c.fY;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_SetDisplayRegion(int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t nB, int64_t nC,
                                                   int64_t nD, int32_t nE) {
    SViewRef ref = EnterView("Kinevo_FEC_SetDisplayRegion", nPort, nSubPort);
    if (!ref.pView) return 0;
    if (!nC) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    ref.port->m_settings["Kinevo_FEC_SetDisplayRegion"] = std::to_string(nSubPort) + "," + std::to_string(nA) + "," +
                                                          std::to_string(nB) + "," + std::to_string(nD) + "," +
                                                          std::to_string(nE);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_SetCorrectEffect(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue) {
    SViewRef ref = EnterView("Kinevo_FEC_SetCorrectEffect", nPort, nSubPort);
    if (!ref.pView) return 0;
    ref.pView->effects[nKind] = fValue;
    return 1;
}

// The correction effect of kind nA as a float where nC points (0 when unset).
STANDIN_EXPORT int32_t Kinevo_FEC_GetSpecialViewParam(int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t,
                                                      int64_t nC) {
    SViewRef ref = EnterView("Kinevo_FEC_GetSpecialViewParam", nPort, nSubPort);
    if (!ref.pView) return 0;
    if (!nC) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    auto it = ref.pView->effects.find(static_cast<uint32_t>(nA));
    *reinterpret_cast<float*>(static_cast<intptr_t>(nC)) = it == ref.pView->effects.end() ? 0.0f : it->second;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_FEC_Set3DModelParam(int32_t nPort, uint32_t nSubPort, int32_t nType, void* pParam) {
    SViewRef ref = EnterView("Kinevo_FEC_Set3DModelParam", nPort, nSubPort);
    if (!ref.pView) return 0;
    if (!pParam) return Fail(ref.port.operator->(), KINEVO_PARA_OVER);
    ref.pView->nModelType = nType;
    return 1;
}

// Test-only: the port's correction and one view of it.
STANDIN_EXPORT int32_t Kinevo_StandinFecQuery(int32_t nPort, int32_t nSubPort, KINEVO_STANDIN_FEC* pOut) {
    if (!pOut || pOut->uStructSize != sizeof(KINEVO_STANDIN_FEC)) return 0;
    SPortRef port = Enter("Kinevo_StandinFecQuery", nPort);
    if (!port) return 0;
    const SFecState& fec = port->m_fec;
    KINEVO_STANDIN_FEC out;
    std::memset(&out, 0, sizeof(out));
    out.uStructSize = sizeof(out);
    out.bEnabled = fec.bEnabled ? 1 : 0;
    out.uViews = static_cast<uint32_t>(fec.views.size());
    out.uOutlineMode = fec.uOutlineMode;
    out.iCurrentPtz = fec.nCurrentPtz;
    auto it = fec.views.find(nSubPort);
    if (it != fec.views.end()) {
        const SFecView& view = it->second;
        out.bView = 1;
        out.uPlaceType = view.uPlaceType;
        out.uCorrectType = view.uCorrectType;
        out.hWnd = view.hWnd;
        out.param = view.param;
        out.bDrawSet = view.pfnDraw ? 1 : 0;
        out.pDrawUser = view.pDrawUser;
        out.uDrawCalls = view.uDrawCalls;
        out.bScanning = view.bScanning ? 1 : 0;
        out.fScanSpeed = view.fScanSpeed;
    }
    *pOut = out;
    return 1;
}
