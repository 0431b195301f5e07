// Opening and closing the player port of a play port, and the probe of the
// display engine.
#include <cstring>

#include "core/codec/CTripleDes.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "play/players/PlayerSettings.h"
#include "play/ports/CGafren.h"
#include "play/ports/CGafrenMgr.h"
#include "runtime/mox_window.h"

namespace gafren {

namespace {

// Takes a port number from the player, configures it, opens the stream header on it and starts
// playing into the window; closing undoes these steps. The normal and the fisheye path share
// ApplyRenderValues, ReapplyKept and ClosePlayerPort. Both store m_iPlayPort as the last step of a
// successful open and take it back to -1 as the first step of a close, so other code never sees
// the number of a half-built port. A close has two halves: DetachPlayer works under m_lockPlayer,
// FinishPlayerClose does the slow player calls afterwards.
enum : int32_t {
    PLAY_DISPLAY_ENGINE_3 = 3,
    PLAY_STREAM_OPEN_MODE_FILE = 1,
    PLAY_TIMER_TYPE = 2,
    PLAY_OPEN_ADVANCED_PROTOCOL = 1,
    PLAY_DECODE_ERC_ON = 1,
    PLAY_SR_MODE_1 = 1,
};

const int32_t kRunTimeModules[] = {PLAY_RUNTIME_MODULE_DECODE, PLAY_RUNTIME_MODULE_2, PLAY_RUNTIME_MODULE_3};

// The kept render values by type and sub-type, in the order the player gets
// them; 128/4 shares the value of 128/2.
struct RENDER_SLOT {
    uint32_t uType;
    uint32_t uSubType;
    uint32_t uValue;  // index into PLAY_RENDER_VALUES::auRender
    bool bFishEye;    // also given to a fisheye player port
};
// Indexes into auRender that the code also uses by name; 0 to 6 appear only as plain numbers in
// the table below.
enum : uint32_t {
    RENDER_64_1 = 7,
    RENDER_64_2 = 8,
    RENDER_128_1 = 9,
    RENDER_128_2 = 10,
    RENDER_128_8 = 11,
};
const RENDER_SLOT kRenderSlots[] = {
    {16, 1, 0, true},
    {16, 2, 1, true},
    {16, 4, 2, true},
    {16, 8, 3, true},
    {32, 1, 4, true},
    {32, 2, 5, true},
    {32, 4, 6, true},
    {128, 1, RENDER_128_1, true},
    {128, 2, RENDER_128_2, false},
    {128, 4, RENDER_128_2, false},
    {128, 8, RENDER_128_8, false},
};
// Pairs of sub-type and auRender index for type 64. They stay out of kRenderSlots because they are
// sent only when the kept value is 0.
const uint32_t kRender64SubTypes[][2] = {{1, RENDER_64_1}, {2, RENDER_64_2}};

// The record of OpenStreamAdvanced for a header longer than a media header.
struct PLAY_OPEN_ADVANCED {
    uint32_t uVersion;
    uint32_t uHeaderLen;
    // Points at the port's own m_byHeader, not at a copy.
    const uint8_t* pHeader;
};

// The super-resolution configuration (type 1177).
struct PLAY_SR_CONFIG {
    uint8_t byEnable;
    uint8_t byRes[3];
    uint32_t uValue0;
    uint32_t uValue1;
    uint32_t uValue2;
    uint32_t uValue3;
};

}  // namespace

// The mode is read here and again in ClosePlayerByMode, so it has to stay the same while a player
// port is open: only the fisheye close deletes sub-ports and disables FEC.
int32_t CGafren::OpenPlayerByMode() { return m_iMode.load() == PLAY_MODE_FISHEYE ? OpenFishEyePlayer() : OpenPlayer(); }

int32_t CGafren::ClosePlayerByMode() {
    return m_iMode.load() == PLAY_MODE_FISHEYE ? CloseFishEyePlayer() : ClosePlayer();
}

// A port being stopped opens nothing: a page callback that resumes the
// stream while the stop closes it would leave a player port behind.
int32_t CGafren::OpenPlayer() {
    // Held for the whole open, so two opens at once cannot both pass the check below before one of
    // them stores m_iPlayPort.
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (m_iPlayPort.load() >= 0 || m_bStopThreads.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    int32_t iPort = -1;
    // Nothing has to be undone if this fails; every later failure exit has to give iPort back.
    if (m_pPlayer->GetPort(&iPort) != 0) return -1;
    const PLAYER_SETTINGS settings = GetPlayerSettings();
    const bool bPlayback = m_iStreamType.load() == PLAY_STREAM_PLAYBACK;

    // The result of the call is not looked at. The record starts zeroed, so a call that fills in
    // nothing leaves the engine 3 byte at 0 and the extra mode call below is skipped.
    uint8_t abEngine[PLAY_ENGINE_RECORD_SIZE] = {};
    m_pPlayer->GetEngineSupport(iPort, abEngine);
    if (m_pPlayer->SetDecodeOrDisplayMode(iPort, settings.iDecodeType, settings.iDisplayEngine) != 0)
        WriteDebugLog("CGafren::OpenPlayer SetDecodeOrDisplayMode failed[%u]\n", GetSDKLastError());
    // Passes 3 for both arguments this time, in place of the iDecodeType given above. With the
    // byte at 0 the first call stands.
    if (settings.iDisplayEngine == PLAY_DISPLAY_ENGINE_3 && abEngine[PLAY_ENGINE3_BYTE])
        m_pPlayer->SetDecodeOrDisplayMode(iPort, PLAY_DISPLAY_ENGINE_3, PLAY_DISPLAY_ENGINE_3);
    if (bPlayback)
        m_pPlayer->SetStreamOpenMode(iPort, PLAY_STREAM_OPEN_MODE_FILE);
    else
        m_pPlayer->SetTimerType(iPort, PLAY_TIMER_TYPE, 0);

    // With no key text the stream is opened without a key. A key that cannot be decoded or set
    // ends the open, unlike the mode, ERC and engine steps, whose failures are only logged.
    if (settings.szSecretKey[0]) {
        unsigned char abKey[PLAY_SECRET_KEY_BITS] = {};
        // A key text that decodes to more than the key block is refused
        // rather than cut.
        if (TripleDesDecryptSecretKey(settings.szSecretKey, abKey) != TDES_OK) {
            // The error is set before keep is made, so that FreePort cannot replace the one the
            // caller reads.
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
            CKeepLastError keep;
            m_pPlayer->FreePort(iPort);
            return -1;
        }
        const int32_t iResult = m_pPlayer->SetSecreKey(iPort, static_cast<uint32_t>(settings.iSecretKeyType),
                                                       reinterpret_cast<const char*>(abKey), PLAY_SECRET_KEY_BITS);
        std::memset(abKey, 0, sizeof(abKey));
        if (iResult != 0) {
            CKeepLastError keep;
            m_pPlayer->FreePort(iPort);
            return -1;
        }
    }
    if (m_pPlayer->SetDecodeERC(iPort, PLAY_DECODE_ERC_ON) != 0)
        WriteDebugLog("CGafren::OpenPlayer SetDecodeERC failed[%u]\n", GetSDKLastError());

    int32_t iOpen;
    // Header length alone picks the call: below PLAY_ADVANCED_HEADER_MIN the header is passed
    // directly, from that length on it travels in the versioned record.
    if (m_uHeaderLen < PLAY_ADVANCED_HEADER_MIN) {
        iOpen = m_pPlayer->OpenStream(iPort, m_byHeader, m_uHeaderLen, m_uPlayBufSize);
    } else {
        PLAY_OPEN_ADVANCED record = {1, m_uHeaderLen, m_byHeader};
        iOpen = m_pPlayer->OpenStreamAdvanced(iPort, PLAY_OPEN_ADVANCED_PROTOCOL, &record, m_uPlayBufSize);
    }
    // The stream is not open here, so only the port number goes back. Failures after this point
    // have to close the stream as well.
    if (iOpen != 0) {
        CKeepLastError keep;
        m_pPlayer->FreePort(iPort);
        return -1;
    }
    if (m_pPlayer->SetDecodeEngineEx(iPort, static_cast<uint32_t>(settings.iDecodeEngine)) != 0)
        WriteDebugLog("CGafren::OpenPlayer SetDecodeEngineEx failed[%u]\n", GetSDKLastError());
    // Has to follow the SetDecodeEngineEx above, because it sets the decode engine again from
    // m_SrParams; in the other order the settings' engine would be the last one set. Its result is
    // ignored, so the open goes on without it.
    if (m_SrParams.byEnable) Set_SR_DecodeParams(iPort);
    m_pPlayer->SetEncryptTypeCallBack(iPort, PLAY_ENCRYPT_TYPE_CALLBACK, &CGafren::EncryptTypeCallBack, m_iPlayIndex);
    for (int32_t iModule : kRunTimeModules)
        m_pPlayer->SetRunTimeInfoCallBackEx(iPort, iModule, &CGafren::RunTimeInfoCallBackEx, nullptr);
    if (m_iStreamType.load() == PLAY_STREAM_LIVE)
        m_pPlayer->SetDisplayBuf(iPort, static_cast<uint32_t>(settings.iDisplayBufNum));
    // A negative group means that none was chosen, and the call is skipped.
    if (m_iSycGroup >= 0 && m_pPlayer->SetSycGroup(iPort, static_cast<uint32_t>(m_iSycGroup)) != 0)
        WriteDebugLog("CGafren::OpenPlayer SetSycGroup failed[%u]\n", GetSDKLastError());
    if (m_pPlayer->Play(iPort, m_hPlayWnd.load()) != 0) {
        CKeepLastError keep;
        m_pPlayer->CloseStream(iPort);
        m_pPlayer->FreePort(iPort);
        return -1;
    }
    ApplyRenderValues(iPort, false);
    // Mapped before ReapplyKept registers the page's callbacks, since the trampolines find the
    // stream through this map. From here a failure goes through ClosePlayerPort, which also
    // removes the entry.
    CGafrenMgr::GetInstance().MapPlayerPort(iPort, shared_from_this(), m_pPlayer);
    // Fails only when this stream owns the sound and the player refuses the sound or its volume;
    // callbacks that cannot be registered are just logged.
    if (ReapplyKept(iPort, false) != 0) {
        CKeepLastError keep;
        ClosePlayerPort(iPort);
        return -1;
    }
    // With a waveform target ReapplyKept returns before its sound part, so the shared sound and
    // the kept volume are applied here.
    if (m_hWaveform) {
        if (m_pPlayer->PlaySoundShare(iPort) != 0)
            WriteDebugLog("CGafren::OpenPlayer PlaySoundShare failed[%u]\n", GetSDKLastError());
        if (ApplyKeptVolume(iPort) != 0) {
            CKeepLastError keep;
            ClosePlayerPort(iPort);
            return -1;
        }
    }
    // Published last: until now the exports see -1 and leave the port alone.
    m_iPlayPort.store(iPort);
    return 0;
}

// What the page set for private-data rendering (the defaults until it sets
// anything) reaches every player port the stream opens.
void CGafren::ApplyRenderValues(int32_t iPort, bool bFishEye) {
    const PLAY_RENDER_VALUES& v = m_RenderValues;
    // Entry i belongs to the type with bit i set, so auIvs[2] goes to type 4.
    for (uint32_t i = 0; i < PLAY_IVS_TYPE_COUNT; ++i)
        m_pPlayer->EnableIVS(iPort, 1u << i, v.auIvs[i]);
    // A normal port turns type 128 on if any of its sub-types is on: values 0, 1, 0 at indexes 9,
    // 10, 11 give 1. A fisheye port is not given sub-types 2, 4 and 8, so only index 9 counts.
    const uint32_t u128 =
        bFishEye ? v.auRender[RENDER_128_1]
                 : (v.auRender[RENDER_128_1] || v.auRender[RENDER_128_2] || v.auRender[RENDER_128_8] ? 1u : 0u);
    m_pPlayer->EnableIVS(iPort, PLAY_IVS_TYPE_128, u128);
    for (const RENDER_SLOT& slot : kRenderSlots)
        if (!bFishEye || slot.bFishEye)
            m_pPlayer->RenderPrivateDataEx(iPort, slot.uType, slot.uSubType, v.auRender[slot.uValue]);
    // Only a value of 0 is sent: with index 7 at 0 and index 8 at 1, just sub-type 1 is switched
    // off. A normal port gets this before the overlay flag, a fisheye port after it.
    if (!bFishEye) {
        for (const auto& sub : kRender64SubTypes)
            if (v.auRender[sub[1]] == 0) m_pPlayer->RenderPrivateDataEx(iPort, PLAY_IVS_TYPE_64, sub[0], 0);
    }
    m_pPlayer->SetOverlayPriInfoFlag(iPort, PLAY_OVERLAY_TYPE, v.uOverlayFlag);
    if (bFishEye) {
        for (const auto& sub : kRender64SubTypes)
            if (v.auRender[sub[1]] == 0) m_pPlayer->RenderPrivateDataEx(iPort, PLAY_IVS_TYPE_64, sub[0], 0);
    } else {
        m_pPlayer->SetTrackDurationTime(iPort, v.iTrackDuration);
    }
}

// A kept volume of 1..100 is a share of the full volume; above 100 it
// raises the wave audio by the excess; 0 leaves the player as it is.
int32_t CGafren::ApplyKeptVolume(int32_t iPort) {
    const uint32_t uVolume = m_RenderValues.wVolume;
    return uVolume == 0 ? 0 : VolumeToPlayer(iPort, uVolume);
}

// Follows OpenPlayer with fewer steps: no decode settings, key, super-resolution or encrypt and
// run-time callbacks, and the header goes through OpenStream whatever its length.
int32_t CGafren::OpenFishEyePlayer() {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (m_iPlayPort.load() >= 0 || m_bStopThreads.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    int32_t iPort = -1;
    if (m_pPlayer->GetPort(&iPort) != 0) return -1;
    if (m_iStreamType.load() == PLAY_STREAM_PLAYBACK)
        m_pPlayer->SetStreamOpenMode(iPort, PLAY_STREAM_OPEN_MODE_FILE);
    else
        m_pPlayer->SetTimerType(iPort, PLAY_TIMER_TYPE, 0);
    if (m_pPlayer->OpenStream(iPort, m_byHeader, m_uHeaderLen, m_uPlayBufSize) != 0) {
        CKeepLastError keep;
        m_pPlayer->FreePort(iPort);
        return -1;
    }
    if (m_iStreamType.load() == PLAY_STREAM_LIVE)
        m_pPlayer->SetDisplayBuf(iPort, static_cast<uint32_t>(GetPlayerSettings().iDisplayBufNum));
    if (m_pPlayer->Play(iPort, m_hPlayWnd.load()) != 0) {
        CKeepLastError keep;
        m_pPlayer->CloseStream(iPort);
        m_pPlayer->FreePort(iPort);
        return -1;
    }
    ApplyRenderValues(iPort, true);
    // The port is not in the map yet, so a failure is undone by hand here instead of through
    // ClosePlayerPort.
    if (m_pPlayer->FEC_Enable(iPort) != 0) {
        CKeepLastError keep;
        m_pPlayer->CloseStream(iPort);
        m_pPlayer->FreePort(iPort);
        return -1;
    }
    CGafrenMgr::GetInstance().MapPlayerPort(iPort, shared_from_this(), m_pPlayer);
    if (ReapplyKept(iPort, true) != 0) {
        CKeepLastError keep;
        ClosePlayerPort(iPort);
        return -1;
    }
    m_iPlayPort.store(iPort);
    return 0;
}

// The common end of both closes. The port map entry goes before the player
// port is freed, so that a callback never finds this port under a number
// the player may already have handed to another stream.
int32_t CGafren::ClosePlayerPort(int32_t iPort) {
    int32_t iResult = 0;
    uint32_t uError = 0;
    // Every step runs even after a failure, but only the first failure is remembered. If Stop and
    // CloseStream both fail, the caller gets -1 with the error of Stop.
    auto step = [&](int32_t iStep) {
        if (iStep != 0 && iResult == 0) {
            iResult = -1;
            uError = GetSDKLastError();
        }
    };
    m_pPlayer->SetDisplayCallBack(iPort, nullptr);
    step(m_pPlayer->Stop(iPort));
    step(m_pPlayer->CloseStream(iPort));
    CGafrenMgr::GetInstance().UnmapPlayerPort(iPort, this, m_pPlayer);
    step(m_pPlayer->FreePort(iPort));
    if (iResult != 0) SetSDKLastError(uError);
    return iResult;
}

// With no port open the detach returns false and the close counts as a success, so closing twice
// does no harm.
int32_t CGafren::ClosePlayer() {
    PLAYER_CLOSE close;
    return DetachPlayer(false, &close) ? FinishPlayerClose(close) : 0;
}

int32_t CGafren::CloseFishEyePlayer() {
    PLAYER_CLOSE close;
    return DetachPlayer(true, &close) ? FinishPlayerClose(close) : 0;
}

// From here on the exports see no player port and give their error; the
// trampolines still find the port until the close unmaps it.
bool CGafren::DetachPlayer(bool bFishEye, PLAYER_CLOSE* pClose) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // The exchange hands the number to one caller only; a second close gets -1 and has nothing to
    // finish.
    const int32_t iPort = m_iPlayPort.exchange(-1);
    if (iPort < 0) return false;
    pClose->iPort = iPort;
    pClose->bFishEye = bFishEye;
    ReleaseSoundOnClose();
    if (bFishEye) {
        // The views are collected under the lock, so that FinishPlayerClose can work from pClose
        // alone.
        CloseFishEyeViews(iPort, pClose);
    } else {
        pClose->bSoundShare = m_hWaveform != nullptr;
    }
    return true;
}

// Call it without holding m_lockPlayer: the player's close waits for a callback in flight, and
// that callback may call an export that takes the lock.
int32_t CGafren::FinishPlayerClose(const PLAYER_CLOSE& close) {
    // An input in flight ends before the port goes; later ones see -1.
    { std::lock_guard<std::mutex> input(m_lockInput); }
    if (close.bFishEye) {
        // Goes from the inside out: sub-ports first, then FEC, then the port they belong to.
        DeleteFishEyeSubPorts(close);
        if (m_pPlayer->FEC_Disable(close.iPort) != 0)
            WriteDebugLog("CGafren::CloseFishEyePlayer FEC_Disable failed[%u]\n", GetSDKLastError());
        return ClosePlayerPort(close.iPort);
    }
    if (close.bSoundShare) m_pPlayer->StopSoundShare(close.iPort);
    const int32_t iResult = ClosePlayerPort(close.iPort);
    m_bEncryptNoticeSent.store(false);
    return iResult;
}

void CGafren::DeleteFishEyeSubPorts(const PLAYER_CLOSE& close) {
    for (uint32_t i = 0; i < close.uViews; ++i) {
        // The draw function is taken off first, so that none is registered on a sub-port while it
        // is deleted.
        m_pPlayer->FECRigisterDrawFun(close.iPort, close.auSubPort[i], nullptr, nullptr);
        if (m_pPlayer->FEC_DelSubPort(close.iPort, close.auSubPort[i]) != 0)
            WriteDebugLog("CGafren::CloseFishEyePlayer FEC_DelSubPort failed[%u]\n", GetSDKLastError());
        if (close.bRepaint) {
            MOX_Window_Invalidate(close.ahWnd[i], true);
            MOX_Window_Invalidate(m_hPlayWnd.load(), true);
        }
    }
}

int32_t CGafren::Set_SR_DecodeParams(int32_t iPort) {
    if (iPort < 0 || !m_SrParams.byEnable) return -1;
    if (m_pPlayer->SetDecodeEngineEx(iPort, m_SrParams.uDecodeEngine) != 0)
        WriteDebugLog("CGafren::Set_SR_DecodeParams SetDecodeEngineEx failed[%u]\n", GetSDKLastError());
    PLAY_SR_CONFIG config = {};
    // Mode 1 sends 0 and every other mode sends 1, while the four values below are the same for
    // both.
    config.byEnable = m_SrParams.uMode != PLAY_SR_MODE_1 ? 1 : 0;
    config.uValue0 = 0;
    config.uValue1 = 1;
    config.uValue2 = 0;
    config.uValue3 = 1;
    return m_pPlayer->SR_SetConfig(iPort, PLAY_SR_CONFIG_TYPE, &config);
}

// Needs no open stream: it borrows a port number for the question and returns it at once, keeping
// the error of the query over that of FreePort.
int32_t CGafren::GetEngineSupport(void* pRecord) {
    int32_t iPort = -1;
    if (m_pPlayer->GetPort(&iPort) != 0) {
        WriteDebugLog("CGafren::GetEngineSupport no temporary player port\n");
        return -1;
    }
    const int32_t iResult = m_pPlayer->GetEngineSupport(iPort, pRecord);
    CKeepLastError keep;
    m_pPlayer->FreePort(iPort);
    return iResult;
}

}  // namespace gafren
