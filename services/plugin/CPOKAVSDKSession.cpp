/*
 * Runs one plug-in job per session on a worker thread and lets the page poll it. PluginRun copies
 * and checks the page's two blocks, then starts RunWorker, which loads two frames and a data file,
 * calls the plug-in's create and process entries and writes two result files. GetProgress works
 * from another thread and meets the worker through m_hPlugin and m_bResultsWritten. The
 * description and path blocks carry no lock, so they must be filled before the thread starts.
 * SafeStop joins the worker before it releases the plug-in handle, and the library is unloaded
 * after that.
 */
#include "services/plugin/CPOKAVSDKSession.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/libs/ResultPolicies.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"
#include "services/plugin/CPOKAVSDKModule.h"

namespace gafren {

namespace {

// Byte offsets into the page's two blocks. The description's fields lie back to back: 48 parameter
// bytes at 2048 end at 2096, where the data path starts, and the pitch follows 1024 bytes later at
// 3120.
enum : uint32_t {
    DESC_PATH1 = 0,
    DESC_PATH2 = 1024,
    DESC_PARAMS = 2048,
    DESC_PARAMS_SIZE = 48,
    DESC_DATA_PATH = 2096,
    DESC_PITCH = 3120,
    PATHS_OUT1 = 0,
    PATHS_OUT2 = 1024,
    // Frames larger than this (beyond an 8K picture) are refused before
    // anything is allocated: the sizes come from the page.
    POKAV_MAX_FRAME_BYTES = 64u * 1024u * 1024u,
};
enum : uint32_t { YUV420_NUM = 3, YUV420_DEN = 2, POKAV_INPUT_FRAMES = 2 };
// What the page sees while the plug-in is done but the files are not yet.
enum : int32_t { POKAV_PROGRESS_WRITING = 90 };

struct CFreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, CFreeDeleter>;
Buffer ZeroedBuffer(uint64_t nSize) { return Buffer(static_cast<uint8_t*>(std::calloc(nSize, 1))); }

uint32_t DescU32(const uint8_t* pDesc, uint32_t nOffset) {
    uint32_t n;
    std::memcpy(&n, pDesc + nOffset, sizeof(n));
    return n;
}

// 1920 x 1080 gives 2,073,600 x 3 / 2 = 3,110,400 bytes. Widening the width first keeps a product
// like 65536 x 65536 from wrapping to 0 in 32 bits.
uint64_t FrameBytes(uint32_t nWidth, uint32_t nHeight) {
    // planar YUV 4:2:0: a full-size luma plane and two quarter-size chroma planes
    return static_cast<uint64_t>(nWidth) * nHeight * YUV420_NUM / YUV420_DEN;
}

// A path field holds a terminated path.
bool Terminated(const uint8_t* pField, size_t nSize) { return std::memchr(pField, 0, nSize) != nullptr; }
const char* PathAt(const uint8_t* pBlock, uint32_t nOffset) { return reinterpret_cast<const char*>(pBlock + nOffset); }

// A path checked to end within the page's buffer, copied with its terminator.
void CopyPagePath(char* pOut, const uint8_t* pField) {
    const size_t nLen = strnlen(reinterpret_cast<const char*>(pField), POKAV_PAGE_PATH_SIZE - 1);
    std::memcpy(pOut, pField, nLen);
    pOut[nLen] = '\0';
}

// Reads at most nMax bytes of the file; the count read, or -1 (error stored).
int64_t ReadFileInto(const char* pszPath, uint8_t* pBuffer, uint32_t nMax) {
    MOX_HANDLE hFile = MOX_OpenFile(pszPath, MOX_FILE_READ, 0);
    if (hFile == MOX_INVALID_FILE || !hFile) {
        WriteDebugLog("CPOKAVSDKSession::ReadFile MOX_OpenFile failed!path =%s, SysErr:%d\n", pszPath,
                      MOX_GetLastError());
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    MOX_FILESTAT_T stat{};
    if (MOX_FileStat(hFile, &stat) != 0) {
        WriteDebugLog("CPOKAVSDKSession::ReadFile MOX_FileStat failed!,path =%s\n", pszPath);
        SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
        MOX_CloseFile(hFile);
        return -1;
    }
    // A longer file is cut at nMax and a shorter one is no error; the caller learns the count.
    // Comparing in 64 bits before the cast keeps a size above 4 GiB from wrapping to a small one.
    const uint32_t nWant = static_cast<uint32_t>(std::min<uint64_t>(stat.size, nMax));
    uint32_t nTotal = 0;
    while (nTotal < nWant) {
        uint32_t nRead = 0;
        if (MOX_ReadFile(hFile, pBuffer + nTotal, nWant - nTotal, &nRead) != 0) {
            WriteDebugLog("CPOKAVSDKSession::ReadFile MOX_ReadFile failed!,path =%s \n", pszPath);
            SetSDKLastError(GF_ERROR_FILE_READ_ERROR);
            MOX_CloseFile(hFile);
            return -1;
        }
        if (nRead == 0) break;  // the file shrank meanwhile
        nTotal += nRead;
    }
    MOX_CloseFile(hFile);
    return nTotal;
}

bool WriteFileFrom(const char* pszPath, const uint8_t* pData, uint32_t nSize) {
    // Truncating matters when the path already holds a longer file, whose tail would otherwise
    // remain behind the new data.
    MOX_HANDLE hFile = MOX_OpenFile(pszPath, MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0);
    if (hFile == MOX_INVALID_FILE || !hFile) {
        WriteDebugLog("CPOKAVSDKSession::WriteFile MOX_OpenFile error!\n");
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);  // an output that cannot be written
        return false;
    }
    uint32_t nTotal = 0;
    while (nTotal < nSize) {
        uint32_t nWritten = 0;
        if (MOX_WriteFile(hFile, pData + nTotal, nSize - nTotal, &nWritten) != 0 || nWritten == 0) {
            WriteDebugLog("CPOKAVSDKSession::WriteFile MOX_WriteFile error!\n");
            SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
            MOX_CloseFile(hFile);
            return false;
        }
        nTotal += nWritten;
    }
    MOX_CloseFile(hFile);
    return true;
}

// A refused plug-in call: its line, then its code as the last error.
struct PluginCodeError {
    explicit PluginCodeError(const char* pszEntryLine) : pszLine(pszEntryLine) {}
    void operator()(int64_t nResult) const {
        WriteDebugLog(" GetOtherSDKMDAPI()->%s, error = %d", pszLine, static_cast<int32_t>(nResult));
        SetSDKLastError(static_cast<uint32_t>(nResult));
    }
    const char* pszLine;
};

}  // namespace

// m_bLoaded remembers whether this session's load succeeded, so the destructor gives back just
// what the constructor took.
CPOKAVSDKSession::CPOKAVSDKSession(int32_t iIndex) : CEngineSession(iIndex) {
    // A library that does not load shows later as missing entry points.
    m_bLoaded = CPOKAVSDKModule::LoadPOKAVSDKMdLib();
}

// SafeStop comes first because both the worker and the release call need the library's entries.
CPOKAVSDKSession::~CPOKAVSDKSession() {
    SafeStop();
    if (m_bLoaded) CPOKAVSDKModule::UnloadPOKAVSDKMdLib();
}

int32_t CPOKAVSDKSession::StopSession() {
    SafeStop();
    return 0;
}

bool CPOKAVSDKSession::OnSessionThread() const {
    const uint32_t uId = m_uThreadId.load();
    return uId != 0 && uId == MOX_Thread_GetSelfId();
}

// The worker returns at once because waiting for itself would never end. Another caller waits
// until the worker has run through, then takes the handle with exchange, so a second stop finds
// null and releases nothing.
void CPOKAVSDKSession::SafeStop() {
    if (OnSessionThread()) return;  // the reaper finishes the stop off the worker
    if (m_hThread) {
        MOX_Thread_Wait(m_hThread);
        m_hThread = nullptr;
    }
    void* hPlugin = m_hPlugin.exchange(nullptr);
    if (hPlugin) {
        CPOKAVSDKModule::Unit().Call(&POKAV_API::pPOKAV_Plugin_Release, "POKAV_Plugin_Release",
                                     ResultAsIs<int32_t>(LIB_RESULT_FAILED), &hPlugin);
    }
}

// Returns 0 once the worker is started, not when the job is done. The checks run on the copies, so
// the worker uses the very bytes that were tested, and the page may reuse its blocks after the
// call.
int32_t CPOKAVSDKSession::PluginRun(const void* pDescription, const void* pOutputPaths) {
    if (!pDescription || !pOutputPaths) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::memcpy(m_abDescription, pDescription, sizeof(m_abDescription));
    std::memcpy(m_abOutputPaths, pOutputPaths, sizeof(m_abOutputPaths));
    // Every path must end inside its field; the output paths must fit the
    // page's buffers whole, since they are handed back at the end.
    const bool bPathsOk = Terminated(m_abDescription + DESC_PATH1, POKAV_PATH_FIELD) &&
                          Terminated(m_abDescription + DESC_PATH2, POKAV_PATH_FIELD) &&
                          Terminated(m_abDescription + DESC_DATA_PATH, POKAV_PATH_FIELD) &&
                          Terminated(m_abOutputPaths + PATHS_OUT1, POKAV_PAGE_PATH_SIZE) &&
                          Terminated(m_abOutputPaths + PATHS_OUT2, POKAV_PAGE_PATH_SIZE);
    if (!bPathsOk) {
        WriteDebugLog("CPOKAVSDKSession::PluginRun path not terminated or too long");
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (MOX_Thread_Create(&m_hThread, &CPOKAVSDKSession::POKAVThread, this, MOX_STACK_WORKER, 0) != 0 || !m_hThread) {
        m_hThread = nullptr;
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    return 0;
}

// While the plug-in runs, its number is passed on as it is. Once it says done the page gets 90
// until both files are written, and only then the done value with the two paths, so a page that
// sees done can open the files. Null path pointers matter only at that last step.
int32_t CPOKAVSDKSession::GetProgress(char* pPath1, char* pPath2) {
    const int32_t iProgress =
        CPOKAVSDKModule::Unit().Call(&POKAV_API::pPOKAV_Plugin_GetProgress, "POKAV_Plugin_GetProgress",
                                     ResultAsIs<int32_t>(LIB_RESULT_FAILED), m_hPlugin.load());
    if (iProgress != static_cast<int32_t>(POKAV_PROGRESS_DONE)) return iProgress;
    if (!m_bResultsWritten.load()) return POKAV_PROGRESS_WRITING;
    if (!pPath1 || !pPath2) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    CopyPagePath(pPath1, m_abOutputPaths + PATHS_OUT1);
    CopyPagePath(pPath2, m_abOutputPaths + PATHS_OUT2);
    return iProgress;
}

uint32_t CPOKAVSDKSession::POKAVThread(void* pArg) {
    if (pArg) static_cast<CPOKAVSDKSession*>(pArg)->RunWorker();
    return 0;
}

void CPOKAVSDKSession::RunWorker() {
    // Stored before any work, so a stop made from this thread is recognised and does not join
    // itself.
    m_uThreadId.store(MOX_Thread_GetSelfId());
    const uint64_t nInFrame = FrameBytes(DescU32(m_abDescription, DESC_PARAMS + sizeof(uint32_t) * POKAV_PARAM_W),
                                         DescU32(m_abDescription, DESC_PARAMS + sizeof(uint32_t) * POKAV_PARAM_H));
    const uint64_t nOutFrame = FrameBytes(DescU32(m_abDescription, DESC_PARAMS + sizeof(uint32_t) * POKAV_PARAM_OUT_W),
                                          DescU32(m_abDescription, DESC_PARAMS + sizeof(uint32_t) * POKAV_PARAM_OUT_H));
    // A 7680 x 4320 frame needs 49,766,400 bytes and passes the limit of 67,108,864. The limit
    // also lets the sizes be cast to 32 bits further down.
    if (nInFrame > POKAV_MAX_FRAME_BYTES || nOutFrame > POKAV_MAX_FRAME_BYTES) {
        WriteDebugLog("CPOKAVSDKSession::POKAVThread frame size out of range");
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        SendPageMessage(GetIndex(), GF_POKAV_FINISH);
        return;
    }
    // The spare byte keeps each request above zero: calloc may answer a zero size with null, which
    // would look like a failed allocation.
    Buffer pResult = ZeroedBuffer(POKAV_RESULT_SIZE + 1);
    Buffer pOutFrame = ZeroedBuffer(nOutFrame + 1);
    Buffer pFrames = ZeroedBuffer(POKAV_INPUT_FRAMES * nInFrame + 1);
    Buffer pData = ZeroedBuffer(POKAV_DATA_SIZE + 1);
    if (!pResult || !pOutFrame || !pFrames || !pData) {
        WriteDebugLog("new error!");
        return;
    }
    bool bOk = false;
    do {
        // A short file is accepted: with 3,110,400 bytes expected and 3,000,000 read, frame 2
        // starts at 3,000,000 and the rest of the buffer stays zero. nRead1 never exceeds
        // nInFrame, so two frames always fit.
        const int64_t nRead1 =
            ReadFileInto(PathAt(m_abDescription, DESC_PATH1), pFrames.get(), static_cast<uint32_t>(nInFrame));
        if (nRead1 < 0) {
            WriteDebugLog("CPOKAVSDKSession::POKAVThread ReadFile error! filepath =%s",
                          PathAt(m_abDescription, DESC_PATH1));
            break;
        }
        // Frame 2 goes directly behind what frame 1 gave.
        if (ReadFileInto(PathAt(m_abDescription, DESC_PATH2), pFrames.get() + nRead1, static_cast<uint32_t>(nInFrame)) <
            0) {
            WriteDebugLog("CPOKAVSDKSession::POKAVThread ReadFile error! filepath =%s",
                          PathAt(m_abDescription, DESC_PATH2));
            break;
        }
        if (ReadFileInto(PathAt(m_abDescription, DESC_DATA_PATH), pData.get(), POKAV_DATA_SIZE) < 0) {
            WriteDebugLog("CPOKAVSDKSession::POKAVThread ReadFile error! filepath=%s",
                          PathAt(m_abDescription, DESC_DATA_PATH));
            break;
        }
        POKAV_INPUT input{};
        input.pFrames = pFrames.get();
        std::memcpy(input.aParams, m_abDescription + DESC_PARAMS, DESC_PARAMS_SIZE);
        input.pData = pData.get();
        std::memcpy(&input.fPitch, m_abDescription + DESC_PITCH, sizeof(input.fPitch));
        WriteDebugLog("CPOKAVSDKSession::POKAVThread T_pitch = %f", static_cast<double>(input.fPitch));

        // The plug-in writes its handle here; the page's thread sees it once published.
        void* hPlugin = nullptr;
        const int32_t iCreate = CPOKAVSDKModule::Unit().Call(
            &POKAV_API::pPOKAV_Plugin_Create, "POKAV_Plugin_Create",
            ZeroIsSuccess<PluginCodeError>(PluginCodeError("pOtherSDK_POKAV_PluginCreate")), &input, &hPlugin);
        // Published before the process call, so GetProgress can ask about the running job. It is
        // stored even when create failed, so SafeStop releases a handle that was written anyway.
        m_hPlugin.store(hPlugin);
        if (iCreate != LIB_RESULT_SUCCESS) {
            WriteDebugLog("CPOKAVSDKSession::POKAVThread GetPOKAVSDKMDUnitMgr()->POKAVPluginCreate error!  ret = %d",
                          iCreate);
            break;
        }
        POKAV_OUTPUT output{pResult.get(), pOutFrame.get()};
        const int32_t iProcess = CPOKAVSDKModule::Unit().Call(
            &POKAV_API::pPOKAV_Plugin_Process, "POKAV_Plugin_Process",
            ZeroIsSuccess<PluginCodeError>(PluginCodeError("pOtherSDK_POKAV_PluginProcess")), hPlugin, &input, &output);
        if (iProcess != LIB_RESULT_SUCCESS) {
            WriteDebugLog("CPOKAVSDKSession::POKAVThread GetPOKAVSDKMDUnitMgr()->POKAVPluginRun error!  ret = %d",
                          iProcess);
            break;
        }
        // The first path gets the picture and the second the result block, the reverse of their
        // order in POKAV_OUTPUT. The && leaves the second file unwritten when the first fails.
        if (WriteFileFrom(PathAt(m_abOutputPaths, PATHS_OUT1), pOutFrame.get(), static_cast<uint32_t>(nOutFrame)) &&
            WriteFileFrom(PathAt(m_abOutputPaths, PATHS_OUT2), pResult.get(), POKAV_RESULT_SIZE)) {
            // Set after both writes because GetProgress takes it as leave to hand out the paths.
            m_bResultsWritten.store(true);
            bOk = true;
            break;
        }
        WriteDebugLog("CPOKAVSDKSession::POKAVThread WriteFile error!");
    } while (false);
    // GF_POKAV_FINISH goes out here only for a failed job; the page learns of success by polling
    // GetProgress.
    if (!bOk) SendPageMessage(GetIndex(), GF_POKAV_FINISH);
}

}  // namespace gafren
