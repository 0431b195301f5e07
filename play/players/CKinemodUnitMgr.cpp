/*
 * Forwards player operations to the entry points of Kinemod.dll, which one shared unit object
 * loads at run time and resolves into a KINEMOD_API table. A wrapper gives the unit a table
 * member, an operation name for the log and a result policy; the policy turns the player's answer
 * into 0 or -1, or hands the raw value on. When the player refuses, the usual policy asks it for
 * its code through GetLastError and stores that, shifted, as the SDK's last error. LoadKinemodLib
 * has to succeed first; until then the wrappers return -1. The manager's methods use no members of
 * their own: the state sits in the unit.
 */
#include "play/players/CKinemodUnitMgr.h"

#include <cstring>
#include <optional>

#include "core/libs/CLibUnit.h"
#include "core/libs/LibraryPathTable.h"
#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {

// The entries are matched to the fields of LIB_UNIT_TEXTS by position, so their order must not
// change. The first four format the load count; the last one formats the system's error number
// instead. Each has exactly one %d, and an edited text has to keep it.
const LIB_UNIT_TEXTS kKinemodTexts = {
    "CKinemodUnitMgr::LoadKinemodLib dll(Kinemod.dll) Already Load, m_iInitCount = %d\n",
    "CKinemodUnitMgr::LoadKinemodLib Load Succ, m_iInitCount = %d\n",
    "CKinemodUnitMgr::UnloadKinemodLib Not Load, m_iInitCount = %d\n",
    "CKinemodUnitMgr::UnloadKinemodLib, m_iInitCount = %d\n",
    "Load Kinemod failed[syserr: %d]\n",
};

// Not loaded: a line and -1, last error untouched. Entry missing: 27 and -1,
// some operations naming the error in a line first.
const LIB_CALL_TEXTS kKinemodCallTexts = {
    "CKinemodUnitMgr::%s dll(Kinemod.dll) Not Load\n",
    "CKinemodUnitMgr::%s GF_ERROR_LOADPLAYERSDKPROC_ERROR\n",
    false,
};

// Holds the one library unit that all wrappers share. Being a function-local static, it is built
// on first use, and the language guarantees a single construction even if several threads get here
// together.
CTableLibUnit<KINEMOD_API>& Unit() {
    // Two SDK errors are kept apart here: one for a library that cannot be loaded, the other for a
    // library that is loaded but lacks the entry asked for. The resolver is built from
    // KINEVO_API_LIST, so an entry used by a wrapper has to be in that list.
    static CTableLibUnit<KINEMOD_API> s_unit(kKinemodTexts, kKinemodCallTexts, GF_ERROR_LOADPLAYERSDK_ERROR,
                                             GF_ERROR_LOADPLAYERSDKPROC_ERROR, 0,
                                             LIB_UNIT_RESOLVER(KINEMOD_API, KINEVO_API_LIST));
    return s_unit;
}

// A call site whose missing entry is also named in a line.
LIB_CALL Logged(const char* pszOperation) { return LIB_CALL(pszOperation, LIB_REPORT_MISSING_LINE); }

// The player's usual rule: non-zero is success; a zero result stores
// 100 + the player's code for the port (a code of -1 thus stores 99).
NonZeroIsSuccess<PlayerErrorPlus100> PlayerRule(int32_t nPort) {
    // The port is stored in the error policy because its call operator receives only the player's
    // result. Without the port it could not ask the player which error belongs to the failed call.
    return NonZeroIsSuccess<PlayerErrorPlus100>(PlayerErrorPlus100(nPort));
}

// The feature-drawing calls name the player's code in a line first.
struct IntelDrawError {
    // Keeps the port for the moment of failure, when only the result is passed in.
    explicit IntelDrawError(int32_t nPortIn) : nPort(nPortIn) {}
    // Runs only after the player has refused, and does not need the result itself. It replaces
    // PlayerErrorPlus100 for the drawing calls and stores the same value, so callers see the same
    // error numbers from both policies.
    void operator()(int64_t) const {
        // The code is read once and kept, so the log line and the stored error are sure to show
        // the same number.
        const int32_t nError = GetKinemodUnitMgr()->GetLastError(nPort);
        // DrawIntelInfoFeature and SelectIntelInfoFeatureToDraw both end in this entry, so this
        // line alone does not tell which of them failed. The line each writes before its call
        // does.
        WriteDebugLog("GetKinemodAPI()->pKinevo_SelectIntelInfoFeatureToDraw failed,err=%d", nError);
        SetSDKLastError(static_cast<uint32_t>(GF_ERROR_PLAYER_BASE + nError));
    }
    int32_t nPort;
};

// The failure of a call whose result was judged by the wrapper itself.
int32_t PlayerFailure(int32_t nPort) {
    // Uses the same policy object as PlayerRule, so a wrapper that judges the result itself still
    // stores the same error numbers as one that leaves it to the unit.
    const PlayerErrorPlus100 fail(nPort);
    // The argument is ignored by the policy; 0 merely stands for the player's refusal. What counts
    // is the port given to the constructor.
    fail(0);
    return LIB_RESULT_FAILED;
}

}  // namespace

// Asks the player for its code and shifts it into the SDK's range: player code 7 is stored as 107.
// The code is fetched before SetSDKLastError runs, so if that lookup itself fails and leaves an
// error behind, the value stored here replaces it.
void PlayerErrorPlus100::operator()(int64_t) const {
    SetSDKLastError(static_cast<uint32_t>(GF_ERROR_PLAYER_BASE + GetKinemodUnitMgr()->GetLastError(nPort)));
}

// The path comes from the library path table's row for this library, so a changed location belongs
// in the table and not here. Loading and counting are done by the unit, which is why repeated
// loads are reported with a count.
bool CKinemodUnitMgr::LoadKinemodLib() { return Unit().Load(GetLibraryPathLogged(LIB_ROW_KINEMOD)); }

