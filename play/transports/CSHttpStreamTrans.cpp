#include "play/transports/CSHttpStreamTrans.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "core/device/ResponseStatus.h"
#include "core/http/HttpMessage.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {

enum : uint32_t {
    HTTP_STATUS_FAILURE_FIRST = 300,
    TRANSCODING_MARK_LEN = 12,  // "/transcoding"
};

void DrainSem(MOX_SEM_T* sem) {
    while (MOX_SemTimedWait(sem, 0) == MOX_OK) {
    }
}

int32_t DataTypeOfFrame(uint32_t uType) {
    switch (uType) {
    case 0:
    case SHTTP_FRAME_STREAM:
        return TRANS_DATA_STREAM;
    case SHTTP_FRAME_PLAY_HEAD:
        return TRANS_DATA_HEADER;
    default:
        return TRANS_DATA_TIME;
    }
}

}  // namespace

CSHttpStreamTrans::CSHttpStreamTrans() {
    MOX_SemCreateEx(&m_hHeadSem, 0, MOX_SEM_MAX_COUNT);
    MOX_SemCreateEx(&m_hHeartbeatStop, 0, MOX_SEM_MAX_COUNT);
    m_playHead.assign(SHTTP_PLAY_HEAD_MAX, 0);
}

CSHttpStreamTrans::~CSHttpStreamTrans() {
    Close();
    // A Close from one of our own threads left them running: end them here.
    m_bStop = 1;
    if (m_hRecvThread != nullptr) {
        MOX_Thread_WaitRef(m_hRecvThread);
    }
    StopHeartbeat();
    CloseConnection();
    MOX_SemDestroy(&m_hHeadSem);
    MOX_SemDestroy(&m_hHeartbeatStop);
}

void CSHttpStreamTrans::SetDataCallBack(StreamTransDataCallBack fnCallBack, SHttpHeadSwitch* pHeadSwitch) {
    m_fnCallBack = fnCallBack;
    m_pHeadSwitch = pHeadSwitch;
}

void CSHttpStreamTrans::SetTransParam(char* szUrl, const uint8_t* pTransParam) {
    m_byTranscoding = 0;
    if (szUrl == nullptr) {
        return;
    }
    std::string lower(szUrl);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t at = lower.find("/transcoding");
    if (at == std::string::npos) {
        return;
    }
    std::memmove(szUrl + at, szUrl + at + TRANSCODING_MARK_LEN, lower.size() - at - TRANSCODING_MARK_LEN + 1);
    if (pTransParam != nullptr) {
        std::memcpy(m_abyTransParam, pTransParam, sizeof(m_abyTransParam));
        m_byTranscoding = 1;
    }
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

int32_t CSHttpStreamTrans::ReadSome(void* pBuffer, uint32_t uSize, uint32_t uTimeoutMs) {
    // Reads wait in short slices so that a stop is seen at once rather than
    // after a whole read time-out. Plain TCP reads run beside the writers;
    // one TLS session state serves both directions, so a TLS read holds the
    // writer lock for its slice only and lets waiting writers go first.
    const uint64_t deadline = MOX_GetTickMs() + uTimeoutMs;
    const uint64_t uSliceMax = m_bUseSSL ? SHTTP_TLS_READ_SLICE_MS : SHTTP_STOP_POLL_MS;
    while (true) {
        const uint64_t now = MOX_GetTickMs();
        const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(deadline > now ? deadline - now : 0, uSliceMax));
        int32_t n = 0;
        if (!m_bUseSSL) {
            n = m_http.RecvContent(pBuffer, uSize, slice);
        } else {
            while (m_iSendWaiters.load() > 0 && m_bStop.load() == 0) {
                MOX_Sleep(1);
            }
            std::lock_guard<std::mutex> lock(m_sendLock);
            if (!m_bConnOpen) {
                return HTTP_IO_ERROR;
            }
            n = m_http.RecvContent(pBuffer, uSize, slice);
        }
        if (n != 0 || MOX_GetTickMs() >= deadline || m_bStop.load() != 0) {
            return n;
        }
    }
}

