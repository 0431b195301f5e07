// The fisheye views of a port playing in fisheye mode: up to nine corrected
// views, each a sub-port of the player port in a window of its own. A view
// is opened on the lowest free entry and lives until the player port closes;
// a reconnect keeps its window, values and draw callback and makes it again
// on the new player port.
#include <cstddef>
#include <cstring>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "play/ports/CGafren.h"
#include "runtime/mox_window.h"

namespace gafren {

namespace {

// The words of the player's 104-byte parameter record the port reads and writes.
enum : uint32_t {
    FEC_WORD_MASK = 0,
    FEC_WORD_EXTRA = 10,
    FEC_EXTRA_PRESENT_SHIFT = 24,  // the top byte (byte 43 of the record) marks the extra value
    FEC_MASK_DISPLAY = 14,         // words 2, 3, 8 and 9
    FEC_MASK_DISPLAY_EXTRA = 30,   // and word 10
};
enum : int32_t {
    FEC_VIEW_KIND_FIRST = 1,
    FEC_VIEW_KIND_LAST = 3,
};
const uint32_t kDisplayWords[FEC_DISPLAY_VALUES] = {2, 3, 8, 9};
const uint32_t kParamWords = GF_FEC_PARAM_SIZE / sizeof(uint32_t);

static_assert(GF_FEC_PARAM_SIZE == sizeof(KINEVO_FEC_PARAM), "the player's parameter record");
static_assert(sizeof(GF_FEC_CAPTURE) == sizeof(KINEVO_FEC_CAPTURE) &&
                  offsetof(GF_FEC_CAPTURE, pWritten) == offsetof(KINEVO_FEC_CAPTURE, pWritten),
              "the page's capture record is the player's");

// The page's record may sit at any address: words are copied, never cast.
uint32_t ReadWord(const void* pParam, uint32_t uWord) {
    uint32_t uValue;
    std::memcpy(&uValue, static_cast<const uint8_t*>(pParam) + uWord * sizeof(uint32_t), sizeof(uValue));
    return uValue;
}

void KeepDisplayValues(FISHEYE_SUB_WND& view, const void* pParam) {
    for (uint32_t i = 0; i < FEC_DISPLAY_VALUES; ++i)
        view.auDisplay[i] = ReadWord(pParam, kDisplayWords[i]);
}

bool HasExtra(uint32_t uWord) { return (uWord >> FEC_EXTRA_PRESENT_SHIFT) != 0; }

}  // namespace

bool CGafren::FecTarget(int32_t iEntry, int32_t* pPort, uint32_t* pSubPort) const {
    if (!IsFecEntry(iEntry)) return false;
    const int32_t iPort = m_iPlayPort.load();
    if (iPort < 0) return false;
    *pPort = iPort;
    *pSubPort = static_cast<uint32_t>(m_FishEyeSubWnd[iEntry].iSubPort);
    return true;
}

int32_t CGafren::FirstFreeFecEntry(int32_t iFrom) const {
    for (int32_t iEntry = iFrom < 0 ? 0 : iFrom; IsFecEntry(iEntry); ++iEntry)
        if (m_FishEyeSubWnd[iEntry].iSubPort == -1) return iEntry;
    return -1;
}

int32_t CGafren::FecEntryOfSubPort(int32_t iSubPort) const {
    if (iSubPort < 0) return -1;
    for (int32_t iEntry = 0; IsFecEntry(iEntry); ++iEntry)
        if (m_FishEyeSubWnd[iEntry].iSubPort == iSubPort) return iEntry;
    return -1;
}

int32_t CGafren::FEC_Play(GF_HWND hWnd, void* pParam, uint32_t uPlaceType, uint32_t uCorrectType) {
    if (!pParam) return -1;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (!m_bPlaying.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    const int32_t iPort = m_iPlayPort.load();
    if (iPort < 0) return -1;
    const int32_t iEntry = FirstFreeFecEntry();
    if (iEntry < 0) return -1;
    const int32_t iSubPort = m_pPlayer->FEC_GetSubPort(iPort, uPlaceType, uCorrectType);
    if (iSubPort < 0) return -1;
    const uint32_t uSubPort = static_cast<uint32_t>(iSubPort);
    m_pPlayer->FEC_SetParam(iPort, uSubPort, pParam);
    if (m_pPlayer->FEC_SetWnd(iPort, uSubPort, hWnd) != 0) {
        // A view that cannot be shown is given back, not left open behind a
        // free entry.
        CKeepLastError keep;
        m_pPlayer->FEC_DelSubPort(iPort, uSubPort);
        return -1;
    }
    FISHEYE_SUB_WND& view = m_FishEyeSubWnd[iEntry];
    view.iSubPort = iSubPort;
    view.hWnd = hWnd;
    view.uPlaceType = uPlaceType;
    view.uCorrectType = uCorrectType;
    const uint32_t uExtra = ReadWord(pParam, FEC_WORD_EXTRA);
    if (HasExtra(uExtra)) view.uExtra = uExtra;
    return iEntry;
}

int32_t CGafren::FEC_UpDateParam(int32_t iEntry, void* pParam) {
    if (!pParam) return -1;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    KeepDisplayValues(m_FishEyeSubWnd[iEntry], pParam);
    return m_pPlayer->FEC_SetParam(iPort, uSubPort, pParam);
}

int32_t CGafren::FEC_GetParam(int32_t iEntry, void* pParam) {
    if (!pParam) return -1;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_GetParam(iPort, uSubPort, pParam);
}

int32_t CGafren::FEC_TestScan(int32_t iEntry, float fValue, void* pValue1, void* pValue2, int32_t iValue) {
    if (!pValue1 || !pValue2) return -1;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_Scan(iPort, static_cast<int32_t>(uSubPort), fValue,
                               static_cast<int64_t>(reinterpret_cast<intptr_t>(pValue1)),
                               static_cast<int64_t>(reinterpret_cast<intptr_t>(pValue2)), iValue);
}

int32_t CGafren::FEC_PTZ2WindowEx(int32_t iSrcEntry, int32_t iDstEntry, const void* pPTZ, const void* pCur,
                                  const void* pOut, void* pValue1, intptr_t lValue2) {
    if (!pValue1 || !pPTZ || !pCur || !pOut) return -1;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSrc, uDst;
    if (!FecTarget(iSrcEntry, &iPort, &uSrc) || !FecTarget(iDstEntry, &iPort, &uDst)) return -1;
    KINEVO_FEC_POINT aPoints[3];
    std::memcpy(&aPoints[0], pPTZ, sizeof(KINEVO_FEC_POINT));
    std::memcpy(&aPoints[1], pCur, sizeof(KINEVO_FEC_POINT));
    std::memcpy(&aPoints[2], pOut, sizeof(KINEVO_FEC_POINT));
    return m_pPlayer->FEC_PTZ2WindowEx(
        iPort, static_cast<int32_t>(uSrc), static_cast<int32_t>(uDst), &aPoints[0], &aPoints[1], &aPoints[2],
        static_cast<int64_t>(reinterpret_cast<intptr_t>(pValue1)), static_cast<int64_t>(lValue2));
}

int32_t CGafren::FEC_SetFinshDraw(int32_t iEntry) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_SetCurrentPTZPort(iPort, uSubPort);
}

int32_t CGafren::FEC_IsInFinshDraw(float fX, float fY, int32_t* pEntry) {
    if (!pEntry) return -1;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    const int32_t iPort = m_iPlayPort.load();
    if (iPort < 0) return -1;
    int32_t iSubPort = -1;
    if (m_pPlayer->FEC_GetCurrentPTZPort(iPort, fX, fY, &iSubPort) != 0) return -1;
    const int32_t iEntry = FecEntryOfSubPort(iSubPort);
    if (iEntry < 0) return -1;
    *pEntry = iEntry;
    return 0;
}

int32_t CGafren::FEC_CapturePIC(int32_t iEntry, int32_t iValue, void* pRecord) {
    if (!pRecord || !IsFecEntry(iEntry)) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_Capture(iPort, uSubPort, static_cast<uint32_t>(iValue), pRecord);
}

int32_t CGafren::FEC_SetDrawType(int32_t iDrawType) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    const int32_t iPort = m_iPlayPort.load();
    if (iPort < 0) return -1;
    if (m_pPlayer->FEC_SetPTZOutLineShowMode(iPort, static_cast<uint32_t>(iDrawType)) != 0) return -1;
    m_uFecDrawType = static_cast<uint32_t>(iDrawType);
    return 0;
}

