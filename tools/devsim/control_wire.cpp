/*
 * Carries test-server scripts and recorded results over a TCP connection as lines of text. A
 * record is flattened into a list of words, JoinWords escapes them into one line, and CLineChannel
 * sends it; the other end reads the line, splits it with SplitWords and rebuilds the record. Words
 * carry no field names, so both ends must agree on the order, which for most records comes from a
 * single field list used by writer and reader alike. The conversions keep no state between calls;
 * a CLineChannel keeps its socket and the bytes received past the last line.
 */
#include "tools/devsim/control_wire.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

namespace devsim {
namespace control {

namespace {
// An empty word still needs a mark on the line; a lone '%' is never an escape.
const char kEmptyWord[] = "%";
const char kHexDigits[] = "0123456789ABCDEF";

// Accepts both letter cases, though the writers here produce capitals only; -1 marks a character
// that is no hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

// The result holds no space, control character or byte from 0x7F up, so spaces can separate words
// and a newline can end the line. For example, "a b%" becomes "a%20b%25".
std::string EscapeWord(const std::string& strWord) {
    if (strWord.empty()) return kEmptyWord;
    std::string out;
    out.reserve(strWord.size());
    for (char c : strWord) {
        // Where char is signed, bytes from 0x80 up would be negative and give a wrong index into
        // the digit table.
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

// On failure *pOut keeps what was decoded before the bad escape.
bool UnescapeWord(const std::string& strWord, std::string* pOut) {
    pOut->clear();
    // This must come before the loop, which would refuse the lone mark as a cut-off escape.
    if (strWord == kEmptyWord) return true;
    for (size_t i = 0; i < strWord.size(); ++i) {
        if (strWord[i] != '%') {
            *pOut += strWord[i];
            continue;
        }
        // Both digits must be present: "%4" fails here since 0 + 2 >= 2, while "%41" passes and
        // gives 'A'.
        if (i + 2 >= strWord.size()) return false;
        const int hi = HexValue(strWord[i + 1]);
        const int lo = HexValue(strWord[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *pOut += static_cast<char>((hi << 4) | lo);
        // Skips the two digits; the loop's own increment has moved past the '%' only.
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

// The reverse of JoinWords for a list with at least one word. An empty line gives one empty word
// rather than no words, and so does each gap between two adjacent spaces. On failure the words
// split so far stay in *pWords.
bool SplitWords(const std::string& strLine, std::vector<std::string>* pWords) {
    pWords->clear();
    size_t start = 0;
    // The <= lets a line that ends in a space yield its last, empty word. After the final word
    // start is size() + 1, which ends the loop.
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

// Six fixed words, the last being the header count, then a name and a value for each header; two
// headers make ten words. RequestFromWords relies on these positions.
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

// The request must be the last thing in the list, since the size has to match exactly. With uFirst
// 1 and two headers, 1 + 6 + 4 = 11 words are needed. *pReq is not touched when the check fails.
bool RequestFromWords(const std::vector<std::string>& words, size_t uFirst, RecordedRequest* pReq) {
    enum : size_t { FIXED_WORDS = 6 };
    if (words.size() < uFirst + FIXED_WORDS) return false;
    uint64_t headers = 0;
    // Limiting the count to words.size() keeps 2 * headers from overflowing. The exact size match
    // also keeps words[i + 1] in range in the loop below.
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
// One field list per record, in the order of its words, serves both ends:
// each field says how its member travels, the writer appends its words and
// the reader reads them back (the member is const on the writing side).
enum class Kind {
    Text,    // the text as one word
    Hex,     // bytes as hex digits
    Num,     // an unsigned number, at most 32 bits on the line
    Signed,  // a signed number as its 32-bit pattern
    Wide,    // a 64-bit number (a tick, a steady-clock time) as its 64-bit pattern
    Flag,    // "0" or "1"
    Enum,    // an enumerator no later than `last`
    List,    // a count, then each element's fields
};

// Holds a reference to the member, so a Field must not outlive its record; the field lists create
// it just for the duration of one call.
template <Kind K, class T>
struct Field {
    T& v;
    // Used by Kind::Enum only; the other kinds leave it at its default.
    std::remove_const_t<T> last{};
};

// A callable object per kind lets a field list write Hex(x) and have T deduced, as a const type
// when the record is being written.
template <Kind K>
struct FieldOf {
    template <class T>
    Field<K, T> operator()(T& v) const {
        return {v};
    }
};
constexpr FieldOf<Kind::Text> Text{};
constexpr FieldOf<Kind::Hex> Hex{};
constexpr FieldOf<Kind::Num> Num{};
constexpr FieldOf<Kind::Signed> Signed{};
constexpr FieldOf<Kind::Wide> Wide{};
constexpr FieldOf<Kind::Flag> Flag{};
constexpr FieldOf<Kind::List> List{};
// T is deduced from v alone, because remove_const_t hides it in the second parameter; so the same
// call works for const and non-const records. An enumerator added after last is refused by the
// reader until the field list names it.
template <class T>
Field<Kind::Enum, T> Enum(T& v, std::remove_const_t<T> last) {
    return {v, last};
}

// The overloads let a Hex field be a string or a byte vector without the field list saying which.
std::string HexWord(const std::string& s) { return HexOfText(s); }
std::string HexWord(const std::vector<uint8_t>& b) { return HexOf(b); }
bool WordHex(const std::string& w, std::string* p) { return TextOfHex(w, p); }
bool WordHex(const std::string& w, std::vector<uint8_t>* p) { return BytesOfHex(w, p); }

// Picks a record's field list.
template <class Record>
const Record* Tag() {
    // Only the pointer's type matters: it selects the Fields overload, and the pointer is never
    // dereferenced.
    return nullptr;
}

// Runs a field list through one end, field by field in order.
template <class Io>
struct CFieldRun {
    // A fold over the comma operator runs left to right, and the order of the words depends on
    // that.
    template <class... Fields>
    void operator()(const Fields&... fields) {
        (static_cast<Io*>(this)->One(fields), ...);
    }
};

// Appends to the caller's list without clearing it, and does no escaping; that is left to
// JoinWords.
class CWordWriter : public CFieldRun<CWordWriter> {
public:
    explicit CWordWriter(std::vector<std::string>* pWords) : m_pWords(pWords) {}
    template <Kind K, class T>
    void One(const Field<K, T>& f) {
        if constexpr (K == Kind::Text) {
            m_pWords->push_back(f.v);
        } else if constexpr (K == Kind::Hex) {
            m_pWords->push_back(HexWord(f.v));
        } else if constexpr (K == Kind::Signed) {
            // Going through uint32_t makes -1 travel as "4294967295"; the reader turns it back by
            // way of int32_t.
            m_pWords->push_back(std::to_string(static_cast<uint32_t>(f.v)));
        } else if constexpr (K == Kind::Flag) {
            m_pWords->push_back(f.v ? "1" : "0");
        } else if constexpr (K == Kind::List) {
            // The count goes first because nothing marks the end of a list. An element may hold
            // lists itself, since each one runs through its own field list. The Fields overloads
            // stand further down and are found through the writer's namespace when the template is
            // instantiated.
            m_pWords->push_back(std::to_string(f.v.size()));
            for (const auto& element : f.v)
                Fields(*this, element, Tag<std::decay_t<decltype(element)>>());
        } else {
            // Num, Wide and Enum end up here. A negative Wide value is written as its 64-bit two's
            // complement pattern.
            m_pWords->push_back(std::to_string(static_cast<uint64_t>(f.v)));
        }
    }

private:
    std::vector<std::string>* m_pWords;
};

// Reads the words of a record in order; the first failure sticks.
class CWordReader : public CFieldRun<CWordReader> {
public:
    // Keeps a reference to the list, which must outlive the reader.
    CWordReader(const std::vector<std::string>& words, size_t uAt) : m_words(words), m_uAt(uAt) {}
    // Must be checked before the record is used: after a failure the remaining numbers are zero,
    // the flags false, and texts keep their old value.
    bool Ok() const { return m_bOk; }
    size_t At() const { return m_uAt; }
    template <Kind K, class T>
    void One(const Field<K, T>& f) {
        if constexpr (K == Kind::Text) {
            if (const std::string* w = Next()) f.v = *w;
        } else if constexpr (K == Kind::Hex) {
            const std::string* w = Next();
            if (w != nullptr && !WordHex(*w, &f.v)) m_bOk = false;
        } else if constexpr (K == Kind::Num) {
            // The limit is the smaller of the member's own maximum and 32 bits, so a uint8_t
            // member refuses "256" instead of wrapping to 0.
            f.v = static_cast<T>(Number(std::min<uint64_t>(std::numeric_limits<T>::max(), UINT32_MAX)));
        } else if constexpr (K == Kind::Signed) {
            f.v = static_cast<T>(static_cast<int32_t>(static_cast<uint32_t>(Number(UINT32_MAX))));
        } else if constexpr (K == Kind::Wide) {
            f.v = static_cast<T>(Number(UINT64_MAX));
        } else if constexpr (K == Kind::Flag) {
            const std::string* w = Next();
            // Any other word is a failure rather than false, so a shifted word list is more likely
            // to be noticed.
            if (w != nullptr && *w != "0" && *w != "1") m_bOk = false;
            f.v = w != nullptr && *w == "1";
        } else if constexpr (K == Kind::Enum) {
            // With ChannelStep::Pause as last, "3" is accepted and "4" fails the record. This
            // counts on the enumerators running up from zero without gaps.
            f.v = static_cast<T>(Number(static_cast<uint32_t>(f.last)));
        } else {
            // Nothing is reserved from the count. Elements are added one by one and the loop stops
            // at the first failure, so a huge count ends as soon as the words run out.
            const uint64_t count = Number(UINT32_MAX);
            f.v.clear();
            for (uint64_t i = 0; m_bOk && i < count; ++i) {
                typename T::value_type element;
                // A half-read element is still added below, but ReadRecord then drops the whole
                // record.
                Fields(*this, element, Tag<typename T::value_type>());
                f.v.push_back(std::move(element));
            }
        }
    }

private:
    // The next word as a number no larger than uMax (0 once failed).
    uint64_t Number(uint64_t uMax) {
        const std::string* w = Next();
        uint64_t v = 0;
        if (w != nullptr && !ParseNumber(*w, uMax, &v)) m_bOk = false;
        return m_bOk ? v : 0;
    }
    // Running out of words counts as a failure, and once failed no further word is consumed. The
    // pointer refers into the caller's list.
    const std::string* Next() {
        if (!m_bOk || m_uAt >= m_words.size()) {
            m_bOk = false;
            return nullptr;
        }
        return &m_words[m_uAt++];
    }
    const std::vector<std::string>& m_words;
    size_t m_uAt;
    bool m_bOk = true;
};

// The field lists. Io is the writer or the reader, R the record (const when
// written); the last argument picks the record kind.
template <class Io, class R>
void Fields(Io& io, R& b, const std::vector<uint8_t>*) {
    // The bytes are the whole record here, which lets a list of byte vectors travel with one word
    // per element.
    io(Hex(b));
}
template <class Io, class R>
void Fields(Io& io, R& lead, const std::pair<uint8_t, std::vector<uint8_t>>*) {
    io(Num(lead.first), Hex(lead.second));
}
template <class Io, class R>
void Fields(Io& io, R& s, const PsStep*) {
    io(Enum(s.eKind, PsStep::Close), Hex(s.strBytes), Num(s.uPiece), Num(s.uCode), Num(s.uCount));
}
template <class Io, class R>
void Fields(Io& io, R& s, const PrivateStreamScript*) {
    // The order of the words is set by this list, not by the order of the struct's members. A
    // member that is missing here is silently left at its default on the reading end.
    io(Num(s.uAuth), Text(s.strUser), Text(s.strPassword), Enum(s.eStart, PrivateStreamScript::Garbage),
       Signed(s.iHttpStatus), Text(s.strHttpErrorBody), Hex(s.strHttpHead), Signed(s.iStatus), Num(s.uErrCode),
       Num(s.uDevSelfEx), Num(s.uLiveTotal), Num(s.uPlayHeadLenField), Flag(s.bResponseHeads), Num(s.uStartPlayStatus),
       Num(s.uTranscodeReply), Num(s.byPacketMode), Hex(s.strPlayHead), Num(s.uReplyPiece), Flag(s.bCloseAtEnd),
       List(s.steps));
}
template <class Io, class R>
void Fields(Io& io, R& c, const PsCommand*) {
    io(Num(c.uCode), Hex(c.strBytes));
}
template <class Io, class R>
void Fields(Io& io, R& c, const PsConnection*) {
    io(Text(c.strRequestHead), Text(c.strPath), Hex(c.strBody), Flag(c.bAuthorized), Flag(c.bClientGone),
       List(c.commands));
}
template <class Io, class R>
void Fields(Io& io, R& s, const ChannelStep*) {
    io(Enum(s.eKind, ChannelStep::Pause), Hex(s.strBytes), Num(s.uPiece), Num(s.uMs));
}
template <class Io, class R>
void Fields(Io& io, R& s, const ChannelScript*) {
    // bHoldAtEnd goes before the steps although the struct declares it after them; moving a field
    // here changes the words that both ends exchange.
    io(Enum(s.eStart, ChannelScript::Stall), Signed(s.iStatus), Text(s.strReason), Text(s.strContentType),
       Text(s.strExtraHeaders), Hex(s.strBody), Flag(s.bContentLength), Num(s.uPiece), Flag(s.bHoldAtEnd),
       List(s.steps));
}
template <class Io, class R>
void Fields(Io& io, R& s, const EventServerScript*) {
    // The steps are ChannelStep records, so they use the same field list as those of a
    // ChannelScript.
    io(Flag(s.bDropAtLogin), Flag(s.bHoldAtEnd), List(s.steps));
}
template <class Io, class R>
void Fields(Io& io, R& q, const ChannelRequest*) {
    io(Text(q.strMethod), Text(q.strPath), Text(q.strHead), Hex(q.strBody), Wide(q.uTickMs));
}
template <class Io, class R>
void Fields(Io& io, R& t, const TransferReply*) {
    io(Hex(t.strBytes), Num(t.uPieceSize), Flag(t.bHoldOpen), Flag(t.bAnswerAtHead));
}
template <class Io, class R>
void Fields(Io& io, R& p, const PictureReply*) {
    io(Enum(p.eAnswer, PictureAnswer::Hold), Hex(p.strBytes));
}
template <class Io, class R>
void Fields(Io& io, R& p, const ReceivedPicture*) {
    io(Num(p.uTotal), Num(p.uIndex), Num(p.uLength), Num(p.uOption1), Num(p.uOption2), Num(p.uReserved),
       Text(p.strName), Flag(p.bNamePadded), Hex(p.strData), Flag(p.bWhole), Num(p.uConnection));
}
template <class Io, class R>
void Fields(Io& io, R& o, const RtspTalkServerOptions*) {
    io(Text(o.strUser), Text(o.strPassword), Text(o.strRealm), Text(o.strNonce), Flag(o.bDigest), Flag(o.bRefuseDigest),
       Text(o.strControl), Text(o.strSession), Num(o.uDownlinkPayloadType), Num(o.uPieceBytes), Num(o.uIntervalMs),
       Flag(o.bSplitReplies), Flag(o.bNoisyDownlink), Flag(o.bDropAfterDownlink), Text(o.strBindHost),
       List(o.downlink));
}
template <class Io, class R>
void Fields(Io& io, R& q, const RtspTalkRequest*) {
    io(Text(q.strMethod), Text(q.strUri), Hex(q.strText), Flag(q.bAuthorized));
}
template <class Io, class R>
void Fields(Io& io, R& p, const RtpPacketSeen*) {
    // The arrival time needs Wide, since Num refuses anything above 32 bits when read.
    io(Num(p.uChannel), Num(p.uFirst), Num(p.uMarkerType), Num(p.uSeq), Num(p.uStamp), Num(p.uSsrc), Hex(p.payload),
       Wide(p.iArrivalUs));
}
template <class Io, class R>
void Fields(Io& io, R& d, const DownlinkSent*) {
    io(Num(d.uHash), Wide(d.iSentUs));
}
template <class Io, class R>
void Fields(Io& io, R& o, const VoiceTalkServerOptions*) {
    io(Text(o.strUser), Text(o.strPassword), Text(o.strRealm), Enum(o.eAuth, TalkAuth::Digest), Text(o.strBindHost),
       Signed(o.iOpenStatus), Signed(o.iCloseStatus), Signed(o.iDataStatus), Flag(o.bFramedDownlink),
       Num(o.uPieceBytes), Num(o.uIntervalMs), Flag(o.bDropAfterDownlink), List(o.downlink));
}
template <class Io, class R>
void Fields(Io& io, R& q, const TalkRequest*) {
    io(Text(q.strMethod), Text(q.strPath), Hex(q.strHead), Flag(q.bAuthorized));
}
template <class Io, class R>
void Fields(Io& io, R& s, const SourceStreamScript*) {
    io(Signed(s.iRefuse), Num(s.uFrames), Num(s.uSideBlocks), Num(s.uFrameGapMs), Flag(s.bCloseAtEnd),
       Flag(s.bDropAfterFrames), Text(s.strPassword), Num(s.uHeaderLength), List(s.vLead));
}
template <class Io, class R>
void Fields(Io& io, R& c, const SourceStreamConnection*) {
    io(Hex(c.strRequest), Num(c.uFramesSent), Flag(c.bEnded));
}
template <class Io, class R>
void Fields(Io& io, R& a, const UpgradeAnswer*) {
    // For example, status -1, body "AB", early set and a delay of 50 become the words 4294967295,
    // 4142, 1 and 50.
    io(Signed(a.iStatus), Hex(a.strBody), Flag(a.bEarly), Num(a.uDelayMs));
}

template <class Record>
void AppendRecord(const Record& rec, std::vector<std::string>* pWords) {
    // The words go after those already in the list, so several records can follow one another on
    // one line.
    CWordWriter w(pWords);
    Fields(w, rec, Tag<Record>());
}

// Reads a record from *pAt on; past it on success, untouched otherwise.
template <class Record>
bool ReadRecord(const std::vector<std::string>& words, size_t* pAt, Record* pRec) {
    // Everything is read into a local record, and *pRec and *pAt change only after the reader
    // reports success.
    CWordReader r(words, *pAt);
    Record rec;
    Fields(r, rec, Tag<Record>());
    if (!r.Ok()) return false;
    *pAt = r.At();
    *pRec = std::move(rec);
    return true;
}
}  // namespace

std::vector<std::string> PsScriptWords(const PrivateStreamScript& s) {
    std::vector<std::string> words;
    AppendRecord(s, &words);
    return words;
}
bool PsScriptFromWords(const std::vector<std::string>& words, size_t uFirst, PrivateStreamScript* pScript) {
    size_t at = uFirst;
    PrivateStreamScript s;
    // Unlike the pAt-based readers below, this one takes the rest of the list: words left over
    // after the script make it fail.
    if (!ReadRecord(words, &at, &s) || at != words.size()) return false;
    *pScript = std::move(s);
    return true;
}

// This pair and those below only bind a record type to the shared templates. A reader moves *pAt
// past its record, so calling it repeatedly reads records in the order they were appended; on
// failure *pAt stays where it was.
void AppendPsConnectionWords(const PsConnection& c, std::vector<std::string>* p) { AppendRecord(c, p); }
bool PsConnectionFromWords(const std::vector<std::string>& w, size_t* pAt, PsConnection* p) {
    return ReadRecord(w, pAt, p);
}
void AppendChannelScriptWords(const ChannelScript& s, std::vector<std::string>* p) { AppendRecord(s, p); }
bool ChannelScriptFromWords(const std::vector<std::string>& w, size_t* pAt, ChannelScript* p) {
    return ReadRecord(w, pAt, p);
}
void AppendEventScriptWords(const EventServerScript& s, std::vector<std::string>* p) { AppendRecord(s, p); }
bool EventScriptFromWords(const std::vector<std::string>& w, size_t* pAt, EventServerScript* p) {
    return ReadRecord(w, pAt, p);
}
void AppendChannelRequestWords(const ChannelRequest& q, std::vector<std::string>* p) { AppendRecord(q, p); }
bool ChannelRequestFromWords(const std::vector<std::string>& w, size_t* pAt, ChannelRequest* p) {
    return ReadRecord(w, pAt, p);
}
void AppendTransferReplyWords(const TransferReply& t, std::vector<std::string>* p) { AppendRecord(t, p); }
bool TransferReplyFromWords(const std::vector<std::string>& w, size_t* pAt, TransferReply* p) {
    return ReadRecord(w, pAt, p);
}
void AppendPictureReplyWords(const PictureReply& r, std::vector<std::string>* p) { AppendRecord(r, p); }
bool PictureReplyFromWords(const std::vector<std::string>& w, size_t* pAt, PictureReply* p) {
    return ReadRecord(w, pAt, p);
}
void AppendReceivedPictureWords(const ReceivedPicture& r, std::vector<std::string>* p) { AppendRecord(r, p); }
bool ReceivedPictureFromWords(const std::vector<std::string>& w, size_t* pAt, ReceivedPicture* p) {
    return ReadRecord(w, pAt, p);
}
void AppendRtspTalkOptionsWords(const RtspTalkServerOptions& o, std::vector<std::string>* p) { AppendRecord(o, p); }
bool RtspTalkOptionsFromWords(const std::vector<std::string>& w, size_t* pAt, RtspTalkServerOptions* p) {
    return ReadRecord(w, pAt, p);
}
void AppendRtspTalkRequestWords(const RtspTalkRequest& q, std::vector<std::string>* p) { AppendRecord(q, p); }
bool RtspTalkRequestFromWords(const std::vector<std::string>& w, size_t* pAt, RtspTalkRequest* p) {
    return ReadRecord(w, pAt, p);
}
void AppendRtpPacketWords(const RtpPacketSeen& r, std::vector<std::string>* p) { AppendRecord(r, p); }
bool RtpPacketFromWords(const std::vector<std::string>& w, size_t* pAt, RtpPacketSeen* p) {
    return ReadRecord(w, pAt, p);
}
void AppendDownlinkSentWords(const DownlinkSent& d, std::vector<std::string>* p) { AppendRecord(d, p); }
bool DownlinkSentFromWords(const std::vector<std::string>& w, size_t* pAt, DownlinkSent* p) {
    return ReadRecord(w, pAt, p);
}
void AppendVoiceTalkOptionsWords(const VoiceTalkServerOptions& o, std::vector<std::string>* p) { AppendRecord(o, p); }
bool VoiceTalkOptionsFromWords(const std::vector<std::string>& w, size_t* pAt, VoiceTalkServerOptions* p) {
    return ReadRecord(w, pAt, p);
}
void AppendTalkRequestWords(const TalkRequest& q, std::vector<std::string>* p) { AppendRecord(q, p); }
bool TalkRequestFromWords(const std::vector<std::string>& w, size_t* pAt, TalkRequest* p) {
    return ReadRecord(w, pAt, p);
}
void AppendSourceScriptWords(const SourceStreamScript& s, std::vector<std::string>* p) { AppendRecord(s, p); }
bool SourceScriptFromWords(const std::vector<std::string>& w, size_t* pAt, SourceStreamScript* p) {
    return ReadRecord(w, pAt, p);
}
void AppendSourceConnectionWords(const SourceStreamConnection& c, std::vector<std::string>* p) { AppendRecord(c, p); }
bool SourceConnectionFromWords(const std::vector<std::string>& w, size_t* pAt, SourceStreamConnection* p) {
    return ReadRecord(w, pAt, p);
}
void AppendUpgradeAnswerWords(const UpgradeAnswer& a, std::vector<std::string>* p) { AppendRecord(a, p); }
bool UpgradeAnswerFromWords(const std::vector<std::string>& w, size_t* pAt, UpgradeAnswer* p) {
    return ReadRecord(w, pAt, p);
}

std::string HexOfText(const std::string& strBytes) {
    return HexOf(std::vector<uint8_t>(strBytes.begin(), strBytes.end()));
}

// *pBytes is left alone on failure, because the bytes are decoded into a local vector first.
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

// An odd length fails before *pBytes is cleared, but a bad digit leaves the bytes decoded up to
// there. An empty text succeeds with no bytes.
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

// Takes plain decimal digits only: no sign, no space, no empty text. Leading zeros are allowed
// within the 20 characters, and *pValue is set only on success.
bool ParseNumber(const std::string& strText, uint64_t uMax, uint64_t* pValue) {
    // 20 digits are enough for the largest 64-bit number, 18446744073709551615.
    if (strText.empty() || strText.size() > 20) return false;
    uint64_t v = 0;
    for (char c : strText) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests v * 10 + digit > uMax without computing it, as that could overflow. With uMax
        // 65535 and v 6553, digit 5 passes because (65535 - 5) / 10 is 6553, while digit 6 gives
        // 6552 and fails. Checking digit > uMax first keeps the subtraction from wrapping.
        if (digit > uMax || v > (uMax - digit) / 10) return false;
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
// The longest single wait in ReadLine, and so about how long a set stop flag can go unnoticed.
enum : uint32_t { STOP_LOOK_MS = 100 };
}

CLineChannel::~CLineChannel() {
    if (m_socket != MOX_INVALID_SOCKET) MOX_SocketClose(m_socket);
}

// Takes "host:port" and returns null on a malformed text, a bad address or a failed connection.
// The caller owns the channel, and the channel owns the socket.
std::unique_ptr<CLineChannel> CLineChannel::Connect(const std::string& strHostPort, uint32_t uTimeoutMs) {
    // The last colon is the separator, as an IPv6 address has colons of its own: "[::1]:8000"
    // splits into "[::1]" and 8000, and the brackets are removed below.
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
        // No CLineChannel owns the socket yet, so it has to be closed by hand here.
        MOX_SocketClose(s);
        return nullptr;
    }
    MOX_SetNoDelay(s);
    return std::unique_ptr<CLineChannel>(new CLineChannel(s));
}

// Returns one line without its line end. Bytes past the newline stay in m_strPending for the next
// call, and so does a partial line when the wait times out, so a later call can complete it.
bool CLineChannel::ReadLine(std::string* pLine, uint32_t uTimeoutMs, const std::atomic<bool>* pStop) {
    const uint64_t deadline = MOX_GetTickMs() + uTimeoutMs;
    char buf[65536];
    for (;;) {
        // Pending bytes are searched before the stop flag and the deadline are looked at, so a
        // line already received is returned even with a timeout of 0.
        const size_t end = m_strPending.find('\n');
        if (end != std::string::npos) {
            pLine->assign(m_strPending, 0, end);
            if (!pLine->empty() && pLine->back() == '\r') pLine->pop_back();
            m_strPending.erase(0, end + 1);
            return true;
        }
        // Reached only when no newline is pending; it limits how much a peer that never ends its
        // line can make this side store.
        if (m_strPending.size() > MAX_LINE) return false;
        if (pStop != nullptr && pStop->load()) return false;
        const uint64_t now = MOX_GetTickMs();
        if (uTimeoutMs != MOX_INFINITE && now >= deadline) return false;
        uint32_t wait = STOP_LOOK_MS;
        // Shortens the last wait to the time left: with 30 ms to go it waits 30, not 100. The
        // subtraction cannot wrap, since now >= deadline has already returned.
        if (uTimeoutMs != MOX_INFINITE && deadline - now < wait) wait = static_cast<uint32_t>(deadline - now);
        // A wait that times out is no failure; the loop goes round to look at the stop flag and
        // the deadline again.
        const int32_t n = MOX_RecvWithTimeOut(m_socket, buf, sizeof(buf), wait);
        if (n > 0) {
            m_strPending.append(buf, static_cast<size_t>(n));
        } else if (MOX_GetLastSocketError() != MOX_WSAETIMEDOUT) {
            return false;
        }
    }
}

// strLine must not contain a newline, or the peer would read two lines; JoinWords escapes them.
// MAX_LINE includes the newline added here.
bool CLineChannel::WriteLine(const std::string& strLine, uint32_t uTimeoutMs) {
    const std::string line = strLine + "\n";
    if (line.size() > MAX_LINE) return false;
    // A short send counts as failure, and part of the line may then already be on its way, so
    // sending it again on the same connection could garble the stream.
    return MOX_Sendn(m_socket, line.data(), static_cast<int32_t>(line.size()), uTimeoutMs) ==
           static_cast<int32_t>(line.size());
}

// Leaves m_socket set; the destructor still closes it.
void CLineChannel::Shutdown() { MOX_SocketShutdown(m_socket); }

}  // namespace control
}  // namespace devsim
