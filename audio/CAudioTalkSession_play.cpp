// Audio stream playback through the intercom library, with WAV recording of
// what it decodes.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "audio/AudioDevices.h"
#include "audio/CAudioModule.h"
#include "audio/CAudioTalkSession.h"
#include "audio/CPlayState.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"

namespace gafren {

namespace {

// The session whose transport or intercom callback runs on this thread.
thread_local const CAudioTalkSession* t_pInCallback = nullptr;

// Marks this thread as running a callback of the given session for as long as the object lives.
// The former value is kept and put back, so a callback nested inside another leaves the outer mark
// intact.
struct CallbackScope {
    explicit CallbackScope(const CAudioTalkSession* p) : pPrev(t_pInCallback) { t_pInCallback = p; }
    ~CallbackScope() { t_pInCallback = pPrev; }
    const CAudioTalkSession* pPrev;
};

const uint8_t kRiff[4] = {'R', 'I', 'F', 'F'};
const uint8_t kWave[4] = {'W', 'A', 'V', 'E'};

// The byte-wise writers and readers keep the head fields little-endian on any host and need no
// aligned address: 0x1234 is stored as 0x34, then 0x12.
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t GetLe32(const uint8_t* p) { return GetLe16(p) | (GetLe16(p + 2) << 16); }

struct FormatRow {
    uint32_t uFormat;
    uint32_t uCodec;
};
const FormatRow kFormats[] = {
    {0x1000, 0}, {0x7001, 0}, {0x7290, 7}, {0x1011, 3}, {0x1012, 3}, {0x1013, 3}, {0x2000, 5}, {0x2002, 5},
    {0x7110, 2}, {0x7111, 1}, {0x7221, 3}, {0x7260, 4}, {0x7261, 4}, {0x7262, 4}, {0x2001, 6},
};
enum : uint32_t {
    AUDIO_CODEC_OTHER = 3,
    MEDIA_FORMAT_OFFSET = 12,
    MEDIA_BITS_OFFSET = 15,
    MEDIA_RATE_OFFSET = 16,
    MEDIA_BITRATE_OFFSET = 20,
    WAV_CHANNELS_OFFSET = 22,
    WAV_RATE_OFFSET = 24,
    WAV_BYTERATE_OFFSET = 28
};

// Scans the table and returns the codec of the first matching row, so 0x7110 gives 2 and 0x7262
// gives 4. A format that is not listed is not an error: it falls back to AUDIO_CODEC_OTHER, which
// is 3.
uint32_t CodecOfFormat(uint32_t uFormat) {
    for (const FormatRow& row : kFormats) {
        if (row.uFormat == uFormat) return row.uCodec;
    }
    return AUDIO_CODEC_OTHER;
}

// Copies the text with its terminator, or leaves pDst untouched and returns false. The length must
// stay below AUDIO_PLAY_TEXT_MAX because the terminating zero needs the last place; pDst must have
// room for that many bytes.
bool CopyText(char* pDst, const char* pszSrc) {
    const size_t n = std::strlen(pszSrc);
    if (n >= AUDIO_PLAY_TEXT_MAX) return false;
    std::memcpy(pDst, pszSrc, n + 1);
    return true;
}

}  // namespace

// True only on a thread that is inside a CallbackScope of this very session; a null session gives
// false rather than matching the idle value of the mark.
bool OnPlayCallbackThread(const CAudioTalkSession* pSession) { return pSession && t_pInCallback == pSession; }

// Averages the levels and shifts the result up by AUDIO_LEVEL_FLOOR, so that silence reads 0. A
// level below -50 counts as minus the floor, hence a block of only such levels averages to exactly
// 0 after the shift. No records also give 0.
float CAudioTalkSession::PlayLevel(const uint8_t* pRecords, uint32_t uCount) {
    if (!pRecords || uCount == 0) return 0.0f;
    int32_t iSum = 0;
    for (uint32_t i = 0; i < uCount; ++i) {
        float fLevel = 0;
        // Copied out rather than read through a float pointer, because the byte buffer promises no
        // alignment for a float.
        std::memcpy(&fLevel, pRecords + i * AUDIO_LEVEL_RECORD, sizeof(fLevel));
        if (fLevel < -50.0f)
            iSum -= static_cast<int32_t>(AUDIO_LEVEL_FLOOR);
        else
            iSum = static_cast<int32_t>(static_cast<float>(iSum) + fLevel);
    }
    // The sum is cut to a whole number at each step and the division is an integer one. Levels
    // -10.5 and -20.5 go to -10, then -30, then -15 on average, which gives AUDIO_LEVEL_FLOOR -
    // 15.
    const float fResult =
        static_cast<float>(iSum / static_cast<int32_t>(uCount) + static_cast<int32_t>(AUDIO_LEVEL_FLOOR));
    return fResult < 0 ? 0.0f : fResult;
}

// Sets the play engine, picks an output device and makes a play handle on it, in that order. The
// handle is stored only when the last step succeeds, so a failure leaves m_iHandle as it was.
int32_t CAudioTalkSession::CreateAudioPlayHandle() {
    CAudioModule* pModule = GetAudioModule();
    if (pModule->SetPlayEngine() != 0) return -1;
    char szPlay[AUDIO_DEVICE_NAME] = {};
    uint32_t uDevice = 0;
    if (PickAudioDevice(false, &uDevice, szPlay) != 0) return -1;
    uint32_t uHandle = 0;
    if (pModule->CreatePlayHandle(&uHandle, szPlay) != 0) return -1;
    m_pPlay->m_iHandle = static_cast<int32_t>(uHandle);
    return 0;
}

// Turns the stream head into decoder parameters and also prepares the WAV head that later
// recordings start from. It relies on m_iType, m_head and m_uHeadLen, so the transport must have
// been opened first. A head that is too short or has the wrong magic sets a receive error and
// returns -1.
int32_t CAudioTalkSession::SetAudioDecodeParam() {
    CPlayState& p = *m_pPlay;
    AUDIO_PARAM& param = p.m_param;
    param = AUDIO_PARAM{};
    param.nBitsPerSample = AUDIO_BITS;
    if (p.m_iType == AUDIO_PLAY_HTTP) {
        // a WAV head: its length and magic are checked before any field is used
        if (p.m_uHeadLen < WAV_HEADER_SIZE || std::memcmp(p.m_head, kRiff, 4) != 0 ||
            std::memcmp(p.m_head + 8, kWave, 4) != 0) {
            WriteDebugLog("AudioPlay %d: the stream head is no WAV head", GetIndex());
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            return -1;
        }
        param.nChannels = static_cast<uint16_t>(GetLe16(p.m_head + WAV_CHANNELS_OFFSET));
        param.nSampleRate = GetLe32(p.m_head + WAV_RATE_OFFSET);
        param.nBitRate = GetLe32(p.m_head + WAV_BYTERATE_OFFSET);
        param.nCodec = 0;
    } else {
        if (p.m_uHeadLen < QOR_MEDIAINFO_SIZE || std::memcmp(p.m_head, QOR_MEDIAINFO_FOURCC, 4) != 0) {
            WriteDebugLog("AudioPlay %d: the stream head is no media header", GetIndex());
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            return -1;
        }
        param.nChannels = 1;
        // A zero in the bits byte means the head does not say, and 16 bits are taken.
        param.nBitsPerSample =
            static_cast<uint16_t>(p.m_head[MEDIA_BITS_OFFSET] ? static_cast<uint32_t>(p.m_head[MEDIA_BITS_OFFSET])
                                                              : static_cast<uint32_t>(AUDIO_BITS));
        param.nSampleRate = GetLe32(p.m_head + MEDIA_RATE_OFFSET);
        param.nBitRate = GetLe32(p.m_head + MEDIA_BITRATE_OFFSET);
        // The format is a 16-bit little-endian field: bytes 0x11 0x71 read as 0x7111, which the
        // table maps to codec 1.
        param.nCodec = CodecOfFormat(GetLe16(p.m_head + MEDIA_FORMAT_OFFSET));
    }
    param.nFrameFlag = AUDIO_FRAME_FLAG_STREAM;
    // The recording holds what the decoder gives: 16-bit PCM with the play
    // channels and rate, whatever the stream's own coding.
    const uint32_t uChannels = param.nChannels ? param.nChannels : 1;
    uint8_t* h = p.m_wavHeader;
    std::memcpy(h, kRiff, 4);
    // Both size fields describe an empty recording for now; stopSaveAudio fills in the real sizes
    // once the number of data bytes is known.
    PutLe32(h + 4, WAV_RIFF_BASE);
    std::memcpy(h + 8, kWave, 4);
    std::memcpy(h + 12, "fmt ", 4);
    PutLe32(h + 16, WAV_FMT_SIZE);
    PutLe16(h + 20, WAV_FORMAT_PCM);
    PutLe16(h + 22, uChannels);
    PutLe32(h + 24, param.nSampleRate);
    // Bytes per second, then bytes per sample frame below: one channel at 8000 Hz gives 1 * 16 *
    // 8000 / 8 = 16000 and 1 * 16 / 8 = 2.
    PutLe32(h + 28, uChannels * AUDIO_BITS * param.nSampleRate / 8);
    PutLe16(h + 32, uChannels * AUDIO_BITS / 8);
    PutLe16(h + 34, AUDIO_BITS);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, 0);
    return 0;
}

