// Audio intercom stand-in: sound devices, capture handles whose thread
// delivers encoded frames of a generated tone (or of a WAV file) every few
// milliseconds, play handles that decode what they are fed, report levels,
// addition records and decoded data, and dump it all for the tests.
// PCM (codec 0) and the G.711 pair (1 A-law, 2 mu-law) are coded for real;
// every other codec number is carried as 16-bit PCM. Every function answers
// 1 for success; no callback runs after the stop or release that ends it
// has returned.
//
// Environment (besides the frame's failure injection):
//   GAFREN_SONMERE_DUMP=<folder>   capture-<h>.out: every frame delivered;
//                                  play-<h>.in: every byte fed; play-<h>.pcm:
//                                  what it decoded to
//   GAFREN_SONMERE_CAPTURE_WAV=<file>  a 16-bit PCM WAV file to capture from (looped)
//   GAFREN_SONMERE_TIMES=<file>    one line per delivered frame ("C <us> <hash>",
//                                  before its callback) and per fed block
//                                  ("P <us> <hash>", on entry): steady-clock
//                                  microseconds and FNV-1a of the bytes
//   GAFREN_SONMERE_LEVELS=<l1,l2,...>  the levels of each played block
//                                      (default: one level, the block's dBFS)
//   GAFREN_STANDIN_OPTION: SonmereFrameMs:<ms> (capture frame length, 10),
//     SonmereNoCaptureDevice, SonmereNoPlayDevice, SonmereNames:<n>
//     (devices whose name can be read, from the last one down; default all)
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "siblings/abi/SonmereApi.h"
#include "siblings/common/StandinFrame.h"

