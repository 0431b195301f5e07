// The XML-described start of a port and its stream-source road.
#include "play/ports/CGafrenPlayV20.h"

#include <cstring>
#include <new>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/ports/CGafren.h"
#include "play/sources/StreamParamXml.h"

namespace gafren {

namespace {

enum : uint32_t {
    V20_LIVE_BUF = 4194304,
    V20_PLAYBACK_BUF = 8388608,
};

int32_t NotSupported() {
    SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
    return -1;
}

}  // namespace

const STREAM_TRANSPORT_TRAITS& CGafrenPlayV20::Traits() const {
    static const STREAM_TRANSPORT_TRAITS kTraits = {false, false, false, V20_LIVE_BUF, V20_PLAYBACK_BUF, true, false};
    return kTraits;
}

int32_t CGafrenPlayV20::OpenStream(const STREAM_OPEN_PARAMS& params, uint8_t* pHeader, uint32_t* pHeaderLen) {
    (void)pHeader;
    if (pHeaderLen) *pHeaderLen = 0;
    if (m_bStopping.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    m_pSinkUser.store(params.pUser);
    m_pfnSink.store(params.pfnCallback);
    return m_holder.Start(m_SourceParam, this, &CGafrenPlayV20::OnSourceData) == 0 ? 0 : -1;
}

int32_t CGafrenPlayV20::StartStream(const char*, const char*, float) {
    if (m_bStopping.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    return m_holder.StartSource() ? 0 : -1;
}

int32_t CGafrenPlayV20::PauseStream() { return NotSupported(); }
int32_t CGafrenPlayV20::ResumeStream(float, int32_t, bool, float*) { return NotSupported(); }
int32_t CGafrenPlayV20::SeekStream(const char*, const char*) { return NotSupported(); }
int32_t CGafrenPlayV20::SetStreamRate(float, int32_t) { return NotSupported(); }

int32_t CGafrenPlayV20::CloseStream() { return m_holder.StopSource() ? 0 : -1; }

// The header opens the port's player and then goes to it among the data,
// as the source's stream carries it; every other block is stream data.
void CGafrenPlayV20::OnSourceData(int32_t iMessage, int32_t iDataType, uint8_t* pData, uint32_t nLength, void* pUser) {
    CGafrenPlayV20* pThis = static_cast<CGafrenPlayV20*>(pUser);
    const StreamTransDataCallBack pfn = pThis->m_pfnSink.load();
    if (!pfn) return;
    void* pSinkUser = pThis->m_pSinkUser.load();
    if (iDataType == STREAM_SOURCE_DATA_HEADER) pfn(TRANS_MSG_DATA, TRANS_DATA_HEADER, pData, nLength, pSinkUser);
    pfn(iMessage, TRANS_DATA_STREAM, pData, nLength, pSinkUser);
}

int32_t CGafren::Play_V20(GF_HWND hWnd, const char* pszParam) {
    std::lock_guard<std::mutex> guard(m_lockStart);
    m_bEndSent.store(false);
    if (!hWnd || !pszParam) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // A port plays one road: this start is only for a port that never played.
    if (m_bPlaying.load() || m_pTrans || m_bStopThreads.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    m_hPlayWnd.store(hWnd);
    m_fScale.store(1.0f);
    StreamSourceParam param;
    STREAM_PARAM_INFO info;
    if (ParseStreamParam(pszParam, &param, &info) != STREAM_PARAM_OK) return -1;
    m_iLinkType.store(info.iLinkType);
    m_iStreamType.store(info.bPlayback ? PLAY_STREAM_PLAYBACK : PLAY_STREAM_LIVE);
    m_pPlayer = GetKinemodMgr(info.bSecondPlayer ? KINEMOD_TYPE_ROVEX : KINEMOD_TYPE_MAIN);

    m_pTrans.reset(new (std::nothrow) CGafrenPlayV20(param));
    if (!m_pTrans) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    m_eTransKind.store(STREAM_TRANSPORT_SOURCE);
    m_pTransForWake.store(m_pTrans.get());
    if (m_bStopThreads.load()) m_pTrans->WakeForStop();
    const STREAM_TRANSPORT_TRAITS& traits = m_pTrans->Traits();
    m_uPlayBufSize = info.bPlayback ? traits.uPlaybackBufSize : traits.uLiveBufSize;

    STREAM_OPEN_PARAMS params;
    params.iLinkType = info.iLinkType;
    params.pfnCallback = &CGafren::CallBackMessage;
    params.pUser = this;
    uint32_t uHeaderLen = 0;
    if (m_pTrans->OpenStream(params, nullptr, &uHeaderLen) != 0) return -1;
    if (m_pTrans->StartStream(nullptr, nullptr, m_fScale.load()) != 0) {
        // The source's thread may have opened the player already: the source
        // is stopped (its thread ends) before the player port is closed.
        CKeepLastError keep;
        m_pTrans->CloseStream();
        ClosePlayerByMode();
        WriteDebugLog("CGafren::Play_V20 source start failed, index[%d]\n", m_iPlayIndex);
        return -1;
    }
    m_bPlaying.store(true);
    m_iPlayState.store(PLAY_STATE_PLAYING);
    m_iStartMode.store(PLAY_START_FORWARD);
    return 0;
}

int32_t CGafren::OpenPlayerWithHeader(const uint8_t* pHeader, uint32_t uLen) {
    std::lock_guard<std::recursive_mutex> guard(m_lockPlayer);
    // The header of the open player port stays as it is.
    if (m_iPlayPort.load() >= 0) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (!pHeader || uLen == 0 || uLen > PLAY_HEADER_SIZE) {
        // Refused whole: a cut header would open the player wrongly.
        SetSDKLastError(GF_ERROR_XML_CONTENT_ERROR);
        return -1;
    }
    std::memset(m_byHeader, 0, sizeof(m_byHeader));
    std::memcpy(m_byHeader, pHeader, uLen);
    m_uHeaderLen = uLen;
    KeepAudioFormat();
    return OpenPlayerByMode();
}

}  // namespace gafren