// Opens the decoder with the parameters from SetAudioDecodeParam, hooks up the callbacks and
// starts playing. On failure it only returns -1; releasing the handle and closing the transport is
// left to the caller.
int32_t CAudioTalkSession::OpenAudioPlayStream() {
    CPlayState& p = *m_pPlay;
    if (p.m_iHandle < 0) return -1;
    CAudioModule* pModule = GetAudioModule();
    const uint32_t h = static_cast<uint32_t>(p.m_iHandle);
    if (pModule->OpenStreamEx(h, &p.m_param) != 0) return -1;
    pModule->ControlSound(h, m_bySound ? 0 : 1);  // recorded, not fatal
    // Registered before StartPlay, so the first decoded block already finds its callbacks. The
    // chain stops at the first registration that fails.
    if (pModule->RegisterAudioPlayDBCallBack(h, &AudioPlayDBCallBack, this) != 0 ||
        pModule->RegisterAdditionDataCallBack(h, &AdditionDataCallBack, this) != 0 ||
        pModule->RegisterDecodeDataCallBackEx(h, &DecodeDataCallBack, this) != 0)
        return -1;
    if (pModule->StartPlay(h) != 0) {
        p.m_bPlaying = 0;
        p.m_uState = AUDIO_STATE_STOPPED;
        return -1;
    }
    p.m_bPlaying = 1;
    p.m_uState = AUDIO_STATE_PLAYING;
    return 0;
}