namespace {

// Simulates an audio device library behind a C interface, with state kept per numbered handle.
// Exported calls go through Find or OnHandle, which log the call, may inject a failure, look the
// number up and check its kind. Captured sound flows from CSource through Encode to the output
// callback on a thread of the handle; fed sound flows through Decode to the play callbacks on the
// caller's thread. Capture needs a registered callback before its start, and play needs an open
// stream before its start. g_lock guards the table, while each handle's cbLock guards its state
// and callbacks.
const char* const kLib = "Sonmere";
enum : int32_t { SONMR_OK = 1, SONMR_FAIL = 0 };
// The code stays in g_nLastError until another failure replaces it, since a successful call does
// not clear it.
enum ESonmrError : int32_t {
    SONMR_ERR_NONE = 0,
    SONMR_ERR_PARAM = 2,
    SONMR_ERR_HANDLE = 3,
    SONMR_ERR_ORDER = 4,
    SONMR_ERR_LOAD = 5,
    SONMR_ERR_INJECTED = 6,
    SONMR_ERR_NO_DEVICE = 7
};
enum EHandleKind { HANDLE_CAPTURE, HANDLE_PLAY, HANDLE_INTERCOM };
enum ECodec : uint32_t { CODEC_PCM = 0, CODEC_ALAW = 1, CODEC_ULAW = 2 };
enum : uint32_t {
    SONMR_DEVICES = 2,
    SONMR_FIRST_HANDLE = 1,
    SONMR_FRAME_MS = 10,
    SONMR_TONE_HZ = 440,
    SONMR_TONE_AMPLITUDE = 8000,
    SONMR_ADDITION_SIZE = 32,
    // The block number fills bytes 12 to 15 of the 32-byte addition record; the other bytes are
    // zero.
    SONMR_ADDITION_COUNT_OFFSET = 12,
    SONMR_LEVEL_RECORD = 8,
    SONMR_WAV_HEAD = 44,
    SONMR_VOLUME_DEFAULT = 50,
};

// G.711 (ITU-T), the classic segment forms.
uint8_t LinearToAlaw(int16_t sample) {
    // Widened to 32 bits so that negating -32768 cannot overflow. Example: 1000 lies in segment 2,
    // has step bits 15, forms 0x2F and leaves as 0xFA.
    int32_t pcm = sample;
    uint8_t mask = 0xD5;
    if (pcm < 0) {
        mask = 0x55;
        // The extra -1 folds -1 onto 0 and -32768 onto 32767, so both signs use the same segment
        // table.
        pcm = -pcm - 1;
    }
    // Upper bound of each segment; the index of the first bound that is not exceeded becomes the
    // three segment bits.
    static const int32_t kSeg[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
    int32_t seg = 0;
    while (seg < 8 && pcm > kSeg[seg])
        ++seg;
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    uint8_t aval = static_cast<uint8_t>(seg << 4);
    // Segments 0 and 1 share a step of 16, hence the fixed shift of 4; from segment 2 on the step
    // doubles each time, so the shift grows with the segment.
    aval |= seg < 2 ? (pcm >> 4) & 0x0F : (pcm >> (seg + 3)) & 0x0F;
    return static_cast<uint8_t>(aval ^ mask);
}

int16_t AlawToLinear(uint8_t a) {
    // Undoes the toggling of the even bits; the sign bit is left alone and means positive when
    // set. Example: 0xFA becomes 0xAF, segment 2 with step bits 15, which gives (240 + 264) << 1 =
    // 1008 for an original 1000.
    a ^= 0x55;
    int32_t t = (a & 0x0F) << 4;
    const int32_t seg = (a & 0x70) >> 4;
    // The added 8 is half a step of 16, so the result lands in the middle of its interval. From
    // segment 1 on the 0x100 restores the leading bit that the code does not carry.
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

uint8_t LinearToUlaw(int16_t sample) {
    // The clip keeps the biased value within 15 bits: 32635 + 132 = 32767. The bias puts at least
    // bit 7 into each magnitude, so even silence has a leading bit to find.
    const int32_t kBias = 0x84, kClip = 32635;
    int32_t pcm = sample;
    uint8_t sign = 0;
    if (pcm < 0) {
        pcm = -pcm;
        sign = 0x80;
    }
    if (pcm > kClip) pcm = kClip;
    pcm += kBias;
    int32_t exponent = 7;
    // Finds the highest set bit, from bit 14 (exponent 7) down to bit 7 (exponent 0). Example:
    // 1000 + 132 = 1132 has bit 10 as its highest, so the exponent is 3, the mantissa is 1 and the
    // byte is 0xCE.
    for (int32_t mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int32_t mantissa = (pcm >> (exponent + 3)) & 0x0F;
    // All bits are sent inverted, so a zero sample becomes 0xFF.
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

int16_t UlawToLinear(uint8_t u) {
    u = static_cast<uint8_t>(~u);
    // Rebuilds the biased magnitude and takes the bias off again after the shift. Example: 0xCE
    // inverts to 0x31, giving (8 + 132) << 3 = 1120 and then 988 for an original 1000.
    int32_t t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// G.711 yields one byte per sample and everything else two, so 80 samples make 80 or 160 bytes.
std::vector<uint8_t> Encode(uint32_t uCodec, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    if (uCodec == CODEC_ALAW || uCodec == CODEC_ULAW) {
        out.reserve(samples.size());
        for (int16_t v : samples)
            out.push_back(uCodec == CODEC_ALAW ? LinearToAlaw(v) : LinearToUlaw(v));
        return out;
    }
    out.resize(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Written byte by byte, low byte first, so the result does not depend on the host's byte
        // order.
        out[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(samples[i]) >> 8) & 0xFF);
    }
    return out;
}

std::vector<int16_t> Decode(uint32_t uCodec, const uint8_t* p, uint32_t n) {
    std::vector<int16_t> out;
    if (uCodec == CODEC_ALAW || uCodec == CODEC_ULAW) {
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(uCodec == CODEC_ALAW ? AlawToLinear(p[i]) : UlawToLinear(p[i]));
        return out;
    }
    // Reads low byte first and needs a full pair, so an odd last byte is dropped: 5 bytes give 2
    // samples.
    for (uint32_t i = 0; i + 1 < n; i += 2)
        out.push_back(static_cast<int16_t>(p[i] | (p[i + 1] << 8)));
    return out;
}

std::string DumpPath(const char* pszKind, uint32_t nHandle, const char* pszExt) {
    const char* pszDir = std::getenv("GAFREN_SONMERE_DUMP");
    // An empty path stands for dumping switched off, and AppendFile does nothing with it.
    if (!pszDir || !*pszDir) return std::string();
    return std::string(pszDir) + "/" + pszKind + "-" + std::to_string(nHandle) + "." + pszExt;
}

void AppendFile(const std::string& strPath, const void* p, size_t n) {
    if (strPath.empty() || n == 0) return;
    // Opened for appending and closed again on each call, so the data is in the file when the call
    // returns, and a file left by an earlier run grows. A file that cannot be opened is skipped
    // silently, leaving the audio path undisturbed.
    FILE* f = std::fopen(strPath.c_str(), "ab");
    if (!f) return;
    std::fwrite(p, 1, n, f);
    std::fclose(f);
}

uint32_t Fnv1a(const uint8_t* p, size_t n) {
    // Starts from the 32-bit offset basis and relies on unsigned wrap-around. An empty block
    // therefore hashes to 2166136261.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

void RecordTime(char cKind, const uint8_t* p, size_t n) {
    const char* pszPath = std::getenv("GAFREN_SONMERE_TIMES");
    if (!pszPath || !*pszPath) return;
    // The time is taken before the lock and the file work, so waiting for another writer does not
    // shift it. Lines of different threads can for that reason stand slightly out of time order.
    const long long llUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // One lock for all handles, because capture threads and feeding threads append to the same
    // file.
    static std::mutex s_lock;
    std::lock_guard<std::mutex> guard(s_lock);
    FILE* f = std::fopen(pszPath, "a");
    if (!f) return;
    std::fprintf(f, "%c %lld %u\n", cKind, llUs, Fnv1a(p, n));
    std::fclose(f);
}

// The capture source: a WAV file's samples, else a tone; both endless.
class CSource {
public:
    // A rate of 0 is replaced by 8000 because Next divides by it. If the WAV file is not named or
    // cannot be opened, m_file stays empty, which selects the tone.
    explicit CSource(uint32_t uRate) : m_uRate(uRate ? uRate : 8000) {
        const char* pszWav = std::getenv("GAFREN_SONMERE_CAPTURE_WAV");
        if (!pszWav || !*pszWav) return;
        FILE* f = std::fopen(pszWav, "rb");
        if (!f) return;
        std::vector<uint8_t> bytes;
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
        // The first 44 bytes are skipped without being read, so the file needs a plain header of
        // that size and samples that suit the rate and channels of the capture. With 45 bytes or
        // fewer no whole sample is left and the tone is used.
        if (bytes.size() > SONMR_WAV_HEAD)
            m_file =
                Decode(CODEC_PCM, bytes.data() + SONMR_WAV_HEAD, static_cast<uint32_t>(bytes.size() - SONMR_WAV_HEAD));
    }
    int16_t Next() {
        // The index counts single samples and runs on across frames, so the tone has no jump at a
        // frame border. At 8000 Hz index 0 gives 0 and index 1 gives 2709.
        const uint64_t i = m_uIndex++;
        if (!m_file.empty()) return m_file[i % m_file.size()];
        const double kPi = 3.14159265358979323846;
        return static_cast<int16_t>(SONMR_TONE_AMPLITUDE *
                                    std::sin(2.0 * kPi * SONMR_TONE_HZ * static_cast<double>(i) / m_uRate));
    }

private:
    uint32_t m_uRate;
    uint64_t m_uIndex = 0;
    std::vector<int16_t> m_file;
};

// State of one handle; an intercom handle uses both halves. It is held by shared pointers, so a
// call or a capture thread that already has it can finish after Release has taken it out of the
// table.
struct Handle {
    EHandleKind eKind = HANDLE_CAPTURE;
    uint32_t nId = 0;
    // capture side
    AUDIO_PARAM capture{};
    SonmrDataExCB pfnOutput = nullptr;
    void* pOutputUser = nullptr;
    bool bCapturing = false;
    std::thread captureThread;
    // Guards bStopCapture and goes with stopCv; it is separate from cbLock so that a stop can be
    // signalled while a callback is running.
    std::mutex stopLock;
    std::condition_variable stopCv;
    bool bStopCapture = false;
    // play side
    AUDIO_PARAM play{};
    bool bOpen = false;
    bool bRunning = false;
    bool bPaused = false;
    bool bSound = false;
    uint32_t nVolume = SONMR_VOLUME_DEFAULT;
    uint64_t nBytes = 0;
    // Decoded samples summed over all channels; SONMR_GetMuxGlobalSystemTime turns them into
    // played time.
    uint64_t nSamples = 0;
    // Number of addition records sent; blocks fed while no addition callback is set are not
    // counted.
    uint32_t nBlocks = 0;
    int64_t iStartSeconds = 0;
    SonmrDataExCB pfnDecode = nullptr;
    void* pDecodeUser = nullptr;
    SonmrLevelCB pfnLevel = nullptr;
    void* pLevelUser = nullptr;
    SonmrAdditionCB pfnAddition = nullptr;
    void* pAdditionUser = nullptr;
    // Held while a callback of this handle runs, and by every stop and
    // release, so none returns while a callback is still running.
    std::recursive_mutex cbLock;
};
using HandlePtr = std::shared_ptr<Handle>;

// Guards the table, the handle counter and the processing module. A callback runs with cbLock held
// and may call the library, which takes g_lock, so cbLock must not be taken while g_lock is held.
std::mutex g_lock;
std::map<uint32_t, HandlePtr> g_handles;
// Numbers only count up, so a released number is not handed out again short of the counter
// wrapping, and a stale handle is refused.
uint32_t g_nNextHandle = SONMR_FIRST_HANDLE;
// One error for all handles. It is atomic because it is also set where g_lock is not held, as in
// OnHandle after Find has returned.
std::atomic<int32_t> g_nLastError{SONMR_ERR_NONE};
int32_t g_nEngine = 0;
// Set together with g_pApmModule after a complete load and cleared together with it; non-null
// means a module is loaded.
void* g_hApm = nullptr;  // the processing module's library
void* g_pApmModule = nullptr;
using PfnSonfrClose = int32_t (*)(void*);

// Takes no lock, so it can be used with g_lock held or without it. The returned 0 lets callers
// fail in one statement.
int32_t Fail(int32_t nCode) {
    g_nLastError = nCode;
    return SONMR_FAIL;
}

// Logs the call; true, with the library's error set, when it is told to fail.
template <typename... Args>
bool Injected(const char* pszEntry, const char* pszFormat, Args... args) {
    // Each caller holds g_lock here, so logging and the decision to fail run one call at a time.
    int32_t nCode = SONMR_ERR_INJECTED;
    if (!standin::CallFails(kLib, pszEntry, SONMR_ERR_INJECTED, &nCode, pszFormat, args...)) return false;
    g_nLastError = nCode;
    return true;
}

bool KindFits(EHandleKind eHave, EHandleKind eWant) {
    return eHave == eWant || eHave == HANDLE_INTERCOM;  // an intercom handle both captures and plays
}

// The handle, logged and checked for failure injection and kind; null with
// the error set otherwise.
HandlePtr Find(const char* pszEntry, uint32_t nHandle, EHandleKind eKind) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Injection comes before the lookup, so an injected error wins even for an unknown handle.
    if (Injected(pszEntry, "%u", nHandle)) return nullptr;
    auto it = g_handles.find(nHandle);
    if (it == g_handles.end() || !KindFits(it->second->eKind, eKind)) {
        g_nLastError = SONMR_ERR_HANDLE;
        return nullptr;
    }
    // The copy of the pointer keeps the handle alive once g_lock is left; callers take cbLock only
    // after that.
    return it->second;
}

int32_t NewHandle(const char* pszEntry, uint32_t* pHandle, EHandleKind eKind) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected(pszEntry, "%s", pHandle ? "out" : "null")) return SONMR_FAIL;
    if (!pHandle) return Fail(SONMR_ERR_PARAM);
    HandlePtr p = std::make_shared<Handle>();
    p->eKind = eKind;
    // The number is written out and the handle entered in the table under the same hold of g_lock,
    // so no other call can see one without the other.
    p->nId = g_nNextHandle++;
    *pHandle = p->nId;
    g_handles[p->nId] = p;
    return SONMR_OK;
}

uint32_t DeviceCount(const char* pszNone) {
    // With the option set the count is 0, which makes each index out of range for Name and for the
    // intercom handle.
    return standin::OptionSet(pszNone, 0, nullptr) ? 0u : static_cast<uint32_t>(SONMR_DEVICES);
}

int32_t Count(const char* pszEntry, uint32_t* pNum, const char* pszNone) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected(pszEntry, "%s", pNum ? "out" : "null")) return SONMR_FAIL;
    if (!pNum) return Fail(SONMR_ERR_PARAM);
    *pNum = DeviceCount(pszNone);
    return SONMR_OK;
}

int32_t Name(const char* pszEntry, uint32_t nIndex, char* pszName, uint32_t nSize, const char* pszDevice,
             const char* pszNone) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected(pszEntry, "%u", nIndex)) return SONMR_FAIL;
    // Stays at 2 unless the option gives another number. With 1, index 0 answers
    // SONMR_ERR_NO_DEVICE and index 1 gives its name.
    int32_t nNamed = SONMR_DEVICES;
    standin::OptionSet("SonmereNames", SONMR_DEVICES, &nNamed);
    // the last nNamed devices answer, so a caller must walk past the first
    if (static_cast<int32_t>(nIndex) < static_cast<int32_t>(SONMR_DEVICES) - nNamed) return Fail(SONMR_ERR_NO_DEVICE);
    const std::string strName = std::string(pszDevice) + "-" + std::to_string(nIndex);
    // The size must leave room for the terminating zero: "standin-speaker-0" has 17 characters and
    // needs 18 bytes. A buffer that is too small is refused and left untouched, not given a
    // shortened name.
    if (!pszName || nIndex >= DeviceCount(pszNone) || nSize <= strName.size()) return Fail(SONMR_ERR_PARAM);
    std::snprintf(pszName, nSize, "%s", strName.c_str());
    return SONMR_OK;
}

