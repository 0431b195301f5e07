#include "tools/devsim/control_wire.h"

namespace devsim {
namespace control {

namespace {
// An empty word still needs a mark on the line; a lone '%' is never an escape.
const char kEmptyWord[] = "%";
const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

std::string EscapeWord(const std::string& strWord) {
    if (strWord.empty()) return kEmptyWord;
    std::string out;
    out.reserve(strWord.size());
    for (char c : strWord) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 0x7F || c == '%') {
            out += '%';
            out += kHexDigits[u >> 4];
            out += kHexDigits[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

bool UnescapeWord(const std::string& strWord, std::string* pOut) {
    pOut->clear();
    if (strWord == kEmptyWord) return true;
    for (size_t i = 0; i < strWord.size(); ++i) {
        if (strWord[i] != '%') {
            *pOut += strWord[i];
            continue;
        }
        if (i + 2 >= strWord.size()) return false;
        const int hi = HexValue(strWord[i + 1]);
        const int lo = HexValue(strWord[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *pOut += static_cast<char>((hi << 4) | lo);
        i += 2;
    }
    return true;
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += ' ';
        line += EscapeWord(words[i]);
    }
    return line;
}

bool SplitWords(const std::string& strLine, std::vector<std::string>* pWords) {
    pWords->clear();
    size_t start = 0;
    while (start <= strLine.size()) {
        size_t end = strLine.find(' ', start);
        if (end == std::string::npos) end = strLine.size();
        std::string word;
        if (!UnescapeWord(strLine.substr(start, end - start), &word)) return false;
        pWords->push_back(word);
        start = end + 1;
    }
    return true;
}

std::vector<std::string> RequestWords(const RecordedRequest& req) {
    std::vector<std::string> words{req.strMethod,    req.strPath,
                                   req.strBody,      req.bAuthenticated ? "1" : "0",
                                   req.strLoginMode, std::to_string(req.headers.size())};
    for (const auto& h : req.headers) {
        words.push_back(h.first);
        words.push_back(h.second);
    }
    return words;
}

bool RequestFromWords(const std::vector<std::string>& words, size_t uFirst, RecordedRequest* pReq) {
    enum : size_t { FIXED_WORDS = 6 };
    if (words.size() < uFirst + FIXED_WORDS) return false;
    uint64_t headers = 0;
    if (!ParseNumber(words[uFirst + 5], words.size(), &headers) || words.size() != uFirst + FIXED_WORDS + 2 * headers) {
        return false;
    }
    pReq->strMethod = words[uFirst];
    pReq->strPath = words[uFirst + 1];
    pReq->strBody = words[uFirst + 2];
    pReq->bAuthenticated = words[uFirst + 3] == "1";
    pReq->strLoginMode = words[uFirst + 4];
    pReq->headers.clear();
    for (size_t i = uFirst + FIXED_WORDS; i < words.size(); i += 2) {
        pReq->headers.emplace(words[i], words[i + 1]);
    }
    return true;
}

namespace {
// Numbers of a script: signed ones travel as their 32-bit pattern.
std::string Num(uint64_t v) { return std::to_string(v); }
std::string Signed(int32_t v) { return std::to_string(static_cast<uint32_t>(v)); }
const char* Flag(bool b) { return b ? "1" : "0"; }

// Reads the words of a script in order; the first failure sticks.
class CWordReader {
public:
    CWordReader(const std::vector<std::string>& words, size_t uAt) : m_words(words), m_uAt(uAt) {}
    bool Ok() const { return m_bOk; }
    size_t At() const { return m_uAt; }
    std::string Text() { return Next() ? m_words[m_uAt - 1] : std::string(); }
    std::string Bytes() {
        std::string out;
        if (Next() && !TextOfHex(m_words[m_uAt - 1], &out)) m_bOk = false;
        return out;
    }
    uint32_t U32() {
        uint64_t v = 0;
        if (Next() && !ParseNumber(m_words[m_uAt - 1], UINT32_MAX, &v)) m_bOk = false;
        return static_cast<uint32_t>(v);
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    bool Bool() {
        const std::string w = Text();
        if (w != "0" && w != "1") m_bOk = false;
        return w == "1";
    }

private:
    bool Next() {
        if (!m_bOk || m_uAt >= m_words.size()) {
            m_bOk = false;
            return false;
        }
        ++m_uAt;
        return true;
    }
    const std::vector<std::string>& m_words;
    size_t m_uAt;
    bool m_bOk = true;
};
}  // namespace

std::vector<std::string> PsScriptWords(const PrivateStreamScript& s) {
    std::vector<std::string> w{Num(s.uAuth),
                               s.strUser,
                               s.strPassword,
                               Num(static_cast<uint32_t>(s.eStart)),
                               Signed(s.iHttpStatus),
                               s.strHttpErrorBody,
                               HexOfText(s.strHttpHead),
                               Signed(s.iStatus),
                               Num(s.uErrCode),
                               Num(s.uDevSelfEx),
                               Num(s.uLiveTotal),
                               Num(s.uPlayHeadLenField),
                               Flag(s.bResponseHeads),
                               Num(s.uStartPlayStatus),
                               Num(s.uTranscodeReply),
                               Num(s.byPacketMode),
                               HexOfText(s.strPlayHead),
                               Num(s.uReplyPiece),
                               Flag(s.bCloseAtEnd),
                               Num(s.steps.size())};
    for (const PsStep& step : s.steps) {
        w.insert(w.end(), {Num(static_cast<uint32_t>(step.eKind)), HexOfText(step.strBytes), Num(step.uPiece),
                           Num(step.uCode), Num(step.uCount)});
    }
    return w;
}

bool PsScriptFromWords(const std::vector<std::string>& words, size_t uFirst, PrivateStreamScript* pScript) {
    CWordReader r(words, uFirst);
    PrivateStreamScript s;
    s.uAuth = r.U32();
    s.strUser = r.Text();
    s.strPassword = r.Text();
    const uint32_t start = r.U32();
    if (start > PrivateStreamScript::Garbage) return false;
    s.eStart = static_cast<PrivateStreamScript::Start>(start);
    s.iHttpStatus = r.I32();
    s.strHttpErrorBody = r.Text();
    s.strHttpHead = r.Bytes();
    s.iStatus = r.I32();
    s.uErrCode = r.U32();
    s.uDevSelfEx = r.U32();
    s.uLiveTotal = r.U32();
    s.uPlayHeadLenField = r.U32();
    s.bResponseHeads = r.Bool();
    s.uStartPlayStatus = r.U32();
    s.uTranscodeReply = r.U32();
    const uint32_t mode = r.U32();
    if (mode > UINT8_MAX) return false;
    s.byPacketMode = static_cast<uint8_t>(mode);
    s.strPlayHead = r.Bytes();
    s.uReplyPiece = r.U32();
    s.bCloseAtEnd = r.Bool();
    const uint32_t steps = r.U32();
    for (uint32_t i = 0; r.Ok() && i < steps; ++i) {
        PsStep step;
        const uint32_t kind = r.U32();
        if (kind > PsStep::Close) return false;
        step.eKind = static_cast<PsStep::Kind>(kind);
        step.strBytes = r.Bytes();
        step.uPiece = r.U32();
        step.uCode = r.U32();
        step.uCount = r.U32();
        s.steps.push_back(std::move(step));
    }
    if (!r.Ok() || r.At() != words.size()) return false;
    *pScript = std::move(s);
    return true;
}

void AppendPsConnectionWords(const PsConnection& c, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {c.strRequestHead, c.strPath, HexOfText(c.strBody), Flag(c.bAuthorized),
                                   Flag(c.bClientGone), Num(c.commands.size())});
    for (const PsCommand& cmd : c.commands) {
        pWords->push_back(Num(cmd.uCode));
        pWords->push_back(HexOfText(cmd.strBytes));
    }
}

bool PsConnectionFromWords(const std::vector<std::string>& words, size_t* pAt, PsConnection* pConn) {
    CWordReader r(words, *pAt);
    PsConnection c;
    c.strRequestHead = r.Text();
    c.strPath = r.Text();
    c.strBody = r.Bytes();
    c.bAuthorized = r.Bool();
    c.bClientGone = r.Bool();
    const uint32_t commands = r.U32();
    for (uint32_t i = 0; r.Ok() && i < commands; ++i) {
        PsCommand cmd;
        cmd.uCode = r.U32();
        cmd.strBytes = r.Bytes();
        c.commands.push_back(std::move(cmd));
    }
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pConn = std::move(c);
    return true;
}

namespace {
void AppendStepWords(const std::vector<ChannelStep>& steps, std::vector<std::string>* pWords) {
    pWords->push_back(Num(steps.size()));
    for (const ChannelStep& s : steps)
        pWords->insert(pWords->end(),
                       {Num(static_cast<uint32_t>(s.eKind)), HexOfText(s.strBytes), Num(s.uPiece), Num(s.uMs)});
}

bool StepsFromWords(CWordReader& r, std::vector<ChannelStep>* pSteps) {
    const uint32_t count = r.U32();
    pSteps->clear();
    for (uint32_t i = 0; r.Ok() && i < count; ++i) {
        ChannelStep s;
        const uint32_t kind = r.U32();
        if (kind > ChannelStep::Pause) return false;
        s.eKind = static_cast<ChannelStep::Kind>(kind);
        s.strBytes = r.Bytes();
        s.uPiece = r.U32();
        s.uMs = r.U32();
        pSteps->push_back(std::move(s));
    }
    return r.Ok();
}
}  // namespace

void AppendChannelScriptWords(const ChannelScript& s, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {Num(static_cast<uint32_t>(s.eStart)), Signed(s.iStatus), s.strReason,
                                   s.strContentType, s.strExtraHeaders, HexOfText(s.strBody), Flag(s.bContentLength),
                                   Num(s.uPiece), Flag(s.bHoldAtEnd)});
    AppendStepWords(s.steps, pWords);
}

bool ChannelScriptFromWords(const std::vector<std::string>& words, size_t* pAt, ChannelScript* pScript) {
    CWordReader r(words, *pAt);
    ChannelScript s;
    const uint32_t start = r.U32();
    if (start > ChannelScript::Stall) return false;
    s.eStart = static_cast<ChannelScript::Start>(start);
    s.iStatus = r.I32();
    s.strReason = r.Text();
    s.strContentType = r.Text();
    s.strExtraHeaders = r.Text();
    s.strBody = r.Bytes();
    s.bContentLength = r.Bool();
    s.uPiece = r.U32();
    s.bHoldAtEnd = r.Bool();
    if (!StepsFromWords(r, &s.steps)) return false;
    *pAt = r.At();
    *pScript = std::move(s);
    return true;
}

void AppendEventScriptWords(const EventServerScript& s, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {Flag(s.bDropAtLogin), Flag(s.bHoldAtEnd)});
    AppendStepWords(s.steps, pWords);
}

bool EventScriptFromWords(const std::vector<std::string>& words, size_t* pAt, EventServerScript* pScript) {
    CWordReader r(words, *pAt);
    EventServerScript s;
    s.bDropAtLogin = r.Bool();
    s.bHoldAtEnd = r.Bool();
    if (!StepsFromWords(r, &s.steps)) return false;
    *pAt = r.At();
    *pScript = std::move(s);
    return true;
}

void AppendChannelRequestWords(const ChannelRequest& q, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {q.strMethod, q.strPath, q.strHead, HexOfText(q.strBody), Num(q.uTickMs)});
}

bool ChannelRequestFromWords(const std::vector<std::string>& words, size_t* pAt, ChannelRequest* pReq) {
    CWordReader r(words, *pAt);
    ChannelRequest q;
    q.strMethod = r.Text();
    q.strPath = r.Text();
    q.strHead = r.Text();
    q.strBody = r.Bytes();
    const std::string tick = r.Text();
    if (!r.Ok() || !ParseNumber(tick, UINT64_MAX, &q.uTickMs)) return false;
    *pAt = r.At();
    *pReq = std::move(q);
    return true;
}

void AppendTransferReplyWords(const TransferReply& reply, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {HexOfText(reply.strBytes), Num(reply.uPieceSize), Flag(reply.bHoldOpen),
                                   Flag(reply.bAnswerAtHead)});
}

bool TransferReplyFromWords(const std::vector<std::string>& words, size_t* pAt, TransferReply* pReply) {
    CWordReader r(words, *pAt);
    TransferReply t;
    t.strBytes = r.Bytes();
    t.uPieceSize = r.U32();
    t.bHoldOpen = r.Bool();
    t.bAnswerAtHead = r.Bool();
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pReply = std::move(t);
    return true;
}

void AppendPictureReplyWords(const PictureReply& reply, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {Num(static_cast<uint32_t>(reply.eAnswer)), HexOfText(reply.strBytes)});
}

bool PictureReplyFromWords(const std::vector<std::string>& words, size_t* pAt, PictureReply* pReply) {
    CWordReader r(words, *pAt);
    PictureReply p;
    const uint32_t answer = r.U32();
    if (answer > static_cast<uint32_t>(PictureAnswer::Hold)) return false;
    p.eAnswer = static_cast<PictureAnswer>(answer);
    p.strBytes = r.Bytes();
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pReply = std::move(p);
    return true;
}

void AppendReceivedPictureWords(const ReceivedPicture& pic, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {Num(pic.uTotal), Num(pic.uIndex), Num(pic.uLength), Num(pic.uOption1),
                                   Num(pic.uOption2), Num(pic.uReserved), pic.strName, Flag(pic.bNamePadded),
                                   HexOfText(pic.strData), Flag(pic.bWhole), Num(pic.uConnection)});
}

