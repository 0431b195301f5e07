// Playback control of a running port: pause and resume, seek and range,
// speed and single frame, the stream's times, and the player operations
// that the table runs by play index.
#include <cmath>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "play/ports/CGafren.h"

namespace gafren {

namespace {

// Steers a running port by pairing a request to its transport with the matching call on the
// player. The methods that change play test m_bPlaying first and then work under m_lockPlayer.
// Where the transport has a say it is asked first, and the play state and m_fScale change only
// after it agreed. A live stream is treated apart: pausing detaches its player, resuming opens one
// again, and speed steps and single frame are refused. The time queries hold the lock just for the
// player call.
const float kScaleTable[PLAY_SCALE_COUNT] = {1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
// Runs parallel to kScaleTable, so both must keep the same order: 2x selects type 3, 4x type 4, 8x
// and 16x type 5, and the entries up to 1x select 0.
const uint32_t kFrameTypes[PLAY_SCALE_COUNT] = {0, 0, 0, 0, 0, 3, 4, 5, 5};
const float kScaleMilli = 1000.0f;
const int32_t kScaleNormalMilli = 1000;

// The packed picture time of GetSpecialData.
enum : uint32_t {
    // From the top bit down: 6 bits of year counted from 2000, 4 of month, 5 of day, 5 of hour, 6
    // of minute, 6 of second.
    OSD_YEAR_SHIFT = 26,
    OSD_YEAR_BASE = 2000,
    OSD_MONTH_SHIFT = 22,
    OSD_MONTH_MASK = 15,
    OSD_DAY_SHIFT = 17,
    OSD_DAY_MASK = 31,
    OSD_HOUR_SHIFT = 12,
    OSD_HOUR_MASK = 31,
    OSD_MINUTE_SHIFT = 6,
    OSD_MINUTE_MASK = 63,
    OSD_SECOND_MASK = 63,
};

enum : int32_t { PLAYER_SYSTEM_TIME_OK = 1 };

// Truncates toward zero, so 1/16 becomes 62 and not 62.5. Both sides of a comparison must go
// through here to match.
int32_t ScaleMilli(float fScale) { return static_cast<int32_t>(fScale * kScaleMilli); }

}  // namespace

// Returns from the method that uses it, so it fits only methods with an integer result, and it
// stands before the lock is taken.
#define PORT_NEEDS_PLAYING()                                                                                           \
    if (!m_bPlaying.load()) {                                                                                          \
        SetSDKLastError(GF_ERROR_ORDER_ERROR);                                                                         \
        return -1;                                                                                                     \
    }

int32_t CGafren::Pause() {
    PORT_NEEDS_PLAYING()
    PLAYER_CLOSE close;
    bool bClose = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        if (m_iStreamType.load() != PLAY_STREAM_PLAYBACK) {
            // The live transport keeps running; its data find no player
            // port. The port is closed once the lock is released.
            bClose = DetachPlayer(m_iMode.load() == PLAY_MODE_FISHEYE, &close);
        } else {
            // A refusal leaves before the player or the state is touched, so the port simply plays
            // on.
            if (m_pTrans->PauseStream() != 0) return -1;
            m_pPlayer->Pause(m_iPlayPort.load(), 1);
            SycAudioPause(true);
        }
        m_iPlayState.store(PLAY_STATE_PAUSED);
    }
    if (bClose) FinishPlayerClose(close);
    return 0;
}

int32_t CGafren::Resume() {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // A negative port means that the pause detached the player; a port that is still open is kept
    // as it is.
    if (m_iStreamType.load() != PLAY_STREAM_PLAYBACK) {
        // A live resume that cannot show the stream again says so.
        if (m_iPlayPort.load() < 0 && OpenPlayerByMode() != 0) return -1;
        m_iPlayState.store(PLAY_STATE_PLAYING);
        return 0;
    }
    // From single frame the stream plays on at normal speed, backwards after
    // a reverse start where the road can.
    const bool bSingleFrame = m_iPlayState.load() == PLAY_STATE_SINGLE_FRAME;
    // A stream paused at 4x asks for 4.0 again, while single frame ignores m_fScale and asks for
    // 1.0, or -1.0 after a reverse start.
    const float fRate = bSingleFrame ? (m_iStartMode.load() == PLAY_START_REVERSE ? -1.0f : 1.0f) : m_fScale.load();
    // Preset to the requested rate, so a transport that leaves it alone counts as having applied
    // that rate.
    float fApplied = fRate;
    if (m_pTrans->ResumeStream(fRate, static_cast<int32_t>(m_bVod), bSingleFrame, &fApplied) != 0) return -1;
    if (bSingleFrame) {
        const int32_t iPort = m_iPlayPort.load();
        // The direction follows the rate the transport applied, not the one requested, so that
        // player and stream run the same way. A player failure is only logged, because the stream
        // is already running by then.
        if (fApplied < 0.0f) {
            if (m_pPlayer->ReversePlay(iPort) != 0)
                WriteDebugLog("CGafren::Resume player reverse failed[%u]\n", GetSDKLastError());
        } else if (m_pPlayer->Play(iPort, m_hPlayWnd.load()) != 0) {
            WriteDebugLog("CGafren::Resume player play failed[%u]\n", GetSDKLastError());
        }
        m_fScale.store(fApplied);
    } else {
        m_pPlayer->Pause(m_iPlayPort.load(), 0);
    }
    SycAudioPause(false);
    m_iPlayState.store(PLAY_STATE_PLAYING);
    return 0;
}

int32_t CGafren::SetTime(const char* pszStart, const char* pszEnd) {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // For a live stream this reports success without doing anything.
    if (m_iStreamType.load() != PLAY_STREAM_PLAYBACK) return 0;
    // The player input stops retrying, and what the player holds of the old
    // range is dropped, while the device moves to the new one.
    m_bSeekWait.store(true);
    if (m_iPlayPort.load() >= 0) m_pPlayer->ResetSourceBuffer(m_iPlayPort.load());
    const int32_t iSeek = m_pTrans->SeekStream(pszStart, pszEnd);
    // Cleared before the result is looked at; otherwise a refused seek would leave InputData
    // dropping every block.
    m_bSeekWait.store(false);
    if (iSeek != 0) return -1;
    // A second reset is needed because InputData tests m_bSeekWait before it takes its own lock,
    // so a block of the old range can slip in after the first reset. Without a picture port the
    // audio port is emptied instead.
    if (m_iPlayPort.load() >= 0)
        m_pPlayer->ResetSourceBuffer(m_iPlayPort.load());
    else if (m_iAudioPort.load() >= 0)
        m_pPlayer->ResetSourceBuffer(m_iAudioPort.load());
    return 0;
}

// The sign is dropped, so a reverse rate passes like its forward one. 16x doubled gives 32000,
// which matches no entry, and the result is -1.
int32_t CGafren::InSupportScale(float fScale) {
    const int32_t iMilli = ScaleMilli(std::fabs(fScale));
    for (float fEntry : kScaleTable)
        if (ScaleMilli(fEntry) == iMilli) return 0;
    return -1;
}

int32_t CGafren::SetFrameTypeByScale(float fScale) {
    const int32_t iMilli = ScaleMilli(fScale);
    // Slow and reverse rates leave the player's frame type as it is. Fast and Slow ignore the -1
    // that comes back.
    if (iMilli < kScaleNormalMilli) return -1;
    for (uint32_t i = 0; i < PLAY_SCALE_COUNT; ++i) {
        if (ScaleMilli(kScaleTable[i]) != iMilli) continue;
        m_pPlayer->SetDecodeFrameType(m_iPlayPort.load(), kFrameTypes[i]);
        WriteDebugLog("CGafren::SetFrameTypeByScale scale[%d/1000] frame type[%u]\n", iMilli, kFrameTypes[i]);
        return 0;
    }
    return -1;
}

int32_t CGafren::Fast() {
    PORT_NEEDS_PLAYING()
    if (m_iStreamType.load() != PLAY_STREAM_PLAYBACK) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // From single frame the step counts from normal speed, whatever m_fScale still holds;
    // otherwise 4x becomes 8x.
    const float fScale = m_iPlayState.load() == PLAY_STATE_SINGLE_FRAME ? 2.0f : m_fScale.load() * 2.0f;
    // Tested before anything is sent, so a step past the end of the table changes neither stream
    // nor player.
    if (InSupportScale(fScale) != 0) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    if (m_pTrans->SetStreamRate(fScale, static_cast<int32_t>(m_bVod)) != 0) {
        WriteDebugLog("CGafren::Fast()  failed! SetScale error");
        return -1;
    }
    m_pPlayer->Fast(m_iPlayPort.load());
    SetFrameTypeByScale(fScale);
    SycAudioRate(fScale, true);
    m_fScale.store(fScale);
    // This also ends single frame, so the next step doubles the m_fScale just stored instead of
    // starting from 2x again.
    m_iPlayState.store(PLAY_STATE_PLAYING);
    return 0;
}

int32_t CGafren::Slow() {
    PORT_NEEDS_PLAYING()
    if (m_iStreamType.load() != PLAY_STREAM_PLAYBACK) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // From single frame the step goes to 1/2. At 1/16 the next half is 1/32, or 31 in thousandths,
    // which is not in the table and is refused.
    const float fScale = m_iPlayState.load() == PLAY_STATE_SINGLE_FRAME ? 0.5f : m_fScale.load() * 0.5f;
    if (InSupportScale(fScale) != 0) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    if (m_pTrans->SetStreamRate(fScale, static_cast<int32_t>(m_bVod)) != 0) return -1;
    m_pPlayer->Slow(m_iPlayPort.load());
    SetFrameTypeByScale(fScale);
    SycAudioRate(fScale, false);
    m_fScale.store(fScale);
    m_iPlayState.store(PLAY_STATE_PLAYING);
    return 0;
}

int32_t CGafren::FrameForward() {
    PORT_NEEDS_PLAYING()
    if (m_iStreamType.load() != PLAY_STREAM_PLAYBACK) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    if (m_pPlayer->OneByOne(m_iPlayPort.load()) != 0)
        WriteDebugLog("CGafren::FrameForward OneByOne failed[%u]\n", GetSDKLastError());
    // Set even when the player refused the step. Resume, Fast and Slow read this state and then no
    // longer build on m_fScale. The transport is not told of single frame.
    m_iPlayState.store(PLAY_STATE_SINGLE_FRAME);
    return 0;
}

int32_t CGafren::ChangeRange(const char* pszStart, const char* pszEnd) {
    PORT_NEEDS_PLAYING()
    if (!m_pTrans->Traits().bTimeRange) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // Emptied before the seek, so what the player held is gone even when the transport then
    // refuses the range.
    m_pPlayer->ResetSourceBuffer(m_iPlayPort.load());
    return m_pTrans->SeekStream(pszStart, pszEnd) == 0 ? 0 : -1;
}

int32_t CGafren::GetOSDTime(GF_OSD_TIME* pTime, int32_t iValue) {
    (void)iValue;  // the player's special-data query takes the port alone
    if (!pTime) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    uint32_t v;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        // Made unsigned so that the year's right shift brings in zeros and not copies of a sign
        // bit.
        v = static_cast<uint32_t>(m_pPlayer->GetSpecialData(m_iPlayPort.load()));
    }
    // Zero stands for no time: pTime stays untouched and no error is stored here.
    if (v == 0) return -1;
    // For example, 0x6162DB5E unpacks to 24 + 2000, month 5, day 17, 13:45:30.
    pTime->uYear = (v >> OSD_YEAR_SHIFT) + OSD_YEAR_BASE;
    pTime->uMonth = (v >> OSD_MONTH_SHIFT) & OSD_MONTH_MASK;
    pTime->uDay = (v >> OSD_DAY_SHIFT) & OSD_DAY_MASK;
    pTime->uHour = (v >> OSD_HOUR_SHIFT) & OSD_HOUR_MASK;
    pTime->uMinute = (v >> OSD_MINUTE_SHIFT) & OSD_MINUTE_MASK;
    pTime->uSecond = v & OSD_SECOND_MASK;
    return 0;
}

