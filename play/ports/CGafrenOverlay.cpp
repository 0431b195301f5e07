// What the page sets on a playing stream besides the play controls: its
// draw, addition-data, display and audio-draw callbacks, the rendering of
// private data, picture overlays and the display operations. The player
// calls the trampolines below on its own threads; they find the port by its
// player port and call the page with the play index and the kept user value.
#include <cstdlib>
#include <cstring>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "play/ports/CGafren.h"
#include "play/ports/CGafrenMgr.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

// The private-data types whose EnableIVS values are kept: 1, 2, 4 ... 64.
enum : uint32_t { IVS_KEPT_TYPE_MAX = 64 };

// The kept RenderPrivateDataEx values by type and sub-type; the slot is the
// index into PLAY_RENDER_VALUES::auRender (128/2 and 128/4 share one).
struct RENDER_KEPT {
    uint32_t uType;
    uint32_t uSubType;
    uint32_t uSlot;
};
// Thirteen pairs fill slots 0 to 11, so auRender needs at least twelve entries. A pair without a
// row, such as type 64 with sub-type 4, is not kept but still reaches the player.
const RENDER_KEPT kRenderKept[] = {
    {16, 1, 0}, {16, 2, 1}, {16, 4, 2},  {16, 8, 3},   {32, 1, 4},   {32, 2, 5},   {32, 4, 6},
    {64, 1, 7}, {64, 2, 8}, {128, 1, 9}, {128, 2, 10}, {128, 4, 10}, {128, 8, 11},
};

// The picture record OverlayPicture takes for a picture file.
enum : uint32_t {
    // Byte offsets into a flat record. The last word written starts at 52 and ends at 56; the
    // other 32 bytes up to 88 stay zero, as do the gaps between the fields.
    OVERLAY_RECORD_SIZE = 88,
    OVERLAY_AT_DATA = 0,
    OVERLAY_AT_LENGTH = 8,
    OVERLAY_AT_TYPE = 20,
    OVERLAY_AT_WAVEFORM = 52,
    OVERLAY_WAVEFORM_TARGET = 2,
    OVERLAY_PIC_TYPE_MAX = 3,
    // A picture to lay over the video; a larger file is refused unread.
    OVERLAY_FILE_MAX = 16u * 1024u * 1024u,
};

// The picture record with position and size, for OverlayPicture.
enum : uint32_t {
    OVERLAY_EX_RECORD_SIZE = 80,
    OVERLAY_EX_MODE_SCALED = 1,
};
// Stands for the port's own player port; another target value is used directly as a player port
// number.
enum : int32_t { OVERLAY_TARGET_OWN_PORT = -1 };

// Closes the file on each way out of the method. It is built only after the handle has been
// checked, so the destructor never sees MOX_INVALID_FILE.
struct CFileCloser {
    MOX_HANDLE h;
    ~CFileCloser() { MOX_CloseFile(h); }
};

// The pointer may be null, because free ignores null; the return after a failed malloc passes
// through here too.
struct CFreeOnExit {
    void* p;
    ~CFreeOnExit() { std::free(p); }
};

// Copies byte by byte, so uAt needs no alignment, and writes in the machine's own byte order.
// There is no bounds check: uAt + 4 must lie within the record.
void PutU32(uint8_t* pRecord, uint32_t uAt, uint32_t uValue) { std::memcpy(pRecord + uAt, &uValue, sizeof(uValue)); }

}  // namespace

// Expands to a return from the method that uses it, so it fits only methods that return int32_t,
// and it is written without a semicolon.
#define PORT_NEEDS_PLAYING()                                                                                           \
    if (!m_bPlaying.load()) {                                                                                          \
        SetSDKLastError(GF_ERROR_ORDER_ERROR);                                                                         \
        return -1;                                                                                                     \
    }

// Port 0 is valid; only a negative number means that no player port is open. This can pass before
// m_bPlaying is set, since in Play_V20 the source's thread may open the player while the start is
// still running.
#define PORT_NEEDS_PLAYER()                                                                                            \
    if (m_iPlayPort.load() < 0) {                                                                                      \
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);                                                                     \
        return -1;                                                                                                     \
    }

// Returns a copy taken under the lock, so a function always comes with its own user value. The
// page is then called without m_lockCallbacks, which is not recursive, and may register again from
// inside its callback. A copy already taken can still be called once after a change.
CGafren::PAGE_CALLBACKS CGafren::KeptCallbacks() const {
    std::lock_guard<std::mutex> guard(m_lockCallbacks);
    return m_Callbacks;
}

// Callbacks.

