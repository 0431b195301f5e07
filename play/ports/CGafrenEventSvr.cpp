// The event-server road: the network stream client link of a play port.
#include "play/ports/CGafrenEventSvr.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/codec/Base64.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/CTesvarUnit.h"
#include "play/transports/MediaHeader.h"
#include "play/transports/StreamUrl.h"

namespace gafren {

namespace {

// Links a play port to the Tesvar stream unit. OpenStream puts the user part of the credential
// into the URL, stores the port's sink and opens a session; after that the library calls
// dataHandler, which offers the player one stream description and forwards the stream blocks. A
// negative m_nSession means that no link exists, and opening, closing and the destructor rely on
// it. The callbacks carry a bare pointer to this object, so the session has to be closed before
// the object goes.
const char kEventSvrMark[] = "&EventSvr";
const char kDigestMark[] = ":digest";
const char kSchemeEnd[] = "//";

enum : uint32_t {
    // The link's player buffer, whatever the stream.
    TESVAR_LINK_PLAYER_BUF = 6144000,
    TESVAR_STATUS_OK = 200,
    TESVAR_STATUS_PARTIAL = 206,
    TESVAR_STATUS_PAUSE = 0,
    TESVAR_STATUS_RUN = 1,
};

enum : uint16_t {
    COMPACT_MEDIA_VERSION = 0x0101,
    COMPACT_AUDIO_CHANNELS = 1,
};

const uint16_t kCompactSystemFormats[] = {2, 3, 4, 6};
const uint16_t kCompactCodecs[] = {3, 4, 0x0100, 0x2001, 0x7110, 0x7111};

// Gives the value back when the list holds it and 0 otherwise: 6 as a system format stays 6, while
// 5 becomes 0. The list length is deduced from the array.
template <size_t N>
uint16_t Known(uint16_t uValue, const uint16_t (&auKnown)[N]) {
    return std::find(auKnown, auKnown + N, uValue) != auKnown + N ? uValue : 0;
}

// Built byte by byte, so neither the alignment of the block nor the byte order of the machine
// matters: the bytes 01 20 give 0x2001.
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadLe32(const uint8_t* p) {
    // Each byte is widened before its shift; a top byte of 0x80 or more would otherwise not fit a
    // signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// One load for every port: the unit's count stays at one for GF_FiniLib.
std::mutex g_lockUnitLoad;

// The lock covers both test and load, so two ports starting together cannot both load the unit.
// The state is asked again afterwards because the loader's result is not used.
bool EnsureUnitLoaded() {
    std::lock_guard<std::mutex> guard(g_lockUnitLoad);
    if (!CTesvarUnit::IsLoaded()) CTesvarUnit::LoadTesvarUnitLib();
    return CTesvarUnit::IsLoaded();
}

// Overwrites the characters but keeps the length, so a string is wiped only after its last use.
void Wipe(std::string& str) { std::fill(str.begin(), str.end(), '\0'); }

// The user part of the session URL: the decoded credential up to ":digest"
// ("" without one).
std::string UserPart(const char* pszCredential) {
    if (!pszCredential || !*pszCredential) return std::string();
    const size_t nText = std::strlen(pszCredential);
    // One zero byte more than the decoder is told of, so the decoded text is always terminated
    // when it is read as a C string below.
    std::vector<unsigned char> decoded(Base64DecodedMaxSize(nText) + 1, 0);
    const int nDecoded = Base64Decode(decoded.data(), decoded.size() - 1, pszCredential);
    std::string strUser;
    if (nDecoded > 0) {
        strUser.assign(reinterpret_cast<const char*>(decoded.data()));
        // "u1:digest:abc" leaves "u1"; text without the mark is kept whole. A credential that does
        // not decode gives an empty user part.
        const size_t nDigest = strUser.find(kDigestMark);
        if (nDigest != std::string::npos) strUser.resize(nDigest);
    }
    std::fill(decoded.begin(), decoded.end(), 0);
    return strUser;
}

}  // namespace

void BuildCompactMediaHeader(uint16_t uSystem, uint16_t uVideo, uint16_t uAudio,
                             uint8_t abHeader[TESVAR_LINK_HEADER_SIZE]) {
    QOR_MEDIAINFO info;
    // Cleared first so that the fields not set below reach BuildMediaHeader as zero.
    std::memset(&info, 0, sizeof(info));
    std::memcpy(info.media_fourcc, QOR_MEDIAINFO_FOURCC, sizeof(info.media_fourcc));
    info.media_version = COMPACT_MEDIA_VERSION;
    info.system_format = Known(uSystem, kCompactSystemFormats);
    info.video_format = Known(uVideo, kCompactCodecs);
    info.audio_format = Known(uAudio, kCompactCodecs);
    info.audio_channels = COMPACT_AUDIO_CHANNELS;
    BuildMediaHeader(&info, abHeader);
}

// Ends the session while the members that the callbacks use still exist.
CGafrenEventSvr::~CGafrenEventSvr() { CloseStream(); }

const STREAM_TRANSPORT_TRAITS& CGafrenEventSvr::Traits() const {
    // Filled by position, so the order must follow the struct's fields; the one buffer size serves
    // two of them.
    static const STREAM_TRANSPORT_TRAITS kTraits = {false, false, false, TESVAR_LINK_PLAYER_BUF, TESVAR_LINK_PLAYER_BUF,
                                                    true,  true};
    return kTraits;
}

int32_t CGafrenEventSvr::OpenStream(const STREAM_OPEN_PARAMS& params, uint8_t* pHeader, uint32_t* pHeaderLen) {
    (void)pHeader;
    // A length of zero tells the caller that no header is there yet. The description comes later
    // through the sink.
    if (pHeaderLen) *pHeaderLen = 0;
    if (m_bStopping.load()) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    if (!params.pszUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    if (!EnsureUnitLoaded()) return -1;  // the loader stored its error
    std::string strKept(params.pszUrl);
    // Everything from the mark on is cut before the URL goes to the unit.
    const size_t nMark = strKept.find(kEventSvrMark);
    if (nMark != std::string::npos) strKept.resize(nMark);
    const size_t nScheme = strKept.find(kSchemeEnd);
    if (nScheme == std::string::npos) {
        // Nowhere to put the user part: refused rather than guessed.
        WriteDebugLog("CGafren::StartPlay network stream client url without \"//\"\n");
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::string strUser = UserPart(params.pszCredential);
    const size_t nAfter = nScheme + std::strlen(kSchemeEnd);
    std::string strUrl = strKept.substr(0, nAfter) + strUser + "@" + strKept.substr(nAfter);
    Wipe(strUser);
    WriteDebugLog("CGafren::StartPlay network stream client url[%s]\n", StreamUrlForLog(strUrl).c_str());
    // The user pointer goes in before the function, because Deliver loads the function first and
    // must then find the matching user. Both are set before the link opens, since deliveries may
    // begin during the open.
    m_pSinkUser.store(params.pUser);
    m_pfnSink.store(params.pfnCallback);
    const int32_t iResult = OpenTesvarLink(strUrl);
    Wipe(strUrl);
    return iResult;
}

int32_t CGafrenEventSvr::OpenTesvarLink(const std::string& strUrl) {
    if (m_nSession.load() >= 0) {
        SetSDKLastError(GF_ERROR_ORDER_ERROR);
        return -1;
    }
    std::memset(m_abHeader, 0, sizeof(m_abHeader));
    // The object can be opened again after a close, so what dataHandler learned of the earlier
    // session must not carry over.
    m_bHeaderStored = m_bPlayerOpened = m_bStatusSeen = false;
    const int32_t nSession = CTesvarUnit::Tesvar_Creat(strUrl.c_str());
    if (nSession < 0) {
        WriteDebugLog("CGafren::OpenTesvarLink TVR_Create failed[%d]\n", nSession);
        if (nSession != -1) SetSDKLastError(static_cast<uint32_t>(nSession));  // -1 is the unit's own refusal
        return -1;
    }
    // Their failures leave the library's defaults, which serve as well.
    CTesvarUnit::Tesvar_SetTransmitMode(nSession);
    CTesvarUnit::Tesvar_SetMsgCallBack(nSession, &CGafrenEventSvr::MessageHandler, this);
    CTesvarUnit::Tesvar_SetTimeout(nSession);
    CTesvarUnit::Tesvar_SetPullStreamType(nSession);
    // Stored before the open, so the session number is already in place when the first callbacks
    // arrive.
    m_nSession.store(nSession);
    const int32_t iOpen = CTesvarUnit::Tesvar_OpenEx(nSession, &CGafrenEventSvr::dataHandler, this);
    if (iOpen == 0) {
        // Tells CloseTesvarLink that Tesvar_Close is due; a session that never opened is only
        // destroyed.
        m_bOpened = true;
        return 0;
    }
    WriteDebugLog("CGafren::OpenTesvarLink TVR_OpenEx failed[0x%x]\n", static_cast<unsigned>(iOpen));
    if (iOpen != -1) SetSDKLastError(static_cast<uint32_t>(iOpen));
    // Placed before Tesvar_Destroy so that the caller finds the error of the failed open and not
    // one from the cleanup.
    CKeepLastError keep;
    CTesvarUnit::Tesvar_Destroy(nSession);
    m_nSession.store(-1);
    return -1;
}

int32_t CGafrenEventSvr::CloseTesvarLink() {
    const int32_t nSession = m_nSession.load();
    if (nSession < 0) return -1;
    CKeepLastError keep;
    if (m_bOpened) CTesvarUnit::Tesvar_Close(nSession);  // the library's last delivery is over
    CTesvarUnit::Tesvar_Destroy(nSession);
    m_bOpened = false;
    m_nSession.store(-1);
    return 0;
}

// Closing a link that is not there succeeds, so the destructor may follow an earlier CloseStream.
// CloseTesvarLink itself answers -1 in that case.
int32_t CGafrenEventSvr::CloseStream() { return m_nSession.load() < 0 ? 0 : CloseTesvarLink(); }

// Nothing is left to start, since OpenTesvarLink has already opened the session with its data
// callback.
int32_t CGafrenEventSvr::StartStream(const char*, const char*, float) { return 0; }

int32_t CGafrenEventSvr::PauseStream() {
    const uint32_t uStatus = TESVAR_STATUS_PAUSE;
    return CTesvarUnit::Tesvar_ChangeStatus(m_nSession.load(), &uStatus) == 0 ? 0 : -1;
}

int32_t CGafrenEventSvr::ResumeStream(float fRate, int32_t, bool, float* pfApplied) {
    const uint32_t uStatus = TESVAR_STATUS_RUN;
    if (CTesvarUnit::Tesvar_ChangeStatus(m_nSession.load(), &uStatus) != 0) return -1;
    // Written only when the unit accepted the change. It hands back the requested rate, which
    // CGafren::Resume then goes by.
    if (pfApplied) *pfApplied = fRate;
    return 0;
}

int32_t CGafrenEventSvr::SeekStream(const char*, const char*) {
    SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
    return -1;
}

// CGafren::Fast and Slow stop at this refusal before they touch the player, so the speed stays as
// it was.
int32_t CGafrenEventSvr::SetStreamRate(float, int32_t) {
    SetSDKLastError(GF_ERROR_NOSUPPORT_ERROR);
    return -1;
}

void CGafrenEventSvr::Deliver(int iMessage, int iDataType, const uint8_t* pData, uint32_t nLength) {
    const StreamTransDataCallBack pfn = m_pfnSink.load();
    if (pfn) pfn(iMessage, iDataType, pData, nLength, m_pSinkUser.load());
}

// True when the sink answers 0, which the port does once its player is open. If a final offer
// fails, the port reports a play exception to the page; a failed try is only logged there, so
// another description can follow.
bool CGafrenEventSvr::OfferHeader(const uint8_t* pHeader, uint32_t nLength, bool bFinal) {
    const StreamTransDataCallBack pfn = m_pfnSink.load();
    return pfn && pfn(TRANS_MSG_DATA, bFinal ? TRANS_DATA_HEADER : TRANS_DATA_HEADER_TRY, pHeader, nLength,
                      m_pSinkUser.load()) == 0;
}

// On the library's thread. The player opens once, from the first usable
// description; blocks shorter than their record are ignored.
void CGafrenEventSvr::dataHandler(int32_t, int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser) {
    CGafrenEventSvr* pThis = static_cast<CGafrenEventSvr*>(pUser);
    if (!pThis || !pData) return;
    switch (nType) {
    case TESVAR_DATA_SDP:
        if (pThis->m_bPlayerOpened || nLength == 0) return;
        // Set before the offer and kept even if it fails, so no later description, status or
        // compact block opens the player a second time.
        pThis->m_bPlayerOpened = true;
        // A description the player refuses gives way to the stored header.
        if (!pThis->OfferHeader(pData, nLength, !pThis->m_bHeaderStored) && pThis->m_bHeaderStored)
            pThis->OfferHeader(pThis->m_abHeader, TESVAR_LINK_HEADER_SIZE, true);
        return;
    case TESVAR_DATA_HEADER:
        // A longer block is cut to the record size. Storing does not open the player; the header
        // waits for a refused description or a good status.
        if (nLength < TESVAR_LINK_HEADER_SIZE) return;
        std::memcpy(pThis->m_abHeader, pData, TESVAR_LINK_HEADER_SIZE);
        pThis->m_bHeaderStored = true;
        return;
    // Both kinds reach the port as the same stream data, whether or not the player has been
    // opened.
    case TESVAR_DATA_STREAM_1:
    case TESVAR_DATA_STREAM_2: pThis->Deliver(TRANS_MSG_DATA, TRANS_DATA_STREAM, pData, nLength); return;
    case TESVAR_DATA_STATUS: {
        if (nLength < TESVAR_LINK_STATUS_SIZE) return;
        const uint32_t auStatus[2] = {ReadLe32(pData), ReadLe32(pData + 4)};
        // Needs 200 or 206 in the first word and a non-zero second word: {206, 1} goes on, {200,
        // 0} is ignored and a later status can still open the player.
        if ((auStatus[0] != TESVAR_STATUS_OK && auStatus[0] != TESVAR_STATUS_PARTIAL) || auStatus[1] == 0) return;
        pThis->m_bStatusSeen = true;
        if (pThis->m_bPlayerOpened) return;
        pThis->m_bPlayerOpened = true;
        pThis->OfferHeader(pThis->m_abHeader, TESVAR_LINK_HEADER_SIZE, true);
        return;
    }
    case TESVAR_DATA_COMPACT: {
        if (nLength < TESVAR_LINK_COMPACT_SIZE || pThis->m_bPlayerOpened) return;
        // The first six bytes hold the system, video and audio formats, two bytes each, from which
        // a full header is built in place of a stored one.
        const uint16_t auFormats[3] = {ReadLe16(pData), ReadLe16(pData + 2), ReadLe16(pData + 4)};
        uint8_t abHeader[TESVAR_LINK_HEADER_SIZE];
        BuildCompactMediaHeader(auFormats[0], auFormats[1], auFormats[2], abHeader);
        pThis->m_bPlayerOpened = true;
        pThis->OfferHeader(abHeader, TESVAR_LINK_HEADER_SIZE, true);
        return;
    }
    default: return;
    }
}

void CGafrenEventSvr::MessageHandler(int32_t nSession, int32_t nMessage, void* pData, uint32_t nLength, void* pUser) {
    WriteDebugLog("CGafren::TesvarLink message session[%d] message[%d] data[%p] length[%u]\n", nSession, nMessage,
                  pData, nLength);
    // A lost session is a failed stream; the port starts it again.
    if (nMessage == TVR_MSG_CONNECTION_LOST && pUser)
        static_cast<CGafrenEventSvr*>(pUser)->Deliver(TRANS_MSG_ERROR, TRANS_DATA_STREAM, nullptr, 0);
}

}  // namespace gafren
