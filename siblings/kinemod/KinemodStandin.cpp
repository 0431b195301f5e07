// Player stand-in: hands out ports, opens each port's stream with its media
// header, buffers and paces the synthetic stream on a decode thread per port
// (KinemodPort.h) and answers with the player's error codes. It does not
// decode; the settings it cannot act on are recorded per port.
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "siblings/abi/KinemodApi.h"
#include "siblings/common/StandinFrame.h"
#include "siblings/kinemod/KinemodPicture.h"
#include "siblings/kinemod/KinemodPort.h"
#include "siblings/kinemod/KinemodStandinQuery.h"

using namespace kinemod;

namespace {

const char* const kLib = "Kinemod";

// Port numbers run from 0 to 511; Kinevo_GetPort fails with KINEVO_BUF_OVER once all of them are
// taken.
enum { kMaxPorts = 512 };

// 0 is a valid port number, so the "nobody plays sound" value has to lie below the range.
enum : int32_t { KINEVO_NO_SOUND_PORT = -1 };

// Ownership is shared between the table and each call in progress, so a port that is freed while
// another call holds it stays alive until that call lets go.
typedef std::shared_ptr<CKinevoPort> PortPtr;

// g_lock guards the port table and the values of no port; each port has
// its own lock for its stream.
std::mutex g_lock;
// Keyed by port number. When both locks are needed, the port's lock is taken first and g_lock
// second; waiting for a port's lock while holding g_lock can deadlock with RetireStream or
// Kinevo_PlaySound.
std::map<int32_t, PortPtr> g_ports;
int32_t g_nLastFreeError = KINEVO_NOERROR;    // error of calls that name no valid port
int32_t g_nSoundPort = KINEVO_NO_SOUND_PORT;  // one port plays sound at a time
KINEVO_STANDIN_STATS g_closedTotals{};        // streams already closed

// Ends every stream before the library is unmapped, so that no decode
// thread outlives the code it runs.
struct CPortsShutdown {
    // Objects of one source file are destroyed in reverse order of definition, so g_portsShutdown
    // has to stay below g_lock and g_ports, which this destructor still uses.
    ~CPortsShutdown() {
        std::map<int32_t, PortPtr> ports;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            // Taking the whole table out lets g_lock go before any port is locked, which keeps the
            // lock order. A call that comes in from here on finds no port.
            ports.swap(g_ports);
        }
        for (auto& entry : ports) {
            CKinevoPort::Lock lock(entry.second->Mutex());
            entry.second->Shutdown(lock);
        }
    }
} g_portsShutdown;

// For failures that have no port to hold the code. It takes g_lock, which is not recursive, so
// code that already holds g_lock must assign g_nLastFreeError directly.
void SetFreeError(int32_t nCode) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_nLastFreeError = nCode;
}

// Failure injection for entries that work without a port. True means the code is already stored
// and the caller only has to return 0; Enter does the same for entries with a port.
bool InjectedFree(const char* pszEntry) {
    int32_t nCode = KINEVO_INJECTED;
    if (!standin::ShouldFail(pszEntry, KINEVO_INJECTED, &nCode)) return false;
    SetFreeError(nCode);
    return true;
}

// Returns an owning pointer with neither lock held; the caller locks the port itself afterwards.
// An unknown number gives null and leaves KINEVO_PORT_ERROR for Kinevo_GetLastError, which falls
// back to that value for numbers missing from the table.
PortPtr FindPort(int32_t nPort) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_ports.find(nPort);
    if (it == g_ports.end()) {
        g_nLastFreeError = KINEVO_PORT_ERROR;
        return nullptr;
    }
    return it->second;
}

}  // namespace

// Common entry: log, find and lock the port, apply injection.
SPortRef kinemod::Enter(const char* pszEntry, int32_t nPort) {
    standin::LogCall(kLib, pszEntry, "%d", nPort);
    SPortRef ref;
    ref.pPort = FindPort(nPort);
    if (!ref.pPort) return SPortRef();
    // FindPort has released g_lock by now, so waiting here for a busy port does not hold up calls
    // on other ports. The lock travels inside the returned reference and stays held while the
    // caller uses it.
    ref.lock = CKinevoPort::Lock(ref.pPort->Mutex());
    int32_t nCode = KINEVO_INJECTED;
    if (standin::ShouldFail(pszEntry, KINEVO_INJECTED, &nCode)) {
        // The code is stored while the port is still locked. The caller gets an empty reference,
        // the same as for an unknown port, so one test covers both cases; the last error tells
        // them apart.
        ref.pPort->m_nLastError = nCode;
        return SPortRef();
    }
    // Every successful entry clears the previous error, so a caller has to read
    // Kinevo_GetLastError before its next call on the port.
    ref.pPort->m_nLastError = KINEVO_NOERROR;
    return ref;
}