int32_t CGafren::RigisterDrawFun(GF_DrawCallBack pfnDraw, void* pUser) {
    // Null is refused, so unlike SetDisplayCallBack this method cannot be used to clear the
    // callback.
    if (!pfnDraw) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    {
        // The pair is stored before the player learns of the trampoline, so the first call already
        // finds it. The inner scope ends before the player call, so a trampoline running on
        // another thread does not wait for m_lockCallbacks during registration. The order of locks
        // is m_lockPlayer, then m_lockCallbacks.
        std::lock_guard<std::mutex> cb(m_lockCallbacks);
        m_Callbacks.pfnDraw = pfnDraw;
        m_Callbacks.pDrawUser = pUser;
    }
    // The play index travels as the player's user value, and DrawTrampoline compares it with the
    // port it finds.
    return m_pPlayer->RigisterDrawFun(m_iPlayPort.load(), &CGafren::DrawTrampoline, m_iPlayIndex);
}

int32_t CGafren::RigisterAudioDrawFun(GF_AudioDrawCallBack pfnDraw, void* pUser) {
    if (!pfnDraw) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    {
        std::lock_guard<std::mutex> cb(m_lockCallbacks);
        m_Callbacks.pfnAudioDraw = pfnDraw;
        m_Callbacks.pAudioDrawUser = pUser;
    }
    // No play index is passed here, so AudioDrawTrampoline finds the port by its player port
    // number alone.
    return m_pPlayer->RegisterAudioDrawFun(m_iPlayPort.load(), &CGafren::AudioDrawTrampoline, nullptr);
}

int32_t CGafren::RegAdditionFun(int32_t iType, GF_AdditionDataCallBack pfnData, void* pUser) {
    if (!pfnData) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    {
        // One function is kept for the port, not one for each type: registering again with another
        // type replaces the earlier function and user value.
        std::lock_guard<std::mutex> cb(m_lockCallbacks);
        m_Callbacks.pfnAddition = pfnData;
        m_Callbacks.pAdditionUser = pUser;
        m_Callbacks.uAdditionType = static_cast<uint32_t>(iType);
    }
    return m_pPlayer->RegisterAdditionDataCB(m_iPlayPort.load(), static_cast<uint32_t>(iType),
                                             &CGafren::AdditionDataTrampoline, m_iPlayIndex);
}

int32_t CGafren::SetDisplayCallBack(GF_DisplayCallBack pfnDisplay, void* pUser) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    {
        std::lock_guard<std::mutex> cb(m_lockCallbacks);
        m_Callbacks.pfnDisplay = pfnDisplay;
        m_Callbacks.pDisplayUser = pfnDisplay ? pUser : nullptr;
    }
    // Clearing does not call the player. A trampoline registered earlier stays in place and drops
    // its pictures, because it finds no function.
    if (!pfnDisplay) return 0;
    if (m_pPlayer->SetDisplayCallBack(m_iPlayPort.load(), &CGafren::DisplayTrampoline) == 0) return 0;
    // The player refused, so the pair is cleared again; a function kept before this call is not
    // restored. m_lockPlayer is still held, so no other SetDisplayCallBack can have stored a new
    // pair in between.
    std::lock_guard<std::mutex> cb(m_lockCallbacks);
    m_Callbacks.pfnDisplay = nullptr;
    m_Callbacks.pDisplayUser = nullptr;
    return -1;
}

// The player passes the play index as its user value; a port found under
// the player port with another index has taken the number since, or plays
// on the other backend, whose ports are numbered on their own: both
// backends call this one trampoline.
void CGafren::DrawTrampoline(int32_t iPort, void* hDc, int32_t iUser) {
    std::shared_ptr<CGafren> pPort;
    // Say player port 3 is open on both backends, for play index 7 on the main player and 9 on the
    // other. With iUser 9 the first pass finds 7 and drops it, and the second finds 9.
    for (int32_t iBackend : {KINEMOD_TYPE_MAIN, KINEMOD_TYPE_ROVEX}) {
        pPort = CGafrenMgr::GetInstance().FindByPlayerPort(iPort, GetKinemodMgr(iBackend));
        if (pPort && pPort->m_iPlayIndex == iUser) break;
        // Without this reset, a mismatch on the last pass would leave the wrong port in pPort and
        // its page callback would be called.
        pPort.reset();
    }
    if (!pPort) return;
    const PAGE_CALLBACKS cb = pPort->KeptCallbacks();
    if (cb.pfnDraw) cb.pfnDraw(pPort->m_iPlayIndex, hDc, cb.pDrawUser);
}

