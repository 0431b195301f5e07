// One player port of the player stand-in: the stream opened with its media
// header, a bounded source buffer, a decode thread that takes frames of the
// synthetic stream at the pace of their time stamps and the play state, and
// the callbacks raised on that thread.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "siblings/abi/KinemodApi.h"
#include "siblings/kinemod/KinemodFisheye.h"
#include "siblings/kinemod/KinemodStandinQuery.h"

namespace kinemod {

// The player's own error codes (what Kinevo_GetLastError returns).
enum EKinevoError : int32_t {
    KINEVO_NOERROR = 0,
    KINEVO_PARA_OVER = 1,
    KINEVO_ORDER_ERROR = 2,
    KINEVO_PORT_ERROR = 3,
    KINEVO_HEADER_ERROR = 4,
    KINEVO_BUF_OVER = 5,
    KINEVO_INJECTED = 6,
};

// Kinds of Kinevo_GetBufferValue.
enum EKinevoBufferKind : uint32_t {
    KINEVO_BUF_VIDEO_SOURCE = 1,  // bytes in the source buffer
    KINEVO_BUF_AUDIO_SOURCE = 2,
    KINEVO_BUF_VIDEO_RENDER = 3,  // frames shown but not yet replaced
    KINEVO_BUF_AUDIO_RENDER = 4,
    KINEVO_BUF_VIDEO_DECODED = 5,  // decoded frames waiting for their display time
    KINEVO_BUF_AUDIO_DECODED = 6,
};

// Run-time reports: (module, code) pairs of the run-time information callback.
enum EKinevoRunTimeModule : int32_t {
    KINEVO_MODULE_DECODE = 1,
    KINEVO_MODULE_RENDER = 2,
    KINEVO_MODULE_SOURCE = 3,
    KINEVO_MODULE_COUNT = 4,
};
enum EKinevoRunTimeCode : int32_t {
    KINEVO_RT_RENDER_STARTED = 0,  // first frame shown after play
    KINEVO_RT_SOURCE_FULL = 4,     // input refused: source buffer full
    KINEVO_RT_DATA_ERROR = 5,      // lost, repeated, corrupted or unknown data
};

enum : int32_t {
    KINEVO_SPEED_MIN = -4,  // 1/16
    KINEVO_SPEED_MAX = 4,   // 16x
    KINEVO_REMAIN_ENDED = -1,
    KINEVO_ENCRYPT_NONE = 0,
};

enum : uint32_t {
    KINEVO_PICTURE_WIDTH = 64,
    KINEVO_PICTURE_HEIGHT = 48,
    KINEVO_PICTURE_YV12 = 3,  // type of the display callback's picture
    KINEVO_MEDIA_HEADER = 40,
};

// Broken-down time of a frame: the stream's time stamp 0 is 2000-01-01 00:00:00.000.
struct SFrameTime {
    uint32_t uYear, uMonth, uDay, uHour, uMinute, uSecond, uMilli;
};
SFrameTime FrameTimeOf(uint32_t uStampMs);

// Adds the counters of one stream to a sum (states, windows and levels are left alone).
void AddStats(KINEVO_STANDIN_STATS* pTotal, const KINEVO_STANDIN_STATS& stats);

// A port's last error, kept for each calling thread (every use is under the
// port's lock): a stream fed on the transport's thread does not change what
// a failed call on another thread reports next.
class CThreadError {
public:
    CThreadError& operator=(int32_t nCode) {
        if (nCode == KINEVO_NOERROR)
            m_codes.erase(std::this_thread::get_id());
        else
            m_codes[std::this_thread::get_id()] = nCode;
        return *this;
    }
    operator int32_t() const {
        auto it = m_codes.find(std::this_thread::get_id());
        return it == m_codes.end() ? KINEVO_NOERROR : it->second;
    }

private:
    std::map<std::thread::id, int32_t> m_codes;
};

class CKinevoPort : public std::enable_shared_from_this<CKinevoPort> {
public:
    typedef std::unique_lock<std::mutex> Lock;

    explicit CKinevoPort(int32_t nPort);
    ~CKinevoPort();
    CKinevoPort(const CKinevoPort&) = delete;
    CKinevoPort& operator=(const CKinevoPort&) = delete;

    std::mutex& Mutex() { return m_lock; }

    // Every member below is called with Mutex() held through `lock`; the ones
    // taking the lock may release it while they wait. Results are 1 for
    // success and 0 with m_nLastError set, like the player's entries.
    int32_t OpenStream(const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize);
    int32_t OpenAdvanced(uint32_t nBufSize);
    int32_t CloseStream(Lock& lock);
    int32_t InputData(const uint8_t* pBuf, uint32_t nSize);
    int32_t Play(void* hWnd);
    int32_t Stop(Lock& lock);
    int32_t Pause(bool bPause);
    int32_t Fast();
    int32_t Slow();
    int32_t OneByOne();
    int32_t ReversePlay();
    int32_t Refresh();
    int32_t ResetSource();
    // Ends the decode thread; no callback runs once it returns (except when
    // called from a callback, which cannot wait for itself).
    void Shutdown(Lock& lock);

    int32_t SourceRemain() const;
    int32_t BufferValue(uint32_t nKind);
    int32_t PlayedMs() const;
    bool HasShownFrame() const { return m_bShownAny; }
    uint32_t ShownStamp() const { return m_uLastStamp; }
    uint8_t PictureLevel() const { return static_cast<uint8_t>(m_stats.uFramesShown & 0xff); }
    uint32_t FramesShown() const { return m_stats.uFramesShown; }
    bool IsOpen() const { return m_bOpen; }
    bool IsPlaying() const { return m_bPlaying; }