// Stops and releases the play handle; setting it to -1 makes a repeated call do nothing.
// m_bPlaying decides whether StopPlay is called, so callers must clear that flag after this call,
// not before.
void CAudioTalkSession::ReleaseAudioPlayHandle() {
    CPlayState& p = *m_pPlay;
    if (p.m_iHandle < 0) return;
    CAudioModule* pModule = GetAudioModule();
    // The last error is saved and put back, so that cleaning up does not hide the error that led
    // here.
    const uint32_t uError = GetSDKLastError();
    if (p.m_bPlaying) pModule->StopPlay(static_cast<uint32_t>(p.m_iHandle));
    pModule->ReleasePlayHandle(static_cast<uint32_t>(p.m_iHandle));
    SetSDKLastError(uError);
    p.m_iHandle = -1;
}

// Closes whichever transport is marked open and clears its mark, which makes repeated calls
// harmless. The marks are set only after a successful open, so one that failed to open is not
// closed here.
void CAudioTalkSession::CloseTransports() {
    CPlayState& p = *m_pPlay;
    if (p.m_bRtspOpen) {
        p.m_rtsp.Close();
        p.m_bRtspOpen = false;
    }
    if (p.m_bHttpOpen) {
        p.m_http.Close();
        p.m_bHttpOpen = false;
    }
}

