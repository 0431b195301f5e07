// Stand-ins are test equipment for one platform: the decode thread, its
// waits and its clock come from the C++ standard library directly.
#include "siblings/kinemod/KinemodPort.h"

#include <cstring>

#include "siblings/common/StandinFrame.h"
#include "siblings/synthstream/SyntheticStream.h"

namespace kinemod {
namespace {

using std::chrono::milliseconds;

enum : int64_t {
    LATE_MS = 200,       // a frame this late re-anchors the pacing instead of rushing
    MAX_GAP_MS = 2000,   // a larger step between time stamps is a jump, shown at once
    IDLE_END_MS = 1000,  // an empty buffer without input this long counts as ended
};

enum : uint32_t {
    RTP_HEADER = synthstream::SYNTH_RTP_HEADER,
    FRAME_HEAD = synthstream::SYNTH_FRAME_HEAD,
    END_BLOCK = 8,
};

const uint8_t kFrameTag[4] = {'S', 'Y', 'N', 'F'};
const uint8_t kHeaderTag[4] = {'Z', 'O', 'W', 'P'};
const uint8_t kEndBlock[END_BLOCK] = {'$', 'z', 'o', 'l', 0x04, 0x03, 0x02, 0x01};

// True when the n available bytes at p match the start of tag (all of it
// when n covers it): the unit may still be arriving.
bool StartsLike(const uint8_t* p, size_t n, const uint8_t* pTag, size_t nTag) {
    // A single byte 'S' already matches the frame tag, so the caller must still check that the
    // whole unit is there.
    return std::memcmp(p, pTag, n < nTag ? n : nTag) == 0;
}

// Days from 2000-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t nDays, uint32_t* pYear, uint32_t* pMonth, uint32_t* pDay) {
    nDays += 10957 + 719468;  // 2000-01-01 is day 10957 after 1970-01-01
    // Years are counted from March here, so the leap day falls at the end of a year. Plain
    // division is enough because the day count is not negative. Day 0 gives nYoe 399, nDoy 306 and
    // nMp 10, which is 1 January 2000.
    const int64_t nEra = nDays / 146097;
    const int64_t nDoe = nDays - nEra * 146097;
    const int64_t nYoe = (nDoe - nDoe / 1460 + nDoe / 36524 - nDoe / 146096) / 365;
    const int64_t nDoy = nDoe - (365 * nYoe + nYoe / 4 - nYoe / 100);
    const int64_t nMp = (5 * nDoy + 2) / 153;
    const int64_t nDay = nDoy - (153 * nMp + 2) / 5 + 1;
    const int64_t nMonth = nMp < 10 ? nMp + 3 : nMp - 9;
    *pYear = static_cast<uint32_t>(nYoe + nEra * 400 + (nMonth <= 2 ? 1 : 0));
    *pMonth = static_cast<uint32_t>(nMonth);
    *pDay = static_cast<uint32_t>(nDay);
}

}  // namespace

// Reads the stamp as milliseconds since 2000-01-01 00:00. For example, 90061500 is 2000-01-02
// 01:01:01.500. A 32-bit stamp spans less than 50 days, so the date stays within January and
// February 2000.
SFrameTime FrameTimeOf(uint32_t uStampMs) {
    SFrameTime t{};
    const uint64_t uSeconds = uStampMs / 1000u;
    t.uMilli = uStampMs % 1000u;
    t.uSecond = static_cast<uint32_t>(uSeconds % 60u);
    t.uMinute = static_cast<uint32_t>((uSeconds / 60u) % 60u);
    t.uHour = static_cast<uint32_t>((uSeconds / 3600u) % 24u);
    CivilFromDays(static_cast<int64_t>(uSeconds / 86400u), &t.uYear, &t.uMonth, &t.uDay);
    return t;
}

CKinevoPort::CKinevoPort(int32_t nPort) : m_nPort(nPort) { std::memset(&m_stats, 0, sizeof(m_stats)); }

// Destroying a std::thread that is still joinable would terminate the process.
CKinevoPort::~CKinevoPort() {
    // The last reference is the decode thread's own only after a detach.
    if (m_thread.joinable()) m_thread.detach();
}

// True inside a callback, since callbacks are raised on the decode thread. Waiting for callbacks
// to end would block for good there.
bool CKinevoPort::OnOwnThread() const { return m_threadId == std::this_thread::get_id(); }

