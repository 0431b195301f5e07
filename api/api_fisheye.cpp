// Exports of the fisheye views of a play port: each names the play index
// first (the view capture second) and an entry 0..8 of the port's views.
// Those the play-port table carries out go through it; the others look the
// port up here.
#include <memory>

#include "api/ExportBarrier.h"
#include "api/ExportCall.h"
#include "gafren.h"
#include "play/ports/CGafrenMgr.h"

using namespace gafren;

namespace {

// Gives null when the index names no port, which CallOn turns into the failure value. The returned
// pointer lives until the end of the calling expression, so the port object outlasts the call even
// if another thread stops it.
std::shared_ptr<CGafren> Port(int32_t iIndex) { return CGafrenMgr::GetInstance().Lookup(iIndex); }
// Exports that use this pass the play index along and leave the port lookup, and the result for an
// unknown index, to the table.
CGafrenMgr& Mgr() { return CGafrenMgr::GetInstance(); }

}  // namespace

extern "C" {

GF_API int32_t GF_FEC_Play(int32_t iIndex, GF_HWND hWnd, void* pParam, uint32_t uPlaceType, uint32_t uCorrectType) try {
    // Tested before the lookup, so a null parameter gives -1 whether or not the port exists. No
    // error number is stored here.
    if (!pParam) return -1;
    // CallOn takes its return type from the failure value, so the -1 makes the method's result an
    // int.
    return CallOn(Port(iIndex), -1, &CGafren::FEC_Play, hWnd, pParam, uPlaceType, uCorrectType);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_UpDateParam(int32_t iIndex, int32_t iEntry, void* pParam) try {
    // The same early null test as in GF_FEC_Play; the entry number itself is not range-checked
    // here.
    if (!pParam) return -1;
    return CallOn(Port(iIndex), -1, &CGafren::FEC_UpDateParam, iEntry, pParam);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_GetParam(int32_t iIndex, int32_t iEntry, void* pParam) try {
    // Unlike the update above, a null pParam is not stopped here but handed to the table as it is.
    return Mgr().FEC_GetParam(iIndex, iEntry, pParam);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_SetFinshDraw(int32_t iIndex, int32_t iEntry) try {
    return Mgr().FEC_SetFinshDraw(iIndex, iEntry);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_IsInFinshDraw(int32_t iIndex, float fX, float fY, int32_t* pEntry) try {
    // Takes a point instead of an entry. pEntry goes to the port untested, so the handling of null
    // is left to the port's method.
    return CallOn(Port(iIndex), -1, &CGafren::FEC_IsInFinshDraw, fX, fY, pEntry);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_TestScan(int32_t iIndex, int32_t iEntry, float fValue, void* pValue1, void* pValue2,
                               int32_t iValue) try {
    return Mgr().FEC_TestScan(iIndex, iEntry, fValue, pValue1, pValue2, iValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_PTZ2WindowEx(int32_t iIndex, int32_t iSrcEntry, int32_t iDstEntry, const void* pPTZ,
                                   const void* pCur, const void* pOut, void* pValue1, intptr_t lValue2) try {
    // Names two entries of the same port, source first and destination second; swapping them still
    // compiles, since both are int32_t.
    return Mgr().FEC_PTZ2WindowEx(iIndex, iSrcEntry, iDstEntry, pPTZ, pCur, pOut, pValue1, lValue2);
}
GF_EXPORT_CATCH(-1)

// The one export whose play index comes second.
GF_API int32_t GF_FEC_CapturePIC(int32_t iValue, int32_t iIndex, int32_t iEntry, void* pRecord) try {
    // The arguments are reordered to put the play index first: a call with (7, 2, 3, p) reaches
    // the table as index 2, entry 3, value 7.
    return Mgr().FEC_CapturePIC(iIndex, iEntry, iValue, pRecord);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_SetDrawType(int32_t iIndex, int32_t iDrawType) try {
    return Mgr().FEC_SetDrawType(iIndex, iDrawType);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_GetViewParam(int32_t iIndex, int32_t iEntry, int32_t iKind, float* pValue) try {
    // The value comes back through pValue, while the return value carries only the status.
    return Mgr().FEC_GetViewParam(iIndex, iEntry, iKind, pValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_SetViewParam(int32_t iIndex, int32_t iEntry, int32_t iKind, float fValue) try {
    return Mgr().FEC_SetViewParam(iIndex, iEntry, iKind, fValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_SetCorrectEffect(int32_t iIndex, int32_t iEntry, int32_t iKind, float fValue) try {
    // iKind and fValue are passed on as given; no range is applied at this level.
    return Mgr().FEC_SetCorrectEffect(iIndex, iEntry, iKind, fValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_GetSpecialViewParam(int32_t iIndex, int32_t iEntry, int32_t iValue1, int32_t iValue2,
                                          void* pValue) try {
    return Mgr().FEC_GetSpecialViewParam(iIndex, iEntry, iValue1, iValue2, pValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_Set3DModelParam(int32_t iIndex, int32_t iEntry, int32_t iValue, void* pParam) try {
    return Mgr().FEC_Set3DModelParam(iIndex, iEntry, iValue, pParam);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FEC_SetDisplayRegion(int32_t iIndex, int32_t iEntry, int32_t iValue1, int32_t iValue2, void* pRegion,
                                       intptr_t lValue, int32_t iValue3) try {
    // Arguments forwarded through a method pointer must follow the method's own order. Several are
    // plain integers, so a swapped pair would not be caught by the compiler.
    return CallOn(Port(iIndex), -1, &CGafren::FEC_SetDisplayRegion, iEntry, iValue1, iValue2, pRegion, lValue, iValue3);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_FECRigisterDrawFun(int32_t iIndex, int32_t iEntry, GF_FECDrawCallBack pfnDraw, void* pUser) try {
    // The callback belongs to one entry of the port, so each entry is registered by its own call
    // with its own user pointer.
    return CallOn(Port(iIndex), -1, &CGafren::FECRigisterDrawFun, iEntry, pfnDraw, pUser);
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
