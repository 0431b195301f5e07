/*
 * Runs a firmware upload on two threads that share atomics, one stop flag and one semaphore.
 * StartUpgrade prepares the package in the caller's thread and starts the threads; the upgrade
 * thread streams the file through m_client, and the status thread polls through a client of its
 * own. A post on the semaphore has to reach both threads, so whichever takes it posts it again.
 * StopUpgrade joins the threads before the temporary file and the strings they read go away.
 * Progress 100 comes from the upload alone, while polled values stop at 99.
 */
#include "services/upgrade/CUpgradeSession.h"

#include <cstring>
#include <strings.h>

#include "core/device/DeviceStatus.h"
#include "core/http/CHttpMessage.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "core/xml/XMLNode.h"

namespace gafren {

using gafren::CHttpClient;

namespace {

// A status of 300 or more counts as a refusal. The long wait is about 49 days, so in practice the
// answer, a broken connection or the stop flag ends it.
enum : uint32_t { HTTP_ERROR_STATUS_MIN = 300, HEAD_WAIT_FOREVER_MS = 0xFFFFFF00u };

bool IsFolder(const std::string& strPath) {
    MOX_DIR_T* pDir = MOX_OpenDir(strPath.c_str());
    if (!pDir) return false;
    MOX_CloseDir(pDir);
    return true;
}

// The value of a decimal text 0..100; -1 for anything else.
int32_t PercentOf(const char* szText) {
    // The n > 100 test runs before the next digit is added, which keeps a long run of digits from
    // overflowing: "10000" is refused at its last digit, when n is 1000. Leading zeros pass, so
    // "007" gives 7.
    if (!szText || !*szText) return -1;
    int32_t n = 0;
    for (const char* p = szText; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 100) return -1;
        n = n * 10 + (*p - '0');
    }
    return n <= 100 ? n : -1;
}

}  // namespace

// SaveStatus calls this for failures only, which is why 0, no reason given, becomes
// UPGRADE_STATUS_FAILED and not a success. A number without a case is passed on unchanged, so the
// page can see values far above the small ones listed here.
uint32_t UpgradeStatusOfDeviceError(uint32_t uDeviceError) {
    switch (uDeviceError) {
    case 0: return UPGRADE_STATUS_FAILED;
    case UPGRADE_DEVERR_BAD_LANGUAGE: return 2;
    case UPGRADE_DEVERR_LOW_PRIVILEGE: return 3;
    case UPGRADE_DEVERR_UPGRADING: return 4;
    case UPGRADE_DEVERR_NO_MEMORY: return 5;
    case UPGRADE_DEVERR_FORMATTING: return 6;
    case UPGRADE_DEVERR_BAD_DEV_TYPE: return 7;
    case UPGRADE_DEVERR_BAD_VERSION: return 8;
    case UPGRADE_DEVERR_LOW_UPGRADE_VERSION: return 10;
    case UPGRADE_DEVERR_BATTERY_LOW: return 11;
    default: return uDeviceError;
    }
}

// The semaphore starts at 0, so the first wait on it blocks until somebody posts. When it cannot
// be created the handle stays null, and StartUpgrade refuses to run.
CUpgradeSession::CUpgradeSession(int32_t iIndex) : CEngineSession(iIndex), m_sendBuffer(UPGRADE_SEND_CHUNK + 1, 0) {
    if (MOX_SemCreateEx(&m_stopSem, 0, UPGRADE_STOP_SEM_MAX) != MOX_OK) m_stopSem = nullptr;
}

// The threads use the file, the buffer and the semaphore, so StopUpgrade has to join them before
// anything is released.
CUpgradeSession::~CUpgradeSession() {
    StopUpgrade();
    ClosePackageFile();
    if (m_stopSem) MOX_SemDestroy(&m_stopSem);
}