// Each level doubles or halves the speed: level 2 gives 4.0, level -1 gives 0.5.
double CKinevoPort::SpeedFactor() const {
    double f = 1.0;
    for (int32_t i = 0; i < m_iSpeedLevel; ++i)
        f *= 2.0;
    for (int32_t i = 0; i > m_iSpeedLevel; --i)
        f *= 0.5;
    return f;
}

// Forgets the buffered input, the parsed frame, the queued notices, the numbering and the pacing.
// The counters, the play state and the last shown stamp survive, so an open has to clear those
// itself.
void CKinevoPort::ResetStream() {
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_nReadPos = 0;
    m_bInputEnded = false;
    m_bFedAny = false;
    m_bInJunk = false;
    m_bHaveNext = false;
    m_bNumbered = false;
    m_bAnchored = false;
    m_notices.clear();
}

int32_t CKinevoPort::OpenStream(const uint8_t* pHeader, uint32_t nLen, uint32_t nBufSize) {
    if (m_bOpen) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    // Of the header, the length and the tag are checked; it is not put into the buffer.
    if (!pHeader || nLen < KINEVO_MEDIA_HEADER || std::memcmp(pHeader, kHeaderTag, 4) != 0) {
        m_nLastError = KINEVO_HEADER_ERROR;
        return 0;
    }
    return OpenAdvanced(nBufSize);
}

int32_t CKinevoPort::OpenAdvanced(uint32_t nBufSize) {
    if (m_bOpen) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    if (nBufSize == 0) {
        m_nLastError = KINEVO_PARA_OVER;
        return 0;
    }
    ResetStream();
    std::memset(&m_stats, 0, sizeof(m_stats));
    m_bOpen = true;
    m_bPlaying = m_bPaused = m_bStepping = m_bReverse = false;
    m_iSpeedLevel = 0;
    m_bRenderStarted = m_bEncryptReported = m_bFullReported = false;
    m_bFirstStamp = m_bShownAny = false;
    m_uLastStamp = 0;
    m_nBufSize = nBufSize;
    // Started last, so that the thread finds the state of the new stream and not that of the one
    // before.
    StartThread();
    return 1;
}

int32_t CKinevoPort::CloseStream(Lock& lock) {
    if (!m_bOpen) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    m_bOpen = m_bPlaying = m_bPaused = m_bStepping = false;
    // The thread is ended before the buffers are cleared, since it parses from them. The counters
    // stay readable until the next open.
    EndThread(lock);
    ResetStream();
    return 1;
}

// Like CloseStream, but a port that is not open is no error here.
void CKinevoPort::Shutdown(Lock& lock) {
    m_bOpen = m_bPlaying = false;
    EndThread(lock);
    ResetStream();
}

void CKinevoPort::StartThread() {
    // The thread runs as long as its own number is the current one. Raising the number therefore
    // retires an older thread, even one still busy in a callback. The shared pointer it captures
    // keeps the port alive until it has left Run.
    const uint32_t uGeneration = ++m_uGeneration;
    std::shared_ptr<CKinevoPort> self = shared_from_this();
    m_thread = std::thread([self, uGeneration] { self->Run(uGeneration); });
    m_threadId = m_thread.get_id();
}

// Must be called with the lock held. The number is raised before the wake-up, so the woken thread
// sees that it is retired.
void CKinevoPort::EndThread(Lock& lock) {
    ++m_uGeneration;
    m_cv.notify_all();
    if (!m_thread.joinable()) return;
    // Moved out while the lock is still held: a second caller arriving during the join finds
    // nothing joinable and returns.
    std::thread thread = std::move(m_thread);
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // ends when the callback that closed it returns
        return;
    }
    m_threadId = std::thread::id();
    // The thread needs the lock to come back from a wait or a callback, so joining with it held
    // would deadlock.
    lock.unlock();
    thread.join();
    lock.lock();
}

// Returns once no callback is running, after which a replaced callback's user data is no longer in
// use. From inside a callback it returns at once, as the wait would be for itself.
void CKinevoPort::WaitCallbacks(Lock& lock) {
    if (OnOwnThread()) return;
    m_cv.wait(lock, [this] { return m_nInCallback == 0; });
}

