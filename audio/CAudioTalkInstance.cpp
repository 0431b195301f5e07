/*
 * Holds a two-way voice talk with a device over one RTSP connection on TCP. StartTalk opens the
 * sound devices, connects, and starts two threads: one reads the connection, the other runs
 * DESCRIBE, SETUP and PLAY. The reader splits the stream into audio records, which go to the play
 * handle, and replies, which go through a buffer and a semaphore to the waiting request. Once PLAY
 * is answered, the capture callback wraps each sound frame in an RTP packet and sends it on the
 * same connection. StopTalk reverses this in a fixed order: sound, dialogue thread, TEARDOWN,
 * reader, socket, semaphores.
 */
#include "audio/CAudioTalkInstance.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/AudioDevices.h"
#include "audio/CAudioModule.h"
#include "core/codec/Base64.h"
#include "core/codec/Md5.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"

namespace gafren {

namespace {

const char kUserAgent[] = "VorlaPlayer-1.00.00.081112";
const char kRtspScheme[] = "rtsp://";

// Only -1 is refused, by StartAudio. Any value other than these three, 0 or 7 for example, selects
// kDefaultMode.
enum ERtspTalkMode : int32_t { RTSP_TALK_ALAW = 1, RTSP_TALK_ULAW = 2, RTSP_TALK_REFUSED = -1 };

// One audio format. Codec, rate and bit rate go to the sound library in m_param, while payload
// type and clock go into the RTP headers.
struct TalkModeRow {
    uint32_t uCodec, uPayloadType, uRate, uBitRate, uClock;
};
// Values follow the field order codec, payload type, rate, bit rate, clock. Payload types 8 and 0
// are the fixed RTP numbers for A-law and mu-law audio.
const TalkModeRow kAlaw = {1, 8, 8000, 64000, 8000};
const TalkModeRow kUlaw = {2, 0, 8000, 64000, 8000};
// Payload type 98 lies in RTP's dynamic range, 96 to 127.
const TalkModeRow kDefaultMode = {3, 98, 16000, 16000, 16000};

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The quoted value after key=" in a challenge, up to the next quote.
bool QuotedValue(const std::string& strText, const char* pszKey, size_t uMax, std::string* pValue) {
    // The opening quote is part of the search key, so an unquoted value is not found. The search
    // is case-sensitive.
    const std::string strKey = std::string(pszKey) + "=\"";
    const std::string::size_type uAt = strText.find(strKey);
    if (uAt == std::string::npos) return false;
    const std::string::size_type uStart = uAt + strKey.size();
    const std::string::size_type uEnd = strText.find('"', uStart);
    // A value over the limit is refused, not shortened: a cut realm or nonce would yield a digest
    // that does not match the server's. The output is untouched on failure.
    if (uEnd == std::string::npos || uEnd - uStart > uMax) return false;
    *pValue = strText.substr(uStart, uEnd - uStart);
    return true;
}

std::string Md5Text(const std::string& s) {
    // The return builds the string up to the terminating zero, so MD5_HEX_SIZE has to include room
    // for it.
    char szHex[MD5_HEX_SIZE];
    MD5Hex(s.data(), s.size(), szHex);
    return szHex;
}

}  // namespace

CAudioTalkInstance::CAudioTalkInstance(int32_t iIndex) : CEngineSession(iIndex) {
    m_pTcpBuffer = CRingBuffer::Create(RTSP_TALK_TCP_BUFFER);
    m_pReplyBuffer = CRingBuffer::Create(RTSP_TALK_REPLY_BUFFER);
    // Destroys both buffers by hand because the destructor does not run for an object whose
    // constructor throws.
    if (!m_pTcpBuffer || !m_pReplyBuffer || !m_pTcpBuffer->IsValid() || !m_pReplyBuffer->IsValid()) {
        CRingBuffer::Destroy(&m_pTcpBuffer);
        CRingBuffer::Destroy(&m_pReplyBuffer);
        throw std::bad_alloc();
    }
}

CAudioTalkInstance::~CAudioTalkInstance() {
    // The order matters: sound stops first so the capture callback no longer uses this object,
    // then the threads end, and only then do the socket and the buffers they use go away. After a
    // StopTalk these steps find nothing left to do.
    m_bStop = true;
    StopAudio();
    EndThreads();
    CloseSocket();
    CRingBuffer::Destroy(&m_pTcpBuffer);
    CRingBuffer::Destroy(&m_pReplyBuffer);
}

bool CAudioTalkInstance::BuildDigest(const std::string& strChallenge, const char* pszMethod, const std::string& strUri,
                                     const std::string& strUser, const std::string& strPassword, std::string* pAnswer) {
    // Digest authentication in its simple form without qop. The answer is MD5 over HA1, nonce and
    // HA2, where HA1 covers user, realm and password, and HA2 covers method and URI. Since the
    // method is part of the hash, an answer for DESCRIBE does not serve for SETUP, and callers
    // build a new one for each method.
    std::string strRealm, strNonce;
    if (!QuotedValue(strChallenge, "realm", RTSP_REALM_MAX, &strRealm) ||
        !QuotedValue(strChallenge, "nonce", RTSP_NONCE_MAX, &strNonce))
        return false;
    const std::string strHa1 = Md5Text(strUser + ":" + strRealm + ":" + strPassword);
    const std::string strHa2 = Md5Text(std::string(pszMethod) + ":" + strUri);
    const std::string strResponse = Md5Text(strHa1 + ":" + strNonce + ":" + strHa2);
    *pAnswer = "Digest username=\"" + strUser + "\", realm=\"" + strRealm + "\", nonce=\"" + strNonce + "\", uri=\"" +
               strUri + "\", response=\"" + strResponse + "\"";
    return true;
}

std::string CAudioTalkInstance::ReplyHeader(const std::string& strReply, const char* pszName) {
    // The name is searched in a lower-cased copy but the value is cut from the original, which
    // keeps its letter case. The positions agree because lower-casing works byte by byte and keeps
    // the length.
    const std::string strLower = Lower(strReply);
    // The leading line break ties the match to the start of a line, so the name is not found
    // inside another header's value. For "Session", the line "Session: 1234" gives "1234" after
    // trimming.
    const std::string strKey = "\r\n" + Lower(pszName) + ":";
    std::string::size_type uAt = strLower.find(strKey);
    if (uAt == std::string::npos) return std::string();
    uAt += strKey.size();
    const std::string::size_type uEnd = strReply.find("\r\n", uAt);
    // A header whose line end has not arrived counts as missing.
    if (uEnd == std::string::npos) return std::string();
    std::string v = strReply.substr(uAt, uEnd - uAt);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.erase(0, 1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.pop_back();
    return v;
}

std::string CAudioTalkInstance::AudioControlUrl(const std::string& strReply, const std::string& strUrl) {
    // The session description has one section per medium, each opened by an "m=" line. The audio
    // section's control attribute names the track that SETUP must ask for; an empty result ends
    // the dialogue.
    const std::string::size_type uAudio = strReply.find("m=audio");
    if (uAudio == std::string::npos) return std::string();
    // the control line of the audio section: before the next media line
    const std::string::size_type uNextMedia = strReply.find("\nm=", uAudio + 1);
    std::string::size_type uAt = strReply.find("a=control:", uAudio);
    // A control line past the next media line belongs to another medium, such as video, and must
    // not be taken for the audio track.
    if (uAt == std::string::npos || (uNextMedia != std::string::npos && uAt > uNextMedia)) return std::string();
    uAt += std::strlen("a=control:");
    std::string::size_type uEnd = strReply.find_first_of("\r\n", uAt);
    std::string strControl = strReply.substr(uAt, uEnd == std::string::npos ? std::string::npos : uEnd - uAt);
    while (!strControl.empty() && strControl.back() == ' ')
        strControl.pop_back();
    if (strControl.empty()) return std::string();
    // Three forms are handled: a full RTSP URL is used as it is, "*" means the session URL itself,
    // and anything else is relative to that URL.
    if (Lower(strControl).compare(0, std::strlen(kRtspScheme), kRtspScheme) == 0) return strControl;
    if (strControl == "*") return strUrl;
    // A base ending in "/live" with control "trackID=1" ends in "/live/trackID=1"; a base already
    // ending in a slash gets no second one. Calling back() needs a non-empty URL, which
    // ConnectServer has ensured by then.
    return strUrl + (strUrl.back() == '/' ? "" : "/") + strControl;
}

int32_t CAudioTalkInstance::StartAudio() {
    char szCapture[AUDIO_DEVICE_NAME] = {};
    char szPlay[AUDIO_DEVICE_NAME] = {};
    uint32_t uCaptureDevice = 0, uPlayDevice = 0;
    if (PickAudioDevice(true, &uCaptureDevice, szCapture) != 0 || PickAudioDevice(false, &uPlayDevice, szPlay) != 0)
        return -1;
    CAudioModule* pModule = GetAudioModule();
    uint32_t uHandle = 0;
    if (pModule->CreateCaptureHandle(&uHandle, szCapture) != 0) return -1;
    // The handle is recorded at once, so StopAudio can release it if any later step fails.
    m_iCapture = static_cast<int32_t>(uHandle);
    if (pModule->CreatePlayHandle(&uHandle, szPlay) != 0) {
        StopAudio();
        return -1;
    }
    m_iPlay = static_cast<int32_t>(uHandle);
    // Both handles exist by now, so the refusal has to go through StopAudio as well.
    if (m_iTalkMode == RTSP_TALK_REFUSED) {
        StopAudio();
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    const TalkModeRow& row =
        m_iTalkMode == RTSP_TALK_ALAW ? kAlaw : (m_iTalkMode == RTSP_TALK_ULAW ? kUlaw : kDefaultMode);
    m_uPayloadType = row.uPayloadType;
    m_uClockRate = row.uClock;
    m_param = AUDIO_PARAM{};
    m_param.nChannels = 1;
    m_param.nBitsPerSample = 16;
    m_param.nSampleRate = row.uRate;
    m_param.nBitRate = row.uBitRate;
    m_param.nCodec = row.uCodec;
    const uint32_t uCapture = static_cast<uint32_t>(m_iCapture);
    const uint32_t uPlay = static_cast<uint32_t>(m_iPlay);
    // The library receives this object as user pointer, so capture must be stopped and its handle
    // released before the object goes away.
    if (pModule->RegisterOutputDataCallBackEx(uCapture, &m_param, &AudioCaptureCallBack, this) != 0 ||
        pModule->OpenStream(uPlay, &m_param) != 0) {
        StopAudio();
        return -1;
    }
    // Taken before capture starts, because the callback measures its RTP timestamps from this tick
    // and may run as soon as StartCapture is called.
    m_uRtpStartTick = static_cast<uint32_t>(MOX_GetTickMs());
    if (pModule->StartCapture(uCapture) != 0) {
        StopAudio();
        return -1;
    }
    // Set only after success: StopAudio uses this flag, and m_bPlaying for the play side, to stop
    // only what was really started.
    m_bCapturing = true;
    if (pModule->StartPlay(uPlay) != 0) {
        StopAudio();
        return -1;
    }
    m_bPlaying = true;
    return 0;
}

void CAudioTalkInstance::StopAudio() {
    // the error of a failed start stays; each failing step here stores its own
    const uint32_t uError = GetSDKLastError();
    bool bFailed = false;
    CAudioModule* pModule = GetAudioModule();
    // Handle values below 0 mean "none", which makes a second call do nothing. Each side is
    // stopped before its handle is released.
    if (m_iCapture >= 0) {
        if (m_bCapturing && pModule->StopCapture(static_cast<uint32_t>(m_iCapture)) != 0) bFailed = true;
        m_bCapturing = false;
        if (pModule->ReleaseCaptureHandle(static_cast<uint32_t>(m_iCapture)) != 0) bFailed = true;
        m_iCapture = -1;
    }
    if (m_iPlay >= 0) {
        if (m_bPlaying && pModule->StopPlay(static_cast<uint32_t>(m_iPlay)) != 0) bFailed = true;
        m_bPlaying = false;
        if (pModule->ReleasePlayHandle(static_cast<uint32_t>(m_iPlay)) != 0) bFailed = true;
        m_iPlay = -1;
    }
    // The error is put back only if all steps succeeded; otherwise the error of the failed step
    // remains.
    if (!bFailed) SetSDKLastError(uError);
}

int32_t CAudioTalkInstance::ConnectServer() {
    const std::string::size_type uScheme = m_strUrl.find(kRtspScheme);
    if (uScheme == std::string::npos) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    const std::string::size_type uHost = uScheme + std::strlen(kRtspScheme);
    const std::string::size_type uColon = m_strUrl.find(':', uHost);
    const std::string::size_type uSlash = uColon == std::string::npos ? std::string::npos : m_strUrl.find('/', uColon);
    const std::string::size_type uFirstSlash = m_strUrl.find('/', uHost);
    // Requires host, colon, port and a slash, in that order. "cam:554/live" gives host "cam" and
    // port "554". Refused are an empty host, an empty port, a missing port, and a slash before the
    // colon as in "cam/live:554/x".
    if (uColon == std::string::npos || uSlash == std::string::npos || uColon == uHost ||
        (uFirstSlash != std::string::npos && uFirstSlash < uColon) || uSlash == uColon + 1) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    const std::string strHost = m_strUrl.substr(uHost, uColon - uHost);
    const std::string strPort = m_strUrl.substr(uColon + 1, uSlash - uColon - 1);
    // strtol alone would accept leading blanks, a sign, or text after the digits, so the port is
    // checked character by character first.
    for (char c : strPort) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
            return -1;
        }
    }
    const long lPort = std::strtol(strPort.c_str(), nullptr, 10);
    // An overlong digit string is caught here too, since strtol then returns the largest long.
    if (lPort <= 0 || lPort > 65535) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    MOX_ADDRESSINFO_T* pList = nullptr;
    if (MOX_GetAddressInfo(strHost.c_str(), nullptr, nullptr, &pList) != 0 || !pList) {
        SetSDKLastError(GF_ERROR_NETWORK_RESOLVE_ERROR);
        return -1;
    }
    char szText[64] = {};
    bool bFound = false;
    for (MOX_ADDRESSINFO_T* p = pList; p; p = p->next) {
        // The text form is copied into szText before the list is freed, so nothing points into the
        // list afterwards.
        if (!MOX_AddrToString(&p->addr, szText, sizeof(szText))) continue;
        if (std::strcmp(szText, "::1") != 0) {
            bFound = true;
            break;
        }
    }
    MOX_FreeAddressInfo(pList);
    MOX_ADDR_T addr;
    if (!bFound || MOX_MakeAddrByString(MOX_AF_INET, szText, static_cast<uint16_t>(lPort), &addr) != MOX_OK) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s == MOX_INVALID_SOCKET) {
        SetSDKLastError(GF_ERROR_NETWORK_SOCKET_ERROR);
        return -1;
    }
    // The socket is still local here, so a failed connect has to close it itself. Only a connected
    // socket is stored in m_hSocket, where the other methods can find it.
    if (MOX_ConnectWithTimeOut(s, &addr, RTSP_TALK_CONNECT_TIMEOUT_MS) != 0) {
        MOX_SocketClose(s);
        SetSDKLastError(GF_ERROR_NETWORK_CONNECT_ERROR);
        return -1;
    }
    MOX_SetNoDelay(s);  // audio packets are small and due now: no coalescing wait
    m_hSocket = s;
    return 0;
}

