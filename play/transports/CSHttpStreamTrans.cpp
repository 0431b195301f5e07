/*
 * Opens live, playback and audio streams over HTTP and runs their commands, heartbeat and
 * shutdown. An open sends the request through OpenConnection, reads the device's reply up to the
 * play head, which StoreHead keeps, and ends in FinishOpen, which copies the head to the caller.
 * m_objectLock keeps opens and Close apart, while m_sendLock guards m_bConnOpen, keeps commands
 * whole on the wire and, under TLS, also covers reads. A stop sets flags, posts the semaphores and
 * shuts the socket down, so that blocked threads return before they are waited for and the
 * connection is closed.
 */
#include "play/transports/CSHttpStreamTrans.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "core/device/ResponseStatus.h"
#include "core/http/CHttpMessage.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"

namespace gafren {

namespace {

// The same query for a URL without and with a query of its own; Open may still change the first
// character to suit the final request URL.
const char kSuffixQuery[] = "?modelErrorCode=true";
const char kSuffixAmp[] = "&modelErrorCode=true";

enum : uint32_t {
    HTTP_STATUS_FAILURE_FIRST = 300,
    TRANSCODING_MARK_LEN = 12,  // "/transcoding"
};

// Takes posts without waiting until none is left. A post left from an earlier session would
// otherwise satisfy the next session's first wait.
void DrainSem(MOX_SEM_T* sem) {
    while (MOX_SemTimedWait(sem, 0) == MOX_OK) {
    }
}

}  // namespace

// The semaphores start at 0, so a wait blocks until somebody posts or its time runs out.
CSHttpStreamTrans::CSHttpStreamTrans() {
    MOX_SemCreateEx(&m_hHeadSem, 0, MOX_SEM_MAX_COUNT);
    MOX_SemCreateEx(&m_hHeartbeatStop, 0, MOX_SEM_MAX_COUNT);
    MOX_SemCreateEx(&m_hWake, 0, MOX_SEM_MAX_COUNT);
}

CSHttpStreamTrans::~CSHttpStreamTrans() {
    Close();
    // A Close from one of our own threads left them running: end them here.
    m_bStop = 1;
    MOX_SemPost(&m_hWake);
    ShutdownConnection();
    if (m_hRecvThread != nullptr) {
        MOX_Thread_WaitRef(m_hRecvThread);
    }
    StopHeartbeat();
    CloseConnection();
    // The semaphores go last, since the threads joined above may wait on them until they end.
    MOX_SemDestroy(&m_hHeadSem);
    MOX_SemDestroy(&m_hHeartbeatStop);
    MOX_SemDestroy(&m_hWake);
}

// Must come before an open: Open and OpenAudio refuse to run without a callback.
void CSHttpStreamTrans::SetDataCallBack(StreamTransDataCallBack fnCallBack, SHttpHeadSwitch* pHeadSwitch) {
    m_fnCallBack = fnCallBack;
    m_pHeadSwitch = pHeadSwitch;
}

// Cuts the first "/transcoding", in any letter case, out of the caller's URL in place:
// "/a/Transcoding/b" becomes "/a/b". The mark goes even without a parameter block, but transcoding
// is switched on only with one.
void CSHttpStreamTrans::SetTransParam(char* szUrl, const uint8_t* pTransParam) {
    m_byTranscoding = 0;
    if (szUrl == nullptr) {
        return;
    }
    // The lowered copy serves the search alone; it has the same length, so its offsets hold in
    // szUrl.
    std::string lower(szUrl);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t at = lower.find("/transcoding");
    if (at == std::string::npos) {
        return;
    }
    // The count includes the closing NUL: in the 16-character "/a/Transcoding/b" the mark is at 2,
    // so 16 - 2 - 12 + 1 = 3 bytes move.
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
    // A plain TCP read runs beside the writers and waits its whole time: a
    // stop shuts the socket down, which ends the read at once. One TLS
    // session state serves both directions, so a TLS read holds the writer
    // lock for a short slice only and lets waiting writers go first.
    if (!m_bUseSSL) {
        return m_http.RecvContent(pBuffer, uSize, uTimeoutMs);
    }
    const uint64_t deadline = MOX_GetTickMs() + uTimeoutMs;
    while (true) {
        const uint64_t now = MOX_GetTickMs();
        const uint32_t slice =
            static_cast<uint32_t>(std::min<uint64_t>(deadline > now ? deadline - now : 0, SHTTP_TLS_READ_SLICE_MS));
        // The mutex gives no turn to those who wait longest, so without this pause the read loop
        // could take the lock again and again ahead of a command.
        while (m_iSendWaiters.load() > 0 && m_bStop.load() == 0) {
            MOX_Sleep(1);
        }
        int32_t n = 0;
        {
            std::lock_guard<std::mutex> lock(m_sendLock);
            // The connection may have been closed while this thread was not holding the lock.
            if (!m_bConnOpen) {
                return HTTP_IO_ERROR;
            }
            n = m_http.RecvContent(pBuffer, uSize, slice);
        }
        // Data or an error returns at once. A 0 means the time ran out or a stop came; with a
        // time-out of 0 the read is still tried once.
        if (n != 0 || MOX_GetTickMs() >= deadline || m_bStop.load() != 0) {
            return n;
        }
    }
}

// Reads exactly n bytes or fails. uMaxEmpty counts empty reads in a row, because each piece of
// data resets the count: with a limit of 2, reads of 10, 0 and 6 bytes still complete a 16-byte
// part, while two empty reads together fail it.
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

// Sends one command under m_sendLock from its first byte to its last, so the heartbeat and a
// control command cannot mix their bytes. The waiter count goes up before the lock is requested,
// which is what makes a TLS read in ReadSome step aside.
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
            // The log reads the command code from bytes 12 to 15, so a command passed in must have
            // at least 16 bytes.
            WriteDebugLog("CSHttpStreamTrans send of command 0x%x moved nothing", SHttpGetU32(&cmd[12]));
            // Without bFailOnStall the loop keeps trying until bytes move, the socket reports an
            // error or a stop is set.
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
    case SHTTP_CMD_RESUME: cmd = BuildSHttpControl(uCode); break;
    // A seek without a time of its own goes to the stored start time.
    case SHTTP_CMD_SEEK: cmd = BuildSHttpSeek(pStart != nullptr ? *pStart : m_struStart); break;
    case SHTTP_CMD_TRANSCODING: cmd = BuildSHttpTranscoding(m_abyTransParam); break;
    default: SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR); return -1;
    }
    // These two commands are part of the playback start, where a stalled send fails the open
    // instead of being tried again.
    const bool failOnStall = uCode == SHTTP_CMD_TRANSCODING || uCode == DEF_DVR_STARTPLAY;
    if (SendWhole(cmd, m_struTimings.uCommandSendMs, failOnStall) != 0) {
        SetSDKLastError(GF_ERROR_NETWORK_SEND_ERROR);
        return -1;
    }
    return 0;
}