// Goes to the same unit as LoadKinemodLib and so works on the same count. Code that still uses a
// port needs the library to stay loaded, since the wrappers reach the player through the unit's
// table.
bool CKinemodUnitMgr::UnloadKinemodLib() { return Unit().Unload(); }
bool CKinemodUnitMgr::IsLoaded() { return Unit().IsLoaded(); }
int32_t CKinemodUnitMgr::GetInitCount() { return Unit().GetInitCount(); }

// Returns the same object on every call; it is static, so callers must not delete it. The error
// policies above also use it to get back to GetLastError.
CKinemodUnitMgr* GetKinemodUnitMgr() {
    static CKinemodUnitMgr s_mgr;
    return &s_mgr;
}

int32_t CKinemodUnitMgr::OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize) {
    // Written before the call, so the arguments are on record even when the library is not loaded
    // or the player refuses the stream. The header is left out; only its length is shown.
    WriteDebugLog("CKinemodUnitMgr::OpenStream nPort[%d] nLen[%u] nBufSize[%u]\n", nPort, nLen, nBufSize);
    return Unit().Call(&KINEMOD_API::pKinevo_OpenStream, "OpenStream", PlayerRule(nPort), nPort, pHeader, nLen,
                       nBufSize);
}
int32_t CKinemodUnitMgr::OpenStreamAdvanced(int32_t nPort, int32_t nProtocol, void* pSession, uint32_t nBufSize) {
    return Unit().Call(&KINEMOD_API::pKinevo_OpenStreamAdvanced, "OpenStreamAdvanced", PlayerRule(nPort), nPort,
                       nProtocol, pSession, nBufSize);
}
int32_t CKinemodUnitMgr::CloseStream(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_CloseStream, "CloseStream", PlayerRule(nPort), nPort);
}
int32_t CKinemodUnitMgr::Play(int32_t nPort, void* hWnd) {
    return Unit().Call(&KINEMOD_API::pKinevo_Play, "Play", PlayerRule(nPort), nPort, hWnd);
}
int32_t CKinemodUnitMgr::SetDelayPlayTime(int32_t nPort, int32_t nMs) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetDelayPlayTime, "SetDelayPlayTime", PlayerRule(nPort), nPort, nMs);
}

namespace {
// The feature list handed to the player: items, count, two reserved words.
struct KINEVO_INTEL_ITEM {
    // Filled from a signed argument by a cast, so a negative id arrives as a large unsigned
    // number.
    uint32_t nId;
    uint32_t nType;
    // Pads the item to eight 32-bit words, 32 bytes in all. DrawIntelInfoFeature leaves these
    // words zero.
    uint32_t aReserved[6];
};
// Passed to the player by address, so field order and sizes are part of the binary interface. With
// 8-byte pointers nCount lies at offset 8 and aReserved at 16, after 4 bytes of padding, which
// gives 32 bytes in total.
struct KINEVO_INTEL_LIST {
    KINEVO_INTEL_ITEM* pItems;
    // The number of elements behind pItems. It must match the array, as the list carries no other
    // end mark.
    uint32_t nCount;
    uint64_t aReserved[2];
};
}  // namespace

// Lets a caller name a single feature without building a list. For id 5 and type 2 it makes one
// item {5, 2}, a list with count 1, and calls the same entry as SelectIntelInfoFeatureToDraw. The
// status goes where that method passes bEnable, and the two zeros take the places of its nMode and
// nValue.
int32_t CKinemodUnitMgr::DrawIntelInfoFeature(int32_t nPort, int32_t nId, int32_t nStatus, int32_t nType) {
    WriteDebugLog("CKinemodUnitMgr::DrawIntelInfoFeature----id=%d,status=%d,type=%d", nId, nStatus, nType);
    // Empty braces zero the whole item, reserved words included, so no stray stack contents reach
    // the player.
    KINEVO_INTEL_ITEM item = {};
    item.nId = static_cast<uint32_t>(nId);
    item.nType = static_cast<uint32_t>(nType);
    KINEVO_INTEL_LIST list = {};
    // Item and list both live on this stack frame, so the pointers are good only until the call
    // below returns.
    list.pItems = &item;
    list.nCount = 1;
    return Unit().Call(&KINEMOD_API::pKinevo_SelectIntelInfoFeatureToDraw, "DrawIntelInfoFeature",
                       NonZeroIsSuccess<IntelDrawError>(IntelDrawError(nPort)), nPort, &list, nStatus, 0, 0);
}

// Takes a list built by the caller and passes it on unchanged. The only thing read from it here is
// the element count, for the log.
int32_t CKinemodUnitMgr::SelectIntelInfoFeatureToDraw(int32_t nPort, void* pList, int32_t bEnable, int32_t nMode,
                                                      uint64_t nValue) {
    // Reach comes first, so a library that is not loaded or an entry that is missing takes
    // precedence over a null list. The null test has to come before the count is read below. A
    // null list gives -1, and this method stores no error of its own for it.
    if (!Unit().Reach(&KINEMOD_API::pKinevo_SelectIntelInfoFeatureToDraw, "SelectIntelInfoFeatureToDraw") || !pList)
        return -1;
    uint32_t nNodes = 0;
    // Reads the count at byte offset 8, which is where KINEVO_INTEL_LIST has nCount when pointers
    // take 8 bytes. Copying the bytes avoids assuming anything about the type or alignment behind
    // the untyped pointer. If the layout of the list changes, this offset has to change with it.
    std::memcpy(&nNodes, static_cast<const uint8_t*>(pList) + 2 * sizeof(uint32_t), sizeof(nNodes));
    WriteDebugLog("CKinemodUnitMgr::SelectIntelInfoFeatureToDraw----NodeNumber=%d,bTrue=%d,nMode=%d",
                  static_cast<int32_t>(nNodes), bEnable, nMode);
    return Unit().Call(&KINEMOD_API::pKinevo_SelectIntelInfoFeatureToDraw, "SelectIntelInfoFeatureToDraw",
                       NonZeroIsSuccess<IntelDrawError>(IntelDrawError(nPort)), nPort, pList, bEnable, nMode, nValue);
}