// Takes a block whole or not at all. An empty block is accepted too; it counts as input and
// restarts the idle clock.
int32_t CKinevoPort::InputData(const uint8_t* pBuf, uint32_t nSize) {
    if (!m_bOpen) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    if (!pBuf && nSize) {
        m_nLastError = KINEVO_PARA_OVER;
        return 0;
    }
    const size_t nUsed = m_buffer.size() - m_nReadPos;
    // Added in 64 bits so that a huge block cannot wrap round. With a limit of 1000 and 900 bytes
    // unread, a block of 200 is refused.
    if (static_cast<uint64_t>(nUsed) + nSize > m_nBufSize) {
        ++m_stats.uRefused;
        // One notice for a run of refusals; the next accepted block arms it again.
        if (!m_bFullReported) {
            m_bFullReported = true;
            Notice(KINEVO_MODULE_SOURCE, KINEVO_RT_SOURCE_FULL, static_cast<int32_t>(nUsed));
        }
        m_nLastError = KINEVO_BUF_OVER;
        return 0;
    }
    m_bFullReported = false;
    // The read part is cut off once it makes up about half of the buffer, so the cost of moving
    // the rest is spread over many blocks.
    if (m_nReadPos > 0 && m_nReadPos >= m_buffer.size() / 2) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_nReadPos));
        m_nReadPos = 0;
    }
    if (nSize) m_buffer.insert(m_buffer.end(), pBuf, pBuf + nSize);
    m_stats.uBytesIn += nSize;
    ++m_stats.uBlocksIn;
    // New data cancels an earlier end mark.
    m_bInputEnded = false;
    m_bFedAny = true;
    m_lastInput = Clock::now();
    m_cv.notify_all();
    return 1;
}

// Ties the last shown stamp to the present moment. With 1000 shown last, a frame stamped 1040 is
// due in 40 ms at normal speed and in 20 ms at level 1. If nothing was shown yet, the next frame
// becomes the anchor and is shown at once.
void CKinevoPort::Reanchor() {
    if (m_bShownAny) {
        m_bAnchored = true;
        m_anchorTime = Clock::now();
        m_uAnchorStamp = m_uLastStamp;
    } else {
        m_bAnchored = false;
    }
}

// Also valid during play: it takes over the window and returns to forward play at normal speed.
int32_t CKinevoPort::Play(void* hWnd) {
    if (!m_bOpen) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    m_hPlayWnd = hWnd;
    m_stats.hPlayWnd = hWnd;
    // The render notice is raised again after a stop, but not when Play is called during play.
    if (!m_bPlaying) m_bRenderStarted = false;
    if (m_bReverse) m_bNumbered = false;  // the numbering runs up again
    m_nSteps = 0;
    m_bPlaying = true;
    m_bPaused = m_bStepping = m_bReverse = false;
    m_iSpeedLevel = 0;
    Reanchor();
    m_cv.notify_all();
    return 1;
}

// Succeeds in any state. The buffer is kept, so a later Play goes on from there. On return no
// callback is running, unless the call came from one.
int32_t CKinevoPort::Stop(Lock& lock) {
    m_bPlaying = m_bPaused = m_bStepping = false;
    m_cv.notify_all();
    WaitCallbacks(lock);
    return 1;
}

int32_t CKinevoPort::Pause(bool bPause) {
    if (!m_bPlaying) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    // Without a new anchor the time spent paused would count as lateness, and the next frames
    // would be rushed out.
    if (m_bPaused && !bPause) Reanchor();
    m_bPaused = bPause;
    m_cv.notify_all();
    return 1;
}

int32_t CKinevoPort::Fast() {
    if (!m_bPlaying) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    if (m_iSpeedLevel >= KINEVO_SPEED_MAX) {
        m_nLastError = KINEVO_PARA_OVER;
        return 0;
    }
    // A change of speed also ends a pause or single stepping. The new anchor keeps the time
    // already elapsed from being measured at the new speed.
    ++m_iSpeedLevel;
    m_bStepping = m_bPaused = false;
    m_nSteps = 0;
    Reanchor();
    m_cv.notify_all();
    return 1;
}

