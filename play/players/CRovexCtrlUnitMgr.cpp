#include "play/players/CRovexCtrlUnitMgr.h"

#include <optional>

#include "core/libs/CLibUnit.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/players/CKinemodUnitMgr.h"
#include "siblings/abi/RovexApi.h"

namespace gafren {

namespace {

enum : uint32_t { ROVEX_UNLOAD_PAUSE_MS = 100 };
enum : int32_t { ROVEX_PLAY_HANDLE_ANY = 0 };

const LIB_UNIT_TEXTS kRovexTexts = {
    "CRovexCtrlUnitMgr::LoadRovexLib dll(rovix_kinemod.dll) Already Load, m_iInitCount = %d",
    "CRovexCtrlUnitMgr::LoadRovexLib Load Succ, m_iInitCount = %d",
    "CRovexCtrlUnitMgr::UnloadRovexLib Not Load, m_iInitCount = %d",
    "CRovexCtrlUnitMgr::UnloadRovexLib, m_iInitCount = %d",
    "Load Rovex failed[syserr: %d]",
};

// Not loaded: a line and -1, last error untouched; entry missing: 27 and -1.
const LIB_CALL_TEXTS kRovexCallTexts = {"CRovexCtrlUnitMgr::%s dll(rovix_kinemod.dll) Not Load\n", nullptr, false};

CTableLibUnit<ROVEX_API>& Unit();

// The library's start must succeed (a missing entry stores 27).
bool InitRovex() { return Unit().Call(&ROVEX_API::pROVEX_Init, "Init", MinusOneIsFailure<>()) == LIB_RESULT_SUCCESS; }

void FiniRovex() { Unit().Call(&ROVEX_API::pROVEX_Fini, "Fini", MinusOneIsFailure<>()); }

CTableLibUnit<ROVEX_API>& Unit() {
    static CTableLibUnit<ROVEX_API> s_unit(kRovexTexts, kRovexCallTexts, GF_ERROR_LOADSECONDPLAYER_ERROR,
                                           GF_ERROR_LOADPLAYERSDKPROC_ERROR, ROVEX_UNLOAD_PAUSE_MS,
                                           LIB_UNIT_RESOLVER(ROVEX_API, ROVEX_API_LIST), InitRovex, FiniRovex);
    return s_unit;
}

// The failure action of the library: 100 + its own code; a missing code
// entry counts as -1 (so 99 is stored).
struct RovexErrorPlus100 {
    void operator()(int64_t) const {
        const std::optional<int32_t> nCode =
            Unit().Call(&ROVEX_API::pROVEX_GetLastError, "GetLastError", ResultIfReached<int32_t>());
        SetSDKLastError(static_cast<uint32_t>(GF_ERROR_PLAYER_BASE + nCode.value_or(LIB_LIBRARY_FAILED)));
    }
};

// Most calls: anything but -1 is success, -1 stores 100 + the code.
MinusOneIsFailure<RovexErrorPlus100> RovexRule() { return MinusOneIsFailure<RovexErrorPlus100>(RovexErrorPlus100()); }

}  // namespace

bool CRovexCtrlUnitMgr::LoadRovexLib(const char* pszPath) { return Unit().Load(pszPath); }
bool CRovexCtrlUnitMgr::UnloadRovexLib() { return Unit().Unload(); }
bool CRovexCtrlUnitMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CRovexCtrlUnitMgr::GetInitCount() { return Unit().GetInitCount(); }

CRovexCtrlUnitMgr* GetRovexCtrlUnitMgr() {
    static CRovexCtrlUnitMgr s_mgr;
    return &s_mgr;
}

CKinemodMgr* GetKinemodMgr(int32_t iType) {
    if (iType == KINEMOD_TYPE_ROVEX) return GetRovexCtrlUnitMgr();
    return GetKinemodUnitMgr();
}

int32_t CRovexCtrlUnitMgr::OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize) {
    return Unit().Call(&ROVEX_API::pROVEX_OpenStream, "OpenStream", RovexRule(), nPort, pHeader, nLen, nBufSize);
}

// The port's advanced open record: u32 kind, u32 header length, header.
struct ROVEX_ADVANCED_RECORD {
    uint32_t uKind;
    uint32_t uHeaderLen;
    const uint8_t* pHeader;
};

