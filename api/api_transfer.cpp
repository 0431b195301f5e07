// Exports of file transfers between the page's computer and devices:
// downloads and their file lists, batch downloads, asynchronous, form and
// one-shot uploads, picture batches.
#include <cstring>
#include <memory>
#include <string>

#include "api/ExportBarrier.h"
#include "core/engine/EngineManagers.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "core/state/DebugLog.h"
#include "services/transfer/CAsynUploadSession.h"
#include "services/transfer/CBatchDownloadSession.h"
#include "services/transfer/CDownloadSession.h"
#include "services/transfer/CFormAsynUploadSession.h"
#include "services/transfer/CPictureBatchUpload.h"
#include "services/transfer/CUpLoadFiles.h"
#include "services/transfer/CUpload.h"
#include "services/transfer/DownloadNames.h"

using namespace gafren;

namespace {

// Turns flat C calls into work on transfer session objects. A start call checks its arguments,
// takes a slot in a manager, fetches the typed session, starts it and returns the slot's id; when
// the start fails, the slot is freed and -1 is returned. That id is what the later progress, error
// text and stop calls need. One-shot uploads run on a local object instead and leave no id behind.
// Picture batches and configuration imports share g_UpLoadFilesMgr1, so lookups there rely on the
// session type to tell their ids apart.
enum EDownloadStart { START_PACKAGES, START_ONE_FILE, START_CONVERTED };

// Common path of the four download starts. Returns the session id, or -1 after giving back the
// slot it took. The credential and the body are not tested here and reach the session as given;
// iTransType matters only for START_CONVERTED.
int32_t StartDownloadSession(const char* szUrl, const char* szCredential, const char* szLocalPath, const char* szBody,
                             EDownloadStart eStart, int32_t iTransType = 0) {
    // Tested before a slot is taken, so this exit has nothing to free.
    if (szUrl == nullptr || szLocalPath == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iId = -1;
    // Once this succeeds a slot is in use, and a later failure has to go through FreeSession or
    // the slot would stay occupied.
    if (g_DownloadMgr.AllocSession<CDownloadSession>(&iId) != SESSION_ALLOC_OK) return -1;
    std::shared_ptr<CDownloadSession> pSession = g_DownloadMgr.GetSessionAs<CDownloadSession>(iId);
    // A missing session counts as a failed start. START_CONVERTED goes to StartDownloadEx with the
    // type; the other two share StartDownload, whose last argument is true for START_PACKAGES and
    // false for START_ONE_FILE.
    const int32_t iResult =
        !pSession ? -1
        : eStart == START_CONVERTED
            ? pSession->StartDownloadEx(szUrl, szCredential, szLocalPath, static_cast<uint32_t>(iTransType), szBody)
            : pSession->StartDownload(szUrl, szCredential, szLocalPath, szBody, eStart == START_PACKAGES);
    if (iResult != 0) {
        // Passes the object along with the id. pSession still holds a reference here, so the
        // pointer stays valid through the call.
        g_DownloadMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}

}  // namespace

extern "C" {

GF_API int32_t GF_StartDownload(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                const char* szBody) try {
    return StartDownloadSession(szUrl, szCredential, szLocalPath, szBody, START_PACKAGES);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartDownload_V2(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                   const char* szBody) try {
    // Differs from GF_StartDownload only in the start kind, which turns the last argument of
    // StartDownload to false.
    return StartDownloadSession(szUrl, szCredential, szLocalPath, szBody, START_ONE_FILE);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartDownloadEx(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                  int32_t iTransType, const char* szBody) try {
    return StartDownloadSession(szUrl, szCredential, szLocalPath, szBody, START_CONVERTED, iTransType);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartDownloadEx_V2(const char* szUrl, const char* szCredential, const char* szLocalPath,
                                     int32_t iTransType, const char* szBody) try {
    // Makes the same call as GF_StartDownloadEx, so a change to the START_CONVERTED path reaches
    // both exports.
    return StartDownloadSession(szUrl, szCredential, szLocalPath, szBody, START_CONVERTED, iTransType);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopDownload(int32_t iSessionId) try {
    // Results other than SESSION_STOPPED all become -1. With STOP_FAILURE_KEEPS_SESSION a failed
    // stop does not give up the session, so the caller should keep its id.
    return g_DownloadMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION) == SESSION_STOPPED ? 0 : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetDownloadStatus(int32_t iSessionId, uint32_t* pStatus, uint32_t* pProgress) try {
    std::shared_ptr<CDownloadSession> pSession = g_DownloadMgr.GetSessionAs<CDownloadSession>(iSessionId);
    // An unknown id leaves before the pointer test and sets no error number here, unlike a null
    // pointer below.
    if (!pSession) return -1;
    if (pStatus == nullptr || pProgress == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Progress first: a reader that sees 100 also sees the final status.
    const uint32_t uProgress = pSession->GetProgress();
    *pStatus = pSession->GetStatus();
    *pProgress = uProgress;
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetDownLoadFiles(int32_t iSessionId, char* pBuffer, int32_t iFormat) try {
    std::shared_ptr<CDownloadSession> pSession = g_DownloadMgr.GetSessionAs<CDownloadSession>(iSessionId);
    // In contrast to GF_GetDownloadStatus, a missing session records an order error here.
    if (!pSession) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (pBuffer == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // The export has no size parameter, so the caller's buffer must hold DOWNLOAD_FILE_LIST_SIZE
    // bytes, the limit given to the builder. The builder's result is returned unchanged.
    return pSession->BuildDownloadFileList(pBuffer, DOWNLOAD_FILE_LIST_SIZE, iFormat);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_Download(void) try {
    return -1;  // kept for the page's old callers; it never did anything
}
GF_EXPORT_CATCH(-1)

}  // extern "C"

// Asynchronous uploads.
extern "C" {

GF_API int32_t GF_StartAsynUpload(const char* szUrl, const char* szStatusUrl, const char* szCredential,
                                  const char* szFilePath, const char* szContentType) try {
    // Only the upload address and the file are required here; the status address, credential and
    // content type may be null as far as this test goes.
    if (szUrl == nullptr || szFilePath == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iId = -1;
    if (g_AsynUploadMgr.AllocSession<CAsynUploadSession>(&iId) != SESSION_ALLOC_OK) return -1;
    std::shared_ptr<CAsynUploadSession> pSession = g_AsynUploadMgr.GetSessionAs<CAsynUploadSession>(iId);
    // The order of the two tests matters: a null session skips StartUpload, yet still reaches
    // FreeSession, so the slot is given back in both cases.
    if (!pSession || pSession->StartUpload(szUrl, szStatusUrl, szCredential, szFilePath, szContentType) != 0) {
        g_AsynUploadMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopAsynUpload(int32_t iSessionId) try {
    return g_AsynUploadMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION) == SESSION_STOPPED ? 0 : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetUploadErrorInfo(int32_t iSessionId, char* pBuffer) try {
    std::shared_ptr<CAsynUploadSession> pSession = g_AsynUploadMgr.GetSessionAs<CAsynUploadSession>(iSessionId);
    if (!pSession) return -1;
    // The caller gives no size: its buffer must have room for UPLOAD_ERROR_INFO_SIZE bytes.
    if (pBuffer == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // This session's own answer, not the latest of any session.
    pSession->GetErrorInfo(pBuffer, UPLOAD_ERROR_INFO_SIZE);
    // The text is read back up to its terminator, so this line relies on GetErrorInfo having ended
    // it within the buffer.
    WriteDebugLog("GF_GetUploadErrorInfo: %s", pBuffer);
    return 0;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"

// One-shot uploads on the caller's thread.
extern "C" {

GF_API int32_t GF_Upload(const char* szUrl, const char* szCredential, const char* szFilePath, const char* szContentType,
                         int32_t iReserve, int32_t iPollStep) try {
    if (szUrl == nullptr || szFilePath == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Lives only for this call, so there is nothing to poll or stop afterwards and the return
    // value is the whole outcome.
    CUpload upload;
    // iReserve fills the parameter for which GF_ImportDeviceConfig passes UPLOAD_LAYOUT_PLAIN, so
    // it selects the upload's layout in spite of its name.
    return upload.Upload(szUrl, szCredential, szFilePath, szContentType, iReserve, iPollStep);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_ImportDeviceConfig(const char* szUrl, const char* szCredential, const char* szFilePath,
                                     int32_t iPollStep) try {
    if (szUrl == nullptr || szFilePath == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CUpload upload;
    // The same upload as in GF_Upload, with no content type and the layout fixed; the poll step is
    // still the caller's choice.
    return upload.Upload(szUrl, szCredential, szFilePath, nullptr, UPLOAD_LAYOUT_PLAIN, iPollStep);
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetIpcImportErrorInfo(char* pBuffer) try {
    if (pBuffer == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // ONESHOT_ANSWER_SIZE is the limit used, so the caller's buffer must be at least that large.
    GetIpcImportErrorInfo(pBuffer, ONESHOT_ANSWER_SIZE);
    return 0;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"

// Batch downloads.
extern "C" {

GF_API int32_t GF_BatchStartDownLoad(const char* szCredential, const char* szRootFolder, const char* szXml) try {
    // Stricter than the single downloads: a null credential is refused as well.
    if (szCredential == nullptr || szRootFolder == nullptr || szXml == nullptr)
        return -1;  // no error number: the page checks its own arguments
    int32_t iId = -1;
    if (g_BatchDownloadMgr.AllocSession<CBatchDownloadSession>(&iId) != SESSION_ALLOC_OK) return -1;
    std::shared_ptr<CBatchDownloadSession> pSession = g_BatchDownloadMgr.GetSessionAs<CBatchDownloadSession>(iId);
    // As with the other starts, a missing session and a failed start share one exit that frees the
    // slot, so the page never receives the id of a batch that did not start.
    if (!pSession || pSession->BatchStartDownLoad(szCredential, szRootFolder, szXml) != 0) {
        g_BatchDownloadMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_BatchStopDownLoad(int32_t iSessionId) try {
    return g_BatchDownloadMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION) == SESSION_STOPPED ? 0 : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_BatchDownLoadProgress(int32_t iSessionId, uint32_t* pTotal, uint32_t* pSuccess,
                                        uint32_t* pFailure) try {
    std::shared_ptr<CBatchDownloadSession> pSession =
        g_BatchDownloadMgr.GetSessionAs<CBatchDownloadSession>(iSessionId);
    if (!pSession) return -1;
    // All three counters are required; one null pointer fails the call before any of them is
    // written.
    if (pTotal == nullptr || pSuccess == nullptr || pFailure == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // The session's own result is returned, so a failure can come from the session as well as from
    // an unknown id.
    return pSession->BatchDownLoadProgress(pTotal, pSuccess, pFailure);
}
GF_EXPORT_CATCH(-1)

}  // extern "C"

// Form uploads.
extern "C" {

GF_API int32_t GF_StartFormAsynUpload(const FormUploadInfo* pInfo) try {
    if (pInfo == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // The path is a fixed array that may be full to its last byte with no terminator. strnlen
    // stops at the array's size, and the string adds the terminator that the calls below need: an
    // array of 4 bytes holding abcd gives a string of length 4.
    const std::string strPath(pInfo->szFilePath, strnlen(pInfo->szFilePath, sizeof(pInfo->szFilePath)));
    // The extension is checked before a slot is taken, so a refused file needs no cleanup.
    if (!IsFormUploadExtension(strPath.c_str())) {
        WriteDebugLog("[GF_StartFormAsynUpload] error:[%s] is invalid\n", strPath.c_str());
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iId = -1;
    if (g_FormAsynUploadMgr.AllocSession<CFormAsynUploadSession>(&iId) != SESSION_ALLOC_OK) return -1;
    std::shared_ptr<CFormAsynUploadSession> pSession = g_FormAsynUploadMgr.GetSessionAs<CFormAsynUploadSession>(iId);
    // The session receives the caller's whole structure; strPath serves only the extension check
    // and its log line.
    if (!pSession || pSession->StartUpload(pInfo) != 0) {
        g_FormAsynUploadMgr.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopFormAsynUpload(int32_t iSessionId) try {
    return g_FormAsynUploadMgr.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION) == SESSION_STOPPED ? 0 : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetFormUploadErrorInfo(int32_t iSessionId, char* pBuffer) try {
    std::shared_ptr<CFormAsynUploadSession> pSession =
        g_FormAsynUploadMgr.GetSessionAs<CFormAsynUploadSession>(iSessionId);
    if (!pSession) return -1;
    // The buffer must hold FORM_UPLOAD_ERROR_INFO_SIZE bytes, which may differ from the size
    // needed for GF_GetUploadErrorInfo.
    if (pBuffer == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    pSession->GetErrorInfo(pBuffer, FORM_UPLOAD_ERROR_INFO_SIZE);
    WriteDebugLog("GF_GetFormUploadErrorInfo: %s", pBuffer);
    return 0;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"

// Picture batches, in the manager they share with the configuration import.
namespace {

// Common path of the three picture batch starts. start receives the new session and returns 0 on
// success; szWhat only labels the log line. The callable runs before this method returns and is
// not kept, which is why the callers' lambdas may capture their arguments by reference.
template <class Start>
int32_t StartPictureBatch(const char* szUrl, const char* szFolder, const char* szWhat, Start start) {
    if (szUrl == nullptr || szFolder == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Starts at -1 so the log line below prints a defined value even when the allocation assigns
    // no id.
    int32_t iId = -1;
    if (g_UpLoadFilesMgr1.AllocSession<CPictureBatchUpload>(&iId) != SESSION_ALLOC_OK) {
        WriteDebugLog("%s AllocSession failed.iUpLoadID=%d\n", szWhat, iId);
        return -1;
    }
    std::shared_ptr<CPictureBatchUpload> pSession = g_UpLoadFilesMgr1.GetSessionAs<CPictureBatchUpload>(iId);
    // The callable runs only on an existing session, which makes the dereference valid. Any result
    // other than 0 gives the slot back.
    if (!pSession || start(*pSession) != 0) {
        g_UpLoadFilesMgr1.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}

}  // namespace

extern "C" {

GF_API int32_t GF_StartUpLoadFiles(const char* szUrl, const char* szCredential, const char* szFolder) try {
    // The address and folder are passed twice: once for the null test in StartPictureBatch, and
    // once through the lambda for the upload itself. The credential travels only in the lambda.
    return StartPictureBatch(szUrl, szFolder, "GF_StartUpLoadFiles()", [&](CPictureBatchUpload& session) {
        return session.StartUploadFiles(szUrl, szCredential, szFolder);
    });
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartUpLoadFilesEx(const char* szUrl, const char* szCredential, const char* szFolder,
                                     int32_t iMaxPictureSize) try {
    return StartPictureBatch(szUrl, szFolder, "GF_StartUpLoadFilesEx()", [&](CPictureBatchUpload& session) {
        // The cast keeps the bits, so a negative size becomes a very large one: -1 arrives as
        // 4294967295.
        return session.StartUploadFilesEx(szUrl, szCredential, szFolder, static_cast<uint32_t>(iMaxPictureSize));
    });
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StartUpLoadFilesByOption(const char* szUrl, const char* szCredential, const char* szPath,
                                           int32_t iOption1, int32_t iOption2) try {
    // szPath takes the place of the folder in the null test, so a null path is refused with a
    // parameter error.
    return StartPictureBatch(szUrl, szPath, "GF_StartUpLoadFilesByOption()", [&](CPictureBatchUpload& session) {
        // Both options are converted like the picture size above, so negative values arrive as
        // large unsigned ones.
        return session.StartUploadFilesByOption(szUrl, szCredential, szPath, static_cast<uint32_t>(iOption1),
                                                static_cast<uint32_t>(iOption2));
    });
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_GetUpLoadFilesProgress(int32_t iSessionId, uint32_t* pSuccess, uint32_t* pFailure, uint32_t* pTotal,
                                         uint32_t* pErrorCode) try {
    // The lookup asks for a picture batch, so the id of a configuration import in the same manager
    // ends in -1.
    std::shared_ptr<CPictureBatchUpload> pSession = g_UpLoadFilesMgr1.GetSessionAs<CPictureBatchUpload>(iSessionId);
    if (!pSession) return -1;
    if (pSuccess == nullptr || pFailure == nullptr || pTotal == nullptr || pErrorCode == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // GetProgress gives no result that is used here, so the 0 returned below says only that the
    // session was found; the batch's own trouble is in *pErrorCode.
    pSession->GetProgress(pSuccess, pFailure, pTotal, pErrorCode);
    // Logged from the caller's variables after they are filled, so the line shows what the page
    // receives. The error code appears under the label state.
    WriteDebugLog("GF_GetUpLoadFilesProgress: success = %u, failure = %u, total = %u, state = %u\n", *pSuccess,
                  *pFailure, *pTotal, *pErrorCode);
    return 0;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopUpLoadFiles(int32_t iSessionId) try {
    // Only a picture batch: the imports of the same manager stop elsewhere.
    std::shared_ptr<CPictureBatchUpload> pSession = g_UpLoadFilesMgr1.GetSessionAs<CPictureBatchUpload>(iSessionId);
    if (!pSession) return -1;
    // Names the object found above as well as the id, so the stop is aimed at the very session
    // whose type was just tested.
    return g_UpLoadFilesMgr1.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION, pSession.get()) ==
                   SESSION_STOPPED
               ? 0
               : -1;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_SetUploadState(int32_t iSessionId, int32_t iState) try {
    std::shared_ptr<CPictureBatchUpload> pSession = g_UpLoadFilesMgr1.GetSessionAs<CPictureBatchUpload>(iSessionId);
    if (!pSession) return -1;
    // The state is handed on without a range check, and 0 tells the caller that the session
    // exists, not that the state had an effect.
    pSession->SetUploadState(iState);
    return 0;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"

// Asynchronous configuration import.
extern "C" {

GF_API int32_t GF_ImportDeviceConfigAsyn(const char* szImportInfoXml) try {
    if (szImportInfoXml == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    int32_t iId = -1;
    // Takes its slot in the manager of the picture batches, but with the type CUpLoadFiles. That
    // type is what GF_StopImportDeviceConfigAsyn looks for, and what keeps this id out of the
    // picture batch calls.
    if (g_UpLoadFilesMgr1.AllocSession<CUpLoadFiles>(&iId) != SESSION_ALLOC_OK) return -1;
    std::shared_ptr<CUpLoadFiles> pSession = g_UpLoadFilesMgr1.GetSessionAs<CUpLoadFiles>(iId);
    // StartImport reads the XML, so a text it refuses ends here: the slot is freed and no id is
    // handed out.
    if (!pSession || pSession->StartImport(szImportInfoXml) != 0) {
        g_UpLoadFilesMgr1.FreeSession(iId, pSession.get());
        return -1;
    }
    return iId;
}
GF_EXPORT_CATCH(-1)

GF_API int32_t GF_StopImportDeviceConfigAsyn(int32_t iSessionId) try {
    // Only an import session: the picture batches of the same manager stop elsewhere.
    if (!g_UpLoadFilesMgr1.GetSessionAs<CUpLoadFiles>(iSessionId)) return -1;
    // Reached only for an import session. As in the other stops, 0 is returned for SESSION_STOPPED
    // alone.
    return g_UpLoadFilesMgr1.StopAndFreeSession(iSessionId, STOP_FAILURE_KEEPS_SESSION) == SESSION_STOPPED ? 0 : -1;
}
GF_EXPORT_CATCH(-1)

}  // extern "C"