// The two values are loaded one after the other, so they need not belong to the same moment.
// Either pointer may be null.
void CUpgradeSession::GetStatus(uint32_t* pStatus, uint32_t* pProgress) const {
    if (pStatus) *pStatus = m_uStatus.load();
    if (pProgress) *pProgress = m_uProgress.load();
}

// Besides reading the status, this can swap the address the status thread polls; the new one is
// used from the next poll on. It starts no thread: that happens in StartUpgrade, when a status
// address is given there.
int32_t CUpgradeSession::UpgradeStatusEx(const char* szStatusUrl, uint32_t* pStatus, uint32_t* pProgress) {
    GetStatus(pStatus, pProgress);
    if (szStatusUrl) {
        std::lock_guard<std::mutex> guard(m_urlLock);
        if (m_strStatusUrl != szStatusUrl) m_strStatusUrl = szStatusUrl;
    }
    return 0;
}

bool CUpgradeSession::StopRequested() { return m_bStop.load(); }

void CUpgradeSession::DeleteTempFileIfAny() { m_package.DeleteTempFile(); }

// The device's own reason wins over the HTTP status as the last error. Device error 7008 with HTTP
// 403 gives status 3 and last error 7008; without a device error the same answer gives status 1
// and last error 403.
void CUpgradeSession::SaveStatus(uint32_t uDeviceError, int32_t iHttpStatus) {
    m_uStatus.store(UpgradeStatusOfDeviceError(uDeviceError));
    SetSDKLastError(uDeviceError != 0 ? uDeviceError : static_cast<uint32_t>(iHttpStatus));
}

