/*
 * Hands out memory from a linked list of chunks and frees it all at once when the arena dies.
 * allocSlow starts a new chunk when the inline alloc finds too little room in the current one;
 * adopt adds malloc blocks to a second list.
 */
#include "core/xml/XMLArena.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace gafren {

namespace {
enum : size_t {
    ARENA_MIN_CHUNK = 1024,
    ARENA_MAX_CHUNK = 4u << 20,
    CHUNK_HEADER = 16,  // keeps the payload 8-byte aligned
};
}

XMLArena::XMLArena(size_t nFirstChunk)
    : m_nNextChunk(nFirstChunk < ARENA_MIN_CHUNK ? static_cast<size_t>(ARENA_MIN_CHUNK) : nFirstChunk) {}

XMLArena::~XMLArena() {
    // The list entries themselves live in the chunks, so this walk must finish before the chunks
    // are deleted.
    for (Adopted* p = m_pAdopted; p; p = p->pNext)
        std::free(p->pBlock);
    while (m_pChunks) {
        Chunk* pNext = m_pChunks->pNext;
        ::operator delete(m_pChunks);
        m_pChunks = pNext;
    }
}

void* XMLArena::allocSlow(size_t nBytes) {
    size_t nSize = m_nNextChunk;
    // An oversized request gets a chunk of its own size. Whatever was left in the previous chunk
    // stays unused, as m_pCur and m_pEnd move to the new one.
    if (nSize < nBytes) nSize = nBytes;
    char* pRaw = static_cast<char*>(::operator new(CHUNK_HEADER + nSize));
    Chunk* pChunk = reinterpret_cast<Chunk*>(pRaw);
    pChunk->pNext = m_pChunks;
    pChunk->nSize = nSize;
    m_pChunks = pChunk;
    m_pCur = pRaw + CHUNK_HEADER + nBytes;
    m_pEnd = pRaw + CHUNK_HEADER + nSize;
    // Later chunks grow so that a large document needs few of them.
    if (m_nNextChunk < ARENA_MAX_CHUNK) m_nNextChunk *= 2;
    return pRaw + CHUNK_HEADER;
}

char* XMLArena::copyString(const char* pText, size_t nLen) {
    char* p = static_cast<char*>(alloc(nLen + 1));
    if (nLen) std::memcpy(p, pText, nLen);
    p[nLen] = '\0';
    return p;
}

void XMLArena::adopt(void* pBlock) {
    if (!pBlock) return;
    Adopted* pEntry;
    try {
        pEntry = static_cast<Adopted*>(alloc(sizeof(Adopted)));
    } catch (...) {
        std::free(pBlock);
        throw;
    }
    pEntry->pNext = m_pAdopted;
    pEntry->pBlock = pBlock;
    m_pAdopted = pEntry;
}

}  // namespace gafren