bool ReceivedPictureFromWords(const std::vector<std::string>& words, size_t* pAt, ReceivedPicture* pPic) {
    CWordReader r(words, *pAt);
    ReceivedPicture p;
    p.uTotal = r.U32();
    p.uIndex = r.U32();
    p.uLength = r.U32();
    p.uOption1 = r.U32();
    p.uOption2 = r.U32();
    p.uReserved = r.U32();
    p.strName = r.Text();
    p.bNamePadded = r.Bool();
    p.strData = r.Bytes();
    p.bWhole = r.Bool();
    p.uConnection = r.U32();
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pPic = std::move(p);
    return true;
}

std::string HexOfText(const std::string& strBytes) {
    return HexOf(std::vector<uint8_t>(strBytes.begin(), strBytes.end()));
}

bool TextOfHex(const std::string& strHex, std::string* pBytes) {
    std::vector<uint8_t> bytes;
    if (!BytesOfHex(strHex, &bytes)) return false;
    pBytes->assign(bytes.begin(), bytes.end());
    return true;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
    return out;
}

bool BytesOfHex(const std::string& strHex, std::vector<uint8_t>* pBytes) {
    if (strHex.size() % 2 != 0) return false;
    pBytes->clear();
    for (size_t i = 0; i < strHex.size(); i += 2) {
        const int hi = HexValue(strHex[i]);
        const int lo = HexValue(strHex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        pBytes->push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    return true;
}

bool ParseNumber(const std::string& strText, uint64_t uMax, uint64_t* pValue) {
    if (strText.empty() || strText.size() > 20) return false;
    uint64_t v = 0;
    for (char c : strText) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (uMax - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *pValue = v;
    return true;
}

}  // namespace control
}  // namespace devsim

namespace devsim {
namespace control {

namespace {
enum : uint32_t { STOP_LOOK_MS = 100 };
}

CLineChannel::~CLineChannel() {
    if (m_socket != MOX_INVALID_SOCKET) MOX_SocketClose(m_socket);
}

std::unique_ptr<CLineChannel> CLineChannel::Connect(const std::string& strHostPort, uint32_t uTimeoutMs) {
    const size_t colon = strHostPort.rfind(':');
    uint64_t port = 0;
    if (colon == std::string::npos || !ParseNumber(strHostPort.substr(colon + 1), UINT16_MAX, &port)) {
        return nullptr;
    }
    std::string host = strHostPort.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const int32_t family = host.find(':') != std::string::npos ? MOX_AF_INET6 : MOX_AF_INET;
    MOX_ADDR_T addr;
    if (MOX_MakeAddrByString(family, host.c_str(), static_cast<uint16_t>(port), &addr) != MOX_OK) return nullptr;
    MOX_SOCKET s = MOX_SocketCreate(family, MOX_SOCK_STREAM, MOX_IPPROTO_TCP);
    if (s == MOX_INVALID_SOCKET) return nullptr;
    if (MOX_ConnectWithTimeOut(s, &addr, uTimeoutMs) != MOX_OK) {
        MOX_SocketClose(s);
        return nullptr;
    }
    MOX_SetNoDelay(s);
    return std::unique_ptr<CLineChannel>(new CLineChannel(s));
}

bool CLineChannel::ReadLine(std::string* pLine, uint32_t uTimeoutMs, const std::atomic<bool>* pStop) {
    const uint64_t deadline = MOX_GetTickMs() + uTimeoutMs;
    char buf[65536];
    for (;;) {
        const size_t end = m_strPending.find('\n');
        if (end != std::string::npos) {
            pLine->assign(m_strPending, 0, end);
            if (!pLine->empty() && pLine->back() == '\r') pLine->pop_back();
            m_strPending.erase(0, end + 1);
            return true;
        }
        if (m_strPending.size() > MAX_LINE) return false;
        if (pStop != nullptr && pStop->load()) return false;
        const uint64_t now = MOX_GetTickMs();
        if (uTimeoutMs != MOX_INFINITE && now >= deadline) return false;
        uint32_t wait = STOP_LOOK_MS;
        if (uTimeoutMs != MOX_INFINITE && deadline - now < wait) wait = static_cast<uint32_t>(deadline - now);
        const int32_t n = MOX_RecvWithTimeOut(m_socket, buf, sizeof(buf), wait);
        if (n > 0) {
            m_strPending.append(buf, static_cast<size_t>(n));
        } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
            return false;
        }
    }
}

bool CLineChannel::WriteLine(const std::string& strLine, uint32_t uTimeoutMs) {
    const std::string line = strLine + "\n";
    if (line.size() > MAX_LINE) return false;
    return MOX_Sendn(m_socket, line.data(), static_cast<int32_t>(line.size()), uTimeoutMs) ==
           static_cast<int32_t>(line.size());
}

void CLineChannel::Shutdown() { MOX_SocketShutdown(m_socket); }

}  // namespace control
}  // namespace devsim

