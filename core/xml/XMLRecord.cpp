/*
 * Keeps the item arrays of a record, its order array and the reference counts in step as items
 * come and go. Each kind of item has its own array, and the order array lists all items in
 * document order, each entry holding index * 4 + kind, so additions, insertions and removals have
 * to update both. A parent's entry for a child counts as one reference to it. When the last
 * reference goes, the record and the children nobody else holds are freed and reported to their
 * arena.
 */
#include "core/xml/XMLRecord.h"

#include <new>

namespace gafren {

namespace xmlrec {
namespace {

// Makes room for one more item. Capacity 0 marks an array the arena owns, so such an array is
// copied out on its first growth even if it is full of items: 5 items move to a heap array of 10.
// Elements are copied as raw bytes, so T must be trivially copyable.
template <typename T>
void growFor(T*& pArray, int nCount, int& nCap) {
    if (nCount < nCap) return;
    int nNewCap = nCount < 4 ? 4 : nCount * 2;
    T* pNew = static_cast<T*>(::operator new(sizeof(T) * static_cast<size_t>(nNewCap)));
    if (nCount) std::memcpy(static_cast<void*>(pNew), pArray, sizeof(T) * static_cast<size_t>(nCount));
    // Arena arrays (capacity 0) die with the arena; heap arrays are ours.
    if (nCap > 0) ::operator delete(pArray);
    pArray = pNew;
    nCap = nNewCap;
}

template <typename T>
void freeIfHeap(T* pArray, int nCap) {
    if (nCap > 0) ::operator delete(pArray);
}

// Call after the kind's count has been raised: with 3 items including the new one, slot 2 is
// written.
void appendOrder(XMLNodeData* pData, int nIndex, XMLItemKind kind) {
    int nItems = pData->nChild + pData->nText + pData->nVerbatim + pData->nAttribute;
    // nItems already counts the new item; the order array holds one fewer.
    growFor(pData->pOrder, nItems - 1, pData->nOrderCap);
    pData->pOrder[nItems - 1] = nIndex * 4 + kind;
}

// Stores item at nPos in document order and at its place among the items of
// its kind. Both arrays grow before anything moves, so a failed allocation
// leaves the record as it was.
template <typename T>
void insertItem(XMLNodeData* pData, T*& pArray, int& nCount, int& nCap, XMLItemKind kind, int nPos, const T& item) {
    const int nItems = itemCount(pData);
    if (nPos < 0 || nPos > nItems) nPos = nItems;
    growFor(pArray, nCount, nCap);
    growFor(pData->pOrder, nItems, pData->nOrderCap);
    // Read after the growth, which may have replaced the array.
    int* pOrder = pData->pOrder;
    int nIndex = 0;
    // The new item's index is the number of items of its kind that stand before it.
    for (int i = 0; i < nPos; ++i) {
        if ((pOrder[i] & 3) == kind) ++nIndex;
    }
    // Runs from the end so that no entry is overwritten before it has moved; adding 4 raises the
    // index by one and leaves the kind bits alone.
    for (int i = nItems; i > nPos; --i) {
        int nEntry = pOrder[i - 1];
        if ((nEntry & 3) == kind) nEntry += 4;
        pOrder[i] = nEntry;
    }
    pOrder[nPos] = nIndex * 4 + kind;
    for (int i = nCount; i > nIndex; --i)
        pArray[i] = pArray[i - 1];
    pArray[nIndex] = item;
    ++nCount;
}

// The item's order entry is dropped and later ones of its kind lose 4, one index; other kinds just
// close the gap. Capacity stays, and nothing the item points to is freed.
template <typename T>
void removeItem(XMLNodeData* pData, T* pArray, int& nCount, XMLItemKind kind, int nIndex) {
    const int nItems = itemCount(pData);
    for (int i = nIndex + 1; i < nCount; ++i)
        pArray[i - 1] = pArray[i];
    int nOut = 0;
    // Compacts in place: nOut never runs ahead of i, so entries are read before they are
    // overwritten.
    for (int i = 0; i < nItems; ++i) {
        int nEntry = pData->pOrder[i];
        if ((nEntry & 3) == kind) {
            const int n = nEntry >> 2;
            if (n == nIndex) continue;
            if (n > nIndex) nEntry -= 4;
        }
        pData->pOrder[nOut++] = nEntry;
    }
    --nCount;
}

// Frees a record whose count reached zero, and every child that only it held.
// Iterative, so that no tree depth can exhaust the stack; the records still to
// free are chained through their (no longer needed) parent pointers.
void destroyTree(XMLNodeData* pRoot) {
    pRoot->pParent = nullptr;
    XMLNodeData* pPending = pRoot;
    while (pPending) {
        XMLNodeData* pData = pPending;
        // The chain link must be taken before children are pushed and before the record is given
        // up.
        pPending = pData->pParent;
        for (int i = 0; i < pData->nChild; ++i) {
            XMLNodeData* pChild = pData->pChild[i];
            // Drops the reference held by this parent's entry; only a child left with none joins
            // the chain.
            if (--pChild->nRef == 0) {
                pChild->pParent = pPending;
                pPending = pChild;
            } else {
                pChild->pParent = nullptr;  // a handle keeps it, detached
            }
        }
        // One test spares records whose arrays all still lie in the arena the five calls.
        if ((pData->nChildCap | pData->nTextCap | pData->nVerbatimCap | pData->nAttributeCap | pData->nOrderCap) != 0) {
            freeIfHeap(pData->pChild, pData->nChildCap);
            freeIfHeap(pData->pText, pData->nTextCap);
            freeIfHeap(pData->pVerbatim, pData->nVerbatimCap);
            freeIfHeap(pData->pAttribute, pData->nAttributeCap);
            freeIfHeap(pData->pOrder, pData->nOrderCap);
        }
        pData->nChild = 0;
        pData->pArena->dropRecord();  // may free the memory pData lives in
    }
}

}  // namespace

XMLNodeData* newRecord(XMLArena* pArena, const char* pName, size_t nNameLen, int isDeclaration) {
    return newRecordNamed(pArena, pName ? pArena->copyString(pName, nNameLen) : nullptr, nNameLen, isDeclaration);
}

void detachFromParent(XMLNodeData* pData) {
    XMLNodeData* pParent = pData->pParent;
    if (!pParent) return;
    int k = 0;
    while (k < pParent->nChild && pParent->pChild[k] != pData)
        ++k;
    // If the parent does not list the record, no reference is dropped and just the link is
    // cleared.
    if (k < pParent->nChild) {
        removeItem(pParent, pParent->pChild, pParent->nChild, XML_ITEM_CHILD, k);
        --pData->nRef;
    }
    pData->pParent = nullptr;
}

// With bForce the parent's reference goes first and the caller's second, so a count of 2 ends at 0
// and the tree is freed. Without it, a record its parent still holds survives.
void releaseRecord(XMLNodeData* pData, bool bForce) {
    if (!pData) return;
    if (bForce) detachFromParent(pData);
    if (--pData->nRef > 0) return;
    destroyTree(pData);
}

// Takes a reference for the new entry, on top of any the caller holds. An earlier parent's arrays
// are not touched, so a child attached elsewhere has to be detached first.
void addChild(XMLNodeData* pParent, XMLNodeData* pChild) {
    growFor(pParent->pChild, pParent->nChild, pParent->nChildCap);
    pParent->pChild[pParent->nChild++] = pChild;
    pChild->pParent = pParent;
    ++pChild->nRef;
    appendOrder(pParent, pParent->nChild - 1, XML_ITEM_CHILD);
}

// Stores the pointer, not a copy, so the text must live as long as the record uses it.
void addText(XMLNodeData* pData, const char* pText) {
    growFor(pData->pText, pData->nText, pData->nTextCap);
    pData->pText[pData->nText++] = pText;
    appendOrder(pData, pData->nText - 1, XML_ITEM_TEXT);
}

// Name and value are stored as given and must outlive their use here; a null value is kept as
// null.
void addAttribute(XMLNodeData* pData, const char* pName, const char* pValue) {
    growFor(pData->pAttribute, pData->nAttribute, pData->nAttributeCap);
    pData->pAttribute[pData->nAttribute].lpszName = pName;
    pData->pAttribute[pData->nAttribute].lpszValue = pValue;
    ++pData->nAttribute;
    appendOrder(pData, pData->nAttribute - 1, XML_ITEM_ATTRIBUTE);
}

void insertChild(XMLNodeData* pParent, XMLNodeData* pChild, int nPos) {
    // The growth inside may throw, so the child's parent link and count change only after it has
    // succeeded.
    insertItem(pParent, pParent->pChild, pParent->nChild, pParent->nChildCap, XML_ITEM_CHILD, nPos, pChild);
    pChild->pParent = pParent;
    ++pChild->nRef;
}

void insertText(XMLNodeData* pData, const char* pText, int nPos) {
    insertItem(pData, pData->pText, pData->nText, pData->nTextCap, XML_ITEM_TEXT, nPos, pText);
}

void insertVerbatim(XMLNodeData* pData, const XMLVerbatimBlock& block, int nPos) {
    insertItem(pData, pData->pVerbatim, pData->nVerbatim, pData->nVerbatimCap, XML_ITEM_VERBATIM, nPos, block);
}

// The removers do not check the index; it must be below the count of its kind.
void removeText(XMLNodeData* pData, int i) { removeItem(pData, pData->pText, pData->nText, XML_ITEM_TEXT, i); }

void removeVerbatim(XMLNodeData* pData, int i) {
    removeItem(pData, pData->pVerbatim, pData->nVerbatim, XML_ITEM_VERBATIM, i);
}

void removeAttribute(XMLNodeData* pData, int i) {
    removeItem(pData, pData->pAttribute, pData->nAttribute, XML_ITEM_ATTRIBUTE, i);
}

}  // namespace xmlrec

}  // namespace gafren
