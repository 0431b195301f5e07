/*
 * Holds what the stream sources share, the copying of the parameter block and the hand-over of
 * data to the holder, together with the stream client source and its time parser. StreamSvr keeps
 * a session number that is -1 while nothing runs. Start creates a session, registers the callbacks
 * and begins live or timed play; Stop ends and destroys it.
 */
#include "play/sources/StreamSource.h"

#include <cstring>

#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/CSabrelleMgr.h"
#include "play/sources/StreamSourceHolder.h"

namespace gafren {

namespace {

// Keeps the error of the failing call across the clean-up calls after it.
class CKeepError {
public:
    CKeepError() : m_uError(GetSDKLastError()) {}
    ~CKeepError() { SetSDKLastError(m_uError); }
    CKeepError(const CKeepError&) = delete;
    CKeepError& operator=(const CKeepError&) = delete;

private:
    uint32_t m_uError;
};

enum : size_t {
    CLIENT_TIME_LENGTH = 16,  // "YYYYMMDDThhmmssZ"
    CLIENT_TIME_T = 8,
    CLIENT_TIME_Z = 15,
};

// Writes *pValue only when all nCount characters are digits.
bool ReadDigits(const char* p, size_t nCount, uint32_t* pValue) {
    uint32_t uValue = 0;
    for (size_t i = 0; i < nCount; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        uValue = uValue * 10 + static_cast<uint32_t>(p[i] - '0');
    }
    *pValue = uValue;
    return true;
}

}  // namespace

bool ParseStreamClientTime(const char* pszText, DUNMARC_TIME* pTime) {
    std::memset(pTime, 0, sizeof(*pTime));
    if (!pszText[0]) return true;
    // Looking at 17 characters is enough to tell a longer text from one of exactly 16, without
    // reading to its end.
    if (strnlen(pszText, CLIENT_TIME_LENGTH + 1) != CLIENT_TIME_LENGTH || pszText[CLIENT_TIME_T] != 'T' ||
        pszText[CLIENT_TIME_Z] != 'Z')
        return false;
    // The hour starts at offset 9 because offset 8 holds the 'T'.
    return ReadDigits(pszText, 4, &pTime->nYear) && ReadDigits(pszText + 4, 2, &pTime->nMonth) &&
           ReadDigits(pszText + 6, 2, &pTime->nDay) && ReadDigits(pszText + 9, 2, &pTime->nHour) &&
           ReadDigits(pszText + 11, 2, &pTime->nMinute) && ReadDigits(pszText + 13, 2, &pTime->nSecond);
}

void StreamSource::Deliver(int32_t iDataType, const uint8_t* pData, uint32_t nLength) const {
    if (m_pHolder && pData && nLength) m_pHolder->Deliver(iDataType, pData, nLength);
}

bool StreamSource::CopyParam(const StreamSourceParam& param) {
    if (param.uType != m_uType) return false;
    m_param = param;
    return true;
}

// ---- stream client ----

StreamSvr::StreamSvr() : StreamSource(STREAM_SOURCE_SVR) { CSabrelleMgr::InitLib(); }

StreamSvr::~StreamSvr() {
    Stop();
    CSabrelleMgr::FiniLib();
}

// The type check comes first, so a block of the wrong type leaves a running session and its
// parameters untouched.
bool StreamSvr::Init(const StreamSourceParam& param) { return CopyParam(param) && Stop(); }

bool StreamSvr::Start() {
    if (m_nSession >= 0) return true;
    DUNMARC_TIME start{}, end{};
    const bool bPlayback = m_param.byTimeGiven != 0;
    // Both texts are checked before a session exists, so a bad one leaves nothing to clean up. If
    // only one time was given, the other record is all zeros.
    if (bPlayback &&
        (!ParseStreamClientTime(m_param.szStartTime, &start) || !ParseStreamClientTime(m_param.szEndTime, &end))) {
        SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
        return false;
    }
    const int32_t nSession = CSabrelleMgr::CreateSession();
    if (nSession < 0) return false;
    // The callbacks are registered before play begins, so the first blocks already find their
    // receiver.
    CSabrelleMgr::SetMsgCallBack(nSession, this);
    CSabrelleMgr::SetDataCallBack(nSession, OnData, this);
    const STREAM_SOURCE_CLIENT& c = m_param.u.client;
    const int32_t iResult =
        bPlayback ? CSabrelleMgr::PlayBackByTime(nSession, c.szUrl, c.szUserName, c.szPassword, &start, &end)
                  : CSabrelleMgr::Start(nSession, c.szUrl, c.szUserName, c.szPassword);
    if (iResult == 0) {
        // Stored only after a successful start, so Stop does not see a session that failed.
        m_nSession = nSession;
        return true;
    }
    // Declared ahead of DestroySession, so its destructor runs afterwards and puts back the error
    // of the failed start.
    CKeepError keep;
    CSabrelleMgr::DestroySession(nSession);
    return false;
}

bool StreamSvr::Stop() {
    if (m_nSession < 0) return true;
    CSabrelleMgr::Stop(m_nSession);
    CSabrelleMgr::DestroySession(m_nSession);
    m_nSession = -1;
    return true;
}

void StreamSvr::OnData(int32_t, int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser) {
    if (pUser) static_cast<StreamSvr*>(pUser)->Deliver(nType, pData, nLength);
}

}  // namespace gafren