// Starts a play in a fixed order: play handle, transport with its stream head, decoder parameters
// from that head, decoder, and only then the data flow. Each step uses what the one before it
// produced. Returns 0, or -1 with the steps already done undone again.
int32_t CAudioTalkSession::StartAudioPlay(const char* szUrl, const char* szCredential, int32_t iType) {
    // The state object is made once and used again by later plays, so the marks left by an earlier
    // one are cleared here. Without that, a second play could not report its end.
    if (!m_pPlay) m_pPlay.reset(new CPlayState());
    CPlayState& p = *m_pPlay;
    p.m_bEndReported = 0;
    p.m_bClosed = 0;
    if (!szUrl || !szCredential) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    m_bFramed = 0;
    m_uHeadLen = static_cast<uint32_t>(-1);
    if (p.m_bPlaying) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (!CopyText(p.m_szUrl, szUrl) || !CopyText(p.m_szCredential, szCredential)) {
        SetSDKLastError(GF_ERROR_URL_ERROR);
        return -1;
    }
    p.m_iType = iType;
    if (CreateAudioPlayHandle() != 0) {
        ReleaseAudioPlayHandle();
        return -1;
    }
    // The upper-case copy serves only the search for the scheme, so "http:" matches in any letter
    // case; the transport gets the URL as it was given.
    std::string strUpper = szUrl;
    for (char& c : strUpper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Common way out once the play handle exists. Muting comes first so that callbacks return
    // early, and the transport is closed before the handle it feeds is released. The error is read
    // first and set last, so the caller sees the cause of the failure.
    auto fail = [&]() {
        const uint32_t uError = GetSDKLastError();
        p.m_bMuted = 1;
        CloseTransports();
        ReleaseAudioPlayHandle();
        p.m_bPlaying = 0;
        p.m_uState = AUDIO_STATE_STOPPED;
        SetSDKLastError(uError);
        return -1;
    };
    if (iType == AUDIO_PLAY_RECORDED && strUpper.find("HTTP:") != std::string::npos) {
        // A recorded play over HTTP changes its type here; the head parsing, pause and resume, and
        // the handling of a closed connection all branch on it later.
        p.m_iType = AUDIO_PLAY_HTTP;
        p.m_http.SetDataCallBack(&CallBackMessage, nullptr);
        // Goes in as the room in m_head and comes back as the length received, which
        // SetAudioDecodeParam checks before it reads any field.
        p.m_uHeadLen = sizeof(p.m_head);
        if (p.m_http.OpenAudio(p.m_szUrl, p.m_szCredential, p.m_head, &p.m_uHeadLen, this) != 0) return fail();
        p.m_bHttpOpen = true;
        if (SetAudioDecodeParam() != 0 || OpenAudioPlayStream() != 0) return fail();
        p.m_bMuted = 0;  // before the data flows: nothing it brings is lost
        if (p.m_http.StartRecv() != 0) return fail();
    } else if (iType >= AUDIO_PLAY_HTTP) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return fail();
    } else {
        p.m_uHeadLen = sizeof(p.m_head);
        if (p.m_rtsp.Open(p.m_szUrl, p.m_szCredential, p.m_head, &p.m_uHeadLen, STREAM_TRANS_MODE_DEFAULT,
                          &CallBackMessage, this) != 0)
            return fail();
        p.m_bRtspOpen = true;
        if (SetAudioDecodeParam() != 0 || OpenAudioPlayStream() != 0) return fail();
        // Unmuted before PlayEx for the same reason as in the HTTP branch: CallBackMessage drops
        // whatever arrives while muted.
        p.m_bMuted = 0;
        if (p.m_rtsp.PlayEx("0", "0", 1.0f) != 0) return fail();
    }
    p.m_bMuted = 0;
    return 0;
}

