// The stream data path of a port: deliveries of its transport, the player
// input with bounded retries, the end-of-playback block and the player's
// notices to the page.
#include <cstring>

#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "play/ports/CGafren.h"
#include "play/ports/CGafrenMgr.h"
#include "runtime/mox_window.h"

namespace gafren {

namespace {

// Holds the port across a message sent on a transport thread. When the page
// stopped the port meanwhile, the reference goes to the reaper, so that the
// port does not die on this thread.
class CKeepDuringMessage {
public:
    explicit CKeepDuringMessage(CGafren* pPort) : m_pPort(pPort->weak_from_this().lock()) {}
    ~CKeepDuringMessage() {
        if (m_pPort && m_pPort->IsStopping()) CSessionReaper::Get().DeferRelease(std::move(m_pPort));
    }
    CKeepDuringMessage(const CKeepDuringMessage&) = delete;
    CKeepDuringMessage& operator=(const CKeepDuringMessage&) = delete;

private:
    std::shared_ptr<CGafren> m_pPort;
};

}  // namespace

void CGafren::SendMessage(int32_t iCode) { SendPageMessage(m_iPlayIndex, iCode); }

void CGafren::SendPlaybackEnd() {
    // The end block and the drained player both announce the end; the page
    // hears it once per start.
    if (!m_bEndSent.exchange(true)) SendMessage(GF_PLAYBACK_END);
}

int CGafren::CallBackMessage(int iMsg, int iDataType, const uint8_t* pBuf, uint32_t uLen, void* pUser) {
    CGafren* pThis = static_cast<CGafren*>(pUser);
    if (!pThis) return 0;
    const bool bPlayback = pThis->m_iStreamType.load() == PLAY_STREAM_PLAYBACK;
    if (iMsg == TRANS_MSG_DATA && (iDataType == TRANS_DATA_HEADER || iDataType == TRANS_DATA_HEADER_TRY) &&
        pThis->m_pTrans && pThis->m_pTrans->Traits().bHeaderLater)
        return pThis->OnLateHeader(pBuf, uLen, iDataType == TRANS_DATA_HEADER);
    if (iMsg == TRANS_MSG_DATA) {
        pThis->m_bReceiving.store(true);
        pThis->WriteRecordData(pBuf, uLen);
        pThis->InputData(pBuf, uLen);
        if (bPlayback && uLen == TRANS_PLAYBACK_END_SIZE && !pThis->m_bEndSent.load() && pThis->m_pTrans &&
            pThis->m_pTrans->Traits().bEndBlockInData) {
            CKeepDuringMessage keep(pThis);
            pThis->CheckPlayEndFlag(pBuf);
        }
        return 0;
    }
    // The page may stop the port from the messages sent below.
    CKeepDuringMessage keep(pThis);
    if (!bPlayback && iMsg == TRANS_MSG_CLOSED) {
        WriteDebugLog("CGafren::CallBackMessage connection broken or data error, index[%d]\n", pThis->m_iPlayIndex);
        pThis->OnStreamFailure(TRANS_MSG_ERROR);
        return 0;
    }
    switch (iMsg) {
    case TRANS_MSG_CLOSED: pThis->m_bRecvEnd.store(true); return 0;
    case TRANS_MSG_ERROR:
    case TRANS_MSG_TIMEOUT: pThis->OnStreamFailure(iMsg); return 0;
    default: return 0;
    }
}

int32_t CGafren::OnLateHeader(const uint8_t* pBuf, uint32_t uLen, bool bFinal) {
    int32_t iOpen;
    bool bViewsLost = false;
    {
        // No view operation of the page comes between the open and the
        // views a reconnect kept.
        std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
        iOpen = OpenPlayerWithHeader(pBuf, uLen);
        if (iOpen == 0) bViewsLost = RestoreFishEyeViewsOnLateOpen() != 0;
    }
    if (iOpen == 0) {
        // As a failed re-creation in a start: the stream is started again.
        if (bViewsLost) OnStreamFailure(TRANS_MSG_ERROR);
        return 0;
    }
    WriteDebugLog("CGafren::CallBackMessage player open for the stream header failed[%u], index[%d]\n",
                  GetSDKLastError(), m_iPlayIndex);
    if (bFinal) {
        CKeepDuringMessage keep(this);  // the page may stop the port from the message
        SendMessage(GF_PLAY_EXCEPTION);
    }
    return -1;
}

void CGafren::OnStreamFailure(int iMsg) {
    (void)iMsg;
    m_bReceiving.store(false);
    // A playback, and a road that is never started again, end here.
    if (m_iStreamType.load() == PLAY_STREAM_PLAYBACK || (m_pTrans && !m_pTrans->Traits().bReconnect)) {
        SendMessage(GF_PLAY_EXCEPTION);
        return;
    }
    // One reconnect at a time: a failure delivered meanwhile (also by the
    // transports that the attempts open) is only noted, and the reconnect
    // follows it when its new stream was the one that failed.
    if (m_bReconnecting.exchange(true)) {
        m_bFailedWhileReconnecting.store(true);
        return;
    }
    if (m_bStopThreads.load()) {
        m_bReconnecting.store(false);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lockThreads);
        if (m_hReconnectThread) {
            // The earlier reconnect has ended (m_bReconnecting was clear).
            MOX_Thread_Wait(m_hReconnectThread);
            m_hReconnectThread = nullptr;
        }
    }
    // Hidden and shown again, so that the window drops the dead stream's
    // last picture.
    MOX_Window_Hide(m_hPlayWnd.load());
    MOX_Window_Show(m_hPlayWnd.load());
    SendMessage(GF_PLAY_RECONNECT);
    std::lock_guard<std::mutex> guard(m_lockThreads);
    // The page may have stopped the port from its message: a stop that
    // claimed the threads starts nothing new.
    if (m_bStopThreads.load()) {
        m_bReconnecting.store(false);
        return;
    }
    if (MOX_Thread_Create(&m_hReconnectThread, &CGafren::ReconnectThread, this, MOX_STACK_WORKER, 0) != MOX_OK) {
        m_hReconnectThread = nullptr;
        m_bReconnecting.store(false);
        WriteDebugLog("Create reconnect thread failed! System error:%d", 0);
    }
}