// The flags change only after the command went out whole, so a failed send leaves the previous
// play state in place.
int32_t CSHttpStreamTrans::SendPlayState(bool bPause) {
    if (SendCommand(bPause ? SHTTP_CMD_PAUSE : SHTTP_CMD_RESUME, nullptr) != 0) {
        return -1;
    }
    m_bPaused = bPause ? 1 : 0;
    m_bReceiving = bPause ? 0 : 1;
    return 0;
}

// Takes m_sendLock, so it must not be called with that lock held. Writers and TLS reads that were
// waiting for the lock then find m_bConnOpen false and turn back before they touch the closed
// connection.
void CSHttpStreamTrans::CloseConnection() {
    std::lock_guard<std::mutex> lock(m_sendLock);
    m_bConnOpen = false;
    m_http.CloseSSLConnection();
    m_http.Close();
}

// Takes no lock on purpose: a writer or TLS read may be blocked in the socket while it holds
// m_sendLock, and the shutdown is what gets it out.
void CSHttpStreamTrans::ShutdownConnection() { m_http.Shutdown(); }

void CSHttpStreamTrans::WaitForWake(uint32_t uMs) { MOX_SemTimedWait(&m_hWake, uMs); }

// Signals a final stop without waiting for a thread or closing anything. BeginOpen clears m_bStop
// but not m_bStopForGood, so an open still under way gives up after its connect and a later one is
// refused. It takes neither lock, so it can also interrupt an Open that holds m_objectLock.
void CSHttpStreamTrans::WakeForStop() {
    m_bStopForGood = 1;
    m_bStop = 1;
    MOX_SemPost(&m_hWake);
    MOX_SemPost(&m_hHeartbeatStop);
    ShutdownConnection();
}