// Ends the play and returns 0 even when none was started. Muting comes first, then the recording
// is completed, then the transport is closed, and last the play handle goes, so the source stops
// before its target. The state object itself stays for the next start.
int32_t CAudioTalkSession::StopAudioPlay() {
    if (!m_pPlay) return 0;
    CPlayState& p = *m_pPlay;
    p.m_bMuted = 1;
    {
        // stopSaveAudio sets an order error when no recording runs, which is the usual case here;
        // the earlier error is therefore restored.
        const uint32_t uError = GetSDKLastError();
        stopSaveAudio();  // refused (and harmless) when nothing records
        SetSDKLastError(uError);
    }
    CloseTransports();
    ReleaseAudioPlayHandle();
    p.m_bPlaying = 0;
    p.m_uState = AUDIO_STATE_STOPPED;
    p.m_iType = AUDIO_PLAY_NONE;
    return 0;
}

// Reports a broken play by the message that fits its type. A live play is reported only once
// m_bPlaying is set, so a failure while it is still starting shows in the return value alone.
// After a stop the type is AUDIO_PLAY_NONE and nothing is sent.
void CAudioTalkSession::PlayFailure() {
    CPlayState& p = *m_pPlay;
    if (p.m_iType == AUDIO_PLAY_RECORDED || p.m_iType == AUDIO_PLAY_HTTP)
        SendPageMessage(GetIndex(), GF_AUDIO_PLAY_EXCEPTION);
    else if (p.m_iType == AUDIO_PLAY_LIVE && p.m_bPlaying)
        SendPageMessage(GetIndex(), GF_AUDIO_LIVE_EXCEPTION);
}

// Receives data and events from both transports, with the session as the user pointer. Data goes
// to the play handle, while ends and failures become page messages. It returns 0 in every case, so
// a problem here is never passed back to the transport.
int CAudioTalkSession::CallBackMessage(int iMsg, int, const uint8_t* pBuf, uint32_t uLen, void* pUser) {
    CAudioTalkSession* pThis = static_cast<CAudioTalkSession*>(pUser);
    if (!pThis || !pThis->m_pPlay) return 0;
    CPlayState& p = *pThis->m_pPlay;
    if (p.m_bMuted) return 0;  // a stop is under way
    CallbackScope scope(pThis);
    switch (iMsg) {
    case TRANS_MSG_DATA:
        if (!pBuf || uLen == 0) return 0;
        // Only a recorded play that is not over HTTP looks for the end block, which is a signal
        // and must not reach the decoder.
        if (p.m_iType == AUDIO_PLAY_RECORDED && IsPlaybackEndBlock(pBuf, uLen)) {
            // The end block and the closing of the connection can both announce the end. The
            // atomic exchange lets only the first of them send the message.
            if (!p.m_bEndReported.exchange(1)) SendPageMessage(pThis->GetIndex(), GF_AUDIO_PLAYBACK_END);
            return 0;
        }
        if (p.m_iHandle >= 0) GetAudioModule()->InputStreamData(static_cast<uint32_t>(p.m_iHandle), pBuf, uLen);
        return 0;
    // For a recorded play a closed connection is a normal end; for a live or HTTP play it counts
    // as a failure.
    case TRANS_MSG_CLOSED:
        if (p.m_iType == AUDIO_PLAY_RECORDED) {
            p.m_bClosed = 1;
            if (!p.m_bEndReported.exchange(1)) SendPageMessage(pThis->GetIndex(), GF_AUDIO_PLAYBACK_END);
        } else {
            pThis->PlayFailure();
        }
        return 0;
    case TRANS_MSG_ERROR:
    case TRANS_MSG_TIMEOUT: pThis->PlayFailure(); return 0;
    default: return 0;
    }
}