// The policy here carries no port, so unlike with PlayerRule no player code can be looked up for a
// refused block. A caller that wants the reason has to call GetLastError for the port itself.
int32_t CKinemodUnitMgr::InputData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize) {
    return Unit().Call(&KINEMOD_API::pKinevo_InputData, "InputData", NonZeroIsSuccess<>(), nPort, pBuf, nSize);
}
int32_t CKinemodUnitMgr::Stop(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_Stop, "Stop", PlayerRule(nPort), nPort);
}
int32_t CKinemodUnitMgr::SetDisplayBuf(int32_t nPort, uint32_t nNum) {
    WriteDebugLog("====Kinevo_RenderPrivateData   pKinevo_SetDisplayBuf nPort[%d] nNum[%d] dll(Kinemod.dll)\n", nPort,
                  static_cast<int32_t>(nNum));
    return Unit().Call(&KINEMOD_API::pKinevo_SetDisplayBuf, "SetDisplayBuf", PlayerRule(nPort), nPort, nNum);
}
int32_t CKinemodUnitMgr::SetStreamOpenMode(int32_t nPort, uint32_t nMode) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetStreamOpenMode, "SetStreamOpenMode", PlayerRule(nPort), nPort, nMode);
}
int32_t CKinemodUnitMgr::RigisterDrawFun(int32_t nPort, KinevoDrawCB pfnDraw, int32_t nUser) {
    return Unit().Call(&KINEMOD_API::pKinevo_RigisterDrawFun, "RigisterDrawFun", PlayerRule(nPort), nPort, pfnDraw,
                       nUser);
}

// Gets a port from the player, then tries to set a memory limit on it. Only the first step decides
// the result: once the port exists the method returns 0, whatever becomes of the limit.
int32_t CKinemodUnitMgr::GetPort(int32_t* pPort) {
    // Checked before the pointer, so a library that is not loaded is reported as such even when
    // pPort is null. Leaving the check to Call alone would let the parameter error win.
    if (!Unit().Reach(&KINEMOD_API::pKinevo_GetPort, "GetPort")) return -1;
    if (!pPort) {  // the new port could be neither handed out nor freed again
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // There is no port yet to ask about, so the error policy gets -1 and reads the player's code
    // for no port. Passing *pPort instead would read a value that nobody has set.
    if (Unit().Call(&KINEMOD_API::pKinevo_GetPort, "GetPort", PlayerRule(-1), pPort) != 0) return -1;
    // The memory limit is optional: an older player without it still plays.
    if (!Unit().Has(&KINEMOD_API::pKinevo_SetMemoryLimit)) return 0;
    // Asks for the raw result because a failure here must not become the method's result. The port
    // used is the one the player has just written to *pPort.
    const std::optional<int32_t> nLimit =
        Unit().Call(&KINEMOD_API::pKinevo_SetMemoryLimit, "SetMemoryLimit", ResultIfReached<int32_t>(), *pPort, 0, 0);
    // Three outcomes are told apart: non-zero is logged as success, zero as failure with the
    // player's code, and an empty optional writes neither line because the player was not reached.
    // None of them returns -1, since the caller would then take the port as not given and never
    // free it.
    if (nLimit && *nLimit != 0)
        WriteDebugLog("CKinemodUnitMgr::pKinevo_SetMemoryLimit success\n");
    else if (nLimit)
        WriteDebugLog("CKinemodUnitMgr::pKinevo_SetMemoryLimit failed,errcode=%d", GetLastError(*pPort));
    return 0;
}

int32_t CKinemodUnitMgr::FreePort(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_FreePort, "FreePort", PlayerRule(nPort), nPort);
}
// Returns the player's code unchanged, or -1 if the player cannot be reached; the latter is how 99
// can end up as the SDK's last error. PlayerRule must not be used here: a code of 0 would count as
// a failure, whose policy calls GetLastError again, without end.
int32_t CKinemodUnitMgr::GetLastError(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetLastError, "GetLastError", ResultAsIs<int32_t>(LIB_RESULT_FAILED),
                       nPort);
}

