/*
 * Runs the simulator's servers for a remote test process, driven by one text command per line. Run
 * accepts connections and gives each a thread; there Serve reads a line, splits it into words,
 * hands them to HandleControlCommand and writes back the one answer. The prefix of the first word
 * picks a handler, which parses the rest and acts on a server object owned by that connection's
 * ControlSession. Each connection has its own session, so what it started is torn down when it
 * ends. The client list is guarded by m_lock while the accept thread runs.
 */
#include "tools/devsim/devsim_control.h"

#include <functional>
#include <utility>
#include <vector>

#include "tools/devsim/devsim_listen.h"

namespace devsim {

namespace {
// ACCEPT_LOOK_MS bounds how long Run waits before it looks at the stop flag and the finished
// clients again. ANSWER_SEND_MS bounds the sending of one answer; past it Serve gives the
// connection up.
enum : uint32_t { ACCEPT_LOOK_MS = 100, ANSWER_SEND_MS = 10000 };

// Callers pass raw text: JoinWords does the escaping, so a word may hold blanks or line ends.
std::string Ok(const std::vector<std::string>& words = {}) {
    std::vector<std::string> all{"OK"};
    all.insert(all.end(), words.begin(), words.end());
    return control::JoinWords(all);
}
// The reason is one word on the wire, blanks and all, so an error line splits into exactly two
// words.
std::string Err(const std::string& strWhy) { return control::JoinWords({"ERR", strWhy}); }
// The answer to a wait: whether what was waited for came.
std::string Came(bool bCame) { return Ok({bCame ? "1" : "0"}); }

// "<count> <record>..." of a server's records, after the lead words.
template <class Record, class Append>
std::string RecordsAnswer(const std::vector<Record>& records, Append fnAppend, std::vector<std::string> lead = {}) {
    // The count follows the lead words and precedes the records: with the lead word "1" and three
    // records the line starts "OK 1 3". lead is this function's own copy, so it can grow into the
    // whole answer.
    lead.push_back(std::to_string(records.size()));
    for (const Record& r : records)
        fnAppend(r, &lead);
    return Ok(lead);
}
// Has the shape RecordsAnswer wants of an append function, for records that are plain strings. Hex
// keeps arbitrary bytes printable.
void AppendHexWord(const std::string& strText, std::vector<std::string>* pWords) {
    pWords->push_back(control::HexOfText(strText));
}

// A stopped server keeps its records until the connection ends.
template <class Server>
std::string StopServer(Server* pServer, bool* pbRunning) {
    // The object is stopped but not destroyed, which is why its records can still be asked for.
    // Clearing the flag lets a later start command through to the same object.
    pServer->Stop();
    *pbRunning = false;
    return Ok();
}

// The keys of an options record that "SET <key> <value>" reaches: texts,
// numbers and flags ("0" or "1").
template <class Options>
struct OptionKeys {
    // Pointers to members rather than addresses, so that one static table serves the options
    // record of whichever session is being changed.
    std::vector<std::pair<const char*, std::string Options::*>> texts;
    std::vector<std::pair<const char*, uint32_t Options::*>> numbers;
    std::vector<std::pair<const char*, bool Options::*>> flags;
};

// Looks for the key among the texts, then the numbers, then the flags. An unknown key and an
// unusable value both give false, and in both cases the record stays as it was.
template <class Options>
bool SetKey(const OptionKeys<Options>& keys, const std::string& strKey, const std::string& strValue, Options* p) {
    for (const auto& k : keys.texts) {
        if (strKey != k.first) continue;
        p->*k.second = strValue;
        return true;
    }
    for (const auto& k : keys.numbers) {
        uint64_t n = 0;
        if (strKey != k.first) continue;
        // The limit makes the cast below lossless: 4294967296 is refused instead of turning into
        // 0.
        if (!control::ParseNumber(strValue, UINT32_MAX, &n)) return false;
        p->*k.second = static_cast<uint32_t>(n);
        return true;
    }
    for (const auto& k : keys.flags) {
        if (strKey != k.first) continue;
        if (strValue != "0" && strValue != "1") return false;
        p->*k.second = strValue == "1";
        return true;
    }
    return false;
}

// A word of a fixed set of names: the value it stands for.
template <class Value, size_t N>
bool ParseName(const std::string& s, const std::pair<const char*, Value> (&names)[N], Value* p) {
    // The match is exact, case included. On a miss *p is left alone, and callers pass
    // uninitialized locals, so they must look at the result before they use the value.
    for (const auto& k : names) {
        if (s == k.first) {
            *p = k.second;
            return true;
        }
    }
    return false;
}

bool SetOption(const std::string& strKey, const std::string& strValue, DevSimOptions* p) {
    // Built on the first call and shared by the client threads from then on; C++ makes the
    // initialization of a local static safe against two threads arriving together, and the table
    // is const afterwards.
    static const OptionKeys<DevSimOptions> kKeys{
        {{"user", &DevSimOptions::strUser},
         {"password", &DevSimOptions::strPassword},
         {"realm", &DevSimOptions::strRealm},
         {"bind", &DevSimOptions::strBindHost},
         {"cert", &DevSimOptions::strCertFile},
         {"key", &DevSimOptions::strKeyFile}},
        {{"modes", &DevSimOptions::uAuthModes}},
        {{"opaque", &DevSimOptions::bDigestOpaque}, {"quotealg", &DevSimOptions::bQuoteAlgorithm}},
    };
    return SetKey(kKeys, strKey, strValue, p);
}

bool ParseMisbehaviour(const std::string& s, Misbehaviour* p) {
    static const std::pair<const char*, Misbehaviour> kNames[] = {
        {"none", Misbehaviour::None},     {"stall", Misbehaviour::Stall},   {"401", Misbehaviour::Status401},
        {"403", Misbehaviour::Status403}, {"500", Misbehaviour::Status500},
    };
    return ParseName(s, kNames, p);
}

bool ParseRawAction(const std::string& s, RawAction* p) {
    static const std::pair<const char*, RawAction> kNames[] = {
        {"reply", RawAction::Reply},
        {"drop", RawAction::Drop},
        {"stall", RawAction::Stall},
        {"garbage", RawAction::Garbage},
    };
    return ParseName(s, kNames, p);
}

bool SetRtspOption(const std::string& strKey, const std::string& strValue, RtspServerOptions* p) {
    static const std::pair<const char*, RtspAuth> kAuths[] = {
        {"none", RtspAuth::None},
        {"basic", RtspAuth::Basic},
        {"digest", RtspAuth::Digest},
    };
    static const OptionKeys<RtspServerOptions> kKeys{
        {{"user", &RtspServerOptions::strUser},
         {"password", &RtspServerOptions::strPassword},
         {"realm", &RtspServerOptions::strRealm},
         {"bind", &RtspServerOptions::strBindHost},
         {"headertext", &RtspServerOptions::strHeaderText}},
        {{"interval", &RtspServerOptions::uFrameIntervalMs},
         {"videopayload", &RtspServerOptions::uVideoPayload},
         {"audiopayload", &RtspServerOptions::uAudioPayload},
         {"playbackframes", &RtspServerOptions::uPlaybackFrames}},
        {{"describe", &RtspServerOptions::bAnswerDescribe}},
    };
    // The header bytes and the auth name fit none of the three kinds in the table, so they are
    // taken out before SetKey sees the key.
    if (strKey == "header") return control::BytesOfHex(strValue, &p->header);
    if (strKey == "auth") return ParseName(strValue, kAuths, &p->eAuth);
    return SetKey(kKeys, strKey, strValue, p);
}

bool ParseStreamAction(const std::string& s, RtspStreamAction* p) {
    static const std::pair<const char*, RtspStreamAction> kNames[] = {
        {"normal", RtspStreamAction::Normal},   {"drop", RtspStreamAction::Drop},
        {"stall", RtspStreamAction::Stall},     {"garbage", RtspStreamAction::Garbage},
        {"end", RtspStreamAction::EndPlayback},
    };
    return ParseName(s, kNames, p);
}

// RTSP_SET, RTSP_START and RTSP_STOP work without a server; the commands after the null check need
// one. A command whose words do not fit falls through the conditions to the error at the end.
std::string HandleRtspCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    const std::string& cmd = words[0];
    uint64_t n = 0;
    if (cmd == "RTSP_SET") {
        if (words.size() != 3 || !SetRtspOption(words[1], words[2], &pSession->rtspOptions)) return Err("bad option");
        return Ok();
    }
    if (cmd == "RTSP_START") {
        if (words.size() != 2 || !control::ParseNumber(words[1], UINT16_MAX, &n))
            return Err("usage: RTSP_START <port>");
        if (pSession->pRtsp) return Err("already started");
        // The server is made from the options gathered by earlier RTSP_SET commands. It stays in a
        // local until it listens, so a failed start leaves the session without a server and the
        // client can change an option and try again.
        std::unique_ptr<CRtspServer> rtsp(new CRtspServer(pSession->rtspOptions));
        if (!rtsp->Start(static_cast<uint16_t>(n))) return Err("cannot listen");
        pSession->pRtsp = std::move(rtsp);
        return Ok({std::to_string(pSession->pRtsp->Port()), control::HexOf(pSession->pRtsp->Header())});
    }
    if (cmd == "RTSP_STOP") {
        // Unlike StopServer this destroys the server, so its records go too: RTSP_RECORDS
        // afterwards answers "not started". Without a server it does nothing and still answers OK.
        pSession->pRtsp.reset();
        return Ok();
    }
    CRtspServer* rtsp = pSession->pRtsp.get();
    if (rtsp == nullptr) return Err("not started");
    uint64_t m = 0;
    if (cmd == "RTSP_REDIRECT" && words.size() == 3) {
        rtsp->SetRedirect(words[1], words[2]);
        return Ok();
    }
    RtspStreamAction action;
    // The order of the conditions matters: action has no value until ParseStreamAction succeeds,
    // and the body runs only if it did.
    if (cmd == "RTSP_ACTION" && words.size() == 3 && ParseStreamAction(words[1], &action) &&
        control::ParseNumber(words[2], UINT32_MAX, &m)) {
        rtsp->SetAction(action, static_cast<uint32_t>(m));
        return Ok();
    }
    if ((cmd == "RTSP_FOREIGN" || cmd == "RTSP_ANNOUNCED") && words.size() == 2 &&
        control::ParseNumber(words[1], UINT32_MAX, &m)) {
        if (cmd == "RTSP_FOREIGN") {
            rtsp->SetForeignSsrc(static_cast<uint32_t>(m));
        } else {
            rtsp->SetAnnouncedSsrc(static_cast<uint32_t>(m));
        }
        return Ok();
    }
    if (cmd == "RTSP_RECORDS" && words.size() == 1) {
        std::vector<std::string> out;
        // Works on one copy of the records, so the count sent first agrees with the records that
        // follow, even if a request arrives meanwhile.
        const std::vector<RtspRecord> recs = rtsp->Records();
        out.push_back(std::to_string(recs.size()));
        for (const RtspRecord& r : recs) {
            // Four fixed words, the last being the number of headers, then a name and a value for
            // each header. A request with two headers takes 4 + 2 * 2 = 8 words, and a reader
            // needs that number to find the next record.
            out.insert(out.end(), {r.strMethod, r.strUri, r.bAuthorized ? "1" : "0", std::to_string(r.headers.size())});
            for (const auto& h : r.headers) {
                out.push_back(h.first);
                out.push_back(h.second);
            }
        }
        return Ok(out);
    }
    if (cmd == "RTSP_COUNTS" && words.size() == 1) {
        return Ok({std::to_string(rtsp->Connections()), std::to_string(rtsp->OpenConnections()),
                   std::to_string(rtsp->FramesSent())});
    }
    return Err("bad RTSP command");
}

// A wait of the private stream server holds its control connection no
// longer than this, whatever the client asks.
enum : uint64_t { PS_WAIT_MAX_MS = 120000 };

std::string HandlePsCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    const std::string& cmd = words[0];
    // Made by the first PS command of the connection rather than by PS_START, so that a script can
    // be set before the server listens and records can be read after it stopped.
    if (!pSession->pPs) pSession->pPs.reset(new CPrivateStreamServer());
    CPrivateStreamServer* ps = pSession->pPs.get();
    uint64_t a = 0, b = 0, ms = 0;
    if (cmd == "PS_SCRIPT") {
        PrivateStreamScript script;
        // Reading starts at word 1, just after the command name.
        if (!control::PsScriptFromWords(words, 1, &script)) return Err("bad script");
        ps->SetScript(script);
        return Ok();
    }
    if (cmd == "PS_START") {
        if (words.size() != 3 || !control::ParseNumber(words[2], UINT16_MAX, &a)) {
            return Err("usage: PS_START <host> <port>");
        }
        if (pSession->bPsRunning) return Err("already started");
        if (!ps->Start(words[1], static_cast<uint16_t>(a))) return Err("cannot listen");
        // Set after Start has succeeded, so a port that could not be opened does not block another
        // try.
        pSession->bPsRunning = true;
        return Ok({std::to_string(ps->Port())});
    }
    if (cmd == "PS_STOP" && words.size() == 1) return StopServer(ps, &pSession->bPsRunning);
    if (cmd == "PS_CONNECTIONS" && words.size() == 1) {
        return RecordsAnswer(ps->Connections(), control::AppendPsConnectionWords);
    }
    if (cmd == "PS_CONNCOUNT" && words.size() == 1) return Ok({std::to_string(ps->ConnectionCount())});
    if (cmd == "PS_COUNT" && words.size() == 2 && control::ParseNumber(words[1], UINT32_MAX, &a)) {
        return Ok({std::to_string(ps->CommandCount(static_cast<uint32_t>(a)))});
    }
    // Evaluated for whatever command got this far; a and ms mean something only when it is true. A
    // time above PS_WAIT_MAX_MS is refused, not shortened: 120001 fails to parse and the command
    // ends in the error below.
    const bool two = words.size() == 3 && control::ParseNumber(words[1], UINT32_MAX, &a) &&
                     control::ParseNumber(words[2], PS_WAIT_MAX_MS, &ms);
    if (cmd == "PS_WAIT_GONE" && two)
        return Came(ps->WaitForClientGone(static_cast<size_t>(a), static_cast<uint32_t>(ms)));
    if (cmd == "PS_WAIT_CONNS" && two)
        return Came(ps->WaitForConnections(static_cast<size_t>(a), static_cast<uint32_t>(ms)));
    // Takes three numbers, the command code, how many of them and the time, so it cannot use the
    // two-number check above.
    if (cmd == "PS_WAIT_COMMANDS" && words.size() == 4 && control::ParseNumber(words[1], UINT32_MAX, &a) &&
        control::ParseNumber(words[2], UINT32_MAX, &b) && control::ParseNumber(words[3], PS_WAIT_MAX_MS, &ms)) {
        return Came(ps->WaitForCommands(static_cast<uint32_t>(a), static_cast<size_t>(b), static_cast<uint32_t>(ms)));
    }
    return Err("bad PS command");
}

