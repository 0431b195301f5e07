// XML document model shared by every XML text of the library: device answers,
// page requests and the documents built for the page.
//
// An XMLNode is a cheap handle on a reference-counted element record. Copies
// share the record; a lookup that finds nothing yields the empty node, on which
// every operation does nothing and every query gives an empty result. Lookups
// by name ignore ASCII letter case.
#ifndef GAFREN_CORE_XML_XMLNODE_H
#define GAFREN_CORE_XML_XMLNODE_H

#include <cstddef>
#include <string>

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
    XML_ERR_INVALID_TAG = 10,        // also: elements nested deeper than XML_MAX_DEPTH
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
};

// Kind of an item in document order.
enum XMLItemKind {
    XML_ITEM_CHILD = 0,
    XML_ITEM_ATTRIBUTE = 1,
    XML_ITEM_TEXT = 2,
    XML_ITEM_VERBATIM = 3,
    XML_ITEM_NONE = 4,   // index past the end
};

struct XMLParseResults {
    XMLError error;
    int nLine;     // from 1; 0 when the error has no position
    int nColumn;   // from 1, in characters
};

struct XMLNodeAttr {
    const char* lpszName;   // null only in the empty attribute
    const char* lpszValue;  // null for an attribute written without "="
};

struct XMLVerbatimBlock {
    const char* lpszValue;
    const char* lpszOpenTag;   // points into the parser's constant table
    const char* lpszCloseTag;
};

// One element. Items are kept per kind; m_pOrder lists every item in document
// order as (index in its own array) * 4 + XMLItemKind.
struct XMLNodeData {
    const char* lpszName;   // null for the nameless document node
    int nChild;
    int nText;
    int nVerbatim;
    int nAttribute;
    int isDeclaration;
    XMLNodeData* pParent;   // not counted as a reference
    XMLNodeData** pChild;   // each entry holds one reference
    const char** pText;
    XMLVerbatimBlock* pVerbatim;
    XMLNodeAttr* pAttribute;
    int* pOrder;
    int nRef;               // handles and parent entries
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
    static XMLNode parseString(const char* lpszXML, const char* lpszTag = nullptr,
                               XMLParseResults* pResults = nullptr);
    // Same for a text of known length; the text also ends at a NUL byte.
    static XMLNode parseBuffer(const char* pXML, size_t nLen, const char* lpszTag = nullptr,
                               XMLParseResults* pResults = nullptr);
    static const char* getErrorText(XMLError error);
    // Replaces the five entities and numeric references (stored as UTF-8).
    // Returns XML_ERR_NONE or XML_ERR_UNKNOWN_ENTITY (strOut then undefined).
    static XMLError decodeEntities(const char* pText, size_t nLen, std::string& strOut);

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

#endif
