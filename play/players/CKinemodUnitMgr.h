// The main player backend: every interface operation bound to one function
// of the player library, through the library's unit.
#pragma once

#include <cstdint>

#include "play/players/CKinemodMgr.h"
#include "siblings/abi/KinemodApi.h"

namespace gafren {

// Drives a player port from opening to closing on behalf of CGafren, which holds the object as a
// CKinemodMgr pointer and picks it when a port is constructed. The static functions govern one
// library for the whole process, while nearly all overrides name the player port they act on, and
// the class declares no data of its own. In a forward or reverse start the player is normally
// opened with the stream header before the transport starts to stream, and a stop closes the
// transport before the player. PlayerErrorPlus100 below turns a failed port call into a last
// error.
class CKinemodUnitMgr : public CKinemodMgr {
public:
    // Loads the player library from its path-table row (error 2 when it does
    // not load). Counted; the last unload frees it.
    static bool LoadKinemodLib();
    // Pairs with one LoadKinemodLib: after two loads the first unload only lowers the count, so
    // the other user can go on playing. Ports have to be closed before the last unload, because
    // the functions they call go away with the library.
    static bool UnloadKinemodLib();
    static bool IsLoaded();
    static int32_t GetInitCount();

    int32_t OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize) override;
    // The compiler cannot check what pSession points to. The second backend reads the same
    // argument as a 32-bit kind, a 32-bit header length and a header pointer, so a caller that may
    // get either backend has to fill that layout.
    int32_t OpenStreamAdvanced(int32_t nPort, int32_t nProtocol, void* pSession, uint32_t nBufSize) override;
    int32_t CloseStream(int32_t nPort) override;
    int32_t Play(int32_t nPort, void* hWnd) override;
    int32_t SetDelayPlayTime(int32_t nPort, int32_t nMs) override;
    int32_t DrawIntelInfoFeature(int32_t nPort, int32_t nId, int32_t nStatus, int32_t nType) override;
    int32_t SelectIntelInfoFeatureToDraw(int32_t nPort, void* pList, int32_t bEnable, int32_t nMode,
                                         uint64_t nValue) override;
    // The result has to be looked at for each block: the second backend answers a refused block
    // with -1 and leaves the last error alone, so the last error does not tell a caller about it.
    int32_t InputData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize) override;
    int32_t Stop(int32_t nPort) override;
    // SetPlayerDisplayBuf holds the shared setting between 1 and 50, so a count read from
    // PLAYER_SETTINGS is never zero here.
    int32_t SetDisplayBuf(int32_t nPort, uint32_t nNum) override;
    int32_t SetStreamOpenMode(int32_t nPort, uint32_t nMode) override;
    // nUser has 32 bits, too few for a pointer on a 64-bit build; pass a number that the callback
    // can look up. FECRigisterDrawFun takes a void pointer instead.
    int32_t RigisterDrawFun(int32_t nPort, KinevoDrawCB pfn, int32_t nUser) override;
    // The return value is a status and the port number comes back through pPort. A number taken
    // here has to go back through FreePort.
    int32_t GetPort(int32_t* pPort) override;
    int32_t FreePort(int32_t nPort) override;
    // Gives the player's own code for the port, not the SDK's last error; 100 has to be added
    // before the two can be compared.
    int32_t GetLastError(int32_t nPort) override;
    int32_t FEC_PTZ2WindowEx(int32_t nPort, int32_t nPtz, int32_t nCur, const KINEVO_FEC_POINT* pA,
                             const KINEVO_FEC_POINT* pB, const KINEVO_FEC_POINT* pC, int64_t nArg1,
                             int64_t nArg2) override;
    int32_t FEC_SetParam(int32_t nPort, uint32_t nSubPort, void* pParam) override;
    int32_t FEC_GetParam(int32_t nPort, uint32_t nSubPort, void* pParam) override;
    int32_t FEC_Scan(int32_t nPort, int32_t nMode, float fSpeed, int64_t nArg1, int64_t nArg2, int32_t nFlag) override;
    int32_t FEC_SetWnd(int32_t nPort, uint32_t nSubPort, void* hWnd) override;
    int32_t FEC_Enable(int32_t nPort) override;
    int32_t FEC_Disable(int32_t nPort) override;
    int32_t FEC_GetSubPort(int32_t nPort, uint32_t nPlace, uint32_t nCorrect) override;
    int32_t FEC_DelSubPort(int32_t nPort, uint32_t nSubPort) override;
    int32_t FEC_GetCurrentPTZPort(int32_t nPort, float fX, float fY, int32_t* pOut) override;
    int32_t FEC_SetCurrentPTZPort(int32_t nPort, uint32_t nSubPort) override;
    int32_t FEC_Capture(int32_t nPort, uint32_t nSubPort, uint32_t nType, void* p) override;
    int32_t FEC_SetPTZOutLineShowMode(int32_t nPort, uint32_t nMode) override;
    int32_t FEC_GetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float* pValue) override;
    int32_t FEC_SetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue) override;
    int32_t FEC_SetDisplayRegion(int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t nB, int64_t nC, int64_t nD,
                                 int32_t nE) override;
    int32_t FEC_SetCorrectEffect(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue) override;
    int32_t FEC_GetSpecialViewParam(int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t nB, int64_t nC) override;
    int32_t FEC_Set3DModelParam(int32_t nPort, uint32_t nSubPort, int32_t nType, void* pParam) override;
    int32_t GetD3DCapture(int32_t nPort, int32_t nType, void* pOut) override;
    int32_t GetEngineSupport(int32_t nPort, void* pOut) override;
    // Both values travel in one call, and PlayerSettings likewise sets them together under its
    // lock, so a port cannot pair a new decode type with an old display engine.
    int32_t SetDecodeOrDisplayMode(int32_t nPort, int32_t nDecodeType, int32_t nDisplayEngine) override;
    int32_t SetRunTimeInfoCallBackEx(int32_t nPort, int32_t nModule, KinevoRunTimeInfoCB pfn, void* pUser) override;
    int32_t SetRunTimeInfoCallbackType(int32_t nPort, int32_t nModule, int32_t nType, int32_t nFlag) override;
    int32_t SetTrackDurationTime(int32_t nPort, int32_t nMs) override;
    int32_t PlaySound(int32_t nPort) override;
    // Has no port argument, so a caller cannot limit it to one port; StopSoundShare can.
    int32_t StopSound() override;
    int32_t GetVolume(int32_t nPort) override;
    int32_t SetVolume(int32_t nPort, uint32_t nVolume) override;
    int32_t GetJPEG(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) override;
    int32_t GetBMP(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) override;
    int32_t GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) override;
    int32_t FECRigisterDrawFun(int32_t nPort, uint32_t nSubPort, KinevoFecDrawCB pfn, void* pUser) override;
    int32_t RegisterAdditionDataCB(int32_t nPort, uint32_t nType, KinevoAdditionDataCB pfn, int32_t nUser) override;
    int32_t Pause(int32_t nPort, uint32_t nPause) override;
    int32_t Fast(int32_t nPort) override;
    int32_t Slow(int32_t nPort) override;
    int32_t GetPlayedTime(int32_t nPort) override;
    int32_t GetSpecialData(int32_t nPort) override;
    int32_t ResetSourceBuffer(int32_t nPort) override;
    int32_t GetSourceBufferRemain(int32_t nPort) override;
    int32_t GetBufferValue(int32_t nPort, uint32_t nKind) override;
    int32_t OneByOne(int32_t nPort) override;
    int32_t RefreshPlay(int32_t nPort) override;
    int32_t SetDisplayCallBack(int32_t nPort, KinevoDisplayCB pfn) override;
    int32_t SetTimerType(int32_t nPort, uint32_t nType, uint32_t nFlags) override;
    // StartRoad calls this once the player is open and before the transport streams. A nonzero
    // result is only logged there and the start goes on.
    int32_t ReversePlay(int32_t nPort) override;
    int32_t EnableIVS(int32_t nPort, uint32_t nType, uint32_t bEnable) override;
    int32_t SetPicOrReginFillPara(int32_t nPort, void* pParam) override;
    int32_t RenderPrivateDataEx(int32_t nPort, uint32_t nIntelType, uint32_t nSubType, uint32_t bEnable) override;
    int32_t SetOverlayPriInfoFlag(int32_t nPort, uint32_t nType, uint32_t nFlag) override;
    int32_t SetAtmOsd(int32_t nPort, uint32_t bEnable) override;
    // nType is unsigned, while the shared setting marks "no key" with -1. Passed on unchecked,
    // that would arrive as 4294967295, so test the setting first.
    int32_t SetSecreKey(int32_t nPort, uint32_t nType, const char* pKey, uint32_t nKeyBits) override;
    int32_t SetEncryptTypeCallBack(int32_t nPort, uint32_t nType, KinevoEncryptTypeCB pfn, int32_t nUser) override;
    int32_t SR_Rotate(int32_t nPort, void* pParam) override;
    int32_t SR_SetConfig(int32_t nPort, uint32_t nType, void* pConfig) override;
    int32_t SetDecodeEngineEx(int32_t nPort, uint32_t nEngine) override;
    int32_t SetSycGroup(int32_t nPort, uint32_t nGroup) override;
    int32_t OverlayPicture(int32_t nPort, void* pPicture, uint32_t nSize, uint8_t nFlag, int64_t nArg) override;
    int32_t SetPanoramaDisplayEffect(int32_t nPort, uint32_t nType) override;
    int32_t GetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float* pValue) override;
    int32_t SetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float fValue) override;
    int32_t ConvertToJpegFile(void* pSrc, uint32_t nSize, uint32_t nWidth, uint32_t nHeight, uint32_t nType,
                              const char* pPath) override;
    int32_t GetSystemTime(int32_t nPort, void* pTime) override;
    int32_t GetPlayedTimeEx(int32_t nPort) override;
    int32_t SetDecodeERC(int32_t nPort, uint32_t nValue) override;
    int32_t SetStreamType(int32_t nPort, uint32_t nType) override;
    int32_t SetAudioThreadModel(int32_t nPort, uint32_t nModel) override;
    // CGafren::ResetPlayWnd uses nRegion 0 to move the picture to another window without reopening
    // the stream.
    int32_t SetVideoWindow(int32_t nPort, uint32_t nRegion, void* hWnd) override;
    int32_t SetDisplayRegion(int32_t nPort, uint32_t nRegion, void* pRect, void* hWnd, uint8_t bEnable) override;
    int32_t SetDecodeFrameType(int32_t nPort, uint32_t nType) override;
    int32_t Reserved88() override;
    int32_t RegisterAudioDrawFun(int32_t nPort, KinevoAudioDrawCB pfn, void* pUser) override;
    int32_t PlayAudioWaveform(int32_t nPort, void* pTarget, int64_t nArg) override;
    int32_t PlaySoundShare(int32_t nPort) override;
    int32_t StopSoundShare(int32_t nPort) override;
    int32_t IdleAutoRefreshEx(int32_t nPort, uint32_t nA, uint32_t nB, uint32_t nC) override;
    int32_t AdjustWaveAudio(int32_t nPort, int32_t nGain) override;
    int32_t IgnoreHeaderAudioDefine(int32_t nPort, uint32_t nValue) override;

    // Wrappers outside the interface.
    int32_t SetMemoryLimit(int32_t nPort, uint32_t nLimit, uint32_t nFlags);
    // Like its two neighbours this is no override, so code that holds only a CKinemodMgr pointer
    // cannot call it and needs the concrete class.
    int32_t SetPrivateFrameInterpolation(int32_t nPort, uint32_t nA, uint32_t nB, uint32_t nC);
    int32_t ResetBuffer(int32_t nPort, uint32_t nKind);
};

// GetKinemodMgr falls back to this object for any type other than KINEMOD_TYPE_ROVEX, so an
// unknown type lands on the main player.
CKinemodUnitMgr* GetKinemodUnitMgr();

// The failure action of the player's calls on a port: 100 + the player's own
// code for the port becomes the last error (a code of -1 thus stores 99).
struct PlayerErrorPlus100 {
    // Explicit, so that a bare port number cannot silently turn into a failure action.
    explicit PlayerErrorPlus100(int32_t nPortIn) : nPort(nPortIn) {}
    // The stored number comes from the player's code for nPort, not from the failed call's result:
    // a code of 5 is stored as 105.
    void operator()(int64_t nResult) const;
    // Carried along because this player keeps its error per port; RovexErrorPlus100 asks its
    // library without a port and needs no field.
    int32_t nPort;
};

}  // namespace gafren