namespace {

// Before a stream closes: its figures go to the call log and the sums.
void RetireStream(CKinevoPort* pPort, int32_t nPort) {
    // Without an open stream there is nothing to report. This is what lets Kinevo_FreePort call
    // here unconditionally, even after Kinevo_CloseStream has already counted the stream.
    if (!pPort->IsOpen()) return;
    KINEVO_STANDIN_STATS stats{};
    pPort->Stats(&stats);
    standin::LogCall(kLib, "stream",
                     "port=%d,frames=%u,shown=%u,lost=%u,duplicated=%u,corrupted=%u,skipped=%u,refused=%u", nPort,
                     stats.uFramesIn, stats.uFramesShown, stats.uLost, stats.uDuplicated, stats.uCorrupted,
                     stats.uSkippedBytes, stats.uRefused);
    // The caller holds the port's lock and must not hold g_lock, which is locked here for the sums
    // alone.
    std::lock_guard<std::mutex> guard(g_lock);
    AddStats(&g_closedTotals, stats);
}

// Stores the code on a port whose lock the caller holds and returns 0, so that an entry can fail
// in one return statement. It has to come after Enter, which resets the error.
int32_t Fail(CKinevoPort* pPort, int32_t nCode) {
    pPort->m_nLastError = nCode;
    return 0;
}

// Records the arguments as text under the entry's own name, replacing the value of an earlier
// call. Kinevo_StandinSetting reads the text back.
int32_t Setting(const char* pszEntry, int32_t nPort, const std::string& strValue) {
    SPortRef port = Enter(pszEntry, nPort);
    if (!port) return 0;
    port->m_settings[pszEntry] = strValue;
    return 1;
}

std::string Num(int64_t n) { return std::to_string(n); }

// A second record of a setting already made, without a second call log line.
int32_t Keep(int32_t nPort, const std::string& strKey, const std::string& strValue) {
    PortPtr pPort = FindPort(nPort);
    if (!pPort) return 0;
    // This locks the port anew, so it must run after Setting has returned and released the same
    // lock; the && in the macros below guarantees that order and skips this record when Setting
    // failed.
    std::lock_guard<std::mutex> guard(pPort->Mutex());
    pPort->m_settings[strKey] = strValue;
    return 1;
}

// The stand-in's picture: a complete 8x8 grey baseline JPEG.
const uint8_t kJpeg[] = {
#include "siblings/kinemod/grey8x8.jpg.inc"
};

}  // namespace

// Ports, streams and play state.

STANDIN_EXPORT int32_t Kinevo_GetPort(int32_t* pPort) {
    standin::LogCall(kLib, "Kinevo_GetPort", "%s", pPort ? "out" : "null");
    // There is no port yet that could carry the error, so it goes to the shared one.
    if (!pPort) {
        SetFreeError(KINEVO_PARA_OVER);
        return 0;
    }
    if (InjectedFree("Kinevo_GetPort")) return 0;
    // Held from the search to the insertion, so that two threads cannot be given the same number.
    std::lock_guard<std::mutex> guard(g_lock);
    for (int32_t n = 0; n < kMaxPorts; ++n) {  // the lowest free number first
        // With ports 0, 1 and 2 taken and 1 freed, the next call hands out 1 again, as a new
        // CKinevoPort that shares nothing with the old one.
        if (g_ports.find(n) == g_ports.end()) {
            g_ports[n] = std::make_shared<CKinevoPort>(n);
            *pPort = n;
            return 1;
        }
    }
    // Assigned directly because g_lock is already held; SetFreeError would lock it a second time.
    g_nLastFreeError = KINEVO_BUF_OVER;
    return 0;
}

STANDIN_EXPORT int32_t Kinevo_FreePort(int32_t nPort) {
    SPortRef port = Enter("Kinevo_FreePort", nPort);
    if (!port) return 0;
    {
        // The guard needs its own block: RetireStream takes g_lock as well, so it must be free
        // again before that call.
        std::lock_guard<std::mutex> guard(g_lock);
        // The port leaves the table first, so new calls on this number fail with KINEVO_PORT_ERROR
        // while the stream is being ended. The reference in port still owns the object, so it
        // outlives the erase.
        g_ports.erase(nPort);
        // The number can be handed out again, and its next owner must not inherit the sound.
        if (g_nSoundPort == nPort) g_nSoundPort = KINEVO_NO_SOUND_PORT;
    }
    // The figures have to be taken while the stream is still open; after Shutdown there would be
    // nothing left to count.
    RetireStream(port.operator->(), nPort);
    port->Shutdown(port.lock);
    return 1;
}

// Does not go through Enter, since Enter would clear the very error that is asked for and could
// inject a new one.
STANDIN_EXPORT int32_t Kinevo_GetLastError(int32_t nPort) {
    standin::LogCall(kLib, "Kinevo_GetLastError", "%d", nPort);
    PortPtr pPort;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_ports.find(nPort);
        // Covers a number never handed out and one already freed. The value is shared, so it
        // belongs to the latest such failure of any thread.
        if (it == g_ports.end()) return g_nLastFreeError;
        pPort = it->second;
    }
    std::lock_guard<std::mutex> guard(pPort->Mutex());
    return pPort->m_nLastError;
}

STANDIN_EXPORT int32_t Kinevo_SetMemoryLimit(int32_t nPort, uint32_t nLimit, uint32_t nFlags) {
    return Setting("Kinevo_SetMemoryLimit", nPort, Num(nLimit) + "," + Num(nFlags));
}