// Passes the level of one block to the voice level notification. Nothing is reported while muted
// or for an empty block.
void CAudioTalkSession::AudioPlayDBCallBack(uint32_t, const void* pLevels, uint32_t uCount, void* pUser) {
    CAudioTalkSession* pThis = static_cast<CAudioTalkSession*>(pUser);
    if (!pThis || !pThis->m_pPlay || uCount == 0 || pThis->m_pPlay->m_bMuted) return;
    CallbackScope scope(pThis);
    NotifyVoiceLevel(pThis->GetIndex(), PlayLevel(static_cast<const uint8_t*>(pLevels), uCount));
}

void CAudioTalkSession::AdditionDataCallBack(uint32_t, const uint8_t* pData, uint32_t uLength, void* pUser) {
    CAudioTalkSession* pThis = static_cast<CAudioTalkSession*>(pUser);
    // The block must be at least GF_VOICE_ADDITION_SIZE long, since that much is handed on
    // whatever uLength says; a longer block is reported only up to that size.
    if (!pThis || !pThis->m_pPlay || !pData || uLength < GF_VOICE_ADDITION_SIZE || pThis->m_pPlay->m_bMuted) return;
    uint32_t uFlag = 0;
    std::memcpy(&uFlag, pData + AUDIO_ADDITION_FLAG_OFFSET, sizeof(uFlag));
    // A zero flag field means the block carries nothing to report.
    if (uFlag == 0) return;
    CallbackScope scope(pThis);
    NotifyVoiceAdditionData(pThis->GetIndex(), const_cast<uint8_t*>(pData), GF_VOICE_ADDITION_SIZE);
}

// Hands decoded samples to the recording. It is called whether or not one runs; WriteWaveData
// drops the samples when no file is open.
void CAudioTalkSession::DecodeDataCallBack(uint32_t, const uint8_t* pData, uint32_t uLength, uint32_t, void* pUser) {
    CAudioTalkSession* pThis = static_cast<CAudioTalkSession*>(pUser);
    if (!pThis || !pThis->m_pPlay || !pData || uLength == 0 || pThis->m_pPlay->m_bMuted) return;
    pThis->WriteWaveData(pData, uLength);
}