// "<prefix>START <host> <port>" for a server of the session: the port.
template <class Server>
std::string StartServer(const std::vector<std::string>& words, Server* pServer, bool* pbRunning) {
    // The words are checked before the running flag, so a malformed start gets the usage text even
    // while the server runs.
    uint64_t port = 0;
    if (words.size() != 3 || !control::ParseNumber(words[2], UINT16_MAX, &port)) {
        return Err("usage: START <host> <port>");
    }
    if (*pbRunning) return Err("already started");
    // The flag changes only after a successful start. The answer carries the port as the server
    // itself reports it, which is what the client should connect to.
    if (!pServer->Start(words[1], static_cast<uint16_t>(port))) return Err("cannot listen");
    *pbRunning = true;
    return Ok({std::to_string(pServer->Port())});
}

// "<count> <ms>" of a wait command, the wait held to PS_WAIT_MAX_MS.
bool WaitWords(const std::vector<std::string>& words, uint64_t* pCount, uint32_t* pMs) {
    uint64_t ms = 0;
    // *pCount may already be written when the time turns out to be bad, so callers use the values
    // only on true.
    if (words.size() != 3 || !control::ParseNumber(words[1], UINT32_MAX, pCount) ||
        !control::ParseNumber(words[2], PS_WAIT_MAX_MS, &ms)) {
        return false;
    }
    *pMs = static_cast<uint32_t>(ms);
    return true;
}

