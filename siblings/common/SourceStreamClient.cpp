/*
 * Opens a stream with a one-line request and then receives its blocks on a separate thread. Open
 * has to succeed before Run, because the thread reads from the socket that Open leaves in m_fd.
 * The stop flag and a socket shutdown end the loop, while m_lock keeps the last delivery and the
 * end notice apart from a stop. The socket is closed only once the thread no longer uses it,
 * either in Stop or in the destructor.
 */
#include "siblings/common/SourceStreamClient.h"

#include "StandinPlatform.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace standin {

namespace {

enum : int {
    CONNECT_WAIT_MS = 3000,
    ANSWER_WAIT_MS = 5000,
    POLL_MS = 200,
    ANSWER_MAX = 64,
};
// 4 MiB, checked before the buffer is resized, so a bad length cannot cause a huge allocation.
enum : uint32_t { BLOCK_MAX = 4u << 20 };

// Reads exactly n bytes unless the connection ends or a stop is asked (the
// stop also shuts the socket down, which ends a wait at once).
bool ReadAll(SocketHandle s, uint8_t* p, size_t n, const std::atomic<bool>& bStop) {
    size_t nDone = 0;
    while (nDone < n) {
        if (bStop) return false;
        // 0 means that nothing arrived within the poll time; the loop then looks at the stop flag
        // again.
        const int r = WaitReadable(s, POLL_MS);
        if (r < 0) return false;
        if (r == 0) continue;
        const long got = Receive(s, reinterpret_cast<char*>(p) + nDone, n - nDone);
        if (got <= 0) return false;
        nDone += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool SplitStreamUrl(const std::string& strUrl, std::string* pHost, uint16_t* pPort, std::string* pPath) {
    const size_t nScheme = strUrl.find("://");
    if (nScheme == std::string::npos) return false;
    const size_t nHost = nScheme + 3;
    const size_t nSlash = strUrl.find('/', nHost);
    const std::string strAuthority =
        strUrl.substr(nHost, nSlash == std::string::npos ? std::string::npos : nSlash - nHost);
    const size_t nColon = strAuthority.rfind(':');
    if (nColon == std::string::npos || nColon == 0) return false;
    const std::string strPort = strAuthority.substr(nColon + 1);
    // Five digits at most keep strtoul from overflowing; a value such as 99999 is then caught by
    // the range check.
    if (strPort.empty() || strPort.size() > 5 || strPort.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long uPort = std::strtoul(strPort.c_str(), nullptr, 10);
    if (uPort == 0 || uPort > 65535) return false;
    *pHost = strAuthority.substr(0, nColon);
    *pPort = static_cast<uint16_t>(uPort);
    *pPath = nSlash == std::string::npos ? "/" : strUrl.substr(nSlash);
    return true;
}

CSourceStreamClient::~CSourceStreamClient() {
    // The last owner may be the receiving thread itself, ending.
    if (m_thread.joinable()) {
        // A thread cannot join itself, and destroying a joinable std::thread ends the program, so
        // it is detached here.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            Stop();
    }
    // Still open after a stop made from the receiving thread, which returns without closing it.
    if (m_fd != NO_SOCKET) CloseSocket(m_fd);
}

int32_t CSourceStreamClient::Open(const std::string& strHost, uint16_t uPort, const std::string& strLine,
                                  int32_t nFailCode) {
    const SocketHandle s = ConnectTcp(strHost, uPort, CONNECT_WAIT_MS, nullptr);
    if (s == NO_SOCKET) return nFailCode;
    const std::string strSend = strLine + "\n";
    if (!SendAll(s, strSend.data(), strSend.size())) {
        CloseSocket(s);
        return nFailCode;
    }
    std::string strAnswer;
    std::atomic<bool> bNever{false};
    for (;;) {
        uint8_t c = 0;
        // Read byte by byte, so that nothing of the first block behind the newline is swallowed.
        // The answer wait applies to each byte, not to the whole line.
        if (WaitReadable(s, ANSWER_WAIT_MS) <= 0 || !ReadAll(s, &c, 1, bNever) || strAnswer.size() > ANSWER_MAX) {
            CloseSocket(s);
            return nFailCode;
        }
        if (c == '\n') break;
        strAnswer += static_cast<char>(c);
    }
    if (strAnswer == "OK") {
        m_fd = s;
        return 0;
    }
    CloseSocket(s);
    if (strAnswer.rfind("ERR ", 0) == 0) {
        const long nCode = std::strtol(strAnswer.c_str() + 4, nullptr, 10);
        // Only negative codes are passed on: "ERR -7" returns -7, while "ERR 7" or "ERR x" returns
        // nFailCode.
        return nCode < 0 ? static_cast<int32_t>(nCode) : nFailCode;
    }
    return nFailCode;
}

void CSourceStreamClient::Run(BlockFn fnBlock, EndFn fnEnd) {
    // The callbacks and the flag are set before the thread starts, so the loop finds them ready.
    m_fnBlock = std::move(fnBlock);
    m_fnEnd = std::move(fnEnd);
    m_bStop = false;
    std::shared_ptr<CSourceStreamClient> pSelf = shared_from_this();
    m_thread = std::thread([pSelf] { pSelf->Receive(); });
}

void CSourceStreamClient::Receive() {
    std::vector<uint8_t> block;
    for (;;) {
        uint8_t head[5];
        if (!ReadAll(m_fd, head, sizeof(head), m_bStop)) break;
        // Big-endian: the bytes 00 00 01 02 mean a length of 258.
        const uint32_t nLength =
            (uint32_t(head[1]) << 24) | (uint32_t(head[2]) << 16) | (uint32_t(head[3]) << 8) | head[4];
        if (nLength > BLOCK_MAX) break;
        block.resize(nLength);
        // A block of length 0 has nothing to read but is still handed out with its kind.
        if (nLength && !ReadAll(m_fd, block.data(), nLength, m_bStop)) break;
        // A stop waits for a block being handed out, and none goes out after it.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStop) break;
        m_fnBlock(head[0], block.data(), nLength);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bStop && m_fnEnd) m_fnEnd();
}

void CSourceStreamClient::Stop() {
    m_bStop = true;
    const bool bOwnThread = m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
    if (m_fd != NO_SOCKET) ShutdownSocket(m_fd);
    if (bOwnThread) return;  // the loop sees the stop when the current block returns
    if (m_thread.joinable()) m_thread.join();
    // Closed only after the join; closing earlier could leave the thread reading from a handle
    // that has since been reused.
    if (m_fd != NO_SOCKET) {
        CloseSocket(m_fd);
        m_fd = NO_SOCKET;
    }
}

}  // namespace standin
