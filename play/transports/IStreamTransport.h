// The one interface a play port drives its stream through, whatever road
// carries it. Each road implements it; the port never asks which road it has,
// only what the road can do (its traits).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "play/transports/MediaHeader.h"

namespace gafren {

// The hand-shake of a play-head change between a transport and its owner:
// the transport sets byPending when a new play head waits (the device is
// paused meanwhile); the owner sets byDrained once its player has played out
// what it had; the transport then clears both, delivers the new head and
// resumes the device. Roads without play-head changes never set byPending.
struct StreamHeadSwitch {
    std::atomic<uint8_t> byPending{0};
    std::atomic<uint8_t> byDrained{0};
};

enum EStreamTransportKind : int32_t {
    STREAM_TRANSPORT_NONE = -1,
    STREAM_TRANSPORT_RTSP = 0,
    STREAM_TRANSPORT_SHTTP = 1,
    STREAM_TRANSPORT_EVENT_SERVER = 2,
    STREAM_TRANSPORT_SOURCE = 3,  // a stream-source client of the XML-described play
};

struct STREAM_OPEN_PARAMS {
    char* pszUrl = nullptr;  // the owner's URL field: a road may take its own marks out of it
    const char* pszCredential = nullptr;
    int32_t iLinkType = 0;
    const char* pszStart = nullptr;  // time range, or null
    const char* pszEnd = nullptr;
    const uint8_t* pTransParam = nullptr;  // transcoding record of the private stream road, or null
    bool bReverse = false;
    StreamTransDataCallBack pfnCallback = nullptr;
    void* pUser = nullptr;
    StreamHeadSwitch* pHeadSwitch = nullptr;  // null: a changed play head is delivered at once
};

struct STREAM_TRANSPORT_TRAITS {
    bool bEndBlockInData;   // a playback's end arrives as the end block among the data
    bool bFlowSuspend;      // the device stream is suspended and resumed by the player's buffer level
    bool bTimeRange;        // a new time range can be played on the open stream
    uint32_t uLiveBufSize;  // player source buffer for live and unknown streams
    uint32_t uPlaybackBufSize;
    // The open knows no header: it arrives later among the deliveries
    // (TRANS_DATA_HEADER, on the road's thread) and the owner opens its
    // player then.
    bool bHeaderLater;
    // A failed live stream is started again; otherwise every failure reaches
    // the page as an exception.
    bool bReconnect;
};

class IStreamTransport {
public:
    virtual ~IStreamTransport() = default;

    virtual const STREAM_TRANSPORT_TRAITS& Traits() const = 0;

    // Opens the stream and copies its header; *pHeaderLen is the buffer size
    // on entry (a road whose header comes later leaves it 0). 0, or -1 with
    // the last error set.
    virtual int32_t OpenStream(const STREAM_OPEN_PARAMS& params, uint8_t* pHeader, uint32_t* pHeaderLen) = 0;
    // Lets the data flow once the owner's player is ready.
    virtual int32_t StartStream(const char* pszStart, const char* pszEnd, float fRate) = 0;
    virtual int32_t PauseStream() = 0;
    // Resumes at fRate (nVod: the device plays a stored file). From single
    // frame the device is set to fRate itself. *pfApplied: the scale the
    // stream plays at afterwards.
    virtual int32_t ResumeStream(float fRate, int32_t nVod, bool bFromSingleFrame, float* pfApplied) = 0;
    virtual int32_t SeekStream(const char* pszStart, const char* pszEnd) = 0;
    // A road whose device has no rate leaves the speed to the player.
    virtual int32_t SetStreamRate(float fRate, int32_t nVod) = 0;
    // The device stream flows (not suspended).
    virtual bool IsStreamFlowing() const = 0;
    // Wakes every wait of the transport at once; the transport refuses any
    // later open. Safe on any thread, also during an open.
    virtual void WakeForStop() = 0;
    // Closes what is open; 0 when nothing was. -1 with the last error when a
    // step of the close failed.
    virtual int32_t CloseStream() = 0;
};

}  // namespace gafren