int32_t CKinevoPort::Slow() {
    if (!m_bPlaying) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    if (m_iSpeedLevel <= KINEVO_SPEED_MIN) {
        m_nLastError = KINEVO_PARA_OVER;
        return 0;
    }
    --m_iSpeedLevel;
    m_bStepping = m_bPaused = false;
    m_nSteps = 0;
    Reanchor();
    m_cv.notify_all();
    return 1;
}

// Each call allows one more frame, and Run shows it without regard to its time stamp. Steps asked
// for before data arrives are kept until frames come. Play, Fast, Slow and ReversePlay leave this
// mode.
int32_t CKinevoPort::OneByOne() {
    if (!m_bPlaying) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    m_bStepping = true;
    m_bPaused = false;
    ++m_nSteps;
    m_cv.notify_all();
    return 1;
}

// Buffered data is not reordered: frames are expected to arrive with falling numbers and stamps.
// It needs an open stream but no earlier Play.
int32_t CKinevoPort::ReversePlay() {
    if (!m_bOpen) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    m_bPlaying = true;
    m_bReverse = true;
    m_bPaused = m_bStepping = false;
    m_nSteps = 0;
    m_iSpeedLevel = 0;
    m_bNumbered = false;  // the numbering now runs down
    Reanchor();
    m_cv.notify_all();
    return 1;
}

int32_t CKinevoPort::Refresh() {
    if (!m_bOpen) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    return 1;
}

int32_t CKinevoPort::ResetSource() {
    if (!m_bOpen) {
        m_nLastError = KINEVO_ORDER_ERROR;
        return 0;
    }
    // A new position: what was buffered is dropped, not lost, and the
    // numbering and pacing start again with the next frame.
    ResetStream();
    m_cv.notify_all();
    return 1;
}

// Returns the unread bytes, or the end value when the buffer is empty and either an end block was
// read or no input came for a second. Before the first input an empty buffer gives 0, as there is
// no input time to measure from.
int32_t CKinevoPort::SourceRemain() const {
    if (!m_bOpen) return 0;
    const size_t nUsed = m_buffer.size() - m_nReadPos;
    if (nUsed == 0) {
        const bool bIdle = m_bFedAny && Clock::now() - m_lastInput >= milliseconds(IDLE_END_MS);
        if (m_bInputEnded || bIdle) return KINEVO_REMAIN_ENDED;
    }
    return static_cast<int32_t>(nUsed);
}

int32_t CKinevoPort::BufferValue(uint32_t nKind) {
    switch (nKind) {
    case KINEVO_BUF_VIDEO_SOURCE: return static_cast<int32_t>(m_buffer.size() - m_nReadPos);
    // The render and decoded counts are 0 or 1, because a single parsed frame is held at a time.
    case KINEVO_BUF_VIDEO_RENDER: return m_bShownAny ? 1 : 0;
    case KINEVO_BUF_VIDEO_DECODED: return m_bHaveNext ? 1 : 0;
    case KINEVO_BUF_AUDIO_SOURCE:
    case KINEVO_BUF_AUDIO_RENDER:
    case KINEVO_BUF_AUDIO_DECODED: return 0;  // the synthetic stream carries no audio
    default: m_nLastError = KINEVO_PARA_OVER; return -1;
    }
}

// Stream time from the first frame taken to the last one shown. A span below zero, as when playing
// backwards from the first frame, counts as 0.
int32_t CKinevoPort::PlayedMs() const {
    if (!m_bShownAny || !m_bFirstStamp) return 0;
    const int64_t nMs = static_cast<int64_t>(m_uLastStamp) - m_uFirstStamp;
    return nMs > 0 ? static_cast<int32_t>(nMs) : 0;
}

// The wait comes after the change, so once this returns to another thread the old callback has
// finished.
void CKinevoPort::SetDisplayCallBack(Lock& lock, KinevoDisplayCB pfn) {
    m_pfnDisplay = pfn;
    WaitCallbacks(lock);
}

void CKinevoPort::SetDrawCallBack(Lock& lock, KinevoDrawCB pfn, int32_t nUser) {
    m_pfnDraw = pfn;
    m_nDrawUser = nUser;
    WaitCallbacks(lock);
}