STANDIN_EXPORT int32_t Kinevo_OpenStream(int32_t nPort, const uint8_t* pHeader, uint32_t nHeadLen, uint32_t nBufSize) {
    SPortRef port = Enter("Kinevo_OpenStream", nPort);
    // The pattern of most entries: an empty reference returns 0 with the error already stored;
    // otherwise the method runs and the port's lock is held until this function returns.
    return port ? port->OpenStream(pHeader, nHeadLen, nBufSize) : 0;
}

// The advanced open record: u32 kind (1), u32 header length, header pointer.
struct SKinevoOpenRecord {
    // The caller fills this record, so the order and width of the fields are fixed. The two u32
    // take eight bytes, which places the pointer without padding on 32-bit and 64-bit builds
    // alike.
    uint32_t uKind;
    uint32_t uHeaderLen;
    const uint8_t* pHeader;
};

STANDIN_EXPORT int32_t Kinevo_OpenStreamAdvanced(int32_t nPort, int32_t nProtocol, void* pSession, uint32_t nBufSize) {
    SPortRef port = Enter("Kinevo_OpenStreamAdvanced", nPort);
    if (!port) return 0;
    // Protocol 1 is the one kind accepted; any other value, or a null record, leaves the port as
    // it was.
    if (!pSession || nProtocol != 1) return Fail(port.operator->(), KINEVO_PARA_OVER);
    const SKinevoOpenRecord* pRecord = static_cast<const SKinevoOpenRecord*>(pSession);
    // An SDP description ("v=...") opens the stream without a media header.
    const bool bSdp = pRecord->pHeader && pRecord->uHeaderLen >= 2 && std::memcmp(pRecord->pHeader, "v=", 2) == 0;
    // Three cases end in OpenAdvanced instead: no header pointer, fewer than 4 bytes, and a text
    // that begins with "v=". A 40-byte block beginning "v=0" goes there, while 40 bytes of any
    // other start are passed to OpenStream as a media header.
    if (pRecord->pHeader && pRecord->uHeaderLen >= 4 && !bSdp)
        return port->OpenStream(pRecord->pHeader, pRecord->uHeaderLen, nBufSize);
    return port->OpenAdvanced(nBufSize);
}

STANDIN_EXPORT int32_t Kinevo_CloseStream(int32_t nPort) {
    SPortRef port = Enter("Kinevo_CloseStream", nPort);
    if (!port) return 0;
    // Must precede CloseStream, because RetireStream skips a port whose stream is no longer open.
    // Both run under one hold of the port's lock, so no input can slip in between.
    RetireStream(port.operator->(), nPort);
    return port->CloseStream(port.lock);
}

STANDIN_EXPORT int32_t Kinevo_InputData(int32_t nPort, const uint8_t* pBuf, uint32_t nSize) {
    SPortRef port = Enter("Kinevo_InputData", nPort);
    return port ? port->InputData(pBuf, nSize) : 0;
}

STANDIN_EXPORT int32_t Kinevo_Play(int32_t nPort, void* hWnd) {
    SPortRef port = Enter("Kinevo_Play", nPort);
    return port ? port->Play(hWnd) : 0;
}

STANDIN_EXPORT int32_t Kinevo_Stop(int32_t nPort) {
    SPortRef port = Enter("Kinevo_Stop", nPort);
    return port ? port->Stop(port.lock) : 0;
}

STANDIN_EXPORT int32_t Kinevo_Pause(int32_t nPort, uint32_t nPause) {
    SPortRef port = Enter("Kinevo_Pause", nPort);
    // Any non-zero value pauses and 0 resumes.
    return port ? port->Pause(nPause != 0) : 0;
}

STANDIN_EXPORT int32_t Kinevo_Fast(int32_t nPort) {
    SPortRef port = Enter("Kinevo_Fast", nPort);
    return port ? port->Fast() : 0;
}

STANDIN_EXPORT int32_t Kinevo_Slow(int32_t nPort) {
    SPortRef port = Enter("Kinevo_Slow", nPort);
    return port ? port->Slow() : 0;
}

STANDIN_EXPORT int32_t Kinevo_OneByOne(int32_t nPort) {
    SPortRef port = Enter("Kinevo_OneByOne", nPort);
    return port ? port->OneByOne() : 0;
}

STANDIN_EXPORT int32_t Kinevo_ReversePlay(int32_t nPort) {
    SPortRef port = Enter("Kinevo_ReversePlay", nPort);
    return port ? port->ReversePlay() : 0;
}

STANDIN_EXPORT int32_t Kinevo_RefreshPlay(int32_t nPort) {
    SPortRef port = Enter("Kinevo_RefreshPlay", nPort);
    return port ? port->Refresh() : 0;
}

STANDIN_EXPORT int32_t Kinevo_ResetSourceBuffer(int32_t nPort) {
    SPortRef port = Enter("Kinevo_ResetSourceBuffer", nPort);
    return port ? port->ResetSource() : 0;
}

STANDIN_EXPORT int32_t Kinevo_GetSourceBufferRemain(int32_t nPort) {
    SPortRef port = Enter("Kinevo_GetSourceBufferRemain", nPort);
    return port ? port->SourceRemain() : 0;
}

