// XML document model shared by every XML text of the library: device answers,
// page requests and the documents built for the page.
//
// An XMLNode is a cheap handle on a reference-counted element record. Copies
// share the record; a lookup that finds nothing yields the empty node, on which
// every operation does nothing and every query gives an empty result. Lookups
// by name ignore ASCII letter case.
#pragma once

#include <cstddef>
#include <string>

namespace gafren {

class XMLArena;

// Parser and tool results. The numbers are part of the contract (callers log
// them), the texts come from XMLNode::getErrorText.
enum XMLError {
    XML_ERR_NONE = 0,
    XML_WARN_UNMATCHED_END_TAG = 1,
    XML_ERR_NO_XML_DATA = 2,
    XML_ERR_FIRST_NOT_START_TAG = 3,
    XML_ERR_MISSING_TAG_NAME = 4,
    XML_ERR_MISSING_END_TAG_NAME = 5,
    XML_ERR_UNMATCHED_QUOTE = 6,
    XML_ERR_UNMATCHED_END_TAG = 7,
    XML_ERR_UNMATCHED_VERBATIM_END = 8,
    XML_ERR_UNEXPECTED_TOKEN = 9,
    XML_ERR_INVALID_TAG = 10,  // also: elements nested deeper than XML_MAX_DEPTH
    XML_ERR_NO_ELEMENTS = 11,
    XML_ERR_FILE_NOT_FOUND = 12,
    XML_ERR_FIRST_TAG_NOT_FOUND = 13,
    XML_ERR_UNKNOWN_ENTITY = 14,
    XML_ERR_CHAR_CONVERSION = 15,
    XML_ERR_CANNOT_OPEN_WRITE_FILE = 16,
    XML_ERR_CANNOT_WRITE_FILE = 17,
    XML_WARN_BASE64_LENGTH = 18,
    XML_ERR_BASE64_ILLEGAL_CHAR = 19,
    XML_WARN_BASE64_TRUNCATED = 20,
    XML_ERR_BASE64_BUFFER_TOO_SMALL = 21,
};

enum {
    // Deepest element nesting the parser accepts; keeps the recursive parse,
    // write and release of hostile documents off the end of the host's stack.
    XML_MAX_DEPTH = 256,
    // Format argument of the writers: no layout (no line breaks, no TABs).
    XML_FORMAT_COMPACT = -1,
    // Position argument of the insertions: after every item.
    XML_POS_END = -1,
};

// Character length table: how many bytes make one character when texts are
// stepped through (column counting, the file writer's declaration).
enum XMLCharTable {
    XML_CHARS_UTF8 = 0,
    XML_CHARS_SINGLE_BYTE = 1,
};

// Kinds of verbatim block, with their marks:
// "<![CDATA[" "]]>", "<PRE>" "</PRE>", "<Script>" "</Script>", "<!--" "-->",
// "<!DOCTYPE" ">".
enum XMLVerbatimKind {
    XML_VERBATIM_CDATA = 0,
    XML_VERBATIM_PRE = 1,
    XML_VERBATIM_SCRIPT = 2,
    XML_VERBATIM_COMMENT = 3,
    XML_VERBATIM_DOCTYPE = 4,
};

// Kind of an item in document order.
enum XMLItemKind {
    XML_ITEM_CHILD = 0,
    XML_ITEM_ATTRIBUTE = 1,
    XML_ITEM_TEXT = 2,
    XML_ITEM_VERBATIM = 3,
    XML_ITEM_NONE = 4,  // index past the end
};

struct XMLParseResults {
    XMLError error;
    int nLine;    // from 1; 0 when the error has no position
    int nColumn;  // from 1, in characters
};

struct XMLNodeAttr {
    const char* lpszName;   // null only in the empty attribute
    const char* lpszValue;  // null for an attribute written without "="
};

struct XMLVerbatimBlock {
    const char* lpszValue;
    const char* lpszOpenTag;  // points into the parser's constant table
    const char* lpszCloseTag;
};

// One element. Items are kept per kind; m_pOrder lists every item in document
// order as (index in its own array) * 4 + XMLItemKind.
struct XMLNodeData {
    const char* lpszName;  // null for the nameless document node
    int nChild;
    int nText;
    int nVerbatim;
    int nAttribute;
    int isDeclaration;
    XMLNodeData* pParent;  // not counted as a reference
    XMLNodeData** pChild;  // each entry holds one reference
    const char** pText;
    XMLVerbatimBlock* pVerbatim;
    XMLNodeAttr* pAttribute;
    int* pOrder;
    int nRef;  // handles and parent entries
    // Storage: records, names and texts live in the document's arena; the
    // arrays are arena storage after a parse (capacity 0) and move to the
    // heap on the first later addition (capacity > 0).
    XMLArena* pArena;
    int nNameLen;
    int nChildCap, nTextCap, nVerbatimCap, nAttributeCap, nOrderCap;
};

class XMLNode {
public:
    XMLNode() noexcept : m_pData(nullptr) {}
    XMLNode(const XMLNode& other) noexcept;
    XMLNode(XMLNode&& other) noexcept : m_pData(other.m_pData) { other.m_pData = nullptr; }
    XMLNode& operator=(const XMLNode& other) noexcept;
    XMLNode& operator=(XMLNode&& other) noexcept;
    ~XMLNode();

