// The converting side of a download: the device stream goes through the
// stream converter into a file of another system format. By transform type
// the converter writes the file itself, or hands its output back to be
// written here: head blocks into the local file and data blocks into a
// temp file appended at the end (type 11), or an index reserved at the
// start of the file and written there last (type 14).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "play/convert/CStreamConvert.h"
#include "runtime/mox.h"

namespace gafren {

enum ETransType : uint32_t {
    TRANS_TYPE_NONE = 0,          // no conversion
    TRANS_TYPE_PLAIN = 2,         // no conversion
    TRANS_TYPE_TEMP_APPEND = 11,  // output by callback, data gathered in a temp file
    TRANS_SYSTEM_MPEG4_RESERVE = 14,
};

enum : uint32_t {
    CONVERT_MEDIA_HEADER_LEN = 40,
    CONVERT_INDEX_BYTES_PER_SECOND = 1920,
    CONVERT_COPY_PIECE = 204800,
};

enum EIndexWriteState : uint32_t {
    INDEX_WRITE_NONE = 0,
    INDEX_WRITE_JUST_WRITTEN = 1,  // the last block was a head or index block
    INDEX_WRITE_DATA_FOLLOWED = 2,
};

class CConvertDownload {
public:
    explicit CConvertDownload(uint32_t uTransType);
    ~CConvertDownload();
    CConvertDownload(const CConvertDownload&) = delete;
    CConvertDownload& operator=(const CConvertDownload&) = delete;

    static bool Converts(uint32_t uTransType) {
        return uTransType != TRANS_TYPE_NONE && uTransType != TRANS_TYPE_PLAIN;
    }
    // Seconds from the request's start time to its end time (0 when the
    // body names no valid pair, or the end is not after the start).
    static int64_t ParseTimeSpanSeconds(const char* szBody);
    // The temp file's name: the local path up to its last ".mp4" and
    // "temp.mp4"; without ".mp4" a fixed name in the local file's folder.
    static std::string TempFileName(const std::string& strLocalPath);

    // Loads the converter, opens the files its output needs and creates it
    // from the stream's media header. 0, or -1 with the last error set (3
    // library, 5 index too large, 10 or 40 files, 181 header refused);
    // nothing stays open or loaded after a failure.
    int32_t Open(const std::string& strLocalPath, const uint8_t* pMediaHeader, const char* szBody);
    // One block of the stream; false when the converter refused it.
    bool Feed(const uint8_t* pData, uint32_t uLen);
    // Stops the converter and completes the file (type 11: the temp file is
    // appended). True when the file got everything the converter produced;
    // false also when the converter would not stop, which is then released
    // and its files closed, so that the failed download's file can go.
    bool Close();
    // True once the converter is gone.
    bool Stopped() const { return !m_pConvert; }

    // Whether the local file was made by this download (and may be removed
    // when it fails).
    bool MadeLocalFile() const { return m_bMadeLocalFile; }
    const std::string& TempPath() const { return m_strTempPath; }
    uint32_t IndexSize() const { return m_uIndexSize; }

private:
    static void OnOutput(const VELQ_OUTPUT_INFO* pInfo, void* pUser);
    void WriteDataToFile(const uint8_t* pData, uint32_t uLen, uint32_t uKind);
    bool WriteAll(MOX_HANDLE hFile, const uint8_t* pData, uint32_t uLen);
    bool OpenOutputFiles();
    bool AppendTempFile();
    void CloseFiles();
    void Abandon();
    bool WritesOutput() const {
        return m_uTransType == TRANS_TYPE_TEMP_APPEND || m_uTransType == TRANS_SYSTEM_MPEG4_RESERVE;
    }

    const uint32_t m_uTransType;
    std::unique_ptr<CStreamConvert> m_pConvert;
    bool m_bLibLoaded = false;
    bool m_bMadeLocalFile = false;
    std::string m_strLocalPath;
    std::string m_strTempPath;
    uint32_t m_uIndexSize = 0;

    // The converter's output arrives on its own thread.
    std::mutex m_lockWrite;
    MOX_HANDLE m_hLocal = MOX_INVALID_FILE;
    MOX_HANDLE m_hTemp = MOX_INVALID_FILE;
    uint64_t m_iTempFileLength = 0;
    uint32_t m_uIndexState = INDEX_WRITE_NONE;
    bool m_bWriteFailed = false;
};

}  // namespace gafren