// Body of the capture thread. The pointer is taken by value, so the handle lives as long as the
// thread, even when EndCapture has detached it.
void CaptureLoop(HandlePtr p) {
    uint32_t uFrameMs = SONMR_FRAME_MS;
    int32_t iMs = 0;
    if (standin::OptionSet("SonmereFrameMs", SONMR_FRAME_MS, &iMs) && iMs > 0) uFrameMs = static_cast<uint32_t>(iMs);
    // Copied once; SONMR_RegisterOutputDataCallBackEx refuses changes while a capture runs, so the
    // frame format holds for the whole capture.
    const AUDIO_PARAM param = p->capture;
    const uint32_t uChannels = param.nChannels ? param.nChannels : 1;
    // The division comes before the channel count, so a frame holds whole samples for each
    // channel. Example: 8000 Hz, 10 ms and 2 channels give 80 * 2 = 160; 11025 Hz and 1 channel
    // give 110.
    const uint32_t uSamples = param.nSampleRate * uFrameMs / 1000 * uChannels;
    const std::string strDump = DumpPath("capture", p->nId, "out");
    CSource source(param.nSampleRate);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        // The deadline advances from the previous deadline and not from the present time, so slow
        // callbacks add no drift; after a delay the overdue frames follow without a wait. The
        // first frame comes one frame length after the start.
        next += std::chrono::milliseconds(uFrameMs);
        {
            std::unique_lock<std::mutex> lock(p->stopLock);
            // A stop ends the wait at once. The predicate also covers spurious wake-ups and a stop
            // signalled before the wait began.
            if (p->stopCv.wait_until(lock, next, [&] { return p->bStopCapture; })) return;
        }
        std::vector<int16_t> samples(uSamples);
        for (int16_t& v : samples)
            v = source.Next();
        const std::vector<uint8_t> frame = Encode(param.nCodec, samples);
        // Held across the dump, the time record and the callback, which makes other calls on this
        // handle wait until the frame is delivered.
        std::lock_guard<std::recursive_mutex> cb(p->cbLock);
        {
            // Checked again because a stop may have come while the frame was being made or while
            // this thread waited for cbLock; that frame is dropped.
            std::lock_guard<std::mutex> lock(p->stopLock);
            if (p->bStopCapture) return;
        }
        // Dump and time record come before the callback, so code in the callback already finds its
        // frame in the files.
        AppendFile(strDump, frame.data(), frame.size());
        RecordTime('C', frame.data(), frame.size());
        if (p->pfnOutput) p->pfnOutput(p->nId, frame.data(), static_cast<uint32_t>(frame.size()), 0, p->pOutputUser);
    }
}