bool CSHttpStreamTrans::ReadPart(uint8_t* pBuffer, uint32_t n, uint32_t uPerReadMs, uint32_t uMaxEmpty) {
    uint32_t have = 0;
    uint32_t empty = 0;
    while (have < n) {
        int32_t r = ReadSome(pBuffer + have, n - have, uPerReadMs);
        if (r < 0) {
            return false;
        }
        if (r == 0) {
            if (++empty >= uMaxEmpty) {
                return false;
            }
            continue;
        }
        empty = 0;
        have += static_cast<uint32_t>(r);
    }
    return true;
}

int32_t CSHttpStreamTrans::SendWhole(const std::vector<uint8_t>& cmd, uint32_t uPerSendMs, bool bFailOnStall) {
    ++m_iSendWaiters;
    std::lock_guard<std::mutex> lock(m_sendLock);
    --m_iSendWaiters;
    if (!m_bConnOpen) {
        return -1;
    }
    const uint32_t size = static_cast<uint32_t>(cmd.size());
    uint32_t sent = 0;
    while (sent < size) {
        if (m_bStop.load() != 0) {
            return -1;
        }
        int32_t n = m_http.Send(cmd.data() + sent, size - sent, uPerSendMs);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            // The transport reports a failed write that moved nothing as a
            // time-out; the socket error tells the two apart.
            const int32_t sockErr = MOX_GetLastSocketError();
            if (sockErr != 0 && sockErr != MOX_WSAETIMEDOUT) {
                return -1;
            }
            WriteDebugLog("CSHttpStreamTrans send of command 0x%x moved nothing", SHttpGetU32(&cmd[12]));
            if (bFailOnStall) {
                return -1;
            }
            continue;
        }
        sent += static_cast<uint32_t>(n);
    }
    return 0;
}

