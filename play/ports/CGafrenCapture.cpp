// Picture captures of a play port: the player draws the picture into a
// buffer sized from the picture size, and the file is written whole under a
// temporary name first, so that a failed capture leaves no half file.
#include "play/ports/CGafrenCapture.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/codec/Base64.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "play/ports/CGafren.h"
#include "play/ports/CGafrenMgr.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

// Written beside the target, so the finished file reaches its real name by a move instead of by a
// second copy.
const char kTempSuffix[] = ".part";

enum : uint32_t { CAPTURE_FILE_MODE = 0644 };

// Frees a malloc'd block at scope end.
struct CFreeGuard {
    // The guard owns the block. Freeing null does nothing, so a guard can be built straight from
    // an allocation and tested for null afterwards.
    void* p;
    ~CFreeGuard() { std::free(p); }
};

// Writes the bytes to a temporary file beside the target and moves it over
// the target: 0, or -1 with 10 (create / move), 11 (write) or 40 (path too
// long for the temporary name).
int32_t WriteWholeFile(const char* pszFile, const uint8_t* pData, uint32_t uLen) {
    const size_t nLen = std::strlen(pszFile);
    // The sizeof counts the terminator, so ".part" adds 6. A path whose length plus 6 equals
    // MOX_PATH_MAX still passes, and one character more is refused before any file is touched.
    if (nLen + sizeof(kTempSuffix) > MOX_PATH_MAX) {
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        return -1;
    }
    const std::string strTemp = std::string(pszFile) + kTempSuffix;
    MOX_HANDLE hFile =
        MOX_OpenFile(strTemp.c_str(), MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, CAPTURE_FILE_MODE);
    if (hFile == MOX_INVALID_FILE) {
        WriteDebugLog("Create file failed! SysError:%d", MOX_GetLastError());
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    uint32_t uWritten = 0;
    // A short write counts as a failure even when the call itself reports MOX_OK.
    const bool bWritten = MOX_WriteFile(hFile, pData, uLen, &uWritten) == MOX_OK && uWritten == uLen;
    // Read before the close, which could replace the error the write left.
    const int32_t iSysError = MOX_GetLastError();
    // The close runs whatever the write returned, so the handle is released on both ways out, and
    // its own failure discards the file too. Up to this point an earlier capture under the target
    // name is untouched.
    const bool bClosed = MOX_CloseFile(hFile) == MOX_OK;
    if (!bWritten || !bClosed) {
        WriteDebugLog("Write file failed! SysError:%d", iSysError);
        MOX_DeleteFile(strTemp.c_str());
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
        return -1;
    }
    // The runtime's move never replaces: an old capture of the same name
    // goes first.
    MOX_DeleteFile(pszFile);
    if (MOX_MoveFile(strTemp.c_str(), pszFile) != MOX_OK) {
        WriteDebugLog("Create file failed! SysError:%d", MOX_GetLastError());
        MOX_DeleteFile(strTemp.c_str());
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    return 0;
}

// The caller owns the block and must free it. Null means the allocation error is already stored,
// so callers just return -1.
uint8_t* AllocPicture(uint32_t uSize) {
    uint8_t* pBuf = static_cast<uint8_t*>(std::malloc(uSize));
    if (!pBuf) {
        WriteDebugLog("Alloc data buffer failed! Size:%d, SysError:%d\n", static_cast<int32_t>(uSize),
                      MOX_GetLastError());
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
    }
    return pBuf;
}

// A player that claims more bytes than the buffer holds has not drawn a
// picture we can trust: nothing is written.
bool WrittenFits(uint32_t uWritten, uint32_t uSize) {
    if (uWritten <= uSize) return true;
    WriteDebugLog("CGafren capture: player wrote %u bytes into %u\n", uWritten, uSize);
    SetSDKLastError(GF_ERROR_BUFFER_SMALL_ERROR);
    return false;
}

}  // namespace

// Changes the width only for the one exact width combined with either of the two heights; every
// other size passes unchanged.
void CaptureWidthRule(int32_t* pWidth, int32_t iHeight) {
    if (*pWidth == static_cast<int32_t>(CAPTURE_WIDE_FROM) && (iHeight == static_cast<int32_t>(CAPTURE_WIDE_HEIGHT_A) ||
                                                               iHeight == static_cast<int32_t>(CAPTURE_WIDE_HEIGHT_B)))
        *pWidth = CAPTURE_WIDE_TO;
}

// Returns 0 for a size that cannot be captured: a side of zero or less, or a result above
// CAPTURE_BUFFER_MAX. A 1920 x 1080 picture has 2,073,600 pixels, which gives 3,110,400 bytes for
// JPEG and 8,294,400 plus CAPTURE_BMP_EXTRA for BMP. The product is formed in 64 bits because a
// size such as 50,000 x 50,000 already exceeds a 32-bit int.
uint32_t CaptureBufferSize(int32_t iWidth, int32_t iHeight, bool bJpeg) {
    if (iWidth <= 0 || iHeight <= 0) return 0;
    const int64_t iPixels = static_cast<int64_t>(iWidth) * iHeight;
    const int64_t iSize = bJpeg ? iPixels * 3 / 2 : iPixels * 4 + CAPTURE_BMP_EXTRA;
    return iSize > static_cast<int64_t>(CAPTURE_BUFFER_MAX) ? 0 : static_cast<uint32_t>(iSize);
}

// Callers hold m_lockPlayer. The width returned has already passed CaptureWidthRule, so buffers
// are sized from the adjusted width, not from the player's raw one.
int32_t CGafren::PictureSize(int32_t* pWidth, int32_t* pHeight) {
    *pWidth = *pHeight = 0;
    if (m_pPlayer->GetPictureSize(m_iPlayPort.load(), pWidth, pHeight) != 0) return -1;
    CaptureWidthRule(pWidth, *pHeight);
    return 0;
}

int32_t CGafren::CaptureToFile(const char* pszFile, bool bJpeg) {
    if (!pszFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Held until the file is written, so the port measured by PictureSize is the same one that
    // draws; a reconnect changes the player port under this lock.
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iWidth = 0, iHeight = 0;
    if (PictureSize(&iWidth, &iHeight) != 0) return -1;
    const uint32_t uSize = CaptureBufferSize(iWidth, iHeight, bJpeg);
    // No error is stored here for an unusable size, whereas CapturePictureUpload stores a
    // parameter error for the same case.
    if (uSize == 0) return -1;
    CFreeGuard buf{AllocPicture(uSize)};
    if (!buf.p) return -1;
    uint8_t* pBuf = static_cast<uint8_t*>(buf.p);
    uint32_t uWritten = 0;
    const int32_t iPort = m_iPlayPort.load();
    const int32_t iResult =
        bJpeg ? m_pPlayer->GetJPEG(iPort, pBuf, uSize, &uWritten) : m_pPlayer->GetBMP(iPort, pBuf, uSize, &uWritten);
    if (iResult != 0) {
        WriteDebugLog("CGafren::%sCapture player failed[%u]\n", bJpeg ? "JPEG" : "BMP", GetSDKLastError());
        return -1;
    }
    if (!WrittenFits(uWritten, uSize)) return -1;
    // Only the bytes the player reported go to the file; the buffer is an upper estimate and
    // usually larger.
    return WriteWholeFile(pszFile, pBuf, uWritten);
}

int32_t CGafren::JPEGCapture(const char* pszFile) { return CaptureToFile(pszFile, true); }

int32_t CGafren::BMPCapture(const char* pszFile) { return CaptureToFile(pszFile, false); }

int32_t CGafren::D3DCapture(const char* pszFile, int32_t iFormat, int32_t iWidth, int32_t iHeight) {
    // Zeroed first because the result of GetEngineSupport is not looked at: a record left unfilled
    // reads as no engine 3. This test precedes the path check, so without that engine even a null
    // path returns CAPTURE_NO_ENGINE.
    uint8_t abEngine[PLAY_ENGINE_RECORD_SIZE] = {};
    GetEngineSupport(abEngine);
    if (!abEngine[PLAY_ENGINE3_BYTE]) return CAPTURE_NO_ENGINE;
    if (!pszFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Any format value other than JPEG is captured as BMP.
    const bool bJpeg = iFormat == static_cast<int32_t>(CAPTURE_FORMAT_JPEG);
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    PLAY_D3D_CAPTURE record;
    std::memset(&record, 0, sizeof(record));
    // Both sides must be given to count as a custom size. With 640 x 0 the 640 is dropped and both
    // come from the picture, uCustomSize staying 0. Negative sides do count as custom and are then
    // refused by CaptureBufferSize. Custom sizes skip CaptureWidthRule.
    if (iWidth != 0 && iHeight != 0) {
        record.uCustomSize = 1;
    } else if (PictureSize(&iWidth, &iHeight) != 0) {
        return -1;
    }
    const uint32_t uSize = CaptureBufferSize(iWidth, iHeight, bJpeg);
    if (uSize == 0) {
        if (!bJpeg) SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    CFreeGuard buf{AllocPicture(uSize)};
    if (!buf.p) return -1;
    uint32_t uWritten = 0;
    record.pBuf = static_cast<uint8_t*>(buf.p);
    record.uBufSize = uSize;
    // The player reports its byte count through this pointer, and WrittenFits checks it after the
    // call.
    record.pWritten = &uWritten;
    record.uWidth = static_cast<uint32_t>(iWidth);
    record.uHeight = static_cast<uint32_t>(iHeight);
    if (m_pPlayer->GetD3DCapture(m_iPlayPort.load(), bJpeg ? CAPTURE_D3D_JPEG : CAPTURE_D3D_BMP, &record) != 0) {
        WriteDebugLog("CGafren::D3DCapture player failed[%u]\n", GetSDKLastError());
        return -1;
    }
    if (!WrittenFits(uWritten, uSize)) return -1;
    return WriteWholeFile(pszFile, record.pBuf, uWritten);
}

// On success the caller owns *ppText, a terminated block from calloc, and *pLength leaves out the
// terminator. On failure neither output is written.
int32_t CGafren::CapturePictureUpload(int32_t iFormat, char** ppText, int32_t* pLength) {
    if (!ppText || !pLength) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    const bool bJpeg = iFormat == static_cast<int32_t>(CAPTURE_FORMAT_JPEG);
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    int32_t iWidth = 0, iHeight = 0;
    if (PictureSize(&iWidth, &iHeight) != 0) return -1;
    const uint32_t uSize = CaptureBufferSize(iWidth, iHeight, bJpeg);
    if (uSize == 0) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CFreeGuard buf{AllocPicture(uSize)};
    if (!buf.p) return -1;
    uint8_t* pBuf = static_cast<uint8_t*>(buf.p);
    uint32_t uWritten = 0;
    const int32_t iPort = m_iPlayPort.load();
    const int32_t iResult =
        bJpeg ? m_pPlayer->GetJPEG(iPort, pBuf, uSize, &uWritten) : m_pPlayer->GetBMP(iPort, pBuf, uSize, &uWritten);
    if (iResult != 0) {
        WriteDebugLog("CGafren::capturePictureUpload player failed[%u]\n", GetSDKLastError());
        return -1;
    }
    if (!WrittenFits(uWritten, uSize)) return -1;
    CFreeGuard text{Base64Encode(uWritten, pBuf)};
    // An empty picture is treated as a failure too. The test comes after the encoding, so the
    // guard also frees whatever text was made for it.
    if (!text.p || uWritten == 0) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    const size_t nText = std::strlen(static_cast<char*>(text.p));
    // The extra zeroed byte is the terminator, since the copy below takes only the nText
    // characters: a text of 8 characters gets 9 bytes and a reported length of 8.
    char* pOut = static_cast<char*>(std::calloc(nText + 1, 1));
    if (!pOut) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    std::memcpy(pOut, text.p, nText);
    *pLength = static_cast<int32_t>(nText);
    *ppText = pOut;
    return 0;
}

// Works on a file in memory, with no play port or port lock involved. The three values and the
// output path go to the main player unexamined.
int32_t CGafrenMgr::ConvertToJpegFile(const char* pszInput, int32_t iValue1, int32_t iValue2, int32_t iValue3,
                                      const char* pszOutput) {
    if (!pszInput) {
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    MOX_HANDLE hFile = MOX_OpenFile(pszInput, MOX_FILE_READ, 0);
    if (hFile == MOX_INVALID_FILE) {
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    // Closes the input on every return below. It is destroyed after the buffer guard, so the file
    // stays open until the conversion has returned.
    struct CClose {
        MOX_HANDLE h;
        ~CClose() { MOX_CloseFile(h); }
    } close{hFile};
    MOX_FILESTAT_T stat;
    std::memset(&stat, 0, sizeof(stat));
    // A file of exactly CAPTURE_BUFFER_MAX bytes is refused here, while CaptureBufferSize still
    // accepts a buffer of that size.
    if (MOX_FileStat(hFile, &stat) != MOX_OK || stat.size >= CAPTURE_BUFFER_MAX) {
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    const uint32_t uSize = static_cast<uint32_t>(stat.size);
    // The additional byte keeps a zero behind the data and makes the request non-zero for an empty
    // file, which is passed on with size 0.
    CFreeGuard buf{std::calloc(uSize + 1, 1)};
    if (!buf.p) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    uint32_t uRead = 0;
    if (MOX_ReadFile(hFile, buf.p, uSize, &uRead) != MOX_OK || uRead != uSize) {
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        return -1;
    }
    return GetKinemodMgr(KINEMOD_TYPE_MAIN)
        ->ConvertToJpegFile(buf.p, uSize, static_cast<uint32_t>(iValue1), static_cast<uint32_t>(iValue2),
                            static_cast<uint32_t>(iValue3), pszOutput);
}

}  // namespace gafren
