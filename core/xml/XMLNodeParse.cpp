// Forgiving single-pass parser: declarations, elements, attributes with quoted
// or bare values, texts with entities and numeric references, verbatim blocks;
// a missing or mismatched end tag is repaired with a warning.
#include <cstring>
#include <type_traits>

#include "core/xml/XMLArena.h"
#include "core/xml/XMLNode.h"
#include "core/xml/XMLRecord.h"

namespace gafren {

namespace {

// The lengths sit beside the strings so that matching needs no strlen. An entry's index is what
// Token::nMark and xmlrec::verbatimMarks use, so reordering the table changes both.
struct VerbatimMark {
    const char* lpszOpen;
    size_t nOpen;
    const char* lpszClose;
    size_t nClose;
};

// Tried in this order; openings ignore case, closings must match exactly.
const VerbatimMark kVerbatimMarks[] = {
    {"<![CDATA[", 9, "]]>", 3}, {"<PRE>", 5, "</PRE>", 6}, {"<Script>", 8, "</Script>", 9},
    {"<!--", 4, "-->", 3},      {"<!DOCTYPE", 9, ">", 1},
};
enum { VERBATIM_MARK_COUNT = sizeof(kVerbatimMarks) / sizeof(kVerbatimMarks[0]) };

// lpszText has to be in lower case: decodeInto folds the input byte and compares it with this text
// as it stands.
struct Entity {
    const char* lpszText;
    size_t nLen;
    char ch;
};
const Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Bounds for numeric references: decodeInto refuses values above UNICODE_MAX and the surrogate
// range, which have no valid UTF-8 form.
enum : unsigned {
    UNICODE_MAX = 0x10FFFF,
    SURROGATE_FIRST = 0xD800,
    SURROGATE_LAST = 0xDFFF,
};

enum : size_t {
    // Cap of 4 MiB on the arena's first chunk. parseBuffer asks for 5 * nLen + 1024 bytes, so the
    // cap applies to texts longer than 838656 bytes.
    PARSE_ARENA_MAX_FIRST_CHUNK = 4u << 20,
};

inline bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Characters that end a text token in a tag ('/' only before '>').
struct BreakTable {
    bool b[256];
    constexpr BreakTable() : b() {
        const char kBreaks[] = " \n\t\r<=>/";
        // The bound i + 1 leaves out the literal's terminating NUL, so a zero byte is not a break.
        for (size_t i = 0; i + 1 < sizeof kBreaks; ++i)
            b[static_cast<unsigned char>(kBreaks[i])] = true;
    }
};
constexpr BreakTable kBreaks;

// Bytes of an element name as the fast path sees them.
enum { NAME_CHAR = 0, NAME_END = 1, NAME_SLASH = 2, NAME_OTHER = 3 };
// Maps a byte to the NAME_ code that tells parseContent whether the name goes on, ends, or needs
// the tokenizer. Bytes not set below stay 0, which is NAME_CHAR.
struct NameScanTable {
    unsigned char c[256];
    constexpr NameScanTable() : c() {
        const char kEnds[] = " \n\t\r<=>";
        for (char ch : kEnds)
            c[static_cast<unsigned char>(ch)] = NAME_END;
        // Has to come after the loop, which also visits the literal's terminating NUL and marks it
        // NAME_END. Being non-zero here is what stops the unbounded name scan at the end of the
        // copy.
        c[0] = NAME_OTHER;
        // A slash ends the name just when '>' follows, which one byte cannot tell, so parseContent
        // looks at the next byte itself.
        c[static_cast<unsigned char>('/')] = NAME_SLASH;
        // '&' and the quotes send a name to the slow path, where xmlrec::isValidName decides about
        // it.
        c[static_cast<unsigned char>('&')] = NAME_OTHER;
        c[static_cast<unsigned char>('"')] = NAME_OTHER;
        c[static_cast<unsigned char>('\'')] = NAME_OTHER;
    }
};
constexpr NameScanTable kNameScan;

// Returns the index in kVerbatimMarks of the mark that opens at p, or -1. The caller has already
// seen '<' at p, so that byte is not compared again.
inline int matchVerbatimOpening(const char* p, const char* pEnd) {
    // The shortest mark, "<!--", has 4 bytes. The test also makes p[1] and p[2] readable for the
    // switch below.
    if (pEnd - p < 4) return -1;
    int nFirst, nLast;  // the marks that can start with these two bytes
    const char c2 = xmlrec::asciiLower(p[2]);
    switch (p[1]) {
    case '!':  // CDATA, comment, DOCTYPE (PRE, Script skipped below)
        // The third byte already rules out most other "<!" constructs before the loop. c2 is
        // folded, so "<!doctype" passes too.
        if (c2 != '[' && c2 != '-' && c2 != 'd') return -1;
        nFirst = 0;
        nLast = 4;
        break;
    case 'p':
    case 'P':
        // Turns away ordinary elements such as "<param>" or "<p>" without a loop. "<pre
        // class='x'>" gets past this test but fails at the '>' of the mark, so it is parsed as a
        // normal element.
        if (c2 != 'r') return -1;
        nFirst = nLast = 1;
        break;
    case 's':
    case 'S':
        if (c2 != 'c') return -1;
        nFirst = nLast = 2;
        break;
    default: return -1;
    }
    for (int i = nFirst; i <= nLast; ++i) {
        const VerbatimMark& m = kVerbatimMarks[i];
        // The range for '!' spans the whole table, and entries 1 and 2 do not begin with "<!". The
        // loop below starts at byte 2 and would not notice that mismatch.
        if (m.lpszOpen[1] != '!' && p[1] == '!') continue;
        if (static_cast<size_t>(pEnd - p) < m.nOpen) continue;
        // Bytes 0 and 1 are settled by the caller, the switch and the test above.
        size_t k = 2;
        while (k < m.nOpen && xmlrec::asciiLower(p[k]) == xmlrec::asciiLower(m.lpszOpen[k]))
            ++k;
        if (k == m.nOpen) return i;
    }
    return -1;
}

// Returns the first exact occurrence of pMark in [p, pEnd), or null. With "]]>" in "a]]]>" the hit
// at index 1 fails the compare, the search resumes one byte later and index 2 matches.
const char* findMark(const char* p, const char* pEnd, const char* pMark, size_t nMark) {
    while (static_cast<size_t>(pEnd - p) >= nMark) {
        // Searches just the positions from which a whole mark still fits, so the memcmp below
        // cannot read past pEnd.
        const void* pHit = std::memchr(p, pMark[0], static_cast<size_t>(pEnd - p) - nMark + 1);
        if (!pHit) return nullptr;
        const char* q = static_cast<const char*>(pHit);
        if (std::memcmp(q, pMark, nMark) == 0) return q;
        p = q + 1;
    }
    return nullptr;
}

// Gives -1 for a byte that is no digit in nBase, which is how decodeInto finds the end of a
// number.
inline int digitValue(char c, unsigned nBase) {
    if (c >= '0' && c <= '9') return c - '0';
    if (nBase == 16) {
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    }
    return -1;
}

// Writes cp as 1 to 4 bytes without a terminator and returns their count. The caller has ruled out
// surrogates and values above 0x10FFFF. For 0x20AC the three-byte branch writes E2 82 AC.
size_t putUtf8(char* pOut, unsigned cp) {
    if (cp < 0x80) {
        pOut[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        pOut[0] = static_cast<char>(0xC0 | (cp >> 6));
        pOut[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        pOut[0] = static_cast<char>(0xE0 | (cp >> 12));
        pOut[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        pOut[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    pOut[0] = static_cast<char>(0xF0 | (cp >> 18));
    pOut[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    pOut[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    pOut[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes [p, pEnd) into pOut, which holds at least pEnd - p bytes (a decoded
// text is never longer). Returns the decoded length, or -1 with *ppBad at the
// '&' that could not be decoded.
long decodeInto(const char* p, const char* pEnd, char* pOut, const char** ppBad) {
    char* pDst = pOut;
    while (p < pEnd) {
        const char* pAmp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(pEnd - p)));
        if (!pAmp) pAmp = pEnd;
        size_t nRun = static_cast<size_t>(pAmp - p);
        if (nRun) {
            // memmove allows the output to share a buffer with the input, as long as the output
            // starts no later than the input.
            std::memmove(pDst, p, nRun);
            pDst += nRun;
        }
        p = pAmp;
        if (p == pEnd) break;
        size_t nLeft = static_cast<size_t>(pEnd - p);
        // Three bytes are needed so that p[2], read below as the first digit or the 'x', exists.
        if (nLeft >= 3 && p[1] == '#') {
            const char* q = p + 2;
            unsigned nBase = 10;
            // "&#x41;" takes this branch and gives 4 * 16 + 1 = 65, the same 'A' as "&#65;".
            if (*q == 'x' || *q == 'X') {
                nBase = 16;
                ++q;
            }
            unsigned long nValue = 0;
            int d;
            while (q < pEnd && (d = digitValue(*q, nBase)) >= 0) {
                nValue = nValue * nBase + static_cast<unsigned>(d);
                // The break leaves q on a digit, and the range test below then rejects the
                // reference.
                if (nValue > UNICODE_MAX) break;  // refused below; no overflow
                ++q;
            }
            // nValue is 0 both for a reference without digits, "&#;", and for "&#0;". The latter
            // would put a terminator in the middle of a string.
            if (q >= pEnd || *q != ';' || nValue == 0 || nValue > UNICODE_MAX ||
                (nValue >= SURROGATE_FIRST && nValue <= SURROGATE_LAST)) {
                *ppBad = p;
                return -1;
            }
            pDst += putUtf8(pDst, static_cast<unsigned>(nValue));
            p = q + 1;
            continue;
        }
        bool bFound = false;
        // Names match ignoring case, so "&AMP;" decodes like "&amp;". The compare starts at byte 1
        // because p already stands on '&'.
        for (const Entity& e : kEntities) {
            if (nLeft < e.nLen) continue;
            size_t k = 1;
            while (k < e.nLen && xmlrec::asciiLower(p[k]) == e.lpszText[k])
                ++k;
            if (k == e.nLen) {
                *pDst++ = e.ch;
                // Steps over the whole entity, so a decoded '&' is not read again: "&amp;lt;"
                // gives "&lt;" and not "<".
                p += e.nLen;
                bFound = true;
                break;
            }
        }
        // A '&' that starts no known entity is an error, not plain text, so a bare "a & b" is
        // refused.
        if (!bFound) {
            *ppBad = p;
            return -1;
        }
    }
    return static_cast<long>(pDst - pOut);
}

// Width of the character at p: a UTF-8 lead byte counts with its
// continuation bytes only when they are all present and well-formed.
size_t charLength(const unsigned char* p, const unsigned char* pEnd) {
    unsigned char c = *p;
    // A stray continuation byte (0x80 to 0xBF) and the bytes above 0xF4 cannot start a character
    // and count as one each.
    size_t n = c >= 0xF0 ? (c <= 0xF4 ? 4 : 1) : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n == 1 || static_cast<size_t>(pEnd - p) < n) return 1;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 1;
    }
    return n;
}

// Growable stack of plain items for the parser's scratch lists; the first
// items live inside it, so small documents need no heap block for them.
template <typename T>
class ScratchStack {
public:
    ScratchStack() = default;
    // A copy would take over m_p, which may point at the other object's inline items or at a heap
    // block that both would then free.
    ScratchStack(const ScratchStack&) = delete;
    ScratchStack& operator=(const ScratchStack&) = delete;
    // Frees memory without running item destructors, so T has to be a type that needs none.
    ~ScratchStack() {
        if (m_p != m_inline) ::operator delete(m_p);
    }
    size_t size() const { return m_n; }
    const T* data() const { return m_p; }
    // v must not refer to an item of this stack, because grow() may free the block it lies in.
    // Pointers from data() also go stale here.
    void push_back(const T& v) {
        if (m_n == m_nCap) grow();
        m_p[m_n++] = v;
    }
    void resize(size_t n) { m_n = n; }  // only ever shrinks

private:
    enum : size_t { INLINE_ITEMS = 32 };
    // Doubles the capacity: 32 inline items, then 64, 128 and so on in heap blocks. The items move
    // by memcpy, so T must be trivially copyable. The allocation comes first, so if it throws the
    // stack is unchanged.
    void grow() {
        size_t nCap = m_nCap * 2;
        T* p = static_cast<T*>(::operator new(sizeof(T) * nCap));
        std::memcpy(static_cast<void*>(p), m_p, sizeof(T) * m_n);
        if (m_p != m_inline) ::operator delete(m_p);
        m_p = p;
        m_nCap = nCap;
    }
    T m_inline[INLINE_ITEMS];
    T* m_p = m_inline;
    size_t m_n = 0;
    size_t m_nCap = INLINE_ITEMS;
};

// The kinds that begin with '<' are told apart in nextToken and again in parseContent, so a change
// to them belongs in both places.
enum TokenType {
    TOK_END,
    TOK_VERBATIM,
    TOK_QUOTED,
    TOK_TEXT,
    TOK_SHORT_CLOSE,
    TOK_END_TAG_OPEN,
    TOK_DECL_OPEN,
    TOK_TAG_OPEN,
    TOK_EQUALS,
    TOK_TAG_CLOSE,
};

// The span [pBegin, pEnd) lies in the caller's text. A quoted token includes both quotes, and a
// verbatim token covers just its opening mark.
struct Token {
    TokenType type;
    const char* pBegin;
    const char* pEnd;
    int nMark;  // verbatim tokens: index in kVerbatimMarks
};

// How one element ended, as seen by the parseContent of its parent. PS_END_TAG climbs until an
// open element owns the tag, while PS_STOP and PS_ERROR unwind the whole recursion.
enum ParseStatus {
    PS_DONE,     // element complete
    PS_END_TAG,  // closed by an end tag that is not its own (kept in the parser)
    PS_STOP,     // the text ended; the tree built so far stands
    PS_ERROR,
};

// Recursive descent over one shared position, m_pPos. parseElement runs parseStartTag and then
// parseContent, which calls parseElement for each child. All open elements share the scratch
// stacks, and m_frame marks where the current element's items begin. An instance serves one parse.
class CXMLParser {
public:
    // pCopy: arena copy of [pBegin, pEnd] in which the parser cuts out the
    // names and texts (terminating each in place); the tokens are read from
    // the caller's text, which stays untouched.
    CXMLParser(const char* pBegin, const char* pEnd, char* pCopy, XMLArena* pArena)
        : m_pBegin(pBegin), m_pEnd(pEnd), m_pPos(pBegin), m_pCopy(pCopy), m_pArena(pArena) {}

    // bContent is true for the document node, which has no start tag. For other elements it is
    // false, and parseStartTag finds out whether content follows.
    ParseStatus parseElement(XMLNodeData* pData, int nDepth, bool bContent);

    // May hold a warning although the parse went through, so a value other than XML_ERR_NONE does
    // not by itself mean that the tree is unusable.
    XMLError m_error = XML_ERR_NONE;
    const char* m_pErrorPos = nullptr;
    // Start of the caller's text. An offset from here is also the offset into m_pCopy.
    const char* m_pBegin;

private:
    // Sizes of the five scratch stacks when an element was entered. Whatever lies above them
    // belongs to that element.
    struct Frame {
        size_t nChild, nText, nVerbatim, nAttribute, nOrder;
    };

    ParseStatus parseStartTag(XMLNodeData* pData, bool* pbContent);
    ParseStatus parseContent(XMLNodeData* pData, int nDepth);
    Token nextToken();
    const char* scanText(const char* p) const;

    // Replaces an earlier warning, since an error outranks it. The PS_ERROR returned ends the
    // parse, so a later call cannot overwrite the first error.
    ParseStatus fail(XMLError error, const char* pPos) {
        m_error = error;
        m_pErrorPos = pPos;
        return PS_ERROR;
    }
    void warn(const char* pPos) {
        // Keeps the first warning and its position; later repairs go unrecorded.
        if (m_error == XML_ERR_NONE) {
            m_error = XML_WARN_UNMATCHED_END_TAG;
            m_pErrorPos = pPos;
        }
    }
    // The element's name ignoring case is a prefix of the end tag's text and
    // is followed there by a delimiter.
    bool ownsEndTag(const XMLNodeData* pData) const {
        const char* pName = pData->lpszName;
        // The document node has no name and so owns no end tag.
        if (!pName) return false;
        const size_t nTag = static_cast<size_t>(m_pEndTagEnd - m_pEndTag);
        size_t i = 0;
        for (; i < nTag && pName[i]; ++i) {
            if (xmlrec::asciiLower(pName[i]) != xmlrec::asciiLower(m_pEndTag[i])) return false;
        }
        if (pName[i]) return false;  // the name is longer than the tag
        // The tag text is the name exactly, apart from case, as in "</ITEM>" for "item".
        if (i == nTag) return true;
        char c = m_pEndTag[i];
        // The tokenizer keeps a '/' inside a text when no '>' follows it, so "</item/x>" still
        // closes "item", whereas "</items>" does not.
        return isSpace(c) || c == '/' || c == '<' || c == '=' || c == '>';
    }

    // A declaration name that runs into its "?>" ("<?xml?>") loses that '?';
    // one followed by anything else keeps it, so that the writer's
    // "<?name? attr?>" reads back with the same name.
    bool endsBeforeDeclClose(const Token& name) const {
        return name.pEnd[-1] == '?' && name.pEnd < m_pEnd && *name.pEnd == '>';
    }

    // Records the item's position among all the element's items as index * 4 + kind, which needs
    // kinds below 4. Call it after the push: with a base of 10 and a count of 12 the index is 12 -
    // 1 - 10 = 1, so the entry is 4 + kind.
    void addOrder(size_t nFrameBase, size_t nCount, XMLItemKind kind) {
        m_order.push_back(static_cast<int>(nCount - 1 - nFrameBase) * 4 + kind);
    }
    bool flushText(const char* pText, const char* pTextEnd);
    const char* decodeToArena(const char* p, const char* pEnd, const char** ppBad);
    // The copy of [p, p + n) as a terminated string. The byte after every
    // name or text is a delimiter that no other string of the copy uses.
    const char* stringAt(const char* p, size_t n) {
        // q[n] is writable even for a string that runs to the end of the text, because the copy
        // has one byte more than the text. The delimiter is lost in the copy, which is why tokens
        // are read from the caller's text.
        char* q = m_pCopy + (p - m_pBegin);
        q[n] = '\0';
        return q;
    }
    void finish(XMLNodeData* pData, const Frame& f);

    const char* m_pEnd;
    // Next unread byte, shared by all levels of the recursion.
    const char* m_pPos;
    char* m_pCopy;
    XMLArena* m_pArena;
    // parseElement saves and restores it around each element, so after a child returns it
    // describes the parent again.
    Frame m_frame{};  // frame of the element being parsed

    const char* m_pEndTag = nullptr;  // name of the end tag handed up
    const char* m_pEndTagEnd = nullptr;
    const char* m_pEndTagPos = nullptr;  // its "</"

    // Items of the open elements, innermost last; an element's arrays are cut
    // to their exact size when it completes.
    ScratchStack<XMLNodeData*> m_children;
    ScratchStack<const char*> m_texts;
    ScratchStack<XMLVerbatimBlock> m_verbatims;
    ScratchStack<XMLNodeAttr> m_attributes;
    // One entry per item of the other four stacks, written by addOrder, so the mixed order of
    // items survives their split into separate arrays.
    ScratchStack<int> m_order;
};

const char* CXMLParser::scanText(const char* p) const {
    while (p < m_pEnd) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Breaks on a slash just before '>': "b/>" yields "b", while "a/b>" yields "a/b". A slash
        // as the last byte of the text belongs to the token.
        if (kBreaks.b[c] && (c != '/' || (p + 1 < m_pEnd && p[1] == '>'))) break;
        ++p;
    }
    return p;
}

// Skips blanks, classifies the token by its first byte or two and moves m_pPos past it. At the end
// of the text it gives an empty TOK_END, again on every further call.
Token CXMLParser::nextToken() {
    const char* p = m_pPos;
    while (p < m_pEnd && isSpace(*p))
        ++p;
    Token t{TOK_END, p, p, -1};
    if (p == m_pEnd) {
        m_pPos = p;
        return t;
    }
    char c = *p;
    if (c == '<') {
        // Tested before the other '<' forms, since "<!--" or "<PRE>" would otherwise pass for the
        // start of an element.
        int nMark = matchVerbatimOpening(p, m_pEnd);
        if (nMark >= 0) {
            t.type = TOK_VERBATIM;
            t.nMark = nMark;
            t.pEnd = p + kVerbatimMarks[nMark].nOpen;
        } else if (p + 1 < m_pEnd && p[1] == '/') {
            t.type = TOK_END_TAG_OPEN;
            t.pEnd = p + 2;
        } else if (p + 1 < m_pEnd && p[1] == '?') {
            t.type = TOK_DECL_OPEN;
            t.pEnd = p + 2;
        } else {
            t.type = TOK_TAG_OPEN;
            t.pEnd = p + 1;
        }
    } else if (c == '"' || c == '\'') {
        const char* q = p + 1;
        // Stopping at '<' keeps an unclosed quote from swallowing the tags that follow it.
        while (q < m_pEnd && *q != c && *q != '<')
            ++q;
        if (q < m_pEnd && *q == c) {
            t.type = TOK_QUOTED;
            t.pEnd = q + 1;
        } else {
            // An unclosed quote reads as text from the quote on.
            t.type = TOK_TEXT;
            t.pEnd = scanText(p + 1);
        }
    } else if (c == '/' && p + 1 < m_pEnd && p[1] == '>') {
        t.type = TOK_SHORT_CLOSE;
        t.pEnd = p + 2;
    } else if (c == '=') {
        t.type = TOK_EQUALS;
        t.pEnd = p + 1;
    } else if (c == '>') {
        t.type = TOK_TAG_CLOSE;
        t.pEnd = p + 1;
    } else {
        t.type = TOK_TEXT;
        t.pEnd = scanText(p);
    }
    m_pPos = t.pEnd;
    return t;
}

// Returns a terminated string inside the arena copy, or null with *ppBad at the '&' that failed.
// An empty range gives an empty string, not null.
const char* CXMLParser::decodeToArena(const char* p, const char* pEnd, const char** ppBad) {
    size_t n = static_cast<size_t>(pEnd - p);
    // Without a '&' the bytes in the copy are already right and just need their terminator.
    if (!std::memchr(p, '&', n)) return stringAt(p, n);
    // Decoding never lengthens a text, so it fits in place in the copy.
    char* pOut = m_pCopy + (p - m_pBegin);
    // Reads the caller's text and writes over the same offset of the copy. *ppBad therefore points
    // into the caller's text, as locate needs it.
    long nOut = decodeInto(p, pEnd, pOut, ppBad);
    if (nOut < 0) return nullptr;
    pOut[nOut] = '\0';
    return pOut;
}

// Adds the pending text as one item. False means that fail() has already recorded the error.
// Leading blanks were skipped by parseContent.
bool CXMLParser::flushText(const char* pText, const char* pTextEnd) {
    // Trims before decoding, so a blank written as a reference survives: "x&#32; " gives "x" and
    // one space.
    while (pTextEnd > pText && isSpace(pTextEnd[-1]))
        --pTextEnd;
    if (pTextEnd == pText) return true;
    const char* pBad = nullptr;
    const char* pDecoded = decodeToArena(pText, pTextEnd, &pBad);
    if (!pDecoded) {
        fail(XML_ERR_UNKNOWN_ENTITY, pBad);
        return false;
    }
    m_texts.push_back(pDecoded);
    addOrder(m_frame.nText, m_texts.size(), XML_ITEM_TEXT);
    return true;
}

// Moves the element's items from the scratch stacks into arena arrays and shrinks the stacks back
// to the frame. Children finish before their parent, so the items above the frame are this
// element's own.
void CXMLParser::finish(XMLNodeData* pData, const Frame& f) {
    auto cut = [this](auto& vec, size_t nBase, auto*& pArray, int& nCount) {
        size_t n = vec.size() - nBase;
        nCount = static_cast<int>(n);
        // With no items nothing is allocated and pArray keeps the value it had.
        if (n) {
            using T = typename std::remove_const<typename std::remove_pointer<decltype(vec.data())>::type>::type;
            T* pDst = static_cast<T*>(m_pArena->alloc(sizeof(T) * n));
            const T* pSrc = vec.data() + nBase;
            for (size_t i = 0; i < n; ++i)
                pDst[i] = pSrc[i];  // mostly one or two items
            pArray = pDst;
            // Uncovers the parent's items again, so that its next push lands right behind them.
            vec.resize(nBase);
        }
    };
    const char** pTexts = nullptr;
    cut(m_children, f.nChild, pData->pChild, pData->nChild);
    cut(m_texts, f.nText, pTexts, pData->nText);
    pData->pText = pTexts;
    cut(m_verbatims, f.nVerbatim, pData->pVerbatim, pData->nVerbatim);
    cut(m_attributes, f.nAttribute, pData->pAttribute, pData->nAttribute);
    // The count is not stored: every item has one order entry, so it equals the sum of the four
    // counts above.
    int nOrder = 0;
    cut(m_order, f.nOrder, pData->pOrder, nOrder);
}

// Parses one element from just behind its name, or the document's content when bContent is true,
// and fills pData. m_pPos is left behind whatever was consumed.
ParseStatus CXMLParser::parseElement(XMLNodeData* pData, int nDepth, bool bContent) {
    Frame outer = m_frame;
    m_frame = Frame{m_children.size(), m_texts.size(), m_verbatims.size(), m_attributes.size(), m_order.size()};
    ParseStatus st = PS_DONE;
    // "<a/>" leaves bContent false, so the element is complete without parseContent.
    if (!bContent) st = parseStartTag(pData, &bContent);
    if (st == PS_DONE && bContent) st = parseContent(pData, nDepth);
    // Completed or not, the element gets its items so the tree stays whole.
    finish(pData, m_frame);
    m_frame = outer;
    return st;
}

// Reads attributes up to '>' or "/>" as a small state machine. In " b c=1>" the text c completes b
// without a value, '=' asks for a value, and 1 completes c. The text ending inside a tag is an
// error here, not a PS_STOP.
ParseStatus CXMLParser::parseStartTag(XMLNodeData* pData, bool* pbContent) {
    enum { ATTR_NONE, ATTR_NAME, ATTR_VALUE } state = ATTR_NONE;
    const char* pName = nullptr;
    size_t nName = 0;
    const bool bDecl = pData->isDeclaration != 0;
    auto addAttr = [&](const char* pValue) -> bool {
        // Happens for the lone '?' in front of '>' in a declaration: once it is dropped below, no
        // name is left and no attribute is added.
        if (nName == 0) return true;
        if (!xmlrec::isValidName(pName, nName)) return false;
        // A null value marks an attribute without '=', which keeps it distinct from an empty
        // value.
        m_attributes.push_back(XMLNodeAttr{stringAt(pName, nName), pValue});
        addOrder(m_frame.nAttribute, m_attributes.size(), XML_ITEM_ATTRIBUTE);
        return true;
    };
    if (m_pPos < m_pEnd && *m_pPos == '>') {  // the usual case: no attributes
        ++m_pPos;
        *pbContent = true;
        return PS_DONE;
    }
    for (;;) {
        Token t = nextToken();
        switch (state) {
        case ATTR_NONE:
            if (t.type == TOK_TEXT) {
                pName = t.pBegin;
                nName = static_cast<size_t>(t.pEnd - t.pBegin);
                state = ATTR_NAME;
            } else if (t.type == TOK_TAG_CLOSE) {
                *pbContent = true;
                // This also holds for a declaration: after its '>' it takes content like any
                // element, so what follows becomes its children.
                return PS_DONE;
            } else if (t.type == TOK_SHORT_CLOSE) {
                return PS_DONE;
            } else {
                return fail(XML_ERR_UNEXPECTED_TOKEN, t.pBegin);
            }
            break;
        case ATTR_NAME:
            if (t.type == TOK_TEXT) {
                if (!addAttr(nullptr)) return fail(XML_ERR_UNEXPECTED_TOKEN, pName);
                pName = t.pBegin;
                nName = static_cast<size_t>(t.pEnd - t.pBegin);
            } else if (t.type == TOK_TAG_CLOSE || t.type == TOK_SHORT_CLOSE) {
                // The tokenizer does not know "?>", so the '?' arrives glued to the last name, as
                // in "<?pi flag?>", or as a name of its own after a quoted value.
                if (bDecl && nName && pName[nName - 1] == '?') --nName;
                if (!addAttr(nullptr)) return fail(XML_ERR_UNEXPECTED_TOKEN, pName);
                *pbContent = t.type == TOK_TAG_CLOSE;
                return PS_DONE;
            } else if (t.type == TOK_EQUALS) {
                state = ATTR_VALUE;
            } else {
                return fail(XML_ERR_UNEXPECTED_TOKEN, t.pBegin);
            }
            break;
        case ATTR_VALUE: {
            if (t.type != TOK_TEXT && t.type != TOK_QUOTED) return fail(XML_ERR_UNEXPECTED_TOKEN, t.pBegin);
            const char* pValue = t.pBegin;
            const char* pValueEnd = t.pEnd;
            // A quoted token ends in its quote, so this affects bare values alone: "<?xml
            // version=1.0?>" gives "1.0".
            if (bDecl && pValueEnd[-1] == '?') --pValueEnd;
            if (t.type == TOK_QUOTED) {
                ++pValue;
                --pValueEnd;
            }
            const char* pBad = nullptr;
            // Decoding comes before the attribute is added, so a bad entity is reported even if
            // the name is invalid as well.
            const char* pDecoded = decodeToArena(pValue, pValueEnd, &pBad);
            if (!pDecoded) return fail(XML_ERR_UNKNOWN_ENTITY, pBad);
            if (!addAttr(pDecoded)) return fail(XML_ERR_UNEXPECTED_TOKEN, pName);
            state = ATTR_NONE;
            break;
        }
        }
    }
}

// Collects texts, verbatim blocks and children until the element's end tag, an end tag of someone
// else, the end of the text or an error. On entry m_pPos is behind the start tag.
ParseStatus CXMLParser::parseContent(XMLNodeData* pData, int nDepth) {
    const char* pText = nullptr;  // pending text: its first byte, or null
    // The document node is the one record made without a name.
    const bool bDocument = pData->lpszName == nullptr;
    for (;;) {
        const char* p = m_pPos;
        while (p < m_pEnd && isSpace(*p))
            ++p;
        m_pPos = p;
        if (p == m_pEnd) {
            // An element with a parent is still open here, which is worth a warning. A declaration
            // commonly has no end tag and the document node has none, so for them the end of the
            // text is the normal way out.
            if (!pData->isDeclaration && pData->pParent) warn(p);
            return PS_STOP;  // the pending text is dropped
        }
        if (*p != '<') {
            // Every content token up to the next '<' belongs to the text.
            if (!pText) pText = p;
            // Quotes, '=' and '>' have no meaning between tags, so the search goes straight to the
            // next '<'.
            const void* pLt = std::memchr(p, '<', static_cast<size_t>(m_pEnd - p));
            m_pPos = pLt ? static_cast<const char*>(pLt) : m_pEnd;
            continue;
        }
        // The text is added before the item that follows it, so that m_order keeps their sequence.
        if (pText && !flushText(pText, p)) return PS_ERROR;
        pText = nullptr;
        Token t;
        // The token at a '<', as the tokenizer would give it.
        const char c1 = p + 1 < m_pEnd ? p[1] : '\0';
        if (c1 == '/') {
            t = Token{TOK_END_TAG_OPEN, p, p + 2, -1};
        } else if (c1 == '?') {
            t = Token{TOK_DECL_OPEN, p, p + 2, -1};
        } else {
            const char l1 = xmlrec::asciiLower(c1);
            // Marks begin with '!', 'p' or 's' after the '<', so other elements skip the call.
            const int nMark = (c1 == '!' || l1 == 'p' || l1 == 's') ? matchVerbatimOpening(p, m_pEnd) : -1;
            if (nMark >= 0)
                t = Token{TOK_VERBATIM, p, p + kVerbatimMarks[nMark].nOpen, nMark};
            else
                t = Token{TOK_TAG_OPEN, p, p + 1, -1};
        }
        m_pPos = t.pEnd;
        if (t.type == TOK_VERBATIM) {
            const VerbatimMark* pMark = &kVerbatimMarks[t.nMark];
            // The content is neither trimmed nor decoded: "<!-- a -->" is kept as " a ". Tags
            // inside it are not seen, and the first closing mark ends the block.
            const char* pClose = findMark(t.pEnd, m_pEnd, pMark->lpszClose, pMark->nClose);
            if (!pClose) return fail(XML_ERR_UNMATCHED_VERBATIM_END, t.pBegin);
            m_verbatims.push_back(XMLVerbatimBlock{stringAt(t.pEnd, static_cast<size_t>(pClose - t.pEnd)),
                                                   pMark->lpszOpen, pMark->lpszClose});
            addOrder(m_frame.nVerbatim, m_verbatims.size(), XML_ITEM_VERBATIM);
            m_pPos = pClose + pMark->nClose;
        } else if (t.type == TOK_END_TAG_OPEN) {
            if (pData->lpszName) {
                // The usual case: this element's own name and '>' follow.
                const char* q = m_pPos;
                const char* pName = pData->lpszName;
                const size_t nName = static_cast<size_t>(pData->nNameLen);
                // The length test comes first because it makes q[nName] readable. This compare is
                // exact, and a different case is left to the loop below.
                if (static_cast<size_t>(m_pEnd - q) > nName && q[nName] == '>' && std::memcmp(q, pName, nName) == 0 &&
                    nName) {
                    m_pPos = q + nName + 1;
                    return PS_DONE;
                }
                // Second try, ignoring case. q and pName are local, so if it fails m_pPos still
                // stands behind the "</" for the tokenizer.
                while (*pName && q < m_pEnd && (*q == *pName || xmlrec::asciiLower(*q) == xmlrec::asciiLower(*pName))) {
                    ++q;
                    ++pName;
                }
                if (!*pName && q < m_pEnd && *q == '>' && q > m_pPos) {
                    m_pPos = q + 1;
                    return PS_DONE;
                }
            }
            // Reached for blanks around the name, as in "</ item >", and for names of other
            // elements.
            Token name = nextToken();
            if (name.type != TOK_TEXT) return fail(XML_ERR_MISSING_END_TAG_NAME, name.pBegin);
            Token close = nextToken();
            if (close.type != TOK_TAG_CLOSE) return fail(XML_ERR_MISSING_END_TAG_NAME, close.pBegin);
            // Kept in the parser because the elements further out have to compare the same tag
            // after this one has returned.
            m_pEndTag = name.pBegin;
            m_pEndTagEnd = name.pEnd;
            m_pEndTagPos = t.pBegin;
            if (ownsEndTag(pData)) return PS_DONE;
            // The document node has no end tag: this one closes nothing open.
            if (bDocument) return fail(XML_ERR_UNMATCHED_END_TAG, m_pEndTagPos);
            warn(m_pEndTagPos);
            // This element ends here without a tag of its own. In "<a><b>x</a>", b returns
            // PS_END_TAG and a then finds that the tag is its own.
            return PS_END_TAG;
        } else {
            // TOK_TAG_OPEN or TOK_DECL_OPEN: a child element.
            const bool bDecl = t.type == TOK_DECL_OPEN;
            Token name;
            size_t nName = 0;
            bool bValid = false;
            // Scanned in the copy: it ends in a NUL (not a name byte) and is
            // not yet cut from here on, so the scan needs no bound test.
            const char* const pCopyName = m_pCopy + (m_pPos - m_pBegin);
            const char* qc = pCopyName;
            while (kNameScan.c[static_cast<unsigned char>(*qc)] == NAME_CHAR)
                ++qc;
            const char* q = m_pPos + (qc - pCopyName);
            // The end of the text counts as a name end; parseStartTag then reports the missing
            // '>'.
            const int nStop =
                q < m_pEnd ? static_cast<int>(kNameScan.c[static_cast<unsigned char>(*q)]) : static_cast<int>(NAME_END);
            // A leading '?' or '!' and a slash not followed by '>' go to the tokenizer path and
            // xmlrec::isValidName.
            if (q > m_pPos && *m_pPos != '?' && *m_pPos != '!' &&
                (nStop == NAME_END || (nStop == NAME_SLASH && q + 1 < m_pEnd && q[1] == '>'))) {
                // The usual case, a plain name right after the '<': the text
                // token that the tokenizer would give, checked on the way.
                name = Token{TOK_TEXT, m_pPos, q, -1};
                m_pPos = q;
                nName = static_cast<size_t>(q - name.pBegin);
                if (bDecl && endsBeforeDeclClose(name)) --nName;  // "<?xml?>"
                bValid = nName > 0;
            } else {
                // nextToken skips blanks first, so a name need not follow the '<' directly.
                name = nextToken();
                if (name.type != TOK_TEXT) return fail(XML_ERR_MISSING_TAG_NAME, name.pBegin);
                nName = static_cast<size_t>(name.pEnd - name.pBegin);
                if (bDecl && endsBeforeDeclClose(name)) --nName;
                bValid = xmlrec::isValidName(name.pBegin, nName);
            }
            if (!bValid) return fail(XML_ERR_MISSING_TAG_NAME, name.pBegin);
            // Limits the recursion and with it the use of the call stack. The document has depth
            // 0, so the deepest element allowed is at XML_MAX_DEPTH.
            if (nDepth + 1 > XML_MAX_DEPTH) return fail(XML_ERR_INVALID_TAG, t.pBegin);
            XMLNodeData* pChild = xmlrec::newRecordNamed(m_pArena, stringAt(name.pBegin, nName), nName, bDecl ? 1 : 0);
            pChild->pParent = pData;
            pChild->nRef = 1;  // the parent's entry
            // Pushed before its content is parsed, so the parent's finish() includes the child
            // even when the parse stops inside it.
            m_children.push_back(pChild);
            addOrder(m_frame.nChild, m_children.size(), XML_ITEM_CHILD);
            ParseStatus st = parseElement(pChild, nDepth + 1, false);
            // Passed on unchanged, so each open element still runs finish() on the way out.
            if (st == PS_ERROR || st == PS_STOP) return st;
            if (st == PS_END_TAG) {
                // No open element owned the tag. The error replaces the warning given where the
                // tag was read.
                if (bDocument) return fail(XML_ERR_UNMATCHED_END_TAG, m_pEndTagPos);
                return ownsEndTag(pData) ? PS_DONE : PS_END_TAG;
            }
        }
    }
}

void locate(const char* pBegin, const char* pPos, XMLParseResults* pResults) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pBegin);
    const unsigned char* pStop = reinterpret_cast<const unsigned char*>(pPos);
    int nLine = 1;
    const unsigned char* pLine = p;
    for (;;) {
        const void* pLf = std::memchr(pLine, '\n', static_cast<size_t>(pStop - pLine));
        if (!pLf) break;
        ++nLine;
        pLine = static_cast<const unsigned char*>(pLf) + 1;
    }
    int nColumn = 1;
    // With a single-byte table each byte is a column; otherwise a well-formed UTF-8 sequence
    // counts as one.
    if (xmlrec::currentCharTable() == XML_CHARS_SINGLE_BYTE) {
        nColumn += static_cast<int>(pStop - pLine);
    } else {
        for (const unsigned char* q = pLine; q < pStop; q += charLength(q, pStop))
            ++nColumn;
    }
    pResults->nLine = nLine;
    pResults->nColumn = nColumn;
}

void setResults(XMLParseResults* pResults, XMLError error, int nLine, int nColumn) {
    if (!pResults) return;
    pResults->error = error;
    pResults->nLine = nLine;
    pResults->nColumn = nColumn;
}

}  // namespace

// nKind is the index in kVerbatimMarks. The strings are static, and both outputs stay untouched
// when the result is false.
bool xmlrec::verbatimMarks(int nKind, const char** ppOpen, const char** ppClose) {
    if (nKind < 0 || nKind >= VERBATIM_MARK_COUNT) return false;
    *ppOpen = kVerbatimMarks[nKind].lpszOpen;
    *ppClose = kVerbatimMarks[nKind].lpszClose;
    return true;
}

XMLNode XMLNode::parseString(const char* lpszXML, const char* lpszTag, XMLParseResults* pResults) {
    return parseBuffer(lpszXML, lpszXML ? std::strlen(lpszXML) : 0, lpszTag, pResults);
}

// Copies the text into a new arena, parses it and picks the node to return. Errors give an empty
// node, while a warning still gives the tree and reports its position. pXML is only read, but must
// stay valid during the call because tokens and error positions point into it.
XMLNode XMLNode::parseBuffer(const char* pXML, size_t nLen, const char* lpszTag, XMLParseResults* pResults) {
    if (!pXML) {
        setResults(pResults, XML_ERR_NO_ELEMENTS, 0, 0);
        return XMLNode();
    }
    const void* pNul = std::memchr(pXML, '\0', nLen);
    // The name scan relies on the copy's first NUL being at its end, so the text is cut at an
    // earlier one.
    if (pNul) nLen = static_cast<size_t>(static_cast<const char*>(pNul) - pXML);

    // Device documents are dense: records and arrays take about four times
    // the text, and one chunk keeps them together.
    size_t nFirst = nLen * 5 + 1024;
    if (nFirst > PARSE_ARENA_MAX_FIRST_CHUNK) nFirst = PARSE_ARENA_MAX_FIRST_CHUNK;
    XMLArena* pArena = new XMLArena(nFirst);
    XMLNodeData* pDoc = nullptr;
    XMLError error;
    const char* pErrorPos;
    try {
        char* pCopy = static_cast<char*>(pArena->alloc(nLen + 1));
        std::memcpy(pCopy, pXML, nLen);
        pCopy[nLen] = '\0';
        pDoc = xmlrec::newRecord(pArena, nullptr, 0, 0);
        CXMLParser parser(pXML, pXML + nLen, pCopy, pArena);
        // The status is not needed: the document normally ends with PS_STOP, and m_error tells
        // errors and warnings apart.
        parser.parseElement(pDoc, 0, true);
        error = parser.m_error;
        pErrorPos = parser.m_pErrorPos;
    } catch (...) {
        delete pArena;  // every record and array of the parse lives in it
        throw;
    }
    XMLNode doc(pDoc);
    // The comparison relies on the order of XMLError: the unmatched end tag warning has to rank
    // below XML_ERR_NO_XML_DATA for a repaired tree to be returned.
    if (error >= XML_ERR_NO_XML_DATA) {
        XMLParseResults r{error, 0, 0};
        locate(pXML, pErrorPos, &r);
        setResults(pResults, error, r.nLine, r.nColumn);
        return XMLNode();
    }

    XMLNode result = doc;
    // A document that holds just one element is replaced by that element. With a comment or text
    // beside it, the document node itself is returned so that nothing is lost.
    if (pDoc->nChild == 1 && doc.itemCount() == 1) {
        result = doc.getChild(0);
        doc.releaseNode();
    }
    // Looks for lpszTag among the children of the result, not in the whole tree. For
    // "<?xml?><cfg/>" and "cfg" the result is the declaration, and cfg is found as its child.
    if (lpszTag && *lpszTag && !xmlrec::equalsNoCase(result.getName(), lpszTag)) {
        XMLNode scope = result;
        XMLNode found;
        for (int i = 0; i < scope.childCount() && found.isEmpty();) {
            XMLNode child = scope.getChild(i);
            if (xmlrec::equalsNoCase(child.getName(), lpszTag)) {
                found = child;
            } else if (child.isDeclaration()) {
                // What follows a declaration was parsed as its content, so the search goes on
                // inside it from its first child and does not come back to its siblings.
                scope = child;
                i = 0;
            } else {
                ++i;
            }
        }
        if (found.isEmpty()) {
            // Replaces a warning from the parse, and the position is 0, 0 because the failure
            // belongs to no place in the text.
            setResults(pResults, XML_ERR_FIRST_TAG_NOT_FOUND, 0, 0);
            return XMLNode();
        }
        result = found;
    }
    if (pResults) {
        setResults(pResults, error, 0, 0);
        // Just a warning can be left at this point, and it gets its position; a clean parse
        // reports 0, 0.
        if (error != XML_ERR_NONE) locate(pXML, pErrorPos, pResults);
    }
    return result;
}

// strOut is a result only when XML_ERR_NONE is returned. pText must not point into strOut, which
// is overwritten before the text is read.
XMLError XMLNode::decodeEntities(const char* pText, size_t nLen, std::string& strOut) {
    // Sized for the longest possible result, since decodeInto writes straight into the string; the
    // resize below cuts it to the decoded length.
    strOut.assign(nLen, '\0');
    if (!pText || nLen == 0) {
        strOut.clear();
        return XML_ERR_NONE;
    }
    const char* pBad = nullptr;
    long n = decodeInto(pText, pText + nLen, &strOut[0], &pBad);
    if (n < 0) return XML_ERR_UNKNOWN_ENTITY;
    strOut.resize(static_cast<size_t>(n));
    return XML_ERR_NONE;
}

// Returns static strings that the caller must not free. There is no default case, so compilers
// that check enum switches can point out a missing code.
const char* XMLNode::getErrorText(XMLError error) {
    switch (error) {
    case XML_ERR_NONE: return "No error";
    case XML_WARN_UNMATCHED_END_TAG: return "Warning: Unmatched end tag";
    case XML_ERR_NO_XML_DATA: return "Error: No XML data";
    case XML_ERR_FIRST_NOT_START_TAG: return "Error: First token not start tag";
    case XML_ERR_MISSING_TAG_NAME: return "Error: Missing start tag name";
    case XML_ERR_MISSING_END_TAG_NAME: return "Error: Missing end tag name";
    case XML_ERR_UNMATCHED_QUOTE: return "Error: Unmatched quote";
    case XML_ERR_UNMATCHED_END_TAG: return "Error: Unmatched end tag";
    case XML_ERR_UNMATCHED_VERBATIM_END: return "Error: Unmatched clear tag end";
    case XML_ERR_UNEXPECTED_TOKEN: return "Error: Unexpected token found";
    case XML_ERR_INVALID_TAG: return "Error: Invalid tag found";
    case XML_ERR_NO_ELEMENTS: return "Error: No elements found";
    case XML_ERR_FILE_NOT_FOUND: return "Error: File not found";
    case XML_ERR_FIRST_TAG_NOT_FOUND: return "Error: First Tag not found";
    case XML_ERR_UNKNOWN_ENTITY: return "Error: Unknown character entity";
    case XML_ERR_CHAR_CONVERSION: return "Error: unable to convert between UNICODE and MultiByte chars";
    case XML_ERR_CANNOT_OPEN_WRITE_FILE: return "Error: unable to open file for writing";
    case XML_ERR_CANNOT_WRITE_FILE: return "Error: cannot write into file";
    case XML_WARN_BASE64_LENGTH: return "Warning: Base64-string length is not a multiple of 4";
    case XML_ERR_BASE64_ILLEGAL_CHAR: return "Error: Base64-string contains an illegal character";
    case XML_WARN_BASE64_TRUNCATED: return "Warning: Base64-string is truncated";
    case XML_ERR_BASE64_BUFFER_TOO_SMALL: return "Error: Base64 decode output buffer is too small";
    }
    return "Unknown";
}

}  // namespace gafren