// "<count> <script>..." words after the command.
template <class Script, class Read>
bool ScriptsOfWords(const std::vector<std::string>& words, Read fnRead, std::vector<Script>* pScripts) {
    uint64_t count = 0;
    // A count can't sensibly exceed the number of words on the line, so that is the limit, and a
    // huge number is turned down before the loop starts.
    if (words.size() < 2 || !control::ParseNumber(words[1], words.size(), &count)) return false;
    size_t at = 2;
    for (uint64_t i = 0; i < count; ++i) {
        Script s;
        if (!fnRead(words, &at, &s)) return false;
        pScripts->push_back(std::move(s));
    }
    // Each word has to be used up, so a count that is too small fails as well. "CH_SCRIPTS 0"
    // passes with an empty list: two words, and at is still 2.
    return at == words.size();
}

// The commands the channel and event servers share, after their prefix:
// their scripts, start and stop, and the closed connections. Empty when the
// command is none of them.
template <class Script, class Server, class Read>
std::string ScriptedServerCommand(const std::vector<std::string>& words, const std::string& strCommand, Read fnRead,
                                  Server* pServer, bool* pbRunning) {
    uint64_t count = 0;
    uint32_t ms = 0;
    if (strCommand == "SCRIPTS") {
        std::vector<Script> scripts;
        if (!ScriptsOfWords(words, fnRead, &scripts)) return Err("bad script");
        pServer->SetScripts(scripts);
        return Ok();
    }
    // Handed over whatever the number of words, because StartServer has its own usage answer; the
    // commands below simply do not match when their words are wrong.
    if (strCommand == "START") return StartServer(words, pServer, pbRunning);
    if (strCommand == "STOP" && words.size() == 1) return StopServer(pServer, pbRunning);
    if (strCommand == "CLOSED" && words.size() == 1) return Ok({std::to_string(pServer->ClosedCount())});
    if (strCommand == "WAIT_CLOSED" && WaitWords(words, &count, &ms)) {
        return Came(pServer->WaitForClosed(static_cast<size_t>(count), ms));
    }
    // An empty string can't be mistaken for an answer, since those begin with OK or ERR. The
    // caller then tries its own commands, and a shared command with bad words ends up in the
    // caller's error.
    return std::string();
}