void CGafren::AdditionDataTrampoline(int32_t iPort, uint32_t uType, const uint8_t* pData, uint32_t uLen,
                                     int32_t iUser) {
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().FindByPlayerPort(iPort);
    // The index test drops data for a player port number that now belongs to another play port.
    // The lookup names no backend, so it searches the main player's ports.
    if (!pPort || pPort->m_iPlayIndex != iUser) return;
    const PAGE_CALLBACKS cb = pPort->KeptCallbacks();
    // The page's function takes the user value before type and length, unlike the player's order.
    // The type is the one the player reports, not the kept uAdditionType.
    if (cb.pfnAddition) cb.pfnAddition(pPort->m_iPlayIndex, pData, cb.pAdditionUser, uType, uLen);
}

void CGafren::DisplayTrampoline(int32_t iPort, const uint8_t* pBuf, uint32_t uSize, uint32_t uWidth, uint32_t uHeight,
                                uint32_t uStamp, uint32_t uType, uint32_t uReserved) {
    (void)uReserved;
    // Numbers outside 0 to 511 are dropped before the map and its lock are touched.
    if (iPort < 0 || iPort > PLAY_PLAYER_PORT_MAX) return;
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().FindByPlayerPort(iPort);
    if (!pPort) return;
    const PAGE_CALLBACKS cb = pPort->KeptCallbacks();
    if (cb.pfnDisplay) cb.pfnDisplay(pPort->m_iPlayIndex, pBuf, uSize, uWidth, uHeight, uStamp, uType, cb.pDisplayUser);
}

// The player's user value is ignored, as registration passed null; the page's own value comes from
// the kept callbacks.
void CGafren::AudioDrawTrampoline(int32_t iPort, const uint8_t* pWave, uint32_t uLen, void* pUser) {
    (void)pUser;
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().FindByPlayerPort(iPort);
    if (!pPort) return;
    const PAGE_CALLBACKS cb = pPort->KeptCallbacks();
    if (cb.pfnAudioDraw) cb.pfnAudioDraw(pPort->m_iPlayIndex, pWave, uLen, cb.pAudioDrawUser);
}

// Private data.

int32_t CGafren::EnableIVS(int32_t iType, int32_t iValue) {
    // The lock comes before the check, so the port number is tested and used under the same hold;
    // the macro's return releases it.
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    PORT_NEEDS_PLAYER()
    const uint32_t uType = static_cast<uint32_t>(iType);
    // Type 4 is 1 << 2, so its value goes to auIvs[2]. Type 3 or 128 matches no single bit in the
    // range and is only passed on. The value is stored before the player is called, so it stays
    // even if that call fails.
    for (uint32_t i = 0; i < PLAY_IVS_TYPE_COUNT; ++i)
        if (uType == (1u << i)) m_RenderValues.auIvs[i] = static_cast<uint32_t>(iValue);
    // 1 << 6 is 64, so this holds only for a count of seven; changing the count without the limit
    // stops the build.
    static_assert(1u << (PLAY_IVS_TYPE_COUNT - 1) == IVS_KEPT_TYPE_MAX, "one kept value per type up to 64");
    return m_pPlayer->EnableIVS(m_iPlayPort.load(), uType, static_cast<uint32_t>(iValue));
}

int32_t CGafren::RenderPrivateDataEx(int32_t iType, int32_t iSubType, int32_t iValue) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    PORT_NEEDS_PLAYER()
    const uint32_t uType = static_cast<uint32_t>(iType);
    const uint32_t uSubType = static_cast<uint32_t>(iSubType);
    // Both type and sub-type must match: type 64 with sub-type 2 goes to slot 8. For the shared
    // slot 10, the later of the two calls wins.
    for (const RENDER_KEPT& kept : kRenderKept)
        if (kept.uType == uType && kept.uSubType == uSubType)
            m_RenderValues.auRender[kept.uSlot] = static_cast<uint32_t>(iValue);
    return m_pPlayer->RenderPrivateDataEx(m_iPlayPort.load(), uType, uSubType, static_cast<uint32_t>(iValue));
}

int32_t CGafren::SetOverlayPriInfoFlag(int32_t iType, int32_t iValue) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // Only the flag for PLAY_OVERLAY_TYPE is kept; other types go to the player without being
    // remembered.
    PORT_NEEDS_PLAYER()
    if (static_cast<uint32_t>(iType) == PLAY_OVERLAY_TYPE) m_RenderValues.uOverlayFlag = static_cast<uint32_t>(iValue);
    return m_pPlayer->SetOverlayPriInfoFlag(m_iPlayPort.load(), static_cast<uint32_t>(iType),
                                            static_cast<uint32_t>(iValue));
}