    // ---- parsing (errors 0..21; see XMLError) ----
    // Parses a NUL-terminated text. With a non-empty lpszTag the element of that
    // name (at the top, or below the top declarations) is the result.
    static XMLNode parseString(const char* lpszXML, const char* lpszTag = nullptr, XMLParseResults* pResults = nullptr);
    // Same for a text of known length; the text also ends at a NUL byte.
    static XMLNode parseBuffer(const char* pXML, size_t nLen, const char* lpszTag = nullptr,
                               XMLParseResults* pResults = nullptr);
    static const char* getErrorText(XMLError error);
    // Replaces the five entities and numeric references (stored as UTF-8).
    // Returns XML_ERR_NONE or XML_ERR_UNKNOWN_ENTITY (strOut then undefined).
    static XMLError decodeEntities(const char* pText, size_t nLen, std::string& strOut);

    // ---- files ----
    // Reads a whole file and parses it: 12 when it cannot be read, 2 when it
    // holds nothing. A UTF-8 byte-order mark is skipped; while the UTF-16
    // guess is on, a UTF-16 text (either byte order, with or without its
    // mark) is converted to UTF-8 first (15 when it cannot be).
    static XMLNode parseFile(const char* lpszFile, const char* lpszTag = nullptr, XMLParseResults* pResults = nullptr);
    // The same for the bytes of a file already in memory.
    static XMLNode parseFileData(const void* pData, size_t nLen, const char* lpszTag = nullptr,
                                 XMLParseResults* pResults = nullptr);
    // Loads a document for a program that cannot go on without it. The
    // character table is chosen by guessUtf8 on the first 200 bytes (fewer
    // than 25 select single-byte). On any non-zero result *pstrError gets the
    // full message (file, error text, line, column, the missing first tag);
    // the tree is returned as parseFile gives it.
    static XMLNode loadFile(const char* lpszFile, const char* lpszTag, std::string* pstrError = nullptr,
                            XMLParseResults* pResults = nullptr);
    // Whether a text is UTF-8: not when it is UTF-16 or breaks the UTF-8
    // rules; yes with a UTF-8 byte-order mark; otherwise by the encoding
    // named in the first 200 bytes (none named: yes). A character cut by the
    // end of the bytes is not held against the text.
    static bool guessUtf8(const void* pData, size_t nLen);
    // Writes the tree to a file: XML_ERR_NONE, XML_ERR_CANNOT_OPEN_WRITE_FILE
    // or XML_ERR_CANNOT_WRITE_FILE. A tree without its own declaration is
    // preceded by one: of lpszEncoding under the single-byte table (a name
    // that is not an encoding name is refused), else the UTF-8 mark and a
    // UTF-8 declaration. A tree with its own gets the mark under the UTF-8
    // table, nothing under the single-byte one.
    XMLError writeFile(const char* lpszFile, const char* lpszEncoding = nullptr, bool bLayout = false) const;

    // ---- process-wide options ----
    // The character table (UTF-8 from the start) and whether file texts are
    // checked for UTF-16 (on from the start). Safe to call from any thread.
    static void setOptions(XMLCharTable eTable, bool bGuessUtf16 = true);
    static XMLCharTable charTable();
    static bool guessesUtf16();

    // ---- building ----
    // Top record named "xml" with the declaration flag set.
    static XMLNode createDeclarationNode();
    // Top record with the given name (null: nameless) and declaration flag.
    static XMLNode createTopNode(const char* lpszName, bool bDeclaration);
    // New last child. Null, empty or markup-bearing names add nothing and give
    // the empty node.
    XMLNode appendChild(const char* lpszName, bool bDeclaration = false);
    // A null value stays null (written without "="). Null, empty or
    // markup-bearing names add nothing; false then.
    bool appendAttribute(const char* lpszName, const char* lpszValue);
    bool appendText(const char* lpszText);

    // ---- changes ----
    // Positions (nPos) count items in document order; XML_POS_END or any
    // position past the last item appends. Names follow the rules of
    // isValidName. The ...Owned forms take a text from std::malloc (or
    // MOX_Strdup) without copying it and free it with the document; they
    // take it even when they refuse the change (it is then freed at once).
    // Replaced and deleted items keep their storage until the document goes.
    XMLNode insertChild(const char* lpszName, int nPos, bool bDeclaration = false);
    XMLNode insertChildOwned(char* lpszName, int nPos = XML_POS_END, bool bDeclaration = false);
    bool insertText(const char* lpszText, int nPos);
    bool insertTextOwned(char* lpszText, int nPos = XML_POS_END);
    bool appendAttributeOwned(char* lpszName, char* lpszValue);
    // A verbatim block is written exactly as given, so a text that holds its
    // own closing mark is refused (it would end the block early).
    bool insertVerbatim(const char* lpszText, XMLVerbatimKind eKind = XML_VERBATIM_CDATA, int nPos = XML_POS_END);
    bool insertVerbatimOwned(char* lpszText, XMLVerbatimKind eKind = XML_VERBATIM_CDATA, int nPos = XML_POS_END);
    // Makes an existing tree a child at nPos (counted once it has left its old
    // parent, which may be this element). Refused for the empty node, for
    // this element itself and for any of its ancestors.
    bool attachChild(const XMLNode& tree, int nPos = XML_POS_END);
    // Takes this element out of its parent; the handle keeps it. False when
    // it has no parent.
    bool detach();
    bool setName(const char* lpszName);