enum : size_t { CH_PREFIX = 3, EV_PREFIX = 3 };  // "CH_", "EV_"

std::string HandleChannelCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    const std::string& cmd = words[0];
    // Made on first use, so that CH_SCRIPTS can come before CH_START.
    if (!pSession->pChannel) pSession->pChannel.reset(new CChannelServer());
    CChannelServer* ch = pSession->pChannel.get();
    // The shared commands are tried first, with the prefix cut off: "CH_WAIT_CLOSED" arrives as
    // "WAIT_CLOSED". The dispatcher has already matched "CH_", so the command is long enough for
    // substr.
    const std::string common = ScriptedServerCommand<ChannelScript>(
        words, cmd.substr(CH_PREFIX), control::ChannelScriptFromWords, ch, &pSession->bChannelRunning);
    if (!common.empty()) return common;
    uint64_t count = 0;
    uint32_t ms = 0;
    if (cmd == "CH_RELEASE" && words.size() == 1) {
        ch->ReleaseStall();
        return Ok();
    }
    if (cmd == "CH_REQUESTS" && words.size() == 1)
        return RecordsAnswer(ch->Requests(), control::AppendChannelRequestWords);
    if (cmd == "CH_REQCOUNT" && words.size() == 1) return Ok({std::to_string(ch->RequestCount())});
    // The count and the time are set by WaitWords in the condition itself; the command name is
    // tested first, so other commands are not parsed as waits.
    if (cmd == "CH_WAIT_REQUESTS" && WaitWords(words, &count, &ms)) {
        return Came(ch->WaitForRequests(static_cast<size_t>(count), ms));
    }
    return Err("bad CH command");
}

std::string HandleEventCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    const std::string& cmd = words[0];
    // As with the channel server, the object exists from the first EV command on, and scripts can
    // be set before it listens.
    if (!pSession->pEvent) pSession->pEvent.reset(new CEventServer());
    CEventServer* ev = pSession->pEvent.get();
    const std::string common = ScriptedServerCommand<EventServerScript>(
        words, cmd.substr(EV_PREFIX), control::EventScriptFromWords, ev, &pSession->bEventRunning);
    if (!common.empty()) return common;
    uint64_t count = 0;
    uint32_t ms = 0;
    if (cmd == "EV_DROP" && words.size() == 1) {
        ev->DropConnections();
        return Ok();
    }
    // Each login goes over as one hex word after the count.
    if (cmd == "EV_LOGINS" && words.size() == 1) return RecordsAnswer(ev->Logins(), AppendHexWord);
    if (cmd == "EV_WAIT_LOGINS" && WaitWords(words, &count, &ms)) {
        return Came(ev->WaitForLogins(static_cast<size_t>(count), ms));
    }
    return Err("bad EV command");
}

// The talk servers (RTSP talk and HTTP voice talk), one of them per
// connection: "TALK_RTSP"/"TALK_VOICE" make it with its options, then the
// common start, stop and counts and each kind's records. Stopped, it keeps
// its records until the connection ends, as the local server does.
CTalkConnServer* TalkServer(ControlSession* pSession) {
    // Both kinds are handled through their common base. At most one pointer is set, because
    // TALK_RTSP and TALK_VOICE refuse once either server exists, so the order of the two looks
    // does not matter.
    if (pSession->pRtspTalk) return pSession->pRtspTalk.get();
    return pSession->pVoiceTalk.get();
}

