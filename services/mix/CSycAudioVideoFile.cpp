/*
 * Runs one mix from the page's request to the finished output. ProcessMix checks the paths, opens
 * the sources and raw files and starts the worker, which feeds the video and then each audio
 * source through the transform library. The library's detail callbacks turn the frames into raw
 * records, and MixAndRepack then merges these into the output. The video has to come first,
 * because its callbacks set m_uEncrypted, which the audio parses and the output key depend on.
 * Failures meet in Fail, and Release gives up the handles and the temporary folder once, whichever
 * path reaches it first.
 */
#include "services/mix/CSycAudioVideoFile.h"

#include <cstring>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/convert/CStreamConvert.h"
#include "services/mix/MixSecretKey.h"
#include "services/mix/MixVelq.h"

namespace gafren {

namespace {

const uint8_t kFourcc[] = {'Z', 'O', 'W', 'P'};

// The writes go through a volatile pointer, so the compiler may not drop them although the buffer
// is not read again.
void Wipe(void* p, size_t n) {
    volatile uint8_t* pBytes = static_cast<volatile uint8_t*>(p);
    while (n--)
        *pBytes++ = 0;
}

// Takes the handle by reference and nulls it, so closing the same member again does nothing. This
// lets ParseSource close files early and Release go over all of them later.
void CloseFile(MOX_HANDLE& hFile) {
    if (hFile && hFile != MOX_INVALID_FILE) MOX_CloseFile(hFile);
    hFile = nullptr;
}

MOX_HANDLE OpenFile(const std::string& strPath, uint32_t uFlags) {
    MOX_HANDLE hFile = MOX_OpenFile(strPath.c_str(), uFlags, 0);
    return hFile == MOX_INVALID_FILE ? nullptr : hFile;
}

// Up to nLen bytes; fewer only at the end of the file or on an error.
uint32_t ReadUpTo(MOX_HANDLE hFile, uint8_t* pOut, uint32_t nLen) {
    uint32_t nDone = 0;
    while (nDone < nLen) {
        uint32_t nRead = 0;
        if (MOX_ReadFile(hFile, pOut + nDone, nLen - nDone, &nRead) != 0 || nRead == 0) break;
        nDone += nRead;
    }
    return nDone;
}

// Translates the page's key type into the library's numbering: 1 stays 1, 2 becomes 4 and any
// other value becomes 0.
uint32_t SourceKeyType(uint32_t uPageType) {
    if (uPageType == MIX_PAGE_KEY_TYPE_1) return MIX_SOURCE_KEY_TYPE_1;
    if (uPageType == MIX_PAGE_KEY_TYPE_2) return MIX_SOURCE_KEY_TYPE_2;
    return MIX_SOURCE_KEY_TYPE_OTHER;
}

}  // namespace

CSycAudioVideoFile::CSycAudioVideoFile(int32_t iIndex) : CEngineSession(iIndex) {}

// The worker uses this object until it returns, so it is waited for before anything is released.
// After a completed StopMix the thread handle is null and m_bLoaded false, so neither the wait nor
// the unload happens twice.
CSycAudioVideoFile::~CSycAudioVideoFile() {
    m_bStop.store(true);
    if (m_hThread) {
        MOX_Thread_Wait(m_hThread);
        m_hThread = nullptr;
    }
    Release();
    if (m_bLoaded) CStreamConvert::UnloadConvertLib();
}

int32_t CSycAudioVideoFile::SetSecretKey(uint32_t uType, const char* pRecord) {
    if (SetMixSecretKey(uType, pRecord) != 0) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    return 0;
}

// With the video "/rec/a.mp4", "mix.mp4" becomes "/rec/mix.mp4", while "C:\mix.mp4" and
// "/out/mix.mp4" stay as given. The test for empty has to come first, because strOutput[0] is
// looked at after it.
std::string CSycAudioVideoFile::PlaceOutput(const std::string& strVideo, const std::string& strOutput) {
    if (strOutput.empty() || strOutput.find(':') != std::string::npos || strOutput[0] == '/' || strOutput[0] == '\\')
        return strOutput;
    return MixFolderOf(strVideo) + strOutput;
}

bool CSycAudioVideoFile::ProcessMix(const char* pszVideo, const char* const* ppAudio, int32_t iCount,
                                    const char* pszOutput) {
    if (!pszVideo || !ppAudio || iCount < 1 || iCount > MIX_AUDIO_MAX) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return false;
    }
    for (int32_t i = 0; i < iCount; ++i) {
        if (!ppAudio[i]) {
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
            return false;
        }
    }
    // A path is refused whole rather than cut to its field.
    bool bTooLong = std::strlen(pszVideo) > MIX_VIDEO_PATH_MAX;
    for (int32_t i = 0; i < iCount; ++i)
        bTooLong = bTooLong || std::strlen(ppAudio[i]) > MIX_AUDIO_PATH_MAX;
    m_strVideo = pszVideo;
    m_strOutput = PlaceOutput(m_strVideo, pszOutput ? pszOutput : "");
    // The length is tested after PlaceOutput, since the video's folder may have been put in front
    // of a short name.
    if (bTooLong || m_strOutput.size() > MIX_OUTPUT_PATH_MAX) {
        SetSDKLastError(GF_ERROR_PATH_TOO_LONG_ERROR);
        return false;
    }
    m_audioPaths.assign(ppAudio, ppAudio + iCount);
    // Remembered so that the unload in StopMix or the destructor matches a load that succeeded. A
    // failure further down does not unload at once; that waits for one of those two.
    m_bLoaded = CStreamConvert::LoadConvertLib() == 1;  // a library that is missing shows in the parse
    if (!OpenFiles()) {
        WriteDebugLog("init failed");
        Release();
        return false;
    }
    if (MOX_Thread_Create(&m_hThread, &CSycAudioVideoFile::MixThreadEntry, this, MOX_STACK_WORKER, 0) != 0 ||
        !m_hThread) {
        m_hThread = nullptr;
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        Release();
        return false;
    }
    return true;
}

