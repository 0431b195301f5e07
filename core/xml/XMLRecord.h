// Record-level helpers shared by the model, the parser and the writer.
#pragma once

#include <cstddef>
#include <cstring>

#include "core/xml/XMLArena.h"
#include "core/xml/XMLNode.h"

namespace gafren {

namespace xmlrec {

// A record with no items and no reference yet; name null when pName is null.
XMLNodeData* newRecord(XMLArena* pArena, const char* pName, size_t nNameLen, int isDeclaration);

// Same with a name already stored in the arena (or null). Inline: the
// parser makes one per element.
inline XMLNodeData* newRecordNamed(XMLArena* pArena, const char* lpszStoredName, size_t nNameLen, int isDeclaration) {
    XMLNodeData* pData = static_cast<XMLNodeData*>(pArena->alloc(sizeof(XMLNodeData)));
    std::memset(static_cast<void*>(pData), 0, sizeof(XMLNodeData));
    pData->lpszName = lpszStoredName;
    pData->nNameLen = static_cast<int>(nNameLen);
    pData->isDeclaration = isDeclaration;
    pData->pArena = pArena;
    pArena->addRecord();
    return pData;
}

// Drops one reference (see XMLNode::releaseNode).
void releaseRecord(XMLNodeData* pData, bool bForce);

// Takes the record out of its parent's children and order arrays and drops
// the parent entry's reference. The caller must hold another reference.
void detachFromParent(XMLNodeData* pData);

// Additions after a parse: arrays move to the heap and grow geometrically.
void addChild(XMLNodeData* pParent, XMLNodeData* pChild);
void addText(XMLNodeData* pData, const char* pText);
void addAttribute(XMLNodeData* pData, const char* pName, const char* pValue);

// Insertions at a position in document order (past the last item, or
// negative: at the end). Later items of the same kind move up one index.
// The child gets this record as parent and one more reference.
void insertChild(XMLNodeData* pParent, XMLNodeData* pChild, int nPos);
void insertText(XMLNodeData* pData, const char* pText, int nPos);
void insertVerbatim(XMLNodeData* pData, const XMLVerbatimBlock& block, int nPos);
// Removals by index in the item's own array; later items of the same kind
// move down one index.
void removeText(XMLNodeData* pData, int i);
void removeVerbatim(XMLNodeData* pData, int i);
void removeAttribute(XMLNodeData* pData, int i);

inline int itemCount(const XMLNodeData* pData) {
    return pData->nChild + pData->nText + pData->nVerbatim + pData->nAttribute;
}

// The marks of a verbatim kind, as stored in blocks (the parser's table);
// false for a kind outside the table.
bool verbatimMarks(int nKind, const char** ppOpen, const char** ppClose);

// The process-wide character table (XMLNode::setOptions).
XMLCharTable currentCharTable();

// True when [pName, pName + nLen) can stand as an element or attribute name
// in a written document: not empty, no whitespace or markup character, no
// leading '?', '!' or '/' (a declaration, verbatim block or end tag when read
// back) and no trailing '/' (it would close the tag).
struct NameBreakTable {
    bool b[256];
    constexpr NameBreakTable() : b() {
        const char kBreaks[] = " \t\r\n<>=&\"'";  // and the terminating NUL
        for (char c : kBreaks)
            b[static_cast<unsigned char>(c)] = true;
    }
};
inline constexpr NameBreakTable kNameBreaks{};

inline bool isNameBreak(unsigned char c) { return kNameBreaks.b[c]; }

inline bool isValidName(const char* pName, size_t nLen) {
    if (!pName || nLen == 0) return false;
    if (pName[0] == '?' || pName[0] == '!' || pName[0] == '/' || pName[nLen - 1] == '/') return false;
    for (size_t i = 0; i < nLen; ++i) {
        if (isNameBreak(static_cast<unsigned char>(pName[i]))) return false;
    }
    return true;
}

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Equality ignoring ASCII letter case (names are compared byte by byte
// otherwise, so no locale can change a lookup).
inline bool equalsNoCase(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b)) return false;
        if (!*a) return true;
    }
}

inline bool equalsNoCase(const char* a, size_t nA, const char* b) {
    if (!a || !b) return false;
    for (size_t i = 0; i < nA; ++i) {
        if (!b[i] || asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return b[nA] == '\0';
}

}  // namespace xmlrec

}  // namespace gafren