STANDIN_EXPORT int32_t Kinevo_GetBufferValue(int32_t nPort, uint32_t nKind) {
    SPortRef port = Enter("Kinevo_GetBufferValue", nPort);
    // Fails with -1 where the neighbouring entries fail with 0, so a caller can tell a failed call
    // from a buffer value of 0.
    return port ? port->BufferValue(nKind) : -1;
}

// Played time of the stream from its time stamps: seconds, and milliseconds.
STANDIN_EXPORT int32_t Kinevo_GetPlayedTime(int32_t nPort) {
    SPortRef port = Enter("Kinevo_GetPlayedTime", nPort);
    // Whole seconds, rounded down: 2999 ms gives 2. A result of 0 can mean the first second or a
    // failed call; the last error tells which.
    return port ? port->PlayedMs() / 1000 : 0;
}

STANDIN_EXPORT int32_t Kinevo_GetPlayedTimeEx(int32_t nPort) {
    SPortRef port = Enter("Kinevo_GetPlayedTimeEx", nPort);
    return port ? port->PlayedMs() : 0;
}

// The on-screen time of the frame shown, packed: year - 2000 in the top six
// bits, then month, day, hour, minute and second. 0 before the first frame.
STANDIN_EXPORT int32_t Kinevo_GetSpecialData(int32_t nPort) {
    SPortRef port = Enter("Kinevo_GetSpecialData", nPort);
    if (!port) return 0;
    // A calendar date never packs to 0, as month and day start at 1, so 0 is free to mean failure
    // here.
    if (!port->HasShownFrame()) return Fail(port.operator->(), KINEVO_ORDER_ERROR);
    const SFrameTime t = FrameTimeOf(port->ShownStamp());
    // Month takes 4 bits, day and hour 5 each, minute and second 6 each. For 2024-05-17 13:45:30
    // the parts are 24<<26, 5<<22, 17<<17, 13<<12, 45<<6 and 30, together 1633868638. The six bits
    // of the year reach from 2000 to 2063.
    const uint32_t uPacked =
        ((t.uYear - 2000u) << 26) | (t.uMonth << 22) | (t.uDay << 17) | (t.uHour << 12) | (t.uMinute << 6) | t.uSecond;
    // From 2032 on the year sets the top bit and the result is negative, so a caller has to
    // convert it back to unsigned before unpacking, and must not take a negative value for an
    // error.
    return static_cast<int32_t>(uPacked);
}