// Stops at the first file that does not open and leaves the earlier ones open; ProcessMix then
// calls Release, which closes them and removes the folder.
bool CSycAudioVideoFile::OpenFiles() {
    m_hVideoSource = OpenFile(m_strVideo, MOX_FILE_READ);
    if (!m_hVideoSource) {
        WriteDebugLog("Open Video source file failed: %s", m_strVideo.c_str());
        return false;
    }
    // The raw files live in a folder of this mix's own, beside the output.
    std::string strParent = MixFolderOf(m_strOutput);
    // An output without a folder part puts the raw files beside the video; if the video is a bare
    // name too, they go to the current folder.
    if (strParent.empty()) strParent = MixFolderOf(m_strVideo);
    const uint32_t uRawFlags = MOX_FILE_READ | MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_EXCL;
    // If the folder cannot be made, m_hVideoRaw stays null, so the check below covers both
    // failures.
    if (m_tempFolder.Create(strParent)) m_hVideoRaw = OpenFile(m_tempFolder.VideoRawPath(), uRawFlags);
    if (!m_hVideoRaw) {
        WriteDebugLog("Open Video raw tmp file failed: %s", m_tempFolder.VideoRawPath().c_str());
        return false;
    }
    for (size_t i = 0; i < m_audioPaths.size(); ++i) {
        MOX_HANDLE hAudio = OpenFile(m_audioPaths[i], MOX_FILE_READ);
        if (!hAudio) {
            WriteDebugLog("Open Audio source file(%d) failed: %s", static_cast<int32_t>(i), m_audioPaths[i].c_str());
            return false;
        }
        m_audioSources.push_back(hAudio);
    }
    m_hAudioRaw = OpenFile(m_tempFolder.AudioRawPath(), uRawFlags);
    if (!m_hAudioRaw) {
        WriteDebugLog("Open Audio raw tmp file failed: %s", m_tempFolder.AudioRawPath().c_str());
        return false;
    }
    return true;
}

