// The device side of the private stream protocol over HTTP: one listener on
// plain sockets that reads the GET with its binary open command, answers with
// a scripted HTTP head, binary response head and play head, then plays a
// scripted stream while it records every command and heartbeat that comes up
// the connection. It honours pause and resume as a device does and can be
// told to refuse, drop, stall or send garbage. Its own small parsing only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/mox.h"
#include "tools/devsim/devsim_listen.h"

namespace devsim {

// Codes as the device knows them.
enum : uint32_t {
    PS_CMD_LIVE_OPEN = 0x30000,
    PS_CMD_ZERO_CHANNEL_OPEN = 0x130000,
    PS_CMD_PLAYBACK_OPEN = 0x30102,
    PS_CMD_REVERSE_OPEN = 0x30124,
    PS_CMD_LIVE_HEARTBEAT = 0x30006,
    PS_CMD_PLAYBACK_HEARTBEAT = 0x30109,
    PS_CMD_STARTPLAY = 0x30103,
    PS_CMD_PAUSE = 0x30107,
    PS_CMD_RESUME = 0x30108,
    PS_CMD_SEEK = 0x30120,
    PS_CMD_TRANSCODING = 0x30127,
    PS_STATUS_NEED_HEADER = 19,
    PS_TRANSCODE_OK = 95,
    PS_FRAME_DEVICE_ERROR = 14,
    PS_FRAME_PLAY_HEAD = 19,
    PS_FRAME_STREAM = 20,
    PS_FRAME_END = 21,
    PS_FRAME_TIME = 22,
};

// Big-endian pieces for scripts and for the tests' expected bytes.
std::string PsU32(uint32_t v);
uint32_t PsGetU32(const std::string& s, size_t off);
std::string PsCommandHead(uint32_t uTotal, uint32_t uCode);
std::string PsRetHead(uint32_t uTotal, uint32_t uWord1, int32_t iStatus, uint8_t byEnable = 1);
// A playback frame: 8-byte head (length with head, type) and the body.
std::string PsFrame(uint32_t uType, const std::string& strBody);
std::string PsPlayHeadFrame(const std::string& strHead);
// A packet-mode-4 record: mark, channel, u16 little-endian length, a 12-byte
// RTP header whose bytes 8-11 carry the marker, then the payload.
std::string PsInterleavedRecord(uint8_t byMark, uint8_t byChannel, const std::string& strPayload,
                                bool bFirstMarker = true);

// One step of the stream after the play head.
struct PsStep {
    enum Kind {
        Send,         // the bytes, in writes of uPiece bytes (0: one write); waits while paused
        WaitCommand,  // until uCount commands of uCode came up (5 s at most)
        Close,        // shut the connection down now
    };
    Kind eKind = Send;
    std::string strBytes;
    uint32_t uPiece = 0;
    uint32_t uCode = 0;
    uint32_t uCount = 1;
};

struct PrivateStreamScript {
    // Login: 0 none, 1 Basic, 2 Digest MD5.
    uint32_t uAuth = 0;
    std::string strUser = "admin";
    std::string strPassword = "Secret12";

    // What happens right after the request was read.
    enum Start { Answer, Drop, Stall, Garbage } eStart = Answer;
    int32_t iHttpStatus = 200;
    std::string strHttpErrorBody;  // body of a refusal
    std::string strHttpHead;       // sent in place of the 200 head when set (a broken head)

    // Binary response head.
    int32_t iStatus = 1;
    uint32_t uErrCode = 0;  // stRetHeadV60, when iStatus < 0 and not -1
    uint32_t uDevSelfEx = 0;
    uint32_t uLiveTotal = 0;         // 0: the right total
    uint32_t uPlayHeadLenField = 0;  // 0: the play head's length
    bool bResponseHeads = true;      // playback: device sends stRetHead
    uint32_t uStartPlayStatus = PS_STATUS_NEED_HEADER;
    uint32_t uTranscodeReply = PS_TRANSCODE_OK;
    uint8_t byPacketMode = 2;
    std::string strPlayHead;   // empty: a 40-byte media header
    uint32_t uReplyPiece = 0;  // write the reply in pieces of this many bytes

    std::vector<PsStep> steps;
    bool bCloseAtEnd = false;  // else hold the connection until the client goes
};

struct PsCommand {
    uint32_t uCode = 0;
    std::string strBytes;
};

struct PsConnection {
    std::string strRequestHead;
    std::string strPath;
    std::string strBody;
    std::vector<PsCommand> commands;
    bool bAuthorized = false;
    bool bClientGone = false;
};

class CPrivateStreamServer {
public:
    CPrivateStreamServer();
    ~CPrivateStreamServer();
    CPrivateStreamServer(const CPrivateStreamServer&) = delete;
    CPrivateStreamServer& operator=(const CPrivateStreamServer&) = delete;

    bool Start(const std::string& strHost = "127.0.0.1", uint16_t uPort = 0);
    void Stop();
    uint16_t Port() const { return m_uPort; }
    std::string BaseUrl() const;

    // Applies to the connections accepted from now on.
    void SetScript(const PrivateStreamScript& script);
    static std::string DefaultPlayHead();

    std::vector<PsConnection> Connections() const;
    size_t ConnectionCount() const;
    // Commands of uCode over all connections.
    size_t CommandCount(uint32_t uCode) const;
    bool WaitForCommands(uint32_t uCode, size_t uCount, uint32_t uTimeoutMs) const;
    bool WaitForClientGone(size_t uIndex, uint32_t uTimeoutMs) const;
    bool WaitForConnections(size_t uCount, uint32_t uTimeoutMs) const;

private:
    struct Conn;
    CConnListener::Work Accept(MOX_SOCKET s);
    void Serve(std::shared_ptr<Conn> conn);
    void ReadCommands(std::shared_ptr<Conn> conn);
    bool SendBytes(Conn& conn, const std::string& bytes, uint32_t uPiece, bool bHonourPause);
    bool WaitCommand(Conn& conn, uint32_t uCode, size_t uCount, size_t* pSeen, uint32_t uTimeoutMs);
    bool CheckLogin(const PrivateStreamScript& s, const std::string& head, const std::string& method,
                    const std::string& path, std::string* pChallenge);

    uint16_t m_uPort = 0;
    std::string m_strHost;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    PrivateStreamScript m_script;
    std::vector<std::shared_ptr<Conn>> m_conns;  // every connection accepted, in order
    struct DigestState;
    std::unique_ptr<DigestState> m_pDigest;
    CConnListener m_listener{m_bStop};
};

}  // namespace devsim
