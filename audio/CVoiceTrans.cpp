/*
 * Carries talk audio over two HTTP connections and keeps a separate process-wide store of saved
 * audio. StartTrans opens the PUT and GET channels the mode asks for, then starts a thread that
 * passes received bytes to the callback, either as they come or after stripping length heads.
 * Outgoing blocks go through SendRaw on the caller's thread. Stopping sets m_bStop, shuts the
 * connection down, ends the thread and then closes the channels, in that order. The saved audio is
 * shared by all instances under g_lockAudioBuffer and leaves as Base64 text.
 */
#include "audio/CVoiceTrans.h"

#include <cstring>
#include <vector>

#include "core/codec/Base64.h"
#include "core/device/ResponseStatus.h"
#include "core/engine/CSessionReaper.h"
#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "core/state/CPageText.h"
#include "gafren.h"

namespace gafren {

using gafren::CHttpClient;

namespace {

const char kTokenMark[] = "?token=";

std::mutex g_lockAudioBuffer;
std::vector<uint8_t> g_AudioBuffer;

// Opens a connection of its own for one request and closes it on every path. A failure before the
// response head arrives returns -1 without an error being set here; a refusal stores the number
// ReadHttpErrorBody returns.
int32_t EmptyPut(const char* szUrl, const char* szCredential) {
    CHttpClient client;
    int32_t iResult = -1;
    if (client.Open(gafren::HTTP_METHOD_PUT, szUrl, szCredential, VOICE_OPEN_TIMEOUT_MS) == 0 &&
        client.AddHeader("Content-Length", "0") == 0 &&
        client.SendRequest(nullptr, nullptr, 0, VOICE_REQUEST_TIMEOUT_MS) == 0 &&
        client.RecvHead_Ex(VOICE_REQUEST_TIMEOUT_MS) == 0) {
        const int32_t iStatus = client.GetResponse().iStatusCode;
        if (iStatus < static_cast<int32_t>(HTTP_STATUS_REFUSED))
            iResult = 0;
        else
            SetSDKLastError(static_cast<uint32_t>(gafren::ReadHttpErrorBody(client)));
    }
    client.Close();
    return iResult;
}

}  // namespace

CVoiceTrans::CVoiceTrans() = default;

// Safe to run after StopTrans: the thread handle and the open flags are cleared on the first stop,
// so nothing is joined or closed twice.
CVoiceTrans::~CVoiceTrans() {
    StopRecv();
    CloseSend();
}

int32_t CVoiceTrans::OpenTalk(const char* szUrl, const char* szCredential) { return EmptyPut(szUrl, szCredential); }
int32_t CVoiceTrans::CloseTalk(const char* szUrl, const char* szCredential) { return EmptyPut(szUrl, szCredential); }

// Call this before StartTrans. The receive thread reads both values without a lock and picks its
// loop once, at its start.
void CVoiceTrans::SetRecvMode(bool bFramed, uint32_t uHeadLen) {
    m_bFramed = bFramed ? 1 : 0;
    m_uHeadLen = uHeadLen;
}

int32_t CVoiceTrans::StartTrans(const char* szDataUrl, const char* szCredential, int32_t iTalkMode,
                                VoiceDataCallBack pfnData, void* pUser) {
    if (!szDataUrl) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return -1;
    }
    std::string strUrl = szDataUrl;
    std::string strSendCredential = szCredential ? szCredential : "";
    const std::string::size_type uMark = strUrl.find(kTokenMark);
    if (uMark != std::string::npos) {
        strSendCredential = strUrl.substr(uMark + sizeof(kTokenMark) - 1);
        strUrl.resize(uMark);
    }
    // Measured after the token is cut, so the token does not count: 99 characters pass, 100 are
    // refused.
    if (strUrl.size() >= VOICE_URL_FIELD) {
        // the URL field holds fewer characters: refused rather than cut
        WriteDebugLog("===VoiceTalk===CVoiceTrans::StartTrans url too long (%u)", static_cast<uint32_t>(strUrl.size()));
        SetSDKLastError(GF_ERROR_URL_ERROR);
        return -1;
    }
    m_bStop = false;
    if (iTalkMode != VOICE_TALK_RECV) {
        // The PUT announces an empty body, and the audio follows later on the same connection
        // through SendRaw. Outside digest mode the answer is not waited for here.
        bool bOk = m_send.Open(gafren::HTTP_METHOD_PUT, strUrl.c_str(), strSendCredential.c_str(),
                               VOICE_OPEN_TIMEOUT_MS) == 0 &&
                   m_send.AddHeader("Connection", "keep-alive") == 0 && m_send.AddHeader("Content-Length", "0") == 0 &&
                   m_send.SendRequest("application/octet-stream", nullptr, 0, VOICE_REQUEST_TIMEOUT_MS) == 0;
        if (bOk && m_send.GetAuthMode() == gafren::HTTP_AUTH_DIGEST) {
            // the 401 and the authenticated resend happen here
            bOk = m_send.RecvHead_Ex(VOICE_REQUEST_TIMEOUT_MS) == 0;
            if (bOk && m_send.GetResponse().iStatusCode >= static_cast<int32_t>(HTTP_STATUS_REFUSED)) {
                // A refused PUT stores the HTTP status itself as the last error, while the GET
                // below stores the number ReadHttpErrorBody returns.
                SetSDKLastError(static_cast<uint32_t>(m_send.GetResponse().iStatusCode));
                gafren::ReadHttpErrorBody(m_send);
                SetLastResponseBodyXml(m_send.GetResponseBodyXml());
                bOk = false;
            }
        }
        if (!bOk) {
            m_send.Close();
            return -1;
        }
        m_bSendOpen = true;
    }
    if (iTalkMode != VOICE_TALK_SEND) {
        bool bOk = m_recv.Open(gafren::HTTP_METHOD_GET, strUrl.c_str(), szCredential, VOICE_OPEN_TIMEOUT_MS) == 0 &&
                   m_recv.AddHeader("Connection", "keep-alive") == 0 &&
                   m_recv.SendRequest(nullptr, nullptr, 0, VOICE_REQUEST_TIMEOUT_MS) == 0 &&
                   m_recv.RecvHead_Ex(VOICE_REQUEST_TIMEOUT_MS) == 0;
        if (bOk && m_recv.GetResponse().iStatusCode >= static_cast<int32_t>(HTTP_STATUS_REFUSED)) {
            SetSDKLastError(static_cast<uint32_t>(gafren::ReadHttpErrorBody(m_recv)));
            bOk = false;
        }
        if (!bOk) {
            m_recv.Close();
            // In two-way mode the PUT channel is already open at this point and must not outlive
            // the failed start.
            CloseSend();
            return -1;
        }
        m_bRecvOpen = true;
    }
    // The callback must be in place before the thread exists, because the thread reads it without
    // a lock. The thread also starts in send-only mode; there RecvSome returns -1 at once and the
    // callback gets VOICE_DATA_FAILED.
    m_pfnData = pfnData;
    m_pUser = pUser;
    if (MOX_Thread_Create(&m_hRecvThread, &CVoiceTrans::RecvThread, this, VOICE_RECV_STACK, 0) != 0) {
        m_hRecvThread = nullptr;
        m_recv.Close();
        m_bRecvOpen = false;
        CloseSend();
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    return 0;
}

uint32_t CVoiceTrans::RecvThread(void* pArg) {
    CVoiceTrans* pThis = static_cast<CVoiceTrans*>(pArg);
    pThis->m_uRecvThreadId = MOX_Thread_GetSelfId();
    // A head length of 0 falls back to the unframed loop even when framing is on.
    if (pThis->m_bFramed && pThis->m_uHeadLen > 0)
        pThis->DoRecvDataWithLen();
    else
        pThis->DoRecvData();
    return 0;
}

bool CVoiceTrans::IsRecvThread() const {
    // The id is 0 until the thread has stored its own, so no caller is taken for the receive
    // thread before that.
    const uint32_t uId = m_uRecvThreadId.load();
    return uId != 0 && uId == MOX_Thread_GetSelfId();
}

void CVoiceTrans::Fail() {
    if (m_pfnData) m_pfnData(VOICE_DATA_FAILED, nullptr, 0, m_pUser);
}

int32_t CVoiceTrans::RecvSome(uint8_t* pBuf, uint32_t uWant) {
    if (!m_bRecvOpen) return -1;  // no receive channel in this talk mode
    const int32_t iGot = m_recv.RecvContent(pBuf, uWant, VOICE_RECV_TIMEOUT_MS);
    return iGot;
}

void CVoiceTrans::DoRecvData() {
    std::vector<uint8_t> buf(VOICE_RECV_BLOCK);
    uint32_t uEmpty = 0;
    while (!m_bStop) {
        const int32_t iGot = RecvSome(buf.data(), VOICE_RECV_BLOCK);
        // Checked again after the wait, so that an error caused by the shutdown in Wake or
        // StopRecv is not reported as a failed talk.
        if (m_bStop) return;
        if (iGot < 0) {
            WriteDebugLog("===VoiceTalk===CVoiceTrans::DoRecvData---RecvContent failed!");
            Fail();
            return;
        }
        if (iGot > 0) {
            uEmpty = 0;
            if (m_pfnData) m_pfnData(VOICE_DATA, buf.data(), static_cast<uint32_t>(iGot), m_pUser);
            continue;
        }
        // Counts empty reads in a row, since data resets it: 76 waits of 200 ms give up after
        // about 15.2 s.
        if (++uEmpty >= VOICE_RECV_EMPTY_LIMIT) {
            WriteDebugLog("===VoiceTalk===CVoiceTrans::DoRecvData---RecvContent timeout!");
            Fail();
            return;
        }
    }
}

// Alternates between collecting a head and passing on the block it announces. Blocks are not
// reassembled: the callback gets each piece as it arrives. A length of 6000 is asked for as at
// most 5120 bytes, then whatever remains.
void CVoiceTrans::DoRecvDataWithLen() {
    std::vector<uint8_t> head(m_uHeadLen);
    std::vector<uint8_t> piece(VOICE_RECV_BLOCK);
    uint32_t uHeadGot = 0;
    uint32_t uBlockLeft = 0;
    bool bInBlock = false;
    uint32_t uEmpty = 0;
    while (!m_bStop) {
        const uint32_t uWant = bInBlock ? std::min<uint32_t>(uBlockLeft, VOICE_RECV_BLOCK) : m_uHeadLen - uHeadGot;
        uint8_t* pInto = bInBlock ? piece.data() : head.data() + uHeadGot;
        const int32_t iGot = RecvSome(pInto, uWant);
        if (m_bStop) return;
        if (iGot < 0) {
            Fail();
            return;
        }
        if (iGot == 0) {
            if (++uEmpty >= VOICE_RECV_EMPTY_LIMIT) {
                Fail();
                return;
            }
            continue;
        }
        uEmpty = 0;
        // More bytes than asked for would make uBlockLeft wrap below zero or push uHeadGot past
        // the head, so the stream is given up.
        if (static_cast<uint32_t>(iGot) > uWant) {
            if (bInBlock) WriteDebugLog("===VoiceTalk===recv aac data error \n");
            Fail();
            return;
        }
        if (!bInBlock) {
            uHeadGot += static_cast<uint32_t>(iGot);
            if (uHeadGot < m_uHeadLen) continue;
            // The length is the head's first four bytes, high byte first: 00 00 17 70 is 6000.
            // Further head bytes are ignored.
            uBlockLeft = (static_cast<uint32_t>(head[0]) << 24) | (static_cast<uint32_t>(head[1]) << 16) |
                         (static_cast<uint32_t>(head[2]) << 8) | head[3];
            uHeadGot = 0;
            // A zero length has no block behind it, so the next read starts a new head.
            bInBlock = uBlockLeft > 0;
            continue;
        }
        if (m_pfnData) m_pfnData(VOICE_DATA, piece.data(), static_cast<uint32_t>(iGot), m_pUser);
        uBlockLeft -= static_cast<uint32_t>(iGot);
        bInBlock = uBlockLeft > 0;
    }
}

// Neither joins nor closes; StopRecv and CloseSend still have to follow.
void CVoiceTrans::Wake() {
    m_bStop = true;
    m_recv.Shutdown();
    m_send.Shutdown();
}

void CVoiceTrans::StopRecv() {
    m_bStop = true;
    m_recv.Shutdown();
    // The connection is shut down first so that the thread leaves its wait, and closed only
    // afterwards, so that the client is not closed under a running RecvContent.
    if (m_hRecvThread) CSessionReaper::Get().JoinOrDefer(m_hRecvThread, m_uRecvThreadId.load());
    m_hRecvThread = nullptr;
    if (m_bRecvOpen) {
        m_recv.Close();
        m_bRecvOpen = false;
    }
}

void CVoiceTrans::CloseSend() {
    if (m_bSendOpen) {
        m_send.Close();
        m_bSendOpen = false;
    }
    // The receive thread uses this pointer, which is why StopTrans and the destructor call
    // StopRecv first.
    m_pfnData = nullptr;
}

void CVoiceTrans::StopTrans() {
    StopRecv();
    CloseSend();
}

int32_t CVoiceTrans::SendRaw(const uint8_t* pData, uint32_t uLength) {
    if (!m_bSendOpen || !pData) return -1;
    // One deadline covers the whole block, not each Send: if the first part takes 150 ms, the rest
    // has 50 ms left. On -1 part of the block may already have been sent.
    const uint64_t uEnd = MOX_GetTickMs() + VOICE_SEND_TIMEOUT_MS;
    uint32_t uSent = 0;
    while (uSent < uLength) {
        const uint64_t uNow = MOX_GetTickMs();
        if (uNow >= uEnd) return -1;
        const int32_t iSent = m_send.Send(pData + uSent, uLength - uSent, static_cast<uint32_t>(uEnd - uNow));
        if (iSent <= 0) return -1;
        uSent += static_cast<uint32_t>(iSent);
    }
    return 0;
}

int32_t CVoiceTrans::SendData(const uint8_t* pData, uint32_t uLength) { return SendRaw(pData, uLength); }

int32_t CVoiceTrans::AppendAudioData(const uint8_t* pData, uint32_t uLength) {
    if (!pData || uLength == 0) return -1;
    std::lock_guard<std::mutex> guard(g_lockAudioBuffer);
    // All or nothing: a block that would pass the limit is refused and the audio saved so far
    // stays.
    if (g_AudioBuffer.size() + uLength > VOICE_SAVED_AUDIO_MAX) return -1;
    g_AudioBuffer.insert(g_AudioBuffer.end(), pData, pData + uLength);
    return 0;
}

int32_t CVoiceTrans::GetAudioData(char* pOut) {
    if (!pOut) return -1;
    std::lock_guard<std::mutex> guard(g_lockAudioBuffer);
    if (g_AudioBuffer.empty()) {
        WriteDebugLog("===CVoiceTrans::GetAudioData=== audioBuffer is empty!\n");
        return -1;
    }
    char* pszText = Base64Encode(static_cast<unsigned int>(g_AudioBuffer.size()), g_AudioBuffer.data());
    if (!pszText) {
        SetSDKLastError(GF_ERROR_ALLOC_ERROR);
        return -1;
    }
    const size_t uText = std::strlen(pszText);
    std::memcpy(pOut, pszText, uText + 1);
    std::free(pszText);
    // Emptied only after the text was copied out, so a failed encoding keeps the audio for another
    // try.
    g_AudioBuffer.clear();
    return 0;
}

uint32_t CVoiceTrans::GetAudioDataSize() {
    std::lock_guard<std::mutex> guard(g_lockAudioBuffer);
    return static_cast<uint32_t>(g_AudioBuffer.size());
}

uint32_t CVoiceTrans::GetAudioDataTextSize() {
    std::lock_guard<std::mutex> guard(g_lockAudioBuffer);
    // 4 saved bytes need two groups, so 8 characters and the terminator make 9; an empty buffer
    // gives 1. The figure holds until the next append.
    return static_cast<uint32_t>((g_AudioBuffer.size() + 2) / 3 * 4 + 1);
}

void CVoiceTrans::ClearAudioData() {
    std::lock_guard<std::mutex> guard(g_lockAudioBuffer);
    g_AudioBuffer.clear();
}

}  // namespace gafren
