// The event-server road of a play port: a session of the network stream
// client library for the rebuilt URL, behind the port's transport
// interface. The library describes the stream after the open, on its own
// thread (an SDP text, a 40-byte media header, a status or a compact
// description); the link hands the port the first usable description as
// the stream's header, and the port opens its player then. A session the
// library reports lost is a failed live stream: the port starts it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "play/transports/IStreamTransport.h"

namespace gafren {

enum : uint32_t {
    TESVAR_LINK_HEADER_SIZE = 40,
    TESVAR_LINK_STATUS_SIZE = 8,   // u32 status code, u32 value
    TESVAR_LINK_COMPACT_SIZE = 6,  // u16 system, video and audio formats
};

// The library's data types of the extended open.
enum ETesvarLinkData : int32_t {
    TESVAR_DATA_SDP = 0,
    TESVAR_DATA_STREAM_1 = 1,
    TESVAR_DATA_STREAM_2 = 2,
    TESVAR_DATA_STATUS = 4,
    TESVAR_DATA_COMPACT = 9,
    TESVAR_DATA_HEADER = 11,
};

// The media header made from a compact description: the formats the player
// knows pass, others become 0.
void BuildCompactMediaHeader(uint16_t uSystem, uint16_t uVideo, uint16_t uAudio,
                             uint8_t abHeader[TESVAR_LINK_HEADER_SIZE]);

class CGafrenEventSvr : public IStreamTransport {
public:
    CGafrenEventSvr() = default;
    ~CGafrenEventSvr() override;
    CGafrenEventSvr(const CGafrenEventSvr&) = delete;
    CGafrenEventSvr& operator=(const CGafrenEventSvr&) = delete;

    const STREAM_TRANSPORT_TRAITS& Traits() const override;
    // Loads the library's unit when needed, rebuilds the URL with the
    // credential's user part and opens the link. -1 with the unit's error
    // (1 not loaded, 26 missing entry), the library's own code, or 5 for a
    // URL without "//".
    int32_t OpenStream(const STREAM_OPEN_PARAMS& params, uint8_t* pHeader, uint32_t* pHeaderLen) override;
    // The session streams from its open on.
    int32_t StartStream(const char* pszStart, const char* pszEnd, float fRate) override;
    // The session's status: 0 paused, 1 running.
    int32_t PauseStream() override;
    int32_t ResumeStream(float fRate, int32_t nVod, bool bFromSingleFrame, float* pfApplied) override;
    // No range or rate on this road: 9.
    int32_t SeekStream(const char* pszStart, const char* pszEnd) override;
    int32_t SetStreamRate(float fRate, int32_t nVod) override;
    bool IsStreamFlowing() const override { return true; }
    void WakeForStop() override { m_bStopping.store(true); }
    // Closes the session; its library delivers nothing once this returns.
    int32_t CloseStream() override;

    int32_t OpenTesvarLink(const std::string& strUrl);
    int32_t CloseTesvarLink();

private:
    static void dataHandler(int32_t nSession, int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser);
    static void MessageHandler(int32_t nSession, int32_t nMessage, void* pData, uint32_t nLength, void* pUser);
    // Hands a description to the port as the stream's header; bFinal: no
    // other follows, so a refusal reaches the page. True when it opened.
    bool OfferHeader(const uint8_t* pHeader, uint32_t nLength, bool bFinal);
    void Deliver(int iMessage, int iDataType, const uint8_t* pData, uint32_t nLength);

    std::atomic<StreamTransDataCallBack> m_pfnSink{nullptr};
    std::atomic<void*> m_pSinkUser{nullptr};
    std::atomic<bool> m_bStopping{false};
    // The session: its id (-1 when none) and open flag, changed only by the
    // open and the close on the port's threads.
    std::atomic<int32_t> m_nSession{-1};
    bool m_bOpened = false;
    // Written only by the library's thread while the session is open.
    uint8_t m_abHeader[TESVAR_LINK_HEADER_SIZE] = {};
    bool m_bHeaderStored = false;
    bool m_bPlayerOpened = false;
    bool m_bStatusSeen = false;
};

}  // namespace gafren