int32_t CGafren::InputData(const uint8_t* pBuf, uint32_t uLen) {
    const uint32_t uTries =
        m_iStreamType.load() == PLAY_STREAM_PLAYBACK ? PLAY_INPUT_TRIES_PLAYBACK : PLAY_INPUT_TRIES_LIVE;
    if (m_iPlayPort.load() < 0) {
        WriteDebugLog("CGafren::InputData no player port, index[%d]\n", m_iPlayIndex);
        return 0;
    }
    for (uint32_t uTry = 0; uTry < uTries; ++uTry) {
        if (!pBuf || m_bSeekWait.load()) break;
        bool bAccepted;
        {
            // The number is read under the input lock: a closing player port
            // waits for this input and is never fed afterwards.
            std::lock_guard<std::mutex> guard(m_lockInput);
            const int32_t iPort = m_iPlayPort.load();
            if (iPort < 0) break;
            bAccepted = m_pPlayer->InputData(iPort, pBuf, uLen) == 0;
        }
        if (bAccepted || m_bStopThreads.load()) break;
        WriteDebugLog("CGafren::InputData player refused %u bytes, try %u\n", uLen, uTry + 1);
        if (uTry + 1 < uTries && WaitForWake(PLAY_INPUT_RETRY_MS, false)) break;
    }
    return 0;
}

void CGafren::CheckPlayEndFlag(const uint8_t* pBuf) {
    if (IsPlaybackEndBlock(pBuf, TRANS_PLAYBACK_END_SIZE)) SendPlaybackEnd();
}

void CGafren::EncryptTypeCallBack(int32_t iPort, uint32_t uEncryptType, int32_t iUser) {
    (void)iUser;
    if (static_cast<uint32_t>(iPort) > static_cast<uint32_t>(PLAY_PLAYER_PORT_MAX)) return;
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().FindByPlayerPort(iPort);
    if (!pPort) return;
    if (uEncryptType == 0 && !pPort->m_bEncryptNoticeSent.exchange(true)) pPort->SendMessage(GF_PLAY_ENCRYPT_NOTICE);
}

void CGafren::RunTimeInfoCallBackEx(int32_t iPort, int32_t iModule, int32_t iInfo, int32_t iValue, void* pUser) {
    (void)iValue;
    (void)pUser;
    WriteDebugLog("RunTimeInfoCallBackEx Error: nRunTimeModule:%d, nErrorCode:%d\n", iModule, iInfo);
    if (iPort < 0 || iPort > PLAY_PLAYER_PORT_MAX) return;
    std::shared_ptr<CGafren> pPort = CGafrenMgr::GetInstance().FindByPlayerPort(iPort);
    if (!pPort) return;
    if (iModule == PLAY_RUNTIME_MODULE_DECODE && iInfo == PLAY_RUNTIME_CODE_NOTICE) {
        if (!pPort->m_bRunTimeNoticeSent.exchange(true)) pPort->SendMessage(GF_PLAY_RUNTIME_NOTICE);
    } else if ((iModule == PLAY_RUNTIME_MODULE_2 || iModule == PLAY_RUNTIME_MODULE_3) &&
               iInfo == PLAY_RUNTIME_CODE_MODULE_ERROR) {
        pPort->SendMessage(GF_PLAY_MODULE_ERROR);
    } else if (iModule == PLAY_RUNTIME_MODULE_2 &&
               (iInfo == PLAY_RUNTIME_CODE_MODULE_OK || iInfo == PLAY_RUNTIME_CODE_MODULE_CHANGE)) {
        pPort->SendMessage(GF_PLAY_MODULE_NOTICE);
    }
}

}  // namespace gafren