// A thread cannot wait for itself, so on the worker this only raises the flag. Elsewhere the order
// matters: the worker has to end before Release closes the handles it uses, and the library is
// unloaded last because Release may still stop and release the output handle through it.
bool CSycAudioVideoFile::StopMix() {
    m_bStop.store(true);
    if (OnSessionThread()) return true;  // the session's last reference ends it off this thread
    if (m_hThread) {
        MOX_Thread_Wait(m_hThread);
        m_hThread = nullptr;
    }
    Release();
    if (m_bLoaded) {
        CStreamConvert::UnloadConvertLib();
        m_bLoaded = false;
    }
    return true;
}

int32_t CSycAudioVideoFile::StopSession() {
    StopMix();
    return 0;
}

bool CSycAudioVideoFile::OnSessionThread() const {
    // Zero until the worker has stored its own id, so no caller is taken for the worker before
    // that.
    const uint32_t uId = m_uThreadId.load();
    return uId != 0 && uId == MOX_Thread_GetSelfId();
}

uint32_t CSycAudioVideoFile::MixThreadEntry(void* pArg) {
    static_cast<CSycAudioVideoFile*>(pArg)->MixThread();
    return 0;
}

// The page sees the failure once everything is released.
void CSycAudioVideoFile::Fail() {
    Release();
    // A specific error stored by ParseSource or FeedSource takes the place of the general failure
    // status. Both run on the worker, as this does, so m_iWorkError needs no atomic.
    m_iStatus.store(m_iWorkError ? m_iWorkError : MIX_STATUS_FAILED);
}

void CSycAudioVideoFile::MixThread() {
    m_uThreadId.store(MOX_Thread_GetSelfId());
    if (!ParseSource(true, -1)) {
        WriteDebugLog("Parse and generate video rawdata with pack param failed");
        Fail();
        return;
    }
    // Zero means "not taken yet": ParseSource fills the header from the first audio source, and
    // tries the next source if that format was 0 as well.
    m_audioHeader.audio_format = 0;
    for (size_t i = 0; i < m_audioSources.size(); ++i) {
        if (m_bStop.load()) {
            Fail();
            return;
        }
        if (!ParseSource(false, static_cast<int32_t>(i))) {
            WriteDebugLog("Parse and generate audio(%d) rawdata with pack param failed", static_cast<int32_t>(i));
            Fail();
            return;
        }
    }
    m_iProgress.store(MIX_PROGRESS_PARSED);
    // All audio sources append to this one file, so it is closed only after the last of them.
    // MixAndRepack opens it again by path for reading.
    CloseFile(m_hAudioRaw);
    if (m_bStop.load()) {
        Fail();
        return;
    }
    if (!MixAndRepack()) {
        WriteDebugLog("Mix video and audio rawdata and repack failed");
        Fail();
        return;
    }
    // The output file is whole only once its handle has stopped: the page
    // sees 100 after that, and after the raw files are gone.
    void* hOutput = m_hOutput;
    // Taken out of the member so that Release, here or through Fail, does not stop the same handle
    // a second time. The handle is released even if the stop failed, but only the stop decides
    // whether the mix succeeded.
    m_hOutput = nullptr;
    const bool bStopped = MixVelqOk(MixVelq(&VELQ_API::pVELQ_Stop, "Stop", hOutput));
    if (!MixVelqOk(MixVelq(&VELQ_API::pVELQ_Release, "Release", hOutput))) WriteDebugLog("VELQ_Release failed");
    if (!bStopped) {
        WriteDebugLog("Stop output transform handle failed");
        Fail();
        return;
    }
    Release();
    m_iStatus.store(MIX_STATUS_OK);
    m_iProgress.store(MIX_PROGRESS_DONE);
}