std::string HandleTalkCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    const std::string& cmd = words[0];
    // Needs no server: the digest calculation is a static function, so this works before TALK_RTSP
    // or TALK_VOICE as well.
    if (cmd == "TALK_DIGEST") {
        if (words.size() != 7) return Err("usage: TALK_DIGEST <user> <realm> <password> <nonce> <method> <uri>");
        return Ok({CRtspTalkServer::DigestResponse(words[1], words[2], words[3], words[4], words[5], words[6])});
    }
    if (cmd == "TALK_RTSP" || cmd == "TALK_VOICE") {
        // Stopping does not clear the pointer, so one connection can't swap its talk server for
        // another kind or other options; that takes a new connection.
        if (TalkServer(pSession) != nullptr) return Err("already made");
        size_t at = 1;
        if (cmd == "TALK_RTSP") {
            RtspTalkServerOptions o;
            // Options must fill the line exactly; a leftover word means that the two sides
            // disagree about the format, and it is refused.
            if (!control::RtspTalkOptionsFromWords(words, &at, &o) || at != words.size()) return Err("bad options");
            pSession->pRtspTalk.reset(new CRtspTalkServer(o));
        } else {
            VoiceTalkServerOptions o;
            if (!control::VoiceTalkOptionsFromWords(words, &at, &o) || at != words.size()) return Err("bad options");
            pSession->pVoiceTalk.reset(new CVoiceTalkServer(o));
        }
        return Ok();
    }
    CTalkConnServer* talk = TalkServer(pSession);
    if (talk == nullptr) return Err("not made");
    if (cmd == "TALK_START") return StartServer(words, talk, &pSession->bTalkRunning);
    if (cmd == "TALK_STOP" && words.size() == 1) return StopServer(talk, &pSession->bTalkRunning);
    if (cmd == "TALK_COUNTS" && words.size() == 1) {
        return Ok({std::to_string(talk->Connections()), std::to_string(talk->OpenConnections())});
    }
    // The record commands below take no further words, so this one check covers them all.
    if (words.size() != 1) return Err("bad TALK command");
    // Just one of the two blocks can be entered, so a command for the other kind, such as
    // TALK_VOICE_UPLINK on an RTSP talk server, gets the error at the end.
    if (CRtspTalkServer* rtsp = pSession->pRtspTalk.get()) {
        if (cmd == "TALK_RTSP_REQUESTS") return RecordsAnswer(rtsp->Requests(), control::AppendRtspTalkRequestWords);
        if (cmd == "TALK_RTSP_UPLINK") return RecordsAnswer(rtsp->Uplink(), control::AppendRtpPacketWords);
        if (cmd == "TALK_RTSP_DOWNLINK") {
            // done first: the times then cover every packet when it is set
            const std::string done = rtsp->DownlinkDone() ? "1" : "0";
            return RecordsAnswer(rtsp->DownlinkTimes(), control::AppendDownlinkSentWords, {done});
        }
    }
    if (CVoiceTalkServer* voice = pSession->pVoiceTalk.get()) {
        if (cmd == "TALK_VOICE_REQUESTS") return RecordsAnswer(voice->Requests(), control::AppendTalkRequestWords);
        if (cmd == "TALK_VOICE_UPLINK") return Ok({control::HexOf(voice->Uplink())});
        if (cmd == "TALK_VOICE_DOWNLINK") {
            // The flag is read before the count, in the same order as for the RTSP downlink, so
            // the count is never older than the flag sent with it.
            const bool bDone = voice->DownlinkDone();
            return Ok({bDone ? "1" : "0", std::to_string(voice->DownlinkSent())});
        }
    }
    return Err("bad TALK command");
}

// The stream-source server ("SRC_"): its script, start and stop, records and
// waits. Stopped, it keeps its records until the connection ends.
std::string HandleSourceCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    const std::string& cmd = words[0];
    // Made by the first SRC command, so SRC_SCRIPT can precede SRC_START.
    if (!pSession->pSource) pSession->pSource.reset(new CSourceStreamServer());
    CSourceStreamServer* src = pSession->pSource.get();
    uint64_t index = 0, frames = 0, ms = 0;
    uint32_t waitMs = 0;
    if (cmd == "SRC_SCRIPT") {
        SourceStreamScript script;
        size_t at = 1;
        // A script that parses but leaves words over is refused, and the server keeps the script
        // it had.
        if (!control::SourceScriptFromWords(words, &at, &script) || at != words.size()) return Err("bad script");
        src->SetScript(script);
        return Ok();
    }
    if (cmd == "SRC_START") return StartServer(words, src, &pSession->bSourceRunning);
    if (cmd == "SRC_STOP" && words.size() == 1) return StopServer(src, &pSession->bSourceRunning);
    if (cmd == "SRC_CONNECTIONS" && words.size() == 1) {
        return RecordsAnswer(src->Connections(), control::AppendSourceConnectionWords);
    }
    if (cmd == "SRC_WAIT_CONNS" && WaitWords(words, &index, &waitMs)) {
        return Came(src->WaitForConnections(static_cast<size_t>(index), waitMs));
    }
    if (cmd == "SRC_WAIT_ENDED" && WaitWords(words, &index, &waitMs)) {
        return Came(src->WaitForEnded(static_cast<size_t>(index), waitMs));
    }
    // Parsed here because WaitWords knows only a count and a time, while this wait also names a
    // number of frames. The same time limit applies.
    if (cmd == "SRC_WAIT_FRAMES" && words.size() == 4 && control::ParseNumber(words[1], UINT32_MAX, &index) &&
        control::ParseNumber(words[2], UINT32_MAX, &frames) && control::ParseNumber(words[3], PS_WAIT_MAX_MS, &ms)) {
        return Came(src->WaitForFramesSent(static_cast<size_t>(index), static_cast<uint32_t>(frames),
                                           static_cast<uint32_t>(ms)));
    }
    return Err("bad SRC command");
}