size_t CSHttpStreamTrans::HeldBufferBytes() const {
    return m_playHead.capacity() + m_recvBuffer.capacity() +
           (m_reframer.HasBuffer() ? static_cast<size_t>(SHTTP_REFRAME_BUFFER_SIZE) : 0u);
}

// ---------------------------------------------------------------------------
// Open
// ---------------------------------------------------------------------------

int32_t CSHttpStreamTrans::OpenConnection(const char* szUrl, const char* szCredential,
                                          const std::vector<uint8_t>* pCommand) {
    // A head signal left from an earlier open would let FinishOpen go on before this stream's head
    // is stored.
    DrainSem(&m_hHeadSem);
    if (m_http.Open(HTTP_METHOD_GET, szUrl, szCredential, m_struTimings.uConnectMs) != 0) {
        CloseConnection();
        return -1;
    }
    // A stop that came during the connect found no socket to shut down.
    if (m_bStopForGood.load() != 0) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        CloseConnection();
        return -1;
    }
    // Set before the first read, because ReadSome chooses between the plain and the locked TLS
    // path by it.
    m_bUseSSL = m_http.UseSSL();
    {
        std::lock_guard<std::mutex> sendLock(m_sendLock);
        m_bConnOpen = true;
    }
    int32_t rc = 0;
    // Live and playback opens carry their command as the request body; the audio open passes null
    // and sends a bare GET.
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
    // A status of 300 or above is a failure. The error body has to be read before the connection
    // is closed, as it supplies the error code.
    if (m_http.GetResponse().iStatusCode >= static_cast<int32_t>(HTTP_STATUS_FAILURE_FIRST)) {
        SetSDKLastError(static_cast<uint32_t>(ReadHttpErrorBody(m_http)));
        CloseConnection();
        return -1;
    }
    return 0;
}

// The post comes last, so whoever waits for it finds both the head and its length in place.
void CSHttpStreamTrans::StoreHead(const uint8_t* p, uint32_t n) {
    m_playHead.assign(p, p + n);
    m_uPlayHeadLen = n;
    MOX_SemPost(&m_hHeadSem);
}

// Reads the live reply in wire order: the fixed head, the extra bytes of a V60 head, then the body
// with the play head and packet mode. Each failure sets the last error and returns -1; closing the
// connection is left to Open.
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
    // The extra bytes stand before the body, so they must be taken off the stream even when they
    // report no error.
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
    // Checked before the total is used to size the body buffer by subtraction.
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
    // A mode above the maximum is ignored, and the default set by BeginOpen stays.
    if (packetMode <= SHTTP_PACKET_MODE_MAX) {
        m_iPacketMode = packetMode;
    }
    return 0;
}

// Runs the playback dialogue on the open thread. A device that answers with heads must accept the
// transcoding settings, if there are any, and then the start command, before it sends the preamble
// and play head. A device without heads goes straight to a shorter preamble. The limit of 1 passed
// to ReadPart makes the first empty read a failure.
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
        // Unlike in the live reply, an extended head here always fails the open; when its own
        // error is 0, the error is derived from the status.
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
        // The remainder of the head must be consumed, or the next reply would be read from the
        // wrong offset.
        uint8_t rest[SHTTP_PLAYBACK_HEAD_REST];
        if (!ReadPart(rest, sizeof(rest), readMs, 1)) {
            SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
            return -1;
        }
        const uint32_t replyMs = m_struTimings.uCommandReplyMs;
        // Transcoding is agreed before the start command goes out; a reply with another code or
        // status ends the open.
        if (m_byTranscoding != 0) {
            uint8_t reply[SHTTP_TRANSCODE_REPLY_LEN];
            if (SendCommand(SHTTP_CMD_TRANSCODING, nullptr) != 0) {
                return -1;
            }
            if (!ReadPart(reply, sizeof(reply), replyMs, 1) || SHttpGetU32(reply + 4) != DEF_RET_CONVERT_PLAYBACK_CFG ||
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
        // Only this code means that a play head follows; a different one is kept as the last
        // error.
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
    // A length of 0 stands for a refused preamble.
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
    // Takes the signal StoreHead posted, so the head is complete before it is measured and copied.
    if (MOX_SemTimedWait(&m_hHeadSem, m_struTimings.uPlayHeadWaitMs) != MOX_OK) {
        SetSDKLastError(GF_ERROR_NETWORK_RECV_ERROR);
        FailOpen();
        return -1;
    }
    // A buffer that is too small gets the needed size back: for 20 bytes offered and a 40-byte
    // head, *pHeaderLen becomes 40. The connection is closed, so the caller has to open again with
    // a larger buffer.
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
    // Set last, as Close does nothing for a transport that is not marked open. The failure paths
    // before this point therefore clean up through FailOpen.
    m_bOpened = 1;
    return 0;
}

void CSHttpStreamTrans::FailOpen() {
    StopHeartbeat();
    CloseConnection();
}

// Under m_objectLock: refuses an open on an open or finished transport, else
// clears what the last stream left.
bool CSHttpStreamTrans::BeginOpen(void* pUser) {
    if (m_bOpened.load() != 0 || m_bStopForGood.load() != 0) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return false;
    }
    m_bPaused = 0;
    m_bStop = 0;
    m_bEnded = 0;
    m_bReceiving = 0;
    m_bSeeking = 0;
    m_pUser = pUser;
    m_iPacketMode = SHTTP_PACKET_MODE_DEFAULT;
    return true;
}