int32_t CKinemodUnitMgr::FEC_PTZ2WindowEx(int32_t nPort, int32_t nPtz, int32_t nCur, const KINEVO_FEC_POINT* pA,
                                          const KINEVO_FEC_POINT* pB, const KINEVO_FEC_POINT* pC, int64_t nArg1,
                                          int64_t nArg2) {
    // The three points are dereferenced in the call below, so each pointer has to be tested first.
    // A null one gives -1, with no error stored by this method.
    if (!Unit().Reach(&KINEMOD_API::pKinevo_FEC_PTZ2WindowEx, "FEC_PTZ2WindowEx") || !pA || !pB || !pC) return -1;
    WriteDebugLog("PTZ2WINDOWEX:: PTZ: %d, CUR: %d)", nPtz, nCur);
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_PTZ2WindowEx, "FEC_PTZ2WindowEx", NonZeroIsSuccess<>(), nPort, nPtz,
                       nCur, *pA, *pB, *pC, nArg1, nArg2);
}
int32_t CKinemodUnitMgr::FEC_SetParam(int32_t nPort, uint32_t nSubPort, void* pParam) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_SetParam, "FEC_SetParam", PlayerRule(nPort), nPort, nSubPort, pParam);
}
int32_t CKinemodUnitMgr::FEC_GetParam(int32_t nPort, uint32_t nSubPort, void* pParam) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_GetParam, "FEC_GetParam", PlayerRule(nPort), nPort, nSubPort, pParam);
}
// Takes the raw result so that it can be logged before it is reduced to 0 or -1. A player result
// of 5 is logged as 5 and returned as 0.
int32_t CKinemodUnitMgr::FEC_Scan(int32_t nPort, int32_t nMode, float fSpeed, int64_t nArg1, int64_t nArg2,
                                  int32_t nFlag) {
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_FEC_Scan, "FEC_Scan", ResultIfReached<int32_t>(), nPort, nMode, fSpeed, nArg1,
                    nArg2, nFlag);
    // Empty means that the call never reached the player, which is different from a zero result.
    // The player has no code to offer for it, so none is asked for. The other wrappers that use
    // ResultIfReached make the same distinction.
    if (!nResult) return -1;
    WriteDebugLog("===SetTestScan  CKinemodUnitMgr::FEC_Scan %d", *nResult);
    // Applies the policy by hand to the value just logged. It carries no port, so the player's
    // code is not looked up here.
    return NonZeroIsSuccess<>()(*nResult);
}
int32_t CKinemodUnitMgr::FEC_SetWnd(int32_t nPort, uint32_t nSubPort, void* hWnd) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_SetWnd, "FEC_SetWnd", PlayerRule(nPort), nPort, nSubPort, hWnd);
}
int32_t CKinemodUnitMgr::FEC_Enable(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_Enable, "FEC_Enable", PlayerRule(nPort), nPort);
}
int32_t CKinemodUnitMgr::FEC_Disable(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_Disable, "FEC_Disable", PlayerRule(nPort), nPort);
}
// Returns the new sub-port itself, not a plain 0 for success. If the player answers 1 and writes
// 3, the caller gets 3; if it answers 2, that counts as a failure and the caller gets -1.
int32_t CKinemodUnitMgr::FEC_GetSubPort(int32_t nPort, uint32_t nPlace, uint32_t nCorrect) {
    // Starts at -1, so if the player reports success without writing a number, the caller still
    // sees the failure value and not an arbitrary one.
    int32_t nSubPort = -1;
    // Only exactly 1 is the player's success here; the new sub-port is the answer.
    const int32_t nResult =
        Unit().Call(&KINEMOD_API::pKinevo_FEC_GetPort, "FEC_GetSubPort",
                    OneIsSuccess<PlayerErrorPlus100>(PlayerErrorPlus100(nPort)), nPort, &nSubPort, nPlace, nCorrect);
    return nResult == LIB_RESULT_SUCCESS ? nSubPort : nResult;
}
int32_t CKinemodUnitMgr::FEC_DelSubPort(int32_t nPort, uint32_t nSubPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_DelPort, "FEC_DelSubPort", PlayerRule(nPort), nPort, nSubPort);
}
// Judges the result itself in order to write its own line on failure. Zero from the player is the
// failure; the sub-port is delivered through pOut, while the return value is just 0 or -1.
int32_t CKinemodUnitMgr::FEC_GetCurrentPTZPort(int32_t nPort, float fX, float fY, int32_t* pOut) {
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_FEC_GetCurrentPTZPort, "FEC_GetCurrentPTZPort", ResultIfReached<int32_t>(),
                    nPort, fX, fY, pOut);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::FEC_GetCurrentPTZPort failed\n");
    // Stores 100 plus the player's code and returns -1, as PlayerRule would have done.
    return PlayerFailure(nPort);
}
// Does what PlayerRule would do, but logs success as well as failure, each with the sub-port
// number.
int32_t CKinemodUnitMgr::FEC_SetCurrentPTZPort(int32_t nPort, uint32_t nSubPort) {
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_FEC_SetCurrentPTZPort, "FEC_SetCurrentPTZPort", ResultIfReached<int32_t>(),
                    nPort, nSubPort);
    if (!nResult) return -1;
    if (*nResult != 0) {
        WriteDebugLog("CKinemodUnitMgr::FEC_SetCurrentPTZPort %u success\n", nSubPort);
        return 0;
    }
    WriteDebugLog("CKinemodUnitMgr::FEC_SetCurrentPTZPort %u failed\n", nSubPort);
    return PlayerFailure(nPort);
}
int32_t CKinemodUnitMgr::FEC_Capture(int32_t nPort, uint32_t nSubPort, uint32_t nType, void* p) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_Capture, "FEC_Capture", PlayerRule(nPort), nPort, nSubPort, nType, p);
}
int32_t CKinemodUnitMgr::FEC_SetPTZOutLineShowMode(int32_t nPort, uint32_t nMode) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_SetPTZOutLineShowMode, "FEC_SetPTZOutLineShowMode", PlayerRule(nPort),
                       nPort, nMode);
}
int32_t CKinemodUnitMgr::FEC_GetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float* pValue) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_GetViewParam, "FEC_GetViewParam", PlayerRule(nPort), nPort, nSubPort,
                       nKind, pValue);
}
int32_t CKinemodUnitMgr::FEC_SetViewParam(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_SetViewParam, "FEC_SetViewParam", PlayerRule(nPort), nPort, nSubPort,
                       nKind, fValue);
}
int32_t CKinemodUnitMgr::FEC_SetDisplayRegion(int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t nB, int64_t nC,
                                              int64_t nD, int32_t nE) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_SetDisplayRegion, "FEC_SetDisplayRegion", PlayerRule(nPort), nPort,
                       nSubPort, nA, nB, nC, nD, nE);
}
int32_t CKinemodUnitMgr::FEC_SetCorrectEffect(int32_t nPort, uint32_t nSubPort, uint32_t nKind, float fValue) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_SetCorrectEffect, "FEC_SetCorrectEffect", PlayerRule(nPort), nPort,
                       nSubPort, nKind, fValue);
}
int32_t CKinemodUnitMgr::FEC_GetSpecialViewParam(int32_t nPort, uint32_t nSubPort, int32_t nA, int32_t nB, int64_t nC) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_GetSpecialViewParam, "FEC_GetSpecialViewParam", PlayerRule(nPort),
                       nPort, nSubPort, nA, nB, nC);
}
int32_t CKinemodUnitMgr::FEC_Set3DModelParam(int32_t nPort, uint32_t nSubPort, int32_t nType, void* pParam) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_Set3DModelParam, "FEC_Set3DModelParam", PlayerRule(nPort), nPort,
                       nSubPort, nType, pParam);
}
int32_t CKinemodUnitMgr::GetD3DCapture(int32_t nPort, int32_t nType, void* pOut) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetD3DCapture, "GetD3DCapture", PlayerRule(nPort), nPort, nType, pOut);
}
int32_t CKinemodUnitMgr::GetEngineSupport(int32_t nPort, void* pOut) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetEngineSupport, "GetEngineSupport", PlayerRule(nPort), nPort, pOut);
}
int32_t CKinemodUnitMgr::SetDecodeOrDisplayMode(int32_t nPort, int32_t nDecodeType, int32_t nDisplayEngine) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetDecodeOrDisplayMode, "SetDecodeOrDisplayMode", PlayerRule(nPort), nPort,
                       nDecodeType, nDisplayEngine);
}
int32_t CKinemodUnitMgr::SetRunTimeInfoCallBackEx(int32_t nPort, int32_t nModule, KinevoRunTimeInfoCB pfnInfo,
                                                  void* pUser) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetRunTimeInfoCallBackEx, "SetRunTimeInfoCallBackEx", PlayerRule(nPort),
                       nPort, nModule, pfnInfo, pUser);
}
int32_t CKinemodUnitMgr::SetRunTimeInfoCallbackType(int32_t nPort, int32_t nModule, int32_t nType, int32_t nFlag) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetRunTimeInfoCallbackType, "SetRunTimeInfoCallbackType",
                       PlayerRule(nPort), nPort, nModule, nType, nFlag);
}
int32_t CKinemodUnitMgr::SetTrackDurationTime(int32_t nPort, int32_t nMs) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetTrackDurationTime, "SetTrackDurationTime", PlayerRule(nPort), nPort,
                       nMs);
}
int32_t CKinemodUnitMgr::PlaySound(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_PlaySound, "PlaySound", PlayerRule(nPort), nPort);
}
// The entry takes no arguments at all, so the port serves only the error lookup and is not passed
// to the player.
int32_t CKinemodUnitMgr::StopSound() {
    const int32_t nPort = -1;  // the error code is the player's for no port
    return Unit().Call(&KINEMOD_API::pKinevo_StopSound, "StopSound", PlayerRule(nPort));
}
// The value is handed on as it is, so 0 is an answer and not a failure, and no player code is
// stored. Only a player that cannot be reached makes the unit supply -1.
int32_t CKinemodUnitMgr::GetVolume(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetVolume, "GetVolume", ResultAsIs<int32_t>(LIB_RESULT_FAILED), nPort);
}
int32_t CKinemodUnitMgr::SetVolume(int32_t nPort, uint32_t nVolume) {
    // Keeps the low 16 bits, the width passed to the player. Larger values wrap and are not
    // limited to the maximum: 65535 stays as it is, while 65536 becomes 0 and 65537 becomes 1.
    const uint16_t nLow = static_cast<uint16_t>(nVolume & 0xffffu);
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_SetVolume, "SetVolume", ResultIfReached<int32_t>(), nPort, nLow);
    if (!nResult) return -1;
    if (*nResult != 0) {
        // Shows the cut-down value, so the log may differ from what the caller passed.
        WriteDebugLog("CKinemodUnitMgr::SetVolume %d success", nLow);
        return 0;
    }
    WriteDebugLog("CKinemodUnitMgr::SetVolume %d failed", nLow);
    return PlayerFailure(nPort);
}
int32_t CKinemodUnitMgr::GetJPEG(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetJPEG, "GetJPEG", PlayerRule(nPort), nPort, pBuf, nSize, pOut);
}
int32_t CKinemodUnitMgr::GetBMP(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetBMP, "GetBMP", PlayerRule(nPort), nPort, pBuf, nSize, pOut);
}
int32_t CKinemodUnitMgr::GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetPictureSize, "GetPictureSize", PlayerRule(nPort), nPort, pWidth,
                       pHeight);
}
// The log uses this method's name while the table entry is pKinevo_FEC_SetCallBack; a search for
// one will not find the other.
int32_t CKinemodUnitMgr::FECRigisterDrawFun(int32_t nPort, uint32_t nSubPort, KinevoFecDrawCB pfnDraw, void* pUser) {
    return Unit().Call(&KINEMOD_API::pKinevo_FEC_SetCallBack, "FECRigisterDrawFun", PlayerRule(nPort), nPort, nSubPort,
                       pfnDraw, pUser);
}
int32_t CKinemodUnitMgr::RegisterAdditionDataCB(int32_t nPort, uint32_t nType, KinevoAdditionDataCB pfnData,
                                                int32_t nUser) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetAdditionDataCallBack, "RegisterAdditionDataCB", PlayerRule(nPort),
                       nPort, nType, pfnData, nUser);
}
int32_t CKinemodUnitMgr::Pause(int32_t nPort, uint32_t nPause) {
    return Unit().Call(&KINEMOD_API::pKinevo_Pause, "Pause", PlayerRule(nPort), nPort, nPause);
}
int32_t CKinemodUnitMgr::Fast(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_Fast, "Fast", PlayerRule(nPort), nPort);
}
int32_t CKinemodUnitMgr::Slow(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_Slow, "Slow", PlayerRule(nPort), nPort);
}
// Returns the raw number from the player. As -1 also stands for a player that was not reached,
// callers have to test for it before doing arithmetic with the result.
int32_t CKinemodUnitMgr::GetPlayedTime(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetPlayedTime, "GetPlayedTime", ResultAsIs<int32_t>(LIB_RESULT_FAILED),
                       nPort);
}
int32_t CKinemodUnitMgr::GetSpecialData(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetSpecialData, "GetSpecialData", ResultAsIs<int32_t>(LIB_RESULT_FAILED),
                       nPort);
}
int32_t CKinemodUnitMgr::ResetSourceBuffer(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_ResetSourceBuffer, "ResetSourceBuffer", PlayerRule(nPort), nPort);
}
// Zero is passed through as a value here and does not trigger the error policy, unlike in
// ResetSourceBuffer just above.
int32_t CKinemodUnitMgr::GetSourceBufferRemain(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetSourceBufferRemain, "GetSourceBufferRemain",
                       ResultAsIs<int32_t>(LIB_RESULT_FAILED), nPort);
}
int32_t CKinemodUnitMgr::GetBufferValue(int32_t nPort, uint32_t nKind) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetBufferValue, "GetBufferValue", ResultAsIs<int32_t>(LIB_RESULT_FAILED),
                       nPort, nKind);
}
int32_t CKinemodUnitMgr::OneByOne(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_OneByOne, "OneByOne", PlayerRule(nPort), nPort);
}
int32_t CKinemodUnitMgr::RefreshPlay(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_RefreshPlay, "RefreshPlay", PlayerRule(nPort), nPort);
}
int32_t CKinemodUnitMgr::SetDisplayCallBack(int32_t nPort, KinevoDisplayCB pfnDisplay) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetDisplayCallBack, "SetDisplayCallBack", PlayerRule(nPort), nPort,
                       pfnDisplay);
}
int32_t CKinemodUnitMgr::SetTimerType(int32_t nPort, uint32_t nType, uint32_t nFlags) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetTimerType, "SetTimerType", PlayerRule(nPort), nPort, nType, nFlags);
}
int32_t CKinemodUnitMgr::ReversePlay(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_ReversePlay, "ReversePlay", PlayerRule(nPort), nPort);
}
// Reaches pKinevo_RenderPrivateData, though a missing library or entry is reported under the name
// EnableIVS. The line below is written first and names the entry, which ties the two together in a
// log.
int32_t CKinemodUnitMgr::EnableIVS(int32_t nPort, uint32_t nType, uint32_t bEnable) {
    WriteDebugLog("====Kinevo_RenderPrivateData nPort[%d] iType[%d] bEnabled[%d] dll(Kinemod.dll)\n", nPort,
                  static_cast<int32_t>(nType), static_cast<int32_t>(bEnable));
    return Unit().Call(&KINEMOD_API::pKinevo_RenderPrivateData, "EnableIVS", PlayerRule(nPort), nPort, nType, bEnable);
}
int32_t CKinemodUnitMgr::SetPicOrReginFillPara(int32_t nPort, void* pParam) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetPicOrRegionFillPara, "SetPicOrReginFillPara", PlayerRule(nPort), nPort,
                       pParam);
}
int32_t CKinemodUnitMgr::RenderPrivateDataEx(int32_t nPort, uint32_t nIntelType, uint32_t nSubType, uint32_t bEnable) {
    WriteDebugLog(
        "====Kinevo_RenderPrivateDataEx  nPort[%d] nIntelType[%d] nSubType[%d] bEnabled[%d] dll(Kinemod.dll)\n", nPort,
        static_cast<int32_t>(nIntelType), static_cast<int32_t>(nSubType), static_cast<int32_t>(bEnable));
    return Unit().Call(&KINEMOD_API::pKinevo_RenderPrivateDataEx, "RenderPrivateDataEx", PlayerRule(nPort), nPort,
                       nIntelType, nSubType, bEnable);
}
int32_t CKinemodUnitMgr::SetOverlayPriInfoFlag(int32_t nPort, uint32_t nType, uint32_t nFlag) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetOverlayPriInfoFlag, "SetOverlayPriInfoFlag", PlayerRule(nPort), nPort,
                       nType, nFlag);
}
// Switches the player's pKinevo_EnablePOS entry, while the unit's messages say SetAtmOsd.
int32_t CKinemodUnitMgr::SetAtmOsd(int32_t nPort, uint32_t bEnable) {
    return Unit().Call(&KINEMOD_API::pKinevo_EnablePOS, "SetAtmOsd", PlayerRule(nPort), nPort, bEnable);
}
int32_t CKinemodUnitMgr::SetSecreKey(int32_t nPort, uint32_t nType, const char* pKey, uint32_t nKeyBits) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetSecretKey, "SetSecreKey", PlayerRule(nPort), nPort, nType, pKey,
                       nKeyBits);
}
int32_t CKinemodUnitMgr::SetEncryptTypeCallBack(int32_t nPort, uint32_t nType, KinevoEncryptTypeCB pfnType,
                                                int32_t nUser) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetEncryptTypeCallBack, "SetEncryptTypeCallBack", PlayerRule(nPort), nPort,
                       nType, pfnType, nUser);
}
int32_t CKinemodUnitMgr::SR_Rotate(int32_t nPort, void* pParam) {
    return Unit().Call(&KINEMOD_API::pKinevo_SR_Rotate, "SR_Rotate", PlayerRule(nPort), nPort, pParam);
}
int32_t CKinemodUnitMgr::SR_SetConfig(int32_t nPort, uint32_t nType, void* pConfig) {
    return Unit().Call(&KINEMOD_API::pKinevo_SR_SetConfig, "SR_SetConfig", PlayerRule(nPort), nPort, nType, pConfig);
}
int32_t CKinemodUnitMgr::SetDecodeEngineEx(int32_t nPort, uint32_t nEngine) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetDecodeEngineEx, "SetDecodeEngineEx", PlayerRule(nPort), nPort, nEngine);
}
int32_t CKinemodUnitMgr::SetSycGroup(int32_t nPort, uint32_t nGroup) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetSycGroup, "SetSycGroup", PlayerRule(nPort), nPort, nGroup);
}
// Follows the usual non-zero rule, but names the player's code in a line before storing it. That
// is why it takes the raw result and does not use PlayerRule.
int32_t CKinemodUnitMgr::OverlayPicture(int32_t nPort, void* pPicture, uint32_t nSize, uint8_t nFlag, int64_t nArg) {
    const std::optional<int32_t> nResult = Unit().Call(&KINEMOD_API::pKinevo_OverlayPicture, "OverlayPicture",
                                                       ResultIfReached<int32_t>(), nPort, pPicture, nSize, nFlag, nArg);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::OverlayPicture failed, code=%d", GetLastError(nPort));
    return PlayerFailure(nPort);
}
// Unlike the sphere-view methods below, which fall back to 1, this one falls back to 0 and also
// accepts 1.
int32_t CKinemodUnitMgr::SetPanoramaDisplayEffect(int32_t nPort, uint32_t nType) {
    // Any type other than 1, 2 or 3 becomes 0 and the call goes ahead, so an unknown type is not
    // reported as an error: 7 is sent as 0. The log line below shows the replaced value.
    if (nType != 1 && nType != 2 && nType != 3) nType = 0;
    WriteDebugLog("CKinemodUnitMgr::SetPanoramaDisplayEffect type = %d\n", static_cast<int32_t>(nType));
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_SetPanoramaDisplayEffect, Logged("SetPanoramaDisplayEffect"),
                    ResultIfReached<int32_t>(), nPort, nType, 0);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::SetPanoramaDisplayEffect error code = %d\n", GetLastError(nPort));
    return PlayerFailure(nPort);
}
int32_t CKinemodUnitMgr::GetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float* pValue) {
    // Only 2 and 3 pass unchanged; 0, 1 and anything larger are sent as 1.
    // SetPanoramaSphereViewParam uses the same mapping, so a value set with an unknown type is
    // read back with the same one. Keep the two in step.
    if (nType != 2 && nType != 3) nType = 1;
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_GetPanoramaSphereViewParam, Logged("GetPanoramaSphereViewParam"),
                    ResultIfReached<int32_t>(), nPort, nType, pValue, 0);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::GetPanoramaSphereViewParam error code = %d\n", GetLastError(nPort));
    return PlayerFailure(nPort);
}
int32_t CKinemodUnitMgr::SetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float fValue) {
    // Has to match the fallback in GetPanoramaSphereViewParam; otherwise the two would address
    // different parameters for the same argument.
    if (nType != 2 && nType != 3) nType = 1;
    WriteDebugLog("CKinemodUnitMgr::pKinevo_SetPanoramaSphereViewParam type = %d fValue = %f\n",
                  static_cast<int32_t>(nType), static_cast<double>(fValue));
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_SetPanoramaSphereViewParam, Logged("SetPanoramaSphereViewParam"),
                    ResultIfReached<int32_t>(), nPort, nType, fValue, 0);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::pKinevo_SetPanoramaSphereViewParam error code = %d\n", GetLastError(nPort));
    return PlayerFailure(nPort);
}
// Works without a port, so there is none for which to ask the player's code. A refusal is logged
// and returned as -1, and this method leaves the SDK's last error alone.
int32_t CKinemodUnitMgr::ConvertToJpegFile(void* pSrc, uint32_t nSize, uint32_t nWidth, uint32_t nHeight,
                                           uint32_t nType, const char* pPath) {
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_ConvertToJpegFile, Logged("ConvertToJpegFile"), ResultIfReached<int32_t>(),
                    pSrc, nSize, nWidth, nHeight, nType, pPath);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::ConvertToJpegFile failed\n");
    return -1;
}
// The return value is the player's own and is not turned into 0 or -1. A caller must not test it
// against 0 for success as it does with the PlayerRule wrappers.
int32_t CKinemodUnitMgr::GetSystemTime(int32_t nPort, void* pTime) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetSystemTime, "GetSystemTime", ResultAsIs<int32_t>(LIB_RESULT_FAILED),
                       nPort, pTime);
}
int32_t CKinemodUnitMgr::GetPlayedTimeEx(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_GetPlayedTimeEx, "GetPlayedTimeEx", ResultAsIs<int32_t>(LIB_RESULT_FAILED),
                       nPort);
}
int32_t CKinemodUnitMgr::SetDecodeERC(int32_t nPort, uint32_t nValue) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetDecodeERC, "SetDecodeERC", PlayerRule(nPort), nPort, nValue);
}
// Stricter than its neighbours: a result of 2 would pass in SetAudioThreadModel below, but here it
// is logged and stored as a failure.
int32_t CKinemodUnitMgr::SetStreamType(int32_t nPort, uint32_t nType) {
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_SetStreamType, "SetStreamType", ResultIfReached<int32_t>(), nPort, nType);
    if (!nResult) return -1;
    if (*nResult == 1) return 0;  // only exactly 1 is success here
    WriteDebugLog("CKinemodUnitMgr::SetStreamType failed, code=%d", GetLastError(nPort));
    return PlayerFailure(nPort);
}
// Any non-zero result is success. On zero the player's code is logged unshifted, then stored with
// 100 added, so a logged 4 goes with a last error of 104.
int32_t CKinemodUnitMgr::SetAudioThreadModel(int32_t nPort, uint32_t nModel) {
    const std::optional<int32_t> nResult = Unit().Call(&KINEMOD_API::pKinevo_SetAudioThreadModel, "SetAudioThreadModel",
                                                       ResultIfReached<int32_t>(), nPort, nModel);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::SetAudioThreadModel failed, code=%d", GetLastError(nPort));
    return PlayerFailure(nPort);
}
int32_t CKinemodUnitMgr::SetVideoWindow(int32_t nPort, uint32_t nRegion, void* hWnd) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetVideoWindow, "SetVideoWindow", PlayerRule(nPort), nPort, nRegion, hWnd);
}
int32_t CKinemodUnitMgr::SetDisplayRegion(int32_t nPort, uint32_t nRegion, void* pRect, void* hWnd, uint8_t bEnable) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetDisplayRegion, "SetDisplayRegion", PlayerRule(nPort), nPort, nRegion,
                       pRect, hWnd, bEnable);
}
int32_t CKinemodUnitMgr::SetDecodeFrameType(int32_t nPort, uint32_t nType) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetDecodeFrameType, "SetDecodeFrameType", PlayerRule(nPort), nPort, nType);
}
// Always fails, and does so without touching the unit: nothing is logged, and the last error keeps
// its old value.
int32_t CKinemodUnitMgr::Reserved88() { return -1; }
int32_t CKinemodUnitMgr::RegisterAudioDrawFun(int32_t nPort, KinevoAudioDrawCB pfnDraw, void* pUser) {
    return Unit().Call(&KINEMOD_API::pKinevo_RegisterAudioDrawFun, "RegisterAudioDrawFun", PlayerRule(nPort), nPort,
                       pfnDraw, pUser);
}
int32_t CKinemodUnitMgr::PlayAudioWaveform(int32_t nPort, void* pTarget, int64_t nArg) {
    return Unit().Call(&KINEMOD_API::pKinevo_PlayAudioWaveform, "PlayAudioWaveform", PlayerRule(nPort), nPort, pTarget,
                       nArg);
}
int32_t CKinemodUnitMgr::PlaySoundShare(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_PlaySoundShare, "PlaySoundShare", PlayerRule(nPort), nPort);
}
int32_t CKinemodUnitMgr::StopSoundShare(int32_t nPort) {
    return Unit().Call(&KINEMOD_API::pKinevo_StopSoundShare, "StopSoundShare", PlayerRule(nPort), nPort);
}
int32_t CKinemodUnitMgr::IdleAutoRefreshEx(int32_t nPort, uint32_t nA, uint32_t nB, uint32_t nC) {
    return Unit().Call(&KINEMOD_API::pKinevo_IdleAutoRefreshEx, "IdleAutoRefreshEx", PlayerRule(nPort), nPort, nA, nB,
                       nC);
}
int32_t CKinemodUnitMgr::AdjustWaveAudio(int32_t nPort, int32_t nGain) {
    return Unit().Call(&KINEMOD_API::pKinevo_AdjustWaveAudio, "AdjustWaveAudio", PlayerRule(nPort), nPort, nGain);
}
// On refusal this returns a plain -1 and does not call PlayerFailure, so the last error may still
// belong to an earlier call. Only a missing entry sets it here.
int32_t CKinemodUnitMgr::IgnoreHeaderAudioDefine(int32_t nPort, uint32_t nValue) {
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_IgnoreHeaderAudioDefine, Logged("IgnoreHeaderAudioDefine"),
                    ResultIfReached<int32_t>(), nPort, nValue);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::IgnoreHeaderAudioDefine failed\n");
    return -1;
}

