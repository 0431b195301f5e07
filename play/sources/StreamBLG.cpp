/*
 * Runs a gateway stream: it logs in through the gateway client, picks a local port and starts
 * either a live or a playback stream. The client takes raw byte records, so Init and Start fill
 * zeroed arrays at fixed offsets. Init comes before Start, which uses the stored login number and
 * the copied parameter block. Received blocks arrive in OnData with the object as user pointer and
 * go on to the holder, so the object has to outlive its stream.
 */
#include <cstring>

#include "core/state/DebugLog.h"
#include "core/state/LastError.h"
#include "gafren.h"
#include "play/sources/CStreamBLGMgr.h"
#include "play/sources/StreamSource.h"
#include "runtime/mox.h"

namespace gafren {

namespace {

enum : uint32_t {
    BLG_FIRST_LOCAL_PORT = 8808,
    BLG_PORT_STEP = 2,
    BLG_LAST_PORT = 65535,
    BLG_PORT_PAUSE_MS = 100,
    BLG_HOST_NAME_SIZE = 256,
};
enum : int32_t { BLG_FAILED = -1 };

enum : size_t {
    BLG_TEXT = 32,
    BLG_LOGIN_SIZE = 288,
    BLG_LIVE_SIZE = 144,
    BLG_PLAYBACK_SIZE = 328,
    BLG_PLAYBACK_ADDR_SIZE = 16,
};

// Byte offsets of the gateway client's records.
enum : size_t {
    // Text fields are 32 bytes wide, except the playback address: 156 + 16 = 172, where PB_PORT
    // begins. Callback and user pointers sit 8 bytes apart at multiples of 8, so the offsets fit
    // 64-bit pointers.
    LOGIN_SERVER_IP = 0,
    LOGIN_SERVER_PORT = 32,
    LOGIN_SERVER_INDEX = 36,
    LOGIN_VERSION = 68,
    LOGIN_YEAR = 100,
    LOGIN_CALLBACK = 136,
    LOGIN_USER = 144,
    LOGIN_CLIENT_VERSION = 152,
    LIVE_CAMERA = 0,
    LIVE_LOCAL_IP = 32,
    LIVE_VENDOR = 64,
    LIVE_TRANS = 100,
    LIVE_PORT = 104,
    LIVE_MSG = 120,
    LIVE_DATA = 128,
    LIVE_USER = 136,
    PB_CAMERA = 0,
    PB_VENDOR = 32,
    PB_START = 64,
    PB_END = 96,
    PB_MSG = 128,
    PB_DATA = 136,
    PB_USER = 144,
    PB_TRANS = 152,
    PB_LOCAL_IP = 156,
    PB_PORT = 172,
};

const char kVendor[] = "qorvantis";
const char kVendorTagged[] = "tessaron";
const char kLoopback[] = "127.0.0.1";

// Naming these types in Put makes the compiler check a handler's signature before its address goes
// into an untyped record.
typedef int32_t (*BlgLoginCB)(int32_t, int32_t, void*);
typedef int32_t (*BlgMsgCB)(int32_t, int32_t, void*, uint32_t, void*);
typedef int32_t (*BlgDataCB)(int32_t, int32_t, const uint8_t*, uint32_t, void*);

int32_t IgnoreLogin(int32_t, int32_t, void*) { return 0; }
int32_t IgnoreMessage(int32_t, int32_t, void*, uint32_t, void*) { return 0; }

// Copies at most nField - 1 bytes and cuts the rest: 40 characters in a 32-byte field leave 31. No
// terminator is written, so the record must be zero-filled beforehand.
void PutText(uint8_t* pRecord, size_t nOffset, const char* pszText, size_t nField) {
    const size_t nLength = strnlen(pszText, nField - 1);
    std::memcpy(pRecord + nOffset, pszText, nLength);
}
// Writes exactly sizeof(T) bytes, so callers name T to match the field's width. The copy by memcpy
// also works where the byte array is not aligned for T.
template <typename T>
void Put(uint8_t* pRecord, size_t nOffset, T value) {
    std::memcpy(pRecord + nOffset, &value, sizeof(value));
}

// The text of the host's first IPv4 address.
bool LocalAddress(char* pszOut, size_t nSize) {
    char szHost[BLG_HOST_NAME_SIZE] = {};
    if (MOX_GetHostName(szHost, sizeof(szHost)) != MOX_OK) return false;
    MOX_ADDRESSINFO_T* pList = nullptr;
    if (MOX_GetAddressInfo(szHost, nullptr, nullptr, &pList) != MOX_OK) return false;
    bool bFound = false;
    // The loop records its result instead of returning, so that the list is freed on success and
    // failure alike. An address that cannot be turned into text is passed over for the next one.
    for (const MOX_ADDRESSINFO_T* p = pList; p && !bFound; p = p->next) {
        if (p->family != MOX_AF_INET) continue;
        bFound = MOX_AddrToString(&p->addr, pszOut, static_cast<uint32_t>(nSize)) != nullptr;
    }
    MOX_FreeAddressInfo(pList);
    return bFound;
}

// Probes a port by binding a TCP socket to it. The socket is closed again before the answer, so
// the probe itself does not keep the port occupied. A socket that cannot be created counts as a
// port in use.
bool PortFree(uint32_t uPort) {
    const MOX_SOCKET s = MOX_SocketCreate(MOX_AF_INET, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s == MOX_INVALID_SOCKET) return false;
    MOX_ADDR_T addr{};
    MOX_MakeAddrV4(0, static_cast<uint16_t>(uPort), &addr);
    const bool bFree = MOX_SocketBind(s, &addr) == MOX_OK;
    MOX_SocketClose(s);
    // The pause follows each bind attempt whatever its outcome, so ten probes delay a start by
    // about a second.
    MOX_Sleep(BLG_PORT_PAUSE_MS);
    return bFree;
}

}  // namespace

StreamBLG::~StreamBLG() {
    // Stop still calls into CStreamBLGMgr, so it has to come before Destroy.
    Stop();
    CStreamBLGMgr::Destroy();
}

bool StreamBLG::Init(const StreamSourceParam& param) {
    if (!CopyParam(param)) return false;
    const int32_t iInit = CStreamBLGMgr::Init();
    if (iInit == BLG_FAILED) {
        WriteDebugLog("CStreamBLGMgr::Init failed,iError=%d", iInit);
        // As an unsigned number, -1 is stored as 4294967295.
        SetSDKLastError(static_cast<uint32_t>(BLG_FAILED));
        return false;
    }
    // Other non-zero results fail as well, but are neither logged nor stored here.
    if (iInit != 0) return false;
    uint8_t abLogin[BLG_LOGIN_SIZE] = {};
    const STREAM_SOURCE_GATEWAY& g = m_param.u.gateway;
    PutText(abLogin, LOGIN_SERVER_IP, g.szServerIP, BLG_TEXT);
    Put<uint32_t>(abLogin, LOGIN_SERVER_PORT, g.uServerPort);
    PutText(abLogin, LOGIN_SERVER_INDEX, g.szServerIndex, BLG_TEXT);
    PutText(abLogin, LOGIN_VERSION, "V1.0.0", BLG_TEXT);
    PutText(abLogin, LOGIN_YEAR, "2012", BLG_TEXT);
    Put<BlgLoginCB>(abLogin, LOGIN_CALLBACK, IgnoreLogin);
    Put<void*>(abLogin, LOGIN_USER, this);
    PutText(abLogin, LOGIN_CLIENT_VERSION, "2.3.6", BLG_TEXT);
    m_nLogin = CStreamBLGMgr::Login(abLogin);
    // Zero is a valid login number; only negative ones mean failure.
    return m_nLogin >= 0;
}

// Tries every second port upwards: counter 0 gives 8808, counter 1 gives 8810, and the last
// candidate is 65534 at counter 28363.
bool StreamBLG::FindLocalPort() {
    for (;;) {
        const uint32_t uPort = BLG_FIRST_LOCAL_PORT + BLG_PORT_STEP * m_uPortCounter;
        if (uPort > BLG_LAST_PORT) return false;
        if (PortFree(uPort)) {
            m_uLocalPort = uPort;
            return true;
        }
        // The counter is a member and is not reset, so the next start begins at the port found
        // last instead of at 8808.
        ++m_uPortCounter;
    }
}

bool StreamBLG::Start() {
    // A running stream is kept as it is; new parameters take effect only after a Stop.
    if (m_nStream >= 0) return true;
    if (!FindLocalPort()) return false;
    char szLocal[BLG_TEXT] = {};
    std::memcpy(szLocal, kLoopback, sizeof(kLoopback));
    if (!LocalAddress(szLocal, sizeof(szLocal))) return false;
    const STREAM_SOURCE_GATEWAY& g = m_param.u.gateway;
    const char* pszVendor = g.uDecoderTag ? kVendorTagged : kVendor;
    int32_t nStream = BLG_FAILED;
    if (!Playback()) {
        uint8_t abLive[BLG_LIVE_SIZE] = {};
        PutText(abLive, LIVE_CAMERA, g.szCameraIndex, BLG_TEXT);
        PutText(abLive, LIVE_LOCAL_IP, szLocal, BLG_TEXT);
        PutText(abLive, LIVE_VENDOR, pszVendor, BLG_TEXT);
        Put<uint32_t>(abLive, LIVE_TRANS, g.uTransMethod);
        Put<uint32_t>(abLive, LIVE_PORT, m_uLocalPort);
        Put<BlgMsgCB>(abLive, LIVE_MSG, IgnoreMessage);
        Put<BlgDataCB>(abLive, LIVE_DATA, OnData);
        Put<void*>(abLive, LIVE_USER, this);
        nStream = CStreamBLGMgr::StartRealStreamEx(m_nLogin, abLive);
    } else {
        uint8_t abPlayback[BLG_PLAYBACK_SIZE] = {};
        PutText(abPlayback, PB_CAMERA, g.szCameraIndex, BLG_TEXT);
        PutText(abPlayback, PB_VENDOR, pszVendor, BLG_TEXT);
        PutText(abPlayback, PB_START, m_param.szStartTime, BLG_TEXT);
        PutText(abPlayback, PB_END, m_param.szEndTime, BLG_TEXT);
        Put<BlgMsgCB>(abPlayback, PB_MSG, IgnoreMessage);
        Put<BlgDataCB>(abPlayback, PB_DATA, OnData);
        Put<void*>(abPlayback, PB_USER, this);
        Put<uint32_t>(abPlayback, PB_TRANS, g.uTransMethod);
        PutText(abPlayback, PB_LOCAL_IP, szLocal, BLG_PLAYBACK_ADDR_SIZE);
        Put<uint32_t>(abPlayback, PB_PORT, m_uLocalPort);
        nStream = CStreamBLGMgr::StartPlayBackEx(m_nLogin, abPlayback);
    }
    if (nStream >= 0) {
        m_nStream = nStream;
        // Remembered separately because a later Init can change the parameter block while the
        // stream runs, and Stop must use the call that matches this start.
        m_bStreamPlayback = Playback();
        return true;
    }
    m_nStream = -1;
    return false;
}

// Ends the stream but keeps the login, so Start can follow without another Init.
bool StreamBLG::Stop() {
    if (m_nStream < 0) return true;
    if (m_bStreamPlayback)
        CStreamBLGMgr::StopPlayBackEx(m_nLogin, m_nStream);
    else
        CStreamBLGMgr::StopRealStreamEx(m_nLogin, m_nStream);
    m_nStream = -1;
    return true;
}

int32_t StreamBLG::OnData(int32_t, int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser) {
    // The client's types are one lower than the holder's: 0 becomes 1 (header) and 1 becomes 2
    // (stream).
    if (pUser) static_cast<StreamBLG*>(pUser)->Deliver(nType + 1, pData, nLength);
    return 0;
}

}  // namespace gafren