    void SetDisplayCallBack(Lock& lock, KinevoDisplayCB pfn);
    void SetDrawCallBack(Lock& lock, KinevoDrawCB pfn, int32_t nUser);
    void SetRunTimeCallBack(Lock& lock, int32_t nModule, KinevoRunTimeInfoCB pfn, void* pUser);
    void SetEncryptCallBack(Lock& lock, KinevoEncryptTypeCB pfn, int32_t nUser);

    void Stats(KINEVO_STANDIN_STATS* pOut) const;

    // Returns once no callback of the port runs (at once on its own thread).
    void WaitCallbacks(Lock& lock);
    // The fisheye views' draw callbacks for the frame just shown (KinemodFisheye.cpp).
    void RaiseFecDraws(Lock& lock, uint32_t uGeneration);

    // Sound, the audio waveform and addition data (KinemodSound.cpp), and
    // the picture overlay (KinemodOverlay.cpp).
    int32_t SetVolume(uint16_t nVolume);
    int32_t Volume() const { return m_nVolume; }
    void SetAudioDrawCallBack(Lock& lock, KinevoAudioDrawCB pfn, void* pUser);
    void SetAdditionCallBack(Lock& lock, uint32_t nType, KinevoAdditionDataCB pfn, int32_t nUser);
    int32_t OverlayPicture(const void* pRecord, uint32_t nMode, uint8_t nEnable, int64_t nArg);

    // Plain per-port values of the entries that only record.
    CThreadError m_nLastError;
    SFecState m_fec;
    void* m_hRegionWnd = nullptr;
    void* m_hFecWnd = nullptr;
    std::map<std::string, std::string> m_settings;

private:
    typedef std::chrono::steady_clock Clock;
    enum EParse { PARSE_NEED_DATA, PARSE_PROGRESS, PARSE_FRAME };
    struct SNotice {
        int32_t nModule;  // 0: the encryption report
        int32_t nCode;
        int32_t nValue;
    };

    void Run(uint32_t uGeneration);
    void StartThread();
    void EndThread(Lock& lock);
    EParse ParseNext();
    void TakeFrame(uint32_t uNumber, uint32_t uStamp);
    void Consume(size_t n);
    void SkipJunk(size_t n);
    void Notice(int32_t nModule, int32_t nCode, int32_t nValue);
    void Reanchor();
    void ResetStream();
    void ShowFrame(Lock& lock);
    void RaiseNotice(Lock& lock, const SNotice& notice);
    bool OnOwnThread() const;
    // The waveform and the addition record of the frame just shown.
    void RaiseFrameData(Lock& lock);
    double SpeedFactor() const;

    const int32_t m_nPort;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::thread m_thread;
    std::thread::id m_threadId;
    uint32_t m_uGeneration = 0;  // a decode thread runs while its generation is current
    int m_nInCallback = 0;

    bool m_bOpen = false;
    bool m_bPlaying = false;
    bool m_bPaused = false;
    bool m_bStepping = false;
    uint32_t m_nSteps = 0;
    bool m_bReverse = false;
    int32_t m_iSpeedLevel = 0;
    void* m_hPlayWnd = nullptr;
    bool m_bRenderStarted = false;
    bool m_bEncryptReported = false;
    bool m_bFullReported = false;

    // Source buffer: bytes from m_nReadPos on are waiting.
    std::vector<uint8_t> m_buffer;
    size_t m_nReadPos = 0;
    uint32_t m_nBufSize = 0;
    bool m_bInputEnded = false;
    bool m_bFedAny = false;
    Clock::time_point m_lastInput;
    bool m_bInJunk = false;

    // The decoded frame waiting for its display time.
    bool m_bHaveNext = false;
    uint32_t m_uNextNumber = 0;
    uint32_t m_uNextStamp = 0;

    // Numbering check and pacing.
    bool m_bNumbered = false;
    uint32_t m_uLastNumber = 0;
    bool m_bFirstStamp = false;
    uint32_t m_uFirstStamp = 0;
    bool m_bShownAny = false;
    uint32_t m_uLastStamp = 0;
    bool m_bAnchored = false;
    Clock::time_point m_anchorTime;
    uint32_t m_uAnchorStamp = 0;

    KinevoDisplayCB m_pfnDisplay = nullptr;
    KinevoDrawCB m_pfnDraw = nullptr;
    int32_t m_nDrawUser = 0;
    KinevoRunTimeInfoCB m_apfnRunTime[KINEVO_MODULE_COUNT] = {};
    void* m_apRunTimeUser[KINEVO_MODULE_COUNT] = {};
    KinevoEncryptTypeCB m_pfnEncrypt = nullptr;
    int32_t m_nEncryptUser = 0;
    std::vector<SNotice> m_notices;
    std::vector<uint8_t> m_picture;

    uint16_t m_nVolume = 0x7fff;
    KinevoAudioDrawCB m_pfnAudioDraw = nullptr;
    void* m_pAudioDrawUser = nullptr;
    KinevoAdditionDataCB m_pfnAddition = nullptr;
    uint32_t m_nAdditionType = 0;
    int32_t m_nAdditionUser = 0;
    std::vector<uint8_t> m_wave;
    std::vector<uint8_t> m_overlay;  // the picture laid over the video, empty for none
    uint32_t m_nOverlayType = 0;

    KINEVO_STANDIN_STATS m_stats;
};

// One entry call's port, found and locked, injected failures applied
// (KinemodStandin.cpp); empty when the call fails.
struct SPortRef {
    std::shared_ptr<CKinevoPort> pPort;
    CKinevoPort::Lock lock;
    explicit operator bool() const { return pPort != nullptr; }
    CKinevoPort* operator->() const { return pPort.get(); }
};
SPortRef Enter(const char* pszEntry, int32_t nPort);

}  // namespace kinemod