// Here the limit is the whole purpose, so a missing entry is a failure with -1. GetPort uses the
// same entry but tests for it first and carries on without it.
int32_t CKinemodUnitMgr::SetMemoryLimit(int32_t nPort, uint32_t nLimit, uint32_t nFlags) {
    return Unit().Call(&KINEMOD_API::pKinevo_SetMemoryLimit, "SetMemoryLimit", PlayerRule(nPort), nPort, nLimit,
                       nFlags);
}
// Any non-zero result becomes 0. A refusal is logged without the player's code, and the last error
// is not updated for it.
int32_t CKinemodUnitMgr::SetPrivateFrameInterpolation(int32_t nPort, uint32_t nA, uint32_t nB, uint32_t nC) {
    // The operation name given here includes the pKinevo_ prefix and is put in place of %s, so a
    // missing entry is logged as "CKinemodUnitMgr::pKinevo_SetPrivateFrameInterpolation" followed
    // by the error name.
    const std::optional<int32_t> nResult =
        Unit().Call(&KINEMOD_API::pKinevo_SetPrivateFrameInterpolation, Logged("pKinevo_SetPrivateFrameInterpolation"),
                    ResultIfReached<int32_t>(), nPort, nA, nB, nC);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::pKinevo_SetPrivateFrameInterpolation error\n");
    return -1;
}
// Tells the same two failures apart as the method above: an empty result has already been dealt
// with by the unit, while a zero is logged here. Both give -1, so the caller cannot distinguish
// them by the return value.
int32_t CKinemodUnitMgr::ResetBuffer(int32_t nPort, uint32_t nKind) {
    const std::optional<int32_t> nResult = Unit().Call(&KINEMOD_API::pKinevo_ResetBuffer, Logged("pKinevo_ResetBuffer"),
                                                       ResultIfReached<int32_t>(), nPort, nKind);
    if (!nResult) return -1;
    if (*nResult != 0) return 0;
    WriteDebugLog("CKinemodUnitMgr::pKinevo_ResetBuffer error\n");
    return -1;
}

}  // namespace gafren