void CKinevoPort::SetRunTimeCallBack(Lock& lock, int32_t nModule, KinevoRunTimeInfoCB pfn, void* pUser) {
    // Slot 0 is not a run-time module: notices with module 0 go to the encrypt callback.
    if (nModule <= 0 || nModule >= KINEVO_MODULE_COUNT) return;
    m_apfnRunTime[nModule] = pfn;
    m_apRunTimeUser[nModule] = pUser;
    WaitCallbacks(lock);
}

void CKinevoPort::SetEncryptCallBack(Lock& lock, KinevoEncryptTypeCB pfn, int32_t nUser) {
    m_pfnEncrypt = pfn;
    m_nEncryptUser = nUser;
    WaitCallbacks(lock);
}

// Queues the message instead of calling out, so it can be used with the lock held. Run delivers it
// later with the lock released.
void CKinevoPort::Notice(int32_t nModule, int32_t nCode, int32_t nValue) {
    m_notices.push_back(SNotice{nModule, nCode, nValue});
    m_cv.notify_all();
}

// Emptying the buffer here ends the use of pointers into it, so values from a unit must be read
// before it is consumed.
void CKinevoPort::Consume(size_t n) {
    m_nReadPos += n;
    if (m_nReadPos >= m_buffer.size()) {
        m_buffer.clear();
        m_nReadPos = 0;
    }
}

// A run of unreadable bytes raises one notice, however many calls it takes; the next recognised
// unit ends the run.
void CKinevoPort::SkipJunk(size_t n) {
    m_stats.uSkippedBytes += static_cast<uint32_t>(n);
    if (!m_bInJunk) {
        m_bInJunk = true;
        Notice(KINEVO_MODULE_DECODE, KINEVO_RT_DATA_ERROR, 0);
    }
    Consume(n);
}

void CKinevoPort::TakeFrame(uint32_t uNumber, uint32_t uStamp) {
    ++m_stats.uFramesIn;
    if (m_bNumbered) {
        // The step is counted in play direction: 5 then 6 forward and 5 then 4 in reverse both
        // give 1.
        const int64_t nStep =
            m_bReverse ? static_cast<int64_t>(m_uLastNumber) - uNumber : static_cast<int64_t>(uNumber) - m_uLastNumber;
        if (nStep <= 0) {
            ++m_stats.uDuplicated;
            Notice(KINEVO_MODULE_DECODE, KINEVO_RT_DATA_ERROR, static_cast<int32_t>(uNumber));
            return;  // a repeat is not shown again
        }
        // A gap is counted but the frame is still shown: 9 after 5 is a step of 4, so 3 frames are
        // lost.
        if (nStep > 1) {
            m_stats.uLost += static_cast<uint32_t>(nStep - 1);
            Notice(KINEVO_MODULE_DECODE, KINEVO_RT_DATA_ERROR, static_cast<int32_t>(uNumber));
        }
    }
    m_bNumbered = true;
    m_uLastNumber = uNumber;
    if (!m_bFirstStamp) {
        m_bFirstStamp = true;
        m_uFirstStamp = uStamp;
    }
    // Reported once for each open. Run empties the notice queue before it shows a frame, so the
    // encrypt callback comes before the first picture.
    if (!m_bEncryptReported) {
        // The synthetic stream is plain; option Kinemod_EncryptType:<n> reports type n.
        m_bEncryptReported = true;
        int32_t nType = KINEVO_ENCRYPT_NONE;
        standin::OptionSet("Kinemod_EncryptType", KINEVO_ENCRYPT_NONE, &nType);
        Notice(0, nType, 0);
    }
    m_bHaveNext = true;
    m_uNextNumber = uNumber;
    m_uNextStamp = uStamp;
}

