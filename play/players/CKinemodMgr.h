// The player interface: the 96 operations on player ports, in fixed slot
// order. Each operation of the class itself does nothing and answers 0, so
// a backend replaces only what its library offers.
#pragma once

#include <cstdint>

#include "siblings/abi/KinemodApi.h"

namespace gafren {

// Backends are process-wide singletons, never destroyed through this class.
class CKinemodMgr {
public:
    // The trailing numbers mark every fifth slot, counted from 0. Inserting, removing or moving a
    // virtual function shifts all the slots after it, so keep the order even where related
    // operations lie far apart.
    virtual int32_t OpenStream(int32_t, const uint8_t*, uint32_t, uint32_t) { return 0; }  // 0
    // An override must repeat the parameter types exactly, signedness included. With another type
    // it becomes a separate function, and a call through this class still lands on the default 0;
    // writing override lets the compiler catch that.
    virtual int32_t OpenStreamAdvanced(int32_t, int32_t, void*, uint32_t) { return 0; }
    virtual int32_t CloseStream(int32_t) { return 0; }
    virtual int32_t Play(int32_t, void*) { return 0; }
    virtual int32_t SetDelayPlayTime(int32_t, int32_t) { return 0; }
    virtual int32_t DrawIntelInfoFeature(int32_t, int32_t, int32_t, int32_t) { return 0; }  // 5
    virtual int32_t SelectIntelInfoFeatureToDraw(int32_t, void*, int32_t, int32_t, uint64_t) { return 0; }
    virtual int32_t InputData(int32_t, const uint8_t*, uint32_t) { return 0; }
    virtual int32_t Stop(int32_t) { return 0; }
    virtual int32_t SetDisplayBuf(int32_t, uint32_t) { return 0; }
    virtual int32_t SetStreamOpenMode(int32_t, uint32_t) { return 0; }  // 10
    // The spelling is part of the interface: a backend that declares it under a corrected name
    // does not replace slot 11. The last argument is 32 bits wide and cannot carry a pointer in a
    // 64-bit build, unlike the void* in FECRigisterDrawFun.
    virtual int32_t RigisterDrawFun(int32_t, KinevoDrawCB, int32_t) { return 0; }
    // The default answers 0 without writing the port, so a caller should initialize its variable
    // and read it only after a nonzero answer.
    virtual int32_t GetPort(int32_t*) { return 0; }
    virtual int32_t FreePort(int32_t) { return 0; }
    // Slots 14 and 15 have no operation but must stay: without them GetLastError would move from
    // 16 to 14.
    virtual int32_t Reserved14() { return 0; }
    virtual int32_t Reserved15() { return 0; }  // 15
    // The default is 0 here too, so an operation the backend does not replace fails without
    // leaving an error code to explain it.
    virtual int32_t GetLastError(int32_t) { return 0; }
    // The three point arguments are pointers to const, so an override takes them as input and
    // cannot return points through them.
    virtual int32_t FEC_PTZ2WindowEx(int32_t, int32_t, int32_t, const KINEVO_FEC_POINT*, const KINEVO_FEC_POINT*,
                                     const KINEVO_FEC_POINT*, int64_t, int64_t) {
        return 0;
    }
    virtual int32_t FEC_SetParam(int32_t, uint32_t, void*) { return 0; }
    virtual int32_t FEC_GetParam(int32_t, uint32_t, void*) { return 0; }
    virtual int32_t FEC_Scan(int32_t, int32_t, float, int64_t, int64_t, int32_t) { return 0; }  // 20
    virtual int32_t FEC_SetWnd(int32_t, uint32_t, void*) { return 0; }
    virtual int32_t FEC_Enable(int32_t) { return 0; }
    virtual int32_t FEC_Disable(int32_t) { return 0; }
    // There is no output pointer, so whatever a backend finds must come back as the result, and 0
    // is also what an unreplaced slot gives.
    virtual int32_t FEC_GetSubPort(int32_t, uint32_t, uint32_t) { return 0; }
    virtual int32_t FEC_DelSubPort(int32_t, uint32_t) { return 0; }  // 25
    // As with GetPort, the default leaves the output untouched; the same holds for the float in
    // FEC_GetViewParam.
    virtual int32_t FEC_GetCurrentPTZPort(int32_t, float, float, int32_t*) { return 0; }
    virtual int32_t FEC_SetCurrentPTZPort(int32_t, uint32_t) { return 0; }
    virtual int32_t FEC_Capture(int32_t, uint32_t, uint32_t, void*) { return 0; }
    virtual int32_t FEC_SetPTZOutLineShowMode(int32_t, uint32_t) { return 0; }
    virtual int32_t FEC_GetViewParam(int32_t, uint32_t, uint32_t, float*) { return 0; }  // 30
    virtual int32_t FEC_SetViewParam(int32_t, uint32_t, uint32_t, float) { return 0; }
    virtual int32_t FEC_SetDisplayRegion(int32_t, uint32_t, int32_t, int32_t, int64_t, int64_t, int32_t) { return 0; }
    virtual int32_t FEC_SetCorrectEffect(int32_t, uint32_t, uint32_t, float) { return 0; }
    virtual int32_t FEC_GetSpecialViewParam(int32_t, uint32_t, int32_t, int32_t, int64_t) { return 0; }
    virtual int32_t FEC_Set3DModelParam(int32_t, uint32_t, int32_t, void*) { return 0; }  // 35
    virtual int32_t GetD3DCapture(int32_t, int32_t, void*) { return 0; }
    virtual int32_t GetEngineSupport(int32_t, void*) { return 0; }
    virtual int32_t SetDecodeOrDisplayMode(int32_t, int32_t, int32_t) { return 0; }
    // The default drops the callback without storing it, so a caller that ignores the 0 would wait
    // for calls that never come. The same goes for the other slots that take a callback.
    virtual int32_t SetRunTimeInfoCallBackEx(int32_t, int32_t, KinevoRunTimeInfoCB, void*) { return 0; }
    virtual int32_t SetRunTimeInfoCallbackType(int32_t, int32_t, int32_t, int32_t) { return 0; }  // 40
    virtual int32_t SetTrackDurationTime(int32_t, int32_t) { return 0; }
    virtual int32_t PlaySound(int32_t) { return 0; }
    // Takes no port, while PlaySound and StopSoundShare do, so an override cannot learn from the
    // call which port is meant.
    virtual int32_t StopSound() { return 0; }
    // The answer is the only output, so a 0 from here does not tell a volume of zero from a
    // backend without this operation.
    virtual int32_t GetVolume(int32_t) { return 0; }
    virtual int32_t SetVolume(int32_t, uint32_t) { return 0; }  // 45
    // The default writes neither the buffer nor the size, so a size variable left uninitialized
    // holds garbage after a 0 answer. GetBMP and GetPictureSize behave alike.
    virtual int32_t GetJPEG(int32_t, uint8_t*, uint32_t, uint32_t*) { return 0; }
    virtual int32_t GetBMP(int32_t, uint8_t*, uint32_t, uint32_t*) { return 0; }
    virtual int32_t GetPictureSize(int32_t, int32_t*, int32_t*) { return 0; }
    virtual int32_t FECRigisterDrawFun(int32_t, uint32_t, KinevoFecDrawCB, void*) { return 0; }
    virtual int32_t RegisterAdditionDataCB(int32_t, uint32_t, KinevoAdditionDataCB, int32_t) {  // 50
        return 0;
    }
    virtual int32_t Pause(int32_t, uint32_t) { return 0; }
    virtual int32_t Fast(int32_t) { return 0; }
    virtual int32_t Slow(int32_t) { return 0; }
    virtual int32_t GetPlayedTime(int32_t) { return 0; }
    virtual int32_t GetSpecialData(int32_t) { return 0; }  // 55
    virtual int32_t ResetSourceBuffer(int32_t) { return 0; }
    // A 0 can mean an empty buffer or an operation that the backend does not offer; a loop that
    // waits for 0 ends at once in the second case.
    virtual int32_t GetSourceBufferRemain(int32_t) { return 0; }
    virtual int32_t GetBufferValue(int32_t, uint32_t) { return 0; }
    virtual int32_t OneByOne(int32_t) { return 0; }
    virtual int32_t RefreshPlay(int32_t) { return 0; }  // 60
    virtual int32_t SetDisplayCallBack(int32_t, KinevoDisplayCB) { return 0; }
    virtual int32_t SetTimerType(int32_t, uint32_t, uint32_t) { return 0; }
    virtual int32_t ReversePlay(int32_t) { return 0; }
    virtual int32_t EnableIVS(int32_t, uint32_t, uint32_t) { return 0; }
    virtual int32_t SetPicOrReginFillPara(int32_t, void*) { return 0; }  // 65
    virtual int32_t RenderPrivateDataEx(int32_t, uint32_t, uint32_t, uint32_t) { return 0; }
    virtual int32_t SetOverlayPriInfoFlag(int32_t, uint32_t, uint32_t) { return 0; }
    virtual int32_t SetAtmOsd(int32_t, uint32_t) { return 0; }
    virtual int32_t SetSecreKey(int32_t, uint32_t, const char*, uint32_t) { return 0; }
    virtual int32_t SetEncryptTypeCallBack(int32_t, uint32_t, KinevoEncryptTypeCB, int32_t) {  // 70
        return 0;
    }
    virtual int32_t SR_Rotate(int32_t, void*) { return 0; }
    virtual int32_t SR_SetConfig(int32_t, uint32_t, void*) { return 0; }
    virtual int32_t SetDecodeEngineEx(int32_t, uint32_t) { return 0; }
    virtual int32_t SetSycGroup(int32_t, uint32_t) { return 0; }
    virtual int32_t OverlayPicture(int32_t, void*, uint32_t, uint8_t, int64_t) { return 0; }  // 75
    virtual int32_t SetPanoramaDisplayEffect(int32_t, uint32_t) { return 0; }
    virtual int32_t GetPanoramaSphereViewParam(int32_t, uint32_t, float*) { return 0; }
    virtual int32_t SetPanoramaSphereViewParam(int32_t, uint32_t, float) { return 0; }
    // Has no port among its arguments: the first one is a pointer, where most slots begin with the
    // port number.
    virtual int32_t ConvertToJpegFile(void*, uint32_t, uint32_t, uint32_t, uint32_t, const char*) { return 0; }
    virtual int32_t GetSystemTime(int32_t, void*) { return 0; }  // 80
    virtual int32_t GetPlayedTimeEx(int32_t) { return 0; }
    virtual int32_t SetDecodeERC(int32_t, uint32_t) { return 0; }
    virtual int32_t SetStreamType(int32_t, uint32_t) { return 0; }
    virtual int32_t SetAudioThreadModel(int32_t, uint32_t) { return 0; }
    virtual int32_t SetVideoWindow(int32_t, uint32_t, void*) { return 0; }  // 85
    virtual int32_t SetDisplayRegion(int32_t, uint32_t, void*, void*, uint8_t) { return 0; }
    virtual int32_t SetDecodeFrameType(int32_t, uint32_t) { return 0; }
    // Holds position 88, so that RegisterAudioDrawFun stays at 89 and the slots after it keep
    // their numbers.
    virtual int32_t Reserved88() { return 0; }
    virtual int32_t RegisterAudioDrawFun(int32_t, KinevoAudioDrawCB, void*) { return 0; }
    virtual int32_t PlayAudioWaveform(int32_t, void*, int64_t) { return 0; }  // 90
    virtual int32_t PlaySoundShare(int32_t) { return 0; }
    virtual int32_t StopSoundShare(int32_t) { return 0; }
    virtual int32_t IdleAutoRefreshEx(int32_t, uint32_t, uint32_t, uint32_t) { return 0; }
    virtual int32_t AdjustWaveAudio(int32_t, int32_t) { return 0; }
    // The last of the 96 slots, 0 to 95. A new operation belongs after this one, where it leaves
    // the existing numbers alone.
    virtual int32_t IgnoreHeaderAudioDefine(int32_t, uint32_t) { return 0; }  // 95

protected:
    CKinemodMgr() = default;
    // Protected and not virtual: deleting a backend through a CKinemodMgr pointer does not compile
    // outside the class family, and no destructor entry joins the slots.
    ~CKinemodMgr() = default;
};

// The underlying type matches the int32_t parameter of GetKinemodMgr, so an enumerator can be
// passed without a cast.
enum EKinemodType : int32_t {
    KINEMOD_TYPE_MAIN = 0,
    KINEMOD_TYPE_ROVEX = 1,
};

// The backend for a player type: 1 the second player, anything else the main one.
CKinemodMgr* GetKinemodMgr(int32_t iType);

}  // namespace gafren