// Opens the file and writes a head with empty sizes. A play must be running, because the head's
// channels and rate come from SetAudioDecodeParam. A recording already under way is refused and
// goes on undisturbed.
int32_t CAudioTalkSession::startSaveAudio(const char* szFile) {
    if (!szFile) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (!m_pPlay || !m_pPlay->m_bPlaying) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    CPlayState& p = *m_pPlay;
    std::lock_guard<std::mutex> guard(p.m_lockWav);
    if (p.m_hWav != MOX_INVALID_FILE) {
        WriteDebugLog("==reocrd m_pFileStreamConvert != NULL!\n");
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    p.m_uWavBytes = 0;
    MOX_HANDLE h = MOX_OpenFile(szFile, MOX_FILE_WRITE | MOX_FILE_CREATE | MOX_FILE_TRUNC, 0644);
    if (h == MOX_INVALID_FILE) {
        WriteDebugLog("startSaveAudio open file failed! SysErr:%d\n", MOX_GetLastError());
        SetSDKLastError(GF_ERROR_FILE_OPEN_ERROR);
        return -1;
    }
    // An earlier recording left its own sizes in the shared head, so they are reset before it is
    // written again.
    PutLe32(p.m_wavHeader + 4, WAV_RIFF_BASE);
    PutLe32(p.m_wavHeader + 40, 0);
    uint32_t uWritten = 0;
    if (MOX_WriteFile(h, p.m_wavHeader, WAV_HEADER_SIZE, &uWritten) != 0 || uWritten != WAV_HEADER_SIZE) {
        WriteDebugLog("startSaveAudio write wave head failed! SysErr:%d\n", MOX_GetLastError());
        MOX_CloseFile(h);
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
        return -1;
    }
    // Stored only after the whole head is in the file, so a failed start leaves no recording
    // behind and samples always follow the head.
    p.m_hWav = h;
    return 0;
}

// Appends one decoded block under the lock shared with start and stop, so the file cannot be
// closed in the middle of a write. The play state must exist; the decode callback checks that
// first.
void CAudioTalkSession::WriteWaveData(const uint8_t* pData, uint32_t uLength) {
    CPlayState& p = *m_pPlay;
    std::lock_guard<std::mutex> guard(p.m_lockWav);
    if (p.m_hWav == MOX_INVALID_FILE) return;
    // Comparing with the room left avoids the overflow a sum could have. With 100 bytes left, a
    // block of 200 is dropped whole rather than cut, while a later one of 80 is still written.
    if (uLength > WAV_DATA_MAX - p.m_uWavBytes)
        return;  // the sizes in the head could no longer say it: the recording is full
    uint32_t uWritten = 0;
    MOX_WriteFile(p.m_hWav, pData, uLength, &uWritten);
    p.m_uWavBytes += uWritten;  // what reached the file, not what was asked
}

// Completes the recording by writing the head again at the start of the file with the final sizes.
// After 32000 data bytes, offset 40 holds 32000 and offset 4 holds WAV_RIFF_BASE + 32000. Without
// a recording it sets an order error and returns -1.
int32_t CAudioTalkSession::stopSaveAudio() {
    if (!m_pPlay) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    CPlayState& p = *m_pPlay;
    std::lock_guard<std::mutex> guard(p.m_lockWav);
    if (p.m_hWav == MOX_INVALID_FILE) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    int32_t iResult = 0;
    PutLe32(p.m_wavHeader + 4, WAV_RIFF_BASE + p.m_uWavBytes);
    PutLe32(p.m_wavHeader + 40, p.m_uWavBytes);
    uint32_t uWritten = 0;
    if (MOX_FileSeek(p.m_hWav, 0, MOX_SEEK_SET, nullptr) != 0 ||
        MOX_WriteFile(p.m_hWav, p.m_wavHeader, WAV_HEADER_SIZE, &uWritten) != 0 || uWritten != WAV_HEADER_SIZE) {
        SetSDKLastError(GF_ERROR_FILE_WRITE_ERROR);
        iResult = -1;
    }
    // The file is closed and the state reset even when the head could not be rewritten, so a new
    // recording can start after a failed stop.
    MOX_CloseFile(p.m_hWav);
    p.m_hWav = MOX_INVALID_FILE;
    p.m_uWavBytes = 0;
    return iResult;
}

int32_t CAudioTalkSession::SetAudioPlayStatus(uint8_t byStatus) {
    if (!m_pPlay || m_pPlay->m_iHandle < 0) return -1;
    return GetAudioModule()->SetPlayStatus(static_cast<uint32_t>(m_pPlay->m_iHandle), byStatus) == 0 ? 0 : -1;
}

// Returns the stream's own clock as whole seconds since the epoch, read as local time. The result
// is -1 when the query fails, and 0 when nothing plays or the time is out of range or cannot be
// converted; only the case of no play sets an order error here.
int32_t CAudioTalkSession::GetAudioPlayedTime() {
    if (!m_pPlay || !m_pPlay->m_bPlaying) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return 0;
    }
    uint16_t fields[AUDIO_TIME_FIELDS] = {};
    if (GetAudioModule()->GetMuxGlobalSystemTime(static_cast<uint32_t>(m_pPlay->m_iHandle), fields) != 0) {
        WriteDebugLog("GetAudioPlayedTime: GetMuxGlobalSystemTime failed");
        return -1;
    }
    // The day is in fields[3]; fields[2] is not used.
    const uint32_t uYear = fields[0], uMonth = fields[1], uDay = fields[3];
    if (uYear < AUDIO_TIME_YEAR_MIN || uYear > AUDIO_TIME_YEAR_MAX || uMonth < 1 || uMonth > 12 || uDay < 1 ||
        uDay > 31 || fields[4] > 60 || fields[5] > 60 || fields[6] > 60)
        return 0;
    MOX_TIME_T t{};
    // Years count from 1900 and months from 0, as in the C struct tm: March 2024 becomes year 124
    // and month 2.
    t.year = static_cast<int32_t>(uYear) - 1900;
    t.mon = static_cast<int32_t>(uMonth) - 1;
    t.mday = static_cast<int32_t>(uDay);
    t.hour = fields[4];
    t.min = fields[5];
    t.sec = fields[6];
    t.isdst = -1;  // the system decides
    int64_t iUs = 0;
    if (MOX_BrokenLocalToTime(&t, &iUs) != 0) return 0;
    return static_cast<int32_t>(iUs / 1000000);
}

