// CRtspServer for test builds whose platform cannot run the simulator itself
// (Windows under wine): the same interface, served by an RTSP server that
// the Linux-side control server (devsim --control) runs for this object.
#include "tools/devsim/control_wire.h"
#include "tools/devsim/remote/RemoteLink.h"
#include "tools/devsim/rtsp_server.h"

namespace devsim {

namespace {
using remote::Command;

// The words for the "auth" setting; a value that is neither Basic nor Digest goes out as "none".
const char* AuthWord(RtspAuth a) { return a == RtspAuth::Basic ? "basic" : a == RtspAuth::Digest ? "digest" : "none"; }

const char* ActionWord(RtspStreamAction a) {
    switch (a) {
    case RtspStreamAction::Drop: return "drop";
    case RtspStreamAction::Stall: return "stall";
    case RtspStreamAction::Garbage: return "garbage";
    case RtspStreamAction::EndPlayback: return "end";
    case RtspStreamAction::Normal: break;
    }
    return "normal";
}

// The three counters of the remote server; zeros when it cannot be asked.
std::vector<uint64_t> Counts(const CRtspServer* pServer, std::mutex& lock) {
    std::vector<std::string> words;
    std::vector<uint64_t> counts(3, 0);
    // An answer counts only with exactly three words, and the fallback has three zeros, so callers
    // can index 0 to 2 without a check.
    if (!Command(pServer, lock, {"RTSP_COUNTS"}, &words) || words.size() != 3) return counts;
    for (size_t i = 0; i < 3; ++i)
        control::ParseNumber(words[i], UINT32_MAX, &counts[i]);
    return counts;
}
}  // namespace

CRtspServer::CRtspServer(RtspServerOptions options) : m_options(std::move(options)), m_uAnnouncedSsrc(0) {
    m_header = m_options.header;  // the default is the remote server's, known once it starts
}

CRtspServer::~CRtspServer() { Stop(); }

bool CRtspServer::Start(uint16_t uPort) {
    Stop();
    if (!remote::Link(this)) return false;
    // Set before the commands because Stop does nothing without it: the failure path below relies
    // on Stop to send RTSP_STOP and drop the link.
    m_bStarted = true;
    const RtspServerOptions& o = m_options;
    // Options travel as words, one setting per command, all ahead of RTSP_START. Numbers go in
    // decimal, the flag as 1 or 0, the header bytes as hex.
    const std::vector<std::vector<std::string>> sets = {
        {"RTSP_SET", "user", o.strUser},
        {"RTSP_SET", "password", o.strPassword},
        {"RTSP_SET", "realm", o.strRealm},
        {"RTSP_SET", "auth", AuthWord(o.eAuth)},
        {"RTSP_SET", "header", control::HexOf(o.header)},
        {"RTSP_SET", "headertext", o.strHeaderText},
        {"RTSP_SET", "interval", std::to_string(o.uFrameIntervalMs)},
        {"RTSP_SET", "playbackframes", std::to_string(o.uPlaybackFrames)},
        {"RTSP_SET", "videopayload", std::to_string(o.uVideoPayload)},
        {"RTSP_SET", "audiopayload", std::to_string(o.uAudioPayload)},
        {"RTSP_SET", "describe", o.bAnswerDescribe ? "1" : "0"},
        {"RTSP_SET", "bind", o.strBindHost},
    };
    bool ok = true;
    // The first failure makes ok false, and the && then skips the remaining settings and the
    // start.
    for (const auto& set : sets)
        ok = ok && Command(this, m_lock, set);
    std::vector<std::string> answer;
    uint64_t port = 0;
    // The answer must be two words, the port and the media header in hex. The header replaces
    // m_header, so a default chosen by the remote server becomes known here.
    ok = ok && Command(this, m_lock, {"RTSP_START", std::to_string(uPort)}, &answer) && answer.size() == 2 &&
         control::ParseNumber(answer[0], UINT16_MAX, &port) && control::BytesOfHex(answer[1], &m_header);
    if (!ok) {
        Stop();
        return false;
    }
    m_uPort = static_cast<uint16_t>(port);
    return true;
}

// Returns at once when nothing was started, so Start, its failure path and the destructor can each
// call it.
void CRtspServer::Stop() {
    if (!m_bStarted) return;
    Command(this, m_lock, {"RTSP_STOP"});
    remote::Unlink(this);  // the control server stops what this connection ran
    m_bStarted = false;
    m_uPort = 0;
}

std::string CRtspServer::Url(const std::string& strPath) const {
    const std::string& h = m_options.strBindHost;
    std::string host = h.find(':') != std::string::npos ? "[" + h + "]" : h;
    return "rtsp://" + host + ":" + std::to_string(m_uPort) + strPath;
}

void CRtspServer::SetRedirect(const std::string& strPath, const std::string& strLocation) {
    Command(this, m_lock, {"RTSP_REDIRECT", strPath, strLocation});
}

void CRtspServer::SetAction(RtspStreamAction eAction, uint32_t uAfterFrames) {
    Command(this, m_lock, {"RTSP_ACTION", ActionWord(eAction), std::to_string(uAfterFrames)});
}

void CRtspServer::SetForeignSsrc(uint32_t uSsrc) { Command(this, m_lock, {"RTSP_FOREIGN", std::to_string(uSsrc)}); }

void CRtspServer::SetAnnouncedSsrc(uint32_t uSsrc) { Command(this, m_lock, {"RTSP_ANNOUNCED", std::to_string(uSsrc)}); }

std::vector<RtspRecord> CRtspServer::Records() const {
    std::vector<RtspRecord> out;
    std::vector<std::string> words;
    uint64_t count = 0;
    // The first word is the record count, capped at the number of words in the answer.
    if (!Command(this, m_lock, {"RTSP_RECORDS"}, &words) || words.empty() ||
        !control::ParseNumber(words[0], words.size(), &count)) {
        return out;
    }
    // Method, URI, authorized flag and header count come ahead of each record's name and value
    // pairs.
    enum : size_t { FIXED_WORDS = 4 };
    size_t at = 1;
    for (uint64_t i = 0; i < count && at + FIXED_WORDS <= words.size(); ++i) {
        RtspRecord r;
        uint64_t headers = 0;
        r.strMethod = words[at];
        r.strUri = words[at + 1];
        r.bAuthorized = words[at + 2] == "1";
        // A rough limit that still counts the fixed words; the check after stepping over them is
        // the exact one. With 9 words and at = 1, 3 headers pass here (limit 4) but stop below, as
        // 5 + 6 is over 9.
        if (!control::ParseNumber(words[at + 3], (words.size() - at) / 2, &headers)) break;
        at += FIXED_WORDS;
        if (at + 2 * headers > words.size()) break;
        for (uint64_t h = 0; h < headers; ++h, at += 2)
            r.headers[words[at]] = words[at + 1];
        out.push_back(std::move(r));
    }
    return out;
}

// Each of these three asks the server anew, so values from two calls may belong to different
// moments.
size_t CRtspServer::Connections() const { return static_cast<size_t>(Counts(this, m_lock)[0]); }
size_t CRtspServer::OpenConnections() const { return static_cast<size_t>(Counts(this, m_lock)[1]); }
uint32_t CRtspServer::FramesSent() const { return static_cast<uint32_t>(Counts(this, m_lock)[2]); }

}  // namespace devsim
