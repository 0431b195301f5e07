// The fisheye view operations by play index: the lookup, then the port's
// own operation, which does all the work.
#include "play/ports/CGafrenMgr.h"

namespace gafren {

// The result is the port's own, unchanged, so -1 means either a failed lookup, which stores 5, or
// a failure inside the port's operation. A failed lookup returns before pParam is touched.
int32_t CGafrenMgr::FEC_GetParam(int32_t iIndex, int32_t iEntry, void* pParam) {
    return OnPort(iIndex, &CGafren::FEC_GetParam, iEntry, pParam);
}

int32_t CGafrenMgr::FEC_TestScan(int32_t iIndex, int32_t iEntry, float fValue, void* pValue1, void* pValue2,
                                 int32_t iValue) {
    return OnPort(iIndex, &CGafren::FEC_TestScan, iEntry, fValue, pValue1, pValue2, iValue);
}

// Source and destination entry are both int32_t, so swapping them would still compile; they must
// keep the order of the port's operation.
int32_t CGafrenMgr::FEC_PTZ2WindowEx(int32_t iIndex, int32_t iSrcEntry, int32_t iDstEntry, const void* pPTZ,
                                     const void* pCur, const void* pOut, void* pValue1, intptr_t lValue2) {
    return OnPort(iIndex, &CGafren::FEC_PTZ2WindowEx, iSrcEntry, iDstEntry, pPTZ, pCur, pOut, pValue1, lValue2);
}

int32_t CGafrenMgr::FEC_SetFinshDraw(int32_t iIndex, int32_t iEntry) {
    return OnPort(iIndex, &CGafren::FEC_SetFinshDraw, iEntry);
}

int32_t CGafrenMgr::FEC_CapturePIC(int32_t iIndex, int32_t iEntry, int32_t iValue, void* pRecord) {
    return OnPort(iIndex, &CGafren::FEC_CapturePIC, iEntry, iValue, pRecord);
}

// The draw type comes without an entry number, so the request is for the port and names no single
// view.
int32_t CGafrenMgr::FEC_SetDrawType(int32_t iIndex, int32_t iDrawType) {
    return OnPort(iIndex, &CGafren::FEC_SetDrawType, iDrawType);
}

// pValue is passed on unchecked, and a failed lookup leaves the caller's float as it was.
int32_t CGafrenMgr::FEC_GetViewParam(int32_t iIndex, int32_t iEntry, int32_t iKind, float* pValue) {
    return OnPort(iIndex, &CGafren::FEC_GetViewParam, iEntry, iKind, pValue);
}

int32_t CGafrenMgr::FEC_SetViewParam(int32_t iIndex, int32_t iEntry, int32_t iKind, float fValue) {
    return OnPort(iIndex, &CGafren::FEC_SetViewParam, iEntry, iKind, fValue);
}

// FEC_SetViewParam takes the same parameter types, so the compiler would not notice if the two
// member pointers were exchanged.
int32_t CGafrenMgr::FEC_SetCorrectEffect(int32_t iIndex, int32_t iEntry, int32_t iKind, float fValue) {
    return OnPort(iIndex, &CGafren::FEC_SetCorrectEffect, iEntry, iKind, fValue);
}

int32_t CGafrenMgr::FEC_GetSpecialViewParam(int32_t iIndex, int32_t iEntry, int32_t iValue1, int32_t iValue2,
                                            void* pValue) {
    return OnPort(iIndex, &CGafren::FEC_GetSpecialViewParam, iEntry, iValue1, iValue2, pValue);
}

// pParam is handed over as a bare address; neither this method nor OnPort reads it or checks it
// for null.
int32_t CGafrenMgr::FEC_Set3DModelParam(int32_t iIndex, int32_t iEntry, int32_t iValue, void* pParam) {
    return OnPort(iIndex, &CGafren::FEC_Set3DModelParam, iEntry, iValue, pParam);
}

}  // namespace gafren