// Pauses the transport first and the player second, and marks the state as paused only when both
// succeeded. Pausing twice is refused with an order error, because the state is then no longer
// AUDIO_STATE_PLAYING.
int32_t CAudioTalkSession::AudioPlayPause() {
    if (!m_pPlay || !m_pPlay->m_bPlaying || m_pPlay->m_uState != AUDIO_STATE_PLAYING) {
        WriteDebugLog("====[Lumitra Error]not playing");
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    CPlayState& p = *m_pPlay;
    std::lock_guard<std::mutex> guard(p.m_lockPause);
    // the transport this play uses
    const int32_t iPaused = p.m_iType == AUDIO_PLAY_HTTP ? p.m_http.Pause() : p.m_rtsp.PauseEx();
    if (iPaused != 0) return -1;
    if (GetAudioModule()->SetPlayStatus(static_cast<uint32_t>(p.m_iHandle), 0) != 0) return -1;
    p.m_uState = AUDIO_STATE_PAUSED;
    return 0;
}

// Undoes a pause in the reverse order: the player runs again before the transport brings new data.
// Resuming a play that is not paused touches neither and returns 0.
int32_t CAudioTalkSession::AudioPlayResume() {
    if (!m_pPlay || !m_pPlay->m_bPlaying) {
        WriteDebugLog("====[Lumitra Error]not playing");
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    CPlayState& p = *m_pPlay;
    std::lock_guard<std::mutex> guard(p.m_lockPause);
    if (p.m_uState == AUDIO_STATE_PAUSED) {
        if (GetAudioModule()->SetPlayStatus(static_cast<uint32_t>(p.m_iHandle), 1) != 0) return -1;
        const int32_t iResumed = p.m_iType == AUDIO_PLAY_HTTP ? p.m_http.Resume() : p.m_rtsp.ResumeEx();
        if (iResumed != 0) return -1;
    }
    p.m_uState = AUDIO_STATE_PLAYING;
    return 0;
}

// A negative result means failure, since a volume that was read is never below 0.
float CAudioTalkSession::GetAudioVolume() {
    if (!m_pPlay || !m_pPlay->m_bPlaying) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1.0f;
    }
    uint32_t uLevel = 0;
    if (GetAudioModule()->GetVolume(static_cast<uint32_t>(m_pPlay->m_iHandle), &uLevel) != 0) return -1.0f;
    return static_cast<float>(uLevel);
}

int32_t CAudioTalkSession::SetAudioVolume(float fVolume) {
    if (!m_pPlay || !m_pPlay->m_bPlaying) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // Zero and negative volumes become 0, as a negative float must not be converted to an unsigned
    // value. Fractions are cut off, so 55.9 sets 55.
    const uint32_t uLevel = fVolume <= 0 ? 0u : static_cast<uint32_t>(fVolume);
    return GetAudioModule()->SetVolume(static_cast<uint32_t>(m_pPlay->m_iHandle), uLevel) == 0 ? 0 : -1;
}

}  // namespace gafren
