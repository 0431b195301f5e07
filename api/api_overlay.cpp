// Exports that shape what a play port shows: panorama and rotation, private
// data and picture overlays, the page's draw, data and display callbacks,
// display regions and the picture size. Each takes the play index first.
#include <memory>

#include "api/ExportBarrier.h"
#include "api/ExportCall.h"
#include "gafren.h"
#include "play/ports/CGafrenMgr.h"

using namespace gafren;

namespace {

// Null for an index that names no port. As a temporary inside the CallOn expression it holds the
// port until the method has returned.
std::shared_ptr<CGafren> Port(int32_t iIndex) { return CGafrenMgr::GetInstance().Lookup(iIndex); }

// Stands for the fourth argument of SetPicInfoToPlayer, which the page has no way to choose.
enum : int32_t { OVERLAY_OWN_PLAYER_PORT = -1 };

}  // namespace

extern "C" {

GF_API int32_t GF_SetPanoramaDisplayEffect(int32_t iIndex, int32_t iEffect) try {
    // CallOn deduces the method's type from this pointer, so the method must not be overloaded: a
    // second SetPanoramaDisplayEffect in CGafren would stop this line from compiling.
    return CallOn(Port(iIndex), -1, &CGafren::SetPanoramaDisplayEffect, iEffect);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetPanoramaSphereViewParam(int32_t iIndex, int32_t iType, float* pValue) try {
    // The value is returned through pValue and the status through the return value. pValue is not
    // tested here.
    return CallOn(Port(iIndex), -1, &CGafren::GetPanoramaSphereViewParam, iType, pValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetPanoramaSphereViewParam(int32_t iIndex, int32_t iType, float fValue) try {
    // The setter takes the value itself, where the getter above takes a pointer; iType goes
    // through unchecked in both.
    return CallOn(Port(iIndex), -1, &CGafren::SetPanoramaSphereViewParam, iType, fValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SR_Rotate(int32_t iIndex, void* pRotateParam) try {
    // The rotation parameters are an untyped pointer, so the compiler cannot check that the page
    // passes the right structure.
    return CallOn(Port(iIndex), -1, &CGafren::SR_Rotate, pRotateParam);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_EnableIVS(int32_t iIndex, int32_t iType, int32_t iEnable) try {
    // iEnable stays an int32_t on its way to the port and is not reduced to 0 or 1 here.
    return CallOn(Port(iIndex), -1, &CGafren::EnableIVS, iType, iEnable);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RenderPrivateDataEx(int32_t iIndex, int32_t iType, int32_t iSubType, int32_t iEnable) try {
    // Type, subtype and enable share one integer type, so their order has to match the method's by
    // hand.
    return CallOn(Port(iIndex), -1, &CGafren::RenderPrivateDataEx, iType, iSubType, iEnable);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetOverlayPriInfoFlag(int32_t iIndex, int32_t iType, int32_t iFlag) try {
    return CallOn(Port(iIndex), -1, &CGafren::SetOverlayPriInfoFlag, iType, iFlag);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetTrackDurationTime(int32_t iIndex, int32_t iTime) try {
    return CallOn(Port(iIndex), -1, &CGafren::SetTrackDurationTime, iTime);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_DrawIntelInfoFeature(int32_t iIndex, int32_t iFeatureId, int32_t iStatus, int32_t iType) try {
    return CallOn(Port(iIndex), -1, &CGafren::DrawIntelInfoFeature, iFeatureId, iStatus, iType);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SelectIntelInfoFeatureToDraw(int32_t iIndex, void* pFeatureList, int32_t iEnable, int32_t iMode,
                                               intptr_t lValue) try {
    // lValue is an intptr_t, wide enough for a pointer on 32-bit and 64-bit builds; narrowing it
    // to int32_t could cut such a value.
    return CallOn(Port(iIndex), -1, &CGafren::SelectIntelInfoFeatureToDraw, pFeatureList, iEnable, iMode, lValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetPicOrRegionFillPara(int32_t iIndex, void* pFillParam) try {
    return CallOn(Port(iIndex), -1, &CGafren::SetPicOrRegionFillPara, pFillParam);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetPicInfoToPlayer(int32_t iIndex, const char* szPicFile, int32_t iPicType, int32_t iEnable) try {
    // The last argument is spelled out because a call through a method pointer cannot use default
    // arguments, even if the method declares them.
    return CallOn(Port(iIndex), -1, &CGafren::SetPicInfoToPlayer, szPicFile, iPicType, iEnable,
                  OVERLAY_OWN_PLAYER_PORT);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetPicInfoToPlayerEx(int32_t iIndex, const GF_PIC_OVERLAY_INFO* pInfo, int32_t iMode, int32_t iEnable,
                                       intptr_t lValue) try {
    // The picture is described by a structure here instead of a file name, and the page supplies
    // lValue itself, where the plain form passes a fixed last argument.
    return CallOn(Port(iIndex), -1, &CGafren::SetPicInfoToPlayerEx, pInfo, iMode, iEnable, lValue);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RigisterDrawFun(int32_t iIndex, GF_DrawCallBack pfnDraw, void* pUser) try {
    // The user pointer travels with the callback and is not looked at here. What it points to
    // belongs to the page, which has to keep it valid for as long as the callback may use it.
    return CallOn(Port(iIndex), -1, &CGafren::RigisterDrawFun, pfnDraw, pUser);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RigisterAudioDrawFun(int32_t iIndex, GF_AudioDrawCallBack pfnDraw, void* pUser) try {
    return CallOn(Port(iIndex), -1, &CGafren::RigisterAudioDrawFun, pfnDraw, pUser);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RegAdditionFun(int32_t iIndex, int32_t iType, GF_AdditionDataCallBack pfnData, void* pUser) try {
    // iType goes along with the callback, so the port can tell registrations of different kinds of
    // data apart.
    return CallOn(Port(iIndex), -1, &CGafren::RegAdditionFun, iType, pfnData, pUser);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDisplayCallBack(int32_t iIndex, GF_DisplayCallBack pfnDisplay, void* pUser) try {
    return CallOn(Port(iIndex), -1, &CGafren::SetDisplayCallBack, pfnDisplay, pUser);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDisplayRegion(int32_t iIndex, uint32_t uRegion, GF_RECT* pRect, GF_HWND hWnd,
                                   uint8_t byEnable) try {
    // pRect may be null as far as this export is concerned; it reaches the port untested, together
    // with the window and the enable byte.
    return CallOn(Port(iIndex), -1, &CGafren::SetDisplayRegion, uRegion, pRect, hWnd, byEnable);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetPictureSize(int32_t iIndex, int32_t* pWidth, int32_t* pHeight) try {
    // Both sizes come back through pointers. With an unknown index the method is not called, so
    // the two variables keep their old values and the page must look at the result first.
    return CallOn(Port(iIndex), -1, &CGafren::GetPictureSize, pWidth, pHeight);
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