    // A null name keeps the attribute's name; a null value leaves it without one.
    bool replaceAttribute(int i, const char* lpszNewName, const char* lpszNewValue);
    bool replaceAttribute(const char* lpszOldName, const char* lpszNewName, const char* lpszNewValue);
    bool replaceText(int i, const char* lpszNewText);
    // lpszOld: the text as getText gave it (the item itself, not its content).
    bool replaceText(const char* lpszOld, const char* lpszNewText);
    bool replaceVerbatim(int i, const char* lpszNewText, XMLVerbatimKind eKind);
    bool deleteAttribute(int i);
    bool deleteAttribute(const char* lpszName);  // the first of that name
    bool deleteText(int i);
    bool deleteVerbatim(int i);
    // True when lpszName can stand as an element or attribute name in a
    // written document.
    static bool isValidName(const char* lpszName);

    // ---- lookups ----
    // First child from position *pIndex (or 0) whose name matches ignoring
    // case; on success *pIndex becomes its position plus one.
    XMLNode getChildByName(const char* lpszName, int* pIndex = nullptr) const;
    // The n-th (from 0) child of that name.
    XMLNode getChildByNameAt(const char* lpszName, int n) const;
    int getChildCountByName(const char* lpszName) const;
    // First attribute of that name from *pIndex (advanced past the match); its
    // value (null when it has none or is missing).
    const char* getAttribute(const char* lpszName, int* pIndex = nullptr) const;
    bool isAttributeSet(const char* lpszName) const;
    // Value of the n-th (from 0) attribute of that name; null when missing or
    // without value.
    const char* getNthAttribute(const char* lpszName, int n) const;
    // First child of that name, from position *pIndex (advanced past the
    // match), with an attribute of lpszAttrName; when lpszAttrValue is given
    // the attribute's value must equal it exactly.
    XMLNode getChildWithAttribute(const char* lpszName, const char* lpszAttrName, const char* lpszAttrValue = nullptr,
                                  int* pIndex = nullptr) const;

    // ---- positions in document order (-1 when there is no such item) ----
    int positionOfText(int i = 0) const;
    int positionOfText(const char* lpszText) const;  // the item getText gave
    int positionOfVerbatim(int i = 0) const;
    int positionOfVerbatim(const XMLVerbatimBlock* pBlock) const;
    int positionOfChild(int i = 0) const;
    int positionOfChild(const XMLNode& child) const;
    int positionOfChild(const char* lpszName, int n = 0) const;  // n-th child of that name

    const char* getName() const;
    const char* getText(int i = 0) const;
    XMLNode getChild(int i) const;
    XMLNode getParent() const;
    const XMLNodeAttr& getAttributeAt(int i) const;
    const XMLVerbatimBlock& getVerbatim(int i) const;
    // The i-th item in document order; *pIndex receives its index in its own
    // array (-1 past the end).
    XMLItemKind getItem(int i, int* pIndex) const;

    int childCount() const;
    int textCount() const;
    int verbatimCount() const;
    int attributeCount() const;
    int itemCount() const;
    bool isDeclaration() const;
    bool isEmpty() const { return m_pData == nullptr; }

    // ---- writing ----
    // Writes the tree into lpszBuf (at most nBufSize - 1 characters, always
    // NUL-terminated when nBufSize > 0) and returns the full length without
    // the NUL; with a null buffer only the length is computed. nFormat:
    // XML_FORMAT_COMPACT, or 0 and up for a layout with that many leading TABs.
    size_t writeXMLText(char* lpszBuf, size_t nBufSize, int nFormat = XML_FORMAT_COMPACT) const;
    // The whole text in one pass (layout format 0 when bLayout, else compact).
    std::string buildXMLString(bool bLayout = false) const;
    // The text with & < > " ' replaced by their entities.
    static std::string escapeText(const char* lpszText);
    // Same into lpszOut (at most nOutSize - 1 characters, terminated when
    // nOutSize > 0); returns the full escaped length.
    static size_t escapeText(char* lpszOut, size_t nOutSize, const char* lpszText);
    static size_t escapedLength(const char* lpszText);

    // ---- lifetime ----
    // Drops this handle's reference; the handle becomes empty. With bForce the
    // element is also taken out of its parent first, so the subtree dies now
    // unless another handle still holds it (that handle keeps a detached tree).
    void releaseNode(bool bForce = false);

    // Read-only view of the record (null for the empty node).
    const XMLNodeData* data() const { return m_pData; }

    // Wraps a record, adding one reference.
    explicit XMLNode(XMLNodeData* pData) noexcept;

private:
    XMLNodeData* m_pData;
};

}  // namespace gafren