int32_t CGafren::GetSystemTime(GF_SYSTEM_TIME* pTime) {
    if (!pTime) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    uint32_t auTime[7] = {};
    int32_t iResult;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        iResult = m_pPlayer->GetSystemTime(m_iPlayPort.load(), auTime);
    }
    // Success is 1 here, not 0. Any other player result goes back to the caller unchanged, with
    // pTime untouched.
    if (iResult != PLAYER_SYSTEM_TIME_OK) return iResult;
    // The player fills seven 32-bit values in this order, and each is narrowed to its 16-bit
    // field, so the order of the pointers must not change.
    uint16_t* apField[7] = {&pTime->wYear,   &pTime->wMonth,  &pTime->wDay,         &pTime->wHour,
                            &pTime->wMinute, &pTime->wSecond, &pTime->wMilliseconds};
    for (int i = 0; i < 7; ++i)
        *apField[i] = static_cast<uint16_t>(auTime[i]);
    WriteDebugLog("CGafren::GetSystemTime %u-%u-%u %u:%u:%u.%u\n", auTime[0], auTime[1], auTime[2], auTime[3],
                  auTime[4], auTime[5], auTime[6]);
    return PLAYER_SYSTEM_TIME_OK;
}

int32_t CGafren::RefreshPlay() {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->RefreshPlay(m_iPlayPort.load());
}

int32_t CGafren::SetDelayPlayTime(int32_t iDelay) {
    PORT_NEEDS_PLAYING()
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->SetDelayPlayTime(m_iPlayPort.load(), iDelay);
}

// Unlike RefreshPlay this does not ask for a playing port; the port number is passed on as it
// stands and the player's answer comes back unchanged.
int32_t CGafren::GetPlayedTime() {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->GetPlayedTime(m_iPlayPort.load());
}

int32_t CGafren::GetPlayedTimeEx() {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    return m_pPlayer->GetPlayedTimeEx(m_iPlayPort.load());
}

}  // namespace gafren