// Handles the one unit at the read position. When more data is needed nothing is consumed, so the
// same unit is looked at again after the next input.
CKinevoPort::EParse CKinevoPort::ParseNext() {
    const size_t nAvail = m_buffer.size() - m_nReadPos;
    if (nAvail == 0) return PARSE_NEED_DATA;
    const uint8_t* p = m_buffer.data() + m_nReadPos;
    if (StartsLike(p, nAvail, kFrameTag, 4)) {
        if (nAvail < FRAME_HEAD) return PARSE_NEED_DATA;
        const uint32_t uPayload = synthstream::GetLe32(p + 12);
        // A frame larger than the buffer could not arrive whole, and waiting for it would stall
        // the stream. Just the tag is skipped, so that a real frame inside the claimed length is
        // still found.
        if (uPayload > synthstream::SYNTH_FRAME_MAX_PAYLOAD || FRAME_HEAD + uPayload > m_nBufSize) {
            ++m_stats.uCorrupted;  // a length no frame has: resynchronise after the tag
            SkipJunk(4);
            return PARSE_PROGRESS;
        }
        if (nAvail < FRAME_HEAD + uPayload) return PARSE_NEED_DATA;
        synthstream::FrameInfo info;
        m_bInJunk = false;
        if (synthstream::CheckFrame(p, FRAME_HEAD + uPayload, &info)) {
            Consume(FRAME_HEAD + uPayload);
            TakeFrame(info.uNumber, info.uTimeMs);
            // A repeated frame is consumed without becoming the next one, which is why the flag
            // decides the result.
            return m_bHaveNext ? PARSE_FRAME : PARSE_PROGRESS;
        }
        ++m_stats.uCorrupted;
        // The damaged frame still holds its place in the numbering.
        const uint32_t uNumber = synthstream::GetLe32(p + 4);
        const int64_t nStep =
            m_bReverse ? static_cast<int64_t>(m_uLastNumber) - uNumber : static_cast<int64_t>(uNumber) - m_uLastNumber;
        // Moving the number on keeps a damaged frame from being counted as lost too: 5, damaged 6,
        // then 7 gives no loss. Its number may itself be damaged, so it is believed just when it
        // is the expected one.
        if (m_bNumbered && nStep == 1) m_uLastNumber = uNumber;
        Notice(KINEVO_MODULE_DECODE, KINEVO_RT_DATA_ERROR, static_cast<int32_t>(uNumber));
        Consume(FRAME_HEAD + uPayload);
        return PARSE_PROGRESS;
    }
    if (StartsLike(p, nAvail, kHeaderTag, 4)) {
        if (nAvail < KINEVO_MEDIA_HEADER) return PARSE_NEED_DATA;
        ++m_stats.uHeaders;  // a new header starts a new numbering
        m_bNumbered = false;
        m_bInJunk = false;
        Consume(KINEVO_MEDIA_HEADER);
        return PARSE_PROGRESS;
    }
    if (StartsLike(p, nAvail, kEndBlock, END_BLOCK)) {
        if (nAvail < END_BLOCK) return PARSE_NEED_DATA;
        m_bInputEnded = true;
        m_stats.bInputEnded = 1;
        m_bInJunk = false;
        Consume(END_BLOCK);
        return PARSE_PROGRESS;
    }
    if ((p[0] & 0xC0) == 0x80) {  // an RTP packet around a frame
        // The top bits 10 mark RTP version 2, but other data can look the same, so the header is
        // dropped just when a frame tag follows it. The frame itself is left for the next call.
        if (nAvail < RTP_HEADER + 4) return PARSE_NEED_DATA;
        if (std::memcmp(p + RTP_HEADER, kFrameTag, 4) == 0) {
            Consume(RTP_HEADER);
            return PARSE_PROGRESS;
        }
    }
    // One byte at a time, so that the start of a following unit is not jumped over.
    SkipJunk(1);
    return PARSE_PROGRESS;
}

// Callback and user value are copied under the lock, which is then released so that the callback
// may call the port. The running count makes setters on other threads wait meanwhile. A notice
// without a callback is dropped.
void CKinevoPort::RaiseNotice(Lock& lock, const SNotice& notice) {
    if (notice.nModule == 0) {
        KinevoEncryptTypeCB pfn = m_pfnEncrypt;
        const int32_t nUser = m_nEncryptUser;
        if (!pfn) return;
        ++m_stats.uEncryptCalls;
        ++m_nInCallback;
        lock.unlock();
        pfn(m_nPort, static_cast<uint32_t>(notice.nCode), nUser);
    } else {
        KinevoRunTimeInfoCB pfn = m_apfnRunTime[notice.nModule];
        void* pUser = m_apRunTimeUser[notice.nModule];
        if (!pfn) return;
        ++m_stats.uRunTimeCalls;
        ++m_nInCallback;
        lock.unlock();
        pfn(m_nPort, notice.nModule, notice.nCode, notice.nValue, pUser);
    }
    lock.lock();
    --m_nInCallback;
    m_cv.notify_all();
}