void CAudioTalkInstance::CloseSocket() {
    // The exchange lets just one caller obtain the socket, so two callers cannot close it twice.
    const MOX_SOCKET s = m_hSocket.exchange(MOX_INVALID_SOCKET);
    if (s != MOX_INVALID_SOCKET) MOX_SocketClose(s);
}

int32_t CAudioTalkInstance::StartTalk(const char* szUrl, const char* szCredential, int32_t iTalkMode) {
    m_iTalkMode = iTalkMode;
    m_uRecvCount = 0;
    // Leftover bytes of an earlier talk would otherwise be parsed as the start of the new stream.
    m_pTcpBuffer->Clear();
    m_pReplyBuffer->Clear();
    if (!szUrl || !szCredential) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    // Sound starts before the connection exists. Frames captured until then are dropped by the
    // callback, which waits for m_bPlayDone. Every failure from here on must therefore stop the
    // sound again.
    if (StartAudio() != 0) return -1;
    // ":" user ":" password, Base64 coded; the lines never carry it
    const size_t uTextLen = std::strlen(szCredential);
    std::vector<unsigned char> decoded(Base64DecodedMaxSize(uTextLen) + 1, 0);
    const int iBytes = Base64Decode(decoded.data(), decoded.size() - 1, szCredential, uTextLen);
    const char* pszFault = nullptr;
    std::string strText;
    if (iBytes <= 0)
        pszFault = "auth param error 3";
    else {
        strText.assign(reinterpret_cast<const char*>(decoded.data()), static_cast<size_t>(iBytes));
        // Decoded text ":admin:a:b" gives user "admin" and password "a:b": the first colon after
        // the leading one splits, so a password may contain colons but a user name may not. An
        // empty password is refused.
        if (strText[0] != ':')
            pszFault = "auth param error 2";
        else {
            const std::string strRest = strText.substr(1);
            const std::string::size_type uColon = strRest.find(':');
            if (uColon == std::string::npos)
                pszFault = "auth param error 0";
            else if (uColon + 1 >= strRest.size())
                pszFault = "auth param error 1";
            else {
                m_strUser = strRest.substr(0, uColon);
                m_strPassword = strRest.substr(uColon + 1);
            }
        }
    }
    if (pszFault) {
        WriteDebugLog("%s", pszFault);
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        StopAudio();
        return -1;
    }
    m_strUrl = szUrl;
    if (ConnectServer() != 0) {
        // StopAudio stores an error of its own when one of its steps fails, so the reason for the
        // failed connect is kept aside and restored.
        const uint32_t uError = GetSDKLastError();
        StopAudio();
        m_strUrl.clear();
        m_strUser.clear();
        m_strPassword.clear();
        SetSDKLastError(uError);
        return -1;
    }
    // Both semaphores start at 0 and must exist before the threads, which post to them.
    if (MOX_SemCreateEx(&m_semReply, 0, RTSP_TALK_SEM_MAX) != 0) {
        StopAudio();
        CloseSocket();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    if (MOX_SemCreateEx(&m_semStart, 0, RTSP_TALK_SEM_MAX) != 0) {
        MOX_SemDestroy(&m_semReply);
        StopAudio();
        CloseSocket();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    // Set only when both semaphores exist; the posts and destroys elsewhere check it.
    m_bSems = true;
    // The reader starts first because the dialogue thread waits for replies that only the reader
    // delivers. From here on, StopTalk does the whole clean-up after a failure.
    if (MOX_Thread_Create(&m_hRecvThread, &TcpRecvThread, this, RTSP_TALK_THREAD_STACK, 0) != 0) {
        m_hRecvThread = nullptr;
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        StopTalk();
        return -1;
    }
    if (MOX_Thread_Create(&m_hRtspThread, &RtspThread, this, RTSP_TALK_THREAD_STACK, 0) != 0) {
        m_hRtspThread = nullptr;
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        StopTalk();
        return -1;
    }
    // The wait is cut into rounds so that m_bStop is looked at between them. At most it lasts
    // RTSP_TALK_START_ROUNDS times RTSP_TALK_START_ROUND_MS.
    for (uint32_t i = 0; i < RTSP_TALK_START_ROUNDS && !m_bStop; ++i) {
        if (MOX_SemTimedWait(&m_semStart, RTSP_TALK_START_ROUND_MS) != 0) continue;
        // The semaphore only says that the dialogue ended or a stop was asked for; m_bPlayDone
        // tells success from both.
        if (m_bPlayDone) {
            WriteDebugLog("recv aduio sucess,url =%s!", m_strUrl.c_str());
            return 0;
        }
        break;
    }
    // The TEARDOWN and clean-up may store errors of their own, which would hide why the start
    // failed.
    const uint32_t uError = GetSDKLastError();
    StopTalk();
    SetSDKLastError(uError);
    return -1;
}

bool CAudioTalkInstance::SendLocked(const void* pData, uint32_t uLength) {
    // Requests and audio packets leave from different threads on one connection. Without the lock
    // their bytes could mix and the peer would lose the record boundaries.
    std::lock_guard<std::mutex> guard(m_lockSend);
    const MOX_SOCKET s = m_hSocket.load();
    if (s == MOX_INVALID_SOCKET) return false;
    // A partial send counts as failure.
    return MOX_Sendn(s, pData, static_cast<int32_t>(uLength), RTSP_TALK_SEND_TIMEOUT_MS) ==
           static_cast<int32_t>(uLength);
}

bool CAudioTalkInstance::SendRtspRequest(const char* pszMethod, const std::string& strUri, std::string* pReply,
                                         uint32_t uWaitMs) {
    char szRequest[RTSP_TALK_REQUEST_MAX + 1];
    const bool bAuth = !m_strAuthorization.empty();
    const char* pszAuth = m_strAuthorization.c_str();
    int iLen = -1;
    // The method decides the headers: DESCRIBE and SETUP carry no Session because the server has
    // not given one yet, PLAY adds a Range, and the last branch serves TEARDOWN. The Authorization
    // line appears only once a digest has been built.
    if (std::strcmp(pszMethod, "DESCRIBE") == 0) {
        iLen = bAuth ? std::snprintf(szRequest, sizeof(szRequest),
                                     "%s %s RTSP/1.0\r\nCSeq:%d\r\nAccept:application/sdp\r\nAuthorization: %s\r\n"
                                     "User-Agent:%s\r\n\r\n",
                                     pszMethod, strUri.c_str(), m_iCSeq, pszAuth, kUserAgent)
                     : std::snprintf(szRequest, sizeof(szRequest),
                                     "%s %s RTSP/1.0\r\nCSeq:%d\r\nAccept:application/sdp\r\nUser-Agent:%s\r\n\r\n",
                                     pszMethod, strUri.c_str(), m_iCSeq, kUserAgent);
    } else if (std::strcmp(pszMethod, "SETUP") == 0) {
        // Asks for RTP inside this TCP connection, with audio on channel 0. ParseTcpData and
        // AudioCaptureCallBack rely on that channel number.
        iLen = bAuth ? std::snprintf(szRequest, sizeof(szRequest),
                                     "%s %s RTSP/1.0\r\nCSeq:%d\r\nAuthorization: %s\r\n"
                                     "Transport:RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=0\r\nUser-Agent:%s\r\n\r\n",
                                     pszMethod, strUri.c_str(), m_iCSeq, pszAuth, kUserAgent)
                     : std::snprintf(szRequest, sizeof(szRequest),
                                     "%s %s RTSP/1.0\r\nCSeq:%d\r\n"
                                     "Transport:RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=0\r\nUser-Agent:%s\r\n\r\n",
                                     pszMethod, strUri.c_str(), m_iCSeq, kUserAgent);
    } else if (std::strcmp(pszMethod, "PLAY") == 0) {
        iLen = bAuth ? std::snprintf(szRequest, sizeof(szRequest),
                                     "%s %s RTSP/1.0\r\nCSeq:%d\r\nAuthorization: %s\r\nSession:%s\r\n"
                                     "Range:npt=0.000000-0.000000\r\nUser-Agent:%s\r\n\r\n",
                                     pszMethod, strUri.c_str(), m_iCSeq, pszAuth, m_strSession.c_str(), kUserAgent)
                     : std::snprintf(szRequest, sizeof(szRequest),
                                     "%s %s RTSP/1.0\r\nCSeq:%d\r\nSession:%s\r\n"
                                     "Range:npt=0.000000-0.000000\r\nUser-Agent:%s\r\n\r\n",
                                     pszMethod, strUri.c_str(), m_iCSeq, m_strSession.c_str(), kUserAgent);
    } else {
        iLen = bAuth ? std::snprintf(szRequest, sizeof(szRequest),
                                     "%s %s RTSP/1.0\r\nCSeq:%d\r\nAuthorization: %s\r\nSession:%s\r\n"
                                     "User-Agent:%s\r\n\r\n",
                                     pszMethod, strUri.c_str(), m_iCSeq, pszAuth, m_strSession.c_str(), kUserAgent)
                     : std::snprintf(szRequest, sizeof(szRequest),
                                     "%s %s RTSP/1.0\r\nCSeq:%d\r\nSession:%s\r\nUser-Agent:%s\r\n\r\n", pszMethod,
                                     strUri.c_str(), m_iCSeq, m_strSession.c_str(), kUserAgent);
    }
    // snprintf returns the length it wanted to write, even if the text was cut. The buffer has one
    // byte more than the limit, so a request of exactly RTSP_TALK_REQUEST_MAX characters still
    // fits with its terminator.
    if (iLen < 0 || iLen > static_cast<int>(RTSP_TALK_REQUEST_MAX)) {
        // refused rather than sent cut
        WriteDebugLog("RTSP talk %s request too long", pszMethod);
        SetSDKLastError(GF_ERROR_URL_ERROR);
        return false;
    }
    // Raised after formatting, so the first request of a dialogue carries CSeq 0 and the next 1. A
    // refused request uses no number.
    ++m_iCSeq;
    if (!SendLocked(szRequest, static_cast<uint32_t>(iLen))) return false;
    ++m_iSendCount;
    MOX_SemTimedWait(&m_semReply, uWaitMs);
    // a reply that came after the time-out but before this look is taken too
    *pReply = TakeReply();
    // The semaphore is also posted by a stop and by the end of the reader. Such a wake-up finds no
    // reply, and the request then fails at once.
    return !pReply->empty();
}

std::string CAudioTalkInstance::TakeReply() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Takes all that is buffered, up to the work buffer size, so replies that piled up come back
    // as one string.
    const uint32_t uUsed = std::min<uint32_t>(m_pReplyBuffer->Used(), RTSP_TALK_WORK_BUFFER);
    std::string s(uUsed, '\0');
    // The zero check comes first, so no empty read is attempted.
    if (uUsed == 0 || !m_pReplyBuffer->Read(&s[0], uUsed)) return std::string();
    return s;
}

void CAudioTalkInstance::DoRtspSession() {
    m_iCSeq = 0;
    std::string strReply;
    int iStatus = 0;
    // The status is read from the very start of the text, so a reply that does not begin with
    // "RTSP/1.0" and a number ends the dialogue.
    if (!SendRtspRequest("DESCRIBE", m_strUrl, &strReply) ||
        std::sscanf(strReply.c_str(), "RTSP/1.0 %d", &iStatus) != 1)
        return;
    if (iStatus == static_cast<int>(RTSP_STATUS_UNAUTHORIZED)) {
        // The challenge is kept because the later methods, TEARDOWN included, compute their own
        // answers from the same realm and nonce.
        m_strChallenge = ReplyHeader(strReply, "WWW-Authenticate");
        std::string strAnswer;
        if (!BuildDigest(m_strChallenge, "DESCRIBE", m_strUrl, m_strUser, m_strPassword, &strAnswer)) return;
        m_strAuthorization = strAnswer;
        // The digest is tried once. A second refusal is reported as a DESCRIBE error and not
        // repeated.
        if (!SendRtspRequest("DESCRIBE", m_strUrl, &strReply) ||
            std::sscanf(strReply.c_str(), "RTSP/1.0 %d", &iStatus) != 1 ||
            iStatus != static_cast<int>(RTSP_STATUS_OK)) {
            SetSDKLastError(GF_ERROR_TRANSSDK_DESCRIBE_ERROR);
            return;
        }
    } else if (iStatus != static_cast<int>(RTSP_STATUS_OK)) {
        return;
    }
    const std::string strControl = AudioControlUrl(strReply, m_strUrl);
    if (strControl.empty()) return;
    std::string strAnswer;
    // Skipped when the server sent no challenge; m_strAuthorization then stays empty and the
    // requests go out without that header.
    if (!m_strChallenge.empty() && BuildDigest(m_strChallenge, "SETUP", m_strUrl, m_strUser, m_strPassword, &strAnswer))
        m_strAuthorization = strAnswer;
    if (!SendRtspRequest("SETUP", strControl, &strReply) ||
        std::sscanf(strReply.c_str(), "RTSP/1.0 %d", &iStatus) != 1 || iStatus != static_cast<int>(RTSP_STATUS_OK))
        return;
    m_strSession = ReplyHeader(strReply, "Session");
    // PLAY and TEARDOWN must name the session, so without an id the dialogue cannot go on.
    if (m_strSession.empty()) return;
    if (!m_strChallenge.empty() && BuildDigest(m_strChallenge, "PLAY", m_strUrl, m_strUser, m_strPassword, &strAnswer))
        m_strAuthorization = strAnswer;
    if (!SendRtspRequest("PLAY", m_strUrl, &strReply)) return;
    // Opens the gate: the capture callback now sends its frames, a lost connection is now
    // reported, and StartTalk can return 0.
    m_bPlayDone = true;
}

uint32_t CAudioTalkInstance::RtspThread(void* pArg) {
    CAudioTalkInstance* pThis = static_cast<CAudioTalkInstance*>(pArg);
    // Stored before any other work, as OnSessionThread and the joins compare or pass on this id.
    pThis->m_uRtspThreadId = MOX_Thread_GetSelfId();
    pThis->DoRtspSession();
    MOX_SemPost(&pThis->m_semStart);  // the start hears of every end at once
    return 0;
}

uint32_t CAudioTalkInstance::TcpRecvThread(void* pArg) {
    CAudioTalkInstance* pThis = static_cast<CAudioTalkInstance*>(pArg);
    pThis->m_uRecvThreadId = MOX_Thread_GetSelfId();
    pThis->TcpRecv();
    // Set before the post, so a thread woken by it already sees that the reader is gone.
    // SendTeardown uses this to avoid waiting for a reply nobody would read.
    pThis->m_bRecvEnded = true;
    MOX_SemPost(&pThis->m_semReply);  // a waiting request ends at once
    return 0;
}

void CAudioTalkInstance::TcpRecv() {
    const MOX_SOCKET s = m_hSocket.load();
    MOX_SetLinger(s, 1);
    uint8_t buf[RTSP_TALK_WORK_BUFFER];
    while (!m_bStop) {
        // The wait is bounded so that the loop can notice m_bStop even on a silent connection; a
        // time-out is therefore normal and just goes round again.
        const int32_t n = MOX_RecvWithTimeOut(s, buf, sizeof(buf), RTSP_TALK_RECV_WAIT_MS);
        if (n > 0) {
            ParseTcpData(buf, static_cast<uint32_t>(n));
            m_uRecvCount += static_cast<uint32_t>(n);
            continue;
        }
        const int32_t iError = MOX_GetLastSocketError();
        if (iError == MOX_WSAETIMEDOUT) continue;
        // An error during a stop is expected, since EndThreads shuts the socket down, so it is
        // neither logged nor reported.
        if (m_bStop) return;
        WriteDebugLog("TCP %d link recv data error, syserr=%d", GetIndex(), iError);
        // Told to the application only once, and only for a talk that was established: a loss
        // during the dialogue shows as a failed start instead.
        if (m_bPlayDone && !m_bLostReported.exchange(true)) SendPageMessage(GetIndex(), VOICE_EXCEPTION);
        return;
    }
}

void CAudioTalkInstance::ParseTcpData(const uint8_t* pData, uint32_t uLength) {
    // Received blocks need not match message borders, so bytes are collected first and the loop
    // below takes out each complete message. An incomplete one stays in the buffer for the next
    // call.
    if (!m_pTcpBuffer->Write(pData, uLength))
        WriteDebugLog("RTSP talk %d: %u received bytes do not fit and are lost", GetIndex(), uLength);
    uint8_t work[RTSP_TALK_WORK_BUFFER];
    for (;;) {
        const uint32_t uUsed = m_pTcpBuffer->Used();
        if (m_uSkip) {
            // the rest of an oversize record: dropped as it comes, never copied
            const uint32_t uDrop = std::min<uint32_t>({m_uSkip, uUsed, RTSP_TALK_WORK_BUFFER});
            if (uDrop == 0 || !m_pTcpBuffer->Read(work, uDrop)) return;
            m_uSkip -= uDrop;
            continue;
        }
        // A record head takes four bytes and "RTSP" four as well, so the peeks below stay within
        // the data present.
        if (uUsed < 5) return;
        const uint8_t b0 = m_pTcpBuffer->Peek(0);
        // RTSP's framing for binary data: a dollar sign, a channel byte, then a 16-bit length with
        // the high byte first. Bytes 0x00 0xAC give a record of 172 and a total of 176; after the
        // 12-byte RTP header, 160 bytes of sound remain.
        if (b0 == '$') {
            const uint32_t uChannel = m_pTcpBuffer->Peek(1);
            const uint32_t uRecord = (static_cast<uint32_t>(m_pTcpBuffer->Peek(2)) << 8) | m_pTcpBuffer->Peek(3);
            const uint32_t uTotal = uRecord + RTSP_INTERLEAVE_HEAD;
            if (uTotal > RTSP_TALK_WORK_BUFFER) {
                WriteDebugLog("RTSP talk %d: interleaved record of %u bytes skipped", GetIndex(), uRecord);
                // Nothing has been taken out yet, so the count to skip includes the four head
                // bytes.
                m_uSkip = uTotal;
                continue;
            }
            // Nothing is consumed until the whole record has arrived.
            if (uUsed < uTotal) return;
            if (!m_pTcpBuffer->Read(work, uTotal)) {
                m_pTcpBuffer->Read(work, 1);
                continue;
            }
            if (uChannel == 0 && uRecord > RTP_HEADER_SIZE && m_iPlay >= 0)
                GetAudioModule()->InputStreamData(static_cast<uint32_t>(m_iPlay),
                                                  work + RTSP_INTERLEAVE_HEAD + RTP_HEADER_SIZE,
                                                  uRecord - RTP_HEADER_SIZE);
            continue;  // other channels and records too short for an RTP header are dropped
        }
        if (b0 == 'R' && m_pTcpBuffer->Peek(1) == 'T' && m_pTcpBuffer->Peek(2) == 'S' && m_pTcpBuffer->Peek(3) == 'P') {
            // Looks for the blank line that ends a reply's head. If it begins at offset 40, uHead
            // is 44, just past its four bytes; 0 means it was not found.
            uint32_t uHead = 0;
            const uint32_t uLook = std::min<uint32_t>(uUsed, RTSP_TALK_WORK_BUFFER);
            for (uint32_t i = 0; i + 3 < uLook; ++i) {
                if (m_pTcpBuffer->Peek(i) == '\r' && m_pTcpBuffer->Peek(i + 1) == '\n' &&
                    m_pTcpBuffer->Peek(i + 2) == '\r' && m_pTcpBuffer->Peek(i + 3) == '\n') {
                    uHead = i + 4;
                    break;
                }
            }
            if (uHead == 0) {
                // With the buffer's share already full, more data would not help. One byte is
                // dropped so the loop moves on; otherwise the same head would block the stream for
                // good.
                if (uUsed >= RTSP_TALK_WORK_BUFFER) {
                    WriteDebugLog("RTSP talk %d: reply head too long, dropped", GetIndex());
                    m_pTcpBuffer->Read(work, 1);
                    continue;
                }
                return;
            }
            std::string strHead(uHead, '\0');
            // The head is copied by peeking, so it stays buffered until the body has arrived as
            // well.
            for (uint32_t i = 0; i < uHead; ++i)
                strHead[i] = static_cast<char>(m_pTcpBuffer->Peek(i));
            // A reply without this header gives an empty text and hence a body of 0, which suits
            // replies that are a head only.
            const std::string strLength = ReplyHeader(strHead, "Content-Length");
            uint64_t uBody = 0;
            for (char c : strLength) {
                if (!std::isdigit(static_cast<unsigned char>(c))) break;
                uBody = uBody * 10 + static_cast<uint64_t>(c - '0');
                if (uBody > RTSP_TALK_TCP_BUFFER * 16) break;
            }
            if (uHead + uBody > RTSP_TALK_WORK_BUFFER) {
                WriteDebugLog("RTSP talk %d: reply of %u bytes skipped", GetIndex(),
                              static_cast<uint32_t>(uHead + uBody));
                m_uSkip = static_cast<uint32_t>(std::min<uint64_t>(uHead + uBody, 0xFFFFFFFFu));
                continue;
            }
            const uint32_t uTotal = uHead + static_cast<uint32_t>(uBody);
            if (uUsed < uTotal) return;
            if (!m_pTcpBuffer->Read(work, uTotal)) return;
            {
                // The reply buffer is shared with TakeReply, which runs on the requesting thread.
                std::lock_guard<std::mutex> guard(m_lock);
                if (!m_pReplyBuffer->Write(work, uTotal))
                    WriteDebugLog("RTSP talk %d: reply dropped, reply buffer full", GetIndex());
            }
            // Posted after the write, so the woken request finds the reply in the buffer.
            if (m_bSems) MOX_SemPost(&m_semReply);
            continue;
        }
        // Neither a record nor a reply starts here. Dropping a single byte and looking again lets
        // the parser find the next valid start.
        m_pTcpBuffer->Read(work, 1);
    }
}

void CAudioTalkInstance::AudioCaptureCallBack(uint32_t, const uint8_t* pData, uint32_t uLength, uint32_t, void* pUser) {
    CAudioTalkInstance* pThis = static_cast<CAudioTalkInstance*>(pUser);
    // Frames before PLAY or after a stop began are dropped, so no RTP reaches the server outside
    // an established session.
    if (!pThis || !pData || uLength == 0 || !pThis->m_bPlayDone || pThis->m_bStop) return;
    // A frame is never split over packets. The check also protects the fixed packet array below.
    if (uLength > RTP_PAYLOAD_MAX) {
        WriteDebugLog("RTSP talk %d: frame of %u bytes does not fit one packet", pThis->GetIndex(), uLength);
        return;
    }
    uint8_t packet[RTSP_INTERLEAVE_HEAD + RTP_HEADER_SIZE + RTP_PAYLOAD_MAX];
    // The length field counts RTP header and sound but not the four framing bytes: a frame of 160
    // gives 172, stored as 0 and 172.
    const uint32_t uRtp = RTP_HEADER_SIZE + uLength;
    packet[0] = '$';
    packet[1] = 0;
    packet[2] = static_cast<uint8_t>(uRtp >> 8);
    packet[3] = static_cast<uint8_t>(uRtp);
    uint8_t* pRtp = packet + RTSP_INTERLEAVE_HEAD;
    const uint32_t uSeq = pThis->m_uRtpSeq++;
    // Milliseconds since the start times clock ticks per millisecond: 20 ms give 160 at a clock of
    // 8000 and 320 at 16000. Unsigned arithmetic keeps the difference right when the tick counter
    // wraps.
    const uint32_t uStamp =
        (static_cast<uint32_t>(MOX_GetTickMs()) - pThis->m_uRtpStartTick) * (pThis->m_uClockRate / 1000);
    // The fields are written byte by byte with the high byte first, as RTP demands, whatever the
    // machine's own byte order.
    pRtp[0] = RTP_VERSION_BYTE;
    pRtp[1] = static_cast<uint8_t>(RTP_MARKER | pThis->m_uPayloadType);
    // Only the low 16 bits are sent, so the number goes from 65535 back to 0, as RTP expects.
    pRtp[2] = static_cast<uint8_t>(uSeq >> 8);
    pRtp[3] = static_cast<uint8_t>(uSeq);
    pRtp[4] = static_cast<uint8_t>(uStamp >> 24);
    pRtp[5] = static_cast<uint8_t>(uStamp >> 16);
    pRtp[6] = static_cast<uint8_t>(uStamp >> 8);
    pRtp[7] = static_cast<uint8_t>(uStamp);
    pRtp[8] = static_cast<uint8_t>(RTP_SSRC >> 24);
    pRtp[9] = static_cast<uint8_t>(RTP_SSRC >> 16);
    pRtp[10] = static_cast<uint8_t>(RTP_SSRC >> 8);
    pRtp[11] = static_cast<uint8_t>(RTP_SSRC);
    std::memcpy(pRtp + RTP_HEADER_SIZE, pData, uLength);
    // head and packet in one send, under the one send lock
    pThis->SendLocked(packet, RTSP_INTERLEAVE_HEAD + uRtp);
}

void CAudioTalkInstance::SendTeardown() {
    // Without a session id the server has nothing to end, and without a socket there is no way to
    // tell it.
    if (m_strSession.empty() || m_hSocket.load() == MOX_INVALID_SOCKET) return;
    std::string strAnswer;
    if (!m_strChallenge.empty() &&
        BuildDigest(m_strChallenge, "TEARDOWN", m_strUrl, m_strUser, m_strPassword, &strAnswer))
        m_strAuthorization = strAnswer;
    // Wake-ups posted by the stop are no replies: the wait is for the
    // TEARDOWN's own, so the device has read it before the connection goes.
    while (MOX_SemTimedWait(&m_semReply, 0) == 0) {
    }
    // Throws away replies left from the dialogue, so that the next one read is not an old answer.
    TakeReply();
    if (m_bRecvEnded) return;  // nobody reads the connection any more
    std::string strReply;
    SendRtspRequest("TEARDOWN", m_strUrl, &strReply, RTSP_TALK_TEARDOWN_WAIT_MS);
}

void CAudioTalkInstance::EndThreads() {
    const MOX_SOCKET s = m_hSocket.load();
    // Shutting the socket down, rather than closing it, ends a pending receive while the handle
    // remains valid for the reader. CloseSocket follows after the threads.
    if (s != MOX_INVALID_SOCKET) MOX_SocketShutdown(s);
    if (m_bSems) {
        // Wakes a thread still waiting on either semaphore, so the joins below do not have to sit
        // out its time-out.
        MOX_SemPost(&m_semReply);
        MOX_SemPost(&m_semStart);
    }
    if (m_hRtspThread) CSessionReaper::Get().JoinOrDefer(m_hRtspThread, m_uRtspThreadId.load());
    if (m_hRecvThread) CSessionReaper::Get().JoinOrDefer(m_hRecvThread, m_uRecvThreadId.load());
    // Cleared handles make a second call, as from the destructor after StopTalk, skip the joins.
    m_hRtspThread = nullptr;
    m_hRecvThread = nullptr;
}

int32_t CAudioTalkInstance::StopTalk() {
    // Closes the gate first: the callback sends no new packets, and the coming end of the
    // connection is not reported as a loss.
    m_bPlayDone = false;
    StopAudio();
    // the dialogue ends before TEARDOWN takes the reply path
    if (m_hRtspThread) {
        // Lets a request that is waiting for its reply return at once, which in turn ends the
        // dialogue thread.
        if (m_bSems) MOX_SemPost(&m_semReply);
        CSessionReaper::Get().JoinOrDefer(m_hRtspThread, m_uRtspThreadId.load());
        m_hRtspThread = nullptr;
    }
    if (m_bSems && m_hRecvThread) SendTeardown();
    // Set only after the TEARDOWN, because the reader leaves its loop on this flag and would not
    // deliver the reply to it.
    m_bStop = true;
    EndThreads();
    CloseSocket();
    if (m_bSems) {
        // Destroyed only after EndThreads, as both threads post to these semaphores at their end.
        MOX_SemDestroy(&m_semReply);
        MOX_SemDestroy(&m_semStart);
        m_bSems = false;
    }
    // The session texts are cleared so that a later stop sends no TEARDOWN for a session that has
    // ended.
    m_iCSeq = 0;
    m_strUrl.clear();
    m_strSession.clear();
    m_strAuthorization.clear();
    m_strChallenge.clear();
    WriteDebugLog("RTSP talk %d stopped, %u bytes received", GetIndex(), m_uRecvCount.load());
    return 1;
}

void CAudioTalkInstance::WakeForStop() {
    // The socket stays up for the TEARDOWN the stop still sends; a start
    // or a request waiting for its reply returns at once.
    if (m_bSems) {
        // Both are posted because it is not known which wait is pending: StartTalk waits on the
        // first, a request on the second.
        MOX_SemPost(&m_semStart);
        MOX_SemPost(&m_semReply);
    }
}

int32_t CAudioTalkInstance::StopSession() {
    // The value StopTalk returns is not a status to pass on; a stop counts as done in any case.
    StopTalk();
    return 0;
}

bool CAudioTalkInstance::OnSessionThread() const {
    // Tells a caller whether it runs on one of this session's own two threads, where waiting for
    // that thread to end would never finish.
    const uint32_t uSelf = MOX_Thread_GetSelfId();
    return uSelf == m_uRtspThreadId.load() || uSelf == m_uRecvThreadId.load();
}

}  // namespace gafren
