// File transfers, with a progress line while they run:
//   download <url> <credential> <local path> [nosplit]
//                           GF_StartDownload (GF_StartDownload_V2 with nosplit);
//                           prints the progress the library reports until the
//                           download ends, then the files it wrote
//   upload <url> <credential> <file> [<status url>]
//                           GF_StartAsynUpload; waits for the device's answer
//                           text (GF_GetUploadErrorInfo), then stops it
// Credential: as for http (-, basic:..., digest:..., session:..., raw:...).
#include <iostream>
#include <string>
#include <vector>

#include "tools/host/HostCommands.h"
#include "tools/host/HostCredential.h"
#include "tools/host/HostOutput.h"

namespace host {

namespace {

enum : uint32_t {
    HOST_TRANSFER_POLL_MS = 50,
    HOST_TRANSFER_WAIT_MS = 600000,  // a transfer the host gives up on
    HOST_UPLOAD_ANSWER_WAIT_MS = 30000,
    HOST_FILE_LIST_SIZE = 10240,
    HOST_UPLOAD_TEXT_SIZE = 102400,
    HOST_PROGRESS_DONE = 100,
    HOST_STATUS_FAILED = 1,
    HOST_FILE_LIST_JSON = 1,
};

// The transfer exports, looked up in the library the host loaded.
struct TRANSFER_EXPORTS {
    decltype(&GF_StartDownload) pStartDownload = nullptr;
    decltype(&GF_StartDownload_V2) pStartDownloadV2 = nullptr;
    decltype(&GF_GetDownloadStatus) pGetDownloadStatus = nullptr;
    decltype(&GF_GetDownLoadFiles) pGetDownLoadFiles = nullptr;
    decltype(&GF_StopDownload) pStopDownload = nullptr;
    decltype(&GF_StartAsynUpload) pStartAsynUpload = nullptr;
    decltype(&GF_GetUploadErrorInfo) pGetUploadErrorInfo = nullptr;
    decltype(&GF_StopAsynUpload) pStopAsynUpload = nullptr;
};

// Looks the exports up once and hands out the same static table afterwards. The &= form does not
// short-circuit, so a missing export does not keep the later ones from being looked up. Only full
// success is remembered: after a failure the caller gets null, and the next command tries all of
// them again.
const TRANSFER_EXPORTS* TransferExports(CHostContext& ctx) {
    static TRANSFER_EXPORTS s_exports;
    static bool s_bResolved = false;
    if (s_bResolved) return &s_exports;
    bool bAll = true;
    bAll &= ctx.ResolveExport("GF_StartDownload", s_exports.pStartDownload);
    bAll &= ctx.ResolveExport("GF_StartDownload_V2", s_exports.pStartDownloadV2);
    bAll &= ctx.ResolveExport("GF_GetDownloadStatus", s_exports.pGetDownloadStatus);
    bAll &= ctx.ResolveExport("GF_GetDownLoadFiles", s_exports.pGetDownLoadFiles);
    bAll &= ctx.ResolveExport("GF_StopDownload", s_exports.pStopDownload);
    bAll &= ctx.ResolveExport("GF_StartAsynUpload", s_exports.pStartAsynUpload);
    bAll &= ctx.ResolveExport("GF_GetUploadErrorInfo", s_exports.pGetUploadErrorInfo);
    bAll &= ctx.ResolveExport("GF_StopAsynUpload", s_exports.pStopAsynUpload);
    s_bResolved = bAll;
    return bAll ? &s_exports : nullptr;
}

bool Download(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strUrl, strCredential, strLocal, strMode, strError;
    in >> strUrl >> strCredential >> strLocal >> strMode;
    HOST_CREDENTIAL credential;
    // The credential is parsed last, so strError is still empty when a missing or wrong word is
    // the cause, and the usage line is then printed without a reason.
    if (strUrl.empty() || strLocal.empty() || (!strMode.empty() && strMode != "nosplit") ||
        !ParseHostCredential(strCredential, credential, strError)) {
        std::cerr << "gafren-host: download <url> <credential> <local path> [nosplit]"
                  << (strError.empty() ? "" : ": " + strError) << "\n";
        return false;
    }
    const TRANSFER_EXPORTS* pEx = TransferExports(ctx);
    if (!pEx) return false;
    // An empty credential is passed as null instead of an empty string. The pointer refers to the
    // buffer inside credential, so that object must stay unchanged until the start call has been
    // made.
    const char* szCred = credential.strBase64.empty() ? nullptr : credential.strBase64.c_str();
    const bool bSplit = strMode.empty();
    const int32_t iId = bSplit ? pEx->pStartDownload(strUrl.c_str(), szCred, strLocal.c_str(), nullptr)
                               : pEx->pStartDownloadV2(strUrl.c_str(), szCred, strLocal.c_str(), nullptr);
    ctx.m_iResult = iId;
    // The URL goes through MaskUrl and the credential appears in its masked form, because this
    // text is printed. Keep strUrl and strBase64 themselves out of it.
    ctx.Report(std::string(bSplit ? "GF_StartDownload(" : "GF_StartDownload_V2(") + MaskUrl(strUrl) + ", " +
               credential.strMasked + ", " + strLocal + ")");
    // A negative id means there is no transfer to poll or stop. The command still counts as
    // carried out, and the negative value stays in m_iResult for whoever looks at it.
    if (iId < 0) return true;
    // Starting uShown at 101, a value outside the percentage range, makes the first reading print
    // even when it is 0.
    uint32_t uStatus = 0, uProgress = 0, uShown = HOST_PROGRESS_DONE + 1;
    const uint64_t uEnd = MOX_GetTickMs() + HOST_TRANSFER_WAIT_MS;
    // Polls every 50 ms for at most ten minutes, about 12000 rounds. The loop also ends when the
    // status call returns nonzero, when the status is HOST_STATUS_FAILED, or at 100 percent.
    while (MOX_GetTickMs() < uEnd) {
        if (pEx->pGetDownloadStatus(iId, &uStatus, &uProgress) != 0) break;
        // Prints on change only: readings of 0, 0, 40, 40, 100 give three lines.
        if (uProgress != uShown) {
            CHostLine() << "  download " << iId << ": " << uProgress << "%";
            uShown = uProgress;
        }
        if (uStatus == HOST_STATUS_FAILED || uProgress == HOST_PROGRESS_DONE) break;
        MOX_Sleep(HOST_TRANSFER_POLL_MS);
    }
    CHostLine() << "  download " << iId << (uStatus == HOST_STATUS_FAILED ? ": failed" : ": done");
    std::vector<char> vecList(HOST_FILE_LIST_SIZE, '\0');
    if (pEx->pGetDownLoadFiles(iId, vecList.data(), HOST_FILE_LIST_JSON) == 0)
        CHostLine() << "  files " << vecList.data();
    // The stop call below replaces the id in m_iResult with its own result, so the transfer's
    // outcome is kept in m_iLastStatus. It holds the last status polled.
    ctx.m_iLastStatus = static_cast<int32_t>(uStatus);
    ctx.m_iResult = pEx->pStopDownload(iId);
    ctx.Report("GF_StopDownload(" + std::to_string(iId) + ")");
    return true;
}

// Starts the upload, polls for the device's answer text, stores that text and then stops the
// upload. The id from the start call ties the later calls together, and a negative one ends the
// command early with the value left in m_iResult.
bool Upload(CHostContext& ctx, const std::string&, std::istringstream& in) {
    std::string strUrl, strCredential, strFile, strStatusUrl, strError;
    in >> strUrl >> strCredential >> strFile >> strStatusUrl;
    HOST_CREDENTIAL credential;
    if (strUrl.empty() || strFile.empty() || !ParseHostCredential(strCredential, credential, strError)) {
        std::cerr << "gafren-host: upload <url> <credential> <file> [<status url>]"
                  << (strError.empty() ? "" : ": " + strError) << "\n";
        return false;
    }
    const TRANSFER_EXPORTS* pEx = TransferExports(ctx);
    if (!pEx) return false;
    const char* szCred = credential.strBase64.empty() ? nullptr : credential.strBase64.c_str();
    // A status URL that was left out is passed as null, not as an empty string.
    const int32_t iId = pEx->pStartAsynUpload(strUrl.c_str(), strStatusUrl.empty() ? nullptr : strStatusUrl.c_str(),
                                              szCred, strFile.c_str(), nullptr);
    ctx.m_iResult = iId;
    ctx.Report("GF_StartAsynUpload(" + MaskUrl(strUrl) + ", " + credential.strMasked + ", " + strFile + ")");
    if (iId < 0) return true;
    // The zero fill matters: the wait loop takes a first byte of '\0' to mean that no answer has
    // arrived yet.
    std::vector<char> vecText(HOST_UPLOAD_TEXT_SIZE, '\0');
    const uint64_t uEnd = MOX_GetTickMs() + HOST_UPLOAD_ANSWER_WAIT_MS;
    CHostLine() << "  upload " << iId << ": sending, waiting for the device's answer";
    // The order of the conditions counts: the clock is checked first, then the call may fill the
    // buffer, and only then is the first byte read. With 50 ms pauses the 30 second limit allows
    // about 600 rounds. If time runs out with no text, the answer line and m_strLastText are both
    // empty.
    while (MOX_GetTickMs() < uEnd && pEx->pGetUploadErrorInfo(iId, vecText.data()) == 0 && vecText[0] == '\0')
        MOX_Sleep(HOST_TRANSFER_POLL_MS);
    CHostLine() << "  upload " << iId << ": answer " << vecText.data();
    ctx.m_strLastText = vecText.data();
    // Runs however the wait ended, so an upload that got an id is also stopped after a timeout or
    // a failed poll. Its result replaces the id in m_iResult.
    ctx.m_iResult = pEx->pStopAsynUpload(iId);
    ctx.Report("GF_StopAsynUpload(" + std::to_string(iId) + ")");
    return true;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const HOST_COMMAND_TABLE& TransferCommands() {
    static const HOST_COMMAND_TABLE kTable = {
        {"download", &Download},
        {"upload", &Upload},
    };
    return kTable;
}

}  // namespace host