int32_t CSHttpStreamTrans::SendCommand(uint32_t uCode, const SHttpTime* pStart) {
    std::vector<uint8_t> cmd;
    switch (uCode) {
    case DEF_DVR_STARTPLAY:
    case SHTTP_CMD_PAUSE:
    case SHTTP_CMD_RESUME:
        cmd = BuildSHttpControl(uCode);
        break;
    case SHTTP_CMD_SEEK:
        cmd = BuildSHttpSeek(pStart != nullptr ? *pStart : m_struStart);
        break;
    case SHTTP_CMD_TRANSCODING:
        cmd = BuildSHttpTranscoding(m_abyTransParam);
        break;
    default:
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    const bool failOnStall = uCode == SHTTP_CMD_TRANSCODING || uCode == DEF_DVR_STARTPLAY;
    if (SendWhole(cmd, m_struTimings.uCommandSendMs, failOnStall) != 0) {
        SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
        return -1;
    }
    return 0;
}

int32_t CSHttpStreamTrans::SendPlayState(bool bPause) {
    if (SendCommand(bPause ? SHTTP_CMD_PAUSE : SHTTP_CMD_RESUME, nullptr) != 0) {
        return -1;
    }
    m_bPaused = bPause ? 1 : 0;
    m_bReceiving = bPause ? 0 : 1;
    return 0;
}

void CSHttpStreamTrans::CloseConnection() {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_bConnOpen = false;
    m_http.CloseSSLConnection();
    m_http.Close();
}

// ---------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------

int32_t CSHttpStreamTrans::OpenConnection(const char* szUrl, const char* szCredential,
                                          const std::vector<uint8_t>* pCommand) {
    DrainSem(&m_hHeadSem);
    if (m_http.Open(HTTP_METHOD_GET, szUrl, szCredential, m_struTimings.uConnectMs) != 0) {
        CloseConnection();
        return -1;
    }
    m_bUseSSL = m_http.UseSSL();
    {
        std::lock_guard<std::mutex> sendLock(m_sendLock);
        m_bConnOpen = true;
    }
    int32_t rc = 0;
    if (pCommand != nullptr) {
        m_http.AddHeader("Connection", "keep-alive");
        rc = m_http.SendRequest("application/octet-stream", pCommand->data(), static_cast<uint32_t>(pCommand->size()),
                                m_struTimings.uSendMs);
    } else {
        rc = m_http.SendRequest(nullptr, nullptr, 0, m_struTimings.uSendMs);
    }
    if (rc != 0) {
        CloseConnection();
        return -1;
    }
    if (m_http.RecvHead_Ex(m_struTimings.uHeadMs, nullptr, HTTP_HEAD_POLL_MS) != 0) {
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        CloseConnection();
        return -1;
    }
    if (m_http.GetResponse().iStatusCode >= static_cast<int32_t>(HTTP_STATUS_FAILURE_FIRST)) {
        SetSDKLastError(static_cast<uint32_t>(ReadHttpErrorBody(m_http)));
        CloseConnection();
        return -1;
    }
    return 0;
}

void CSHttpStreamTrans::StoreHead(const uint8_t* p, uint32_t n) {
    std::memcpy(m_playHead.data(), p, n);
    m_uPlayHeadLen = n;
    MOX_SemPost(&m_hHeadSem);
}

int32_t CSHttpStreamTrans::ReadLiveResponse() {
    const uint32_t readMs = m_struTimings.uReplyReadMs;
    uint8_t head[SHTTP_RET_HEAD_LEN];
    if (!ReadPart(head, sizeof(head), readMs, SHTTP_LIVE_REPLY_EMPTY_READS)) {
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        return -1;
    }
    const SHttpRetHead ret = ParseSHttpRetHead(head);
    WriteDebugLog("CSHttpStreamTrans live reply: total %u, status %d, enable %u", ret.uTotal, ret.iStatus,
                  static_cast<uint32_t>(ret.byEnable));
    if (SHttpRetHeadIsV60(ret)) {
        uint8_t ext[SHTTP_RET_HEAD_V60_EXTRA];
        if (!ReadPart(ext, sizeof(ext), readMs, SHTTP_LIVE_REPLY_EMPTY_READS)) {
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            return -1;
        }
        const uint32_t err = SHttpV60Error(ext);
        if (err != 0) {
            SetSDKLastError(err);
            return -1;
        }
    }
    if (ret.iStatus != SHTTP_STATUS_OK) {
        SetSDKLastError(SHttpStatusError(ret.iStatus, false));
        return -1;
    }
    if (!SHttpLiveTotalValid(ret.uTotal)) {
        WriteDebugLog("CSHttpStreamTrans live reply length %u refused", ret.uTotal);
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        return -1;
    }
    std::vector<uint8_t> body(ret.uTotal - SHTTP_RET_HEAD_LEN);
    uint32_t headOff = 0;
    uint32_t headLen = 0;
    uint8_t packetMode = 0;
    if (!ReadPart(body.data(), static_cast<uint32_t>(body.size()), readMs, SHTTP_LIVE_REPLY_EMPTY_READS) ||
        !ParseSHttpLiveBody(body.data(), static_cast<uint32_t>(body.size()), &headOff, &headLen, &packetMode)) {
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        return -1;
    }
    StoreHead(body.data() + headOff, headLen);
    if (packetMode <= SHTTP_PACKET_MODE_MAX) {
        m_iPacketMode = packetMode;
    }
    return 0;
}

int32_t CSHttpStreamTrans::RunPlaybackStart() {
    const uint32_t readMs = m_struTimings.uReplyReadMs;
    uint8_t head[SHTTP_RET_HEAD_LEN];
    if (!ReadPart(head, sizeof(head), readMs, 1)) {
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        return -1;
    }
    if (SHttpReplyMeansNoHeads(head)) {
        m_byRetHead = 0;
    } else {
        m_byRetHead = 1;
        const SHttpRetHead ret = ParseSHttpRetHead(head);
        WriteDebugLog("CSHttpStreamTrans playback reply: total %u, status %d, enable %u", ret.uTotal, ret.iStatus,
                      static_cast<uint32_t>(ret.byEnable));
        if (SHttpRetHeadIsV60(ret)) {
            uint8_t ext[SHTTP_RET_HEAD_V60_EXTRA];
            if (!ReadPart(ext, sizeof(ext), readMs, 1)) {
                SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
                return -1;
            }
            const uint32_t err = SHttpV60Error(ext);
            SetSDKLastError(err != 0 ? err : SHttpStatusError(ret.iStatus, true));
            return -1;
        }
        if (ret.iStatus != SHTTP_STATUS_OK) {
            SetSDKLastError(SHttpStatusError(ret.iStatus, true));
            return -1;
        }
        uint8_t rest[SHTTP_PLAYBACK_HEAD_REST];
        if (!ReadPart(rest, sizeof(rest), readMs, 1)) {
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            return -1;
        }
        const uint32_t replyMs = m_struTimings.uCommandReplyMs;
        if (m_byTranscoding != 0) {
            uint8_t reply[SHTTP_TRANSCODE_REPLY_LEN];
            if (SendCommand(SHTTP_CMD_TRANSCODING, nullptr) != 0) {
                return -1;
            }
            if (!ReadPart(reply, sizeof(reply), replyMs, 1) ||
                SHttpGetU32(reply + 4) != DEF_RET_CONVERT_PLAYBACK_CFG ||
                SHttpGetU32(reply + 8) != SHTTP_TRANSCODE_REPLY_OK) {
                WriteDebugLog("CSHttpStreamTrans transcoding refused");
                SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
                return -1;
            }
        }
        if (SendCommand(DEF_DVR_STARTPLAY, nullptr) != 0) {
            return -1;
        }
        uint8_t status[SHTTP_COMMAND_STATUS_LEN];
        if (!ReadPart(status, sizeof(status), replyMs, 1)) {
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            return -1;
        }
        const uint32_t code = SHttpGetU32(status + 4);
        if (code != DEF_DVR_NEEDRECVHEADER) {
            SetSDKLastError(code);
            return -1;
        }
    }
    uint8_t preamble[SHTTP_PREAMBLE_WITH_HEADS];
    const uint32_t preLen = m_byRetHead != 0 ? SHTTP_PREAMBLE_WITH_HEADS : SHTTP_PREAMBLE_NO_HEADS;
    if (!ReadPart(preamble, preLen, readMs, 1)) {
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        return -1;
    }
    const uint32_t headLen = SHttpPreambleHeadLen(preamble, m_byRetHead != 0);
    if (headLen == 0) {
        WriteDebugLog("CSHttpStreamTrans play head length refused");
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        return -1;
    }
    std::vector<uint8_t> playHead(headLen);
    if (!ReadPart(playHead.data(), headLen, readMs, 1)) {
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        return -1;
    }
    StoreHead(playHead.data(), headLen);
    return 0;
}

int32_t CSHttpStreamTrans::FinishOpen(uint8_t* pHeader, uint32_t* pHeaderLen, bool bHeartbeat) {
    if (MOX_SemTimedWait(&m_hHeadSem, m_struTimings.uPlayHeadWaitMs) != MOX_OK) {
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        FailOpen();
        return -1;
    }
    if (*pHeaderLen < m_uPlayHeadLen) {
        *pHeaderLen = m_uPlayHeadLen;
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        FailOpen();
        return -1;
    }
    std::memcpy(pHeader, m_playHead.data(), m_uPlayHeadLen);
    *pHeaderLen = m_uPlayHeadLen;
    // The heartbeat starts once the stream is set up: before that the open
    // thread alone talks to the device.
    if (bHeartbeat && StartHeartbeat() != 0) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        FailOpen();
        return -1;
    }
    m_bOpened = 1;
    return 0;
}

