// The simulator's control protocol, shared by the control server (Linux side)
// and the remote simulator client of the Windows test build. One command per
// line, one answer line per command ("OK ..." or "ERR <why>"); words are
// separated by one blank and escaped so that none holds a blank, a line end
// or a '%' of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/mox.h"
#include "tools/devsim/DevSim.h"
#include "tools/devsim/channel_server.h"
#include "tools/devsim/picture_batch_server.h"
#include "tools/devsim/private_stream_server.h"
#include "tools/devsim/transfer_server.h"

namespace devsim {
namespace control {

// The environment variable that carries "host:port" of the control server.
constexpr const char* kControlEnv = "GAFREN_DEVSIM_CONTROL";

// Longest line either side accepts; a recorded request with a large body fits.
enum : size_t { MAX_LINE = 16u << 20 };

std::string EscapeWord(const std::string& strWord);
// False when the word holds a broken escape.
bool UnescapeWord(const std::string& strWord, std::string* pOut);

std::string JoinWords(const std::vector<std::string>& words);
// False when one word cannot be unescaped.
bool SplitWords(const std::string& strLine, std::vector<std::string>* pWords);

// A recorded request as words, and back; false on a malformed record.
std::vector<std::string> RequestWords(const RecordedRequest& req);
bool RequestFromWords(const std::vector<std::string>& words, size_t uFirst, RecordedRequest* pReq);

// A private stream script as words, and back; false on a malformed script.
std::vector<std::string> PsScriptWords(const PrivateStreamScript& script);
bool PsScriptFromWords(const std::vector<std::string>& words, size_t uFirst, PrivateStreamScript* pScript);
// One recorded private stream connection, appended as words; read back from
// *pAt on, which moves past it (false on a malformed record).
void AppendPsConnectionWords(const PsConnection& conn, std::vector<std::string>* pWords);
bool PsConnectionFromWords(const std::vector<std::string>& words, size_t* pAt, PsConnection* pConn);

// Channel and event server scripts and channel requests: appended as words,
// read back from *pAt on, which moves past them (false when malformed).
void AppendChannelScriptWords(const ChannelScript& script, std::vector<std::string>* pWords);
bool ChannelScriptFromWords(const std::vector<std::string>& words, size_t* pAt, ChannelScript* pScript);
void AppendEventScriptWords(const EventServerScript& script, std::vector<std::string>* pWords);
bool EventScriptFromWords(const std::vector<std::string>& words, size_t* pAt, EventServerScript* pScript);
void AppendChannelRequestWords(const ChannelRequest& req, std::vector<std::string>* pWords);
bool ChannelRequestFromWords(const std::vector<std::string>& words, size_t* pAt, ChannelRequest* pReq);

// Transfer server replies, picture batch replies and received pictures:
// appended as words, read back from *pAt on, which moves past them (false
// when malformed).
void AppendTransferReplyWords(const TransferReply& reply, std::vector<std::string>* pWords);
bool TransferReplyFromWords(const std::vector<std::string>& words, size_t* pAt, TransferReply* pReply);
void AppendPictureReplyWords(const PictureReply& reply, std::vector<std::string>* pWords);
bool PictureReplyFromWords(const std::vector<std::string>& words, size_t* pAt, PictureReply* pReply);
void AppendReceivedPictureWords(const ReceivedPicture& pic, std::vector<std::string>* pWords);
bool ReceivedPictureFromWords(const std::vector<std::string>& words, size_t* pAt, ReceivedPicture* pPic);

// Bytes as hex digits, and back (false on odd length or a non-digit).
std::string HexOf(const std::vector<uint8_t>& bytes);
bool BytesOfHex(const std::string& strHex, std::vector<uint8_t>* pBytes);
std::string HexOfText(const std::string& strBytes);
bool TextOfHex(const std::string& strHex, std::string* pBytes);

// Decimal text to a number no larger than uMax; false otherwise.
bool ParseNumber(const std::string& strText, uint64_t uMax, uint64_t* pValue);

}  // namespace control
}  // namespace devsim