// Closes a package left open before, then keeps the handle and the size for the upload. For a
// package sent whole, that size becomes the Content-Length and the number of bytes DoSmallUpgrade
// reads.
int32_t CUpgradeSession::OpenPackageFile(const std::string& strPath) {
    ClosePackageFile();
    m_hPackageFile = MOX_OpenFile(strPath.c_str(), MOX_FILE_READ, 0);
    if (m_hPackageFile == MOX_INVALID_FILE) {
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    MOX_FILESTAT_T st;
    if (MOX_FileStat(m_hPackageFile, &st) != MOX_OK) {
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        ClosePackageFile();
        return -1;
    }
    m_u64PackageSize = st.size;
    return 0;
}

void CUpgradeSession::ClosePackageFile() {
    if (m_hPackageFile != MOX_INVALID_FILE) {
        MOX_CloseFile(m_hPackageFile);
        m_hPackageFile = MOX_INVALID_FILE;
    }
}

// u64Length must be exactly the number of body bytes the caller sends afterwards: the whole file
// for a single package, one table entry for a part. On failure the client is closed again, so the
// caller has only its own file to release.
int32_t CUpgradeSession::OpenHttpConnection(uint64_t u64Length) {
    if (m_client.Open(gafren::HTTP_METHOD_PUT, m_strUrl.c_str(), m_strCredential.c_str(), UPGRADE_CONNECT_TIMEOUT_MS) !=
        0) {
        m_client.Close();
        return -1;
    }
    m_client.AddHeader("Content-Length", std::to_string(u64Length).c_str());
    m_client.AddHeader("Connection", "keep-alive");
    // only the head goes out here: the body follows in pieces
    if (m_client.SendRequest("application/octet-stream", nullptr, 0, UPGRADE_IO_TIMEOUT_MS) != 0) {
        m_client.Close();
        return -1;
    }
    return 0;
}

void CUpgradeSession::CloseHttpConnection() {
    m_client.CloseSSLConnection();
    m_client.Close();
}

bool CUpgradeSession::WaitHead(uint32_t uWaitMs) {
    return m_client.RecvHead_Ex(uWaitMs, &m_bStop, UPGRADE_POLL_STEP_MS) == 0;
}

// Must follow a successful WaitHead, since it reads the body of that answer. A body that cannot be
// read within UPGRADE_BODY_MAX counts as empty, and the error text is then set to an empty string.
uint32_t CUpgradeSession::ReadAnswerBody() {
    std::string strBody;
    if (!m_client.ReadBodyText(UPGRADE_BODY_MAX, &strBody)) strBody.clear();
    // the page's error text holds what fits of it
    if (strBody.size() >= gafren::HTTP_ERROR_BODY_SIZE) strBody.resize(gafren::HTTP_ERROR_BODY_SIZE - 1);
    SetHTTPLastError(strBody.c_str());
    return static_cast<uint32_t>(ParseDeviceStatusCode(strBody.data(), strBody.size()));
}

// Everything up to the thread start runs in the caller's thread, so a bad package or an early
// refusal shows in the return value. Once it returns 0, the result of the upload is seen through
// GetStatus only, and StopUpgrade must be called to join the threads. The failure paths after the
// package is opened close the file and delete the temporary file.
int32_t CUpgradeSession::StartUpgrade(const char* szUrl, const char* szStatusUrl, const char* szCredential,
                                      const char* szPath, const char* szOption, const char* szDevType) {
    if (!szUrl || !*szUrl || !szPath || !*szPath || !m_stopSem) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // These two device types get the larger first chunk. Its size also matters to the zip search,
    // which skips entries that are not larger than it.
    const bool bLargeFirst = szDevType && (std::strcmp(szDevType, "R47") == 0 || std::strcmp(szDevType, "J9") == 0);
    m_strUrl = szUrl;
    {
        std::lock_guard<std::mutex> guard(m_urlLock);
        m_strStatusUrl = szStatusUrl ? szStatusUrl : "";
    }
    m_strCredential = szCredential ? szCredential : "";
    bool bDoubleBackup = false;
    const std::string strExpected = ParseUpgradeOption(szOption, &bDoubleBackup);
    m_package.Reset(szPath, bLargeFirst ? FIRM_FIRST_CHUNK_LARGE : FIRM_FIRST_CHUNK_DEFAULT, bDoubleBackup);
    m_uCurrentIndex = 0;
    m_bSending = false;
    m_bStop = false;
    m_bUpgradeDone = false;

    // Without an expected name nothing is searched, unpacked or checked here, and the path is
    // opened as given.
    if (!strExpected.empty()) {
        if (IsFolder(szPath)) {
            if (m_package.FindPackageInFolder(szPath, strExpected) != 0) {
                SetSDKLastError(GF_ERROR_UPGRATE_FILE_ERROR);
                WriteDebugLog("===StartUpgrade=== openTargetFile error!\n");
                return -1;
            }
            // A match inside an archive is still packed at this point. The upload reads a plain
            // file by offset and length, so the entry is first written to a temporary file, which
            // becomes the package path.
            if (m_package.IsZipFound()) {
                if (m_package.Decompression() != 0) {
                    WriteDebugLog("===StartUpgrade=== Decompression error!\n");
                    SetSDKLastError(GF_ERROR_UPGRATE_FILE_ERROR);
                    DeleteTempFileIfAny();
                    return -1;
                }
                // The search looked only at the name in the entry's first chunk. This check reads
                // the whole header of the unpacked file and fills the table that chooses between
                // one PUT and several.
                if (m_package.CheckFirmPackage(m_package.PackagePath(), strExpected) != 0) {
                    SetSDKLastError(GF_ERROR_UPGRATE_FILE_ERROR);
                    WriteDebugLog("the Single Pacakge UnPackEntry Fail [bFolder] \n");
                }
            }
        } else {
            // A zip given directly is unpacked first, and PackagePath() then names the temporary
            // file that is checked next.
            if (IsZipPath(szPath) && m_package.GetFirstFileInZip(szPath) != 0) {
                SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
                DeleteTempFileIfAny();
                WriteDebugLog("===StartUpgrade=== GetFirstFileInZip error!\n");
                return -1;
            }
            if (m_package.CheckFirmPackage(m_package.PackagePath(), strExpected) != 0)
                WriteDebugLog("the Single Pacakge UnPackEntry Fail [!bFolder] \n");
        }
    }

    const bool bMulti = m_package.Table().iKind == FIRM_KIND_MULTI;
    if (OpenPackageFile(m_package.PackagePath()) != 0) {
        if (!bMulti) WriteDebugLog("Upgrade---small or unknow file open failed!\n");
        SetSDKLastError(GF_ERROR_UPGRATE_FILE_ERROR);
        DeleteTempFileIfAny();
        return -1;
    }
    // A package sent whole gets its connection here, so a refused connection fails the start
    // itself. A multi-package file opens one connection per part in DoBigUpgrade instead.
    if (!bMulti) {
        if (OpenHttpConnection(m_u64PackageSize) != 0) {
            ClosePackageFile();
            DeleteTempFileIfAny();
            WriteDebugLog("Upgrade---OpenHttpConnection failed!\n");
            return -1;
        }
        // Only the head has gone out so far. A device that refuses it, for example with 401, is
        // caught before any body byte is sent; silence for this second, or a status below 300,
        // lets the upload go on.
        if (WaitHead(UPGRADE_EARLY_HEAD_MS) &&
            m_client.GetResponse().iStatusCode >= static_cast<int>(HTTP_ERROR_STATUS_MIN)) {
            const uint32_t uDeviceError = ReadAnswerBody();
            SaveStatus(uDeviceError, m_client.GetResponse().iStatusCode);
            CloseHttpConnection();
            ClosePackageFile();
            DeleteTempFileIfAny();
            return -1;
        }
    }
    // Reset before the threads exist, because both of them write these values and a later reset
    // could wipe out their result.
    m_uStatus = UPGRADE_STATUS_OK;
    m_uProgress = 0;

    // The address is tested under its lock, but the thread is created after the lock is released.
    // Without an address there is no status thread, and progress then stays 0 until the upload
    // sets 100.
    bool bStatusUrl;
    {
        std::lock_guard<std::mutex> guard(m_urlLock);
        bStatusUrl = !m_strStatusUrl.empty();
    }
    if (bStatusUrl &&
        MOX_Thread_Create(&m_hStatusThread, &CUpgradeSession::StatusThread, this, UPGRADE_THREAD_STACK, 0) != MOX_OK) {
        m_hStatusThread = nullptr;
        CloseHttpConnection();
        ClosePackageFile();
        DeleteTempFileIfAny();
        WriteDebugLog("Upgrade---Create get status thread failed!\n");
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    if (MOX_Thread_Create(&m_hUpgradeThread, &CUpgradeSession::UpgradeThread, this, UPGRADE_THREAD_STACK, 0) !=
        MOX_OK) {
        m_hUpgradeThread = nullptr;
        // The status thread may already be running and using this object. The flag ends its reads,
        // the post ends its wait, and the join has to come before the shared resources are
        // released.
        m_bStop = true;
        MOX_SemPost(&m_stopSem);
        if (m_hStatusThread) {
            MOX_Thread_Wait(m_hStatusThread);
            m_hStatusThread = nullptr;
        }
        CloseHttpConnection();
        ClosePackageFile();
        DeleteTempFileIfAny();
        WriteDebugLog("Upgrade---Create upgrade thread failed!\n");
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    return 0;
}

// Only signals and does not wait, so the threads may still be running when it returns. StopUpgrade
// does the joining and the clean-up.
void CUpgradeSession::WakeForStop() {
    m_bStop = true;
    if (m_stopSem && (m_hUpgradeThread || m_hStatusThread)) MOX_SemPost(&m_stopSem);
}

// One post is enough for both threads, as each puts back the post it takes. This must not be
// called from either of them, because it would wait for itself. Without threads it only deletes
// the temporary file and clears the strings, so a second call does no harm.
int32_t CUpgradeSession::StopUpgrade() {
    m_bStop = true;
    if (m_hUpgradeThread || m_hStatusThread) {
        if (m_stopSem) MOX_SemPost(&m_stopSem);
        if (m_hUpgradeThread) {
            MOX_Thread_Wait(m_hUpgradeThread);
            m_hUpgradeThread = nullptr;
        }
        if (m_hStatusThread) {
            MOX_Thread_Wait(m_hStatusThread);
            m_hStatusThread = nullptr;
        }
    }
    // only now is no thread reading the extracted package
    DeleteTempFileIfAny();
    // Cleared after the joins because the status thread reads the credential without a lock.
    m_strUrl.clear();
    {
        std::lock_guard<std::mutex> guard(m_urlLock);
        m_strStatusUrl.clear();
    }
    m_strCredential.clear();
    return 0;
}

// The table's kind, fixed before the thread started, picks the way of sending. The post at the end
// counts even when the status thread is busy with a poll: its next wait then returns at once.
uint32_t CUpgradeSession::UpgradeThread(void* pArg) {
    auto* pThis = static_cast<CUpgradeSession*>(pArg);
    if (pThis->m_package.Table().iKind == FIRM_KIND_MULTI)
        pThis->DoBigUpgrade();
    else
        pThis->DoSmallUpgrade();
    pThis->m_bUpgradeDone = true;
    // the status thread ends with the upload
    MOX_SemPost(&pThis->m_stopSem);
    return 0;
}

uint32_t CUpgradeSession::StatusThread(void* pArg) {
    static_cast<CUpgradeSession*>(pArg)->DoGetUpgradeStatus();
    return 0;
}

// A send may take only part of the bytes, so the loop moves on by what was accepted. A timeout is
// not an error and is repeated until bytes go out, the connection breaks or a stop is asked for.
// When early answers are watched for, *pAnswered tells the caller that a response head was read
// and its status code has to be looked at.
bool CUpgradeSession::SendAll(const uint8_t* pData, uint32_t uLen, bool bWatchEarlyAnswer, bool* pAnswered) {
    uint32_t uDone = 0;
    while (uDone < uLen) {
        if (StopRequested()) return false;
        const int32_t iSent = m_client.Send(pData + uDone, uLen - uDone, UPGRADE_SEND_PIECE_MS);
        if (iSent < 0) {
            WriteDebugLog("Upgrade---Send file failed!\n");
            return false;
        }
        if (iSent == 0) {
            WriteDebugLog("Upgrade---Send file Timeout\n");
            continue;
        }
        uDone += static_cast<uint32_t>(iSent);
        if (bWatchEarlyAnswer && WaitHead(UPGRADE_FIRST_PASS_WAIT_MS)) {
            *pAnswered = true;
            return true;
        }
    }
    return true;
}

// Sends the whole file as the body of the connection StartUpgrade opened, looking for an answer
// between the chunks. A refusal can arrive long before the last byte, and noticing it saves
// sending the rest. After a stop no result is recorded.
void CUpgradeSession::DoSmallUpgrade() {
    uint64_t u64Remaining = m_u64PackageSize;
    bool bFirstPass = true;
    bool bAnswered = false;  // a head was read during the sending
    bool bFailed = false;
    while (true) {
        // A wait of 0 ms only asks whether a stop was posted. The post is put back because the
        // status thread needs it too.
        if (MOX_SemTimedWait(&m_stopSem, 0) == MOX_OK) {
            MOX_SemPost(&m_stopSem);
            break;
        }
        if (u64Remaining == 0) {
            WriteDebugLog("Upgrade---Send file finish!\n");
            break;
        }
        const uint32_t uChunk = bFirstPass ? m_package.FirstChunkSize() : UPGRADE_SEND_CHUNK;
        // The last chunk is whatever remains: 1,200,000 bytes left after the first pass go out as
        // 524288, 524288 and 151424.
        const uint32_t uWant = u64Remaining < uChunk ? static_cast<uint32_t>(u64Remaining) : uChunk;
        uint32_t uRead = 0;
        if (MOX_ReadFile(m_hPackageFile, m_sendBuffer.data(), uWant, &uRead) != MOX_OK || uRead != uWant) {
            // a package that cannot be read is a failed upgrade, never a wait
            m_uStatus = UPGRADE_STATUS_FAILED;
            bFailed = true;
            break;
        }
        if (!SendAll(m_sendBuffer.data(), uWant, bFirstPass, &bAnswered)) {
            // SendAll returns false for a stop as well, and a stop is not counted as a failure.
            bFailed = !StopRequested();
            break;
        }
        u64Remaining -= uWant;
        // The first pass has already looked for an answer inside SendAll; the later ones look for
        // up to 100 ms after each chunk.
        if (!bAnswered && !bFirstPass) bAnswered = WaitHead(UPGRADE_PASS_WAIT_MS);
        if (bAnswered) {
            // bAnswered stays true on this way out, so the code after the loop reads the body of
            // the refusal and does not wait for another head.
            if (m_client.GetResponse().iStatusCode >= static_cast<int>(HTTP_ERROR_STATUS_MIN)) break;
            if (u64Remaining > 0) bAnswered = false;  // an early good answer: the final one is still to come
        }
        bFirstPass = false;
    }
    if (!StopRequested()) {
        uint32_t uDeviceError = 0;
        int32_t iHttpStatus = 0;
        // With the whole body out, the device may need long to check and write the firmware, so
        // this wait has no practical limit except the stop flag.
        if (!bAnswered && !bFailed) bAnswered = WaitHead(HEAD_WAIT_FOREVER_MS);
        if (bAnswered) {
            iHttpStatus = m_client.GetResponse().iStatusCode;
            uDeviceError = ReadAnswerBody();
            // Success needs all three: a status below 300, no bytes left and no failure on the
            // way. A good status alone could be an early answer to a body that was not finished.
            if (iHttpStatus < static_cast<int>(HTTP_ERROR_STATUS_MIN) && u64Remaining == 0 && !bFailed) {
                m_uProgress = UPGRADE_PROGRESS_DONE;
                CloseHttpConnection();
                ClosePackageFile();
                return;
            }
        } else if (!bFailed) {
            WriteDebugLog("Upgrade---Recv upgrade header failed!\n");
        }
        if (!bFailed || bAnswered) SaveStatus(uDeviceError, iHttpStatus);
    }
    CloseHttpConnection();
    ClosePackageFile();
}

// Sends each table entry as a PUT of its own, in table order, and goes on to the next only after
// the device answered the last one with a status below 300. Progress 100 is set once every part
// was accepted.
void CUpgradeSession::DoBigUpgrade() {
    const FirmPackTable& table = m_package.Table();
    for (uint32_t uIndex = 0;; ++uIndex) {
        if (MOX_SemTimedWait(&m_stopSem, 0) == MOX_OK) {
            MOX_SemPost(&m_stopSem);
            break;
        }
        if (uIndex >= table.uCount) {
            WriteDebugLog("BIG Upgrade---Send ALL File finish!\n");
            m_uProgress = UPGRADE_PROGRESS_DONE;
            break;
        }
        // The index is stored before m_bSending, so a status poll that sees the sending flag works
        // out its progress with the index of this part.
        m_uCurrentIndex = uIndex;
        m_bSending = true;
        bool bOk = false;
        if (OpenHttpConnection(table.auLength[uIndex]) != 0) {
            m_uStatus = UPGRADE_STATUS_FAILED;
        } else if (WaitHead(UPGRADE_EARLY_HEAD_MS) &&
                   m_client.GetResponse().iStatusCode >= static_cast<int>(HTTP_ERROR_STATUS_MIN)) {
            SaveStatus(ReadAnswerBody(), m_client.GetResponse().iStatusCode);
        } else {
            int64_t iPos = 0;
            // Parts are found by their offset in the file, so each one starts with a seek and need
            // not follow directly on the one before.
            bool bSent = MOX_FileSeek(m_hPackageFile, table.auOffset[uIndex], MOX_SEEK_SET, &iPos) == MOX_OK;
            uint32_t uLeft = table.auLength[uIndex];
            while (bSent && uLeft > 0) {
                const uint32_t uWant = uLeft < UPGRADE_SEND_CHUNK ? uLeft : static_cast<uint32_t>(UPGRADE_SEND_CHUNK);
                uint32_t uRead = 0;
                bool bUnused = false;
                // The read comes first and SendAll runs only when it delivered the full piece. Any
                // failure leaves bSent false, which ends the loop and fails the part.
                bSent = MOX_ReadFile(m_hPackageFile, m_sendBuffer.data(), uWant, &uRead) == MOX_OK && uRead == uWant &&
                        SendAll(m_sendBuffer.data(), uWant, false, &bUnused);
                uLeft -= uWant;
            }
            if (!bSent || StopRequested()) {
                m_uStatus = UPGRADE_STATUS_FAILED;
            } else if (!WaitHead(HEAD_WAIT_FOREVER_MS)) {
                // No answer without a stop means the connection failed: SaveStatus(0, 0) gives the
                // general failure status and sets the last error to 0.
                if (!StopRequested())
                    SaveStatus(0, 0);
                else
                    m_uStatus = UPGRADE_STATUS_FAILED;
            } else {
                const int32_t iHttpStatus = m_client.GetResponse().iStatusCode;
                const uint32_t uDeviceError = ReadAnswerBody();
                if (iHttpStatus < static_cast<int>(HTTP_ERROR_STATUS_MIN))
                    bOk = true;
                else
                    SaveStatus(uDeviceError, iHttpStatus);
            }
        }
        CloseHttpConnection();
        m_bSending = false;
        // the device refused one part: the rest would not make a whole firmware
        if (!bOk) break;
    }
    ClosePackageFile();
}

// The timed wait is both the pause between two polls and the place where a stop or the end of the
// upload wakes the thread.
void CUpgradeSession::DoGetUpgradeStatus() {
    uint32_t uFailures = 0;
    const bool bMulti = m_package.Table().iKind == FIRM_KIND_MULTI;
    while (true) {
        if (MOX_SemTimedWait(&m_stopSem, UPGRADE_STATUS_PERIOD_MS) == MOX_OK) {
            MOX_SemPost(&m_stopSem);
            break;
        }
        if (m_bUpgradeDone.load() || StopRequested()) break;
        if (bMulti && !m_bSending.load()) {
            WriteDebugLog("BIG Upgrade---Pause HeartBeat\n");
            continue;  // between two parts: polled again once the next one goes
        }
        if (GetUpgradeStatusOnce() == 0) {
            uFailures = 0;
            continue;
        }
        // Only failures in a row count: three failures and one good poll start again from 0. The
        // fourth in a row marks the upgrade as failed and sets the stop flag, which also ends the
        // upload's sends and waits.
        if (++uFailures >= UPGRADE_STATUS_FAILURES_MAX) {
            m_uStatus = UPGRADE_STATUS_FAILED;
            m_bStop = true;
        }
    }
}

// Makes one poll on a new connection. Returning -1 adds to the failure count of
// DoGetUpgradeStatus.
int32_t CUpgradeSession::GetUpgradeStatusOnce() {
    if (m_uProgress.load() == UPGRADE_PROGRESS_DONE) return 0;
    std::string strUrl;
    {
        std::lock_guard<std::mutex> guard(m_urlLock);
        // The address is copied so that the lock is not held during the network calls, where
        // UpgradeStatusEx would have to wait for it.
        strUrl = m_strStatusUrl;
    }
    // m_client belongs to the running upload, so the poll needs its own client.
    CHttpClient client;
    if (client.Open(gafren::HTTP_METHOD_GET, strUrl.c_str(),
                    m_strCredential.empty() ? nullptr : m_strCredential.c_str(), UPGRADE_CONNECT_TIMEOUT_MS) != 0) {
        WriteDebugLog("Upgrade---Open connection failed! 2\n");
        return -1;
    }
    if (client.SendRequest(nullptr, nullptr, 0, UPGRADE_IO_TIMEOUT_MS) != 0) {
        WriteDebugLog("Upgrade---SendHttpGetRequest failed! 2\n");
        client.Close();
        return -1;
    }
    const int32_t iResult = RecvUpgradeStatus(client);
    client.Close();
    return iResult;
}

// Progress is taken only while the device says it is upgrading. A well-formed answer that says
// otherwise still returns 0, so an idle device does not add to the failure count.
int32_t CUpgradeSession::RecvUpgradeStatus(CHttpClient& client) {
    if (client.RecvHead_Ex(UPGRADE_IO_TIMEOUT_MS, &m_bStop, UPGRADE_POLL_STEP_MS) != 0) return -1;
    const int32_t iStatus = client.GetResponse().iStatusCode;
    if (iStatus >= static_cast<int>(HTTP_ERROR_STATUS_MIN)) {
        WriteDebugLog("RecvUpgradeStatus---Http response:%d", iStatus);
        return -1;
    }
    std::string strBody;
    if (!client.ReadBodyText(UPGRADE_STATUS_BODY_MAX, &strBody)) return -1;
    XMLParseResults results{};
    XMLNode doc = XMLNode::parseString(strBody.c_str(), nullptr, &results);
    if (results.error != XML_ERR_NONE) return -1;
    const char* szName = doc.getName();
    // The node may be the root of the document, in any letter case, or a child of the root.
    XMLNode status = szName && strcasecmp(szName, "upgradeStatus") == 0 ? doc : doc.getChildByName("upgradeStatus");
    if (status.isEmpty()) {
        WriteDebugLog("Upgrade---Status body can't find upgradeStatus node!\n");
        return -1;
    }
    XMLNode upgrading = status.getChildByName("upgrading");
    XMLNode percent = status.getChildByName("percent");
    if (upgrading.isEmpty() || percent.isEmpty()) {
        WriteDebugLog("Upgrade---Status body can't find upgrading or percent node!\n");
        return -1;
    }
    const char* szUpgrading = upgrading.getText();
    const int32_t iPercent = PercentOf(percent.getText());
    if (iPercent < 0) return -1;
    if (szUpgrading && std::strcmp(szUpgrading, "true") == 0 && m_uProgress.load() != UPGRADE_PROGRESS_DONE) {
        const uint32_t uCount = m_package.Table().uCount;
        uint32_t uProgress = static_cast<uint32_t>(iPercent);
        // The device reports the percent of the current part, so it is scaled to the whole. With
        // four parts, the second one (index 1) at 50 percent gives (50 + 100) / 4 = 37.5, stored
        // as 37.
        if (m_package.Table().iKind == FIRM_KIND_MULTI && uCount > 0)
            uProgress = static_cast<uint32_t>((iPercent + m_uCurrentIndex.load() * 100.0) * (1.0 / uCount));
        // The last part at 100 percent would give 100 for the whole before the upload has its
        // final answer, so polled values end at 99.
        if (uProgress > UPGRADE_PROGRESS_POLLED_MAX) uProgress = UPGRADE_PROGRESS_POLLED_MAX;
        // the upload's own 100 is never taken back
        uint32_t uCurrent = m_uProgress.load();
        // A failed exchange reloads uCurrent, so a 100 stored by the upgrade thread in the
        // meantime ends the loop and is not overwritten.
        while (uCurrent != UPGRADE_PROGRESS_DONE && !m_uProgress.compare_exchange_weak(uCurrent, uProgress)) {
        }
    }
    return 0;
}

}  // namespace gafren