namespace devsim {
namespace control {

namespace {
// Steady-clock times travel as their 64-bit pattern.
std::string Time(int64_t v) { return std::to_string(static_cast<uint64_t>(v)); }
bool TimeOf(CWordReader& r, int64_t* pValue) {
    const std::string w = r.Text();
    uint64_t v = 0;
    if (!r.Ok() || !ParseNumber(w, UINT64_MAX, &v)) return false;
    *pValue = static_cast<int64_t>(v);
    return true;
}

void AppendBlocksWords(const std::vector<std::vector<uint8_t>>& blocks, std::vector<std::string>* pWords) {
    pWords->push_back(Num(blocks.size()));
    for (const std::vector<uint8_t>& b : blocks)
        pWords->push_back(HexOf(b));
}
bool BlocksFromWords(CWordReader& r, std::vector<std::vector<uint8_t>>* pBlocks) {
    const uint32_t count = r.U32();
    pBlocks->clear();
    for (uint32_t i = 0; r.Ok() && i < count; ++i) {
        const std::string b = r.Bytes();
        pBlocks->emplace_back(b.begin(), b.end());
    }
    return r.Ok();
}

bool Byte(CWordReader& r, uint8_t* pValue) {
    const uint32_t v = r.U32();
    if (v > UINT8_MAX) return false;
    *pValue = static_cast<uint8_t>(v);
    return r.Ok();
}
}  // namespace

void AppendRtspTalkOptionsWords(const RtspTalkServerOptions& o, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(),
                   {o.strUser, o.strPassword, o.strRealm, o.strNonce, Flag(o.bDigest), Flag(o.bRefuseDigest),
                    o.strControl, o.strSession, Num(o.uDownlinkPayloadType), Num(o.uPieceBytes), Num(o.uIntervalMs),
                    Flag(o.bSplitReplies), Flag(o.bNoisyDownlink), Flag(o.bDropAfterDownlink), o.strBindHost});
    AppendBlocksWords(o.downlink, pWords);
}

bool RtspTalkOptionsFromWords(const std::vector<std::string>& words, size_t* pAt, RtspTalkServerOptions* pOptions) {
    CWordReader r(words, *pAt);
    RtspTalkServerOptions o;
    o.strUser = r.Text();
    o.strPassword = r.Text();
    o.strRealm = r.Text();
    o.strNonce = r.Text();
    o.bDigest = r.Bool();
    o.bRefuseDigest = r.Bool();
    o.strControl = r.Text();
    o.strSession = r.Text();
    if (!Byte(r, &o.uDownlinkPayloadType)) return false;
    o.uPieceBytes = r.U32();
    o.uIntervalMs = r.U32();
    o.bSplitReplies = r.Bool();
    o.bNoisyDownlink = r.Bool();
    o.bDropAfterDownlink = r.Bool();
    o.strBindHost = r.Text();
    if (!BlocksFromWords(r, &o.downlink)) return false;
    *pAt = r.At();
    *pOptions = std::move(o);
    return true;
}

void AppendRtspTalkRequestWords(const RtspTalkRequest& q, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {q.strMethod, q.strUri, HexOfText(q.strText), Flag(q.bAuthorized)});
}