// The upgrade device ("UPG_"): its answers and status, start and stop, what
// it received, and the status document it answers with ("UPG_DOC", no
// device needed). Stopped, it keeps what it received until the connection
// ends.
std::string HandleUpgradeCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    const std::string& cmd = words[0];
    uint64_t a = 0, b = 0;
    // Handled before the device is made, so asking for a document does not create one.
    if (cmd == "UPG_DOC") {
        if (words.size() != 4 || !control::ParseNumber(words[1], UINT32_MAX, &a) ||
            !control::ParseNumber(words[3], UINT32_MAX, &b)) {
            return Err("usage: UPG_DOC <status code> <sub status> <error>");
        }
        // Numbers travel unsigned and are turned back into signed ones here, so a client sends -1
        // as 4294967295. The document goes back in hex.
        return Ok({control::HexOfText(UpgradeResponseStatus(static_cast<int32_t>(static_cast<uint32_t>(a)), words[2],
                                                            static_cast<int32_t>(static_cast<uint32_t>(b))))});
    }
    if (!pSession->pUpgrade) pSession->pUpgrade.reset(new CUpgradeDevice());
    CUpgradeDevice* dev = pSession->pUpgrade.get();
    // Takes no host or port, so it can't share StartServer; the flag is handled in the same way,
    // set only after a successful start.
    if (cmd == "UPG_START" && words.size() == 1) {
        if (pSession->bUpgradeRunning) return Err("already started");
        if (!dev->Start()) return Err("cannot listen");
        pSession->bUpgradeRunning = true;
        return Ok({std::to_string(dev->Port())});
    }
    if (cmd == "UPG_STOP" && words.size() == 1) return StopServer(dev, &pSession->bUpgradeRunning);
    if (cmd == "UPG_ANSWERS") {
        std::vector<UpgradeAnswer> answers;
        // The list has the layout of the scripts: a count, then that many answers, with no word
        // left over. The device is given the new list only when the whole of it was readable.
        if (!ScriptsOfWords(words, control::UpgradeAnswerFromWords, &answers)) return Err("bad answers");
        dev->SetAnswers(answers);
        return Ok();
    }
    uint64_t http = 0;
    // The first word must be exactly "0" or "1"; the two numbers go through uint32_t so that
    // negative values survive, as in UPG_DOC.
    if (cmd == "UPG_STATUS" && words.size() == 4 && (words[1] == "0" || words[1] == "1") &&
        control::ParseNumber(words[2], UINT32_MAX, &a) && control::ParseNumber(words[3], UINT32_MAX, &http)) {
        dev->SetStatus(words[1] == "1", static_cast<int>(static_cast<uint32_t>(a)),
                       static_cast<int>(static_cast<uint32_t>(http)));
        return Ok();
    }
    if ((cmd == "UPG_UPLOADS" || cmd == "UPG_PATHS") && words.size() == 1) {
        return RecordsAnswer(cmd == "UPG_UPLOADS" ? dev->Uploads() : dev->UploadPaths(), AppendHexWord);
    }
    if (cmd == "UPG_COUNTS" && words.size() == 1) {
        return Ok({std::to_string(dev->StatusPolls()), std::to_string(dev->UploadsStarted())});
    }
    return Err("bad UPG command");
}

// The transfer and picture batch servers. Records go over one a line
// ("<prefix>REQUEST <i>", "PB_PICTURE <i>"): a run of uploads would not fit
// on one.
std::string RecordAt(const std::vector<std::string>& words, size_t uCount,
                     const std::function<std::vector<std::string>(size_t)>& fnWords) {
    uint64_t i = 0;
    if (words.size() != 2 || !control::ParseNumber(words[1], UINT32_MAX, &i)) return Err("usage: <command> <index>");
    // Indexes start at 0: with three records 2 is the last one and 3 is answered with "no such
    // record". fnWords runs after this check, so it may index its list directly.
    if (i >= uCount) return Err("no such record");
    return Ok(fnWords(static_cast<size_t>(i)));
}

std::string HandleTransferCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    const std::string& cmd = words[0];
    if (cmd == "TR_START" && words.size() == 2) {
        // TR_STOP leaves the server in place, so this also refuses a second start after a stop.
        // One connection gets one transfer server, whose requests stay readable until the
        // connection ends.
        if (pSession->pTransfer) return Err("already started");
        std::unique_ptr<CTransferServer> tr(new CTransferServer());
        if (!tr->Start(words[1])) return Err("cannot listen");
        pSession->pTransfer = std::move(tr);
        return Ok({std::to_string(pSession->pTransfer->Port())});
    }
    CTransferServer* tr = pSession->pTransfer.get();
    if (tr == nullptr) return Err("not started");
    if (cmd == "TR_STOP" && words.size() == 1) {
        tr->Stop();
        return Ok();
    }
    TransferReply reply;
    // Word 1 is the text that SetReply files the reply under, so the reply itself begins at word
    // 2.
    size_t at = 2;
    if (cmd == "TR_REPLY" && words.size() >= 2 && control::TransferReplyFromWords(words, &at, &reply) &&
        at == words.size()) {
        tr->SetReply(words[1], reply);
        return Ok();
    }
    if (cmd == "TR_REQCOUNT" && words.size() == 1) return Ok({std::to_string(tr->Requests().size())});
    if (cmd == "TR_REQUEST") {
        // One copy serves both the bounds check and the lookup, so a request that arrives in
        // between can't upset the index.
        const std::vector<RecordedRequest> reqs = tr->Requests();
        return RecordAt(words, reqs.size(), [&](size_t i) { return control::RequestWords(reqs[i]); });
    }
    if (cmd == "TR_HELD" && words.size() == 1) return Ok({std::to_string(tr->HeldCount())});
    return Err("bad TR command");
}

