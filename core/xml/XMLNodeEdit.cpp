// Changes to element records after they were built or parsed: insertions at
// a position, texts taken over without a copy, replacements, deletions,
// moving whole trees. Every change keeps the document order consistent.
#include <cstdlib>
#include <cstring>

#include "core/xml/XMLArena.h"
#include "core/xml/XMLNode.h"
#include "core/xml/XMLRecord.h"

namespace gafren {

namespace {

// Frees a taken-over text whose change was refused.
struct OwnedText {
    // Null once giveTo has run, which makes the free in the destructor a no-op.
    char* p;
    explicit OwnedText(char* pText) : p(pText) {}
    // Not copyable, since two guards on one pointer would free it twice.
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText() { std::free(p); }
    // Hands the text to the arena, which frees it with the document.
    char* giveTo(XMLArena* pArena) {
        char* pText = p;
        // Cleared before adopt, so from here on the destructor can no longer free a text the arena
        // is taking.
        p = nullptr;
        pArena->adopt(pText);
        return pText;
    }
};

// The block for a verbatim text, or false when the kind is unknown or the
// text holds its closing mark (the block would end there when read back).
bool makeBlock(const char* lpszText, XMLVerbatimKind eKind, XMLVerbatimBlock* pBlock) {
    const char* pOpen;
    const char* pClose;
    if (!lpszText || !xmlrec::verbatimMarks(eKind, &pOpen, &pClose)) return false;
    // An exact search for the whole mark: "a]]>b" is refused as CDATA, "a]]b" is accepted.
    if (std::strstr(lpszText, pClose)) return false;
    // Still the caller's pointer; callers overwrite it with arena storage before the block goes
    // into a record.
    pBlock->lpszValue = lpszText;
    pBlock->lpszOpenTag = pOpen;
    pBlock->lpszCloseTag = pClose;
    return true;
}

const char* copyText(XMLNodeData* pData, const char* lpszText) {
    return pData->pArena->copyString(lpszText, std::strlen(lpszText));
}

int findAttribute(const XMLNodeData* pData, const char* lpszName) {
    // Null and unknown names both give -1, which the index forms of replaceAttribute and
    // deleteAttribute reject, so the name forms return false without a check of their own.
    if (!lpszName) return -1;
    for (int i = 0; i < pData->nAttribute; ++i) {
        if (xmlrec::equalsNoCase(pData->pAttribute[i].lpszName, lpszName)) return i;
    }
    return -1;
}

}  // namespace

bool XMLNode::setName(const char* lpszName) {
    if (!m_pData || !isValidName(lpszName)) return false;
    const size_t nLen = std::strlen(lpszName);
    // The name and nNameLen describe the same string and have to change together. The copy comes
    // first, so a throw leaves the old pair in place.
    m_pData->lpszName = m_pData->pArena->copyString(lpszName, nLen);
    m_pData->nNameLen = static_cast<int>(nLen);
    return true;
}

XMLNode XMLNode::insertChild(const char* lpszName, int nPos, bool bDeclaration) {
    if (!m_pData || !isValidName(lpszName)) return XMLNode();
    XMLNodeData* pChild = xmlrec::newRecord(m_pData->pArena, lpszName, std::strlen(lpszName), bDeclaration ? 1 : 0);
    // Takes a reference before the insertion; should insertChild throw, this handle gives the
    // record back.
    XMLNode child(pChild);
    xmlrec::insertChild(m_pData, pChild, nPos);
    return child;
}

XMLNode XMLNode::insertChildOwned(char* lpszName, int nPos, bool bDeclaration) {
    // Set up before the checks, so a refused name is freed on the early return.
    OwnedText name(lpszName);
    if (!m_pData || !isValidName(lpszName)) return XMLNode();
    XMLArena* pArena = m_pData->pArena;
    const size_t nLen = std::strlen(lpszName);
    // The record uses the caller's buffer as its name without a copy. The arena owns it from
    // giveTo on, and lpszName must not be freed by the caller.
    XMLNodeData* pChild = xmlrec::newRecordNamed(pArena, name.giveTo(pArena), nLen, bDeclaration ? 1 : 0);
    XMLNode child(pChild);
    xmlrec::insertChild(m_pData, pChild, nPos);
    return child;
}

bool XMLNode::insertText(const char* lpszText, int nPos) {
    if (!m_pData || !lpszText) return false;
    xmlrec::insertText(m_pData, copyText(m_pData, lpszText), nPos);
    return true;
}

bool XMLNode::insertTextOwned(char* lpszText, int nPos) {
    // Has to precede the check below, or a text passed to an empty node would leak.
    OwnedText text(lpszText);
    if (!m_pData || !lpszText) return false;
    xmlrec::insertText(m_pData, text.giveTo(m_pData->pArena), nPos);
    return true;
}

bool XMLNode::appendAttributeOwned(char* lpszName, char* lpszValue) {
    // Each string gets its own guard, so a bad name frees the value too. The two must be separate
    // allocations, as each is freed on its own.
    OwnedText name(lpszName);
    OwnedText value(lpszValue);
    if (!m_pData || !isValidName(lpszName)) return false;
    const char* pName = name.giveTo(m_pData->pArena);
    // A null value skips giveTo, so the arena is never asked to adopt null.
    const char* pValue = lpszValue ? value.giveTo(m_pData->pArena) : nullptr;
    xmlrec::addAttribute(m_pData, pName, pValue);
    return true;
}

bool XMLNode::insertVerbatim(const char* lpszText, XMLVerbatimKind eKind, int nPos) {
    XMLVerbatimBlock block;
    if (!m_pData || !makeBlock(lpszText, eKind, &block)) return false;
    // Replaces the caller's pointer left by makeBlock; copying only after the checks means a
    // refused text takes no arena space.
    block.lpszValue = copyText(m_pData, lpszText);
    xmlrec::insertVerbatim(m_pData, block, nPos);
    return true;
}

bool XMLNode::insertVerbatimOwned(char* lpszText, XMLVerbatimKind eKind, int nPos) {
    OwnedText text(lpszText);
    XMLVerbatimBlock block;
    if (!m_pData || !makeBlock(lpszText, eKind, &block)) return false;
    // makeBlock has accepted the text by now; before this point the guard still frees it on
    // refusal.
    block.lpszValue = text.giveTo(m_pData->pArena);
    xmlrec::insertVerbatim(m_pData, block, nPos);
    return true;
}

bool XMLNode::attachChild(const XMLNode& tree, int nPos) {
    XMLNodeData* pChild = tree.m_pData;
    if (!m_pData || !pChild) return false;
    // An element under itself would make the tree a loop.
    for (const XMLNodeData* p = m_pData; p; p = p->pParent) {
        // The walk starts at this element itself, so attaching a node to itself is caught along
        // with attaching any ancestor.
        if (p == pChild) return false;
    }
    XMLNode hold(tree);  // keeps the record while it is between parents
    // Leaving the old parent first shifts positions when that parent is this element: with
    // children A, B, C only, moving A to position 1 leaves B, C and then gives B, A, C.
    xmlrec::detachFromParent(pChild);
    xmlrec::insertChild(m_pData, pChild, nPos);
    return true;
}

bool XMLNode::detach() {
    if (!m_pData || !m_pData->pParent) return false;
    xmlrec::detachFromParent(m_pData);
    return true;
}

bool XMLNode::replaceAttribute(int i, const char* lpszNewName, const char* lpszNewValue) {
    if (!m_pData || i < 0 || i >= m_pData->nAttribute) return false;
    if (lpszNewName && !isValidName(lpszNewName)) return false;
    XMLNodeAttr& a = m_pData->pAttribute[i];
    // Both copies are made before either field is written, so a throw leaves the attribute with
    // its old name and value.
    const char* pName = lpszNewName ? copyText(m_pData, lpszNewName) : a.lpszName;
    const char* pValue = lpszNewValue ? copyText(m_pData, lpszNewValue) : nullptr;
    a.lpszName = pName;
    a.lpszValue = pValue;
    return true;
}

bool XMLNode::replaceAttribute(const char* lpszOldName, const char* lpszNewName, const char* lpszNewValue) {
    if (!m_pData) return false;
    return replaceAttribute(findAttribute(m_pData, lpszOldName), lpszNewName, lpszNewValue);
}

bool XMLNode::replaceText(int i, const char* lpszNewText) {
    if (!m_pData || !lpszNewText || i < 0 || i >= m_pData->nText) return false;
    // The item keeps its index, so pOrder needs no change. A pointer getText gave earlier stays
    // readable but no longer identifies this item.
    m_pData->pText[i] = copyText(m_pData, lpszNewText);
    return true;
}

bool XMLNode::replaceText(const char* lpszOld, const char* lpszNewText) {
    if (!m_pData || !lpszOld) return false;
    for (int i = 0; i < m_pData->nText; ++i) {
        // Matches by address, so a caller's own string with the same characters is not found.
        if (m_pData->pText[i] == lpszOld) return replaceText(i, lpszNewText);
    }
    return false;
}

bool XMLNode::replaceVerbatim(int i, const char* lpszNewText, XMLVerbatimKind eKind) {
    XMLVerbatimBlock block;
    if (!m_pData || i < 0 || i >= m_pData->nVerbatim || !makeBlock(lpszNewText, eKind, &block)) return false;
    block.lpszValue = copyText(m_pData, lpszNewText);
    // Built in a local first, so a refused text or kind leaves the old block untouched. The marks
    // are replaced along with the text, so the kind may change here.
    m_pData->pVerbatim[i] = block;
    return true;
}

bool XMLNode::deleteAttribute(int i) {
    if (!m_pData || i < 0 || i >= m_pData->nAttribute) return false;
    // Removal goes through xmlrec because pOrder stores indices into pAttribute and must be
    // updated together with the array.
    xmlrec::removeAttribute(m_pData, i);
    return true;
}

bool XMLNode::deleteAttribute(const char* lpszName) {
    // The handle is tested first because findAttribute reads the record without a null check.
    return m_pData && deleteAttribute(findAttribute(m_pData, lpszName));
}

bool XMLNode::deleteText(int i) {
    if (!m_pData || i < 0 || i >= m_pData->nText) return false;
    xmlrec::removeText(m_pData, i);
    return true;
}

bool XMLNode::deleteVerbatim(int i) {
    if (!m_pData || i < 0 || i >= m_pData->nVerbatim) return false;
    xmlrec::removeVerbatim(m_pData, i);
    return true;
}

}  // namespace gafren