bool RtspTalkRequestFromWords(const std::vector<std::string>& words, size_t* pAt, RtspTalkRequest* pRequest) {
    CWordReader r(words, *pAt);
    RtspTalkRequest q;
    q.strMethod = r.Text();
    q.strUri = r.Text();
    q.strText = r.Bytes();
    q.bAuthorized = r.Bool();
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pRequest = std::move(q);
    return true;
}

void AppendRtpPacketWords(const RtpPacketSeen& p, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {Num(p.uChannel), Num(p.uFirst), Num(p.uMarkerType), Num(p.uSeq), Num(p.uStamp),
                                   Num(p.uSsrc), HexOf(p.payload), Time(p.iArrivalUs)});
}

bool RtpPacketFromWords(const std::vector<std::string>& words, size_t* pAt, RtpPacketSeen* pPacket) {
    CWordReader r(words, *pAt);
    RtpPacketSeen p;
    if (!Byte(r, &p.uChannel) || !Byte(r, &p.uFirst) || !Byte(r, &p.uMarkerType)) return false;
    const uint32_t seq = r.U32();
    if (seq > UINT16_MAX) return false;
    p.uSeq = static_cast<uint16_t>(seq);
    p.uStamp = r.U32();
    p.uSsrc = r.U32();
    const std::string payload = r.Bytes();
    p.payload.assign(payload.begin(), payload.end());
    if (!TimeOf(r, &p.iArrivalUs)) return false;
    *pAt = r.At();
    *pPacket = std::move(p);
    return true;
}

