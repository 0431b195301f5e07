// The device side of the picture batch protocol: one POST whose body is a
// run of pictures, each a 288-byte head ("TQUZ", total, index, length, two
// option values, a reserved word, the 256-byte name, "ZUQT"; little-endian)
// and the picture's bytes, each answered by its own response on the same
// connection. Per picture index the answer can be a refusal, silence, a
// drop, a hold until the test releases it, or a reader that stops reading.
// Own parsing on the runtime's sockets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/mox.h"
#include "tools/devsim/devsim_listen.h"
#include "tools/devsim/DevSim.h"

namespace devsim {

enum class PictureAnswer {
    Answer,       // the reply's bytes once the picture is in
    Silent,       // no answer; the next picture is read
    Drop,         // the connection is closed once the picture is in
    StopReading,  // nothing more is read on this connection after the head
    Hold,         // the reply's bytes once Release is called
};

struct PictureReply {
    PictureAnswer eAnswer = PictureAnswer::Answer;
    std::string strBytes;  // head and body; empty: "200 OK" without a body
};

struct ReceivedPicture {
    uint32_t uTotal = 0;
    uint32_t uIndex = 0;
    uint32_t uLength = 0;
    uint32_t uOption1 = 0;
    uint32_t uOption2 = 0;
    uint32_t uReserved = 0;
    std::string strName;      // the name field up to its first NUL
    bool bNamePadded = true;  // every byte after the name is NUL
    std::string strData;
    bool bWhole = false;     // all uLength bytes came
    size_t uConnection = 0;  // 0 for the first connection accepted
};

class CPictureBatchServer {
public:
    ~CPictureBatchServer();
    bool Start(const std::string& strHost = "127.0.0.1");
    void Stop();
    uint16_t Port() const { return m_uPort; }
    std::string Url(const std::string& strPath) const;

    // Bytes sent as soon as a request head is in (empty: none).
    void SetRequestAnswer(const std::string& strBytes);
    // The reply to the picture of a list index, and to every other one.
    void SetReply(uint32_t uIndex, const PictureReply& reply);
    void SetDefaultReply(const PictureReply& reply);
    // Answers the pictures held so far; later ones wait for the next call.
    void Release();

    std::vector<ReceivedPicture> Pictures() const;
    std::vector<RecordedRequest> Requests() const;
    size_t Connections() const;
    // Pictures whose head marks were wrong (the connection was then closed).
    size_t BadHeads() const;
    // Pictures waiting for Release.
    size_t HeldCount() const;

private:
    void Serve(MOX_SOCKET s, size_t uConnection);
    bool ReadMore(MOX_SOCKET s, std::string& strPending);
    bool ReadExact(MOX_SOCKET s, std::string& strPending, size_t uCount, std::string* pOut);
    PictureReply ReplyFor(uint32_t uIndex) const;

    uint16_t m_uPort = 0;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::string m_strRequestAnswer;
    std::map<uint32_t, PictureReply> m_replies;
    PictureReply m_defaultReply;
    uint64_t m_uReleases = 0;
    size_t m_uHeld = 0;
    size_t m_uBadHeads = 0;
    std::vector<ReceivedPicture> m_pictures;
    std::vector<RecordedRequest> m_requests;
    CConnListener m_listener{m_bStop};
};

}  // namespace devsim
