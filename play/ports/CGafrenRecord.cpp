// Local recording of a play port: the stream's header and then every data
// block go through the stream converter into the target file; the port
// counts the bytes written so that the page can show the file size.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "play/convert/CFormatConvert.h"
#include "play/convert/CStreamConvert.h"
#include "play/ports/CGafren.h"
#include "runtime/mox.h"

namespace gafren {

// Starts, feeds, switches and stops the recording of one port. StartSave creates the converter
// from the stream header, WriteRecordData passes it each block, and RecordDataCallBack counts what
// it puts out. m_lockRecord guards the converter and the format library flag; it is not recursive,
// so StartSave, StopSave and StopRecording call the methods that take it without holding it. Each
// successful load of the stream converter library is matched by an unload once its converter has
// closed or failed to start, and a converter that will not close keeps its load.
enum : int32_t {
    RECORD_TO_FILE = 1,
    RECORD_EXTRA_NONE = 0,
    RECORD_FORMAT_CONVERT_FAILED = GF_ERROR_FORMATCONVERT_LOAD_ERROR,
};

namespace {

// Adds to the file size, staying at the top instead of wrapping.
void AddSaturating(std::atomic<uint32_t>& uCount, uint32_t uAdd) {
    uint32_t uOld = uCount.load();
    uint32_t uNew;
    do {
        // Compares before adding, so the sum cannot wrap: at 10 below the top, adding 20 gives
        // UINT32_MAX. A failed exchange reloads uOld, and the sum is worked out again from the new
        // value.
        uNew = uOld > UINT32_MAX - uAdd ? UINT32_MAX : uOld + uAdd;
    } while (!uCount.compare_exchange_weak(uOld, uNew));
}

}  // namespace

int32_t CGafren::StartSave(const char* pszFile, int32_t iTargetType) {
    if (!pszFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (m_bReconnecting.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (!m_bUseFormatConvert) return StartStreamConvertSave(pszFile, iTargetType);
    // A stream that asks for the format converter loads it, and still
    // records through the stream converter: a start never succeeds with
    // nothing written.
    const int32_t iFormat = StartFormatConvertSave();
    // Passes on either -1 (already started) or the load error code itself, so callers should test
    // for nonzero.
    if (iFormat != 0) return iFormat;
    // Takes the format library back when the recording itself cannot start; otherwise the next
    // StartSave would be refused as already started.
    if (StartStreamConvertSave(pszFile, iTargetType) != 0) {
        CKeepLastError keep;
        StopFormatConvertSave();
        return -1;
    }
    return 0;
}

int32_t CGafren::StartStreamConvertSave(const char* pszFile, int32_t iTargetType) {
    std::lock_guard<std::mutex> guard(m_lockRecord);
    if (m_pFileStreamConvert) {
        WriteDebugLog("==reocrd m_pFileStreamConvert != NULL!\n");
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    std::unique_ptr<CStreamConvert> pConvert(new (std::nothrow) CStreamConvert());
    if (!pConvert) {
        WriteDebugLog("Create stream convert failed![syserr: %d]\n", MOX_GetLastError());
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    if (!CStreamConvert::LoadConvertLib()) {
        SetSDKLastError(GF_ERROR_STREAMCONVERT_LOAD_ERROR);
        return -1;
    }
    pConvert->SetOutput(&CGafren::RecordDataCallBack, this);
    if (pConvert->GreateHead(pszFile, m_byHeader, static_cast<uint32_t>(iTargetType), RECORD_TO_FILE,
                             RECORD_EXTRA_NONE) != 0) {
        // The converter is destroyed while its library is still loaded; the unload must come
        // second.
        pConvert.reset();
        CStreamConvert::UnloadConvertLib();
        WriteDebugLog("Stream convert CreateHead failed!\n");
        SetSDKLastError(GF_ERROR_STREAMCONVERT_HEAD_ERROR);
        return -1;
    }
    // Stores instead of adding, so a count left from before is replaced and the new file starts at
    // the header length.
    m_iRecordedBytes.store(m_uHeaderLen);
    m_pFileStreamConvert = std::move(pConvert);
    return 0;
}

int32_t CGafren::StartFormatConvertSave() {
    std::lock_guard<std::mutex> guard(m_lockRecord);
    if (m_bFormatConvertLoaded) {
        WriteDebugLog("CGafren::StartFormatConvertSave already started\n");
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (!CFormatConvert::LoadLib()) {
        SetSDKLastError(static_cast<uint32_t>(RECORD_FORMAT_CONVERT_FAILED));
        return RECORD_FORMAT_CONVERT_FAILED;
    }
    m_bFormatConvertLoaded = true;
    return 0;
}

// Blocks that arrive with no recording running are dropped silently. The lock keeps a stop from
// destroying the converter in the middle of Convert.
void CGafren::WriteRecordData(const uint8_t* pBuf, uint32_t uLen) {
    std::lock_guard<std::mutex> guard(m_lockRecord);
    if (m_pFileStreamConvert) m_pFileStreamConvert->Convert(pBuf, uLen);
}

// Takes no lock and touches only the atomic count, so it cannot block when the converter calls it
// while m_lockRecord is held.
void CGafren::RecordDataCallBack(const VELQ_OUTPUT_INFO* pInfo, void* pUser) {
    CGafren* pThis = static_cast<CGafren*>(pUser);
    if (pThis && pInfo) AddSaturating(pThis->m_iRecordedBytes, pInfo->nLength);
}

int32_t CGafren::SwitchFile(const char* pszFile) {
    std::lock_guard<std::mutex> guard(m_lockRecord);
    // A null name gives the same order error as a port that is not recording.
    if (!m_pFileStreamConvert || !pszFile) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // Without the library's manual switch or an open handle the call fails with the switch error;
    // converter and count stay as they were.
    if (CStreamConvert::HasManualSwitch() && m_pFileStreamConvert->HasHandle()) {
        const int32_t iResult = m_pFileStreamConvert->ManualSwitch(pszFile);
        if (iResult == 0) {
            m_iRecordedBytes.store(m_uHeaderLen);
            return 0;
        }
        WriteDebugLog("CStreamConvert::Convert ManualSwitch fail %d [%#x]\n", iResult, static_cast<unsigned>(iResult));
    }
    SetSDKLastError(GF_ERROR_STREAMCONVERT_SWITCH_ERROR);
    return -1;
}

int32_t CGafren::StopStreamConvertSave() {
    std::lock_guard<std::mutex> guard(m_lockRecord);
    if (!m_pFileStreamConvert) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // Once the output is cleared no block reaches this port any more.
    m_pFileStreamConvert->SetOutput(nullptr, nullptr);
    if (m_pFileStreamConvert->Close() == 0) {
        m_pFileStreamConvert.reset();
        CStreamConvert::UnloadConvertLib();
    } else {
        // The handle's thread may still run: the converter keeps its
        // registry position, so that what the handle still sends reaches no
        // later recording, and the library stays loaded under it.
        WriteDebugLog("CGafren::StopStreamConvertSave the converter did not stop; kept with its library\n");
        // If the list cannot grow, push_back leaves the pointer unmoved, and release() gives it up
        // without destroying the converter. Either way m_pFileStreamConvert ends up null and a new
        // recording can start.
        try {
            m_stuckConverts.push_back(std::move(m_pFileStreamConvert));
        } catch (const std::bad_alloc&) {
            (void)m_pFileStreamConvert.release();  // left to its library
        }
    }
    m_iRecordedBytes.store(0);
    return 0;
}

int32_t CGafren::StopFormatConvertSave() {
    std::lock_guard<std::mutex> guard(m_lockRecord);
    if (!m_bFormatConvertLoaded) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    CFormatConvert::UnloadLib();
    m_bFormatConvertLoaded = false;
    m_iRecordedBytes.store(0);
    return 0;
}

int32_t CGafren::StopSave() {
    bool bRunning;
    {
        std::lock_guard<std::mutex> guard(m_lockRecord);
        // Only the check is made under the lock, because StopRecording takes the same lock again
        // through both stops.
        bRunning = m_pFileStreamConvert || m_bFormatConvertLoaded;
    }
    if (!bRunning) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    StopRecording();
    return 0;
}

void CGafren::ReleaseStuckConverts() {
    std::lock_guard<std::mutex> guard(m_lockRecord);
    for (std::unique_ptr<CStreamConvert>& pConvert : m_stuckConverts) {
        // A second try at closing. A converter that still refuses is given up without being
        // destroyed, and its library stays loaded because its thread may still run in it.
        if (pConvert->Close() == 0) {
            pConvert.reset();
            CStreamConvert::UnloadConvertLib();
        } else {
            WriteDebugLog("CGafren::ReleaseStuckConverts the converter did not stop; left to its library\n");
            (void)pConvert.release();
        }
    }
    m_stuckConverts.clear();
}

bool CGafren::StopRecording() {
    // Usually just one of the two is running, and the stop of the other sets an order error the
    // caller should not see.
    CKeepLastError keep;
    // Two separate statements, so that the format stop runs even when the stream stop has
    // succeeded; joined by || it would be skipped.
    const bool bStream = StopStreamConvertSave() == 0;
    const bool bFormat = StopFormatConvertSave() == 0;
    return bStream || bFormat;
}

}  // namespace gafren