void AppendDownlinkSentWords(const DownlinkSent& d, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {Num(d.uHash), Time(d.iSentUs)});
}

bool DownlinkSentFromWords(const std::vector<std::string>& words, size_t* pAt, DownlinkSent* pSent) {
    CWordReader r(words, *pAt);
    DownlinkSent d;
    d.uHash = r.U32();
    if (!TimeOf(r, &d.iSentUs)) return false;
    *pAt = r.At();
    *pSent = d;
    return true;
}

void AppendVoiceTalkOptionsWords(const VoiceTalkServerOptions& o, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(),
                   {o.strUser, o.strPassword, o.strRealm, Num(static_cast<uint32_t>(o.eAuth)), o.strBindHost,
                    Signed(o.iOpenStatus), Signed(o.iCloseStatus), Signed(o.iDataStatus), Flag(o.bFramedDownlink),
                    Num(o.uPieceBytes), Num(o.uIntervalMs), Flag(o.bDropAfterDownlink)});
    AppendBlocksWords(o.downlink, pWords);
}

bool VoiceTalkOptionsFromWords(const std::vector<std::string>& words, size_t* pAt, VoiceTalkServerOptions* pOptions) {
    CWordReader r(words, *pAt);
    VoiceTalkServerOptions o;
    o.strUser = r.Text();
    o.strPassword = r.Text();
    o.strRealm = r.Text();
    const uint32_t auth = r.U32();
    if (auth > static_cast<uint32_t>(TalkAuth::Digest)) return false;
    o.eAuth = static_cast<TalkAuth>(auth);
    o.strBindHost = r.Text();
    o.iOpenStatus = r.I32();
    o.iCloseStatus = r.I32();
    o.iDataStatus = r.I32();
    o.bFramedDownlink = r.Bool();
    o.uPieceBytes = r.U32();
    o.uIntervalMs = r.U32();
    o.bDropAfterDownlink = r.Bool();
    if (!BlocksFromWords(r, &o.downlink)) return false;
    *pAt = r.At();
    *pOptions = std::move(o);
    return true;
}