// Ends the capture thread; never joins the calling thread itself.
void EndCapture(Handle& h) {
    {
        // Set under stopLock, or the thread could test the flag, miss the notification and sleep
        // on until its deadline.
        std::lock_guard<std::mutex> lock(h.stopLock);
        h.bStopCapture = true;
    }
    h.stopCv.notify_all();
    // Nothing to join on a play handle or after an earlier stop, so Release can call this for any
    // kind. Another thread must not hold cbLock here, because the thread being joined may be
    // waiting for it.
    if (h.captureThread.joinable()) {
        // True when the output callback stops its own capture. A thread cannot join itself, so it
        // is detached and leaves its loop after the callback returns.
        if (h.captureThread.get_id() == std::this_thread::get_id())
            h.captureThread.detach();
        else
            h.captureThread.join();
    }
    h.bCapturing = false;
}

std::vector<float> Levels(const std::vector<int16_t>& pcm) {
    std::vector<float> levels;
    const char* pszLevels = std::getenv("GAFREN_SONMERE_LEVELS");
    // The given list replaces the measurement: "-20,-35.5" gives two levels for each block,
    // whatever its samples are.
    if (pszLevels && *pszLevels) {
        const char* p = pszLevels;
        while (*p) {
            char* pEnd = nullptr;
            const float f = std::strtof(p, &pEnd);
            // Parsing ends at the first text that is not a number and keeps what came before. If
            // the list starts with such text the result is empty, and the level callback gets a
            // count of 0.
            if (pEnd == p) break;
            levels.push_back(f);
            p = *pEnd == ',' ? pEnd + 1 : pEnd;
        }
        return levels;
    }
    double dSum = 0;
    for (int16_t v : pcm)
        dSum += static_cast<double>(v) * v;
    const double dRms = pcm.empty() ? 0 : std::sqrt(dSum / pcm.size());
    // Level relative to full scale: a block of constant 16384 gives about -6.02. Silence and an
    // empty block give -100, since the logarithm of 0 is not finite.
    levels.push_back(dRms > 0 ? static_cast<float>(20.0 * std::log10(dRms / 32768.0)) : -100.0f);
    return levels;
}

}  // namespace