// Opens a live or playback stream, with the kind taken from the URL. The command is built from the
// parsed target, the reply is read in the form of that kind, and FinishOpen hands out the play
// head and starts the heartbeat.
int32_t CSHttpStreamTrans::Open(const char* szUrl, const char* szCredential, uint8_t* pHeader, uint32_t* pHeaderLen,
                                void* pUser, const char* szStartTime, const char* szEndTime, const char* szUrlSuffix) {
    if (szUrl == nullptr || szCredential == nullptr || pUser == nullptr || pHeader == nullptr ||
        pHeaderLen == nullptr || m_fnCallBack == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Held through the whole network exchange, so a Close from an outside thread waits until the
    // open is over.
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (!BeginOpen(pUser)) return -1;
    m_byRetHead = 1;
    // The times are taken only as a pair; with one missing, both stored values stay as they are.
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
    // A suffix "?x=1" becomes "&x=1" when the request URL already has a query, and the reverse
    // when it has none.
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

// Opens an audio stream, which has no command body, no reply dialogue and no heartbeat: after the
// HTTP head come the fixed audio head bytes. The buffer size is checked first, so a short buffer
// is refused before anything is sent.
int32_t CSHttpStreamTrans::OpenAudio(const char* szUrl, const char* szCredential, uint8_t* pHeader,
                                     uint32_t* pHeaderLen, void* pUser) {
    if (szUrl == nullptr || szCredential == nullptr || pUser == nullptr || pHeader == nullptr ||
        pHeaderLen == nullptr || *pHeaderLen < SHTTP_AUDIO_HEAD_LEN || m_fnCallBack == nullptr) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_objectLock);
    if (!BeginOpen(pUser)) return -1;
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
    // Ends an earlier heartbeat and clears its stop signal, which would otherwise end the new
    // thread at its first wait.
    StopHeartbeat();
    return MOX_Thread_CreateRef(m_hHeartbeatThread, HeartbeatThread, this, MOX_STACK_WORKER, 0) == MOX_OK ? 0 : -1;
}

// The post ends the thread's timed wait, so the join does not last a whole interval. The drain
// follows the join because WakeForStop may have posted as well, leaving one signal unused.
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
    // Lets Close recognise a call that comes from this thread, for example out of the error
    // callback below.
    self->m_uHeartbeatThreadId = MOX_Thread_GetSelfId();
    const std::vector<uint8_t> beat = BuildSHttpHeartbeat(self->m_uHeartbeatCode);
    // The wait is both the interval between beats and the stop signal: a time-out sends a beat, a
    // post ends the loop.
    while (MOX_SemTimedWait(&self->m_hHeartbeatStop, self->m_struTimings.uHeartbeatMs) != MOX_OK) {
        // After a stop flag the thread sends nothing more but stays until its semaphore is posted.
        if (self->m_bStop.load() != 0) {
            continue;
        }
        // A send that failed because of a stop is not reported as an error.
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
    const int32_t iResult = SendPlayState(false);
    // Posted even when the command failed, so a paused receive loop wakes and looks at its state
    // again.
    MOX_SemPost(&m_hWake);
    return iResult;
}

// Moves a playback to a new time by pausing, waiting a moment, seeking and resuming. A null time
// keeps the stored one.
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
    // A post on m_hWake, such as one from a stop, ends this pause early.
    WaitForWake(m_struTimings.uSeekPauseMs);
    m_bSeeking = 0;
    const int32_t seek = SendCommand(SHTTP_CMD_SEEK, &m_struStart);
    // Resume is sent even after a failed seek, so the device is not left paused; the failed seek
    // still makes the result -1.
    const int32_t resume = SendPlayState(false);
    return seek == 0 ? resume : -1;
}