std::string HandlePictureCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    const std::string& cmd = words[0];
    if (cmd == "PB_START" && words.size() == 2) {
        // As with the transfer server, PB_STOP does not clear the pointer and a second PB_START is
        // refused.
        if (pSession->pPictures) return Err("already started");
        std::unique_ptr<CPictureBatchServer> pb(new CPictureBatchServer());
        if (!pb->Start(words[1])) return Err("cannot listen");
        pSession->pPictures = std::move(pb);
        return Ok({std::to_string(pSession->pPictures->Port())});
    }
    CPictureBatchServer* pb = pSession->pPictures.get();
    if (pb == nullptr) return Err("not started");
    PictureReply reply;
    size_t at = 2;
    uint64_t index = 0;
    if (cmd == "PB_STOP" && words.size() == 1) {
        pb->Stop();
        return Ok();
    }
    if (cmd == "PB_REQUEST_ANSWER" && words.size() == 2) {
        std::string bytes;
        // The answer is given as hex because SetRequestAnswer takes raw bytes; bad hex leaves the
        // former answer in force.
        if (!control::TextOfHex(words[1], &bytes)) return Err("bad bytes");
        pb->SetRequestAnswer(bytes);
        return Ok();
    }
    if (cmd == "PB_REPLY" && words.size() >= 2 && control::ParseNumber(words[1], UINT32_MAX, &index) &&
        control::PictureReplyFromWords(words, &at, &reply) && at == words.size()) {
        pb->SetReply(static_cast<uint32_t>(index), reply);
        return Ok();
    }
    // PB_DEFAULT has no index word, so its reply begins right after the command and not at word 2.
    at = 1;
    if (cmd == "PB_DEFAULT" && control::PictureReplyFromWords(words, &at, &reply) && at == words.size()) {
        pb->SetDefaultReply(reply);
        return Ok();
    }
    if (cmd == "PB_RELEASE" && words.size() == 1) {
        pb->Release();
        return Ok();
    }
    if (cmd == "PB_PICCOUNT" && words.size() == 1) return Ok({std::to_string(pb->Pictures().size())});
    if (cmd == "PB_PICTURE") {
        // The pictures are copied once for the check and the lookup, and only the chosen one is
        // turned into words.
        const std::vector<ReceivedPicture> pics = pb->Pictures();
        return RecordAt(words, pics.size(), [&](size_t i) {
            std::vector<std::string> out;
            control::AppendReceivedPictureWords(pics[i], &out);
            return out;
        });
    }
    if (cmd == "PB_REQCOUNT" && words.size() == 1) return Ok({std::to_string(pb->Requests().size())});
    if (cmd == "PB_REQUEST") {
        const std::vector<RecordedRequest> reqs = pb->Requests();
        return RecordAt(words, reqs.size(), [&](size_t i) { return control::RequestWords(reqs[i]); });
    }
    if (cmd == "PB_COUNTS" && words.size() == 1) {
        return Ok({std::to_string(pb->Connections()), std::to_string(pb->BadHeads()), std::to_string(pb->HeldCount())});
    }
    return Err("bad PB command");
}

}  // namespace

// Sends a command to the handler for its prefix; rfind with position 0 matches at the start of the
// word only, so "TALK_RTSP" does not count as an RTSP command. Words without a known prefix are
// commands for the main simulator and are handled below. Failures come back as ERR lines, and the
// connection goes on.
std::string HandleControlCommand(const std::vector<std::string>& words, ControlSession* pSession) {
    if (words.empty()) return Err("empty command");
    const std::string& cmd = words[0];
    if (cmd.rfind("RTSP_", 0) == 0) return HandleRtspCommand(words, pSession);
    if (cmd.rfind("PS_", 0) == 0) return HandlePsCommand(words, pSession);
    if (cmd.rfind("CH_", 0) == 0) return HandleChannelCommand(words, pSession);
    if (cmd.rfind("EV_", 0) == 0) return HandleEventCommand(words, pSession);
    if (cmd.rfind("TALK_", 0) == 0) return HandleTalkCommand(words, pSession);
    if (cmd.rfind("SRC_", 0) == 0) return HandleSourceCommand(words, pSession);
    if (cmd.rfind("UPG_", 0) == 0) return HandleUpgradeCommand(words, pSession);
    if (cmd.rfind("TR_", 0) == 0) return HandleTransferCommand(words, pSession);
    if (cmd.rfind("PB_", 0) == 0) return HandlePictureCommand(words, pSession);
    DevSimOptions* pOptions = &pSession->options;
    std::unique_ptr<CDevSim>* pSim = &pSession->pSim;
    if (cmd == "SET") {
        if (words.size() != 3 || !SetOption(words[1], words[2], pOptions)) return Err("bad option");
        return Ok();
    }
    if (cmd == "START") {
        uint64_t http = 0, raw = 0;
        if (words.size() != 3 || !control::ParseNumber(words[1], UINT16_MAX, &http) ||
            !control::ParseNumber(words[2], UINT16_MAX, &raw)) {
            return Err("usage: START <http port> <raw port>");
        }
        if (*pSim) return Err("already started");
        // The simulator takes the options set so far and enters the session only once both ports
        // are open, so after a failure SET and START can be repeated.
        std::unique_ptr<CDevSim> sim(new CDevSim(*pOptions));
        if (!sim->Start(static_cast<uint16_t>(http), static_cast<uint16_t>(raw))) return Err("cannot listen");
        *pSim = std::move(sim);
        return Ok({std::to_string((*pSim)->HttpPort()), std::to_string((*pSim)->RawPort())});
    }
    if (cmd == "STOP") {
        // Destroys the simulator together with its recorded requests, and answers OK even when
        // none was running.
        pSim->reset();
        return Ok();
    }
    CDevSim* sim = pSim->get();
    if (sim == nullptr) return Err("not started");
    if (cmd == "MISBEHAVE") {
        Misbehaviour m;
        if (words.size() != 2 || !ParseMisbehaviour(words[1], &m)) return Err("bad misbehaviour");
        sim->SetMisbehaviour(m);
        return Ok();
    }
    if (cmd == "RELEASE") {
        sim->ReleaseStall();
        return Ok();
    }
    if (cmd == "RAW") {
        RawAction a;
        if (words.size() != 3 || !ParseRawAction(words[1], &a)) return Err("bad raw action");
        sim->SetRawAction(a, words[2]);
        return Ok();
    }
    if (cmd == "REQUESTS") {
        // All records on the one answer line: the count, then each record's words.
        std::vector<std::string> out;
        const std::vector<RecordedRequest> reqs = sim->Requests();
        out.push_back(std::to_string(reqs.size()));
        for (const RecordedRequest& r : reqs) {
            const std::vector<std::string> w = control::RequestWords(r);
            // Each record is led by its own number of words, so a reader can step from one to the
            // next. Two records of 5 and 7 words give 1 + (1 + 5) + (1 + 7) = 15 words after OK.
            out.push_back(std::to_string(w.size()));
            out.insert(out.end(), w.begin(), w.end());
        }
        return Ok(out);
    }
    if (cmd == "CLEAR") {
        sim->ClearRequests();
        return Ok();
    }
    if (cmd == "RAWCOUNT") return Ok({std::to_string(sim->RawConnections())});
    if (cmd == "SESSION") {
        const CDevSim::Session s = sim->CreateSession();
        return Ok({s.strCookie, s.strTag, s.strToken});
    }
    return Err("unknown command");
}

