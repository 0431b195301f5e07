/*
 * Carries an RTSP stream from the transfer library to the owner's callback. Open starts a library
 * session and waits on two semaphores, first for the answer to the describe request, which may be
 * a redirect to follow, then for the media header. The library calls back with a session number,
 * which a global table turns into the object; the callbacks fill the fields, set the flags and
 * post the semaphores that Open waits on. Data passes an SSRC filter and, in raw TCP mode, a
 * record assembler. The playback controls need an open session, and closing stops the library
 * before the table entry goes.
 */
#include "play/transports/CStreamTrans.h"

#include <cstring>
#include <new>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/transports/StreamUrl.h"
#include "play/transports/CTransUnitMgr.h"

namespace gafren {

namespace {

const char kScheme[] = "rtsp://";
// sizeof counts the terminating zero, so 8 - 1 = 7 characters are compared.
enum : size_t { SCHEME_LENGTH = sizeof(kScheme) - 1 };
enum : uint32_t {
    SSRC_TEXT_MAX = 8,  // hexadecimal digits of a 32-bit SSRC
    REDIRECT_DRAIN_MS = 0,
};

// Entries are read without a lock on the library's threads.
std::atomic<CStreamTrans*> g_sessionTable[STREAM_TRANS_SESSION_MAX];

// A negative number is refused without a log line, since -1 is the ordinary mark for no session.
bool SessionInRange(int32_t nSession) {
    if (nSession < 0) return false;
    if (static_cast<uint32_t>(nSession) >= STREAM_TRANS_SESSION_MAX) {
        WriteDebugLog("--------sessionidx exceed: %d", nSession);
        return false;
    }
    return true;
}

// Storing null cuts the callbacks of a session off from its object.
void SetTableEntry(int32_t nSession, CStreamTrans* pTrans) {
    if (SessionInRange(nSession)) g_sessionTable[nSession].store(pTrans);
}

// A stale post of an earlier open must not complete a new wait.
void DrainSemaphore(MOX_SEM_T* pSem) {
    // A wait of 0 ms only polls, so this takes the posts that are there and returns without
    // blocking.
    while (MOX_SemTimedWait(pSem, REDIRECT_DRAIN_MS) == MOX_OK) {
    }
}

// Each byte is widened to unsigned before the shift; as a promoted int, a first byte of 0x80 or
// more would be shifted into the sign bit.
uint32_t ReadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Reads up to the first character that is no hexadecimal digit: "0x1A2B;x" gives 0x1A2B, which is
// 6699. Text without a digit is refused, and on failure *pValue stays untouched.
bool ParseHex32(const char* pszText, uint32_t* pValue) {
    uint32_t uValue = 0;
    uint32_t nDigits = 0;
    const char* p = pszText;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    for (; *p; ++p) {
        int32_t nDigit;
        if (*p >= '0' && *p <= '9')
            nDigit = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            nDigit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            nDigit = *p - 'A' + 10;
        else
            break;
        // Eight digits fill 32 bits, and a ninth would push the first one out. Leading zeros count
        // too, so "000000001" is refused.
        if (++nDigits > SSRC_TEXT_MAX) return false;
        uValue = (uValue << 4) | static_cast<uint32_t>(nDigit);
    }
    if (nDigits == 0) return false;
    *pValue = uValue;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record re-assembly of transport mode 1
// ---------------------------------------------------------------------------

bool CStreamTrans::CTcpAssembler::Allocate() {
    // The nothrow form turns a failed allocation into a false result. The fill restarts at 0 so
    // that bytes left from an earlier session are not joined to the new stream.
    m_pBuffer.reset(new (std::nothrow) uint8_t[STREAM_TRANS_TCP_BUFFER_SIZE]);
    m_nFill = 0;
    return m_pBuffer != nullptr;
}

void CStreamTrans::CTcpAssembler::Free() {
    m_pBuffer.reset();
    m_nFill = 0;
}

// The length is little-endian in bytes 2 and 3: 0x34 0x12 means 0x1234, or 4660 bytes. It counts
// the record head as well, which Input subtracts before delivery.
uint32_t CStreamTrans::CTcpAssembler::RecordLength(const uint8_t* pHead) {
    return static_cast<uint32_t>(pHead[2] | (pHead[3] << 8));
}

// Looks at bytes up to p[15], so callers first make sure that STREAM_TRANS_RECORD_MIN bytes are
// left. Start bytes, length and marker must all fit, which makes a chance match inside a payload
// unlikely.
bool CStreamTrans::CTcpAssembler::IsValidHead(const uint8_t* p) {
    static const uint8_t kMarkerA[4] = {0x55, 0x66, 0x77, 0x88};
    static const uint8_t kMarkerB[4] = {0x11, 0x22, 0x33, 0x44};
    // A record shorter than its head and marker would be consumed short or never.
    if (RecordLength(p) < STREAM_TRANS_RECORD_MIN) return false;
    if (p[0] == 0x03 && p[1] == 0 && std::memcmp(p + 12, kMarkerA, 4) == 0) return true;
    return (p[0] == 0x03 || p[0] == '$') && (p[1] == 0 || p[1] == 2 || p[1] == 4) &&
           std::memcmp(p + 12, kMarkerB, 4) == 0;
}

// Blocks need not end where records end. A record of 100 bytes arriving as 60 and 40 is kept after
// the first call, as 100 > 60, and delivered after the second. The sink gets a pointer into the
// assembly buffer, whose bytes are moved or overwritten later, so it must copy what it wants to
// keep.
void CStreamTrans::CTcpAssembler::Input(const uint8_t* pData, uint32_t nLength, RecordSink pfnSink, void* pUser,
                                        int32_t nLogId) {
    if (!m_pBuffer || !pData) return;
    // The fill stays below the buffer size, so the subtraction cannot wrap. A block that would
    // fill the buffer exactly is refused too; it is dropped whole, and the bytes already held
    // remain.
    if (nLength >= STREAM_TRANS_TCP_BUFFER_SIZE - m_nFill) {
        WriteDebugLog("[%d] ProcTcpData buffer[size: %u B] overflow, it should not happen!!!\n", nLogId, nLength);
        return;
    }
    uint8_t* pBuffer = m_pBuffer.get();
    std::memcpy(pBuffer + m_nFill, pData, nLength);
    m_nFill += nLength;
    uint32_t nPos = 0;
    while (m_nFill - nPos >= STREAM_TRANS_RECORD_MIN) {
        const uint8_t* pHead = pBuffer + nPos;
        const uint32_t nRemain = m_nFill - nPos;
        if (IsValidHead(pHead)) {
            const uint32_t nRecord = RecordLength(pHead);
            if (nRecord > nRemain) break;  // incomplete: wait for the next block
            pfnSink(pHead + STREAM_TRANS_RECORD_HEAD, nRecord - STREAM_TRANS_RECORD_HEAD, pUser);
            nPos += nRecord;
            continue;
        }
        // The bytes at nPos are no record head, so the search moves on one byte at a time until a
        // valid head turns up or too few bytes are left to test.
        uint32_t nNext = nPos + 1;
        while (m_nFill - nNext >= STREAM_TRANS_RECORD_MIN && !IsValidHead(pBuffer + nNext))
            ++nNext;
        // One sleep for each search, not for each byte skipped.
        if (m_bThrottle) MOX_Sleep(1);
        if (m_nFill - nNext >= STREAM_TRANS_RECORD_MIN) {
            nPos = nNext;
            continue;
        }
        WriteDebugLog("[%d] ProcTcpData didn't find correct head till end at[%#08x] hpos[%u], wpos[%u] with "
                      "buf[%#08x] len[%u]\n",
                      nLogId, nPos, nPos, m_nFill, 0u, nLength);
        // The last bytes may be the start of a head that the next block completes, so they are
        // kept. If the minimum were 16 and 1000 bytes were held, 984 would be the last position
        // tested, and bytes 985 to 999 would stay.
        nPos = m_nFill - (STREAM_TRANS_RECORD_MIN - 1);
        break;
    }
    // The unread rest moves to the front; source and target can overlap, hence memmove.
    if (nPos > 0) {
        std::memmove(pBuffer, pBuffer + nPos, m_nFill - nPos);
        m_nFill -= nPos;
    }
}

// ---------------------------------------------------------------------------
// Construction, table, modes
// ---------------------------------------------------------------------------

CStreamTrans::CStreamTrans() {
    std::memset(m_szRedirectUrl, 0, sizeof(m_szRedirectUrl));
    std::memset(m_abHeader, 0, sizeof(m_abHeader));
    // Both semaphores start at 0, so a wait blocks until a callback or a stop posts.
    MOX_SemCreateEx(&m_hRedirectSem, 0, MOX_SEM_MAX_COUNT);
    MOX_SemCreateEx(&m_hHeaderSem, 0, MOX_SEM_MAX_COUNT);
    MOX_MutexCreate(&m_lock);
}

CStreamTrans::~CStreamTrans() {
    // The session must end before the semaphores are destroyed, because library callbacks post
    // them. The test keeps Close from setting an order error when nothing is open.
    if (m_nSessionId.load() != -1) Close();
    m_tcp.Free();
    MOX_SemDestroy(&m_hRedirectSem);
    MOX_SemDestroy(&m_hHeaderSem);
    MOX_MutexDestroy(&m_lock);
}

// An unlisted mode becomes the default, so m_nMode holds only modes that the rest of the code can
// compare against.
int32_t CStreamTrans::NormaliseMode(int32_t nMode) {
    switch (nMode) {
    case STREAM_TRANS_MODE_0:
    case STREAM_TRANS_MODE_TCP_RAW:
    case STREAM_TRANS_MODE_SSRC:
    case STREAM_TRANS_MODE_4:
    case STREAM_TRANS_MODE_5: return nMode;
    default: return STREAM_TRANS_MODE_DEFAULT;
    }
}

// Returns null for a number out of range or a session already closed, so each callback has to test
// the result.
CStreamTrans* CStreamTrans::FindSession(int32_t nSession) {
    if (!SessionInRange(nSession)) return nullptr;
    return g_sessionTable[nSession].load();
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

void CStreamTrans::AbandonSession(bool bStopFirst) {
    // Leaves the object ready for another OpenOnce. bStopFirst is false when the session failed to
    // start. m_bOpening and the redirect URL are left alone, because the redirect loop in Open
    // closes one session in the middle of an open.
    const int32_t nSession = m_nSessionId.load();
    if (nSession != -1) {
        if (bStopFirst) GetTransUnitMgr()->Stop(nSession);
        SetTableEntry(nSession, nullptr);
        GetTransUnitMgr()->DestroySession(nSession);
    }
    m_nSessionId.store(-1);
    m_tcp.Free();
    m_bPlaying.store(false);
    m_bSsrcKnown.store(false);
    m_bSsrc2Set.store(false);
}

// One attempt at one URL. A failure leaves no session behind, and a result of 0 can also mean that
// a redirect has arrived, which Open then follows.
int32_t CStreamTrans::OpenOnce(const char* pszUrl, const char* pszCredential, int32_t nMode) {
    if (!pszUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (m_nSessionId.load() != -1) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (MOX_Strncasecmp(pszUrl, kScheme, SCHEME_LENGTH) != 0) {
        SetSDKLastError(GF_ERROR_URL_ERROR);
        return -1;
    }
    std::string strNewUrl;
    gafren::StreamUrlRule rule;
    rule.uSchemeLen = SCHEME_LENGTH;
    rule.uUrlMax = STREAM_TRANS_URL_MAX;
    bool bIpv6 = false;
    if (!gafren::ReResolveStreamHost(pszUrl, rule, &strNewUrl, &bIpv6)) {
        SetSDKLastError(GF_ERROR_URL_ERROR);
        return -1;
    }
    m_nMode = NormaliseMode(nMode);
    if (m_nMode == STREAM_TRANS_MODE_TCP_RAW && !m_tcp.Allocate()) {
        WriteDebugLog("Alloc tcp buffer memory[%d] failed[syserr: %d]!\n", STREAM_TRANS_TCP_BUFFER_SIZE, 0);
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // The state of an earlier attempt is cleared before the new session exists; done later, it
    // could wipe out an answer that a callback has just stored.
    m_bWaitRedirect.store(true);
    std::memset(m_szRedirectUrl, 0, sizeof(m_szRedirectUrl));
    DrainSemaphore(&m_hRedirectSem);
    DrainSemaphore(&m_hHeaderSem);
    m_bOpenFailed.store(false);
    m_bHeaderArrived.store(false);

    const int32_t nSession =
        GetTransUnitMgr()->CreateSessionEx(&CStreamTrans::OnLibraryMessage, &CStreamTrans::OnLibraryData);
    if (nSession == -1) {
        m_tcp.Free();
        WriteDebugLog("Pexalink_CreateSession failed!\n");
        return -1;
    }
    m_nSessionId.store(nSession);
    // The session has not been started yet, so the header tested here is one that the object
    // already held, for instance from before a re-open.
    if ((m_nMode == STREAM_TRANS_MODE_DEFAULT || m_nMode == STREAM_TRANS_MODE_SSRC) &&
        m_nHeaderLen >= QOR_MEDIAINFO_SIZE && GetMediaSystemFormat(m_abHeader) == STREAM_TRANS_SYSTEM_FORMAT_ROOMS) {
        PEXALINK_PARAMS params;
        std::memset(&params, 0, sizeof(params));
        params.nMaxBufferRooms = STREAM_TRANS_BUFFER_ROOMS;
        params.bFlag = 1;
        WriteDebugLog("GetTransUnitMgr()->SetParams dwMaxBuffRoomNum 40!\n");
        GetTransUnitMgr()->SetParams(nSession, &params);
    }
    // The entry must be in place before StartEx, since callbacks that arrive during the start find
    // the object through it.
    SetTableEntry(nSession, this);
    char szUrl[TRANS_URL_BUFFER_SIZE];
    std::memset(szUrl, 0, sizeof(szUrl));
    // The copy leaves out the terminating zero, which the cleared buffer supplies, so the new URL
    // must be shorter than the buffer.
    std::memcpy(szUrl, strNewUrl.c_str(), strNewUrl.size());
    if (GetTransUnitMgr()->StartEx(nSession, szUrl, pszCredential, m_nMode) == 0) return 0;
    if (m_szRedirectUrl[0] != '\0') return 0;  // the library answered with a location: the redirect follows
    // Destroying the session may change the last error, so the cause of the failed start is saved
    // and put back.
    const uint32_t uError = GetSDKLastError();
    AbandonSession(false);
    SetSDKLastError(uError);
    return -1;
}

int32_t CStreamTrans::Open(const char* pszUrl, const char* pszCredential, uint8_t* pHeader, uint32_t* pHeaderLen,
                           int32_t nMode, StreamTransDataCallBack pfnCallback, void* pUser) {
    if (!pszUrl || !pHeader || !pHeaderLen) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (m_nSessionId.load() != -1) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // Once WakeForStop has run, this object accepts no further open.
    if (m_bStopForGood.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    m_pfnCallback = pfnCallback;
    m_pUser = pUser;
    // Set before the session starts, so that Forward takes an early end of the session as a failed
    // open rather than a message for the owner.
    m_bOpening.store(true);
    if (OpenOnce(pszUrl, pszCredential, nMode) != 0) {
        m_bOpening.store(false);
        WriteDebugLog("param is failed!\n");
        return -1;
    }
    uint32_t nRedirects = 0;
    // The semaphore is posted for a redirect and for a description alike; an empty redirect URL
    // means a description and ends the loop. A time-out ends it too, and the header then gets a
    // wait of its own.
    while (MOX_SemTimedWait(&m_hRedirectSem, STREAM_TRANS_DESCRIBE_WAIT_MS) == MOX_OK && !m_bOpenFailed.load() &&
           !m_bStopForGood.load() && m_szRedirectUrl[0] != '\0') {
        // A device that keeps redirecting must not hold the open forever.
        if (++nRedirects > STREAM_TRANS_REDIRECT_MAX) return FailOpen("Too many redirects!\n", GF_ERROR_URL_ERROR);
        // Copied because OpenOnce clears m_szRedirectUrl. The old session has to be closed first,
        // as OpenOnce refuses to run while one exists.
        const std::string strLocation(m_szRedirectUrl);
        Close();
        if (OpenOnce(strLocation.c_str(), pszCredential, nMode) != 0) {
            m_bOpening.store(false);
            return -1;
        }
    }
    // A stop and a failed open post this semaphore as well, so a successful wait does not prove
    // that a header came; the flags and the length are checked after it.
    if (m_bStopForGood.load() || MOX_SemTimedWait(&m_hHeaderSem, STREAM_TRANS_DESCRIBE_WAIT_MS) != MOX_OK ||
        m_bOpenFailed.load() || m_bStopForGood.load() || m_nHeaderLen == 0)
        return FailOpen("Wait for describe failed!\n", GF_ERROR_NETWORK_RECV_ERROR);
    m_bOpening.store(false);
    // The caller learns the size it needs, but the session is given up, so it has to open again
    // with a larger buffer.
    if (*pHeaderLen < m_nHeaderLen) {
        *pHeaderLen = m_nHeaderLen;
        AbandonSession(true);
        WriteDebugLog("Header buffer length not enough!\n");
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::memcpy(pHeader, m_abHeader, m_nHeaderLen);
    *pHeaderLen = m_nHeaderLen;
    return 0;
}

const STREAM_TRANSPORT_TRAITS& CStreamTrans::Traits() const {
    static const STREAM_TRANSPORT_TRAITS kTraits = {
        true, true, true, STREAM_TRANS_PLAYER_BUF_LIVE, STREAM_TRANS_PLAYER_BUF_PLAYBACK, false, true};
    return kTraits;
}

int32_t CStreamTrans::OpenStream(const STREAM_OPEN_PARAMS& params, uint8_t* pHeader, uint32_t* pHeaderLen) {
    return Open(params.pszUrl, params.pszCredential, pHeader, pHeaderLen, params.iLinkType, params.pfnCallback,
                params.pUser);
}

int32_t CStreamTrans::StartStream(const char* pszStart, const char* pszEnd, float fRate) {
    return PlayEx(pszStart, pszEnd, fRate);
}

// Leaving single-frame mode and any resume of a stream that is not VOD go through a rate change;
// only an ordinary VOD resume uses ResumeEx. *pfApplied is written on success only.
int32_t CStreamTrans::ResumeStream(float fRate, int32_t nVod, bool bFromSingleFrame, float* pfApplied) {
    int32_t iResult;
    if (bFromSingleFrame) {
        iResult = ChangeRateEx(fRate, nVod);
    } else if (nVod) {
        iResult = ResumeEx();
        if (iResult != 0) WriteDebugLog("resume error: get last error: %u", GetSDKLastError());
    } else {
        iResult = ChangeRateEx(fRate, 0);
    }
    if (iResult != 0) return -1;
    if (pfApplied) *pfApplied = fRate;
    return 0;
}

void CStreamTrans::WakeForStop() {
    // An open waiting for the redirect or the description ends now.
    m_bStopForGood.store(true);
    // Both semaphores are posted because Open may be in either wait. The flag is set first, so the
    // woken thread sees it.
    MOX_SemPost(&m_hRedirectSem);
    MOX_SemPost(&m_hHeaderSem);
}

// Closing a transport that is not open counts as success here, while Close itself reports an order
// error.
int32_t CStreamTrans::CloseStream() { return m_nSessionId.load() == -1 ? 0 : Close(); }

// The error is set last because stopping and destroying the session may overwrite it.
int32_t CStreamTrans::FailOpen(const char* pszLog, uint32_t uError) {
    AbandonSession(true);
    m_bOpening.store(false);
    WriteDebugLog("%s", pszLog);
    SetSDKLastError(uError);
    return -1;
}

int32_t CStreamTrans::Close() {
    if (m_nSessionId.load() == -1) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    // The library stops calling back once its stop returns; only then does
    // the table entry go and the session die.
    AbandonSession(true);
    return 0;
}

// ---------------------------------------------------------------------------
// Playback controls
// ---------------------------------------------------------------------------

int32_t CStreamTrans::CheckSession() const {
    if (m_nSessionId.load() == -1) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    return 0;
}

int32_t CStreamTrans::PlayEx(const char* pszStart, const char* pszEnd, float fRate) {
    if (CheckSession() != 0) return -1;
    if (GetTransUnitMgr()->PlayEx(m_nSessionId.load(), pszStart, pszEnd, fRate) != 0) return -1;
    // The playing flag changes only after the library has accepted the call, here and in the other
    // controls; ChangeRateEx relies on it to decide whether to pause.
    m_bPlaying.store(true);
    return 0;
}

int32_t CStreamTrans::PauseEx() {
    if (CheckSession() != 0) return -1;
    if (GetTransUnitMgr()->PauseEx(m_nSessionId.load()) != 0) return -1;
    m_bPlaying.store(false);
    return 0;
}

int32_t CStreamTrans::ResumeEx() {
    if (CheckSession() != 0) return -1;
    if (GetTransUnitMgr()->ResumeEx(m_nSessionId.load()) != 0) return -1;
    m_bPlaying.store(true);
    return 0;
}

int32_t CStreamTrans::RandomPlayEx(const char* pszStart, const char* pszEnd) {
    if (CheckSession() != 0) return -1;
    if (GetTransUnitMgr()->RandomPlayEx(m_nSessionId.load(), pszStart, pszEnd) != 0) return -1;
    m_bPlaying.store(true);
    return 0;
}

int32_t CStreamTrans::ChangeRateEx(float fRate, int32_t nFlag) {
    if (CheckSession() != 0) return -1;
    // With nFlag 0 a running stream is paused before its rate changes. If the rate change then
    // fails, the flag stays false to match that pause, and a second try does not pause again.
    if (nFlag == 0 && m_bPlaying.load()) {
        if (GetTransUnitMgr()->PauseEx(m_nSessionId.load()) != 0) return -1;
        m_bPlaying.store(false);
    }
    if (GetTransUnitMgr()->ChangeRateEx(m_nSessionId.load(), fRate) != 0) return -1;
    m_bPlaying.store(true);
    return 0;
}

// ---------------------------------------------------------------------------
// Library callbacks
// ---------------------------------------------------------------------------

void CStreamTrans::Forward(int32_t nMsg) {
    if (m_bOpening.load() && !m_bHeaderArrived.load()) {
        // The session ended before it described the stream: the open fails
        // now instead of waiting out its time-outs.
        m_bOpenFailed.store(true);
        // Open may be in either of its two waits, so both are posted, after the failure flag is
        // set.
        MOX_SemPost(&m_hRedirectSem);
        MOX_SemPost(&m_hHeaderSem);
        return;
    }
    if (!m_pfnCallback) return;
    try {
        m_pfnCallback(nMsg, TRANS_DATA_HEADER, m_abHeader, 0, m_pUser);
    } catch (...) {
        // An owner's exception must not unwind into the library's thread.
    }
}

int32_t CStreamTrans::OnDescribe(void* pRecord, const char* pszLocation, const uint32_t* pLength) {
    // Without a record the answer is a redirect, and -1 is returned even when the location was
    // stored. That is why OpenOnce looks at the redirect URL after a failed start.
    if (!pRecord) {
        if (!pszLocation || !pLength) return -1;
        const uint32_t nLength = *pLength;
        if (nLength > STREAM_TRANS_LOCATION_MAX) return -1;
        // strnlen stops at the given length, so the text need not end in a zero. Leading spaces
        // are cut off, and a location of nothing but spaces is refused.
        std::string strLocation(pszLocation, strnlen(pszLocation, nLength));
        const size_t nFirst = strLocation.find_first_not_of(' ');
        if (nFirst == std::string::npos) return -1;
        strLocation.erase(0, nFirst);
        std::memset(m_szRedirectUrl, 0, sizeof(m_szRedirectUrl));
        std::memcpy(m_szRedirectUrl, strLocation.data(), strLocation.size());
        m_bWaitRedirect.store(false);
        // Posted only after the whole location is stored, since Open reads it as soon as it wakes.
        MOX_SemPost(&m_hRedirectSem);
        return -1;
    }
    // The exchange lets only the first answer of an attempt post; a repeated description leaves no
    // surplus post behind.
    if (m_bWaitRedirect.exchange(false)) MOX_SemPost(&m_hRedirectSem);
    const char* pszText = static_cast<const char*>(pRecord) + STREAM_TRANS_DESCRIBE_HEX_OFFSET;
    // Converted into a local buffer first, so text that cannot be converted leaves the stored
    // header as it was.
    uint8_t abHeader[QOR_MEDIAINFO_SIZE];
    if (ConvertStrToStreamHeader(pszText, abHeader) != 0) {
        WriteDebugLog("[%d] proc_describe ConvertStrToStreamHeader failed\n", m_nSessionId.load());
        return -1;
    }
    std::memcpy(m_abHeader, abHeader, sizeof(abHeader));
    m_nHeaderLen = QOR_MEDIAINFO_SIZE;
    // Header and length are complete before the flag and the post that let Open copy them.
    m_bHeaderArrived.store(true);
    MOX_SemPost(&m_hHeaderSem);
    return 0;
}

void CStreamTrans::OnSsrc(const char* pszText) {
    if (!pszText) return;
    uint32_t uSsrc = 0;
    if (!ParseHex32(pszText, &uSsrc)) return;
    // The first SSRC is kept for the session and each later one replaces the second: after 1, 2
    // and 3, packets of 1 and 3 pass. The value is stored before its flag, so a data callback that
    // sees the flag also finds the value.
    if (!m_bSsrcKnown.load()) {
        m_uSsrc1.store(uSsrc);
        m_bSsrcKnown.store(true);
    } else {
        m_uSsrc2.store(uSsrc);
        m_bSsrc2Set.store(true);
    }
}

void CStreamTrans::OnLibraryMessage(int32_t nSession, int32_t nOption, void* p1, int32_t n2, void* p3,
                                    uint32_t* pLen4) {
    WriteDebugLog("[%d] stream trans message option %d, value %d", nSession, nOption, n2);
    // A message for a session without a table entry, such as one already closed, is dropped. The
    // meaning of the pointers depends on the option: p1 is the record of a description but the
    // text of an SSRC.
    CStreamTrans* pTrans = FindSession(nSession);
    if (!pTrans) return;
    switch (nOption) {
    case TRANS_OPT_DESCRIBE: pTrans->OnDescribe(p1, static_cast<const char*>(p3), pLen4); break;
    case TRANS_OPT_SSRC: pTrans->OnSsrc(static_cast<const char*>(p1)); break;
    case TRANS_OPT_EXCEPTION: pTrans->Forward(TRANS_MSG_TIMEOUT); break;
    case TRANS_OPT_CLOSED: pTrans->Forward(TRANS_MSG_CLOSED); break;
    default: break;
    }
}

bool CStreamTrans::SsrcAccepted(const uint8_t* pData, uint32_t nLength) const {
    // Filtering applies to the SSRC mode alone, and until an SSRC is known every packet passes.
    if (m_nMode != STREAM_TRANS_MODE_SSRC || !m_bSsrcKnown.load()) return true;
    // A block too short to carry an SSRC is no packet of another source.
    if (nLength < 12) return true;
    // An RTP header carries its SSRC in bytes 8 to 11, in network byte order.
    const uint32_t uSsrc = ReadBe32(pData + 8);
    return uSsrc == m_uSsrc1.load() || (m_bSsrc2Set.load() && uSsrc == m_uSsrc2.load());
}

// The sink that OnData gives to the assembler; pUser is the transport itself, not the owner's
// pointer, which is taken from the object.
void CStreamTrans::DeliverRecord(const uint8_t* pData, uint32_t nLength, void* pUser) {
    CStreamTrans* pTrans = static_cast<CStreamTrans*>(pUser);
    if (pTrans->m_pfnCallback)
        pTrans->m_pfnCallback(TRANS_MSG_DATA, TRANS_DATA_STREAM, pData, nLength, pTrans->m_pUser);
}

void CStreamTrans::OnData(const uint8_t* pData, uint32_t nLength) {
    // Data that comes while no session is set is dropped.
    if (m_nSessionId.load() == -1 || !pData) return;
    if (!SsrcAccepted(pData, nLength)) return;
    // Raw TCP blocks are not whole packets, so they go through the assembler, and the owner is
    // called once for each complete record.
    if (m_nMode == STREAM_TRANS_MODE_TCP_RAW) {
        m_tcp.Input(pData, nLength, &CStreamTrans::DeliverRecord, this, m_nSessionId.load());
        return;
    }
    if (m_pfnCallback) m_pfnCallback(TRANS_MSG_DATA, TRANS_DATA_STREAM, pData, nLength, m_pUser);
}

void CStreamTrans::OnLibraryData(int32_t nSession, int32_t, int32_t, const uint8_t* pData, uint32_t nLength) {
    CStreamTrans* pTrans = FindSession(nSession);
    if (pTrans) pTrans->OnData(pData, nLength);
}

}  // namespace gafren
