// CRtspTalkServer and CVoiceTalkServer (on CTalkConnServer) for test builds
// whose platform cannot run the simulator itself (Windows under wine): the
// same interface, served by a talk server that the Linux-side control server
// (devsim --control) runs for this object. The server is made there with this
// object's options at the first start; stopped, it keeps its records until
// this object goes, as the local server does. Time stamps in the records are
// the Linux side's steady clock.
#include <map>
#include <memory>

#include "tools/devsim/control_wire.h"
#include "tools/devsim/remote/RemoteLink.h"
#include "tools/devsim/rtsp_talk_server.h"
#include "tools/devsim/talk_conn_server.h"
#include "tools/devsim/voice_talk_server.h"

namespace devsim {

namespace {
using remote::Command;

// What the remote side of one talk server object needs: the command that
// makes its server there, and one lock for its control connection (the
// base and the derived class both send on it).
struct TalkLink {
    std::mutex lock;
    std::vector<std::string> make;
    bool bMade = false;
};

std::mutex g_talkLock;
std::map<const CTalkConnServer*, std::unique_ptr<TalkLink>> g_talk;

void Register(const CTalkConnServer* pServer, std::vector<std::string> make) {
    std::unique_ptr<TalkLink> link(new TalkLink());
    link->make = std::move(make);
    std::lock_guard<std::mutex> hold(g_talkLock);
    g_talk[pServer] = std::move(link);
}

// Entries live as long as their object, so the pointer stays good for it.
TalkLink* Find(const CTalkConnServer* pServer) {
    std::lock_guard<std::mutex> hold(g_talkLock);
    auto it = g_talk.find(pServer);
    return it == g_talk.end() ? nullptr : it->second.get();
}

void Forget(const CTalkConnServer* pServer) {
    std::lock_guard<std::mutex> hold(g_talkLock);
    g_talk.erase(pServer);
}

bool Ask(const CTalkConnServer* pServer, const std::vector<std::string>& words,
         std::vector<std::string>* pAnswer = nullptr) {
    TalkLink* link = Find(pServer);
    return link != nullptr && remote::Linked(pServer) && Command(pServer, link->lock, words, pAnswer);
}

// "<count> <record>..." answers read with one record reader.
template <class Record, class Read>
std::vector<Record> Records(const CTalkConnServer* pServer, const char* pszCommand, Read fnRead) {
    std::vector<Record> out;
    std::vector<std::string> words;
    uint64_t count = 0;
    if (!Ask(pServer, {pszCommand}, &words) || words.empty() || !control::ParseNumber(words[0], words.size(), &count)) {
        return out;
    }
    size_t at = 1;
    for (uint64_t i = 0; i < count; ++i) {
        Record r;
        if (!fnRead(words, &at, &r)) break;
        out.push_back(std::move(r));
    }
    return out;
}

// The remote server's two connection counters; zeros when it cannot be asked.
std::vector<uint64_t> Counts(const CTalkConnServer* pServer) {
    std::vector<std::string> words;
    std::vector<uint64_t> counts(2, 0);
    if (!Ask(pServer, {"TALK_COUNTS"}, &words) || words.size() != 2) return counts;
    for (size_t i = 0; i < 2; ++i)
        control::ParseNumber(words[i], UINT32_MAX, &counts[i]);
    return counts;
}
}  // namespace

CTalkConnServer::~CTalkConnServer() {
    Stop();
    remote::Unlink(this);  // the control server drops what this connection ran
    Forget(this);
}

bool CTalkConnServer::Start(const std::string& strHost, uint16_t uPort) {
    TalkLink* link = Find(this);
    if (link == nullptr || !remote::Link(this)) return false;
    if (!link->bMade) {
        if (!Command(this, link->lock, link->make)) return false;
        link->bMade = true;
    }
    std::vector<std::string> answer;
    uint64_t port = 0;
    if (!Command(this, link->lock, {"TALK_START", strHost, std::to_string(uPort)}, &answer) || answer.size() != 1 ||
        !control::ParseNumber(answer[0], UINT16_MAX, &port)) {
        return false;
    }
    m_uPort = static_cast<uint16_t>(port);
    return true;
}

void CTalkConnServer::Stop() {
    TalkLink* link = Find(this);
    if (link != nullptr && link->bMade) Ask(this, {"TALK_STOP"});
}

size_t CTalkConnServer::Connections() const { return static_cast<size_t>(Counts(this)[0]); }
size_t CTalkConnServer::OpenConnections() const { return static_cast<size_t>(Counts(this)[1]); }

CRtspTalkServer::CRtspTalkServer(RtspTalkServerOptions options) : m_options(std::move(options)) {
    std::vector<std::string> make{"TALK_RTSP"};
    control::AppendRtspTalkOptionsWords(m_options, &make);
    Register(this, std::move(make));
}

CRtspTalkServer::~CRtspTalkServer() { Stop(); }

// The connections are served by the server on the Linux side; none reaches here.
void CRtspTalkServer::Serve(MOX_SOCKET) {}

std::string CRtspTalkServer::Url(const std::string& strPath) const {
    return "rtsp://127.0.0.1:" + std::to_string(Port()) + strPath;
}

std::vector<RtspTalkRequest> CRtspTalkServer::Requests() const {
    return Records<RtspTalkRequest>(this, "TALK_RTSP_REQUESTS", control::RtspTalkRequestFromWords);
}

std::vector<RtpPacketSeen> CRtspTalkServer::Uplink() const {
    return Records<RtpPacketSeen>(this, "TALK_RTSP_UPLINK", control::RtpPacketFromWords);
}

namespace {
// The downlink's done flag and send times, asked together.
bool Downlink(const CTalkConnServer* pServer, std::vector<DownlinkSent>* pTimes) {
    std::vector<std::string> words;
    uint64_t count = 0;
    if (!Ask(pServer, {"TALK_RTSP_DOWNLINK"}, &words) || words.size() < 2 ||
        !control::ParseNumber(words[1], words.size(), &count)) {
        return false;
    }
    size_t at = 2;
    for (uint64_t i = 0; i < count; ++i) {
        DownlinkSent d;
        if (!control::DownlinkSentFromWords(words, &at, &d)) break;
        pTimes->push_back(d);
    }
    return words[0] == "1";
}
}  // namespace

bool CRtspTalkServer::DownlinkDone() const {
    std::vector<DownlinkSent> times;
    return Downlink(this, &times);
}

std::vector<DownlinkSent> CRtspTalkServer::DownlinkTimes() const {
    std::vector<DownlinkSent> times;
    Downlink(this, &times);
    return times;
}

// Worked out by the simulator itself, on a control connection of its own.
std::string CRtspTalkServer::DigestResponse(const std::string& strUser, const std::string& strRealm,
                                            const std::string& strPassword, const std::string& strNonce,
                                            const std::string& strMethod, const std::string& strUri) {
    std::mutex lock;
    std::vector<std::string> answer;
    if (!remote::Link(&lock)) return std::string();
    const bool ok =
        Command(&lock, lock, {"TALK_DIGEST", strUser, strRealm, strPassword, strNonce, strMethod, strUri}, &answer) &&
        answer.size() == 1;
    remote::Unlink(&lock);
    return ok ? answer[0] : std::string();
}

CVoiceTalkServer::CVoiceTalkServer(VoiceTalkServerOptions options) : m_options(std::move(options)) {
    std::vector<std::string> make{"TALK_VOICE"};
    control::AppendVoiceTalkOptionsWords(m_options, &make);
    Register(this, std::move(make));
}

CVoiceTalkServer::~CVoiceTalkServer() { Stop(); }

// The connections are served by the server on the Linux side; none reaches here.
void CVoiceTalkServer::Serve(MOX_SOCKET) {}

std::string CVoiceTalkServer::Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + strPath;
}

std::vector<TalkRequest> CVoiceTalkServer::Requests() const {
    return Records<TalkRequest>(this, "TALK_VOICE_REQUESTS", control::TalkRequestFromWords);
}

std::vector<uint8_t> CVoiceTalkServer::Uplink() const {
    std::vector<std::string> words;
    std::vector<uint8_t> bytes;
    if (!Ask(this, {"TALK_VOICE_UPLINK"}, &words) || words.size() != 1 || !control::BytesOfHex(words[0], &bytes)) {
        bytes.clear();
    }
    return bytes;
}

namespace {
std::vector<std::string> VoiceDownlink(const CTalkConnServer* pServer) {
    std::vector<std::string> words;
    if (!Ask(pServer, {"TALK_VOICE_DOWNLINK"}, &words) || words.size() != 2) words = {"0", "0"};
    return words;
}
}  // namespace

uint64_t CVoiceTalkServer::DownlinkSent() const {
    uint64_t n = 0;
    control::ParseNumber(VoiceDownlink(this)[1], UINT64_MAX, &n);
    return n;
}

bool CVoiceTalkServer::DownlinkDone() const { return VoiceDownlink(this)[0] == "1"; }

}  // namespace devsim