CControlServer::~CControlServer() { Stop(); }

// Opens the listener and starts the accept thread. False means that nothing is running: MOX_Init
// has been undone by MOX_Fini. After true that call is left to Stop, which keeps the two in
// balance.
bool CControlServer::Start(const std::string& strHost, uint16_t uPort) {
    MOX_Init();
    m_hListen = OpenListener(strHost, uPort, &m_uPort);
    if (m_hListen == MOX_INVALID_SOCKET) {
        MOX_Fini();
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Does nothing when the listener is not open, so the destructor can follow an explicit Stop. A
// client thread in the middle of a wait command is joined only after that command has returned.
void CControlServer::Stop() {
    if (m_hListen == MOX_INVALID_SOCKET) return;
    m_bStop = true;
    // The accept thread goes first: once it has ended nobody adds or removes clients, and the
    // loops below see the final list.
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Client& c : m_clients)
            c.pChannel->Shutdown();
    }
    // Shutdown has woken the threads that were blocked on reading. The joins are done without the
    // lock, as they may take a while, and before clear, because destroying a joinable std::thread
    // ends the process.
    for (Client& c : m_clients)
        c.thread.join();
    m_clients.clear();
    MOX_SocketClose(m_hListen);
    m_hListen = MOX_INVALID_SOCKET;
    MOX_Fini();
}

// Turns at least about ten times a second, since the accept call gives up after ACCEPT_LOOK_MS;
// that is how a stop is noticed and how finished clients are collected even when nobody connects.
void CControlServer::Run() {
    while (!m_bStop) {
        MOX_ADDR_T peer;
        MOX_SOCKET s = MOX_AcceptWithTimeOut(m_hListen, &peer, ACCEPT_LOOK_MS);
        // Must stay ahead of the lock below: JoinFinished takes m_lock itself, and a std::mutex
        // can't be locked twice by one thread.
        JoinFinished();
        if (s == MOX_INVALID_SOCKET) continue;
        MOX_SetNoDelay(s);
        std::lock_guard<std::mutex> lock(m_lock);
        m_clients.emplace_back();
        // The thread keeps this reference for its whole life. That works because list elements do
        // not move when others are added or removed, and splice relinks an element without copying
        // it.
        Client& c = m_clients.back();
        c.pChannel.reset(new control::CLineChannel(s));
        c.thread = std::thread([this, &c] { Serve(c); });
    }
}

void CControlServer::JoinFinished() {
    std::list<Client> done;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            // Taken before the splice, after which it belongs to done and would lead into the
            // wrong list.
            auto next = std::next(it);
            if (it->bDone) done.splice(done.end(), m_clients, it);
            it = next;
        }
    }
    // Joined outside the lock and before done is destroyed with its Client objects.
    for (Client& c : done)
        c.thread.join();
}

// Body of a client thread. The session is a local, so its servers belong to this connection alone.
// The loop ends when the line can't be read, when Stop is called or when an answer can't be sent;
// a broken escape merely gets an ERR answer.
void CControlServer::Serve(Client& client) {
    ControlSession session;
    std::string line;
    std::vector<std::string> words;
    while (client.pChannel->ReadLine(&line, MOX_INFINITE, &m_bStop)) {
        const std::string answer =
            control::SplitWords(line, &words) ? HandleControlCommand(words, &session) : Err("bad escape");
        if (!client.pChannel->WriteLine(answer, ANSWER_SEND_MS)) break;
    }
    // the test process is gone or done: what it ran goes with it
    session.pUpgrade.reset();
    session.pSource.reset();
    session.pRtspTalk.reset();
    session.pVoiceTalk.reset();
    session.pPictures.reset();
    session.pTransfer.reset();
    session.pEvent.reset();
    session.pChannel.reset();
    session.pPs.reset();
    session.pRtsp.reset();
    session.pSim.reset();
    // Set last, once the servers are down: the accept thread joins a client as soon as it sees
    // this flag, and a slow teardown after it would keep new connections waiting.
    client.bDone = true;
}

}  // namespace devsim