// Both calls are made even if the first fails, and failures are only logged, as this runs on
// cleanup paths. The caller's pointer is nulled, so a repeated call returns at once.
void CSycAudioVideoFile::StopAndRelease(void*& hHandle) {
    if (!hHandle) return;
    const std::optional<int32_t> iStop = MixVelq(&VELQ_API::pVELQ_Stop, "Stop", hHandle);
    if (!MixVelqOk(iStop)) WriteDebugLog("VELQ_Stop failed: 0x%08x", MixVelqCode(iStop));
    const std::optional<int32_t> iRelease = MixVelq(&VELQ_API::pVELQ_Release, "Release", hHandle);
    if (!MixVelqOk(iRelease)) WriteDebugLog("VELQ_Release failed: 0x%08x", MixVelqCode(iRelease));
    hHandle = nullptr;
}

bool CSycAudioVideoFile::SetHandleKey(void* hHandle, uint32_t uKeyType) {
    uint8_t abKey[MIX_KEY_SIZE];
    if (!PrepareMixKey(abKey)) {
        WriteDebugLog("Prepare secret key failed");
        return false;
    }
    const std::optional<int32_t> iResult =
        MixVelq(&VELQ_API::pVELQ_SetEncryptKey, "SetEncryptKey", hHandle, uKeyType, static_cast<const uint8_t*>(abKey),
                static_cast<uint32_t>(VELQ_KEY_BITS));
    // Done before the result is looked at, so the key does not stay on the stack whether the
    // library took it or not.
    Wipe(abKey, sizeof(abKey));
    if (!MixVelqOk(iResult)) {
        WriteDebugLog("SetEncryptKey failed: %d", iResult ? *iResult : -1);
        return false;
    }
    return true;
}