void CKinevoPort::ShowFrame(Lock& lock) {
    // The frame is given up before any callback runs, since a callback may close or reset the
    // stream.
    m_bHaveNext = false;
    m_bShownAny = true;
    m_uLastStamp = m_uNextStamp;
    ++m_stats.uFramesShown;
    m_stats.uLastNumber = m_uNextNumber;
    m_stats.uLastStampMs = m_uNextStamp;
    if (!m_bRenderStarted) {
        m_bRenderStarted = true;
        Notice(KINEVO_MODULE_RENDER, KINEVO_RT_RENDER_STARTED, static_cast<int32_t>(m_uNextNumber));
    }
    KinevoDisplayCB pfnDisplay = m_pfnDisplay;
    KinevoDrawCB pfnDraw = m_pfnDraw;
    const int32_t nDrawUser = m_nDrawUser;
    void* hWnd = m_hPlayWnd;
    const uint32_t uStamp = m_uNextStamp;
    const uint32_t uGeneration = m_uGeneration;
    // With neither callback set, no picture is drawn, but the fisheye views and the frame data
    // still get their turn.
    if (!pfnDisplay && !pfnDraw) {
        RaiseFecDraws(lock, uGeneration);
        RaiseFrameData(lock);
        return;
    }
    // A picture of its own: the luminance is the count of frames shown.
    const uint32_t uLuma = KINEVO_PICTURE_WIDTH * KINEVO_PICTURE_HEIGHT;
    // YV12 is a full luminance plane and two quarter-size colour planes, hence one and a half
    // times the pixel count. The value 0x80 in the colour planes means grey.
    m_picture.assign(uLuma + uLuma / 2, 0x80);
    std::memset(m_picture.data(), PictureLevel(), uLuma);
    if (pfnDisplay) ++m_stats.uDisplayCalls;
    if (pfnDraw) ++m_stats.uDrawCalls;
    // One count covers both callbacks, so a setter on another thread waits until the pair is done.
    ++m_nInCallback;
    lock.unlock();
    if (pfnDisplay)
        pfnDisplay(m_nPort, m_picture.data(), static_cast<uint32_t>(m_picture.size()), KINEVO_PICTURE_WIDTH,
                   KINEVO_PICTURE_HEIGHT, uStamp, KINEVO_PICTURE_YV12, 0);
    if (pfnDraw) {
        lock.lock();  // the display callback may have closed the stream
        const bool bCurrent = m_uGeneration == uGeneration && m_pfnDraw;
        lock.unlock();
        if (bCurrent) pfnDraw(m_nPort, hWnd, nDrawUser);
    }
    lock.lock();
    --m_nInCallback;
    m_cv.notify_all();
    RaiseFecDraws(lock, uGeneration);
    RaiseFrameData(lock);
}

