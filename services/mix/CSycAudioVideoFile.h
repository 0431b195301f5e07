// One audio/video mix: a video file and up to 49 audio files, each opening
// with a media header, are split by the transform library into a video and
// an audio raw frame file (in a private temporary folder), which are merged
// by global time into one output file, on the session's worker thread. The
// page follows the status and progress and ends the session with a stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/CEngineSession.h"
#include "play/transports/MediaHeader.h"
#include "runtime/mox.h"
#include "services/mix/CMixTempFolder.h"
#include "services/mix/RawFrameFile.h"

namespace gafren {

enum : int32_t {
    MIX_AUDIO_MAX = 49,
    MIX_VIDEO_PATH_MAX = 255,  // characters
    MIX_AUDIO_PATH_MAX = 259,
    MIX_OUTPUT_PATH_MAX = 255,
    MIX_READ_BLOCK = 512000,  // bytes fed to the transform library at a time
    MIX_OUTPUT_SYSTEM_FORMAT = 16,
};

// Status and progress the page reads.
enum : int32_t {
    MIX_STATUS_OK = 0,  // working, or done when the progress is 100
    MIX_STATUS_FAILED = 1,
    MIX_PROGRESS_START = 0,
    MIX_PROGRESS_PARSED = 10,
    MIX_PROGRESS_OUTPUT = 20,
    MIX_PROGRESS_MERGING = 50,
    MIX_PROGRESS_MERGED = 80,
    MIX_PROGRESS_DONE = 100,
};

// Key types given to the transform library.
enum : uint32_t {
    MIX_PAGE_KEY_TYPE_1 = 1,
    MIX_PAGE_KEY_TYPE_2 = 2,
    MIX_SOURCE_KEY_TYPE_1 = 1,
    MIX_SOURCE_KEY_TYPE_2 = 4,
    MIX_SOURCE_KEY_TYPE_OTHER = 0,
    MIX_CRYPT_FLAG_1 = 1,
    MIX_CRYPT_FLAG_2 = 2,
    MIX_OUTPUT_KEY_TYPE_1 = 3,  // encrypted flag 1 or 2
    MIX_OUTPUT_KEY_TYPE_2 = 2,
};

// The distance arithmetic of the merge.
enum : uint32_t { MIX_STAMP_WRAP = 95443717 };  // milliseconds of a 33-bit 90 kHz clock

class CSycAudioVideoFile : public CEngineSession {
public:
    explicit CSycAudioVideoFile(int32_t iIndex);
    ~CSycAudioVideoFile() override;

    // True when the worker runs; false with the error stored (5, 7, 40) or
    // for files that cannot be opened.
    bool ProcessMix(const char* pszVideo, const char* const* ppAudio, int32_t iCount, const char* pszOutput);
    // Stops the worker, releases everything, unloads the library once. True.
    bool StopMix();
    uint32_t GetStatus() const { return static_cast<uint32_t>(m_iStatus.load()); }
    uint32_t GetProgress() const { return static_cast<uint32_t>(m_iProgress.load()); }
    const std::string& GetOutputPath() const { return m_strOutput; }

    // The page's key record (process-wide). 0, or -1 with 5 for a null record.
    static int32_t SetSecretKey(uint32_t uType, const char* pRecord);

    // The output path: an empty name or one with ':' or a leading separator
    // as given, any other in the folder of the video file.
    static std::string PlaceOutput(const std::string& strVideo, const std::string& strOutput);

    void WakeForStop() override { m_bStop.store(true); }
    int32_t StopSession() override;
    bool OnSessionThread() const override;

    // The choice of the merge: which of two records goes out, which is kept.
    // A record of type RAW_NONE is absent. *pOut and *pKeep may be null.
    static void ChooseNextRecord(RAW_RECORD* pA, int32_t iDistA, RAW_RECORD* pB, int32_t iDistB, RAW_RECORD** ppOut,
                                 RAW_RECORD** ppKeep);

private:
    struct MERGE_STATE;

    static uint32_t MixThreadEntry(void* pArg);
    void MixThread();
    bool OpenFiles();
    bool ParseSource(bool bVideo, int32_t iAudio);
    bool FeedSource(void* hHandle, MOX_HANDLE hSource, bool bVideo);
    static void VideoDetailCallback(const void* pDetail, void* pUser);
    static void AudioDetailCallback(const void* pDetail, void* pUser);
    void OnDetail(const VELQ_DETAIL_INFO& detail, bool bVideo);
    bool SetHandleKey(void* hHandle, uint32_t uKeyType);
    void StopAndRelease(void*& hHandle);
    void Release();
    void Fail();

    // the merge
    bool MixAndRepack();
    bool MixStep(MERGE_STATE& state, RAW_RECORD*& pHeld, RAW_RECORD*& pOut);
    bool LoadNextVideo(MERGE_STATE& state, RAW_RECORD* pRecord);
    bool LoadNextAudio(MERGE_STATE& state, RAW_RECORD* pRecord);
    bool PackRawData(const RAW_RECORD& record);
    void MergeFailed();

    std::string m_strVideo;
    MOX_HANDLE m_hVideoSource = nullptr;
    uint8_t m_abVideoHeader[QOR_MEDIAINFO_SIZE] = {};
    MOX_HANDLE m_hVideoRaw = nullptr;
    std::vector<std::string> m_audioPaths;
    std::vector<MOX_HANDLE> m_audioSources;
    QOR_MEDIAINFO m_audioHeader = {};
    MOX_HANDLE m_hAudioRaw = nullptr;
    uint32_t m_uAudioSeq = 0;
    std::string m_strOutput;
    void* m_hOutput = nullptr;
    CMixTempFolder m_tempFolder;

    // Written by the detail callbacks on the library's thread.
    std::atomic<uint32_t> m_uEncrypted{0};
    std::atomic<bool> m_bRawFailed{false};
    std::vector<uint8_t> m_scratch;

    MOX_HANDLE m_hThread = nullptr;
    std::atomic<uint32_t> m_uThreadId{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<int32_t> m_iStatus{MIX_STATUS_OK};
    std::atomic<int32_t> m_iProgress{MIX_PROGRESS_START};
    int32_t m_iWorkError = 0;
    bool m_bLoaded = false;
    bool m_bReleased = false;
};

}  // namespace gafren
