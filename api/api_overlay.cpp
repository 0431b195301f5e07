// Exports that shape what a play port shows: panorama and rotation, private
// data and picture overlays, the page's draw, data and display callbacks,
// display regions and the picture size. Each takes the play index first.
#include <memory>

#include "api/ExportBarrier.h"
#include "gafren.h"
#include "play/ports/CGafrenMgr.h"

using namespace gafren;

namespace {

std::shared_ptr<CGafren> Port(int32_t iIndex) { return CGafrenMgr::GetInstance().Lookup(iIndex); }

enum : int32_t { OVERLAY_OWN_PLAYER_PORT = -1 };

}  // namespace

extern "C" {

GF_API int32_t GF_SetPanoramaDisplayEffect(int32_t iIndex, int32_t iEffect) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetPanoramaDisplayEffect(iEffect) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetPanoramaSphereViewParam(int32_t iIndex, int32_t iType, float* pValue) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->GetPanoramaSphereViewParam(iType, pValue) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetPanoramaSphereViewParam(int32_t iIndex, int32_t iType, float fValue) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetPanoramaSphereViewParam(iType, fValue) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SR_Rotate(int32_t iIndex, void* pRotateParam) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SR_Rotate(pRotateParam) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_EnableIVS(int32_t iIndex, int32_t iType, int32_t iEnable) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->EnableIVS(iType, iEnable) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RenderPrivateDataEx(int32_t iIndex, int32_t iType, int32_t iSubType, int32_t iEnable) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->RenderPrivateDataEx(iType, iSubType, iEnable) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetOverlayPriInfoFlag(int32_t iIndex, int32_t iType, int32_t iFlag) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetOverlayPriInfoFlag(iType, iFlag) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetTrackDurationTime(int32_t iIndex, int32_t iTime) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetTrackDurationTime(iTime) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_DrawIntelInfoFeature(int32_t iIndex, int32_t iFeatureId, int32_t iStatus, int32_t iType) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->DrawIntelInfoFeature(iFeatureId, iStatus, iType) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SelectIntelInfoFeatureToDraw(int32_t iIndex, void* pFeatureList, int32_t iEnable, int32_t iMode,
                                               intptr_t lValue) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SelectIntelInfoFeatureToDraw(pFeatureList, iEnable, iMode, lValue) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetPicOrRegionFillPara(int32_t iIndex, void* pFillParam) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetPicOrRegionFillPara(pFillParam) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetPicInfoToPlayer(int32_t iIndex, const char* szPicFile, int32_t iPicType, int32_t iEnable) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetPicInfoToPlayer(szPicFile, iPicType, iEnable, OVERLAY_OWN_PLAYER_PORT) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetPicInfoToPlayerEx(int32_t iIndex, const GF_PIC_OVERLAY_INFO* pInfo, int32_t iMode, int32_t iEnable,
                                       intptr_t lValue) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetPicInfoToPlayerEx(pInfo, iMode, iEnable, lValue) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RigisterDrawFun(int32_t iIndex, GF_DrawCallBack pfnDraw, void* pUser) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->RigisterDrawFun(pfnDraw, pUser) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RigisterAudioDrawFun(int32_t iIndex, GF_AudioDrawCallBack pfnDraw, void* pUser) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->RigisterAudioDrawFun(pfnDraw, pUser) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_RegAdditionFun(int32_t iIndex, int32_t iType, GF_AdditionDataCallBack pfnData, void* pUser) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->RegAdditionFun(iType, pfnData, pUser) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDisplayCallBack(int32_t iIndex, GF_DisplayCallBack pfnDisplay, void* pUser) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetDisplayCallBack(pfnDisplay, pUser) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDisplayRegion(int32_t iIndex, uint32_t uRegion, GF_RECT* pRect, GF_HWND hWnd,
                                   uint8_t byEnable) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->SetDisplayRegion(uRegion, pRect, hWnd, byEnable) : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetPictureSize(int32_t iIndex, int32_t* pWidth, int32_t* pHeight) try {
    std::shared_ptr<CGafren> pPort = Port(iIndex);
    return pPort ? pPort->GetPictureSize(pWidth, pHeight) : -1;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