int32_t CGafren::SetTrackDurationTime(int32_t iValue) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // A duration set before the player port is open is refused, not saved for later.
    PORT_NEEDS_PLAYER()
    m_RenderValues.iTrackDuration = iValue;
    return m_pPlayer->SetTrackDurationTime(m_iPlayPort.load(), iValue);
}

// Picture overlays.

int32_t CGafren::SetPicInfoToPlayer(const char* pszFile, int32_t iPicType, int32_t iEnable, int32_t iTarget) {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    const int32_t iPort = iTarget == OVERLAY_TARGET_OWN_PORT ? m_iPlayPort.load() : iTarget;
    // Switching off sends a null record; the file name and picture type are not looked at, so they
    // may be anything.
    if (!iEnable) {
        if (m_pPlayer->OverlayPicture(iPort, nullptr, 0, 0, 0) == 0) return 0;
        WriteDebugLog("===OverlayPicture===OverlayPicture error!\n");
        return -1;
    }
    // The cast turns a negative type into a huge number, so one comparison refuses both -1 and 4.
    if (static_cast<uint32_t>(iPicType) > OVERLAY_PIC_TYPE_MAX) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        WriteDebugLog("===OverlayPicture===lPicType error!\n");
        return -1;
    }
    // A null file name takes the same path as a file that cannot be opened and reports the same
    // error.
    MOX_HANDLE hFile = pszFile ? MOX_OpenFile(pszFile, MOX_FILE_READ, 0) : MOX_INVALID_FILE;
    if (hFile == MOX_INVALID_FILE) {
        WriteDebugLog("SetPicInfoToPlayer Open file failed! SysErr:%d\n", MOX_GetLastError());
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    CFileCloser closer{hFile};
    MOX_FILESTAT_T stat;
    std::memset(&stat, 0, sizeof(stat));
    if (MOX_FileStat(hFile, &stat) != MOX_OK) {
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    // An empty file is no picture, and an overlay is small: anything above
    // the cap is refused before a buffer of its size is taken.
    if (stat.size == 0 || stat.size > OVERLAY_FILE_MAX) {
        WriteDebugLog("SetPicInfoToPlayer file size %llu refused\n", static_cast<unsigned long long>(stat.size));
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    // The size is at most 16 MiB here, so the narrowing loses nothing.
    const uint32_t uSize = static_cast<uint32_t>(stat.size);
    CFreeOnExit buf{std::malloc(uSize)};
    if (!buf.p) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    uint32_t uRead = 0;
    // A short read also fails, for instance when the file shrank after its size was taken, so a
    // partial picture never reaches the player.
    if (MOX_ReadFile(hFile, buf.p, uSize, &uRead) != MOX_OK || uRead != uSize) {
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    uint8_t abRecord[OVERLAY_RECORD_SIZE] = {};
    const void* pData = buf.p;
    // The record holds the buffer's address, not the picture's bytes. buf must therefore stay
    // alive until OverlayPicture has returned; it is freed on leaving the method.
    std::memcpy(abRecord + OVERLAY_AT_DATA, &pData, sizeof(pData));
    PutU32(abRecord, OVERLAY_AT_LENGTH, uRead);
    PutU32(abRecord, OVERLAY_AT_TYPE, static_cast<uint32_t>(iPicType));
    PutU32(abRecord, OVERLAY_AT_WAVEFORM, m_hWaveform ? static_cast<uint32_t>(OVERLAY_WAVEFORM_TARGET) : 0u);
    return m_pPlayer->OverlayPicture(iPort, abRecord, 0, 1, 0) == 0 ? 0 : -1;
}

int32_t CGafren::SetPicInfoToPlayerEx(const GF_PIC_OVERLAY_INFO* pInfo, int32_t iMode, int32_t iEnable,
                                      intptr_t lValue) {
    if (!pInfo) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // The caller's words in their order, the picture type limited to 0..3.
    struct OVERLAY_EX_WORDS {
        // The field order is the record's layout, as the struct is copied over it in one piece.
        // With 8-byte pointers it takes 48 bytes, so the last 32 of the 80 stay zero.
        const void* pPicData;
        uint32_t uDataLen;
        uint32_t uPicWidth;
        uint32_t uPicHeight;
        uint32_t uPicType;
        uint32_t uValue;
        float fTopLeftX;
        float fTopLeftY;
        float fWidth;
        float fHeight;
    } words;
    static_assert(sizeof(words) <= OVERLAY_EX_RECORD_SIZE, "the player's record holds the caller's words");
    words.pPicData = pInfo->pPicData;
    words.uDataLen = pInfo->uDataLen;
    words.uPicWidth = pInfo->uPicWidth;
    words.uPicHeight = pInfo->uPicHeight;
    // A type above 3 becomes 0 here, while SetPicInfoToPlayer refuses it with an error.
    words.uPicType = pInfo->uPicType <= OVERLAY_PIC_TYPE_MAX ? pInfo->uPicType : 0u;
    words.uValue = pInfo->uValue;
    words.fTopLeftX = pInfo->fTopLeftX;
    words.fTopLeftY = pInfo->fTopLeftY;
    words.fWidth = pInfo->fWidth;
    words.fHeight = pInfo->fHeight;
    uint8_t abRecord[OVERLAY_EX_RECORD_SIZE] = {};
    std::memcpy(abRecord, &words, sizeof(words));
    WriteDebugLog("CGafren::SetPicInfoToPlayerEx width[%u] height[%u] type[%u] x[%f] y[%f] w[%f] h[%f] "
                  "enPicDisplayMode[%d] bEnable[%d]\n",
                  words.uPicWidth, words.uPicHeight, words.uPicType, static_cast<double>(words.fTopLeftX),
                  static_cast<double>(words.fTopLeftY), static_cast<double>(words.fWidth),
                  static_cast<double>(words.fHeight), iMode, iEnable);
    // The record is built from the caller's data and local variables alone, so the lock is needed
    // only from here on.
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // Only mode 1 is passed as 1; every other value, 2 or -1 included, becomes 0.
    const uint32_t uMode = static_cast<uint32_t>(iMode) == OVERLAY_EX_MODE_SCALED ? 1u : 0u;
    return m_pPlayer->OverlayPicture(m_iPlayPort.load(), abRecord, uMode, static_cast<uint8_t>(iEnable),
                                     static_cast<int64_t>(lValue)) == 0
               ? 0
               : -1;
}

// Display operations on the player port.

int32_t CGafren::SetPanoramaDisplayEffect(int32_t iEffect) {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->SetPanoramaDisplayEffect(m_iPlayPort.load(), static_cast<uint32_t>(iEffect));
}

int32_t CGafren::GetPanoramaSphereViewParam(int32_t iType, float* pValue) {
    // The play state is tested before the pointer, so a null pValue on a port that is not playing
    // reports the order error.
    PORT_NEEDS_PLAYING()
    if (!pValue) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->GetPanoramaSphereViewParam(m_iPlayPort.load(), static_cast<uint32_t>(iType), pValue);
}

int32_t CGafren::SetPanoramaSphereViewParam(int32_t iType, float fValue) {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->SetPanoramaSphereViewParam(m_iPlayPort.load(), static_cast<uint32_t>(iType), fValue);
}

int32_t CGafren::SR_Rotate(void* pParam) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // Fails without storing an error itself, unlike the methods that use PORT_NEEDS_PLAYER.
    if (m_iPlayPort.load() < 0) return -1;
    return m_pPlayer->SR_Rotate(m_iPlayPort.load(), pParam);
}

int32_t CGafren::DrawIntelInfoFeature(int32_t iFeatureId, int32_t iStatus, int32_t iType) {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->DrawIntelInfoFeature(m_iPlayPort.load(), iFeatureId, iStatus, iType);
}

int32_t CGafren::SelectIntelInfoFeatureToDraw(void* pList, int32_t iEnable, int32_t iMode, intptr_t lValue) {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // A negative lValue is sign-extended by the cast: -1 arrives as a 64-bit word with all bits
    // set.
    return m_pPlayer->SelectIntelInfoFeatureToDraw(m_iPlayPort.load(), pList, iEnable, iMode,
                                                   static_cast<uint64_t>(lValue));
}

int32_t CGafren::SetPicOrRegionFillPara(void* pParam) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    PORT_NEEDS_PLAYER()
    return m_pPlayer->SetPicOrReginFillPara(m_iPlayPort.load(), pParam) == 0 ? 0 : -1;
}

int32_t CGafren::SetDisplayRegion(uint32_t uRegion, GF_RECT* pRect, GF_HWND hWnd, uint8_t byEnable) {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->SetDisplayRegion(m_iPlayPort.load(), uRegion, pRect, hWnd, byEnable);
}

int32_t CGafren::GetPictureSize(int32_t* pWidth, int32_t* pHeight) {
    // Both pointers are required. When either check fails, neither the width nor the height is
    // written.
    PORT_NEEDS_PLAYING()
    if (!pWidth || !pHeight) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->GetPictureSize(m_iPlayPort.load(), pWidth, pHeight);
}

}  // namespace gafren