// Sends one source through its own demux handle, while the callbacks write the raw records. iAudio
// is used only when bVideo is false. Returns before the handle exists leave the source open for
// Release; after that, every failure breaks out of the do block so that the handle is still
// stopped and released.
bool CSycAudioVideoFile::ParseSource(bool bVideo, int32_t iAudio) {
    const char* pszKind = bVideo ? "Video" : "Audio";
    MOX_HANDLE& hSource = bVideo ? m_hVideoSource : m_audioSources[static_cast<size_t>(iAudio)];
    uint8_t abHeader[QOR_MEDIAINFO_SIZE];
    // This also moves the file position past the header, so FeedSource starts with the data behind
    // it; the library gets the header through param.pMediaInfo instead.
    if (ReadUpTo(hSource, abHeader, sizeof(abHeader)) != sizeof(abHeader) ||
        std::memcmp(abHeader, kFourcc, sizeof(kFourcc)) != 0) {
        WriteDebugLog("Load %s source PWOZ failed", pszKind);
        return false;
    }
    if (bVideo) {
        std::memcpy(m_abVideoHeader, abHeader, sizeof(abHeader));
    } else if (m_audioHeader.audio_format == 0) {
        // Taken before the frames, so that every audio record carries the format.
        ParseMediaHeader(abHeader, &m_audioHeader);
    }
    if (m_bStop.load()) return false;

    VELQ_CREATE_PARAM param;
    std::memset(&param, 0, sizeof(param));
    param.pMediaInfo = abHeader;
    param.nHeaderLen = VELQ_HEADER_LEN;
    param.nTargetType = VELQ_TARGET_DEMUX;
    param.nExtra = VELQ_DEMUX_EXTRA;
    void* hHandle = nullptr;
    const std::optional<int32_t> iCreate = MixVelq(&VELQ_API::pVELQ_Create, "Create", &hHandle, &param);
    if (!MixVelqOk(iCreate) || !hHandle) {
        WriteDebugLog("[DEMUX] VELQ_Create failed: 0x%08x", MixVelqCode(iCreate));
        return false;
    }
    bool bOk = false;
    do {
        // During the video parse the flag is still 0 here, as it is set by the callbacks of that
        // very parse. The test therefore takes effect from the first audio source on.
        if (m_uEncrypted.load() != 0 && !MixKeyTextSet()) {
            WriteDebugLog("%s source is encrypted and no secret key is set", pszKind);
            m_iWorkError = GF_ERROR_MIX_INPUT_ERROR;
            SetSDKLastError(GF_ERROR_MIX_INPUT_ERROR);
            break;
        }
        // A key that is set is handed over whether or not the source is known to be encrypted.
        if (MixKeyTextSet() && !SetHandleKey(hHandle, SourceKeyType(GetMixKeyType()))) break;
        if (!bVideo) {
            VELQ_CAPACITY capacity = {};
            capacity.nCapacity = VELQ_CAPACITY_AUDIO;
            const std::optional<int32_t> iCap = MixVelq(&VELQ_API::pVELQ_EnableCapacity, "EnableCapacity", hHandle,
                                                        static_cast<const VELQ_CAPACITY*>(&capacity));
            // Not fatal: the parse goes on without the capacity.
            if (!MixVelqOk(iCap)) WriteDebugLog("VELQ_EnableCapacity failed: 0x%08x", MixVelqCode(iCap));
        }
        if (m_bStop.load()) break;
        // Registered before Start and before any input, so that no frame is delivered without a
        // receiver. The object itself is passed as user data, which the static callbacks cast
        // back.
        const std::optional<int32_t> iRegister =
            MixVelq(&VELQ_API::pVELQ_RegisterDetailDataCallBack, "RegisterDetailDataCallBack", hHandle,
                    bVideo ? &CSycAudioVideoFile::VideoDetailCallback : &CSycAudioVideoFile::AudioDetailCallback,
                    static_cast<void*>(this));
        if (!MixVelqOk(iRegister)) {
            WriteDebugLog("VELQ_RegisterDetailDataCallBack failed: 0x%08x", MixVelqCode(iRegister));
            break;
        }
        const std::optional<int32_t> iStart = MixVelq(&VELQ_API::pVELQ_Start, "Start", hHandle,
                                                      static_cast<void*>(nullptr), static_cast<const char*>(nullptr));
        if (!MixVelqOk(iStart)) {
            WriteDebugLog("[DEMUX] VELQ_Start failed: 0x%08x", MixVelqCode(iStart));
            break;
        }
        bOk = FeedSource(hHandle, hSource, bVideo);
    } while (false);
    StopAndRelease(hHandle);  // no detail arrives after this
    // Read only after the stop, because a callback may still have failed on the last frames after
    // FeedSource returned true. The flag is never reset, so one lost record fails the whole mix.
    if (m_bRawFailed.load()) bOk = false;
    CloseFile(hSource);
    // There is a single video source, so its raw file is complete here and can be opened for
    // reading by the merge.
    if (bVideo) CloseFile(m_hVideoRaw);
    if (bOk) WriteDebugLog("==> %s source parse OK!", pszKind);
    return bOk;
}

// Reads up to 512000 bytes at a time and passes on what was read: with full reads, 1200000 bytes
// go in as 512000, 512000 and 176000, and the next read of 0 bytes ends the loop with true. Stop
// requests and callback failures are noticed between blocks.
bool CSycAudioVideoFile::FeedSource(void* hHandle, MOX_HANDLE hSource, bool bVideo) {
    std::vector<uint8_t> block(MIX_READ_BLOCK);
    for (;;) {
        if (m_bStop.load() || m_bRawFailed.load()) return false;
        uint32_t nRead = 0;
        if (MOX_ReadFile(hSource, block.data(), MIX_READ_BLOCK, &nRead) != 0) {
            WriteDebugLog("Read %s source failed", bVideo ? "Video" : "Audio");
            return false;
        }
        if (nRead == 0) return true;
        const std::optional<int32_t> iInput =
            MixVelq(&VELQ_API::pVELQ_InputData, "InputData", hHandle, static_cast<int32_t>(VELQ_DATA_STREAM),
                    static_cast<const uint8_t*>(block.data()), nRead);
        // A missing or refused key ends the parse with its own error code; other input errors are
        // logged below and the next block is still fed.
        if (iInput && static_cast<uint32_t>(*iInput) == VELQ_ERR_NEED_KEY) {
            WriteDebugLog("[DEMUX] VELQ_InputData refused the source: 0x%08x", MixVelqCode(iInput));
            m_iWorkError = GF_ERROR_MIX_INPUT_ERROR;
            SetSDKLastError(GF_ERROR_MIX_INPUT_ERROR);
            return false;
        }
        if (!MixVelqOk(iInput)) WriteDebugLog("[DEMUX] VELQ_InputData failed: 0x%08x", MixVelqCode(iInput));
    }
}

