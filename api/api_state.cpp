// Exports of the last error, the page texts, the page callbacks and the language.
#include <cstring>
#include <string>

#include "api/ExportBarrier.h"
#include "core/state/Language.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "core/state/CPageText.h"
#include "gafren.h"

using namespace gafren;

extern "C" {

// Moves state between the caller and the library's shared values: the getters return the last
// error or copy a text into the caller's buffer, and the setters replace a stored callback or the
// language. No session or port id is involved, so a new value replaces the one before it for
// whatever reads it later.
GF_API int32_t GF_GetLastError(void) try { return static_cast<int32_t>(GetSDKLastError()); }
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetHTTPErrorInfo(char* pBuffer, int32_t iSize) try {
    // The size is tested before the cast to size_t, where -1 would become a huge limit.
    if (!pBuffer || iSize < 1) return -1;
    // Always terminated within iSize: a page reading the buffer as a text
    // must not run past it when the error text is longer.
    if (!g_HTTPLastError.CopyTerminatedIfSet(pBuffer, static_cast<size_t>(iSize))) return -1;
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetZedraResponseBodyXml(char* pBuffer, uint32_t uSize) try {
    if (!pBuffer) return -1;
    // Works on a local copy, so the size test and the memcpy see the same text.
    std::string strBody = GetLastResponseBodyXml();
    // The terminator counts: a body of 100 characters needs uSize of at least 101. On failure the
    // buffer is left untouched.
    if (static_cast<uint64_t>(uSize) < static_cast<uint64_t>(strBody.size()) + 1) {
        SetSDKLastError(GF_ERROR_BUFFER_SMALL_ERROR);
        return -1;
    }
    memcpy(pBuffer, strBody.c_str(), strBody.size() + 1);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetMessageHandler(GF_MessageCallBack pfnCallBack, void* pUser) try {
    MessageHandler::GetInstance().SetHandler(pfnCallBack, pUser);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetDVRMessageCallBack(GF_DVRMessageCallBack pfnCallBack) try {
    g_SnapMessCallBack.store(pfnCallBack);
    // Success is 1 here, while the other callback setters return 0.
    return 1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetFishMsgCallBack(GF_FishMsgCallBack pfnCallBack) try {
    g_FishMsgCallBack.store(pfnCallBack);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetHttpRequestCallBack(HttpRequestCallBack pfnCallBack) try {
    g_HttpRequestCallBack.store(pfnCallBack);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetVoiceMsgCallBack(GF_VoiceMsgCallBack pfnCallBack) try {
    g_VoiceMsgCallBack.store(pfnCallBack);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetVoiceAdditionDataCallBack(GF_VoiceAdditionDataCallBack pfnCallBack) try {
    g_VoiceAdditionDataCallBack.store(pfnCallBack);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetUploadFaceDataCallBack(GF_UploadFaceDataCallBack pfnCallBack) try {
    g_UploadFaceDataCallBack.store(pfnCallBack);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API void GF_SetLanguage(int32_t iLanguage) try { SetLanguage(iLanguage); }
GF_EXPORT_CATCH()

}  // extern "C"