// Without this the interface's default would report an open that never
// happened, and every block fed afterwards would be refused.
int32_t CRovexCtrlUnitMgr::OpenStreamAdvanced(int32_t nPort, int32_t, void* pSession, uint32_t nBufSize) {
    if (!pSession) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    const ROVEX_ADVANCED_RECORD* pRecord = static_cast<const ROVEX_ADVANCED_RECORD*>(pSession);
    return OpenStream(nPort, pRecord->pHeader, pRecord->uHeaderLen, nBufSize);
}

int32_t CRovexCtrlUnitMgr::CloseStream(int32_t) { return 0; }

int32_t CRovexCtrlUnitMgr::Play(int32_t nPort, void* hWnd) {
    return Unit().Call(&ROVEX_API::pROVEX_Play, "Play", RovexRule(), nPort, hWnd);
}

// A refused block is not worth an error number: the next one may pass.
int32_t CRovexCtrlUnitMgr::InputData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize) {
    return Unit().Call(&ROVEX_API::pROVEX_InputStreamData, "InputData", MinusOneIsFailure<>(), nPort, pBuf, nSize);
}

int32_t CRovexCtrlUnitMgr::Stop(int32_t nPort) {
    return Unit().Call(&ROVEX_API::pROVEX_Stop, "Stop", RovexRule(), nPort);
}

int32_t CRovexCtrlUnitMgr::SetDisplayBuf(int32_t nPort, uint32_t nNum) {
    return Unit().Call(&ROVEX_API::pROVEX_SetDisplayBuf, "SetDisplayBuf", RovexRule(), nPort, nNum);
}

int32_t CRovexCtrlUnitMgr::SetStreamOpenMode(int32_t nPort, uint32_t nMode) {
    return Unit().Call(&ROVEX_API::pROVEX_SetStreamOpenMode, "SetStreamOpenMode", RovexRule(), nPort, nMode);
}

int32_t CRovexCtrlUnitMgr::RigisterDrawFun(int32_t nPort, KinevoDrawCB pfnDraw, int32_t nUser) {
    return Unit().Call(&ROVEX_API::pROVEX_SetDrawCallback, "RigisterDrawFun", RovexRule(), nPort, pfnDraw, nUser);
}

int32_t CRovexCtrlUnitMgr::GetPort(int32_t* pPort) {
    if (!Unit().Reach(&ROVEX_API::pROVEX_GetPlayHandle, "GetPort")) return -1;
    if (!pPort) {  // a handle taken here could never be handed out
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    const std::optional<int32_t> nHandle =
        Unit().Call(&ROVEX_API::pROVEX_GetPlayHandle, "GetPort", ResultIfReached<int32_t>(), ROVEX_PLAY_HANDLE_ANY);
    if (!nHandle) return -1;
    *pPort = *nHandle;
    return *nHandle >= 0 ? 0 : -1;
}

// The handle goes back to the library; otherwise every closed player port
// would keep one for the life of the process.
int32_t CRovexCtrlUnitMgr::FreePort(int32_t nPort) {
    return Unit().Call(&ROVEX_API::pROVEX_FreePlayHandle, "FreePort", RovexRule(), nPort);
}

int32_t CRovexCtrlUnitMgr::GetLastError(int32_t) {
    return Unit().Call(&ROVEX_API::pROVEX_GetLastError, "GetLastError", ResultAsIs<int32_t>(LIB_RESULT_FAILED));
}

// The picture calls succeed only with 0.
int32_t CRovexCtrlUnitMgr::GetJPEG(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    return Unit().Call(&ROVEX_API::pROVEX_GetJPEG, "GetJPEG", ZeroIsSuccess<RovexErrorPlus100>(RovexErrorPlus100()),
                       nPort, pBuf, nSize, pOut);
}

int32_t CRovexCtrlUnitMgr::GetBMP(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    return Unit().Call(&ROVEX_API::pROVEX_GetBMP, "GetBMP", ZeroIsSuccess<RovexErrorPlus100>(RovexErrorPlus100()),
                       nPort, pBuf, nSize, pOut);
}

int32_t CRovexCtrlUnitMgr::GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
    return Unit().Call(&ROVEX_API::pROVEX_GetPictureSize, "GetPictureSize", ResultAsIs<int32_t>(LIB_RESULT_FAILED),
                       nPort, pWidth, pHeight);
}

}  // namespace gafren