// Each kind has its own static callback, so OnDetail learns from the entry point whether it is
// handling the video or an audio source.
void CSycAudioVideoFile::VideoDetailCallback(const void* pDetail, void* pUser) {
    if (pDetail && pUser)
        static_cast<CSycAudioVideoFile*>(pUser)->OnDetail(*static_cast<const VELQ_DETAIL_INFO*>(pDetail), true);
}

void CSycAudioVideoFile::AudioDetailCallback(const void* pDetail, void* pUser) {
    if (pDetail && pUser)
        static_cast<CSycAudioVideoFile*>(pUser)->OnDetail(*static_cast<const VELQ_DETAIL_INFO*>(pDetail), false);
}

void CSycAudioVideoFile::OnDetail(const VELQ_DETAIL_INFO& detail, bool bVideo) {
    const uint16_t uType = detail.nDetailType;
    if (bVideo) {
        // Stored even when the record carries no frame. Such a record is then dropped by the test
        // below, but its flag still selects the key for the output.
        if (uType == VELQ_DETAIL_VIDEO_CRYPT) m_uEncrypted.store(detail.nEncryptFlag);
        const bool bFrame = uType == VELQ_DETAIL_VIDEO_KEY || uType == VELQ_DETAIL_VIDEO ||
                            (uType == VELQ_DETAIL_VIDEO_CRYPT && detail.nSubType != VELQ_SUBTYPE_NO_FRAME);
        if (!bFrame) return;
    } else if (uType != VELQ_DETAIL_AUDIO) {
        return;
    }
    // After a failed write the remaining frames are ignored until FeedSource sees the flag.
    if (m_bRawFailed.load()) return;
    // An empty frame is skipped and does not fail the mix.
    if (detail.nDataLen == 0 || !detail.pData) {
        WriteDebugLog("%s frame without data skipped", bVideo ? "Video" : "Audio");
        return;
    }
    // A frame the raw file could not give back whole ends the parse.
    if (detail.nDataLen > RAW_FRAME_MAX) {
        WriteDebugLog("%s frame too large: %u", bVideo ? "Video" : "Audio", detail.nDataLen);
        m_bRawFailed.store(true);
        return;
    }
    const bool bWritten = bVideo ? WriteVideoRecord(m_hVideoRaw, detail, &m_scratch)
                                 : WriteAudioRecord(m_hAudioRaw, detail, m_audioHeader, m_uAudioSeq, &m_scratch);
    if (!bWritten) {
        WriteDebugLog("Write %s raw record failed", bVideo ? "Video" : "Audio");
        m_bRawFailed.store(true);
        return;
    }
    // Counts written records only and runs on across all audio sources, so the numbers in the
    // shared raw file have no gaps or restarts.
    if (!bVideo) ++m_uAudioSeq;
}

// Works once per object, since m_bReleased is never cleared; an object therefore serves one mix.
// There is no lock: other threads get here before the worker starts or after waiting for it. The
// raw files are closed before the folder is removed, because Remove deletes them by path.
void CSycAudioVideoFile::Release() {
    if (m_bReleased) return;
    m_bReleased = true;
    CloseFile(m_hVideoSource);
    for (MOX_HANDLE& hAudio : m_audioSources)
        CloseFile(hAudio);
    CloseFile(m_hVideoRaw);
    CloseFile(m_hAudioRaw);
    StopAndRelease(m_hOutput);
    m_tempFolder.Remove();
}

}  // namespace gafren
