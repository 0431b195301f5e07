/*
 * Runs the three kinds of audio session: live talk, recording the microphone into a buffer, and
 * playback, of which talk and recording are carried out here. A start picks the devices, creates
 * the audio handles, turns the encode index into a stream format, then registers a callback that
 * receives the captured audio. In a talk, captured blocks go out through m_trans and received ones
 * come back through RevAudioDataCallBack into the play or intercom handle; a recording appends its
 * blocks to CVoiceTrans's buffer. m_lockRecv covers the receive side and m_lockSend the send side.
 * StopSonmere releases the handles for both kinds, after a failed start as well as a normal stop.
 */
#include "audio/CAudioTalkSession.h"

#include <cstring>
#include <vector>

#include "audio/AudioDevices.h"
#include "audio/CAudioModule.h"
#include "audio/CPlayState.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"

namespace gafren {

namespace {

struct EncodeRow {
    uint32_t uRate;
    uint32_t uBitRate;
    uint32_t uCodec;
    bool bFramed;
};

// The old form: every value fixed by the index.
const EncodeRow kOldRows[AUDIO_ENCODE_INDEX_MAX + 1] = {
    {16000, 16000, 3, false}, {8000, 64000, 2, false},  {8000, 64000, 1, false}, {8000, 16000, 4, false},
    {16000, 64000, 5, false}, {32000, 32000, 6, true},  {16000, 32000, 6, true}, {16000, 16000, 3, false},
    {8000, 16000, 7, false},  {8000, 16000, 13, false},
};

// The new form: the rates are the values a 0 is replaced with.
enum ENewFraming { NEW_UNFRAMED, NEW_FRAMED, NEW_FRAMED_WITH_RATE };
struct NewRow {
    uint32_t uRate;
    uint32_t uBitRate;  // 0: the given bit rate is kept as it is
    uint32_t uCodec;
    ENewFraming eFraming;
};
// The same index can mean something else than in kOldRows: index 7 is codec 3 at bit rate 16000
// there, but codec 10 at 64000 here.
const NewRow kNewRows[AUDIO_ENCODE_INDEX_MAX + 1] = {
    {16000, 16000, 3, NEW_UNFRAMED}, {8000, 64000, 2, NEW_UNFRAMED},           {8000, 64000, 1, NEW_UNFRAMED},
    {8000, 16000, 4, NEW_UNFRAMED},  {16000, 64000, 5, NEW_FRAMED_WITH_RATE},  {32000, 32000, 6, NEW_FRAMED},
    {16000, 0, 0, NEW_UNFRAMED},     {16000, 64000, 10, NEW_FRAMED_WITH_RATE}, {8000, 16000, 7, NEW_UNFRAMED},
    {8000, 16000, 13, NEW_UNFRAMED},
};

enum : int32_t { RATE_NOT_GIVEN = -1 };

// A rate of -1 counts as not given, like 0.
uint32_t Given(int32_t iValue) { return iValue > 0 ? static_cast<uint32_t>(iValue) : 0; }

// The fallback for an encode index outside the tables; bFramed keeps the value AudioChoice starts
// with.
AudioChoice DefaultChoice() {
    AudioChoice choice;
    choice.param.nSampleRate = AUDIO_DEFAULT_RATE;
    choice.param.nBitRate = AUDIO_DEFAULT_BIT_RATE;
    choice.param.nCodec = AUDIO_DEFAULT_CODEC;
    return choice;
}

}  // namespace

// Declared by hand, so the signature must match the definition. It has to stay outside the unnamed
// namespace, or it would name a different function local to this file.
bool OnPlayCallbackThread(const CAudioTalkSession* pSession);

CAudioTalkSession::CAudioTalkSession(int32_t iIndex) : CEngineSession(iIndex) {
    // Static, so one pair of buffers is shared by every session and outlives the constructor.
    static char s_audioRecord[AUDIO_DEVICE_NAME];
    static char s_renderRecord[AUDIO_DEVICE_NAME];
    // neither is needed for what follows: a failure leaves 600 and goes on
    GetAudioModule()->LoadAudioDLL(s_audioRecord);
    GetAudioModule()->LoadAuRenderDLL(s_renderRecord);
}

// The transport is stopped before the audio handles are released, because its receive callback
// feeds those handles.
CAudioTalkSession::~CAudioTalkSession() {
    if (m_pPlay) StopAudioPlay();
    m_trans.StopTrans();
    StopSonmere();
}

AudioChoice CAudioTalkSession::GetOldAudioParam(int32_t iEncodeIndex) {
    AudioChoice choice = DefaultChoice();
    if (iEncodeIndex < 0 || iEncodeIndex > static_cast<int32_t>(AUDIO_ENCODE_INDEX_MAX)) return choice;
    const EncodeRow& row = kOldRows[iEncodeIndex];
    choice.param.nSampleRate = row.uRate;
    choice.param.nBitRate = row.uBitRate;
    choice.param.nCodec = row.uCodec;
    choice.bFramed = row.bFramed;
    return choice;
}

// A given rate wins over the row's. Index 4 with rate 0 and bit rate -1 gives 16000, 64000, codec
// 5, unframed; the same index with rate 16000 gives equal numbers but framed.
AudioChoice CAudioTalkSession::GetNewAudioParam(int32_t iEncodeIndex, int32_t iSampleRate, int32_t iBitRate) {
    if (iEncodeIndex < 0 || iEncodeIndex > static_cast<int32_t>(AUDIO_ENCODE_INDEX_MAX)) return DefaultChoice();
    const NewRow& row = kNewRows[iEncodeIndex];
    AudioChoice choice;
    const uint32_t uRate = Given(iSampleRate);
    const uint32_t uBitRate = Given(iBitRate);
    choice.param.nSampleRate = uRate ? uRate : row.uRate;
    // Index 6 has no bit rate of its own, so a missing one stays 0 instead of being replaced.
    choice.param.nBitRate = (uBitRate || row.uBitRate == 0) ? uBitRate : row.uBitRate;
    choice.param.nCodec = row.uCodec;
    choice.bFramed = row.eFraming == NEW_FRAMED || (row.eFraming == NEW_FRAMED_WITH_RATE && uRate > 0);
    return choice;
}

// On failure, handles made so far stay in the members, so the caller has to run
// ReleaseTalkHandles. A mode other than the three known ones succeeds with no handle at all.
int32_t CAudioTalkSession::CreateSonmereHandle() {
    char szCapture[AUDIO_DEVICE_NAME] = {};
    char szPlay[AUDIO_DEVICE_NAME] = {};
    if (PickAudioDevice(true, &m_uCaptureDevice, szCapture) != 0 || PickAudioDevice(false, &m_uPlayDevice, szPlay) != 0)
        return -1;
    CAudioModule* pModule = GetAudioModule();
    uint32_t uHandle = 0;
    if (m_iTalkMode == VOICE_TALK_BOTH) {
        // The intercom takes device numbers, while the separate capture and play handles below
        // take device names. A handle that is negative as a signed number counts as a failure,
        // since the members use -1 for none.
        if (pModule->CreateInterComHandle(m_uCaptureDevice, m_uPlayDevice, &uHandle) != 0 ||
            static_cast<int32_t>(uHandle) < 0)
            return -1;
        m_iInterCom = static_cast<int32_t>(uHandle);
        return 0;
    }
    // Both one-way modes create the capture and the play handle; StartSonmere then starts only the
    // one its mode needs.
    if (m_iTalkMode != VOICE_TALK_SEND && m_iTalkMode != VOICE_TALK_RECV) return 0;
    if (pModule->CreateCaptureHandle(&uHandle, szCapture) != 0) {
        SetSDKLastError(GF_ERROR_AUDIOSDK_ERROR);
        return -1;
    }
    m_iCapture = static_cast<int32_t>(uHandle);
    if (pModule->CreatePlayHandle(&uHandle, szPlay) != 0) return -1;
    m_iPlay = static_cast<int32_t>(uHandle);
    return m_iCapture < 0 || m_iPlay < 0 ? -1 : 0;
}

// Each mode raises its flag before the module calls and lowers it again if one fails. StopSonmere
// reads the flag to choose between stopping and then releasing a handle, or only releasing it.
int32_t CAudioTalkSession::StartSonmere() {
    CAudioModule* pModule = GetAudioModule();
    switch (m_iTalkMode) {
    case VOICE_TALK_BOTH: {
        const uint32_t h = static_cast<uint32_t>(m_iInterCom);
        m_bTalking = 1;
        if (pModule->RegisterOutputDataCallBackEx(h, &m_encode, &SendAudioDataCallBack, this) != 0 ||
            pModule->OpenStreamEx(h, &m_decode) != 0 || pModule->StartCapture(h) != 0 || pModule->StartPlay(h) != 0) {
            m_bTalking = 0;
            return -1;
        }
        return 0;
    }
    case VOICE_TALK_SEND: {
        const uint32_t h = static_cast<uint32_t>(m_iCapture);
        m_bCapturing = 1;
        if (pModule->RegisterOutputDataCallBackEx(h, &m_encode, &SendAudioDataCallBack, this) != 0 ||
            pModule->StartCapture(h) != 0) {
            m_bCapturing = 0;
            return -1;
        }
        return 0;
    }
    case VOICE_TALK_RECV: {
        const uint32_t h = static_cast<uint32_t>(m_iPlay);
        m_bPlaying = 1;
        if (pModule->OpenStreamEx(h, &m_decode) != 0 || pModule->StartPlay(h) != 0) {
            m_bPlaying = 0;
            return -1;
        }
        return 0;
    }
    default: return 0;
    }
}

// Each handle is set to -1 once released, so a second call finds nothing to do and returns 0.
int32_t CAudioTalkSession::StopSonmere() {
    CAudioModule* pModule = GetAudioModule();
    int32_t iResult = 0;
    uint32_t uError = 0;
    // A failed step does not end the clean-up. The first failure's error code is kept and put back
    // at the end, as later steps may overwrite it.
    auto step = [&](int32_t iStep) {
        if (iStep != 0 && iResult == 0) {
            iResult = -1;
            uError = GetSDKLastError();
        }
    };
    if (m_iCapture >= 0) {
        const uint32_t h = static_cast<uint32_t>(m_iCapture);
        if (m_bCapturing) step(pModule->StopCapture(h));
        step(pModule->ReleaseCaptureHandle(h));
        m_iCapture = -1;
        m_bCapturing = 0;
    }
    if (m_iPlay >= 0) {
        const uint32_t h = static_cast<uint32_t>(m_iPlay);
        if (m_bPlaying) step(pModule->StopPlay(h));
        step(pModule->ReleasePlayHandle(h));
        m_iPlay = -1;
        m_bPlaying = 0;
    }
    if (m_iInterCom >= 0) {
        const uint32_t h = static_cast<uint32_t>(m_iInterCom);
        if (m_bTalking) {
            step(pModule->StopCapture(h));
            step(pModule->StopPlay(h));
        }
        step(pModule->ReleaseInterComHandle(h));
        m_iInterCom = -1;
        m_bTalking = 0;
    }
    if (iResult != 0) SetSDKLastError(uError);
    return iResult;
}

void CAudioTalkSession::ReleaseTalkHandles() {
    const uint32_t uError = GetSDKLastError();
    StopSonmere();
    SetSDKLastError(uError);  // the failure that ended the start stays
}

int32_t CAudioTalkSession::StartTalk(const char* szOpenUrl, const char* szCloseUrl, const char* szDataUrl,
                                     const char* szCredential, int32_t iEncodeIndex, int32_t iBitRate,
                                     int32_t iSampleRate, int32_t iPlayChannels, int32_t iCaptureChannels,
                                     int32_t iTalkMode) {
    m_iTalkMode = iTalkMode;
    if (!szDataUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (CreateSonmereHandle() != 0) {
        ReleaseTalkHandles();
        return -1;
    }
    // Reset on each start, so a framed talk leaves nothing behind for an unframed one. The head
    // length of -1 is never used as a size, because m_bFramed is tested first.
    m_bFramed = 0;
    m_uHeadLen = static_cast<uint32_t>(-1);
    const uint16_t uCaptureChannels = static_cast<uint16_t>(iCaptureChannels == -1 ? 1 : iCaptureChannels);
    const uint16_t uPlayChannels = static_cast<uint16_t>(iPlayChannels == -1 ? 1 : iPlayChannels);
    // The old table is used only when both values are exactly -1. A bit rate of 0 with a sample
    // rate of -1 already selects the new table, which then fills in its own values.
    const AudioChoice choice = (iBitRate == RATE_NOT_GIVEN && iSampleRate == RATE_NOT_GIVEN)
                                   ? GetOldAudioParam(iEncodeIndex)
                                   : GetNewAudioParam(iEncodeIndex, iSampleRate, iBitRate);
    if (choice.bFramed) {
        m_bFramed = 1;
        m_uHeadLen = VOICE_FRAME_HEAD;
    }
    m_decode = choice.param;
    m_decode.nChannels = uPlayChannels;
    m_decode.nBitsPerSample = AUDIO_BITS;
    m_decode.nFrameFlag = AUDIO_FRAME_FLAG_TALK;
    // Both directions share one format and differ only in the channel count.
    m_encode = m_decode;
    m_encode.nChannels = uCaptureChannels;
    // Has to come before StartTrans, so that the receive side knows the framing when the first
    // data arrives.
    m_trans.SetRecvMode(m_bFramed != 0, m_bFramed ? m_uHeadLen : 0);

    const char* szCred = szCredential ? szCredential : "";
    enum EFailure { FAIL_NONE, FAIL_OPEN, FAIL_TRANS, FAIL_SONMERE } eFailure = FAIL_NONE;
    {
        // Held until the audio is started, so a block received early waits in
        // RevAudioDataCallBack. Without it, that block would find the playing flags still 0 and be
        // dropped.
        std::lock_guard<std::mutex> guard(m_lockRecv);
        m_bStopped = 0;
        if (szOpenUrl && *szOpenUrl && CVoiceTrans::OpenTalk(szOpenUrl, szCred) != 0)
            eFailure = FAIL_OPEN;
        else if (m_trans.StartTrans(szDataUrl, szCred, iTalkMode, &RevAudioDataCallBack, this) != 0)
            eFailure = FAIL_TRANS;
        else if (StartSonmere() != 0)
            eFailure = FAIL_SONMERE;
    }
    // The clean-up joins the receive thread, which takes the receive lock:
    // it runs after the lock is left.
    if (eFailure != FAIL_NONE) {
        // Saved before the clean-up calls, which may set an error of their own, so the caller sees
        // why the start failed.
        const uint32_t uError = GetSDKLastError();
        // Only in this case had StartTrans succeeded, so only here is there a running receive to
        // stop.
        if (eFailure == FAIL_SONMERE) m_trans.StopRecv();
        {
            std::lock_guard<std::mutex> guard(m_lockSend);
            m_bStopped = 1;
            m_trans.CloseSend();
        }
        // After a failed open there is nothing on the device to close.
        if (eFailure != FAIL_OPEN && szCloseUrl && *szCloseUrl) CVoiceTrans::CloseTalk(szCloseUrl, szCred);
        StopSonmere();
        SetSDKLastError(uError);
        return -1;
    }
    // Kept for StopTalk, and only after a start that succeeded.
    m_strCloseUrl = szCloseUrl ? szCloseUrl : "";
    m_strCredential = szCred;
    return 0;
}

// Receiving ends first, so no block reaches a play handle that StopSonmere is releasing. Failures
// are not passed on; the result is 0 in any case.
int32_t CAudioTalkSession::StopTalk() {
    m_trans.StopRecv();
    StopSonmere();
    {
        // The lock lets a send in progress finish before the connection is closed; a later capture
        // callback sees m_bStopped and returns.
        std::lock_guard<std::mutex> guard(m_lockSend);
        m_bStopped = 1;
        m_trans.CloseSend();
    }
    if (!m_strCloseUrl.empty())
        CVoiceTrans::CloseTalk(m_strCloseUrl.c_str(), m_strCredential.empty() ? nullptr : m_strCredential.c_str());
    return 0;
}

void CAudioTalkSession::SendAudioDataCallBack(uint32_t, const uint8_t* pData, uint32_t uLength, uint32_t, void* pUser) {
    CAudioTalkSession* pThis = static_cast<CAudioTalkSession*>(pUser);
    if (!pThis || !pData) return;
    std::lock_guard<std::mutex> guard(pThis->m_lockSend);
    if (pThis->m_bStopped) return;
    // A framed block starts with its audio length, high byte first, and the rest of the head is
    // zero: 320 bytes of audio give 00 00 01 40. The length does not count the head. An empty
    // block goes out raw.
    if (pThis->m_bFramed && pThis->m_uHeadLen != 0 && uLength >= 1) {
        std::vector<uint8_t> block(uLength + pThis->m_uHeadLen, 0);
        block[0] = static_cast<uint8_t>(uLength >> 24);
        block[1] = static_cast<uint8_t>(uLength >> 16);
        block[2] = static_cast<uint8_t>(uLength >> 8);
        block[3] = static_cast<uint8_t>(uLength);
        std::memcpy(block.data() + pThis->m_uHeadLen, pData, uLength);
        pThis->m_trans.SendData(block.data(), static_cast<uint32_t>(block.size()));
    } else {
        pThis->m_trans.SendRaw(pData, uLength);
    }
}

// Builds the same head as SendAudioDataCallBack, so a framed recording can be split back into
// blocks. It takes no session lock.
void CAudioTalkSession::SaveAudioDataCallBack(uint32_t, const uint8_t* pData, uint32_t uLength, uint32_t, void* pUser) {
    CAudioTalkSession* pThis = static_cast<CAudioTalkSession*>(pUser);
    if (!pThis || !pData || uLength == 0) return;
    if (pThis->m_bFramed && pThis->m_uHeadLen != 0) {
        std::vector<uint8_t> block(uLength + pThis->m_uHeadLen, 0);
        block[0] = static_cast<uint8_t>(uLength >> 24);
        block[1] = static_cast<uint8_t>(uLength >> 16);
        block[2] = static_cast<uint8_t>(uLength >> 8);
        block[3] = static_cast<uint8_t>(uLength);
        std::memcpy(block.data() + pThis->m_uHeadLen, pData, uLength);
        CVoiceTrans::AppendAudioData(block.data(), static_cast<uint32_t>(block.size()));
    } else {
        CVoiceTrans::AppendAudioData(pData, uLength);
    }
}

// Separate play and intercom handles belong to different talk modes, so whichever exists is the
// target; with neither, the data is refused with -1.
int32_t CAudioTalkSession::InputStreamData(const uint8_t* pData, uint32_t uLength) {
    const int32_t iHandle = m_iPlay >= 0 ? m_iPlay : m_iInterCom;
    if (iHandle < 0) return -1;
    return GetAudioModule()->InputStreamData(static_cast<uint32_t>(iHandle), pData, uLength);
}

void CAudioTalkSession::RevAudioDataCallBack(int32_t iType, const uint8_t* pData, uint32_t uLength, void* pUser) {
    CAudioTalkSession* pThis = static_cast<CAudioTalkSession*>(pUser);
    if (!pThis) return;
    bool bReport = false;
    {
        std::lock_guard<std::mutex> guard(pThis->m_lockRecv);
        // Data is taken only while a play or intercom stream is running; the flags are read under
        // the lock that StartTalk holds while setting them.
        if (!pThis->m_bPlaying && !pThis->m_bTalking) return;
        if (iType == VOICE_DATA) {
            pThis->InputStreamData(pData, uLength);
        } else if (!pThis->m_bExceptionReported) {
            pThis->m_bExceptionReported = 1;
            bReport = true;
        }
    }
    // outside the lock: the page may stop the talk from its handler
    if (bReport) SendPageMessage(pThis->GetIndex(), VOICE_EXCEPTION);
}

int32_t CAudioTalkSession::StartSaveVideo(int32_t iEncodeIndex, int32_t iBitRate, int32_t iSampleRate,
                                          int32_t iChannels) {
    // The buffer belongs to CVoiceTrans, not to this session, so leftovers from an earlier
    // recording would otherwise open the new one.
    if (CVoiceTrans::GetAudioDataSize() != 0) {
        WriteDebugLog("===StartSaveVideo== audio buffer not empty, cleared");
        CVoiceTrans::ClearAudioData();
    }
    // Send mode makes CreateSonmereHandle create separate capture and play handles instead of an
    // intercom.
    m_iTalkMode = VOICE_TALK_SEND;
    if (CreateSonmereHandle() != 0) {
        WriteDebugLog("===StartSaveVideo== CreateSonmereHandle failed");
        ReleaseTalkHandles();
        return -1;
    }
    // Uses the new table even when both rates are -1, unlike StartTalk.
    const AudioChoice choice = GetNewAudioParam(iEncodeIndex, iSampleRate, iBitRate);
    m_bFramed = choice.bFramed ? 1 : 0;
    m_uHeadLen = choice.bFramed ? static_cast<uint32_t>(VOICE_FRAME_HEAD) : static_cast<uint32_t>(-1);
    m_encode = choice.param;
    m_encode.nChannels = static_cast<uint16_t>(iChannels == -1 ? 1 : iChannels);
    m_encode.nBitsPerSample = AUDIO_BITS;
    m_encode.nFrameFlag = AUDIO_FRAME_FLAG_TALK;
    if (m_iCapture < 0 || m_iPlay < 0) {
        ReleaseTalkHandles();
        return -1;
    }
    CAudioModule* pModule = GetAudioModule();
    const uint32_t h = static_cast<uint32_t>(m_iCapture);
    if (pModule->RegisterOutputDataCallBackEx(h, &m_encode, &SaveAudioDataCallBack, this) != 0 ||
        pModule->StartCapture(h) != 0) {
        ReleaseTalkHandles();
        return -1;
    }
    // Set only after capture runs, so the failure paths above release the handle without stopping
    // it first.
    m_bCapturing = 1;
    return 0;
}

// The recorded data stays in CVoiceTrans's buffer; the next StartSaveVideo clears it.
int32_t CAudioTalkSession::StopSaveVideo() {
    WriteDebugLog("===StopSaveVideo== stop");
    return StopSonmere();
}

void CAudioTalkSession::WakeForStop() {
    m_trans.Wake();
    if (m_pPlay) m_pPlay->Wake();
}

// Results of the individual stops are dropped, and a session of no known kind has nothing to stop.
int32_t CAudioTalkSession::StopSession() {
    switch (m_eKind) {
    case TALK_KIND_VOICE: StopTalk(); return 0;
    case TALK_KIND_SAVE: StopSaveVideo(); return 0;
    case TALK_KIND_PLAY: StopAudioPlay(); return 0;
    default: return 0;
    }
}

// Stopping a talk joins the receive thread, so a stop made from that thread would wait for itself;
// this lets a caller find out first.
bool CAudioTalkSession::OnSessionThread() const { return m_trans.IsRecvThread() || OnPlayCallbackThread(this); }

}  // namespace gafren