const STREAM_TRANSPORT_TRAITS& CSHttpStreamTrans::Traits() const {
    static const STREAM_TRANSPORT_TRAITS kTraits = {false, false, false, SHTTP_PLAYER_BUF, SHTTP_PLAYER_BUF,
                                                    false, true};
    return kTraits;
}

int32_t CSHttpStreamTrans::OpenStream(const STREAM_OPEN_PARAMS& params, uint8_t* pHeader, uint32_t* pHeaderLen) {
    // The callback has to be in place before Open checks for it, and SetTransParam has to edit the
    // URL before Open parses it.
    SetDataCallBack(params.pfnCallback, params.pHeadSwitch);
    if (!params.bReverse) {
        SetTransParam(params.pszUrl, params.pTransParam);
    }
    // The device reports its own error codes when asked to.
    const char* suffix =
        params.pszUrl != nullptr && std::strchr(params.pszUrl, '?') != nullptr ? kSuffixAmp : kSuffixQuery;
    return Open(params.pszUrl, params.pszCredential, pHeader, pHeaderLen, params.pUser, params.pszStart, params.pszEnd,
                suffix);
}

// After the device has ended a playback the controls have nothing left to
// control: their refusal is no failure.
int32_t CSHttpStreamTrans::PauseStream() {
    // m_bEnded is read after the attempt, so an end that arrives while the command is failing
    // still counts as success.
    if (Pause() != 0 && m_bEnded.load() == 0) {
        return -1;
    }
    return 0;
}

int32_t CSHttpStreamTrans::ResumeStream(float fRate, int32_t, bool bFromSingleFrame, float* pfApplied) {
    // The resume command carries no rate; the caller is told 1.0 after single-frame play and its
    // own fRate otherwise.
    if (Resume() != 0 && m_bEnded.load() == 0) {
        return -1;
    }
    if (pfApplied != nullptr) {
        *pfApplied = bFromSingleFrame ? 1.0f : fRate;
    }
    return 0;
}

// Ends the session and frees its buffers, leaving the object ready for another open unless a final
// stop was signalled. Closing a transport that is not open succeeds.
int32_t CSHttpStreamTrans::Close() {
    const uint32_t self = MOX_Thread_GetSelfId();
    // Checked before the lock: another thread may hold m_objectLock in Close while it waits for
    // this very thread, and waiting for the lock here would block both for good.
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
    // Every wait of the session ends now: the reads on the shut socket, the
    // paused receive loop and the heartbeat on their signals.
    m_bStop = 1;
    MOX_SemPost(&m_hWake);
    ShutdownConnection();
    if (m_hRecvThread != nullptr) {
        MOX_Thread_WaitRef(m_hRecvThread);
    }
    // Cleared so that a later thread given the same id is not mistaken for the receive thread.
    m_uRecvThreadId = 0;
    StopHeartbeat();
    // The buffers are released only after both threads have ended, since until then the receive
    // side may still use them.
    m_reframer.Free();
    std::vector<uint8_t>().swap(m_recvBuffer);
    std::vector<uint8_t>().swap(m_playHead);
    m_uPlayHeadLen = 0;
    // Closed after the joins because a plain TCP read uses the connection without m_sendLock.
    CloseConnection();
    // The wake posted above may not have been taken; left in place, it would cut short the first
    // wait of the next session.
    DrainSem(&m_hWake);
    m_bOpened = 0;
    m_bPaused = 0;
    m_bReceiving = 0;
    return 0;
}

}  // namespace gafren
