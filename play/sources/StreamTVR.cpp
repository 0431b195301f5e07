/*
 * Runs one network stream client session through CStreamTVRMgr and hands its data to the base
 * class. Start creates a handle, sets its options and callbacks and opens it; from then on the
 * library calls OnData, which renumbers the data type and calls Deliver. m_nHandle is the one
 * piece of session state: -1 means stopped, and it is set only when the whole start has succeeded.
 */
#include <cstdio>
#include <cstring>

#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/CStreamTVRMgr.h"
#include "play/sources/StreamSource.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

enum : uint32_t { TVR_STREAM_MODE_TIMED = 2 };

// Library data types of the network stream client.
enum : int32_t {
    TVR_DATA_HEADER = 0,
    TVR_DATA_STREAM = 1,
    TVR_DATA_OTHER = 2,
    TVR_DATA_DROPPED = 11,
};

// The time record of a timed stream: three ones, speed 1.0, two zeros, the range in seconds.
#pragma pack(push, 4)
struct TVR_INFO_V1 {
    uint32_t u1, u2, u3;
    float fSpeed;
    uint32_t uZero1, uZero2;
    double dStart, dEnd;
};
#pragma pack(pop)
// 12 bytes of ones, 4 of speed and 8 of zeros put the two doubles at offset 24, which gives 40.
static_assert(sizeof(TVR_INFO_V1) == 40, "the record is 40 bytes");

// "%d-%d-%dT%d:%d:%dZ" as local time, in seconds; false for another form.
bool LocalSeconds(const char* pszText, double* pSeconds) {
    int iYear = 0, iMonth = 0, iDay = 0, iHour = 0, iMinute = 0, iSecond = 0;
    char cZ = 0;
    // Seven conversions must succeed, so "2024-05-01T08:00:00" without its Z stops at six and is
    // refused.
    if (std::sscanf(pszText, "%d-%d-%dT%d:%d:%d%c", &iYear, &iMonth, &iDay, &iHour, &iMinute, &iSecond, &cZ) != 7 ||
        cZ != 'Z')
        return false;
    MOX_TIME_T tm{};
    // The fields follow struct tm: for May 2024 the year is 124 and the month 4.
    tm.year = iYear - 1900;
    tm.mon = iMonth - 1;
    tm.mday = iDay;
    tm.hour = iHour;
    tm.min = iMinute;
    tm.sec = iSecond;
    tm.isdst = -1;
    int64_t iUs = 0;
    if (MOX_BrokenLocalToTime(&tm, &iUs) != MOX_OK) return false;
    *pSeconds = static_cast<double>(iUs / 1000000);
    return true;
}

}  // namespace

// The library holds this object as the callbacks' user pointer, so the session must end before the
// object does.
StreamTVR::~StreamTVR() { Stop(); }

// A refused block leaves a running session alone, because Stop runs only after the copy succeeded.
bool StreamTVR::Init(const StreamSourceParam& param) { return CopyParam(param) && Stop(); }

bool StreamTVR::Fail(int32_t nHandle) {
    // The created handle is closed and destroyed too, so no failed start
    // leaves a client handle behind; the failing call's error is kept.
    const uint32_t uError = GetSDKLastError();
    CStreamTVRMgr::Close(nHandle);
    CStreamTVRMgr::Destroy(nHandle);
    SetSDKLastError(uError);
    m_nHandle = -1;
    return false;
}

bool StreamTVR::Start() {
    if (m_nHandle >= 0) return true;
    const int32_t nHandle = CStreamTVRMgr::Create(m_param.u.client.szUrl);
    if (nHandle < 0) return false;
    if (CStreamTVRMgr::SetTransmitMode(nHandle) != 0 || CStreamTVRMgr::SetTimeout(nHandle) != 0) return Fail(nHandle);
    if (m_uStreamMode == TVR_STREAM_MODE_TIMED) {
        TVR_INFO_V1 info{1, 1, 1, 1.0f, 0, 0, 0.0, 0.0};
        if (!LocalSeconds(m_param.szStartTime, &info.dStart) || !LocalSeconds(m_param.szEndTime, &info.dEnd)) {
            SetSDKLastError(GF_ERROR_PARAMETER_ERROR);
            return Fail(nHandle);
        }
        if (CStreamTVRMgr::SetInfoV1(nHandle, &info) != 0) return Fail(nHandle);
    }
    // OnData relies on the user pointer alone, so a block that arrives before m_nHandle is stored
    // is still delivered.
    if (CStreamTVRMgr::SetMsgCallBack(nHandle, this) != 0 || CStreamTVRMgr::Open(nHandle, OnData, this) != 0)
        return Fail(nHandle);
    m_nHandle = nHandle;
    return true;
}

bool StreamTVR::Stop() {
    if (m_nHandle < 0) return true;
    CStreamTVRMgr::Close(m_nHandle);
    CStreamTVRMgr::Destroy(m_nHandle);
    m_nHandle = -1;
    return true;
}

// Types 0, 1 and 2 become 1, 2 and 3, type 11 is dropped, and another type passes unchanged.
void StreamTVR::OnData(int32_t, int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser) {
    if (!pUser || nType == TVR_DATA_DROPPED) return;
    int32_t iType = nType;
    if (nType == TVR_DATA_HEADER || nType == TVR_DATA_STREAM || nType == TVR_DATA_OTHER) iType = nType + 1;
    static_cast<StreamTVR*>(pUser)->Deliver(iType, pData, nLength);
}

}  // namespace gafren
