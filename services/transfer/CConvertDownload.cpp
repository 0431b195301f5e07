/*
 * Passes a device stream through the stream converter and sees that the result reaches the local
 * file. Open prepares the converter and, for the two types written here, the output files; Feed
 * hands over stream blocks; Close stops the converter and completes the file. Converted blocks
 * come back through OnOutput to WriteDataToFile, on the converter's own thread, so the handles and
 * the write-failed flag are guarded by m_lockWrite. A failed write cannot be reported from that
 * callback; it is remembered and turns the result of Close to false.
 */
#include "services/transfer/CConvertDownload.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "services/transfer/CDownloadSession.h"
#include "services/transfer/DownloadNames.h"

namespace gafren {

namespace {

const char kMp4[] = ".mp4";
const char kTempSuffix[] = "temp.mp4";
const char kTempStemWithoutMp4[] = "abcd1234";

// TIME_FIELDS is the number of values sscanf must convert for a time to be accepted; a date
// without its time gives 3 and is refused.
enum : int32_t {
    TIME_FIELDS = 6,
    YEAR_BASE = 1900,
};

// "YYYY-MM-DDTHH:MM:SS" behind the '=' that follows szKey; false when the
// key or a valid value is missing.
bool ParseRequestTime(const char* szBody, const char* szKey, int64_t* pSeconds) {
    const char* pKey = std::strstr(szBody, szKey);
    if (pKey == nullptr) return false;
    // The first '=' anywhere behind the key is taken, so text between the key and the sign does no
    // harm. Text after the seconds, such as a "Z", is ignored.
    const char* pValue = std::strchr(pKey + std::strlen(szKey), '=');
    if (pValue == nullptr) return false;
    int iYear = 0, iMonth = 0, iDay = 0, iHour = 0, iMinute = 0, iSecond = 0;
    if (std::sscanf(pValue + 1, "%4d-%2d-%2dT%2d:%2d:%2d", &iYear, &iMonth, &iDay, &iHour, &iMinute, &iSecond) !=
        TIME_FIELDS)
        return false;
    MOX_TIME_T t;
    std::memset(&t, 0, sizeof(t));
    // The broken-down time counts years from 1900 and months from 0: 2024-05 becomes year 124 and
    // month 4.
    t.year = iYear - YEAR_BASE;
    t.mon = iMonth - 1;
    t.mday = iDay;
    t.hour = iHour;
    t.min = iMinute;
    t.sec = iSecond;
    // Both times are the device's local times, so one offset cancels out.
    int64_t iUs = 0;
    if (MOX_BrokenToTime(&t, &iUs) != MOX_OK) return false;
    *pSeconds = MOX_UsToSec(iUs);
    return true;
}

// Keeps the separator, so that a file name can be appended directly: "/d/clip.avi" gives "/d/",
// and a bare "clip.avi" gives "".
std::string FolderPrefix(const std::string& strPath) {
    const size_t uSep = strPath.find_last_of("/\\");
    return uSep == std::string::npos ? std::string() : strPath.substr(0, uSep + 1);
}

}  // namespace

CConvertDownload::CConvertDownload(uint32_t uTransType) : m_uTransType(uTransType) {}

// Close has already unloaded the library when it had a converter to stop. m_bLibLoaded keeps the
// last line from unloading it a second time.
CConvertDownload::~CConvertDownload() {
    if (m_pConvert) Close();
    CloseFiles();
    if (m_bLibLoaded) CStreamConvert::UnloadConvertLib();
}

int64_t CConvertDownload::ParseTimeSpanSeconds(const char* szBody) {
    if (szBody == nullptr) return 0;
    int64_t iStart = 0, iEnd = 0;
    if (!ParseRequestTime(szBody, "starttime", &iStart) || !ParseRequestTime(szBody, "endtime", &iEnd)) return 0;
    return iEnd > iStart ? iEnd - iStart : 0;
}

// "/d/clip.mp4" gives "/d/cliptemp.mp4", and "/d/clip.avi" gives "/d/abcd1234temp.mp4". What
// follows the last ".mp4" is dropped.
std::string CConvertDownload::TempFileName(const std::string& strLocalPath) {
    const size_t uAt = strLocalPath.rfind(kMp4);
    // Without ".mp4" the temp file still goes beside the local file, never
    // into whatever folder the process runs in.
    if (uAt == std::string::npos) return FolderPrefix(strLocalPath) + kTempStemWithoutMp4 + kTempSuffix;
    return strLocalPath.substr(0, uAt) + kTempSuffix;
}

// The order matters: the library is loaded before the converter is used, and the files and the
// output callback are in place before the head is created, so that blocks handed out from then on
// have somewhere to go.
int32_t CConvertDownload::Open(const std::string& strLocalPath, const uint8_t* pMediaHeader, const char* szBody) {
    m_strLocalPath = strLocalPath;
    if (m_uTransType == TRANS_SYSTEM_MPEG4_RESERVE) {
        // An hour's span reserves 3600 * 1920 = 6,912,000 bytes. The sum is done in 64 bits
        // because the size must fit 32: 2,236,962 seconds still fit, one more does not. A body
        // without a valid pair of times gives an index size of 0.
        const int64_t iIndex = ParseTimeSpanSeconds(szBody) * CONVERT_INDEX_BYTES_PER_SECOND;
        if (iIndex > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
            WriteDebugLog("download: the requested time span needs a larger index than can be reserved\n");
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
            return -1;
        }
        m_uIndexSize = static_cast<uint32_t>(iIndex);
        WriteDebugLog("TRANS_SYSTEM_MPEG4_RESERVE m_iIndexSize size = %d ", static_cast<int32_t>(m_uIndexSize));
    }
    m_pConvert.reset(new (std::nothrow) CStreamConvert());
    if (!m_pConvert) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    if (!CStreamConvert::LoadConvertLib()) {
        m_pConvert.reset();
        SetSDKLastError(GF_ERROR_STREAMCONVERT_LOAD_ERROR);
        return -1;
    }
    m_bLibLoaded = true;
    // Asked before the path is opened or handed to the converter, either of which may create the
    // file; afterwards the answer would say nothing about whose file it is.
    const bool bExisted = LocalFileExists(m_strLocalPath);
    if (WritesOutput()) {
        if (!OpenOutputFiles()) {
            Abandon();
            return -1;
        }
        m_pConvert->SetOutput(&CConvertDownload::OnOutput, this);
    }
    if (m_pConvert->GreateHead(m_strLocalPath.c_str(), pMediaHeader, m_uTransType, WritesOutput() ? 0 : 1,
                               m_uIndexSize) != 0) {
        // A file the library began before it failed is none of the user's.
        if (!WritesOutput() && !bExisted && LocalFileExists(m_strLocalPath)) m_bMadeLocalFile = true;
        Abandon();
        WriteDebugLog("Stream convert CreateHead failed!\n");
        SetSDKLastError(GF_ERROR_STREAMCONVERT_HEAD_ERROR);
        return -1;
    }
    m_bMadeLocalFile = true;
    return 0;
}

bool CConvertDownload::OpenOutputFiles() {
    // A path of exactly DOWNLOAD_PATH_MAX characters is refused too.
    if (m_strLocalPath.size() >= DOWNLOAD_PATH_MAX) {
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lockWrite);
    m_hLocal = MOX_OpenFile(m_strLocalPath.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    if (m_hLocal == MOX_INVALID_FILE) {
        WriteDebugLog("Download open file failed! SysErr:%d\n", static_cast<int32_t>(MOX_GetLastError()));
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return false;
    }
    // Set as soon as the open has succeeded, so a failure with the temp file below makes Abandon
    // delete the new local file. A failed local open returns before this and deletes nothing.
    m_bMadeLocalFile = true;
    if (m_uTransType != TRANS_TYPE_TEMP_APPEND) return true;
    WriteDebugLog("OpenTempFile!\n");
    // The temp name never takes the place of a file that is there.
    m_strTempPath = MakeUniqueFileName(TempFileName(m_strLocalPath));
    if (m_strTempPath.size() >= DOWNLOAD_PATH_MAX) {
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        return false;
    }
    // Read access is needed because AppendTempFile reads the data back. The exclusive flag makes
    // the open fail if another file has taken the name since it was chosen.
    m_hTemp = MOX_OpenFile(m_strTempPath.c_str(), MOX_FILE_READ | MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_EXCL,
                           MOX_MODE_DELETE_ON_CLOSE);
    if (m_hTemp == MOX_INVALID_FILE) {
        WriteDebugLog("Download open temp file failed! SysErr:%d\n", static_cast<int32_t>(MOX_GetLastError()));
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return false;
    }
    return true;
}

// Undoes a partly finished Open. The converter goes first so that it no longer uses the files,
// they are closed before the delete, and the library is unloaded when no converter object is left
// to need it.
void CConvertDownload::Abandon() {
    m_pConvert.reset();
    CloseFiles();
    if (m_bMadeLocalFile) MOX_DeleteFile(m_strLocalPath.c_str());
    m_bMadeLocalFile = false;
    if (m_bLibLoaded) CStreamConvert::UnloadConvertLib();
    m_bLibLoaded = false;
}

// After Close or a failed Open there is no converter, and the block is refused.
bool CConvertDownload::Feed(const uint8_t* pData, uint32_t uLen) {
    return m_pConvert && m_pConvert->Convert(pData, uLen) == 0;
}

bool CConvertDownload::Close() {
    if (m_pConvert) {
        const bool bStopped = m_pConvert->Close() == 0;
        // One that would not stop is released all the same (the download has
        // failed): it must not keep writing to, or holding, the file that goes.
        m_pConvert->SetOutput(nullptr, nullptr);
        m_pConvert.reset();
        CStreamConvert::UnloadConvertLib();
        m_bLibLoaded = false;
        if (!bStopped) {
            WriteDebugLog("download: the converter could not be stopped\n");
            CloseFiles();
            return false;
        }
    }
    bool bOk = false;
    {
        // The flag is set on the converter's thread under this lock.
        std::lock_guard<std::mutex> guard(m_lockWrite);
        bOk = !m_bWriteFailed;
    }
    // The call stands on the left so that the append is tried even when an earlier write failed;
    // the result stays false in that case.
    if (m_uTransType == TRANS_TYPE_TEMP_APPEND && m_hTemp != MOX_INVALID_FILE) bOk = AppendTempFile() && bOk;
    CloseFiles();
    return bOk;
}

// The converter has stopped: nothing else touches the files now.
bool CConvertDownload::AppendTempFile() {
    // Only the temp file is rewound. The local file's position still stands behind the head
    // blocks, which is where the data has to go.
    if (m_hLocal == MOX_INVALID_FILE || MOX_FileSeek(m_hTemp, 0, MOX_SEEK_SET, nullptr) != MOX_OK) return false;
    std::vector<uint8_t> piece;
    try {
        piece.resize(CONVERT_COPY_PIECE);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t uCopied = 0;
    // A temp file of 500,000 bytes is copied in pieces of 204,800, 204,800 and 90,400. A short
    // read is fine, as the count advances by what came; a read of nothing ends the loop and the
    // comparison below reports the failure.
    while (uCopied < m_iTempFileLength) {
        const uint32_t uWant =
            static_cast<uint32_t>(std::min<uint64_t>(CONVERT_COPY_PIECE, m_iTempFileLength - uCopied));
        uint32_t uRead = 0;
        if (MOX_ReadFile(m_hTemp, piece.data(), uWant, &uRead) != MOX_OK || uRead == 0) break;
        if (!WriteAll(m_hLocal, piece.data(), uRead)) break;
        uCopied += uRead;
    }
    if (uCopied != m_iTempFileLength) {
        WriteDebugLog("download: the temp file could not be appended (%llu of %llu bytes)\n",
                      static_cast<unsigned long long>(uCopied), static_cast<unsigned long long>(m_iTempFileLength));
        return false;
    }
    return true;
}

// Resetting the handles lets Close, Abandon and the destructor call this one after another without
// closing a file twice.
void CConvertDownload::CloseFiles() {
    std::lock_guard<std::mutex> guard(m_lockWrite);
    if (m_hLocal != MOX_INVALID_FILE) MOX_CloseFile(m_hLocal);
    if (m_hTemp != MOX_INVALID_FILE) MOX_CloseFile(m_hTemp);  // which deletes it
    m_hLocal = MOX_INVALID_FILE;
    m_hTemp = MOX_INVALID_FILE;
}

// A short write counts as failure. A null pointer is accepted only together with a length of 0.
bool CConvertDownload::WriteAll(MOX_HANDLE hFile, const uint8_t* pData, uint32_t uLen) {
    uint32_t uWritten = 0;
    return hFile != MOX_INVALID_FILE && (uLen == 0 || pData != nullptr) &&
           MOX_WriteFile(hFile, pData, uLen, &uWritten) == MOX_OK && uWritten == uLen;
}

// pUser is the object that Open registered with SetOutput. Head blocks become kind 1 and the other
// types kind 0.
void CConvertDownload::OnOutput(const VELQ_OUTPUT_INFO* pInfo, void* pUser) {
    CConvertDownload* pThis = static_cast<CConvertDownload*>(pUser);
    if (pThis == nullptr || pInfo == nullptr) return;
    pThis->WriteDataToFile(pInfo->pData, pInfo->nLength, pInfo->nDataType == VELQ_OUTPUT_HEAD ? 1u : 0u);
}

void CConvertDownload::WriteDataToFile(const uint8_t* pData, uint32_t uLen, uint32_t uKind) {
    std::lock_guard<std::mutex> guard(m_lockWrite);
    bool bOk = true;
    // Head blocks and data are kept apart because the data must follow the complete head. The temp
    // length grows only by blocks written in full, so it is the number of bytes AppendTempFile has
    // to find.
    if (m_uTransType == TRANS_TYPE_TEMP_APPEND) {
        if (uKind != 0) {
            bOk = WriteAll(m_hLocal, pData, uLen);
        } else {
            bOk = WriteAll(m_hTemp, pData, uLen);
            if (bOk) m_iTempFileLength += uLen;
        }
    } else if (m_uTransType == TRANS_SYSTEM_MPEG4_RESERVE) {
        if (uKind != 0) {
            // An index goes over the reserved space at the start of the file.
            if (m_uIndexState != INDEX_WRITE_JUST_WRITTEN && MOX_FileSeek(m_hLocal, 0, MOX_SEEK_SET, nullptr) != MOX_OK)
                bOk = false;
            bOk = bOk && WriteAll(m_hLocal, pData, uLen);
            m_uIndexState = INDEX_WRITE_JUST_WRITTEN;
        } else {
            // Data goes on from the current position, and the state noted next makes a later index
            // block seek back to the start. Further index blocks in a row find JUST_WRITTEN and
            // continue where the previous one ended, instead of overwriting it.
            bOk = WriteAll(m_hLocal, pData, uLen);
            m_uIndexState = INDEX_WRITE_DATA_FOLLOWED;
        }
    }
    // Logged for the first failure only; the flag is never cleared, so one lost block fails the
    // whole file.
    if (!bOk && !m_bWriteFailed) {
        // A converted file with a hole in it is no download.
        WriteDebugLog("download: converted output could not be written (kind %u, %u bytes)\n", uKind, uLen);
        m_bWriteFailed = true;
    }
}

}  // namespace gafren
