/*
 * Gives XMLNode its handle semantics and its read side over a shared XMLNodeData record.
 * Constructors raise the record's nRef, while assignment, destruction and releaseNode give
 * references back through xmlrec::releaseRecord. createTopNode starts a document with an arena of
 * its own, and the append methods copy names and texts into the arena of the record they extend.
 * Lookups check the handle and the index before touching an array, then return null, zero, -1,
 * false or an empty node on a miss. Position queries search pOrder, whose entries hold an item's
 * index and kind together.
 */
#include "core/xml/XMLNode.h"

#include <cstring>

#include "core/xml/XMLArena.h"
#include "core/xml/XMLRecord.h"

namespace gafren {

namespace {
enum : size_t { BUILD_ARENA_CHUNK = 2048 };

// getAttributeAt and getVerbatim return references, so a miss needs an object that outlives the
// call; these constants serve that purpose.
const XMLNodeAttr kEmptyAttribute = {nullptr, nullptr};
const XMLVerbatimBlock kEmptyVerbatim = {nullptr, nullptr, nullptr};

}  // namespace

XMLNode::XMLNode(XMLNodeData* pData) noexcept : m_pData(pData) {
    if (m_pData) ++m_pData->nRef;
}

XMLNode::XMLNode(const XMLNode& other) noexcept : m_pData(other.m_pData) {
    if (m_pData) ++m_pData->nRef;
}

XMLNode& XMLNode::operator=(const XMLNode& other) noexcept {
    if (other.m_pData) ++other.m_pData->nRef;  // first, in case of self-assignment
    // The old record is released last, once the handle already points at the new one. Assigning a
    // sole handle to itself takes nRef from 1 to 2 and back to 1, so the record survives.
    XMLNodeData* pOld = m_pData;
    m_pData = other.m_pData;
    xmlrec::releaseRecord(pOld, false);
    return *this;
}

XMLNode& XMLNode::operator=(XMLNode&& other) noexcept {
    // The reference moves over without touching nRef. Without this test a self-move would null the
    // handle and then release the record it still meant to hold.
    if (this != &other) {
        XMLNodeData* pOld = m_pData;
        m_pData = other.m_pData;
        other.m_pData = nullptr;
        xmlrec::releaseRecord(pOld, false);
    }
    return *this;
}

// Empty and moved-from handles pass null here, so this relies on releaseRecord accepting null.
XMLNode::~XMLNode() { xmlrec::releaseRecord(m_pData, false); }

void XMLNode::releaseNode(bool bForce) {
    XMLNodeData* pData = m_pData;
    // Cleared before the release, so a second call finds null and cannot drop the same reference
    // twice.
    m_pData = nullptr;
    xmlrec::releaseRecord(pData, bForce);
}

bool XMLNode::isValidName(const char* lpszName) {
    return lpszName && xmlrec::isValidName(lpszName, std::strlen(lpszName));
}

XMLNode XMLNode::createTopNode(const char* lpszName, bool bDeclaration) {
    // Null is let through for a nameless record, but a bad name is refused before the arena is
    // allocated.
    if (lpszName && !isValidName(lpszName)) return XMLNode();
    XMLArena* pArena = new XMLArena(BUILD_ARENA_CHUNK);
    XMLNodeData* pData;
    // Until newRecord returns, no record carries the arena, so a throw here would leak it.
    try {
        pData = xmlrec::newRecord(pArena, lpszName, lpszName ? std::strlen(lpszName) : 0, bDeclaration ? 1 : 0);
    } catch (...) {
        delete pArena;
        throw;
    }
    return XMLNode(pData);
}

XMLNode XMLNode::createDeclarationNode() { return createTopNode("xml", true); }

XMLNode XMLNode::appendChild(const char* lpszName, bool bDeclaration) {
    if (!m_pData || !isValidName(lpszName)) return XMLNode();
    // The child lives in its parent's arena. It ends up referenced by the parent's entry and by
    // the returned handle, so dropping that handle leaves it in the tree.
    XMLNodeData* pChild = xmlrec::newRecord(m_pData->pArena, lpszName, std::strlen(lpszName), bDeclaration ? 1 : 0);
    xmlrec::addChild(m_pData, pChild);
    return XMLNode(pChild);
}

bool XMLNode::appendAttribute(const char* lpszName, const char* lpszValue) {
    if (!m_pData || !isValidName(lpszName)) return false;
    XMLArena* pArena = m_pData->pArena;
    const char* pName = pArena->copyString(lpszName, std::strlen(lpszName));
    // Null and "" stay distinct: null is stored as it is, while an empty string is copied as a
    // real value.
    const char* pValue = lpszValue ? pArena->copyString(lpszValue, std::strlen(lpszValue)) : nullptr;
    xmlrec::addAttribute(m_pData, pName, pValue);
    return true;
}

bool XMLNode::appendText(const char* lpszText) {
    if (!m_pData || !lpszText) return false;
    xmlrec::addText(m_pData, m_pData->pArena->copyString(lpszText, std::strlen(lpszText)));
    return true;
}

XMLNode XMLNode::getChildByName(const char* lpszName, int* pIndex) const {
    if (!m_pData || !lpszName) return XMLNode();
    int i = pIndex ? *pIndex : 0;
    if (i < 0) i = 0;
    // With children a, b, a and *pIndex 0, repeated searches for "a" return child 0 (index becomes
    // 1), then child 2 (index becomes 3), then the empty node. A miss leaves *pIndex unchanged.
    for (; i < m_pData->nChild; ++i) {
        if (xmlrec::equalsNoCase(m_pData->pChild[i]->lpszName, lpszName)) {
            if (pIndex) *pIndex = i + 1;
            return XMLNode(m_pData->pChild[i]);
        }
    }
    return XMLNode();
}

XMLNode XMLNode::getChildByNameAt(const char* lpszName, int n) const {
    if (!m_pData || !lpszName || n < 0) return XMLNode();
    for (int i = 0; i < m_pData->nChild; ++i) {
        // The countdown runs only on a name match, because && skips n-- otherwise. For children a,
        // b, a and n = 1, child 0 lowers n to 0, child 1 is passed over and child 2 is returned.
        if (xmlrec::equalsNoCase(m_pData->pChild[i]->lpszName, lpszName) && n-- == 0)
            return XMLNode(m_pData->pChild[i]);
    }
    return XMLNode();
}

int XMLNode::getChildCountByName(const char* lpszName) const {
    if (!m_pData || !lpszName) return 0;
    int n = 0;
    for (int i = 0; i < m_pData->nChild; ++i) {
        if (xmlrec::equalsNoCase(m_pData->pChild[i]->lpszName, lpszName)) ++n;
    }
    return n;
}

const char* XMLNode::getAttribute(const char* lpszName, int* pIndex) const {
    if (!m_pData || !lpszName) return nullptr;
    int i = pIndex ? *pIndex : 0;
    if (i < 0) i = 0;
    for (; i < m_pData->nAttribute; ++i) {
        if (xmlrec::equalsNoCase(m_pData->pAttribute[i].lpszName, lpszName)) {
            if (pIndex) *pIndex = i + 1;
            // A null result may mean a match without a value; an advanced *pIndex or
            // isAttributeSet tells that apart from a missing attribute.
            return m_pData->pAttribute[i].lpszValue;
        }
    }
    return nullptr;
}

bool XMLNode::isAttributeSet(const char* lpszName) const {
    if (!m_pData || !lpszName) return false;
    for (int i = 0; i < m_pData->nAttribute; ++i) {
        if (xmlrec::equalsNoCase(m_pData->pAttribute[i].lpszName, lpszName)) return true;
    }
    return false;
}

const char* XMLNode::getName() const { return m_pData ? m_pData->lpszName : nullptr; }

const char* XMLNode::getText(int i) const {
    if (!m_pData || i < 0 || i >= m_pData->nText) return nullptr;
    // Returns the stored pointer itself, which positionOfText and replaceText later compare to
    // identify the item.
    return m_pData->pText[i];
}

XMLNode XMLNode::getChild(int i) const {
    if (!m_pData || i < 0 || i >= m_pData->nChild) return XMLNode();
    return XMLNode(m_pData->pChild[i]);
}

XMLNode XMLNode::getParent() const { return m_pData ? XMLNode(m_pData->pParent) : XMLNode(); }

const XMLNodeAttr& XMLNode::getAttributeAt(int i) const {
    if (!m_pData || i < 0 || i >= m_pData->nAttribute) return kEmptyAttribute;
    // The reference points into the record's array, which a later addition may move, so don't keep
    // it across changes.
    return m_pData->pAttribute[i];
}

const XMLVerbatimBlock& XMLNode::getVerbatim(int i) const {
    if (!m_pData || i < 0 || i >= m_pData->nVerbatim) return kEmptyVerbatim;
    return m_pData->pVerbatim[i];
}

XMLItemKind XMLNode::getItem(int i, int* pIndex) const {
    if (!m_pData || i < 0 || i >= itemCount()) {
        if (pIndex) *pIndex = -1;
        return XML_ITEM_NONE;
    }
    int nEntry = m_pData->pOrder[i];
    // The low two bits are the kind and the rest is the index: entry 14 gives index 3 and kind 2,
    // a text. XML_ITEM_NONE is 4, which does not fit in two bits and so cannot come out of an
    // entry.
    if (pIndex) *pIndex = nEntry >> 2;
    return static_cast<XMLItemKind>(nEntry & 3);
}

int XMLNode::childCount() const { return m_pData ? m_pData->nChild : 0; }
int XMLNode::textCount() const { return m_pData ? m_pData->nText : 0; }
int XMLNode::verbatimCount() const { return m_pData ? m_pData->nVerbatim : 0; }
int XMLNode::attributeCount() const { return m_pData ? m_pData->nAttribute : 0; }
int XMLNode::itemCount() const {
    // Every item has one entry in pOrder, so this sum is also the bound for getItem.
    return m_pData ? m_pData->nChild + m_pData->nText + m_pData->nVerbatim + m_pData->nAttribute : 0;
}
bool XMLNode::isDeclaration() const { return m_pData && m_pData->isDeclaration; }

const char* XMLNode::getNthAttribute(const char* lpszName, int n) const {
    if (!m_pData || !lpszName || n < 0) return nullptr;
    for (int i = 0; i < m_pData->nAttribute; ++i) {
        if (xmlrec::equalsNoCase(m_pData->pAttribute[i].lpszName, lpszName) && n-- == 0)
            return m_pData->pAttribute[i].lpszValue;
    }
    return nullptr;
}

XMLNode XMLNode::getChildWithAttribute(const char* lpszName, const char* lpszAttrName, const char* lpszAttrValue,
                                       int* pIndex) const {
    if (!m_pData || !lpszName || !lpszAttrName) return XMLNode();
    int i = pIndex ? *pIndex : 0;
    if (i < 0) i = 0;
    for (; i < m_pData->nChild; ++i) {
        const XMLNodeData* pChild = m_pData->pChild[i];
        if (!xmlrec::equalsNoCase(pChild->lpszName, lpszName)) continue;
        for (int k = 0; k < pChild->nAttribute; ++k) {
            const XMLNodeAttr& a = pChild->pAttribute[k];
            if (!xmlrec::equalsNoCase(a.lpszName, lpszAttrName)) continue;
            // Values are compared with case, unlike names. A mismatch moves on to the child's next
            // attribute, so a repeated attribute name can still match later.
            if (lpszAttrValue && (!a.lpszValue || std::strcmp(a.lpszValue, lpszAttrValue) != 0)) continue;
            if (pIndex) *pIndex = i + 1;
            return XMLNode(m_pData->pChild[i]);
        }
    }
    return XMLNode();
}

namespace {
// Document-order position of the item (index, kind), or -1.
int findPosition(const XMLNodeData* pData, int nIndex, XMLItemKind kind) {
    if (!pData || nIndex < 0) return -1;
    // Inverse of the split in getItem: text 3 becomes 3 * 4 + 2 = 14, and the search looks for
    // that number.
    const int nEntry = nIndex * 4 + kind;
    const int nItems = xmlrec::itemCount(pData);
    for (int i = 0; i < nItems; ++i) {
        if (pData->pOrder[i] == nEntry) return i;
    }
    return -1;
}
}  // namespace

int XMLNode::positionOfText(int i) const {
    // Only the upper bound is tested here; findPosition turns a negative index into -1.
    return m_pData && i < m_pData->nText ? findPosition(m_pData, i, XML_ITEM_TEXT) : -1;
}

int XMLNode::positionOfText(const char* lpszText) const {
    if (!m_pData || !lpszText) return -1;
    for (int i = 0; i < m_pData->nText; ++i) {
        // Compares addresses, not characters, so two texts with equal content remain separate
        // items.
        if (m_pData->pText[i] == lpszText) return findPosition(m_pData, i, XML_ITEM_TEXT);
    }
    return -1;
}

int XMLNode::positionOfVerbatim(int i) const {
    return m_pData && i < m_pData->nVerbatim ? findPosition(m_pData, i, XML_ITEM_VERBATIM) : -1;
}

int XMLNode::positionOfVerbatim(const XMLVerbatimBlock* pBlock) const {
    if (!m_pData || !pBlock || m_pData->nVerbatim == 0) return -1;
    // Only a block of this element's own array counts.
    for (int i = 0; i < m_pData->nVerbatim; ++i) {
        if (&m_pData->pVerbatim[i] == pBlock) return findPosition(m_pData, i, XML_ITEM_VERBATIM);
    }
    return -1;
}

int XMLNode::positionOfChild(int i) const {
    return m_pData && i < m_pData->nChild ? findPosition(m_pData, i, XML_ITEM_CHILD) : -1;
}

int XMLNode::positionOfChild(const XMLNode& child) const {
    if (!m_pData || !child.m_pData) return -1;
    for (int i = 0; i < m_pData->nChild; ++i) {
        // Compares records, so any handle on the same child finds it.
        if (m_pData->pChild[i] == child.m_pData) return findPosition(m_pData, i, XML_ITEM_CHILD);
    }
    return -1;
}

int XMLNode::positionOfChild(const char* lpszName, int n) const {
    if (!m_pData || !lpszName || n < 0) return -1;
    for (int i = 0; i < m_pData->nChild; ++i) {
        if (xmlrec::equalsNoCase(m_pData->pChild[i]->lpszName, lpszName) && n-- == 0)
            return findPosition(m_pData, i, XML_ITEM_CHILD);
    }
    return -1;
}

}  // namespace gafren