void CSHttpStreamTrans::FailOpen() {
    StopHeartbeat();
    CloseConnection();
}

int32_t CSHttpStreamTrans::Open(const char* szUrl, const char* szCredential, uint8_t* pHeader, uint32_t* pHeaderLen,
                                void* pUser, const char* szStartTime, const char* szEndTime,
                                const char* szUrlSuffix) {
    if (szUrl == nullptr || szCredential == nullptr || pUser == nullptr || pHeader == nullptr ||
        pHeaderLen == nullptr || m_fnCallBack == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (m_bOpened.load() != 0) {
        return -1;
    }
    m_bPaused = 0;
    m_bStop = 0;
    m_bReceiving = 0;
    m_bSeeking = 0;
    m_pUser = pUser;
    m_iPacketMode = SHTTP_PACKET_MODE_DEFAULT;
    m_byRetHead = 1;
    if (szStartTime != nullptr && szEndTime != nullptr) {
        ParseSHttpTimeText(szStartTime, &m_struStart);
        ParseSHttpTimeText(szEndTime, &m_struEnd);
    }
    std::string url;
    if (ResolveSHttpHost(szUrl, &url, &m_iIPv6) != 0) {
        SetSDKLastError(GF_ERROR_URL_ERROR);
        return -1;
    }
    SHttpStreamTarget target;
    const uint32_t err = ParseSHttpStreamUrl(url, &target);
    if (err != 0) {
        WriteDebugLog("URL IS ERROR");
        SetSDKLastError(err);
        return -1;
    }
    m_struTarget = target;
    m_uStreamKind = target.uKind;
    m_uOpenCode = target.uOpenCode;
    m_uHeartbeatCode = target.uHeartbeatCode;
    m_strRequestUrl = target.strRequestUrl;
    std::vector<uint8_t> cmd;
    if (IsSHttpPlaybackKind(m_uStreamKind)) {
        SHttpPlaybackFields fields;
        fields.uChannel = target.uPlaybackChannel;
        fields.struStart = m_struStart;
        fields.struEnd = m_struEnd;
        fields.byStreamDigit = target.byStreamDigit;
        cmd = BuildSHttpPlaybackOpen(m_uOpenCode, fields);
    } else {
        cmd = BuildSHttpLiveOpen(m_uOpenCode, target.struLive);
    }
    // The suffix joins the query the request URL really has.
    std::string suffix = szUrlSuffix != nullptr ? szUrlSuffix : "";
    if (!suffix.empty() && (suffix[0] == '?' || suffix[0] == '&')) {
        suffix[0] = m_strRequestUrl.find('?') == std::string::npos ? '?' : '&';
    }
    const std::string requestUrl = m_strRequestUrl + suffix;

    if (OpenConnection(requestUrl.c_str(), szCredential, &cmd) != 0) {
        return -1;
    }
    const int32_t rc = IsSHttpPlaybackKind(m_uStreamKind) ? RunPlaybackStart() : ReadLiveResponse();
    if (rc != 0) {
        FailOpen();
        return -1;
    }
    return FinishOpen(pHeader, pHeaderLen, true);
}

int32_t CSHttpStreamTrans::OpenAudio(const char* szUrl, const char* szCredential, uint8_t* pHeader,
                                     uint32_t* pHeaderLen, void* pUser) {
    if (szUrl == nullptr || szCredential == nullptr || pUser == nullptr || pHeader == nullptr ||
        pHeaderLen == nullptr || *pHeaderLen < SHTTP_AUDIO_HEAD_LEN || m_fnCallBack == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (m_bOpened.load() != 0) {
        return -1;
    }
    m_bStop = 0;
    m_bPaused = 0;
    m_bReceiving = 0;
    m_pUser = pUser;
    m_iPacketMode = SHTTP_PACKET_MODE_DEFAULT;
    std::string checked;
    if (ResolveSHttpHost(szUrl, &checked, &m_iIPv6) != 0) {
        SetSDKLastError(GF_ERROR_URL_ERROR);
        return -1;
    }
    m_uStreamKind = SHTTP_KIND_AUDIO;
    if (OpenConnection(szUrl, szCredential, nullptr) != 0) {
        return -1;
    }
    uint8_t head[SHTTP_AUDIO_HEAD_LEN];
    if (!ReadPart(head, sizeof(head), m_struTimings.uReplyReadMs, 1)) {
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        CloseConnection();
        return -1;
    }
    StoreHead(head, sizeof(head));
    return FinishOpen(pHeader, pHeaderLen, false);
}

// ---------------------------------------------------------------------------
// Heartbeat
// ---------------------------------------------------------------------------

int32_t CSHttpStreamTrans::StartHeartbeat() {
    StopHeartbeat();
    return MOX_Thread_CreateRef(m_hHeartbeatThread, HeartbeatThread, this, MOX_STACK_WORKER, 0) == MOX_OK ? 0 : -1;
}

void CSHttpStreamTrans::StopHeartbeat() {
    if (m_hHeartbeatThread != nullptr) {
        MOX_SemPost(&m_hHeartbeatStop);
        MOX_Thread_WaitRef(m_hHeartbeatThread);
    }
    m_uHeartbeatThreadId = 0;
    DrainSem(&m_hHeartbeatStop);
}

uint32_t CSHttpStreamTrans::HeartbeatThread(void* pArg) {
    CSHttpStreamTrans* self = static_cast<CSHttpStreamTrans*>(pArg);
    self->m_uHeartbeatThreadId = MOX_Thread_GetSelfId();
    const std::vector<uint8_t> beat = BuildSHttpHeartbeat(self->m_uHeartbeatCode);
    while (MOX_SemTimedWait(&self->m_hHeartbeatStop, self->m_struTimings.uHeartbeatMs) != MOX_OK) {
        if (self->m_bStop.load() != 0) {
            continue;
        }
        if (self->SendWhole(beat, self->m_struTimings.uHeartbeatSendMs, false) != 0 && self->m_bStop.load() == 0) {
            WriteDebugLog("CSHttpStreamTrans heartbeat send failed");
            self->m_fnCallBack(TRANS_MSG_ERROR, TRANS_DATA_STREAM, nullptr, 0, self->m_pUser);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Playback controls and close
// ---------------------------------------------------------------------------

int32_t CSHttpStreamTrans::Pause() {
    if (!IsSHttpPlaybackKind(m_uStreamKind)) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    return SendPlayState(true);
}

int32_t CSHttpStreamTrans::Resume() {
    if (!IsSHttpPlaybackKind(m_uStreamKind)) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    return SendPlayState(false);
}

int32_t CSHttpStreamTrans::SetTime(const char* szStartTime, const char* szEndTime) {
    if (!IsSHttpPlaybackKind(m_uStreamKind)) {
        SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
        return -1;
    }
    if (szStartTime != nullptr) {
        ParseSHttpTimeText(szStartTime, &m_struStart);
    }
    if (szEndTime != nullptr) {
        ParseSHttpTimeText(szEndTime, &m_struEnd);
    }
    m_bSeeking = 1;
    SendPlayState(true);
    MOX_Sleep(m_struTimings.uSeekPauseMs);
    m_bSeeking = 0;
    const int32_t seek = SendCommand(SHTTP_CMD_SEEK, &m_struStart);
    const int32_t resume = SendPlayState(false);
    return seek == 0 ? resume : -1;
}

int32_t CSHttpStreamTrans::Close() {
    const uint32_t self = MOX_Thread_GetSelfId();
    if (self == m_uRecvThreadId.load() || self == m_uHeartbeatThreadId.load()) {
        // A thread cannot wait for itself: it ends on the stop flag, and the
        // next Close from another thread (or the destructor) finishes the job.
        m_bStop = 1;
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (m_bOpened.load() == 0) {
        WriteDebugLog("CSHttpStreamTrans::Close: not open");
        return 0;
    }
    m_bStop = 1;
    if (m_hRecvThread != nullptr) {
        MOX_Thread_WaitRef(m_hRecvThread);
    }
    m_uRecvThreadId = 0;
    StopHeartbeat();
    m_reframer.Free();
    CloseConnection();
    m_bOpened = 0;
    m_bPaused = 0;
    m_bReceiving = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Receive side
// ---------------------------------------------------------------------------

int32_t CSHttpStreamTrans::StartRecv() {
    if (m_hRecvThread != nullptr || m_bOpened.load() == 0) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (!m_reframer.Allocate()) {
        WriteDebugLog("Alloc tcp buffer memory[%d] failed[syserr: %d]!\n", static_cast<int>(SHTTP_REFRAME_BUFFER_SIZE),
                      0);
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    try {
        m_recvBuffer.resize(SHTTP_READ_PIECE_MAX);
    } catch (const std::bad_alloc&) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    if (MOX_Thread_CreateRef(m_hRecvThread, RecvThread, this, MOX_STACK_WORKER, 0) != MOX_OK) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    return 0;
}

uint32_t CSHttpStreamTrans::RecvThread(void* pArg) {
    CSHttpStreamTrans* self = static_cast<CSHttpStreamTrans*>(pArg);
    self->m_uRecvThreadId = MOX_Thread_GetSelfId();
    const SHttpTimings& t = self->m_struTimings;
    switch (self->m_uStreamKind) {
    case SHTTP_KIND_AUDIO:
        self->LiveLoop(SHTTP_AUDIO_READ_MAX, t.uAudioReadMs, SHTTP_AUDIO_EMPTY_READS);
        break;
    case SHTTP_KIND_PLAYBACK:
    case SHTTP_KIND_REVERSE:
        self->PlaybackLoop();
        break;
    default:
        self->LiveLoop(SHTTP_READ_PIECE_MAX, t.uLiveReadMs, SHTTP_LIVE_EMPTY_READS);
        break;
    }
    return 0;
}

int32_t CSHttpStreamTrans::MessageOfRead(int32_t iRead, bool bPlayback) {
    if (iRead == HTTP_IO_ERROR) {
        return TRANS_MSG_ERROR;
    }
    if (iRead == HTTP_IO_CLOSED) {
        return TRANS_MSG_CLOSED;
    }
    return bPlayback ? TRANS_MSG_ERROR : TRANS_MSG_TIMEOUT;
}

void CSHttpStreamTrans::Report(int32_t iMsg, int32_t iDataType) {
    m_bStop = 1;
    m_fnCallBack(iMsg, iDataType, nullptr, 0, m_pUser);
}

void CSHttpStreamTrans::ReframedPacket(void* pContext, const uint8_t* pPacket, uint32_t uLen) {
    CSHttpStreamTrans* self = static_cast<CSHttpStreamTrans*>(pContext);
    self->m_fnCallBack(TRANS_MSG_DATA, TRANS_DATA_STREAM, pPacket, uLen, self->m_pUser);
}

void CSHttpStreamTrans::Deliver(const uint8_t* p, uint32_t n) {
    if (m_iPacketMode == static_cast<int32_t>(SHTTP_PACKET_MODE_INTERLEAVED)) {
        m_reframer.Feed(p, n, ReframedPacket, this);
    } else {
        m_fnCallBack(TRANS_MSG_DATA, TRANS_DATA_STREAM, p, n, m_pUser);
    }
}

void CSHttpStreamTrans::LiveLoop(uint32_t uReadMax, uint32_t uReadMs, uint32_t uEmptyReads) {
    uint8_t* buf = m_recvBuffer.data();
    uint32_t left = uEmptyReads;
    while (m_bStop.load() == 0) {
        const int32_t n = ReadSome(buf, uReadMax, uReadMs);
        if (m_bStop.load() != 0) {
            return;
        }
        if (n > 0) {
            m_bReceiving = 1;
            left = uEmptyReads;
            Deliver(buf, static_cast<uint32_t>(n));
        } else if (n == 0) {
            if (--left == 0) {
                Report(TRANS_MSG_TIMEOUT, TRANS_DATA_HEADER);
                return;
            }
        } else {
            Report(MessageOfRead(n, false), TRANS_DATA_HEADER);
            return;
        }
    }
}

void CSHttpStreamTrans::PlaybackLoop() {
    m_iPacketMode = SHTTP_PACKET_MODE_DEFAULT;
    const SHttpTimings& t = m_struTimings;
    uint8_t* buf = m_recvBuffer.data();
    CSHttpFrameReader reader;
    uint32_t left = SHTTP_PLAYBACK_EMPTY_READS;
    while (m_bStop.load() == 0) {
        int32_t dataType = DataTypeOfFrame(reader.FrameType());
        bool resumed = false;
        if (m_pHeadSwitch != nullptr && m_pHeadSwitch->byPending.load() != 0 &&
            m_pHeadSwitch->byDrained.load() != 0) {
            m_pHeadSwitch->byPending = 0;
            m_pHeadSwitch->byDrained = 0;
            if (dataType == TRANS_DATA_STREAM) {
                Deliver(m_playHead.data(), m_uPlayHeadLen);
            } else {
                m_fnCallBack(TRANS_MSG_DATA, dataType, m_playHead.data(), m_uPlayHeadLen, m_pUser);
            }
            resumed = SendPlayState(false) == 0;
        }
        if (!resumed && m_bPaused.load() != 0 && m_bSeeking.load() == 0) {
            m_bReceiving = 0;
            MOX_Sleep(t.uPausePollMs);
            continue;
        }
        const int32_t n = ReadSome(buf, reader.Want(), m_bSeeking.load() != 0 ? t.uSeekReadMs : t.uPlaybackReadMs);
        if (m_bStop.load() != 0) {
            return;
        }
        if (n < 0) {
            Report(MessageOfRead(n, true), dataType);
            return;
        }
        if (n == 0) {
            if (--left == 0) {
                Report(TRANS_MSG_TIMEOUT, dataType);
                return;
            }
            MOX_Sleep(t.uPausePollMs);
            continue;
        }
        left = SHTTP_PLAYBACK_EMPTY_READS;
        m_bReceiving = 1;
        uint32_t off = 0;
        while (off < static_cast<uint32_t>(n)) {
            const SHttpFrameEvent ev = reader.Feed(buf + off, static_cast<uint32_t>(n) - off);
            off += ev.uConsumed;
            dataType = DataTypeOfFrame(reader.FrameType());
            switch (ev.eCode) {
            case SHTTP_FRAME_EV_STREAM_DATA:
                if (m_bSeeking.load() == 0) {
                    m_fnCallBack(TRANS_MSG_DATA, TRANS_DATA_STREAM, ev.pData, ev.uLen, m_pUser);
                }
                break;
            case SHTTP_FRAME_EV_PLAY_HEAD:
                if (ev.uLen != m_uPlayHeadLen || std::memcmp(ev.pData, m_playHead.data(), ev.uLen) != 0) {
                    std::memcpy(m_playHead.data(), ev.pData, ev.uLen);
                    m_uPlayHeadLen = ev.uLen;
                    if (m_pHeadSwitch != nullptr) {
                        m_pHeadSwitch->byPending = 1;
                        SendPlayState(true);
                    } else {
                        m_fnCallBack(TRANS_MSG_DATA, TRANS_DATA_HEADER, m_playHead.data(), m_uPlayHeadLen, m_pUser);
                    }
                }
                break;
            case SHTTP_FRAME_EV_END:
                Report(TRANS_MSG_CLOSED, TRANS_DATA_STREAM);
                return;
            case SHTTP_FRAME_EV_DEVICE_ERROR:
                Report(TRANS_MSG_ERROR, dataType);
                return;
            case SHTTP_FRAME_EV_EMPTY_HEAD:
                Report(TRANS_MSG_ERROR, TRANS_DATA_HEADER);
                return;
            case SHTTP_FRAME_EV_BAD_LENGTH:
                WriteDebugLog("CSHttpStreamTrans playback frame length refused");
                Report(TRANS_MSG_ERROR, dataType);
                return;
            case SHTTP_FRAME_EV_NONE:
                break;
            }
            if (ev.uConsumed == 0) {
                break;
            }
        }
    }
}

}  // namespace gafren