namespace {

// Runs fn on the handle under its callback lock; fn false: an order error.
template <typename Fn>
int32_t OnHandle(const char* pszEntry, uint32_t nHandle, EHandleKind eKind, Fn fn) {
    // Find has left g_lock before cbLock is taken. cbLock is recursive, so a callback can call
    // back into its own handle on the same thread.
    HandlePtr p = Find(pszEntry, nHandle, eKind);
    if (!p) return SONMR_FAIL;
    std::lock_guard<std::recursive_mutex> cb(p->cbLock);
    // A false result is reported as SONMR_ERR_ORDER whatever the reason, so a null argument
    // refused inside fn gives that code and not SONMR_ERR_PARAM.
    return fn(*p) ? SONMR_OK : Fail(SONMR_ERR_ORDER);
}

int32_t Release(const char* pszEntry, uint32_t nHandle, EHandleKind eKind) {
    HandlePtr p;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (Injected(pszEntry, "%u", nHandle)) return SONMR_FAIL;
        auto it = g_handles.find(nHandle);
        // The kind must match exactly, unlike in Find: an intercom handle captures and plays but
        // is released only by its own function.
        if (it == g_handles.end() || it->second->eKind != eKind) return Fail(SONMR_ERR_HANDLE);
        p = it->second;
        // Taken out of the table first, so new calls no longer find the handle while the rest of
        // the release runs.
        g_handles.erase(it);
    }
    // Must come before cbLock is taken, since the capture thread may need that lock to finish and
    // the join would then wait forever.
    EndCapture(*p);
    std::lock_guard<std::recursive_mutex> cb(p->cbLock);  // waits for a running callback
    // A feeding call that had found the handle before it left the table now only counts and dumps
    // its bytes, without decoding or callbacks.
    p->bRunning = false;
    return SONMR_OK;
}

int32_t PathCall(const char* pszEntry, const char* pszPath) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected(pszEntry, "%s", pszPath ? pszPath : "null")) return SONMR_FAIL;
    // The path is only checked for null; no library is loaded.
    return pszPath ? SONMR_OK : Fail(SONMR_ERR_PARAM);
}

int32_t PlainCall(const char* pszEntry) {
    std::lock_guard<std::mutex> guard(g_lock);
    return Injected(pszEntry, "%s", "") ? SONMR_FAIL : SONMR_OK;
}

// The codec is not checked, because Encode and Decode treat an unknown number as PCM. Non-zero
// rate and channels keep the frame size and the played time meaningful.
bool ValidParam(const AUDIO_PARAM* p) { return p && p->nChannels && p->nSampleRate && p->nBitsPerSample == 16; }

}  // namespace