int32_t CGafren::FEC_GetViewParam(int32_t iEntry, int32_t iKind, float* pValue) {
    if (!pValue || iKind < FEC_VIEW_KIND_FIRST || iKind > FEC_VIEW_KIND_LAST) return -1;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_GetViewParam(iPort, uSubPort, static_cast<uint32_t>(iKind), pValue);
}

int32_t CGafren::FEC_SetViewParam(int32_t iEntry, int32_t iKind, float fValue) {
    if (iKind < FEC_VIEW_KIND_FIRST || iKind > FEC_VIEW_KIND_LAST) return -1;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_SetViewParam(iPort, uSubPort, static_cast<uint32_t>(iKind), fValue);
}

int32_t CGafren::FEC_SetDisplayRegion(int32_t iEntry, int32_t iValue1, int32_t iValue2, void* pRegion, intptr_t lValue,
                                      int32_t iValue3) {
    if (!pRegion) return -1;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_SetDisplayRegion(iPort, uSubPort, iValue1, iValue2,
                                           static_cast<int64_t>(reinterpret_cast<intptr_t>(pRegion)),
                                           static_cast<int64_t>(lValue), iValue3);
}

int32_t CGafren::FEC_SetCorrectEffect(int32_t iEntry, int32_t iKind, float fValue) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_SetCorrectEffect(iPort, uSubPort, static_cast<uint32_t>(iKind), fValue);
}

