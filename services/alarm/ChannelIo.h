// Reading a device's long-lived response: the byte source the channel
// readers take their bytes from, and the one over an HTTP client. Every
// reader distinguishes "nothing arrived yet" from "the stream is broken":
// a read that stops part-way leaves the stream out of step and counts as a
// lost connection.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/mox.h"

namespace gafren {

class CHttpClient;

enum : int32_t {
    CHANNEL_READ_LOST = -1,  // error, closed peer, or a read that stopped part-way
    CHANNEL_READ_IDLE = 0,   // nothing arrived within the time
};

class IChannelByteSource {
public:
    virtual ~IChannelByteSource() = default;
    // Exactly n bytes: n, CHANNEL_READ_IDLE (not one byte came in time) or CHANNEL_READ_LOST.
    virtual int32_t ReadExact(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) = 0;
    // One read of at most n bytes: the count (> 0), CHANNEL_READ_IDLE or CHANNEL_READ_LOST.
    virtual int32_t ReadSome(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) = 0;
};

// The bytes after a response head: the head's leftover bytes first, then the
// connection, read ahead in large pieces so that small records do not cost
// a system call each. The read-ahead bytes belong to this object: the
// connection is read through one source for as long as it is read.
class CClientByteSource : public IChannelByteSource {
public:
    enum : uint32_t { READ_AHEAD = 65536 };
    explicit CClientByteSource(gafren::CHttpClient& client) : m_client(client) {}
    int32_t ReadExact(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) override;
    int32_t ReadSome(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) override;

private:
    uint32_t Take(uint8_t* pOut, uint32_t n);
    gafren::CHttpClient& m_client;
    std::vector<uint8_t> m_ahead;
    uint32_t m_uPos = 0;
    uint32_t m_uLen = 0;
};

// The bytes of a connected socket.
class CSocketByteSource : public IChannelByteSource {
public:
    explicit CSocketByteSource(MOX_SOCKET s) : m_hSocket(s) {}
    int32_t ReadExact(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) override;
    int32_t ReadSome(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) override;

private:
    MOX_SOCKET m_hSocket;
};

// Bytes held in memory (tests, fuzz targets): idle once they are used up.
class CMemoryByteSource : public IChannelByteSource {
public:
    CMemoryByteSource(const uint8_t* pData, uint32_t uLength) : m_pData(pData), m_uLength(uLength) {}
    int32_t ReadExact(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) override;
    int32_t ReadSome(void* pBuffer, uint32_t n, uint32_t uTimeoutMs) override;
    uint32_t Left() const { return m_uLength - m_uPos; }

private:
    const uint8_t* m_pData;
    uint32_t m_uLength;
    uint32_t m_uPos = 0;
};

// Big-endian and little-endian reads of device words.
uint32_t ChannelBe32(const uint8_t* p);
uint16_t ChannelBe16(const uint8_t* p);
uint32_t ChannelLe32(const uint8_t* p);

}  // namespace gafren