void AppendTalkRequestWords(const TalkRequest& q, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {q.strMethod, q.strPath, HexOfText(q.strHead), Flag(q.bAuthorized)});
}

bool TalkRequestFromWords(const std::vector<std::string>& words, size_t* pAt, TalkRequest* pRequest) {
    CWordReader r(words, *pAt);
    TalkRequest q;
    q.strMethod = r.Text();
    q.strPath = r.Text();
    q.strHead = r.Bytes();
    q.bAuthorized = r.Bool();
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pRequest = std::move(q);
    return true;
}

}  // namespace control
}  // namespace devsim

namespace devsim {
namespace control {

void AppendSourceScriptWords(const SourceStreamScript& s, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(),
                   {Signed(s.iRefuse), Num(s.uFrames), Num(s.uSideBlocks), Num(s.uFrameGapMs), Flag(s.bCloseAtEnd),
                    Flag(s.bDropAfterFrames), s.strPassword, Num(s.uHeaderLength), Num(s.vLead.size())});
    for (const auto& lead : s.vLead) {
        pWords->push_back(Num(lead.first));
        pWords->push_back(HexOf(lead.second));
    }
}

bool SourceScriptFromWords(const std::vector<std::string>& words, size_t* pAt, SourceStreamScript* pScript) {
    CWordReader r(words, *pAt);
    SourceStreamScript s;
    s.iRefuse = r.I32();
    s.uFrames = r.U32();
    s.uSideBlocks = r.U32();
    s.uFrameGapMs = r.U32();
    s.bCloseAtEnd = r.Bool();
    s.bDropAfterFrames = r.Bool();
    s.strPassword = r.Text();
    s.uHeaderLength = r.U32();
    const uint32_t leads = r.U32();
    for (uint32_t i = 0; r.Ok() && i < leads; ++i) {
        const uint32_t kind = r.U32();
        const std::string bytes = r.Bytes();
        if (kind > UINT8_MAX) return false;
        s.vLead.emplace_back(static_cast<uint8_t>(kind), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pScript = std::move(s);
    return true;
}

void AppendSourceConnectionWords(const SourceStreamConnection& c, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {HexOfText(c.strRequest), Num(c.uFramesSent), Flag(c.bEnded)});
}

bool SourceConnectionFromWords(const std::vector<std::string>& words, size_t* pAt, SourceStreamConnection* pConn) {
    CWordReader r(words, *pAt);
    SourceStreamConnection c;
    c.strRequest = r.Bytes();
    c.uFramesSent = r.U32();
    c.bEnded = r.Bool();
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pConn = std::move(c);
    return true;
}

}  // namespace control
}  // namespace devsim

namespace devsim {
namespace control {

void AppendUpgradeAnswerWords(const UpgradeAnswer& a, std::vector<std::string>* pWords) {
    pWords->insert(pWords->end(), {Signed(a.iStatus), HexOfText(a.strBody), Flag(a.bEarly), Num(a.uDelayMs)});
}

bool UpgradeAnswerFromWords(const std::vector<std::string>& words, size_t* pAt, UpgradeAnswer* pAnswer) {
    CWordReader r(words, *pAt);
    UpgradeAnswer a;
    a.iStatus = r.I32();
    a.strBody = r.Bytes();
    a.bEarly = r.Bool();
    a.uDelayMs = r.U32();
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pAnswer = std::move(a);
    return true;
}

}  // namespace control
}  // namespace devsim