int32_t CGafren::FEC_GetSpecialViewParam(int32_t iEntry, int32_t iValue1, int32_t iValue2, void* pValue) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_GetSpecialViewParam(iPort, uSubPort, iValue1, iValue2,
                                              static_cast<int64_t>(reinterpret_cast<intptr_t>(pValue)));
}

int32_t CGafren::FEC_Set3DModelParam(int32_t iEntry, int32_t iValue, void* pParam) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    return m_pPlayer->FEC_Set3DModelParam(iPort, uSubPort, iValue, pParam);
}

int32_t CGafren::FECRigisterDrawFun(int32_t iEntry, GF_FECDrawCallBack pfnDraw, void* pUser) {
    if (!pfnDraw || !pUser) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iPort;
    uint32_t uSubPort;
    if (!FecTarget(iEntry, &iPort, &uSubPort)) return -1;
    m_FishEyeSubWnd[iEntry].pfnDraw = pfnDraw;
    m_FishEyeSubWnd[iEntry].pUser = pUser;
    return m_pPlayer->FECRigisterDrawFun(iPort, uSubPort, pfnDraw, pUser);
}

// A view of the last player port on the new one: its sub-port with the
// values last read back, its window and its draw callback. A view that
// cannot be bound gives its new sub-port back.
int32_t CGafren::RecreateFishEyeSubPort(int32_t iEntry) {
    if (!m_bPlaying.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    const int32_t iPort = m_iPlayPort.load();
    FISHEYE_SUB_WND& view = m_FishEyeSubWnd[iEntry];
    if (iPort < 0 || !view.hWnd) return -1;
    const int32_t iSubPort = m_pPlayer->FEC_GetSubPort(iPort, view.uPlaceType, view.uCorrectType);
    if (iSubPort < 0) return -1;
    const uint32_t uSubPort = static_cast<uint32_t>(iSubPort);
    uint32_t auParam[kParamWords] = {};
    auParam[FEC_WORD_MASK] = FEC_MASK_DISPLAY;
    for (uint32_t i = 0; i < FEC_DISPLAY_VALUES; ++i)
        auParam[kDisplayWords[i]] = view.auDisplay[i];
    if (HasExtra(view.uExtra)) {
        auParam[FEC_WORD_MASK] = FEC_MASK_DISPLAY_EXTRA;
        auParam[FEC_WORD_EXTRA] = view.uExtra;
    }
    m_pPlayer->FEC_SetParam(iPort, uSubPort, auParam);
    if (m_pPlayer->FEC_SetWnd(iPort, uSubPort, view.hWnd) != 0 ||
        (view.pfnDraw && m_pPlayer->FECRigisterDrawFun(iPort, uSubPort, view.pfnDraw, view.pUser) != 0)) {
        CKeepLastError keep;
        m_pPlayer->FEC_DelSubPort(iPort, uSubPort);
        return -1;
    }
    view.iSubPort = iSubPort;
    return 0;
}

// The draw type and each view a reconnect kept, on the fisheye player port
// opened since: 0, or -1 at the first view that cannot be made.
int32_t CGafren::RecreateFishEyeViews() {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (m_pPlayer->FEC_SetPTZOutLineShowMode(m_iPlayPort.load(), m_uFecDrawType) != 0)
        WriteDebugLog("CGafren::RecreateFishEyeViews draw type failed[%u]\n", GetSDKLastError());
    // Each free entry that kept a window, in order; one without a window
    // holds no view.
    for (int32_t iEntry = FirstFreeFecEntry(); iEntry >= 0; iEntry = FirstFreeFecEntry(iEntry + 1)) {
        if (!m_FishEyeSubWnd[iEntry].hWnd) continue;
        if (RecreateFishEyeSubPort(iEntry) != 0) {
            WriteDebugLog("CGafren::RecreateFishEyeViews view %d failed[%u]\n", iEntry, GetSDKLastError());
            return -1;
        }
    }
    m_bFecRestorePending = false;
    return 0;
}

// The end of a start: after a reconnect a fisheye port gets its draw type
// and its views back, or the start fails and the reconnect tries again. A
// road whose header comes later opens its player port then, and the views
// come back with it.
int32_t CGafren::RestoreFishEyeViews() {
    if (m_iMode.load() != PLAY_MODE_FISHEYE) return 0;
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (!m_bFecRestorePending || m_iPlayPort.load() < 0) return 0;
    if (RecreateFishEyeViews() == 0) return 0;
    CKeepLastError keep;
    CloseTransport();
    ClosePlayerByMode();
    m_bPlaying.store(false);
    m_iPlayState.store(PLAY_STATE_STOPPED);
    return -1;
}

// A header that comes before the start has ended leaves the views to the
// start's end, which runs after it under the same lock.
int32_t CGafren::RestoreFishEyeViewsOnLateOpen() {
    if (m_iMode.load() != PLAY_MODE_FISHEYE || !m_bFecRestorePending || !m_bPlaying.load() || m_iPlayPort.load() < 0)
        return 0;
    return RecreateFishEyeViews();
}

// Before the player port closes, under m_lockPlayer. A reconnect keeps each
// view's window, callback and the values the player last had, for the next
// start; a plain close forgets the views. The sub-ports are deleted after
// the lock is released (DeleteFishEyeSubPorts).
void CGafren::CloseFishEyeViews(int32_t iPort, PLAYER_CLOSE* pClose) {
    const bool bReconnecting = m_bReconnecting.load();
    m_bFecRestorePending = bReconnecting;
    pClose->bRepaint = bReconnecting;
    for (FISHEYE_SUB_WND& view : m_FishEyeSubWnd) {
        if (view.iSubPort < 0) continue;
        const uint32_t uSubPort = static_cast<uint32_t>(view.iSubPort);
        if (bReconnecting) {
            uint32_t auParam[kParamWords] = {};
            if (m_pPlayer->FEC_GetParam(iPort, uSubPort, auParam) == 0)
                KeepDisplayValues(view, auParam);
            else
                WriteDebugLog("CGafren::CloseFishEyePlayer FEC_GetParam failed[%u]\n", GetSDKLastError());
        }
        pClose->auSubPort[pClose->uViews] = uSubPort;
        pClose->ahWnd[pClose->uViews] = view.hWnd;
        ++pClose->uViews;
        view.iSubPort = -1;
        if (!bReconnecting) {
            view.hWnd = nullptr;
            view.pfnDraw = nullptr;
            view.pUser = nullptr;
            view.uExtra = 0;
        }
    }
}

}  // namespace gafren
