// The device side of file transfers that only a device speaks: downloads
// by time (parts with their own heads), POST downloads, chunked bodies that
// stop short, refusals and stalls. Each path answers with scripted bytes
// written in pieces; a connection may be held open after them. Own parsing
// on the runtime's sockets.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/mox.h"
#include "tools/devsim/devsim_listen.h"
#include "tools/devsim/DevSim.h"

namespace devsim {

struct TransferReply {
    std::string strBytes;        // the whole answer, head and body, as sent
    size_t uPieceSize = 0;       // bytes per write; 0: one write
    bool bHoldOpen = false;      // keep the connection open after the bytes (a stall)
    bool bAnswerAtHead = false;  // answer once the head is in, reading no body
};

class CTransferServer {
public:
    ~CTransferServer();
    bool Start(const std::string& strHost = "127.0.0.1");
    void Stop();
    uint16_t Port() const { return m_uPort; }
    std::string Url(const std::string& strPath) const;

    // The answer to requests whose path (without the query) equals strPath;
    // other paths get 404.
    void SetReply(const std::string& strPath, const TransferReply& reply);
    std::vector<RecordedRequest> Requests() const;
    // Connections held open right now.
    size_t HeldCount() const;

private:
    CConnListener::After Serve(MOX_SOCKET s);
    bool AnswersAtHead(const std::string& strTarget) const;

    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_lock;
    std::map<std::string, TransferReply> m_replies;
    std::vector<RecordedRequest> m_requests;
    CConnListener m_listener{m_bStop};  // held connections are its kept ones
};

// A by-time download body part: the 64-byte part head (head length 64 and
// the data length, big-endian; the 40-byte media header at 24) and its data.
std::string ByTimePart(const std::string& strMediaHeader40, const std::string& strData);

// A recording as a device streams it for conversion: the synthetic media
// header, then frames 0 to uFrames - 1 of the synthetic stream.
std::string ConvertibleStream(uint32_t uFrames);

// The same bytes in the chunked transfer coding, uChunk bytes a chunk.
std::string ChunkedBody(const std::string& strBody, size_t uChunk);

// "HTTP/1.1 200 OK" with Content-Length and the body.
std::string HttpAnswer(const std::string& strBody, const std::string& strExtraHeaders = std::string(),
                       int iStatus = 200, const std::string& strReason = "OK");

}  // namespace devsim
