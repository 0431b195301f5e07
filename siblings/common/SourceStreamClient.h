// The client side of the small protocol the stream-source stand-ins speak to
// the device simulator (the real client libraries are closed): one request
// line up, one answer line ("OK" or "ERR <code>") down, then blocks of a kind
// byte, a big-endian u32 length and the bytes. Blocks are handed out on the
// client's own thread; Stop returns after the last one.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace standin {

class CSourceStreamClient : public std::enable_shared_from_this<CSourceStreamClient> {
public:
    typedef std::function<void(uint8_t byKind, const uint8_t* pData, uint32_t nLength)> BlockFn;
    typedef std::function<void()> EndFn;

    CSourceStreamClient() = default;
    ~CSourceStreamClient();
    CSourceStreamClient(const CSourceStreamClient&) = delete;
    CSourceStreamClient& operator=(const CSourceStreamClient&) = delete;

    // Connects, sends the line and reads the answer: 0, the server's code,
    // or nFailCode when the server cannot be reached or answers nonsense.
    int32_t Open(const std::string& strHost, uint16_t uPort, const std::string& strLine, int32_t nFailCode);
    // Starts the receiving thread, which holds the client until it ends
    // (the client must be owned by a shared pointer). fnEnd, when given, runs
    // on that thread when the connection ends without a stop.
    void Run(BlockFn fnBlock, EndFn fnEnd = EndFn());
    // Ends the connection and joins the thread; called on that thread (from
    // a block), it returns at once and no block follows the current one.
    void Stop();

private:
    void Receive();

    intptr_t m_fd = -1;  // the platform layer's socket handle; -1 for none
    std::thread m_thread;
    std::mutex m_lock;
    BlockFn m_fnBlock;
    EndFn m_fnEnd;
    std::atomic<bool> m_bStop{false};
};

// "<scheme>://host:port/rest" into its parts; false for another form.
bool SplitStreamUrl(const std::string& strUrl, std::string* pHost, uint16_t* pPort, std::string* pPath);

}  // namespace standin
