// A stream source: one session of a stream-source client library behind a
// common face (initialise from the parameter block, start, stop). Every
// block it receives goes to its holder.
#pragma once

#include <cstdint>

#include "play/sources/StreamSourceParam.h"
#include "siblings/abi/StreamClientApi.h"

namespace gafren {

class StreamSourceHolder;

// Data types as the play port reads them.
enum EStreamSourceDataType : int32_t {
    STREAM_SOURCE_DATA_HEADER = 1,
    STREAM_SOURCE_DATA_STREAM = 2,
};

class StreamSource {
public:
    virtual ~StreamSource() = default;
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    // False unless the block is of this source's type; a running session is stopped.
    virtual bool Init(const StreamSourceParam& param) = 0;
    virtual bool Start() = 0;
    // Returns after the library's last delivery of this session.
    virtual bool Stop() = 0;

    uint32_t Type() const { return m_uType; }
    void SetHolder(StreamSourceHolder* pHolder) { m_pHolder = pHolder; }
    void SetStreamMode(uint32_t uMode) { m_uStreamMode = uMode; }

protected:
    explicit StreamSource(uint32_t uType) : m_uType(uType) {}
    // Hands a block to the holder (nothing without one or without data).
    void Deliver(int32_t iDataType, const uint8_t* pData, uint32_t nLength) const;
    bool CopyParam(const StreamSourceParam& param);

    StreamSourceParam m_param{};
    StreamSourceHolder* m_pHolder = nullptr;
    uint32_t m_uStreamMode = 0;

private:
    const uint32_t m_uType;
};

// Stream client (type 5): one session number.
class StreamSvr : public StreamSource {
public:
    StreamSvr();
    ~StreamSvr() override;
    bool Init(const StreamSourceParam& param) override;
    bool Start() override;
    bool Stop() override;

private:
    static void OnData(int32_t nSession, int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser);
    int32_t m_nSession = -1;
};

// Network stream client (type 6): one client handle.
class StreamTVR : public StreamSource {
public:
    StreamTVR() : StreamSource(STREAM_SOURCE_TVR) {}
    ~StreamTVR() override;
    bool Init(const StreamSourceParam& param) override;
    bool Start() override;
    bool Stop() override;

private:
    static void OnData(int32_t nHandle, int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser);
    bool Fail(int32_t nHandle);
    int32_t m_nHandle = -1;
};

// Gateway client (type 7): a login kept between starts and one stream.
class StreamBLG : public StreamSource {
public:
    StreamBLG() : StreamSource(STREAM_SOURCE_BLG) {}
    ~StreamBLG() override;
    bool Init(const StreamSourceParam& param) override;
    bool Start() override;
    bool Stop() override;

    // The local port the last start chose (0 before any).
    uint32_t LocalPort() const { return m_uLocalPort; }

private:
    static int32_t OnData(int32_t nHandle, int32_t nType, const uint8_t* pData, uint32_t nLength, void* pUser);
    bool FindLocalPort();
    bool Playback() const { return m_param.byTimeGiven != 0; }
    bool m_bStreamPlayback = false;  // the kind of the running stream, for its stop
    int32_t m_nLogin = -1;
    int32_t m_nStream = -1;
    uint32_t m_uPortCounter = 0;
    uint32_t m_uLocalPort = 0;
};

// "YYYYMMDDThhmmssZ" into the stream client's time record; an empty text
// gives all zeros. False for a text of another form.
bool ParseStreamClientTime(const char* pszText, DUNMARC_TIME* pTime);

}  // namespace gafren