// Each pass does one thing and then looks at the state afresh, because callbacks and waits release
// the lock. Notices come first, then the play state, then parsing, then pacing.
void CKinevoPort::Run(uint32_t uGeneration) {
    Lock lock(m_lock);
    while (m_uGeneration == uGeneration) {
        if (!m_notices.empty()) {
            // Copied out of the queue, since the callback may lead to the queue being cleared.
            const SNotice notice = m_notices.front();
            m_notices.erase(m_notices.begin());
            RaiseNotice(lock, notice);
            continue;
        }
        if (!m_bPlaying || m_bPaused || (m_bStepping && m_nSteps == 0)) {
            // Notices are still delivered while paused or stopped, as queueing one wakes this
            // wait.
            m_cv.wait(lock);
            continue;
        }
        if (!m_bHaveNext) {
            const EParse eParse = ParseNext();
            if (eParse == PARSE_NEED_DATA) {
                const size_t nLeft = m_buffer.size() - m_nReadPos;
                if (nLeft && m_bFedAny && Clock::now() - m_lastInput >= milliseconds(IDLE_END_MS)) {
                    SkipJunk(nLeft);  // a unit cut off at the end of the input
                    continue;
                }
                // With a partial unit left, the wait is short enough to notice the end of input;
                // with an empty buffer there is nothing to drop. New input ends either wait early.
                m_cv.wait_for(lock, milliseconds(nLeft ? IDLE_END_MS : IDLE_END_MS * 10));
            }
            continue;
        }
        if (m_bStepping) {
            --m_nSteps;
            ShowFrame(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (m_bShownAny) {
            const int64_t nStep = m_bReverse ? static_cast<int64_t>(m_uLastStamp) - m_uNextStamp
                                             : static_cast<int64_t>(m_uNextStamp) - m_uLastStamp;
            // A step from 1000 to 5000 exceeds the limit, so the later frame becomes the new
            // anchor and is shown without waiting 4 seconds.
            if (nStep < 0 || nStep > MAX_GAP_MS) m_bAnchored = false;  // a jump in the stream's time
        }
        if (!m_bAnchored) {
            m_bAnchored = true;
            m_anchorTime = now;
            m_uAnchorStamp = m_uNextStamp;
        }
        const int64_t nDelta = m_bReverse ? static_cast<int64_t>(m_uAnchorStamp) - m_uNextStamp
                                          : static_cast<int64_t>(m_uNextStamp) - m_uAnchorStamp;
        // Stream time divided by speed, in microseconds: 40 ms after the anchor is due after 20000
        // at double speed and after 80000 at half.
        const auto due = m_anchorTime + std::chrono::microseconds(
                                            static_cast<int64_t>(static_cast<double>(nDelta) * 1000.0 / SpeedFactor()));
        if (due > now) {
            m_cv.wait_until(lock, due);  // a state change wakes it to look again
            continue;
        }
        // A small delay is made up by showing the next frames at once. Beyond 200 ms the delay is
        // accepted and pacing starts again from this frame.
        if (now - due > milliseconds(LATE_MS)) {
            m_anchorTime = now;
            m_uAnchorStamp = m_uNextStamp;
        }
        ShowFrame(lock);
    }
}

void CKinevoPort::Stats(KINEVO_STANDIN_STATS* pOut) const {
    // The counters come from the running record; the state, speed, buffer and window fields are
    // filled in from the port as it is now. A port paused while stepping reports paused.
    KINEVO_STANDIN_STATS stats = m_stats;
    stats.uStructSize = sizeof(stats);
    if (!m_bOpen)
        stats.iState = KINEVO_STANDIN_IDLE;
    else if (!m_bPlaying)
        stats.iState = KINEVO_STANDIN_OPEN;
    else if (m_bPaused)
        stats.iState = KINEVO_STANDIN_PAUSED;
    else if (m_bStepping)
        stats.iState = KINEVO_STANDIN_STEPPING;
    else
        stats.iState = KINEVO_STANDIN_PLAYING;
    stats.bReverse = m_bReverse ? 1 : 0;
    stats.iSpeedLevel = m_iSpeedLevel;
    stats.uBufferSize = m_nBufSize;
    stats.uBufferUsed = static_cast<uint32_t>(m_buffer.size() - m_nReadPos);
    stats.bInputEnded = m_bInputEnded ? 1 : 0;
    stats.hPlayWnd = m_hPlayWnd;
    stats.hRegionWnd = m_hRegionWnd;
    stats.hFecWnd = m_hFecWnd;
    stats.uStreams = m_bOpen ? 1 : 0;
    *pOut = stats;
}

// Sums the counters. State, windows, and the last number and stamp have no meaningful sum and are
// left as they are in the total.
void AddStats(KINEVO_STANDIN_STATS* pTotal, const KINEVO_STANDIN_STATS& stats) {
    pTotal->uBytesIn += stats.uBytesIn;
    pTotal->uBlocksIn += stats.uBlocksIn;
    pTotal->uRefused += stats.uRefused;
    pTotal->uFramesIn += stats.uFramesIn;
    pTotal->uFramesShown += stats.uFramesShown;
    pTotal->uLost += stats.uLost;
    pTotal->uDuplicated += stats.uDuplicated;
    pTotal->uCorrupted += stats.uCorrupted;
    pTotal->uSkippedBytes += stats.uSkippedBytes;
    pTotal->uHeaders += stats.uHeaders;
    pTotal->uDisplayCalls += stats.uDisplayCalls;
    pTotal->uDrawCalls += stats.uDrawCalls;
    pTotal->uRunTimeCalls += stats.uRunTimeCalls;
    pTotal->uEncryptCalls += stats.uEncryptCalls;
    pTotal->uStreams += stats.uStreams;
}

}  // namespace kinemod
