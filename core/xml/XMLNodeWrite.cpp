// Writer of element trees: compact for the page, or laid out with TABs and
// line breaks.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/xml/XMLNode.h"
#include "core/xml/XMLRecord.h"

namespace gafren {

namespace {

// First block size in bytes; later blocks double from it, so one piece of 3000 bytes into an empty
// sink gets a block of 4096.
enum : size_t { STRING_SINK_FIRST_BLOCK = 1024 };

// Replacement text and its length, indexed by byte value. A length of zero marks a byte that is
// written as it stands.
struct EscapeTable {
    const char* p[256];
    unsigned char n[256];
    // Clearing both arrays first gives every byte not set below a length of zero.
    constexpr EscapeTable() : p(), n() {
        set('&', "&amp;", 5);
        set('<', "&lt;", 4);
        set('>', "&gt;", 4);
        set('"', "&quot;", 6);
        set('\'', "&apos;", 6);
        set('\0', "", 1);  // stops the one-pass scan; never written
    }
    // The cast keeps the index in 0 to 255 where plain char is signed and bytes from 0x80 up would
    // be negative.
    constexpr void set(char c, const char* s, unsigned char nLen) {
        p[static_cast<unsigned char>(c)] = s;
        n[static_cast<unsigned char>(c)] = nLen;
    }
};
constexpr EscapeTable kEscapes;

// Counts only.
struct CountSink {
    size_t n = 0;
    // The three sinks share these two put overloads, so the templates below run the same code for
    // each and the counted length matches the written one.
    void put(const char*, size_t nLen) { n += nLen; }
    void put(char) { ++n; }
};

// Writes into the caller's buffer up to its room and counts the rest.
struct BufferSink {
    char* p;
    size_t nRoom;  // bytes left before the NUL's place
    // Full length of the text, including what did not fit, so a caller can tell that the output
    // was cut.
    size_t n = 0;
    void put(const char* s, size_t nLen) {
        // A piece may be cut in the middle: with room 3, a five-byte escape leaves its first three
        // bytes, the room drops to 0 and n still grows by 5.
        size_t k = nLen < nRoom ? nLen : nRoom;
        std::memcpy(p, s, k);
        p += k;
        nRoom -= k;
        n += nLen;
    }
    void put(char c) {
        if (nRoom) {
            *p++ = c;
            --nRoom;
        }
        ++n;
    }
};

// Collects the text in a block that grows geometrically (a string would
// zero-fill every growth), then hands it to the string in one copy.
struct StringSink {
    // Referenced, not owned: the string must outlive the sink, and it receives nothing until
    // done() is called.
    std::string& s;
    char* p = nullptr;
    size_t n = 0;
    size_t nCap = 0;
    explicit StringSink(std::string& str) : s(str) {}
    // A copy would free the same block a second time.
    StringSink(const StringSink&) = delete;
    StringSink& operator=(const StringSink&) = delete;
    ~StringSink() { std::free(p); }
    void grow(size_t nMore) {
        // Doubles until the pending piece fits too, since one piece can be longer than a whole
        // doubling.
        size_t nNew = nCap ? nCap * 2 : STRING_SINK_FIRST_BLOCK;
        while (nNew < n + nMore)
            nNew *= 2;
        // The result goes to q first: when realloc fails the old block is still valid, and p must
        // keep it for the destructor to free.
        char* q = static_cast<char*>(std::realloc(p, nNew));
        if (!q) throw std::bad_alloc();
        p = q;
        nCap = nNew;
    }
    void put(const char* pText, size_t nLen) {
        // n never exceeds nCap, so the subtraction cannot wrap.
        if (nLen > nCap - n) grow(nLen);
        std::memcpy(p + n, pText, nLen);
        n += nLen;
    }
    void put(char c) {
        if (n == nCap) grow(1);
        p[n++] = c;
    }
    // With nothing put, p is still null, so an empty literal stands in for it.
    void done() { s.assign(p ? p : "", n); }
};

// Plain bytes are gathered into a run and put in one call; a special byte flushes the run, puts
// its replacement and starts a new run after itself.
template <typename Sink>
void putEscaped(Sink& sink, const char* p, const char* pEnd) {
    const char* pRun = p;
    for (; p < pEnd; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A NUL inside the range has a table length of 1 but is no end here, so it stays in the
        // run as an ordinary byte.
        if (c && kEscapes.n[c]) {
            if (p > pRun) sink.put(pRun, static_cast<size_t>(p - pRun));
            sink.put(kEscapes.p[c], kEscapes.n[c]);
            pRun = p + 1;
        }
    }
    // The loop flushes only at special bytes, so the tail is still owed.
    if (p > pRun) sink.put(pRun, static_cast<size_t>(p - pRun));
}

// Same up to the terminating NUL, in one pass.
template <typename Sink>
void putEscaped(Sink& sink, const char* p) {
    const char* pRun = p;
    for (;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The table gives the NUL a nonzero length, so this single test catches both the special
        // bytes and the end of the text.
        if (!kEscapes.n[c]) continue;
        if (p > pRun) sink.put(pRun, static_cast<size_t>(p - pRun));
        // Tested after the flush, so that the last run is written before returning.
        if (c == 0) return;
        sink.put(kEscapes.p[c], kEscapes.n[c]);
        pRun = p + 1;
    }
}

template <typename Sink>
void putTabs(Sink& sink, int n) {
    for (int i = 0; i < n; ++i)
        sink.put('\t');
}

// Null and empty texts are skipped whole, which also avoids a blank line in the layout.
inline bool hasEscapedContent(const char* p) { return p && *p; }

inline bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Expects a range of isSpace bytes only: the default case takes whatever is left to be a carriage
// return.
template <typename Sink>
void putSpaceReferences(Sink& sink, const char* p, const char* pEnd) {
    for (; p < pEnd; ++p) {
        switch (*p) {
        case ' ': sink.put("&#32;", 5); break;
        case '\t': sink.put("&#9;", 4); break;
        case '\n': sink.put("&#10;", 5); break;
        default: sink.put("&#13;", 5); break;
        }
    }
}

// A text item: whitespace at its ends is written as references, since the
// parser trims plain whitespace there and the text must read back the same.
template <typename Sink>
void putText(Sink& sink, const char* pText) {
    size_t n = std::strlen(pText);
    size_t nLead = 0;
    while (nLead < n && isSpace(pText[nLead]))
        ++nLead;
    size_t nTrail = 0;
    // Bounding by n - nLead keeps an all-whitespace text from being counted twice: for two blanks
    // nLead is 2, nTrail 0 and the middle range is empty.
    while (nTrail < n - nLead && isSpace(pText[n - 1 - nTrail]))
        ++nTrail;
    putSpaceReferences(sink, pText, pText + nLead);
    putEscaped(sink, pText + nLead, pText + n - nTrail);
    putSpaceReferences(sink, pText + n - nTrail, pText + n);
}

// bFollowed: later items of the parent come after this element.
template <typename Sink>
void writeRecord(Sink& sink, const XMLNodeData* pData, int nFormat, bool bFollowed) {
    const bool bLayout = nFormat != XML_FORMAT_COMPACT;
    // A record without a name writes no tags, only its items, at its own level.
    const bool bNamed = pData->lpszName && pData->lpszName[0];
    const bool bDecl = pData->isDeclaration != 0;
    // Attributes do not count as content, so an element that has nothing else is still closed in
    // its start tag.
    const bool bContent = pData->nChild || pData->nText || pData->nVerbatim;
    if (bNamed) {
        if (bLayout) putTabs(sink, nFormat);
        sink.put('<');
        if (bDecl) sink.put('?');
        sink.put(pData->lpszName, static_cast<size_t>(pData->nNameLen));
        int nWritten = 0;
        for (int i = 0; i < pData->nAttribute; ++i) {
            const XMLNodeAttr& a = pData->pAttribute[i];
            // Skipped attributes leave nWritten alone, so the test for a bare start tag below sees
            // what was really written.
            if (!a.lpszName || !a.lpszName[0]) continue;
            sink.put(' ');
            sink.put(a.lpszName, std::strlen(a.lpszName));
            // A null value writes the name alone, while an empty one writes a pair of quotes.
            if (a.lpszValue) {
                sink.put("=\"", 2);
                putEscaped(sink, a.lpszValue);
                sink.put('"');
            }
            ++nWritten;
        }
        // An element without content gets nothing here; its tag stays open until the end of the
        // function closes it.
        if (bDecl) {
            sink.put("?>", 2);
        } else if (bContent) {
            // "<pre>" and "<script>" alone would read back as verbatim openings.
            if (nWritten == 0 && ((pData->nNameLen == 3 && xmlrec::equalsNoCase(pData->lpszName, "pre")) ||
                                  (pData->nNameLen == 6 && xmlrec::equalsNoCase(pData->lpszName, "script"))))
                sink.put(' ');
            sink.put('>');
        }
        if (bLayout && (bDecl || bContent)) sink.put('\n');
    }
    const int nItems = pData->nChild + pData->nText + pData->nVerbatim + pData->nAttribute;
    // Children go one level deeper only below a named element in a layout; the compact value must
    // be passed on unchanged, as adding 1 would change the format.
    const int nChildFormat = (!bNamed || bDecl || !bLayout) ? nFormat : nFormat + 1;
    // Attribute entries share the order array but write nothing in the loop, so trailing ones are
    // passed over: with a child then an attribute, the child at 0 is last and counts as not
    // followed.
    int nLastWritten = nItems - 1;
    while (nLastWritten >= 0 && (pData->pOrder[nLastWritten] & 3) == XML_ITEM_ATTRIBUTE)
        --nLastWritten;
    for (int i = 0; i < nItems; ++i) {
        // An entry is index * 4 + kind, so index 3 is stored as 12 plus the kind.
        int nEntry = pData->pOrder[i];
        int nIndex = nEntry >> 2;
        switch (nEntry & 3) {
        case XML_ITEM_TEXT: {
            const char* pText = pData->pText[nIndex];
            if (!hasEscapedContent(pText)) break;
            if (bLayout) putTabs(sink, nFormat + 1);
            putText(sink, pText);
            if (bLayout) sink.put('\n');
            break;
        }
        case XML_ITEM_VERBATIM: {
            // Written byte for byte without escaping, marks included.
            const XMLVerbatimBlock& v = pData->pVerbatim[nIndex];
            if (bLayout) putTabs(sink, nFormat + 1);
            if (v.lpszOpenTag) sink.put(v.lpszOpenTag, std::strlen(v.lpszOpenTag));
            if (v.lpszValue) sink.put(v.lpszValue, std::strlen(v.lpszValue));
            if (v.lpszCloseTag) sink.put(v.lpszCloseTag, std::strlen(v.lpszCloseTag));
            if (bLayout) sink.put('\n');
            break;
        }
        case XML_ITEM_CHILD: writeRecord(sink, pData->pChild[nIndex], nChildFormat, i < nLastWritten); break;
        default: break;  // attributes stand in the start tag
        }
    }
    // A declaration has no end tag, so what follows it reads back as its
    // content, and a text at its very end is dropped as unterminated: one
    // with later siblings or a final text is closed to keep both.
    const bool bEndsInText = nLastWritten >= 0 && (pData->pOrder[nLastWritten] & 3) == XML_ITEM_TEXT;
    if (!bNamed || (bDecl && !bFollowed && !bEndsInText)) return;
    if (!bContent && !bDecl) {
        sink.put("/>", 2);
        if (bLayout) sink.put('\n');
        return;
    }
    if (bLayout && nFormat >= 1) putTabs(sink, nFormat);
    sink.put("</", 2);
    sink.put(pData->lpszName, static_cast<size_t>(pData->nNameLen));
    sink.put('>');
    if (bLayout) sink.put('\n');
}

}  // namespace

// Returns the full length without the NUL, even when the buffer was too small. A first call with a
// null buffer gives the length; a buffer one byte larger then holds everything.
size_t XMLNode::writeXMLText(char* lpszBuf, size_t nBufSize, int nFormat) const {
    if (nFormat < XML_FORMAT_COMPACT) nFormat = XML_FORMAT_COMPACT;
    if (!lpszBuf || nBufSize == 0) {
        CountSink sink;
        if (m_pData) writeRecord(sink, m_pData, nFormat, false);
        return sink.n;
    }
    // One byte is kept back for the NUL; a buffer of size 1 has room 0 and receives just that.
    BufferSink sink{lpszBuf, nBufSize - 1};
    if (m_pData) writeRecord(sink, m_pData, nFormat, false);
    *sink.p = '\0';
    return sink.n;
}

std::string XMLNode::buildXMLString(bool bLayout) const {
    std::string s;
    if (!m_pData) return s;
    StringSink sink{s};
    // Level 0 lays out the root without leading TABs.
    writeRecord(sink, m_pData, bLayout ? 0 : XML_FORMAT_COMPACT, false);
    sink.done();
    return s;
}

std::string XMLNode::escapeText(const char* lpszText) {
    std::string s;
    if (!lpszText) return s;
    StringSink sink{s};
    putEscaped(sink, lpszText);
    sink.done();
    return s;
}

size_t XMLNode::escapeText(char* lpszOut, size_t nOutSize, const char* lpszText) {
    if (!lpszOut || nOutSize == 0) return escapedLength(lpszText);
    BufferSink sink{lpszOut, nOutSize - 1};
    // A null text leaves an empty string in the buffer and returns 0.
    if (lpszText) putEscaped(sink, lpszText);
    *sink.p = '\0';
    return sink.n;
}

// The NUL is not counted, so an output buffer needs one byte more than this.
size_t XMLNode::escapedLength(const char* lpszText) {
    if (!lpszText) return 0;
    CountSink sink;
    putEscaped(sink, lpszText);
    return sink.n;
}

}  // namespace gafren
