/*
 * Binds the plug-in library's function table to one shared CTableLibUnit and puts static wrappers
 * in front of it. Loading, unloading and the wrapper calls all go through Unit(), so they share
 * one load count and one set of resolved entries. Create, process and release answer through
 * AsWrapper, while version and progress hand on the library's number.
 */
#include "services/plugin/CPOKAVSDKModule.h"

#include "core/libs/LibraryPathTable.h"
#include "core/libs/ResultPolicies.h"
#include "gafren.h"

namespace gafren {

namespace {

const LIB_UNIT_TEXTS kTexts = {
    "CPOKAVSDKModule::LoadPOKAVSDKMdLib dll(Okavel.dll) Already Load, m_iInitCount = %d",
    "CPOKAVSDKModule::LoadPOKAVSDKMdLib Load Succ, m_iInitCount = %d",
    "CPOKAVSDKModule::UnloadPOKAVSDKMdLib Not Load, m_iInitCount = %d",
    "CPOKAVSDKModule::UnloadPOKAVSDKMdLib, m_iInitCount = %d",
    "CPOKAVSDKModule::LoadPOKAVSDKMdLib failed[syserr: %d]",
};
const LIB_CALL_TEXTS kCallTexts = {nullptr, "CPOKAVSDKModule::%s GF_ERROR_PLUGINSDK_ERROR", true};

// Turns the call rule's result into the wrappers' 1 or 0; a result other than LIB_RESULT_SUCCESS
// becomes 0.
int32_t AsWrapper(int32_t iRule) { return iRule == LIB_RESULT_SUCCESS ? 1 : 0; }

}  // namespace

// The local static is built on the first call, and C++ runs that construction once even when two
// threads arrive together.
CTableLibUnit<POKAV_API>& CPOKAVSDKModule::Unit() {
    static CTableLibUnit<POKAV_API> s_unit(kTexts, kCallTexts, GF_ERROR_LOADSDK_ERROR, GF_ERROR_PLUGINSDK_ERROR, 0,
                                           LIB_UNIT_RESOLVER(POKAV_API, POKAV_API_LIST));
    return s_unit;
}

bool CPOKAVSDKModule::LoadPOKAVSDKMdLib() { return Unit().Load(GetLibraryPathLogged(LIB_ROW_OKAVELSDK)); }
bool CPOKAVSDKModule::UnloadPOKAVSDKMdLib() { return Unit().Unload(); }
int32_t CPOKAVSDKModule::GetInitCount() { return Unit().GetInitCount(); }

int32_t CPOKAVSDKModule::GetVersion() {
    return Unit().Call(&POKAV_API::pPOKAV_GetVersion, "POKAV_GetVersion", ResultAsIs<int32_t>(LIB_RESULT_FAILED));
}
int32_t CPOKAVSDKModule::PluginCreate(POKAV_INPUT* pInput, void** phPlugin) {
    return AsWrapper(Unit().Call(&POKAV_API::pPOKAV_Plugin_Create, "POKAV_Plugin_Create",
                                 ZeroIsSuccess<ResultIsErrorCode>(), pInput, phPlugin));
}
int32_t CPOKAVSDKModule::PluginProcess(void* hPlugin, POKAV_INPUT* pInput, POKAV_OUTPUT* pOutput) {
    return AsWrapper(Unit().Call(&POKAV_API::pPOKAV_Plugin_Process, "POKAV_Plugin_Process",
                                 ZeroIsSuccess<ResultIsErrorCode>(), hPlugin, pInput, pOutput));
}
int32_t CPOKAVSDKModule::PluginGetProgress(void* hPlugin) {
    // A number from the plug-in passes unchanged, so callers test for LIB_RESULT_FAILED instead of
    // 0.
    return Unit().Call(&POKAV_API::pPOKAV_Plugin_GetProgress, "POKAV_Plugin_GetProgress",
                       ResultAsIs<int32_t>(LIB_RESULT_FAILED), hPlugin);
}
int32_t CPOKAVSDKModule::PluginRelease(void** phPlugin) {
    return AsWrapper(Unit().Call(&POKAV_API::pPOKAV_Plugin_Release, "POKAV_Plugin_Release",
                                 ZeroIsSuccess<ResultIsErrorCode>(), phPlugin));
}

}  // namespace gafren