STANDIN_EXPORT int32_t SONMR_GetSoundCardNum(uint32_t* pNum) {
    return Count("SONMR_GetSoundCardNum", pNum, "SonmereNoPlayDevice");
}
STANDIN_EXPORT int32_t SONMR_GetOneSoundCardInfo(uint32_t nIndex, void* pInfo) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected("SONMR_GetOneSoundCardInfo", "%u", nIndex)) return SONMR_FAIL;
    return pInfo && nIndex < SONMR_DEVICES ? SONMR_OK : Fail(SONMR_ERR_PARAM);
}
STANDIN_EXPORT int32_t SONMR_GetCaptureDeviceNum(uint32_t* pNum) {
    return Count("SONMR_GetCaptureDeviceNum", pNum, "SonmereNoCaptureDevice");
}
STANDIN_EXPORT int32_t SONMR_GetOneCaptureDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize) {
    return Name("SONMR_GetOneCaptureDeviceName", nIndex, pszName, nSize, "standin-microphone",
                "SonmereNoCaptureDevice");
}
STANDIN_EXPORT int32_t SONMR_GetPlayDeviceNum(uint32_t* pNum) {
    return Count("SONMR_GetPlayDeviceNum", pNum, "SonmereNoPlayDevice");
}
STANDIN_EXPORT int32_t SONMR_GetOnePlayDeviceName(uint32_t nIndex, char* pszName, uint32_t nSize) {
    return Name("SONMR_GetOnePlayDeviceName", nIndex, pszName, nSize, "standin-speaker", "SonmereNoPlayDevice");
}
STANDIN_EXPORT int32_t SONMR_CreateCaptureHandle(uint32_t* pHandle, const char* pszDevice) {
    // Comes before NewHandle, so a null name is refused without being logged or injected. Any
    // other name is accepted and not compared with the device names.
    if (!pszDevice) return Fail(SONMR_ERR_PARAM);
    return NewHandle("SONMR_CreateCaptureHandle", pHandle, HANDLE_CAPTURE);
}
STANDIN_EXPORT int32_t SONMR_CreatePlayHandle(uint32_t* pHandle, const char* pszDevice) {
    if (!pszDevice) return Fail(SONMR_ERR_PARAM);
    return NewHandle("SONMR_CreatePlayHandle", pHandle, HANDLE_PLAY);
}
// The two numbers are the capture and the play device.
STANDIN_EXPORT int32_t SONMR_CreateInterComHandle(uint32_t nCapture, uint32_t nPlay, uint32_t* pHandle) {
    // Indexes run from 0 to 1, and none is valid when the matching option removes the devices. The
    // numbers are checked but not kept in the handle.
    if (nCapture >= DeviceCount("SonmereNoCaptureDevice") || nPlay >= DeviceCount("SonmereNoPlayDevice"))
        return Fail(SONMR_ERR_NO_DEVICE);
    return NewHandle("SONMR_CreateInterComHandle", pHandle, HANDLE_INTERCOM);
}
STANDIN_EXPORT int32_t SONMR_ReleaseInterComHandle(uint32_t nHandle) {
    return Release("SONMR_ReleaseInterComHandle", nHandle, HANDLE_INTERCOM);
}
STANDIN_EXPORT int32_t SONMR_RegisterOutputDataCallBack(uint32_t nHandle, SonmrDataCB pfn, void*) {
    return OnHandle("SONMR_RegisterOutputDataCallBack", nHandle, HANDLE_CAPTURE,
                    [pfn](Handle&) { return pfn != nullptr; });
}
STANDIN_EXPORT int32_t SONMR_RegisterOutputDataCallBackEx(uint32_t nHandle, const AUDIO_PARAM* pParam,
                                                          SonmrDataExCB pfn, void* pUser) {
    return OnHandle("SONMR_RegisterOutputDataCallBackEx", nHandle, HANDLE_CAPTURE, [=](Handle& h) {
        // Refused while capturing, since the running thread has its own copy of the format and
        // would deliver old frames to a callback that expects the new one.
        if (!pfn || !ValidParam(pParam) || h.bCapturing) return false;
        // The record is copied, so the caller's may go away after the call.
        h.capture = *pParam;
        h.pfnOutput = pfn;
        h.pOutputUser = pUser;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_RegisterDecodeDataCallBackEx(uint32_t nHandle, SonmrDataExCB pfn, void* pUser) {
    return OnHandle("SONMR_RegisterDecodeDataCallBackEx", nHandle, HANDLE_PLAY, [=](Handle& h) {
        // A null pfn is stored as well, which ends the reports, although the call then answers
        // failure.
        h.pfnDecode = pfn;
        h.pDecodeUser = pUser;
        return pfn != nullptr;
    });
}
STANDIN_EXPORT int32_t SONMR_StartCapture(uint32_t nHandle) {
    HandlePtr p = Find("SONMR_StartCapture", nHandle, HANDLE_CAPTURE);
    if (!p) return SONMR_FAIL;
    std::lock_guard<std::recursive_mutex> cb(p->cbLock);
    if (p->bCapturing || !p->pfnOutput) return Fail(SONMR_ERR_ORDER);
    if (p->captureThread.joinable()) p->captureThread.join();  // the thread of an earlier capture has ended
    // Cleared before the thread starts, because its first wait returns at once when the flag is
    // set.
    p->bStopCapture = false;
    p->bCapturing = true;
    // The new thread needs cbLock to deliver, so no callback runs until this call has let go of
    // it.
    p->captureThread = std::thread(CaptureLoop, p);
    return SONMR_OK;
}
STANDIN_EXPORT int32_t SONMR_StopCapture(uint32_t nHandle) {
    // Does not go through OnHandle, which would hold cbLock during the join in EndCapture and
    // could block against the capture thread.
    HandlePtr p = Find("SONMR_StopCapture", nHandle, HANDLE_CAPTURE);
    if (!p) return SONMR_FAIL;
    if (!p->bCapturing) return Fail(SONMR_ERR_ORDER);
    EndCapture(*p);
    return SONMR_OK;
}
STANDIN_EXPORT int32_t SONMR_ReleaseCaptureHandle(uint32_t nHandle) {
    return Release("SONMR_ReleaseCaptureHandle", nHandle, HANDLE_CAPTURE);
}
STANDIN_EXPORT int32_t SONMR_OpenStream(uint32_t nHandle, const AUDIO_PARAM* pParam) {
    return OnHandle("SONMR_OpenStream", nHandle, HANDLE_PLAY, [pParam](Handle& h) {
        // One stream at a time: a second open fails until SONMR_StopPlay has closed the first.
        if (!ValidParam(pParam) || h.bOpen) return false;
        h.play = *pParam;
        h.bOpen = true;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_OpenStreamEx(uint32_t nHandle, const AUDIO_PARAM* pParam) {
    // Same rules as SONMR_OpenStream; the separate entry name keeps logging and failure injection
    // apart.
    return OnHandle("SONMR_OpenStreamEx", nHandle, HANDLE_PLAY, [pParam](Handle& h) {
        if (!ValidParam(pParam) || h.bOpen) return false;
        h.play = *pParam;
        h.bOpen = true;
        return true;
    });
}
// Decodes the block and, while playing, reports its decoded data, levels
// and an addition record on the feeding thread.
STANDIN_EXPORT int32_t SONMR_InputStreamData(uint32_t nHandle, const uint8_t* pData, uint32_t nLen) {
    return OnHandle("SONMR_InputStreamData", nHandle, HANDLE_PLAY, [pData, nLen](Handle& h) {
        // A null pointer is accepted with length 0; such a call still writes a time record.
        if (!h.bOpen || (!pData && nLen)) return false;
        RecordTime('P', pData, nLen);
        // Bytes are counted and dumped before the play state is looked at, so the input dump also
        // holds what was fed before the start or during a pause.
        h.nBytes += nLen;
        AppendFile(DumpPath("play", h.nId, "in"), pData, nLen);
        if (!h.bRunning || h.bPaused || nLen == 0) return true;
        const std::vector<int16_t> pcm = Decode(h.play.nCodec, pData, nLen);
        // Advances only for decoded blocks, so the played time stands still while paused.
        h.nSamples += pcm.size();
        AppendFile(DumpPath("play", h.nId, "pcm"), pcm.data(), pcm.size() * sizeof(int16_t));
        // A single PCM byte decodes to no sample; the decode callback is then skipped, while the
        // level callback still reports.
        if (h.pfnDecode && !pcm.empty())
            h.pfnDecode(h.nId, reinterpret_cast<const uint8_t*>(pcm.data()),
                        static_cast<uint32_t>(pcm.size() * sizeof(int16_t)), 0, h.pDecodeUser);
        if (h.pfnLevel) {
            const std::vector<float> levels = Levels(pcm);
            // Each 8-byte record holds the float in its first four bytes and zeros after it. The
            // callback gets the number of records, not bytes: two levels make 16 bytes and a count
            // of 2.
            std::vector<uint8_t> records(levels.size() * SONMR_LEVEL_RECORD);
            for (size_t i = 0; i < levels.size(); ++i)
                std::memcpy(&records[i * SONMR_LEVEL_RECORD], &levels[i], sizeof(float));
            h.pfnLevel(h.nId, records.data(), static_cast<uint32_t>(levels.size()), h.pLevelUser);
        }
        if (h.pfnAddition) {
            uint8_t record[SONMR_ADDITION_SIZE] = {};
            // Counted up before use, so the first record carries 1.
            const uint32_t uBlock = ++h.nBlocks;
            std::memcpy(record + SONMR_ADDITION_COUNT_OFFSET, &uBlock, sizeof(uBlock));
            h.pfnAddition(h.nId, record, sizeof(record), h.pAdditionUser);
        }
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_StartPlay(uint32_t nHandle) {
    return OnHandle("SONMR_StartPlay", nHandle, HANDLE_PLAY, [](Handle& h) {
        // The stream must be open, and a second start is refused while running. A start also ends
        // a pause left from before.
        if (h.bRunning || !h.bOpen) return false;
        h.bRunning = true;
        h.bPaused = false;
        // Whole seconds of wall-clock time, the base to which the played time is added.
        h.iStartSeconds = static_cast<int64_t>(std::time(nullptr));
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_StopPlay(uint32_t nHandle) {
    return OnHandle("SONMR_StopPlay", nHandle, HANDLE_PLAY, [](Handle& h) {
        if (!h.bRunning) return false;
        h.bRunning = false;
        // Stopping also closes the stream, so it has to be opened again before the next start.
        h.bOpen = false;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_ReleasePlayHandle(uint32_t nHandle) {
    return Release("SONMR_ReleasePlayHandle", nHandle, HANDLE_PLAY);
}
// The handle number is ignored, as the error is shared by the whole library.
STANDIN_EXPORT int32_t SONMR_GetLastError(uint32_t) { return g_nLastError.load(); }
STANDIN_EXPORT int32_t SONMR_RegisterAudioPlayDBCallBack(uint32_t nHandle, SonmrLevelCB pfn, void* pUser) {
    return OnHandle("SONMR_RegisterAudioPlayDBCallBack", nHandle, HANDLE_PLAY, [=](Handle& h) {
        // Stored under cbLock, so callback and user pointer change together and not in the middle
        // of a block; null is handled as in SONMR_RegisterDecodeDataCallBackEx.
        h.pfnLevel = pfn;
        h.pLevelUser = pUser;
        return pfn != nullptr;
    });
}
STANDIN_EXPORT int32_t SONMR_RegisterAdditionDataCallBack(uint32_t nHandle, SonmrAdditionCB pfn, void* pUser) {
    return OnHandle("SONMR_RegisterAdditionDataCallBack", nHandle, HANDLE_PLAY, [=](Handle& h) {
        h.pfnAddition = pfn;
        h.pAdditionUser = pUser;
        return pfn != nullptr;
    });
}
STANDIN_EXPORT int32_t SONMR_LoadAudioDLL(const char* pszPath) { return PathCall("SONMR_LoadAudioDLL", pszPath); }
STANDIN_EXPORT int32_t SONMR_UnLoadAudioDLL(void) { return PlainCall("SONMR_UnLoadAudioDLL"); }
STANDIN_EXPORT int32_t SONMR_LoadAuRenderDLL(const char* pszPath) { return PathCall("SONMR_LoadAuRenderDLL", pszPath); }
STANDIN_EXPORT int32_t SONMR_UnLoadAuRenderDLL(void) { return PlainCall("SONMR_UnLoadAuRenderDLL"); }
// 0 pauses, anything else plays on.
STANDIN_EXPORT int32_t SONMR_SetPlayStatus(uint32_t nHandle, int32_t nStatus) {
    return OnHandle("SONMR_SetPlayStatus", nHandle, HANDLE_PLAY, [nStatus](Handle& h) {
        if (!h.bRunning) return false;
        h.bPaused = nStatus == 0;
        return true;
    });
}
// Eight u16: year, month, day of week, day, hour, minute, second,
// millisecond of the local time reached by what was played.
STANDIN_EXPORT int32_t SONMR_GetMuxGlobalSystemTime(uint32_t nHandle, void* pTime) {
    return OnHandle("SONMR_GetMuxGlobalSystemTime", nHandle, HANDLE_PLAY, [pTime](Handle& h) {
        if (!pTime || !h.bRunning) return false;
        // Samples per second over all channels, matching the way nSamples counts. Example: 8000 Hz
        // stereo gives 16000, so 24000 samples are 1500 ms: one second goes onto the start time
        // and 500 into the millisecond field.
        const uint32_t uRate = h.play.nSampleRate * (h.play.nChannels ? h.play.nChannels : 1);
        const uint64_t uMs = uRate ? h.nSamples * 1000 / uRate : 0;
        const std::time_t t = static_cast<std::time_t>(h.iStartSeconds + static_cast<int64_t>(uMs / 1000));
        std::tm tmLocal{};
        {
            static std::mutex s_timeLock;  // std::localtime shares one result
            std::lock_guard<std::mutex> timeGuard(s_timeLock);
            // Copied while the lock is held, before another handle's call can overwrite the shared
            // result. If the conversion fails, the zeroed fields are used.
            if (const std::tm* pTm = std::localtime(&t)) tmLocal = *pTm;
        }
        const uint16_t fields[8] = {
            static_cast<uint16_t>(tmLocal.tm_year + 1900), static_cast<uint16_t>(tmLocal.tm_mon + 1),
            static_cast<uint16_t>(tmLocal.tm_wday),        static_cast<uint16_t>(tmLocal.tm_mday),
            static_cast<uint16_t>(tmLocal.tm_hour),        static_cast<uint16_t>(tmLocal.tm_min),
            static_cast<uint16_t>(tmLocal.tm_sec),         static_cast<uint16_t>(uMs % 1000)};
        // The caller must provide 16 bytes; copying bytes puts no demand on the alignment of
        // pTime.
        std::memcpy(pTime, fields, sizeof(fields));
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_SetVolume(uint32_t nHandle, uint32_t nLevel) {
    return OnHandle("SONMR_SetVolume", nHandle, HANDLE_PLAY, [nLevel](Handle& h) {
        // Kept for SONMR_GetVolume; decoded samples are not scaled by it, so dumps and levels are
        // the same at any volume.
        h.nVolume = nLevel;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_GetVolume(uint32_t nHandle, uint32_t* pLevel) {
    return OnHandle("SONMR_GetVolume", nHandle, HANDLE_PLAY, [pLevel](Handle& h) {
        if (!pLevel) return false;
        *pLevel = h.nVolume;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_ControlSound(uint32_t nHandle, int32_t bOn) {
    return OnHandle("SONMR_ControlSound", nHandle, HANDLE_PLAY, [bOn](Handle& h) {
        h.bSound = bOn != 0;
        return true;
    });
}
STANDIN_EXPORT int32_t SONMR_OpenQORAEC(uint32_t nHandle, int32_t) {
    return OnHandle("SONMR_OpenQORAEC", nHandle, HANDLE_CAPTURE, [](Handle&) { return true; });
}
STANDIN_EXPORT int32_t SONMR_SetPlayEngine(int32_t nEngine) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected("SONMR_SetPlayEngine", "%d", nEngine)) return SONMR_FAIL;
    g_nEngine = nEngine;
    return SONMR_OK;
}

// The processing module is the library's own dependency, loaded from the
// path it is given.
STANDIN_EXPORT int32_t SONMR_LoadAPMDLL(const char* pszPath, void** ppModule) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected("SONMR_LoadAPMDLL", "%s", pszPath ? pszPath : "null")) return SONMR_FAIL;
    if (!pszPath || !ppModule) return Fail(SONMR_ERR_PARAM);
    // One module at a time: a second load is refused until SONMR_UnLoadAPMDLL has cleared the
    // first.
    if (g_hApm) return Fail(SONMR_ERR_ORDER);
    void* hApm = standin::OpenLibrary(pszPath);
    if (!hApm) return Fail(SONMR_ERR_LOAD);
    using PfnOpen = void* (*)();
    PfnOpen pfnOpen = reinterpret_cast<PfnOpen>(standin::LibrarySymbol(hApm, "SONFR_Open"));
    // A missing entry point and a refused open end the same way: the library is closed again and
    // the globals and the caller's pointer stay as they were.
    void* pModule = pfnOpen ? pfnOpen() : nullptr;
    if (!pModule) {
        standin::CloseLibrary(hApm);
        return Fail(SONMR_ERR_LOAD);
    }
    g_hApm = hApm;
    g_pApmModule = pModule;
    *ppModule = pModule;
    return SONMR_OK;
}

STANDIN_EXPORT int32_t SONMR_UnLoadAPMDLL(void* pModule) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Injected("SONMR_UnLoadAPMDLL", "%s", pModule ? "module" : "null")) return SONMR_FAIL;
    // Only the pointer handed out by the load is accepted, which also refuses a second unload.
    if (!g_hApm || pModule != g_pApmModule) return Fail(SONMR_ERR_HANDLE);
    PfnSonfrClose pfnClose = reinterpret_cast<PfnSonfrClose>(standin::LibrarySymbol(g_hApm, "SONFR_Close"));
    // Must run before the library is closed, as its code is gone afterwards. The answer is not
    // looked at, so the unload goes on in any case.
    if (pfnClose) pfnClose(pModule);
    standin::CloseLibrary(g_hApm);
    g_hApm = nullptr;
    g_pApmModule = nullptr;
    return SONMR_OK;
}

// Compares the type of each listed function with its PFN_ pointer type, so a signature that
// differs from the API header stops the build and names the function.
#define SONMR_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
SONMR_API_LIST(SONMR_CHECK)
#undef SONMR_CHECK

STANDIN_LIBRARY("Sonmere")