namespace devsim {
namespace control {

// One end of a control connection: whole lines in and out over a socket.
class CLineChannel {
public:
    explicit CLineChannel(MOX_SOCKET s) : m_socket(s) {}
    ~CLineChannel();
    CLineChannel(const CLineChannel&) = delete;
    CLineChannel& operator=(const CLineChannel&) = delete;

    // Connects to "host:port"; null when it cannot.
    static std::unique_ptr<CLineChannel> Connect(const std::string& strHostPort, uint32_t uTimeoutMs);

    // The next line without its end. False on a closed or broken
    // connection, an over-long line, at the time-out, or once *pStop is set
    // (looked at a few times a second while waiting).
    bool ReadLine(std::string* pLine, uint32_t uTimeoutMs, const std::atomic<bool>* pStop = nullptr);
    bool WriteLine(const std::string& strLine, uint32_t uTimeoutMs);
    // Wakes a reader blocked on the connection.
    void Shutdown();

private:
    MOX_SOCKET m_socket;
    std::string m_strPending;
};

}  // namespace control
}  // namespace devsim

// The talk servers' options and records as words (RTSP talk and HTTP voice
// talk), read back from *pAt on, which moves past them (false when malformed).
#include "tools/devsim/rtsp_talk_server.h"
#include "tools/devsim/voice_talk_server.h"

namespace devsim {
namespace control {

void AppendRtspTalkOptionsWords(const RtspTalkServerOptions& o, std::vector<std::string>* pWords);
bool RtspTalkOptionsFromWords(const std::vector<std::string>& words, size_t* pAt, RtspTalkServerOptions* pOptions);
void AppendRtspTalkRequestWords(const RtspTalkRequest& r, std::vector<std::string>* pWords);
bool RtspTalkRequestFromWords(const std::vector<std::string>& words, size_t* pAt, RtspTalkRequest* pRequest);
void AppendRtpPacketWords(const RtpPacketSeen& p, std::vector<std::string>* pWords);
bool RtpPacketFromWords(const std::vector<std::string>& words, size_t* pAt, RtpPacketSeen* pPacket);
void AppendDownlinkSentWords(const DownlinkSent& d, std::vector<std::string>* pWords);
bool DownlinkSentFromWords(const std::vector<std::string>& words, size_t* pAt, DownlinkSent* pSent);

void AppendVoiceTalkOptionsWords(const VoiceTalkServerOptions& o, std::vector<std::string>* pWords);
bool VoiceTalkOptionsFromWords(const std::vector<std::string>& words, size_t* pAt, VoiceTalkServerOptions* pOptions);
void AppendTalkRequestWords(const TalkRequest& r, std::vector<std::string>* pWords);
bool TalkRequestFromWords(const std::vector<std::string>& words, size_t* pAt, TalkRequest* pRequest);

}  // namespace control
}  // namespace devsim

// The stream-source server's script and connection records as words, read
// back from *pAt on, which moves past them (false when malformed).
#include "tools/devsim/source_stream_server.h"

namespace devsim {
namespace control {

void AppendSourceScriptWords(const SourceStreamScript& s, std::vector<std::string>* pWords);
bool SourceScriptFromWords(const std::vector<std::string>& words, size_t* pAt, SourceStreamScript* pScript);
void AppendSourceConnectionWords(const SourceStreamConnection& c, std::vector<std::string>* pWords);
bool SourceConnectionFromWords(const std::vector<std::string>& words, size_t* pAt, SourceStreamConnection* pConn);

}  // namespace control
}  // namespace devsim

// The upgrade device's scripted answers as words, read back from *pAt on,
// which moves past them (false when malformed).
#include "tools/devsim/devsim_upgrade.h"

namespace devsim {
namespace control {

void AppendUpgradeAnswerWords(const UpgradeAnswer& a, std::vector<std::string>* pWords);
bool UpgradeAnswerFromWords(const std::vector<std::string>& words, size_t* pAt, UpgradeAnswer* pAnswer);

}  // namespace control
}  // namespace devsim