// Seven u32: year, month, day, hour, minute, second, millisecond.
STANDIN_EXPORT int32_t Kinevo_GetSystemTime(int32_t nPort, void* pTime) {
    SPortRef port = Enter("Kinevo_GetSystemTime", nPort);
    if (!port) return 0;
    if (!pTime) return Fail(port.operator->(), KINEVO_PARA_OVER);
    if (!port->HasShownFrame()) return Fail(port.operator->(), KINEVO_ORDER_ERROR);
    const SFrameTime t = FrameTimeOf(port->ShownStamp());
    const uint32_t auTime[7] = {t.uYear, t.uMonth, t.uDay, t.uHour, t.uMinute, t.uSecond, t.uMilli};
    // The caller's buffer must hold 28 bytes. Copying bytes means that pTime needs no particular
    // alignment.
    std::memcpy(pTime, auTime, sizeof(auTime));
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_PlaySound(int32_t nPort) {
    SPortRef port = Enter("Kinevo_PlaySound", nPort);
    if (!port) return 0;
    // Taken on top of the port's lock, in the usual order.
    std::lock_guard<std::mutex> guard(g_lock);
    // The port that had the sound before simply loses it; it is not told.
    g_nSoundPort = nPort;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_StopSound(void) {
    standin::LogCall(kLib, "Kinevo_StopSound", "%s", "");
    // The call names no port, so an injected error is stored as the shared one.
    if (InjectedFree("Kinevo_StopSound")) return 0;
    std::lock_guard<std::mutex> guard(g_lock);
    g_nSoundPort = KINEVO_NO_SOUND_PORT;
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_SetVolume(int32_t nPort, uint16_t nVolume) {
    // Enter logs only the port number, so the volume gets a line of its own first; one call
    // therefore appears twice in the call log.
    standin::LogCall(kLib, "Kinevo_SetVolume", "%d,%u", nPort, nVolume);
    SPortRef port = Enter("Kinevo_SetVolume", nPort);
    return port ? port->SetVolume(nVolume) : 0;
}

STANDIN_EXPORT int32_t Kinevo_AdjustWaveAudio(int32_t nPort, int32_t nGain) {
    // A separate line for the gain, since Setting logs through Enter and records the value without
    // logging it.
    standin::LogCall(kLib, "Kinevo_AdjustWaveAudio", "%d,%d", nPort, nGain);
    return Setting("Kinevo_AdjustWaveAudio", nPort, Num(nGain));
}

STANDIN_EXPORT int32_t Kinevo_GetVolume(int32_t nPort) {
    SPortRef port = Enter("Kinevo_GetVolume", nPort);
    return port ? port->Volume() : 0;
}

STANDIN_EXPORT int32_t Kinevo_GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
    SPortRef port = Enter("Kinevo_GetPictureSize", nPort);
    if (!port) return 0;
    if (!pWidth || !pHeight) return Fail(port.operator->(), KINEVO_PARA_OVER);
    if (!port->IsOpen()) return Fail(port.operator->(), KINEVO_ORDER_ERROR);
    uint32_t uWidth = 0, uHeight = 0;
    // PictureSize takes no port, so the size reported does not depend on which port asks; an open
    // stream is still required.
    PictureSize(&uWidth, &uHeight);
    *pWidth = static_cast<int32_t>(uWidth);
    *pHeight = static_cast<int32_t>(uHeight);
    return 1;
}

// The engine-support record (52 bytes, cleared by the caller); byte 23 tells
// that display engine 3 is usable, which option Kinemod_Engine3 claims.
enum : uint32_t { KINEVO_ENGINE_RECORD = 52, KINEVO_ENGINE3_BYTE = 23 };
static_assert(KINEVO_ENGINE3_BYTE < KINEVO_ENGINE_RECORD, "the flag lies inside the record");

STANDIN_EXPORT int32_t Kinevo_GetEngineSupport(int32_t nPort, void* pOut) {
    SPortRef port = Enter("Kinevo_GetEngineSupport", nPort);
    if (!port) return 0;
    if (!pOut) return Fail(port.operator->(), KINEVO_PARA_OVER);
    int32_t nValue = 1;
    // An absent option or one set to 0 leaves the byte as the caller cleared it, and the call
    // still succeeds. No other byte of the record is written.
    if (standin::OptionSet("Kinemod_Engine3", 1, &nValue) && nValue)
        static_cast<uint8_t*>(pOut)[KINEVO_ENGINE3_BYTE] = 1;
    return 1;
}

// Callbacks, raised on the port's decode thread.

STANDIN_EXPORT int32_t Kinevo_SetDisplayCallBack(int32_t nPort, KinevoDisplayCB pfn) {
    SPortRef port = Enter("Kinevo_SetDisplayCallBack", nPort);
    if (!port) return 0;
    port->SetDisplayCallBack(port.lock, pfn);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_RigisterDrawFun(int32_t nPort, KinevoDrawCB pfn, int32_t nUser) {
    SPortRef port = Enter("Kinevo_RigisterDrawFun", nPort);
    if (!port) return 0;
    port->SetDrawCallBack(port.lock, pfn, nUser);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_SetEncryptTypeCallBack(int32_t nPort, uint32_t nType, KinevoEncryptTypeCB pfn,
                                                     int32_t nUser) {
    SPortRef port = Enter("Kinevo_SetEncryptTypeCallBack", nPort);
    if (!port) return 0;
    // The type is kept as a setting because SetEncryptCallBack is not given it.
    port->m_settings["Kinevo_SetEncryptTypeCallBack"] = Num(nType);
    port->SetEncryptCallBack(port.lock, pfn, nUser);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_SetRunTimeInfoCallBackEx(int32_t nPort, int32_t nModule, KinevoRunTimeInfoCB pfn,
                                                       void* pUser) {
    SPortRef port = Enter("Kinevo_SetRunTimeInfoCallBackEx", nPort);
    if (!port) return 0;
    // Modules 1 to KINEVO_MODULE_COUNT - 1 are accepted; the check comes first, so a refused
    // number changes no callback.
    if (nModule <= 0 || nModule >= KINEVO_MODULE_COUNT) return Fail(port.operator->(), KINEVO_PARA_OVER);
    port->SetRunTimeCallBack(port.lock, nModule, pfn, pUser);
    return 1;
}

// Windows the port is given: recorded, since there is nothing to draw on.

STANDIN_EXPORT int32_t Kinevo_SetVideoWindow(int32_t nPort, uint32_t nRegion, void* hWnd) {
    SPortRef port = Enter("Kinevo_SetVideoWindow", nPort);
    if (!port) return 0;
    // Kinevo_SetDisplayRegion writes the same field, so it holds the window of whichever of the
    // two was called last.
    port->m_hRegionWnd = hWnd;
    port->m_settings["Kinevo_SetVideoWindow"] = Num(nRegion);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_SetDisplayRegion(int32_t nPort, uint32_t nRegion, void* pRect, void* hWnd,
                                               uint8_t bEnable) {
    SPortRef port = Enter("Kinevo_SetDisplayRegion", nPort);
    if (!port) return 0;
    port->m_hRegionWnd = hWnd;
    // Region 2 with a rectangle, enabled, is recorded as "2,rect,1"; the rectangle's contents are
    // not read.
    port->m_settings["Kinevo_SetDisplayRegion"] = Num(nRegion) + (pRect ? ",rect," : ",null,") + Num(bEnable);
    return 1;
}

// Test-only: what the port has seen of its stream.
STANDIN_EXPORT int32_t Kinevo_StandinQuery(int32_t nPort, KINEVO_STANDIN_STATS* pStats) {
    // The size must match exactly, which catches a test built against another layout of the
    // record. Such a call fails without writing anything or setting an error.
    if (!pStats || pStats->uStructSize != sizeof(KINEVO_STANDIN_STATS)) return 0;
    if (nPort == KINEVO_STANDIN_ALL_PORTS) {
        KINEVO_STANDIN_STATS total{};
        // The ports are collected under g_lock and queried after its release, since each one has
        // to be locked in turn. The owning pointers keep a port valid if it is freed meanwhile.
        std::vector<PortPtr> open;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            total = g_closedTotals;
            for (const auto& entry : g_ports)
                open.push_back(entry.second);
        }
        for (const PortPtr& pOpen : open) {
            KINEVO_STANDIN_STATS stats{};
            std::lock_guard<std::mutex> guard(pOpen->Mutex());
            pOpen->Stats(&stats);
            if (stats.uStreams)  // a closed stream is already in the sums
                AddStats(&total, stats);
        }
        // Set after the summing, so that the caller gets the true record size and not whatever the
        // additions left in the field.
        total.uStructSize = sizeof(total);
        *pStats = total;
        return 1;
    }
    // Enter is avoided here so that a query adds no line to the call log, meets no injected
    // failure and leaves the port's last error for the test to read.
    PortPtr pPort = FindPort(nPort);
    if (!pPort) return 0;
    std::lock_guard<std::mutex> guard(pPort->Mutex());
    pPort->Stats(pStats);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_StandinSetting(int32_t nPort, const char* pszEntry, char* pBuf, uint32_t nSize) {
    if (!pszEntry || !pBuf || nSize == 0) return 0;
    PortPtr pPort = FindPort(nPort);
    if (!pPort) return 0;
    std::lock_guard<std::mutex> guard(pPort->Mutex());
    auto it = pPort->m_settings.find(pszEntry);
    // The text needs one byte more than its length for the terminator: "5,2" fits a buffer of 4
    // but not one of 3. Text that does not fit is refused, not cut.
    if (it == pPort->m_settings.end() || it->second.size() >= nSize) return 0;
    std::memcpy(pBuf, it->second.c_str(), it->second.size() + 1);
    return 1;
}

STANDIN_EXPORT int32_t Kinevo_SetStreamType(int32_t nPort, uint32_t nType) {
    return Setting("Kinevo_SetStreamType", nPort, Num(nType));
}

// Copies a picture into the caller's buffer, or fails with the player's
// buffer error when it does not fit.
static int32_t HandOver(CKinevoPort* pPort, const std::vector<uint8_t>& picture, uint8_t* pBuf, uint32_t nSize,
                        uint32_t* pOut) {
    // Nothing is copied and *pOut keeps its old value when the buffer is too small.
    if (picture.size() > nSize) return Fail(pPort, KINEVO_BUF_OVER);
    std::memcpy(pBuf, picture.data(), picture.size());
    *pOut = static_cast<uint32_t>(picture.size());
    return 1;
}

// Captures draw the port's frame counter at the reported picture size.
static int32_t Capture(const char* pszEntry, int32_t nPort, bool bJpeg, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut,
                       uint32_t uWidth, uint32_t uHeight) {
    SPortRef port = Enter(pszEntry, nPort);
    if (!port) return 0;
    CKinevoPort* pPort = port.operator->();
    if (!pBuf || !pOut) return Fail(pPort, KINEVO_PARA_OVER);
    if (!pPort->IsOpen()) return Fail(pPort, KINEVO_ORDER_ERROR);
    // If either dimension is 0, both are replaced by the reported size, so 0x240 does not keep its
    // 240. Callers without a size of their own pass 0, 0.
    if (uWidth == 0 || uHeight == 0) PictureSize(&uWidth, &uHeight);
    // Read and encoded under the port's lock, so the number drawn matches the port's state at the
    // moment of the capture.
    const uint32_t uFrame = pPort->FramesShown();
    return HandOver(pPort, bJpeg ? EncodeJpeg(uWidth, uHeight, uFrame) : EncodeBmp(uWidth, uHeight, uFrame), pBuf,
                    nSize, pOut);
}

STANDIN_EXPORT int32_t Kinevo_GetBMP(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    return Capture("Kinevo_GetBMP", nPort, false, pBuf, nSize, pOut, 0, 0);
}

// Settings the stand-in only records for the port.
#define SETTING0(name)                                                                                                 \
    STANDIN_EXPORT int32_t name(int32_t nPort) { return Setting(#name, nPort, "1"); }
// The macro argument serves as function name and, through #name, as both the log name and the key
// of the setting.
#define SETTING1(name, T1)                                                                                             \
    STANDIN_EXPORT int32_t name(int32_t nPort, T1 a) { return Setting(#name, nPort, Num(a)); }
// The settings by type are also kept under "<entry>:<type>" (and
// "<entry>:<type>,<sub-type>"), so that each type's last value can be read.
#define SETTING2(name, T1, T2)                                                                                         \
    STANDIN_EXPORT int32_t name(int32_t nPort, T1 a, T2 b) {                                                           \
        return Setting(#name, nPort, Num(a) + "," + Num(b)) && Keep(nPort, #name ":" + Num(a), Num(b));                \
    }
// Called with 5, 2, 7 this records "5,2,7" under the entry's name and "7" under "<entry>:5,2". A
// later call with 5, 3, 1 replaces the first record but leaves the second.
#define SETTING3(name, T1, T2, T3)                                                                                     \
    STANDIN_EXPORT int32_t name(int32_t nPort, T1 a, T2 b, T3 c) {                                                     \
        return Setting(#name, nPort, Num(a) + "," + Num(b) + "," + Num(c)) &&                                          \
               Keep(nPort, #name ":" + Num(a) + "," + Num(b), Num(c));                                                 \
    }
// Records only whether a pointer was given; what it points to is never read, so its type does not
// matter here.
#define POINTER_SETTING(name)                                                                                          \
    STANDIN_EXPORT int32_t name(int32_t nPort, void* p) {                                                              \
        return p ? Setting(#name, nPort, "set") : Setting(#name, nPort, "null");                                       \
    }

SETTING1(Kinevo_SetDelayPlayTime, int32_t)
SETTING1(Kinevo_SetDisplayBuf, uint32_t)
SETTING1(Kinevo_SetStreamOpenMode, uint32_t)
SETTING1(Kinevo_SetTrackDurationTime, int32_t)
SETTING1(Kinevo_SetDecodeFrameType, uint32_t)
SETTING1(Kinevo_EnablePOS, uint32_t)
SETTING1(Kinevo_SetDecodeEngineEx, uint32_t)
SETTING1(Kinevo_SetSycGroup, uint32_t)
SETTING1(Kinevo_SetDecodeERC, uint32_t)
SETTING1(Kinevo_SetAudioThreadModel, uint32_t)
SETTING1(Kinevo_IgnoreHeaderAudioDefine, uint32_t)
SETTING1(Kinevo_ResetBuffer, uint32_t)
SETTING2(Kinevo_SetTimerType, uint32_t, uint32_t)
SETTING2(Kinevo_RenderPrivateData, uint32_t, uint32_t)
SETTING2(Kinevo_SetOverlayPriInfoFlag, uint32_t, uint32_t)
SETTING2(Kinevo_SetDecodeOrDisplayMode, int32_t, int32_t)
SETTING2(Kinevo_SetPanoramaDisplayEffect, uint32_t, uint32_t)
SETTING3(Kinevo_RenderPrivateDataEx, uint32_t, uint32_t, uint32_t)
SETTING3(Kinevo_SetRunTimeInfoCallbackType, int32_t, int32_t, int32_t)
SETTING3(Kinevo_IdleAutoRefreshEx, uint32_t, uint32_t, uint32_t)
SETTING3(Kinevo_SetPrivateFrameInterpolation, uint32_t, uint32_t, uint32_t)
SETTING0(Kinevo_PlaySoundShare)
SETTING0(Kinevo_StopSoundShare)
POINTER_SETTING(Kinevo_SetPicOrRegionFillPara)
POINTER_SETTING(Kinevo_SR_Rotate)

STANDIN_EXPORT int32_t Kinevo_SetAdditionDataCallBack(int32_t nPort, uint32_t nType, KinevoAdditionDataCB pfn,
                                                      int32_t nUser) {
    SPortRef port = Enter("Kinevo_SetAdditionDataCallBack", nPort);
    if (!port) return 0;
    // Type 1 with a callback and user value 7 becomes "1,set,7", which lets a test see that a
    // callback was removed (",null,").
    port->m_settings["Kinevo_SetAdditionDataCallBack"] = Num(nType) + (pfn ? ",set," : ",null,") + Num(nUser);
    port->SetAdditionCallBack(port.lock, nType, pfn, nUser);
    return 1;
}
STANDIN_EXPORT int32_t Kinevo_RegisterAudioDrawFun(int32_t nPort, KinevoAudioDrawCB pfn, void* pUser) {
    SPortRef port = Enter("Kinevo_RegisterAudioDrawFun", nPort);
    if (!port) return 0;
    port->m_settings["Kinevo_RegisterAudioDrawFun"] = pfn ? "set" : "null";
    port->SetAudioDrawCallBack(port.lock, pfn, pUser);
    return 1;
}
// Only the type and the length in bits are recorded, as in "1,128"; the key's bytes are not read.
// A null key returns 0 before the port is looked up.
STANDIN_EXPORT int32_t Kinevo_SetSecretKey(int32_t nPort, uint32_t nType, const char* pKey, uint32_t nKeyBits) {
    // The key itself never goes into the call log.
    return pKey ? Setting("Kinevo_SetSecretKey", nPort, Num(nType) + "," + Num(nKeyBits)) : 0;
}
STANDIN_EXPORT int32_t Kinevo_SelectIntelInfoFeatureToDraw(int32_t nPort, void* pList, int32_t bEnable, int32_t nMode,
                                                           uint64_t nValue) {
    if (!pList) return 0;
    // The cast makes values from 2^63 upward appear negative: all 64 bits set is recorded as "-1".
    return Setting("Kinevo_SelectIntelInfoFeatureToDraw", nPort,
                   Num(bEnable) + "," + Num(nMode) + "," + Num(static_cast<int64_t>(nValue)));
}
STANDIN_EXPORT int32_t Kinevo_GetD3DCapture(int32_t nPort, int32_t nType, void* pOut) {
    KINEVO_D3D_CAPTURE* pRecord = static_cast<KINEVO_D3D_CAPTURE*>(pOut);
    if (!pRecord) {
        SetFreeError(KINEVO_PARA_OVER);
        return 0;
    }
    // Without a custom size, 0, 0 is passed on and Capture falls back to the reported size,
    // whatever the width and height fields contain.
    const bool bCustom = pRecord->nCustomSize != 0;
    // Type 0 asks for a JPEG, every other type for a BMP. Capture checks the buffer and length
    // pointers taken from the record.
    return Capture("Kinevo_GetD3DCapture", nPort, nType == 0, pRecord->pBuf, pRecord->nBufSize, pRecord->pWritten,
                   bCustom ? pRecord->nWidth : 0, bCustom ? pRecord->nHeight : 0);
}
STANDIN_EXPORT int32_t Kinevo_SR_SetConfig(int32_t nPort, uint32_t nType, void* pConfig) {
    return pConfig ? Setting("Kinevo_SR_SetConfig", nPort, Num(nType)) : 0;
}
STANDIN_EXPORT int32_t Kinevo_GetDecodeOrDisplayMode(int32_t nPort, int32_t* pDecodeType, int32_t* pDisplayEngine) {
    SPortRef port = Enter("Kinevo_GetDecodeOrDisplayMode", nPort);
    // Tested after Enter, so a null pointer still leaves its line in the call log. Both results
    // are 0, whatever Kinevo_SetDecodeOrDisplayMode recorded.
    if (!port || !pDecodeType || !pDisplayEngine) return 0;
    *pDecodeType = *pDisplayEngine = 0;
    return 1;
}
STANDIN_EXPORT int32_t Kinevo_OverlayPicture(int32_t nPort, void* pPicture, uint32_t nSize, uint8_t nFlag,
                                             int64_t nArg) {
    SPortRef port = Enter("Kinevo_OverlayPicture", nPort);
    return port ? port->OverlayPicture(pPicture, nSize, nFlag, nArg) : 0;
}
STANDIN_EXPORT int32_t Kinevo_PlayAudioWaveform(int32_t nPort, void* pTarget, int64_t nArg) {
    return Setting("Kinevo_PlayAudioWaveform", nPort, std::string(pTarget ? "set," : "null,") + Num(nArg));
}
STANDIN_EXPORT int32_t Kinevo_GetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float* pValue, uint32_t nArg) {
    if (!pValue) return 0;
    *pValue = 0.0f;
    // *pValue is already 0 at this point, so the caller has a defined value even when the port
    // turns out to be unknown.
    return Setting("Kinevo_GetPanoramaSphereViewParam", nPort, Num(nType) + "," + Num(nArg));
}
STANDIN_EXPORT int32_t Kinevo_SetPanoramaSphereViewParam(int32_t nPort, uint32_t nType, float fValue, uint32_t nArg) {
    // std::to_string writes a float with six decimals, so type 1, value 0.5 and argument 0 are
    // recorded as "1,0.500000,0".
    return Setting("Kinevo_SetPanoramaSphereViewParam", nPort,
                   Num(nType) + "," + std::to_string(fValue) + "," + Num(nArg));
}
STANDIN_EXPORT int32_t Kinevo_GetJPEG(int32_t nPort, uint8_t* pBuf, uint32_t nSize, uint32_t* pOut) {
    return Capture("Kinevo_GetJPEG", nPort, true, pBuf, nSize, pOut, 0, 0);
}
STANDIN_EXPORT int32_t Kinevo_ConvertToJpegFile(void* pSrc, uint32_t nSize, uint32_t nWidth, uint32_t nHeight,
                                                uint32_t nType, const char* pPath) {
    standin::LogCall(kLib, "Kinevo_ConvertToJpegFile", "%u,%u,%u,%u", nSize, nWidth, nHeight, nType);
    if (InjectedFree("Kinevo_ConvertToJpegFile")) return 0;
    if (!pSrc || !pPath || !nSize) {
        SetFreeError(KINEVO_PARA_OVER);
        return 0;
    }
    std::ofstream out(pPath, std::ios::binary | std::ios::trunc);
    // The fixed 8x8 picture is written whatever source and size were given; an existing file is
    // replaced.
    out.write(reinterpret_cast<const char*>(kJpeg), sizeof(kJpeg));
    // One test covers opening and writing, because a stream that failed to open stays in its
    // failed state through the write.
    if (!out) {
        SetFreeError(KINEVO_BUF_OVER);
        return 0;
    }
    return 1;
}

// Every definition has the type the library's table expects; the fisheye
// entries are defined in KinemodFisheye.cpp.
#define KINEVO_DECLARE(r, n, args) STANDIN_EXPORT r n args;
// Declaring the entries again gives the checks below a name to inspect even for those defined in
// another source file.
KINEVO_API_LIST(KINEVO_DECLARE)
#undef KINEVO_DECLARE
#define KINEVO_CHECK(r, n, args) static_assert(std::is_same<decltype(&n), PFN_##n>::value, #n);
KINEVO_API_LIST(KINEVO_CHECK)
#undef KINEVO_CHECK

STANDIN_LIBRARY("Kinemod")
